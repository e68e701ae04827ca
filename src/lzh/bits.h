// Method-1 bits: 16-bit little-endian words, least significant bit first,
// with raw bytes behind the current word (doc/format.md, "Method 1").
//
// Between calls bit_reservoir holds, from bit 0 up, the bits_left (0..15)
// untaken bits of the current word and above them 16 look-ahead bits: the two
// bytes at the input cursor at the last load or resync. Outside a run of raw
// bytes those are the next word, so a code of up to 16 bits can be compared
// against the reservoir before it is taken.
#pragma once

#include "io/input.h"
#include "io/streams.h"

namespace qeb {

inline void load_word_lsb(DecodeRun* run)
{
    uint32_t b0 = fetch_byte(&run->in);
    uint32_t b1 = fetch_byte(&run->in);
    const uint8_t* peek = run->in.cursor;
    run->bit_reservoir = b0 | (b1 << 8) | (uint32_t{peek[0]} << 16) | (uint32_t{peek[1]} << 24);
    run->bits_left = 16;
}

// The next n (0..16) bits, the first taken in bit 0.
inline uint32_t take_bits_lsb(DecodeRun* run, unsigned n)
{
    uint32_t value = 0;
    unsigned have = 0;
    while (n != 0) {
        if (run->bits_left == 0)
            load_word_lsb(run);
        unsigned take = n < run->bits_left ? n : run->bits_left;
        value |= (run->bit_reservoir & ((1u << take) - 1)) << have;
        run->bit_reservoir >>= take;
        run->bits_left = static_cast<uint16_t>(run->bits_left - take);
        have += take;
        n -= take;
    }
    return value;
}

// After raw bytes: the look-ahead becomes the two bytes now at the cursor.
inline void resync_bits_lsb(DecodeRun* run)
{
    const uint8_t* peek = run->in.cursor;
    uint32_t pending = run->bit_reservoir & ((1u << run->bits_left) - 1);
    run->bit_reservoir =
        pending | ((uint32_t{peek[0]} | (uint32_t{peek[1]} << 8)) << run->bits_left);
}

}  // namespace qeb
