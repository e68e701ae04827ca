#include "find/findkey.h"

#include "find/scan.h"
#include "unpack/unpack.h"

namespace qeb {

namespace {

// The keys decoded for the map: 1, 2, 3, then 4, 8, ..., 0x8000.
constexpr int MAP_KEYS = 17;

uint16_t map_key(int i)
{
    return static_cast<uint16_t>(i < 3 ? i + 1 : 1u << (i - 1));
}

struct Decoded {
    int result;
    uint16_t crc;
    bool fault;
};

Decoded decode_with(const InputSource& source, UnpackSettings settings, uint16_t key,
                    KeySearch* search)
{
    settings.lit_key = key;
    UnpackReport report;
    int result = unpack_source(source, settings, OutputSink{}, &report);
    ++search->decodes;
    return {result, report.produced_crc, report.stream_fault};
}

// Reduces the system columns * k = rhs over GF(2) (column j: the CRC change
// of key bit j) and sets *rank. When it has solutions, *particular is one and
// basis[0..*free_n) spans those of the homogeneous system; false when none.
bool solve(const uint16_t columns[16], uint16_t rhs, int* rank_out, uint16_t* particular,
           uint16_t basis[16], int* free_n)
{
    // Row r: the key bits that CRC bit r depends on, and its right-hand side.
    uint16_t rows[16];
    uint8_t sides[16];
    for (int r = 0; r < 16; ++r) {
        rows[r] = 0;
        for (int j = 0; j < 16; ++j)
            if ((columns[j] >> r) & 1)
                rows[r] = static_cast<uint16_t>(rows[r] | (1u << j));
        sides[r] = static_cast<uint8_t>((rhs >> r) & 1);
    }
    int pivot_row[16];
    int rank = 0;
    for (int j = 0; j < 16; ++j) {
        pivot_row[j] = -1;
        int r = rank;
        while (r < 16 && ((rows[r] >> j) & 1) == 0)
            ++r;
        if (r == 16)
            continue;
        uint16_t row = rows[r];
        uint8_t side = sides[r];
        rows[r] = rows[rank];
        sides[r] = sides[rank];
        rows[rank] = row;
        sides[rank] = side;
        for (int other = 0; other < 16; ++other)
            if (other != rank && ((rows[other] >> j) & 1)) {
                rows[other] ^= row;
                sides[other] ^= side;
            }
        pivot_row[j] = rank++;
    }
    *rank_out = rank;
    for (int r = rank; r < 16; ++r)
        if (sides[r] != 0)
            return false;
    *particular = 0;
    for (int j = 0; j < 16; ++j)
        if (pivot_row[j] >= 0 && sides[pivot_row[j]] != 0)
            *particular = static_cast<uint16_t>(*particular | (1u << j));
    *free_n = 0;
    for (int f = 0; f < 16; ++f) {
        if (pivot_row[f] >= 0)
            continue;
        uint16_t v = static_cast<uint16_t>(1u << f);
        for (int j = 0; j < 16; ++j)
            if (pivot_row[j] >= 0 && ((rows[pivot_row[j]] >> f) & 1))
                v = static_cast<uint16_t>(v | (1u << j));
        basis[(*free_n)++] = v;
    }
    return true;
}

}  // namespace

KeySearch find_keys(const InputSource& source, const KeySearchOptions& options)
{
    KeySearch search;
    ArchiveProbe probe = probe_archive(source);
    if (probe.result != RESULT_OK) {
        search.result = probe.result;
        return search;
    }
    if (!probe.scrambled) {
        search.outcome = KEYS_NOT_NEEDED;
        return search;
    }
    Decoded map[MAP_KEYS];
    for (int i = 0; i < MAP_KEYS; ++i) {
        map[i] = decode_with(source, options.settings, map_key(i), &search);
        if (map[i].result != RESULT_OK && map[i].result != RESULT_UNPACKED_CRC) {
            search.result = map[i].result;
            return search;
        }
        // Decoding does not depend on the key, so neither does a break.
        if (map[i].fault) {
            search.outcome = KEYS_BROKEN;
            return search;
        }
    }
    const uint16_t crc0 = static_cast<uint16_t>(map[0].crc ^ map[1].crc ^ map[2].crc);
    uint16_t columns[16];
    columns[0] = static_cast<uint16_t>(map[0].crc ^ crc0);
    columns[1] = static_cast<uint16_t>(map[1].crc ^ crc0);
    for (int j = 2; j < 16; ++j)
        columns[j] = static_cast<uint16_t>(map[j + 1].crc ^ crc0);

    search.outcome = KEYS_SEARCHED;
    uint16_t particular = 0, basis[16];
    int rank = 0, free_n = 0;
    bool solvable = solve(columns, static_cast<uint16_t>(probe.header.expect_out_crc ^ crc0), &rank,
                          &particular, basis, &free_n);
    search.rank = static_cast<uint32_t>(rank);
    if (!solvable)
        return search;

    // The solutions as a bitmap, so that they are confirmed in increasing order.
    uint64_t solutions[1024] = {};
    for (uint32_t pick = 0; pick < (1u << free_n); ++pick) {
        uint16_t key = particular;
        for (int b = 0; b < free_n; ++b)
            if ((pick >> b) & 1)
                key = static_cast<uint16_t>(key ^ basis[b]);
        solutions[key >> 6] |= uint64_t{1} << (key & 63);
    }
    for (uint32_t key = 1; key <= 0xFFFF; ++key) {
        if (((solutions[key >> 6] >> (key & 63)) & 1) == 0)
            continue;
        ++search.candidates;
        int result = -100;
        for (int i = 0; i < MAP_KEYS; ++i)
            if (map_key(i) == key)
                result = map[i].result;
        if (result == -100)
            result =
                decode_with(source, options.settings, static_cast<uint16_t>(key), &search).result;
        if (result == RESULT_OK) {
            ++search.found;
            if (options.on_key != nullptr)
                options.on_key(options.opaque, static_cast<uint16_t>(key));
        } else if (result != RESULT_UNPACKED_CRC) {
            search.outcome = KEYS_UNREADABLE;
            search.result = result;
            return search;
        }
    }
    return search;
}

}  // namespace qeb
