// Bit writers that lay out bits and raw bytes in exactly the order the
// decoders consume them (doc/format.md, "Packed data: bit units and raw
// bytes"): a unit slot is reserved at the end of the output the moment a bit
// is written with none pending, and raw bytes are appended at the end.
// Invariant: size() - base is always the number of packed bytes the decoder
// has fetched at the same point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qeb {

// Output bytes with room grown ahead of use; finish() trims *out to size().
struct ByteSink {
    std::vector<uint8_t>* out;
    size_t len;

    explicit ByteSink(std::vector<uint8_t>* o) : out(o), len(o->size()) {}

    uint8_t* grow(size_t n)
    {
        if (len + n > out->size())
            out->resize(len + n + (len >> 1) + 256);
        uint8_t* p = out->data() + len;
        len += n;
        return p;
    }
    size_t size() const
    {
        return len;
    }
    void finish()
    {
        out->resize(len);
    }

    // n raw bytes, each combined with key by exclusive or.
    void put_raw_run(const uint8_t* src, size_t n, uint8_t key)
    {
        uint8_t* dst = grow(n);
        for (size_t i = 0; i < n; ++i)
            dst[i] = src[i] ^ key;
    }
    void put_raw(uint8_t byte)
    {
        *grow(1) = byte;
    }
};

// Method 1: 16-bit little-endian words, least significant bit first.
struct LsbWordWriter : ByteSink {
    size_t word_pos = 0;     // index of the current word's low byte
    uint32_t word = 0;       // bits of the current word written so far
    unsigned bits_free = 0;  // bits of the current word not yet written

    using ByteSink::ByteSink;

    // The low n (0..32) bits of value (no bits above them), bit 0 first.
    void put_bits(uint32_t value, unsigned n)
    {
        while (n != 0) {
            if (bits_free == 0) {
                word_pos = grow(2) - out->data();
                word = 0;
                bits_free = 16;
            }
            unsigned take = n < bits_free ? n : bits_free;
            word |= (value & ((1u << take) - 1)) << (16 - bits_free);
            bits_free -= take;
            value >>= take;
            n -= take;
            // The slot is filled as bits arrive, so it is right at any stop.
            uint8_t* p = out->data() + word_pos;
            p[0] = static_cast<uint8_t>(word);
            p[1] = static_cast<uint8_t>(word >> 8);
        }
    }
};

// Method 2: bit bytes, most significant bit first.
struct MsbByteWriter : ByteSink {
    size_t byte_pos = 0;
    unsigned bits_free = 0;

    using ByteSink::ByteSink;

    void put_bit(unsigned bit)
    {
        if (bits_free == 0) {
            uint8_t* p = grow(1);
            *p = 0;
            byte_pos = p - out->data();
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
};

}  // namespace qeb
