// Packs an arbitrary input with both methods, both levels, unscrambled and
// with a key taken from its first bytes, and checks the round trip: packing
// succeeds and the archive unpacks (fast and careful loops alike) to exactly
// the input, also with the smaller history of -m 2 for method 2, and a
// scrambled archive is refused without its key.
#include <cstring>

#include "fuzz_common.h"
#include "pack/pack.h"

namespace qeb {
namespace {

void check_round_trip(const uint8_t* data, size_t size, uint32_t method, PackLevel level,
                      uint16_t key)
{
    std::vector<uint8_t> archive;
    QEB_FUZZ_CHECK(pack_archive(data, size, PackOptions{method, key, level}, &archive) ==
                   PackResult::OK);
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

}  // namespace
}  // namespace qeb

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace qeb;
    uint16_t key = size >= 2 ? fuzz_be16(data) : size == 1 ? static_cast<uint16_t>(data[0]) : 0;
    if (key == 0)
        key = 0xA55A;
    for (uint32_t method : {1u, 2u})
        for (PackLevel level : {PACK_FAST, PACK_BEST})
            for (uint16_t k : {uint16_t{0}, key})
                check_round_trip(data, size, method, level, k);
    return 0;
}
