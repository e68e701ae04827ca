// Bit writers that lay out bits and raw bytes in exactly the order the
// decoders consume them. A decoder fetches a new bit unit (a 16-bit word for
// method 1, a bit byte for method 2) only when it needs a bit and none is
// pending, and takes raw bytes as they come; so the writer reserves a unit
// slot at the end of the output the moment it writes a bit with none pending,
// and appends raw bytes at the end. Invariant: out->size() - base is always
// the number of packed bytes the decoder has fetched at the same point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qeb {

// Method 1: 16-bit little-endian words, least significant bit first.
struct LsbWordWriter {
    std::vector<uint8_t>* out;
    size_t word_pos = 0;     // index of the current word's low byte in *out
    unsigned bits_free = 0;  // bits of the current word not yet written

    // The low n (0..16) bits of value, bit 0 first.
    void put_bits(uint32_t value, unsigned n)
    {
        while (n != 0) {
            if (bits_free == 0) {
                word_pos = out->size();
                out->push_back(0);
                out->push_back(0);
                bits_free = 16;
            }
            unsigned take = n < bits_free ? n : bits_free;
            unsigned shift = 16 - bits_free;
            uint32_t chunk = (value & ((1u << take) - 1)) << shift;
            (*out)[word_pos] |= static_cast<uint8_t>(chunk);
            (*out)[word_pos + 1] |= static_cast<uint8_t>(chunk >> 8);
            bits_free -= take;
            value >>= take;
            n -= take;
        }
    }

    void put_raw(uint8_t byte)
    {
        out->push_back(byte);
    }
};

// Method 2: bit bytes, most significant bit first.
struct MsbByteWriter {
    std::vector<uint8_t>* out;
    size_t byte_pos = 0;
    unsigned bits_free = 0;

    void put_bit(unsigned bit)
    {
        if (bits_free == 0) {
            byte_pos = out->size();
            out->push_back(0);
            bits_free = 8;
        }
        --bits_free;
        (*out)[byte_pos] |= static_cast<uint8_t>((bit & 1) << bits_free);
    }

    // The low n bits of value, most significant first.
    void put_bits(uint32_t value, unsigned n)
    {
        while (n != 0) {
            --n;
            put_bit((value >> n) & 1);
        }
    }

    void put_raw(uint8_t byte)
    {
        out->push_back(byte);
    }
};

}  // namespace qeb
