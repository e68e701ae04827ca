// Arbitrary packed data behind a header made valid around it: the magic, a
// method of 1 or 2, the packed size and the packed CRC are fixed up, so every
// input reaches the decoder. The unpacked size and CRC stay as given.
//
// Each input is also decoded with the largest history as a reference: a
// history only decides which distances are served, so a smaller one may end
// the decoding earlier but never change a byte.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_common.h"

namespace qeb {
namespace {

void put_be32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

}  // namespace
}  // namespace qeb

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace qeb;
    if (size < FUZZ_SETTINGS_LEN)
        return 0;
    const UnpackSettings settings = fuzz_settings(data);
    std::vector<uint8_t> a(data + FUZZ_SETTINGS_LEN, data + size);
    if (a.size() < HEADER_LEN)
        a.resize(HEADER_LEN);
    std::memcpy(a.data(), "QEB", 3);
    a[3] = static_cast<uint8_t>((a[3] & ~3u) | (1 + (a[3] & 1u)));
    uint32_t body_len = static_cast<uint32_t>(a.size() - HEADER_LEN);
    put_be32(a.data() + 8, body_len);
    uint16_t crc = crc16_block(a.data() + HEADER_LEN, body_len);
    a[14] = static_cast<uint8_t>(crc >> 8);
    a[15] = static_cast<uint8_t>(crc);

    FuzzOutcome o = fuzz_unpack_run(a.data(), a.size(), settings);
    fuzz_check_outcome(a.data(), a.size(), settings, o);
    QEB_FUZZ_CHECK(o.result != RESULT_PACKED_CRC && o.result != RESULT_BAD_SIZE &&
                   o.result != RESULT_BAD_MAGIC);

    UnpackSettings wide = settings;
    wide.history_len = DEFAULT_HISTORY_LEN;
    wide.stream_method = 1;
    FuzzOutcome ref = fuzz_unpack_run(a.data(), a.size(), wide);
    QEB_FUZZ_CHECK(o.out_len <= ref.out_len);
    QEB_FUZZ_CHECK(std::equal(o.bytes.begin(), o.bytes.end(), ref.bytes.begin()));
    if (o.out_len == ref.out_len)
        QEB_FUZZ_CHECK(o.result == ref.result);
    // Distances reach at most 0x8000 (method 1) and 0x1000 (method 2) back.
    uint16_t reach = a[3] % 4 == 2 ? 0x1000 : 0x8000;
    if (fitted_history_len(settings) >= reach)
        QEB_FUZZ_CHECK(o.out_len == ref.out_len && o.result == ref.result);
    return 0;
}
