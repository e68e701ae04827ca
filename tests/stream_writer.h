// Test-side stream writers: just enough of each bit layout to lay out
// hand-chosen commands and tokens, with a model of what they unpack to.
// Not a packer: nothing here searches for matches.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/format.h"
#include "io/input.h"
#include "io/streams.h"
#include "lzf/bits.h"
#include "lzh/bits.h"
#include "unpack/unpack.h"

namespace qeb {

using Bytes = std::vector<uint8_t>;
using Lengths = std::vector<uint16_t>;

// Bitwise CRC-16/ARC, kept apart from the library's table.
inline uint16_t ref_crc16(const Bytes& data)
{
    uint16_t crc = 0;
    for (uint8_t b : data) {
        crc ^= b;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

inline uint16_t ref_rotate(uint16_t key)
{
    return static_cast<uint16_t>((key >> 1) | ((key & 1) << 15));
}

inline void put_be(Bytes* out, uint32_t v, int n)
{
    for (int i = n - 1; i >= 0; --i)
        out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline Bytes make_archive(uint8_t method, const Bytes& body, uint32_t unpacked_len,
                          uint16_t unpacked_crc)
{
    Bytes a = {'Q', 'E', 'B', method};
    put_be(&a, unpacked_len, 4);
    put_be(&a, static_cast<uint32_t>(body.size()), 4);
    put_be(&a, unpacked_crc, 2);
    put_be(&a, ref_crc16(body), 2);
    a.push_back(0);
    a.push_back(0);
    a.insert(a.end(), body.begin(), body.end());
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
        if (dist > expected_.size())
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
        uint32_t c = canonical_codes(lengths)[slot];
        for (int i = lengths[slot] - 1; i >= 0; --i)
            bits((c >> i) & 1, 1);
    }
    void value(const Lengths& lengths, uint32_t v)
    {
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
        static const char* const H_CODES[16] = {
            "0",      "110",    "1000",   "1001",   "10101",  "10111",  "11101",  "11111",
            "101000", "101001", "101100", "101101", "111000", "111001", "111100", "111101"};
        bits(H_CODES[(dist - 1) >> 8]);
        raw(static_cast<uint8_t>(dist - 1));
    }
    // Lengths 4..8 take the short length codes; 9..263 the prefix 1111.
    void match(uint32_t len, uint32_t dist)
    {
        static const char* const LEN_CODES[5] = {"00", "10", "010", "011", "110"};
        if (len == 2) {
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

// Unpacks what must unpack, failing the test otherwise.
inline Bytes unpack_ok(const Bytes& archive, const UnpackSettings& settings = {})
{
    Bytes out;
    EXPECT_EQ(unpack_buffer(archive.data(), archive.size(), settings, &out), RESULT_OK);
    return out;
}

// A sink that keeps everything handed out.
inline OutputSink vector_sink(Bytes* out)
{
    OutputSink sink;
    sink.opaque = out;
    sink.write = [](void* opaque, const uint8_t* data, size_t n) {
        auto* v = static_cast<Bytes*>(opaque);
        v->insert(v->end(), data, data + n);
    };
    return sink;
}

// Unpacks through the driver, keeping what was produced whatever the result
// (unpack_buffer hands out bytes only on success).
struct RunOutcome {
    int result = -100;
    Bytes output;
    UnpackReport report;
};

inline RunOutcome run_archive(const Bytes& archive, const UnpackSettings& settings = {})
{
    RunOutcome r;
    r.result = unpack_source(memory_source(archive.data(), archive.size()), settings,
                             vector_sink(&r.output), &r.report);
    return r;
}

// A decoding pass over a body behind an 18-byte header, staged as before the
// first fetch of a run, for the bit readers and the code readers.
struct StagedInput {
    Bytes input;
    Bytes staging = Bytes(STAGING_LEN + STAGING_PAD, 0xCC);
    Bytes window = Bytes(WINDOW_LEN + WINDOW_PAD, 0);
    Bytes output;
    InputSource source;
    OutputSink sink;
    DecodeRun ctx{};

    uint32_t method;

    explicit StagedInput(const Bytes& body, uint32_t method_ = 1, uint16_t history_len = 0x8000)
        : input(HEADER_LEN, 0), method(method_)
    {
        input.insert(input.end(), body.begin(), body.end());
        source = memory_source(input.data(), input.size());
        sink = vector_sink(&output);
        start_input(&ctx.in, &source, staging.data(), HEADER_LEN);
        start_window(&ctx.out, window.data(), history_len, &sink);
    }
    StagedInput(const StagedInput&) = delete;
    uint32_t flag_bit()
    {
        return take_flag_bit(&ctx, method);
    }
    // Packed bytes handed out so far.
    int64_t fetched() const
    {
        return fetch_overrun(&ctx.in) + static_cast<int64_t>(input.size()) - HEADER_LEN;
    }
    // The next n method-2 bits as text, first bit first.
    std::string msb_bits(int n)
    {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += take_bit_msb(&ctx) ? '1' : '0';
        return s;
    }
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

// Runs one decoder over a body as the driver starts it (flag bits taken), for
// what the decoder itself flushes, with or without its fast loop.
struct DecoderRun {
    bool fault = false;
    Bytes output;
};

inline DecoderRun run_decoder(void (*expand)(DecodeRun*), uint32_t method, const Bytes& body,
                              uint32_t target_len, uint16_t history_len, bool careful_only = false)
{
    StagedInput s(body, method, history_len);
    s.ctx.target_len = target_len;
    s.ctx.careful_only = careful_only;
    s.flag_bit();
    s.flag_bit();
    expand(&s.ctx);
    return {s.ctx.stream_fault, s.output};
}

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

// A stream that must end early: what it produced before the end.
struct EarlyEndCase {
    const char* name;
    Bytes body;
    Bytes produced;
    UnpackSettings settings;
};

// An early end is a CRC failure even when the header's CRC is that of the
// bytes produced; the decoder itself returns 0 and flushes what came before.
inline void expect_early_end(void (*expand)(DecodeRun*), uint8_t method, const EarlyEndCase& c)
{
    Bytes archive = make_archive(method, c.body, 1000000, ref_crc16(c.produced));
    Bytes out;
    EXPECT_EQ(unpack_buffer(archive.data(), archive.size(), c.settings, &out), RESULT_UNPACKED_CRC)
        << c.name;
    RunOutcome r = run_archive(archive, c.settings);
    EXPECT_EQ(r.result, RESULT_UNPACKED_CRC) << c.name;
    EXPECT_EQ(r.output, c.produced) << c.name;
    EXPECT_TRUE(r.report.stream_fault) << c.name;
    for (bool careful : {false, true}) {
        DecoderRun d =
            run_decoder(expand, method, c.body, 1000000, fitted_history_len(c.settings), careful);
        EXPECT_TRUE(d.fault) << c.name;
        EXPECT_EQ(d.output, c.produced) << c.name;
    }
}

}  // namespace qeb
