#include "find/findkey.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

#include "find/scan.h"
#include "unpack/probe.h"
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
    UnpackResult result;
    uint16_t crc;
    bool fault;
};

// Keeps the first `limit` bytes a decode produces.
struct Capture {
    std::vector<uint8_t>* bytes;
    size_t limit;
};

void capture_write(void* opaque, const uint8_t* data, size_t len)
{
    Capture* c = static_cast<Capture*>(opaque);
    const size_t room = c->limit - c->bytes->size();
    c->bytes->insert(c->bytes->end(), data, data + (len < room ? len : room));
}

Decoded decode_with(const InputSource& source, UnpackSettings settings, uint16_t key,
                    Capture* capture = nullptr)
{
    settings.lit_key = key;
    OutputSink sink;
    if (capture != nullptr) {
        sink.opaque = capture;
        sink.write = capture_write;
    }
    UnpackReport report;
    UnpackResult result = unpack_source(source, settings, sink, &report);
    return {result, report.produced_crc, report.early_end};
}

// The key byte after r rotations.
constexpr uint8_t key_byte(uint16_t key, unsigned r)
{
    return static_cast<uint8_t>(((key >> r) | (key << (16 - r))) & 0xFF);
}

// The two keys whose outputs name each byte's rotation: the 16 rotations of
// their XOR have 16 different nonzero low bytes.
constexpr uint16_t BASE_KEY = 0x0001;
constexpr uint16_t PROBE_KEY = 0x0102;

constexpr bool rotations_differ(uint16_t key)
{
    for (unsigned a = 0; a < 16; ++a) {
        if (key_byte(key, a) == 0)
            return false;
        for (unsigned b = a + 1; b < 16; ++b)
            if (key_byte(key, a) == key_byte(key, b))
                return false;
    }
    return true;
}
static_assert(rotations_differ(BASE_KEY ^ PROBE_KEY));

// c log2 c in 1/65536 bits, so that sums of the same counts in any order agree.
int64_t count_bits(uint32_t c)
{
    return c < 2 ? 0 : std::llround(c * std::log2(static_cast<double>(c)) * 65536.0);
}

// How far below 8 bits per byte, in bits over n bytes, the order-0 entropy
// of n random bytes falls on average: each count is binomial.
double random_deficit_bits(uint64_t n)
{
    if (n < 2)
        return 0;
    const double p = 1.0 / 256, mean = static_cast<double>(n) * p;
    const double spread = 12 * std::sqrt(mean * (1 - p)) + 10;
    const uint64_t low = mean > spread ? static_cast<uint64_t>(mean - spread) : 0;
    const uint64_t high = std::min<uint64_t>(n, static_cast<uint64_t>(mean + spread));
    const double dn = static_cast<double>(n);
    double expected = 0;  // of c log2 c, for one byte value
    for (uint64_t k = std::max<uint64_t>(low, 2); k <= high; ++k) {
        const double dk = static_cast<double>(k);
        const double log_p = std::lgamma(dn + 1) - std::lgamma(dk + 1) - std::lgamma(dn - dk + 1) +
                             dk * std::log(p) + (dn - dk) * std::log1p(-p);
        expected += std::exp(log_p) * dk * std::log2(dk);
    }
    return 8 * dn - dn * std::log2(dn) + 256 * expected;
}

struct Ranked {
    int64_t weight;  // sum of c log2 c over the byte counts: higher, lower entropy
    uint16_t key;
};

// Scores every candidate from the byte counts per rotation and sorts them,
// the most plausible first. Returns the key bits that some scored byte
// depends on: keys that agree on them give the same scored bytes.
uint16_t rank_candidates(const uint32_t counts[KEY_ROTATION_NONE + 1][256],
                         std::vector<Ranked>* ranked)
{
    unsigned present[16], n_present = 0;
    uint16_t used_bits = 0;
    for (unsigned r = 0; r < 16; ++r)
        for (int v = 0; v < 256; ++v)
            if (counts[r][v] != 0) {
                present[n_present++] = r;
                used_bits = static_cast<uint16_t>(used_bits | (0xFFu << r) | (0xFFu >> (16 - r)));
                break;
            }
    for (Ranked& c : *ranked) {
        uint32_t out[256];
        std::memcpy(out, counts[KEY_ROTATION_NONE], sizeof out);
        for (unsigned i = 0; i < n_present; ++i) {
            const uint32_t* from = counts[present[i]];
            const uint8_t b = key_byte(c.key, present[i]);
            for (unsigned v = 0; v < 256; ++v)
                out[v ^ b] += from[v];
        }
        int64_t weight = 0;
        for (uint32_t n : out)
            weight += count_bits(n);
        c.weight = weight;
    }
    std::sort(ranked->begin(), ranked->end(), [](const Ranked& a, const Ranked& b) {
        return a.weight != b.weight ? a.weight > b.weight : a.key < b.key;
    });
    return used_bits;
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

bool key_rotations(const InputSource& source, const UnpackSettings& settings, size_t limit,
                   std::vector<uint8_t>* plain, std::vector<uint8_t>* rotation, int* result)
{
    plain->clear();
    rotation->clear();
    Capture base{plain, limit}, probe{rotation, limit};
    for (auto [key, capture] : {std::pair{BASE_KEY, &base}, std::pair{PROBE_KEY, &probe}}) {
        Decoded d = decode_with(source, settings, key, capture);
        if (result != nullptr)
            *result = d.result;
        if ((d.result != RESULT_OK && d.result != RESULT_UNPACKED_CRC) || d.fault)
            return false;
    }
    uint8_t rotation_of[256];
    std::memset(rotation_of, KEY_ROTATION_NONE, sizeof rotation_of);
    for (unsigned r = 0; r < 16; ++r)
        rotation_of[key_byte(BASE_KEY ^ PROBE_KEY, r)] = static_cast<uint8_t>(r);
    for (size_t i = 0; i < plain->size(); ++i) {
        const uint8_t r = rotation_of[(*plain)[i] ^ (*rotation)[i]];
        (*rotation)[i] = r;
        if (r != KEY_ROTATION_NONE)
            (*plain)[i] ^= key_byte(BASE_KEY, r);
    }
    return true;
}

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
        map[i] = decode_with(source, options.settings, map_key(i));
        ++search.decodes;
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

    std::vector<Ranked> ranked;
    for (uint32_t pick = 0; pick < (1u << free_n); ++pick) {
        uint16_t key = particular;
        for (int b = 0; b < free_n; ++b)
            if ((pick >> b) & 1)
                key = static_cast<uint16_t>(key ^ basis[b]);
        if (key != 0)
            ranked.push_back({0, key});
    }
    search.candidates = static_cast<uint32_t>(ranked.size());
    if (ranked.empty())
        return search;

    std::vector<uint8_t> plain, rotation;
    int result = RESULT_OK;
    search.decodes += 2;
    if (!key_rotations(source, options.settings, KEY_SCORE_LEN, &plain, &rotation, &result)) {
        search.outcome = KEYS_UNREADABLE;
        search.result = static_cast<UnpackResult>(result);
        return search;
    }
    auto counts = std::make_unique<uint32_t[][256]>(KEY_ROTATION_NONE + 1);
    // A run of literals (one byte in method 2, or several) takes the rotation
    // after the last run's (the first: 0); a copy repeats earlier bytes'. The
    // bytes of runs that step the rotation on estimate the literals: a copy
    // may pass for a run, or make the next run pass for a copy.
    uint64_t literal_bytes = 0;
    unsigned last_rotation = 15;
    bool in_run = false;
    for (size_t i = 0; i < plain.size(); ++i) {
        const unsigned r = rotation[i];
        ++counts[r][plain[i]];
        if (r == (last_rotation + 1) % 16) {
            last_rotation = r;
            in_run = true;
        } else {
            in_run = in_run && r == last_rotation;
        }
        literal_bytes += in_run;
    }
    const uint16_t used_bits = rank_candidates(counts.get(), &ranked);
    search.scored_bytes = plain.size();

    // The first key is confirmed by a full decode; one that fails (which the
    // algebra rules out) is dropped and the next one tried, a bounded number.
    size_t first = 0;
    for (int tries = 0; tries < KEY_CONFIRM_MAX && first < ranked.size(); ++tries) {
        Decoded d = decode_with(source, options.settings, ranked[first].key);
        ++search.decodes;
        if (d.result == RESULT_OK)
            break;
        if (d.result != RESULT_UNPACKED_CRC) {
            search.outcome = KEYS_UNREADABLE;
            search.result = d.result;
            return search;
        }
        ++first;
    }
    ranked.erase(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(first));
    if (ranked.empty())
        return search;
    search.found = static_cast<uint32_t>(ranked.size());
    const double n = static_cast<double>(plain.size());
    const double most = n > 0 ? n * std::log2(n) : 0;
    // Keys that give the first key's bytes are as good as it; only when the
    // whole output was scored is that known.
    const bool whole = plain.size() < KEY_SCORE_LEN;
    const Ranked* rival = nullptr;
    search.same_bytes = 1;
    for (size_t i = 1; i < ranked.size(); ++i) {
        if (whole && ((ranked[i].key ^ ranked[0].key) & used_bits) == 0)
            ++search.same_bytes;
        else if (rival == nullptr)
            rival = &ranked[i];
    }
    if (rival != nullptr) {
        // Only literal bytes are evidence: a match repeats what a literal
        // told, and a margin summed over the output counts each literal once
        // for every copy of it (a few literals copied over and over then make
        // a wrong key look clear). So the margin is scaled to the literals'
        // share: the estimate above, and at most body_len, as each literal
        // stands whole in the packed bytes.
        const double literals =
            static_cast<double>(std::min<uint64_t>(literal_bytes, probe.header.body_len));
        const double literal_share = n > 0 ? literals / n : 1.0;
        search.margin_bits =
            literal_share * static_cast<double>(ranked[0].weight - rival->weight) / 65536.0;
        // Output that looks random has no structure to rank by, whatever the
        // margin: a table of evenly spread bytes is more even than chance,
        // and a wrong key then makes it look less random.
        const double deficit = 8 * n - (most - static_cast<double>(ranked[0].weight) / 65536.0);
        search.ambiguous = search.margin_bits < KEY_CLEAR_MARGIN_BITS ||
                           deficit - random_deficit_bits(plain.size()) < KEY_CLEAR_MARGIN_BITS;
    }
    if (options.on_key != nullptr)
        for (const Ranked& c : ranked)
            options.on_key(options.opaque, c.key,
                           n > 0 ? (most - static_cast<double>(c.weight) / 65536.0) / n : 0.0);
    return search;
}

}  // namespace qeb
