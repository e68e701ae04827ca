// Method-2 bits: bit bytes, most significant bit first, mixed with raw bytes
// (doc/format.md, "Method 2"). bit_reservoir holds the current bit byte
// shifted left once per bit taken; the next bit is always its bit 7.
#pragma once

#include "io/input.h"
#include "io/streams.h"

namespace qeb {

inline uint32_t take_bit_msb(DecodeRun* run)
{
    if (run->bits_left == 0) {
        run->bit_reservoir = fetch_byte(&run->in);
        run->bits_left = 8;
    }
    uint32_t bit = (run->bit_reservoir >> 7) & 1;
    run->bit_reservoir <<= 1;
    --run->bits_left;
    return bit;
}

}  // namespace qeb
