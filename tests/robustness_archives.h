// Archives for robustness checks and fuzz seeds, built with the test
// encoder from declarative lists of commands and tokens: the example streams
// of both methods, longer and keyed streams, streams over a staging reload,
// and archives the packer wrote, kept as bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "archive/format.h"
#include "stream_writer.h"

namespace qeb {

// Packed data (flag bits included) and what it unpacks to.
struct Stream {
    Bytes body;
    Bytes plain;
};

// ---- Method 1 ----

// A command: a literal run, then (except in the last command of a chunk) a
// match.
struct M1Command {
    Bytes literals;
    uint32_t dist = 0;  // 1..32768
    uint32_t len = 0;   // 2..32769
};

// One set of code lengths serves all three tables of a chunk.
struct M1Chunk {
    std::vector<M1Command> commands;
    Lengths lengths = FLAT_LENGTHS;
};

inline Stream m1_stream(const std::vector<M1Chunk>& chunks, uint16_t key = 0)
{
    Method1Writer w(key);
    w.flags(0, key != 0);
    for (const M1Chunk& chunk : chunks) {
        w.chunk(static_cast<uint32_t>(chunk.commands.size()), chunk.lengths, chunk.lengths,
                chunk.lengths);
        for (size_t i = 0; i < chunk.commands.size(); ++i) {
            const M1Command& c = chunk.commands[i];
            w.run(c.literals);
            if (i + 1 < chunk.commands.size())
                w.match(c.dist, c.len);
        }
    }
    return {w.bytes(), w.expected()};
}

// ---- Method 2 ----

struct M2Token {
    enum Kind { LITERAL, RUN, MATCH, CHUNK_END } kind;
    Bytes literals;     // LITERAL: one byte; RUN: 12..72, a multiple of 4
    uint32_t dist = 0;  // MATCH: 1..4096 (1..256 for length 2)
    uint32_t len = 0;   // MATCH: 2..263
};

inline M2Token m2_lit(uint8_t b)
{
    return {M2Token::LITERAL, {b}, 0, 0};
}
inline M2Token m2_run(Bytes bytes)
{
    return {M2Token::RUN, std::move(bytes), 0, 0};
}
inline M2Token m2_match(uint32_t len, uint32_t dist)
{
    return {M2Token::MATCH, {}, dist, len};
}
inline M2Token m2_end()
{
    return {M2Token::CHUNK_END, {}, 0, 0};
}

// The tokens should end with a chunk end; the bit after every chunk end says
// whether another token follows.
inline Stream m2_stream(const std::vector<M2Token>& tokens, uint16_t key = 0)
{
    Method2Writer w(key);
    w.flags(0, key != 0);
    for (size_t i = 0; i < tokens.size(); ++i) {
        const M2Token& t = tokens[i];
        switch (t.kind) {
            case M2Token::LITERAL:
                w.literal(t.literals[0]);
                break;
            case M2Token::RUN:
                w.literal_run(t.literals);
                break;
            case M2Token::MATCH:
                w.match(t.len, t.dist);
                break;
            case M2Token::CHUNK_END:
                w.chunk_end(i + 1 < tokens.size());
                break;
        }
    }
    return {w.bytes(), w.expected()};
}

// Streams of more than 0xFFFD packed bytes whose dense stretch of short
// tokens straddles the first reload of the staging buffer; `shift` moves
// that stretch by single bytes against the reload point.
inline Stream long_m1_stream(unsigned shift)
{
    M1Chunk c;
    c.lengths = DEEP_LENGTHS;
    c.commands.push_back({some_bytes(32000 + shift, 1), 1000, 40});
    c.commands.push_back({some_bytes(32767, 2), 5000, 300});
    // Mostly empty runs, so words follow each other and codes compared
    // against the look-ahead are common.
    for (uint32_t i = 0; i < 600; ++i)
        c.commands.push_back({some_bytes(i % 8 == 0 ? i % 5 : 0, i),
                              1 + i * 37 % (i % 2 ? 30000 : 40), 2 + i * 7 % 300});
    c.commands.push_back({some_bytes(3, 3)});
    return m1_stream({c});
}

inline Stream long_m2_stream(unsigned shift)
{
    std::vector<M2Token> t = {m2_lit('L')};
    for (unsigned i = 0; i < shift; ++i)
        t.push_back(m2_lit(static_cast<uint8_t>(i)));
    for (uint32_t i = 0; i < 895; ++i)
        t.push_back(m2_run(some_bytes(72, i)));
    for (uint32_t i = 0; i < 900; ++i) {
        if (i % 3 == 0)
            t.push_back(m2_lit(static_cast<uint8_t>(i)));
        uint32_t len = 2 + i % 12;  // a length of 2 reaches 256 back at most
        t.push_back(m2_match(len, 1 + i * 53 % (len == 2 ? 256 : 4096)));
        if (i % 50 == 49)
            t.push_back(m2_end());
    }
    t.push_back(m2_end());
    return m2_stream(t);
}

// ---- Archives ----

inline Bytes make_archive(uint8_t method, const Stream& s)
{
    return make_archive(method, s.body, static_cast<uint32_t>(s.plain.size()), ref_crc16(s.plain));
}

// A valid archive, what it unpacks to and the key it needs (0: none).
struct Fixture {
    const char* name;
    uint8_t method;
    Bytes archive;
    Bytes plain;
    uint16_t key = 0;
};

inline Fixture make_fixture(const char* name, uint8_t method, const Stream& s, uint16_t key = 0)
{
    return {name, method, make_archive(method, s), s.plain, key};
}

inline Fixture example_fixture(const char* name, uint8_t method, Bytes body, Bytes plain)
{
    Stream s{std::move(body), std::move(plain)};
    return make_fixture(name, method, s);
}

// The example streams of both methods, with what they unpack to.
inline std::vector<Fixture> example_fixtures()
{
    Bytes ab4 = {0x61, 0x62, 0x61, 0x62, 0x61, 0x62, 0x61, 0x62};
    Bytes run12(12, 0x78);
    Bytes m2run = {0x2E, 0x1E};
    m2run.insert(m2run.end(), run12.begin(), run12.end());
    m2run.push_back(0x00);
    return {
        example_fixture("m1_run", 1, {0x0C, 0x80, 0x00, 0x20, 0x00, 0x40, 0x61, 0x62, 0x63},
                        {0x61, 0x62, 0x63}),
        example_fixture("m1_overlap", 1,
                        {0x8C, 0x80, 0x10, 0x10, 0x04, 0x00, 0x42, 0x00, 0x20, 0x00, 0x61, 0x62},
                        ab4),
        example_fixture("m1_shared_word", 1,
                        {0x08, 0x88, 0x10, 0x03, 0x20, 0x04, 0x00, 0x00, 0x61, 0x62},
                        {0x61, 0x61, 0x61, 0x61, 0x61, 0x62}),
        example_fixture(
            "m1_two_chunks", 1,
            {0x08, 0x08, 0x00, 0x02, 0x00, 0x08, 0x61, 0x08, 0x00, 0x02, 0x00, 0x00, 0x00, 0x62},
            {0x61, 0x62}),
        example_fixture("m1_empty_chunk", 1,
                        {0x00, 0x00, 0x00, 0x00, 0x04, 0x04, 0x00, 0x01, 0x00, 0x00, 0x61}, {0x61}),
        example_fixture("m2_literal", 2, {0x1E, 0x41, 0x00}, {0x41}),
        example_fixture("m2_literals", 2, {0x07, 0x61, 0x62, 0x63, 0x80, 0x00}, {0x61, 0x62, 0x63}),
        example_fixture("m2_match3", 2, {0x07, 0x61, 0x62, 0x63, 0x3C, 0x02, 0x00},
                        {0x61, 0x62, 0x63, 0x61, 0x62, 0x63}),
        example_fixture("m2_match2", 2, {0x0D, 0x41, 0x42, 0x00, 0xE0, 0x00},
                        {0x41, 0x42, 0x42, 0x42}),
        example_fixture("m2_match9", 2, {0x0F, 0x61, 0x62, 0x01, 0x78, 0x01, 0x00},
                        {0x61, 0x62, 0x61, 0x62, 0x61, 0x62, 0x61, 0x62, 0x61, 0x62, 0x61}),
        example_fixture("m2_run", 2, m2run, run12),
        example_fixture("m2_two_chunks", 2, {0x1F, 0x61, 0x00, 0x78, 0x62, 0x00}, {0x61, 0x62}),
    };
}

// Archives the packer wrote (best level) for PACKED_TEXT, with and without
// the key 0x3C5A. Kept as bytes, so their canonical tables and token mix come
// from real packing while this test stays apart from the packer's code.
inline constexpr char PACKED_TEXT[] =
    "A damaged archive must fail cleanly: a damaged header, a damaged body, "
    "a damaged size - every damaged byte must fail cleanly, never crash.";

inline std::vector<Fixture> packer_fixtures()
{
    const Bytes text(PACKED_TEXT, PACKED_TEXT + sizeof PACKED_TEXT - 1);
    return {
        {"packed_m1",
         1,
         {0x51, 0x45, 0x42, 0x01, 0x00, 0x00, 0x00, 0x8A, 0x00, 0x00, 0x00, 0x61, 0xBB, 0x70, 0x6D,
          0x8F, 0x00, 0x01, 0x1C, 0x91, 0x11, 0x80, 0x41, 0x00, 0x00, 0x23, 0x31, 0x26, 0x80, 0x48,
          0xA6, 0x01, 0xE0, 0x24, 0x41, 0x20, 0x64, 0x61, 0x6D, 0x61, 0x67, 0x65, 0x64, 0x20, 0x61,
          0x72, 0x63, 0x68, 0x69, 0x76, 0x65, 0x20, 0x6D, 0x75, 0x73, 0x74, 0x20, 0x66, 0x61, 0x69,
          0x6C, 0x20, 0x63, 0x6C, 0x65, 0x61, 0x6E, 0x6C, 0x79, 0x3A, 0x05, 0xF2, 0x5B, 0x88, 0x68,
          0x64, 0x65, 0x72, 0x2C, 0xA2, 0xC4, 0x62, 0x6F, 0x64, 0x79, 0x9E, 0xF6, 0x73, 0x69, 0x7A,
          0x83, 0x60, 0x2D, 0x20, 0x65, 0x76, 0x88, 0x84, 0x79, 0x39, 0xB6, 0x79, 0x74, 0x80, 0x25,
          0x6E, 0x73, 0x98, 0x15, 0x00, 0x72, 0x61, 0x73, 0x68, 0x2E},
         text,
         0},
        {"packed_m1_keyed",
         1,
         {0x51, 0x45, 0x42, 0x01, 0x00, 0x00, 0x00, 0x8A, 0x00, 0x00, 0x00, 0x61, 0xBB, 0x70, 0x76,
          0x9D, 0x00, 0x01, 0x1E, 0x91, 0x11, 0x80, 0x41, 0x00, 0x00, 0x23, 0x31, 0x26, 0x80, 0x48,
          0xA6, 0x01, 0xE0, 0x24, 0x1B, 0x7A, 0x3E, 0x3B, 0x37, 0x3B, 0x3D, 0x3F, 0x3E, 0x7A, 0x3B,
          0x28, 0x39, 0x32, 0x33, 0x2C, 0x3F, 0x7A, 0x37, 0x2F, 0x29, 0x2E, 0x7A, 0x3C, 0x3B, 0x33,
          0x36, 0x7A, 0x39, 0x36, 0x3F, 0x3B, 0x34, 0x36, 0x23, 0x60, 0x05, 0xF2, 0x5B, 0x88, 0x45,
          0x72, 0x73, 0x64, 0x3A, 0xA2, 0xC4, 0xE9, 0xE4, 0xEF, 0xF2, 0x9E, 0xF6, 0xB6, 0xAC, 0xBF,
          0x83, 0x60, 0xCF, 0xC2, 0x87, 0x94, 0x88, 0x84, 0x88, 0x39, 0xB6, 0x01, 0x0C, 0x80, 0x25,
          0x52, 0x73, 0x98, 0x15, 0x00, 0x6C, 0x7F, 0x6D, 0x76, 0x30},
         text,
         0x3C5A},
        {"packed_m2",
         2,
         {0x51, 0x45, 0x42, 0x02, 0x00, 0x00, 0x00, 0x8A, 0x00, 0x00, 0x00, 0x5B, 0xBB, 0x70,
          0x63, 0xAF, 0x05, 0x01, 0x2E, 0xDB, 0x41, 0x20, 0x64, 0x61, 0x6D, 0x61, 0x67, 0x65,
          0x64, 0x20, 0x61, 0x72, 0x63, 0x68, 0x69, 0x76, 0x65, 0x20, 0x6D, 0x75, 0x73, 0x74,
          0x20, 0x66, 0x61, 0x69, 0x6C, 0x20, 0x63, 0x6C, 0x65, 0x61, 0x6E, 0x6C, 0x79, 0x3A,
          0x1A, 0xCC, 0x01, 0x24, 0x68, 0x11, 0x64, 0x1E, 0x65, 0x72, 0x2C, 0x03, 0x11, 0x0F,
          0x62, 0x6F, 0x64, 0x79, 0x04, 0x0C, 0x0F, 0x73, 0x69, 0x7A, 0x43, 0x2D, 0x19, 0x20,
          0x65, 0x76, 0x26, 0x79, 0xE3, 0x02, 0x24, 0x79, 0x74, 0xD9, 0x0B, 0x58, 0x36, 0x6E,
          0x0C, 0x26, 0x0E, 0x72, 0x0F, 0x61, 0x73, 0x68, 0x2E, 0x00, 0x00},
         text,
         0},
        {"packed_m2_keyed",
         2,
         {0x51, 0x45, 0x42, 0x02, 0x00, 0x00, 0x00, 0x8A, 0x00, 0x00, 0x00, 0x5B, 0xBB, 0x70,
          0xAD, 0x48, 0x05, 0x01, 0x6E, 0xDB, 0x1B, 0x7A, 0x3E, 0x3B, 0x37, 0x3B, 0x3D, 0x3F,
          0x3E, 0x7A, 0x3B, 0x28, 0x39, 0x32, 0x33, 0x2C, 0x3F, 0x7A, 0x37, 0x2F, 0x29, 0x2E,
          0x7A, 0x3C, 0x3B, 0x33, 0x36, 0x7A, 0x39, 0x36, 0x3F, 0x3B, 0x34, 0x36, 0x23, 0x60,
          0x1A, 0xCC, 0x01, 0x24, 0x45, 0x11, 0x72, 0x1E, 0xEE, 0xB7, 0xCE, 0x03, 0x11, 0x0F,
          0x93, 0x17, 0x58, 0x67, 0x04, 0x0C, 0x0F, 0xFC, 0x2E, 0xD9, 0x43, 0xFC, 0x19, 0x48,
          0xD1, 0x2C, 0x26, 0x54, 0xE3, 0x02, 0x24, 0x6F, 0xFF, 0xD9, 0x0B, 0x58, 0x36, 0xAB,
          0x0C, 0x26, 0x0E, 0x90, 0x0F, 0x90, 0x0B, 0x54, 0x30, 0x00, 0x00},
         text,
         0x3C5A},
    };
}

// Longer streams that use every kind of token, across several chunks, plain
// and keyed.
inline Stream longer_m1_stream(uint16_t key = 0)
{
    M1Chunk first;
    first.commands.push_back({text_bytes("robust "), 7, 9});
    first.commands.push_back({{}, 3, 4});
    first.commands.push_back({text_bytes("unpacking of damaged input"), 26, 40});
    first.commands.push_back({text_bytes("!")});
    M1Chunk empty;
    M1Chunk last;
    last.lengths = DEEP_LENGTHS;
    last.commands.push_back({text_bytes("tail"), 1, 300});
    last.commands.push_back({{}, 80, 2});
    last.commands.push_back({{}});
    return m1_stream({first, empty, last}, key);
}

inline Stream longer_m2_stream(uint16_t key = 0)
{
    Bytes run16 = text_bytes("sixteen bytes ok");
    return m2_stream(
        {m2_lit('q'), m2_lit('e'), m2_lit('b'), m2_match(2, 3), m2_match(3, 5), m2_run(run16),
         m2_match(4, 16), m2_match(5, 1), m2_match(6, 20), m2_match(7, 2), m2_match(8, 30),
         m2_match(9, 9), m2_end(), m2_lit('!'), m2_match(263, 40), m2_match(40, 300), m2_end()},
        key);
}

}  // namespace qeb
