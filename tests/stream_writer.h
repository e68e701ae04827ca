// The test encoder: both bit layouts, the header and a bitwise CRC-16, with a
// model of what each stream unpacks to. Written apart from the packer and the
// library's tables, so a fault they share cannot hide; not a packer: nothing
// here searches for matches. The layouts are those of doc/format.md.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/format.h"

namespace qeb {

using Bytes = std::vector<uint8_t>;
using Lengths = std::vector<uint16_t>;

// A fixture the format cannot express would test nothing.
inline void require(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "impossible fixture: %s\n", what);
        std::abort();
    }
}

// CRC-16/ARC one bit at a time, straight from the polynomial.
inline uint16_t ref_crc16(uint16_t crc, const uint8_t* p, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        crc = static_cast<uint16_t>(crc ^ p[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>((crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1);
    }
    return crc;
}

inline uint16_t ref_crc16(const Bytes& data)
{
    return ref_crc16(0, data.data(), data.size());
}

inline uint16_t ref_rotate(uint16_t key)
{
    return static_cast<uint16_t>((key >> 1) | ((key & 1) << 15));
}

// The low n bytes of v, most significant first, at p ...
inline void set_be(uint8_t* p, uint32_t v, int n)
{
    for (int i = 0; i < n; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
}

// ... or appended.
inline void put_be(Bytes* out, uint32_t v, int n)
{
    out->resize(out->size() + static_cast<size_t>(n));
    set_be(out->data() + out->size() - n, v, n);
}

// Sets the packed size and packed CRC to the bytes that follow the header.
inline void refit_packed(Bytes* archive)
{
    uint32_t body_len = static_cast<uint32_t>(archive->size() - HEADER_LEN);
    set_be(archive->data() + 8, body_len, 4);
    set_be(archive->data() + 14, ref_crc16(0, archive->data() + HEADER_LEN, body_len), 2);
}

inline Bytes make_archive(uint8_t method, const Bytes& body, uint32_t unpacked_size,
                          uint16_t unpacked_crc)
{
    // Sized once: growing it by insert trips a false bounds warning in GCC 12 at -O3.
    Bytes a(HEADER_LEN + body.size());
    a[0] = 'Q';
    a[1] = 'E';
    a[2] = 'B';
    a[3] = method;
    set_be(a.data() + 4, unpacked_size, 4);
    set_be(a.data() + 12, unpacked_crc, 2);
    std::copy(body.begin(), body.end(), a.begin() + HEADER_LEN);
    refit_packed(&a);
    return a;
}

inline Bytes make_archive(uint8_t method, const Bytes& body, const Bytes& unpacked)
{
    return make_archive(method, body, static_cast<uint32_t>(unpacked.size()), ref_crc16(unpacked));
}

// Canonical codes by the classic bl_count / next_code method, as numbers whose
// top bit goes first into the stream; codes wrap when the lengths over-fill.
inline std::vector<uint32_t> canonical_codes(const Lengths& lengths)
{
    uint32_t bl_count[17] = {};
    for (uint16_t len : lengths)
        if (len != 0)
            ++bl_count[len];
    uint32_t next_code[17] = {};
    uint32_t code = 0;
    for (int bits = 1; bits <= 16; ++bits) {
        code = (code + bl_count[bits - 1]) << 1;
        next_code[bits] = code;
    }
    std::vector<uint32_t> codes(lengths.size(), 0);
    for (size_t i = 0; i < lengths.size(); ++i)
        if (lengths[i] != 0)
            codes[i] = next_code[lengths[i]]++ & ((1u << lengths[i]) - 1);
    return codes;
}

// Sixteen 4-bit codes: fills the code space, so every value 0..32767 is codable.
inline const Lengths FLAT_LENGTHS(16, 4);
// Lengths 1..15 for slots 0..14 and 15 again for slot 15: a full code with
// codes of every length, which run across word boundaries.
inline const Lengths DEEP_LENGTHS = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15};

// What both writers share: the stream written so far and a model of the
// bytes it must unpack to.
class StreamModel {
   public:
    const Bytes& bytes() const
    {
        return bytes_;
    }
    const Bytes& expected() const
    {
        return expected_;
    }

   protected:
    // A match reaching before the first byte is one the decoder must refuse:
    // the model stops there.
    void model_match(uint32_t dist, uint32_t len)
    {
        if (dist == 0 || dist > expected_.size())
            return;
        for (uint32_t i = 0; i < len; ++i)
            expected_.push_back(expected_[expected_.size() - dist]);
    }

    Bytes bytes_;
    Bytes expected_;
};

// Method 1: LSB-first bits in little-endian 16-bit words. A word slot is
// reserved only when a bit is written and none is pending, so raw bytes land
// behind the word that is current when the decoder takes them.
class Method1Writer : public StreamModel {
   public:
    explicit Method1Writer(uint16_t key = 0) : key_(key) {}

    void bits(uint32_t value, unsigned n)
    {
        for (unsigned i = 0; i < n; ++i) {
            if (used_ == 16) {
                word_pos_ = bytes_.size();
                bytes_.push_back(0);
                bytes_.push_back(0);
                used_ = 0;
            }
            if ((value >> i) & 1)
                bytes_[word_pos_ + used_ / 8] |= static_cast<uint8_t>(1u << (used_ % 8));
            ++used_;
        }
    }
    void raw(uint8_t b)
    {
        bytes_.push_back(b);
    }
    void flags(unsigned first, unsigned scrambled)
    {
        bits(first, 1);
        bits(scrambled, 1);
    }
    // count_field above the number of lengths writes a count the decoder caps.
    void table(const Lengths& lengths, int count_field = -1)
    {
        bits(count_field < 0 ? static_cast<uint32_t>(lengths.size()) : count_field, 5);
        for (uint16_t len : lengths)
            bits(len, 4);
    }
    void code(const Lengths& lengths, unsigned slot)
    {
        require(slot < lengths.size() && lengths[slot] != 0, "method-1 value without a code");
        uint32_t c = canonical_codes(lengths)[slot];
        for (int i = lengths[slot] - 1; i >= 0; --i)
            bits((c >> i) & 1, 1);
    }
    void value(const Lengths& lengths, uint32_t v)
    {
        require(v <= 32767, "method-1 value above 32767");
        unsigned slot = 0;
        while ((1u << slot) <= v)
            ++slot;  // v in [2^(slot-1), 2^slot - 1]
        code(lengths, slot);
        if (slot >= 2)
            bits(v - (1u << (slot - 1)), slot - 1);
    }
    void chunk(uint32_t commands, const Lengths& runs = FLAT_LENGTHS,
               const Lengths& dists = FLAT_LENGTHS, const Lengths& lens = FLAT_LENGTHS)
    {
        table(runs);
        table(dists);
        table(lens);
        bits(commands, 16);
        runs_ = runs;
        dists_ = dists;
        lens_ = lens;
    }
    // A literal run of the given plain bytes (scrambled with the writer's key).
    void run(const Bytes& plain)
    {
        value(runs_, static_cast<uint32_t>(plain.size()));
        for (uint8_t b : plain) {
            raw(static_cast<uint8_t>(b ^ key_));
            expected_.push_back(b);
        }
        if (!plain.empty())
            key_ = ref_rotate(key_);
    }
    void match(uint32_t dist, uint32_t len)
    {
        require(dist >= 1 && dist <= 32768 && len >= 2 && len <= 32769,
                "method-1 match outside 1..32768 back, 2..32769 long");
        value(dists_, dist - 1);
        value(lens_, len - 2);
        model_match(dist, len);
    }

    // Bits already written into the current word (16: the next bit opens one).
    unsigned word_bits_used() const
    {
        return used_;
    }

   private:
    size_t word_pos_ = 0;
    unsigned used_ = 16;
    uint16_t key_;
    Lengths runs_ = FLAT_LENGTHS, dists_ = FLAT_LENGTHS, lens_ = FLAT_LENGTHS;
};

// Method 2: MSB-first bits in bit bytes, raw bytes behind the current bit byte.
class Method2Writer : public StreamModel {
   public:
    explicit Method2Writer(uint16_t key = 0) : key_(key) {}

    void bit(unsigned b)
    {
        if (used_ == 8) {
            bit_pos_ = bytes_.size();
            bytes_.push_back(0);
            used_ = 0;
        }
        if (b)
            bytes_[bit_pos_] |= static_cast<uint8_t>(0x80u >> used_);
        ++used_;
    }
    void bits(const std::string& pattern)
    {
        for (char c : pattern)
            bit(c == '1');
    }
    void raw(uint8_t b)
    {
        bytes_.push_back(b);
    }
    void flags(unsigned first, unsigned scrambled)
    {
        bit(first);
        bit(scrambled);
    }
    void literal(uint8_t plain)
    {
        bit(0);
        raw(static_cast<uint8_t>(plain ^ key_));
        expected_.push_back(plain);
        key_ = ref_rotate(key_);
    }
    // 12 + 4n bytes, n = 0..15, sharing one key byte.
    void literal_run(const Bytes& plain)
    {
        require(plain.size() >= 12 && plain.size() <= 72 && plain.size() % 4 == 0,
                "method-2 run not 12, 16, ..., 72 bytes");
        uint32_t n = static_cast<uint32_t>(plain.size() - 12) / 4;
        bits("10111");
        for (int i = 3; i >= 0; --i)
            bit((n >> i) & 1);
        for (uint8_t b : plain) {
            raw(static_cast<uint8_t>(b ^ key_));
            expected_.push_back(b);
        }
        key_ = ref_rotate(key_);
    }
    void distance(uint32_t dist)
    {
        require(dist >= 1 && dist <= 4096, "method-2 distance outside 1..4096");
        static const char* const H_CODES[16] = {
            "0",      "110",    "1000",   "1001",   "10101",  "10111",  "11101",  "11111",
            "101000", "101001", "101100", "101101", "111000", "111001", "111100", "111101"};
        bits(H_CODES[(dist - 1) >> 8]);
        raw(static_cast<uint8_t>(dist - 1));
    }
    // Lengths 4..8 take the short length codes; 9..263 the prefix 1111.
    void match(uint32_t len, uint32_t dist)
    {
        require(len >= 2 && len <= 263, "method-2 length outside 2..263");
        static const char* const LEN_CODES[5] = {"00", "10", "010", "011", "110"};
        if (len == 2) {
            require(dist >= 1 && dist <= 256, "length-2 distance outside 1..256");
            bits("110");
            raw(static_cast<uint8_t>(dist - 1));
        } else if (len == 3) {
            bits("1110");
            distance(dist);
        } else if (len <= 8) {
            bits("10");
            bits(LEN_CODES[len - 4]);
            distance(dist);
        } else {
            bits("1111");
            raw(static_cast<uint8_t>(len - 8));
            distance(dist);
        }
        model_match(dist, len);
    }
    void chunk_end(unsigned more)
    {
        bits("1111");
        raw(0);
        bit(more);
    }

   private:
    size_t bit_pos_ = 0;
    unsigned used_ = 8;
    uint16_t key_;
};

// Reproducible filler bytes.
inline Bytes some_bytes(size_t n, uint32_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245 + 12345;
        b[i] = static_cast<uint8_t>(seed >> 16);
    }
    return b;
}

inline Bytes text_bytes(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// "0C 80 00 20" to bytes; blanks are skipped.
inline Bytes hex_bytes(const std::string& hex)
{
    Bytes out;
    for (size_t i = 0; i < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

}  // namespace qeb
