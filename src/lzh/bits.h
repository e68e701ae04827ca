// Method-1 bits: 16-bit little-endian words, least significant bit first.
//
// Between calls bit_reservoir holds, from bit 0 up, the bits_left (0..15)
// untaken bits of the current word and above them 16 look-ahead bits: the two
// bytes at staging_cursor at the last load or resync. Outside a run of raw
// bytes those are the next word, so a code of up to 16 bits can be compared
// against the reservoir before it is taken.
#pragma once

#include "archive/context.h"
#include "io/input.h"

namespace qeb {

inline void load_word_lsb(UnpackContext* ctx)
{
    uint32_t b0 = fetch_byte(ctx);
    uint32_t b1 = fetch_byte(ctx);
    const uint8_t* peek = ctx->staging_cursor;
    ctx->bit_reservoir = b0 | (b1 << 8) | (uint32_t{peek[0]} << 16) | (uint32_t{peek[1]} << 24);
    ctx->bits_left = 16;
}

// The next n (0..16) bits, the first taken in bit 0.
inline uint32_t take_bits_lsb(UnpackContext* ctx, uint16_t n)
{
    uint32_t value = 0;
    unsigned have = 0;
    while (n != 0) {
        if (ctx->bits_left == 0)
            load_word_lsb(ctx);
        unsigned take = n < ctx->bits_left ? n : ctx->bits_left;
        value |= (ctx->bit_reservoir & ((1u << take) - 1)) << have;
        ctx->bit_reservoir >>= take;
        ctx->bits_left = static_cast<uint16_t>(ctx->bits_left - take);
        have += take;
        n = static_cast<uint16_t>(n - take);
    }
    return value;
}

// After raw bytes: the look-ahead becomes the two bytes now at staging_cursor.
inline void resync_bits_lsb(UnpackContext* ctx)
{
    const uint8_t* peek = ctx->staging_cursor;
    uint32_t pending = ctx->bit_reservoir & ((1u << ctx->bits_left) - 1);
    ctx->bit_reservoir =
        pending | ((uint32_t{peek[0]} | (uint32_t{peek[1]} << 8)) << ctx->bits_left);
}

}  // namespace qeb
