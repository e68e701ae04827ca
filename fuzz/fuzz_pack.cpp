// Packs an arbitrary input with both methods, every level, unscrambled and
// with a key taken from its first bytes, and checks the round trip: packing
// succeeds and the archive unpacks (fast and careful loops alike) to exactly
// the input, also with the smaller history of -m 2 for method 2, and a
// scrambled archive is refused without its key. -l max is never larger than
// -l best, and packing to fit a size taken from the input either fits it or
// says by how much the smallest archive misses. Packing in small pieces on
// threads round-trips too, and gives the same archive for two thread counts.
#include <cstring>

#include "fuzz_common.h"
#include "pack/pack.h"

namespace qeb {
namespace {

void check_archive(const uint8_t* data, size_t size, uint32_t method, uint16_t key,
                   const std::vector<uint8_t>& archive)
{
    QEB_FUZZ_CHECK(archive.size() >= HEADER_LEN && archive[3] == method);
    QEB_FUZZ_CHECK(fuzz_be32(archive.data() + 4) == size);

    UnpackSettings settings;
    settings.lit_key = key;
    for (uint32_t configured = 1; configured <= method; ++configured) {
        settings.stream_method = configured;
        FuzzOutcome o = fuzz_unpack_run(archive.data(), archive.size(), settings);
        fuzz_check_outcome(archive.data(), archive.size(), settings, o);
        QEB_FUZZ_CHECK(o.result == RESULT_OK);
        QEB_FUZZ_CHECK(o.out_len == size && (size == 0 || std::memcmp(o.out, data, size) == 0));
    }
    if (key != 0) {
        UnpackSettings no_key;
        FuzzOutcome o = fuzz_run_once(archive.data(), archive.size(), no_key);
        QEB_FUZZ_CHECK(o.result == RESULT_KEY_REQUIRED);
    }
}

// The size of the archive of each level, after checking it.
size_t check_level(const uint8_t* data, size_t size, uint32_t method, PackLevel level, uint16_t key)
{
    std::vector<uint8_t> archive;
    QEB_FUZZ_CHECK(pack_archive(data, size, PackOptions{method, key, level}, &archive) ==
                   PackResult::OK);
    check_archive(data, size, method, key, archive);
    return archive.size();
}

void check_fit(const uint8_t* data, size_t size, uint32_t method, uint16_t key, uint64_t max_size,
               size_t max_level_size)
{
    std::vector<uint8_t> archive;
    PackLevel level = PACK_BEST;
    uint64_t smallest = 0;
    PackResult r = pack_to_fit(data, size, PackOptions{method, key, PACK_FAST}, max_size, &archive,
                               &level, &smallest);
    if (r == PackResult::OK) {
        QEB_FUZZ_CHECK(archive.size() <= max_size);
        check_archive(data, size, method, key, archive);
    } else {
        QEB_FUZZ_CHECK(r == PackResult::TOO_BIG && archive.empty() && level == PACK_MAX);
        QEB_FUZZ_CHECK(smallest > max_size && smallest <= max_level_size);
    }
}

void check_threads(const uint8_t* data, size_t size, uint32_t method, PackLevel level, uint16_t key)
{
    PackOptions options{method, key, level};
    options.piece_len = 1024;  // method 2 rounds it up to its 64 KiB blocks
    std::vector<uint8_t> archive[2];
    for (unsigned threads : {2u, 3u}) {
        options.threads = threads;
        QEB_FUZZ_CHECK(pack_archive(data, size, options, &archive[threads - 2]) == PackResult::OK);
    }
    QEB_FUZZ_CHECK(archive[0] == archive[1]);
    check_archive(data, size, method, key, archive[0]);
}

}  // namespace
}  // namespace qeb

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace qeb;
    uint16_t key = size >= 2 ? fuzz_be16(data) : size == 1 ? static_cast<uint16_t>(data[0]) : 0;
    if (key == 0)
        key = 0xA55A;
    for (uint32_t method : {1u, 2u}) {
        for (uint16_t k : {uint16_t{0}, key}) {
            size_t sizes[3];
            for (PackLevel level : {PACK_FAST, PACK_BEST, PACK_MAX})
                sizes[level] = check_level(data, size, method, level, k);
            QEB_FUZZ_CHECK(sizes[PACK_MAX] <= sizes[PACK_BEST]);
            // Packing to fit repeats the levels, so one method and key per
            // input: chosen by the third byte, as the size around the
            // archives' (up to 32 on either side).
            const uint8_t pick = size >= 3 ? data[2] : 0;
            if (method != 1u + (pick & 1) || (k != 0) != ((pick & 2) != 0))
                continue;
            int64_t fit = static_cast<int64_t>(sizes[PACK_MAX]) + (pick >> 2) % 65 - 32;
            check_fit(data, size, method, k, static_cast<uint64_t>(fit < 0 ? 0 : fit),
                      sizes[PACK_MAX]);
            check_threads(data, size, method, static_cast<PackLevel>((pick >> 2) % 3), k);
        }
    }
    return 0;
}
