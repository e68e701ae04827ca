#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "archive/format.h"
#include "io/input.h"
#include "lzf/bits.h"
#include "lzf/expand.h"
#include "stream_writer.h"
#include "unpack/unpack.h"
#include "unpack_harness.h"

namespace qeb {
namespace {

TEST(Method2Bits, RawBytesStandBehindTheBitByte)
{
    StagedInput rig({0xB4, 0x11, 0x22, 0x9F}, 2);  // B4 = 1011 0100
    EXPECT_EQ(rig.msb_bits(3), "101");
    EXPECT_EQ(fetch_byte(&rig.ctx.in), 0x11);
    EXPECT_EQ(fetch_byte(&rig.ctx.in), 0x22);
    EXPECT_EQ(rig.msb_bits(5), "10100") << "pending bits survive raw bytes";
    EXPECT_EQ(rig.ctx.bits_left, 0);
    EXPECT_EQ(rig.msb_bits(1), "1") << "the next bit byte is the one after the raw bytes";

    StagedInput eight({0x5A, 0x77, 0x80}, 2);
    EXPECT_EQ(eight.msb_bits(8), "01011010");
    EXPECT_EQ(fetch_byte(&eight.ctx.in), 0x77) << "an exhausted bit byte is not replaced early";
    EXPECT_EQ(eight.msb_bits(2), "10");
}

TEST(Method2Bits, FlagBitsComeFromTheFirstByte)
{
    StagedInput rig({0x6F}, 2);  // 0110 1111
    EXPECT_EQ(rig.flag_bit(), 0u);
    EXPECT_EQ(rig.flag_bit(), 1u);
    EXPECT_EQ(rig.msb_bits(1), "1");
    EXPECT_EQ(rig.ctx.bits_left, 5);
}

// Bits packed MSB first into whole bytes, zero-padded.
Bytes bit_bytes(const std::string& bits)
{
    Bytes out((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == '1')
            out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    return out;
}

TEST(Method2Codes, MatchLength)
{
    const std::pair<std::string, uint16_t> cases[] = {{"00", 4},  {"10", 5},  {"010", 6},
                                                      {"011", 7}, {"110", 8}, {"111", 9}};
    for (const auto& [code, len] : cases) {
        StagedInput rig(bit_bytes(code + "1"), 2);
        EXPECT_EQ(m2_match_length(&rig.ctx), len) << code;
        EXPECT_EQ(rig.msb_bits(1), "1") << code << " takes exactly its bits";
    }
}

TEST(Method2Codes, DistanceHighParts)
{
    const char* const H_BITS[16] = {"0",      "110",    "1000",   "1001",   "10101",  "10111",
                                    "11101",  "11111",  "101000", "101001", "101100", "101101",
                                    "111000", "111001", "111100", "111101"};
    for (int h = 0; h < 16; ++h) {
        for (uint8_t low : {uint8_t{0x00}, uint8_t{0x5C}, uint8_t{0xFF}}) {
            const std::string code = H_BITS[h];
            Bytes body = bit_bytes(code + "1");
            body.push_back(low);
            body.push_back(0xE7);
            StagedInput rig(body, 2);
            EXPECT_EQ(m2_match_distance(&rig.ctx), h * 256u + low + 1) << code;
            EXPECT_EQ(rig.msb_bits(1), "1") << code;
            EXPECT_EQ(fetch_byte(&rig.ctx.in), 0xE7) << code << " takes one raw byte";
        }
    }
}

TEST(Method2, ReferenceStreams)
{
    struct Case {
        const char* hex;
        Bytes expected;
    };
    const Case cases[] = {
        {"1E 41 00", {0x41}},
        {"07 61 62 63 80 00", {0x61, 0x62, 0x63}},
        {"07 61 62 63 3C 02 00", {0x61, 0x62, 0x63, 0x61, 0x62, 0x63}},
        {"0D 41 42 00 E0 00", {0x41, 0x42, 0x42, 0x42}},
        {"0F 61 62 01 78 01 00",
         {0x61, 0x62, 0x61, 0x62, 0x61, 0x62, 0x61, 0x62, 0x61, 0x62, 0x61}},
        {"2E 1E 78 78 78 78 78 78 78 78 78 78 78 78 00", Bytes(12, 0x78)},
        {"1F 61 00 78 62 00", {0x61, 0x62}},
        {"1F 61 00 78 62 00", {0x61}},
        {"00", {}},
    };
    for (const Case& c : cases) {
        Bytes body = hex_bytes(c.hex);
        EXPECT_EQ(unpack_ok(make_archive(2, body, c.expected)), c.expected) << c.hex;
        body[0] |= 0x80;  // the first flag bit is ignored
        EXPECT_EQ(unpack_ok(make_archive(2, body, c.expected)), c.expected) << c.hex;
    }
}

TEST(Method2, WriterLaysOutReferenceStreams)
{
    Method2Writer one;
    one.flags(0, 0);
    one.literal(0x41);
    one.chunk_end(0);
    EXPECT_EQ(one.bytes(), hex_bytes("1E 41 00"));

    Method2Writer match;
    match.flags(0, 0);
    for (uint8_t b : {0x61, 0x62, 0x63})
        match.literal(b);
    match.match(3, 3);
    match.chunk_end(0);
    EXPECT_EQ(match.bytes(), hex_bytes("07 61 62 63 3C 02 00"));

    Method2Writer two;
    two.flags(0, 0);
    two.literal(0x61);
    two.chunk_end(1);
    two.literal(0x62);
    two.chunk_end(0);
    EXPECT_EQ(two.bytes(), hex_bytes("1F 61 00 78 62 00"));
}

// Every length code and every high part of the distance, at both ends of
// the low byte, under the histories of both configured methods.
TEST(Method2, EveryLengthAndDistanceCode)
{
    Method2Writer w;
    w.flags(0, 0);
    for (int i = 0; i < 60; ++i)
        w.literal_run(some_bytes(72, i));  // 4320 bytes of history
    for (uint32_t len : {2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 200u, 263u}) {
        for (uint32_t h = 0; h < 16; ++h) {
            for (uint32_t low : {0u, 255u}) {
                uint32_t dist = h * 256 + low + 1;
                if (len == 2 && dist > 256)
                    continue;
                w.match(len, dist);
                w.literal(static_cast<uint8_t>(len + dist));
            }
        }
    }
    w.literal(0x61);
    w.match(263, 1);
    w.chunk_end(0);
    Bytes archive = make_archive(2, w.bytes(), w.expected());
    EXPECT_EQ(unpack_ok(archive, {.stream_method = 2}), w.expected());
    const Bytes out = unpack_ok(archive);
    EXPECT_EQ(out, w.expected());
    ASSERT_GE(out.size(), 264u);
    EXPECT_EQ(Bytes(out.end() - 264, out.end()), Bytes(264, 0x61)) << "263 repeats of 61";
}

TEST(Method2, LiteralRunLengths)
{
    for (size_t len : {12u, 16u, 44u, 72u}) {
        Method2Writer w;
        w.flags(0, 0);
        w.literal_run(some_bytes(len, static_cast<uint32_t>(len)));
        w.chunk_end(0);
        EXPECT_EQ(unpack_ok(make_archive(2, w.bytes(), w.expected())), w.expected()) << len;
    }
}

TEST(Method2, KeyRotatesPerLiteralAndPerRunNotOnMatches)
{
    const uint16_t key = 0xB38E;
    Method2Writer w(key);
    w.flags(0, 1);
    w.literal('a');
    w.literal('b');
    w.literal_run(some_bytes(12, 1));
    w.match(5, 3);
    w.match(2, 1);
    w.literal('c');
    w.literal_run(some_bytes(72, 2));
    w.chunk_end(1);
    w.match(40, 30);  // chunk ends leave the key alone too
    w.literal('d');
    w.chunk_end(0);
    Bytes archive = make_archive(2, w.bytes(), w.expected());
    EXPECT_EQ(unpack_ok(archive, {.lit_key = key}), w.expected());
    Bytes out;
    EXPECT_EQ(unpack_buffer(archive.data(), archive.size(), {}, &out), RESULT_KEY_REQUIRED);
    EXPECT_TRUE(out.empty());

    Method2Writer plain;
    plain.flags(0, 0);
    plain.literal('a');
    plain.chunk_end(0);
    Bytes unscrambled = make_archive(2, plain.bytes(), plain.expected());
    EXPECT_EQ(unpack_buffer(unscrambled.data(), unscrambled.size(), {.lit_key = 0x0020}, &out),
              RESULT_UNPACKED_CRC);
}

// Matches that span window flushes, with the smallest history too.
TEST(Method2, LongStreamAcrossFlushes)
{
    uint32_t seed = 3;
    auto next = [&seed](uint32_t bound) {
        seed = seed * 1664525 + 1013904223;
        return (seed >> 8) % bound;
    };
    Method2Writer w(0x2F61);
    w.flags(0, 1);
    w.literal_run(some_bytes(72, 5));
    while (w.expected().size() < 3 * WINDOW_LEN + 1000) {
        switch (next(4)) {
            case 0:
                w.literal(static_cast<uint8_t>(next(256)));
                break;
            case 1:
                w.literal_run(some_bytes(12 + 4 * next(16), seed));
                break;
            default: {
                uint32_t len = 2 + next(next(4) == 0 ? 262 : 12);
                uint32_t reach = std::min<uint32_t>(len == 2 ? 256 : 0x400,
                                                    static_cast<uint32_t>(w.expected().size()));
                uint32_t dist = 1 + next(reach);
                w.match(len, dist);
            }
        }
        if (next(50) == 0)
            w.chunk_end(1);
    }
    w.chunk_end(0);
    Bytes archive = make_archive(2, w.bytes(), w.expected());
    for (uint16_t history : {uint16_t{0x8000}, uint16_t{0x1000}, uint16_t{0x400}})
        EXPECT_EQ(unpack_ok(archive, {.lit_key = 0x2F61, .history_len = history}), w.expected())
            << history;
}

// With -d 400 the farthest distance right after a slide is 0x401; the byte
// that meets the full window reads its source before the slide.
TEST(Method2, FarthestReachAtTheSlidingPut)
{
    const uint16_t history = 0x400;
    const uint32_t dist = history + 1u;
    const uint32_t per_slide = WINDOW_LEN - history;
    Method2Writer w;
    w.flags(0, 0);
    while (w.expected().size() + 72 <= dist)
        w.literal_run(some_bytes(72, static_cast<uint32_t>(w.expected().size())));
    while (w.expected().size() < dist)
        w.literal(static_cast<uint8_t>(w.expected().size() * 7));
    // Matches up to the first sliding put, one starting there, and matches
    // over a later slide.
    while (w.expected().size() < per_slide) {
        uint32_t len =
            std::min<uint32_t>(per_slide - static_cast<uint32_t>(w.expected().size()), 263);
        if (len < 3)
            w.literal('.');
        else
            w.match(len, dist);
    }
    ASSERT_EQ(w.expected().size(), per_slide);
    while (w.expected().size() < 2u * per_slide + 1000)
        w.match(263, dist);
    w.chunk_end(0);
    Bytes archive = make_archive(2, w.bytes(), w.expected());
    EXPECT_EQ(unpack_ok(archive, {.history_len = history}), w.expected());
}

TEST(Method2, ChunkOvershootsUnpackedSize)
{
    Method2Writer w;
    w.flags(0, 0);
    w.literal('x');
    w.chunk_end(1);
    w.literal('y');
    w.match(20, 1);
    w.chunk_end(0);
    // Size 2 ends inside the second chunk, which is still decoded whole.
    Bytes archive = make_archive(2, w.bytes(), 2, ref_crc16(w.expected()));
    EXPECT_EQ(unpack_ok(archive), w.expected());
    EXPECT_EQ(w.expected().size(), 22u);
}

// Each early end: decoding stops, what was produced stays flushed, and the
// run fails even though the header's CRC is that of the produced bytes.
TEST(Method2, EarlyEnds)
{
    std::vector<EarlyEndCase> cases;
    {
        Method2Writer w;
        w.flags(0, 0);
        w.literal('a');
        w.literal('b');
        const Bytes produced = w.expected();
        w.match(4, 3);
        w.literal('c');
        w.chunk_end(0);
        cases.push_back({"distance beyond produced", w.bytes(), produced, {}});
    }
    {
        // History 0x400 and a full window: the slide leaves 1024 bytes
        // behind the cursor, too few for distance 4096.
        Method2Writer w;
        w.flags(0, 0);
        w.literal('q');
        size_t left = WINDOW_LEN - 0x400 - 1;
        for (; left >= 263; left -= 263)
            w.match(263, 1);
        if (left == 1)
            w.literal('r');
        else if (left > 1)
            w.match(static_cast<uint32_t>(left), 1);
        Bytes produced = w.expected();
        ASSERT_EQ(produced.size(), WINDOW_LEN - 0x400);
        produced.push_back('q');  // the byte that meets the full window is served from it
        w.match(3, 4096);
        w.chunk_end(0);
        EXPECT_EQ(unpack_ok(make_archive(2, w.bytes(), w.expected()), {.history_len = 0x1000}),
                  w.expected())
            << "served with a history of 0x1000";
        cases.push_back({"reach past history", w.bytes(), produced, {.history_len = 0x400}});
    }
    // Past the end of the input bytes read as 0, two of them are slack, and
    // the third fetch ends the stream before its token produces anything.
    {
        Method2Writer w;
        w.flags(0, 0);
        w.literal('a');
        w.literal('b');  // three bits of the bit byte are left as zero literals
        cases.push_back({"zero literals with bits pending", w.bytes(), {'a', 'b', 0, 0}, {}});
    }
    {
        Method2Writer w;
        w.flags(0, 0);
        w.literal('a');
        for (int i = 0; i < 9; ++i)
            w.chunk_end(1);  // ends on a whole bit byte
        cases.push_back({"chunk ends, then the zero tail", w.bytes(), {'a', 0}, {}});
    }
    {
        Method2Writer w;
        w.flags(0, 0);
        w.literal_run(Bytes(12, 'r'));
        Bytes body(w.bytes().begin(), w.bytes().end() - 9);
        cases.push_back({"literal run past the end", body, {'r', 'r', 'r', 0, 0}, {}});
    }
    for (const EarlyEndCase& c : cases)
        expect_early_end(2, c);
}

TEST(Method2, EarlyEndAtOutputLimit)
{
    Method2Writer w;
    w.flags(0, 0);
    w.literal('z');
    const size_t matches = OUTPUT_LIMIT / 263 + 10;
    for (size_t i = 0; i < matches; ++i)
        w.match(263, 1);
    w.chunk_end(0);
    const size_t fits = 1 + (OUTPUT_LIMIT - 1) / 263 * 263;
    expect_early_end(2, {"output limit", w.bytes(), Bytes(fits, 'z'), {}, 0xFFFFFFFF});
}

}  // namespace
}  // namespace qeb
