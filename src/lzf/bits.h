// Method-2 bits: bit bytes, most significant bit first, mixed with raw bytes.
// bit_reservoir holds the current bit byte shifted left once per bit taken;
// the next bit is always its bit 7.
#pragma once

#include "archive/context.h"
#include "io/input.h"

namespace qeb {

inline uint32_t take_bit_msb(UnpackContext* ctx)
{
    if (ctx->bits_left == 0) {
        ctx->bit_reservoir = fetch_byte(ctx);
        ctx->bits_left = 8;
    }
    uint32_t bit = (ctx->bit_reservoir >> 7) & 1;
    ctx->bit_reservoir <<= 1;
    --ctx->bits_left;
    return bit;
}

}  // namespace qeb
