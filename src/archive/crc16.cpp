#include "archive/crc16.h"

namespace qeb {

namespace {

// SLICE[k][b]: the CRC of byte b followed by k zero bytes, so sixteen bytes
// fold into the CRC with sixteen independent lookups.
constexpr int SLICES = 16;
constexpr std::array<std::array<uint16_t, 256>, SLICES> SLICE = [] {
    std::array<std::array<uint16_t, 256>, SLICES> t{};
    t[0] = CRC16_TABLE;
    for (int k = 1; k < SLICES; ++k)
        for (unsigned b = 0; b < 256; ++b)
            t[k][b] = static_cast<uint16_t>((t[k - 1][b] >> 8) ^ CRC16_TABLE[t[k - 1][b] & 0xFF]);
    return t;
}();

}  // namespace

uint16_t crc16_update(uint16_t crc, const uint8_t* p, size_t n)
{
    for (; n >= SLICES; n -= SLICES, p += SLICES) {
        uint16_t c = static_cast<uint16_t>(SLICE[15][(p[0] ^ crc) & 0xFF] ^
                                           SLICE[14][(p[1] ^ (crc >> 8)) & 0xFF]);
        for (int k = 2; k < SLICES; ++k)
            c = static_cast<uint16_t>(c ^ SLICE[SLICES - 1 - k][p[k]]);
        crc = c;
    }
    for (; n != 0; --n)
        crc = crc16_step(crc, *p++);
    return crc;
}

}  // namespace qeb
