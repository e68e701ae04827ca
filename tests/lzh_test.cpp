#include <gtest/gtest.h>

#include <algorithm>

#include "archive/format.h"
#include "io/input.h"
#include "lzh/bits.h"
#include "lzh/expand.h"
#include "lzh/tables.h"
#include "stream_writer.h"
#include "unpack/unpack.h"
#include "unpack_harness.h"

namespace qeb {
namespace {

TEST(Method1Bits, FlagBitsThenFieldsAcrossWords)
{
    StagedInput rig(hex_bytes("0C 80 00 20"));
    EXPECT_EQ(rig.flag_bit(), 0u);
    EXPECT_EQ(rig.flag_bit(), 0u);
    EXPECT_EQ(take_bits_lsb(&rig.ctx, 5), 3u);
    EXPECT_EQ(take_bits_lsb(&rig.ctx, 4), 0u);
    EXPECT_EQ(take_bits_lsb(&rig.ctx, 4), 0u);
    EXPECT_EQ(rig.fetched(), 2);
    EXPECT_EQ(take_bits_lsb(&rig.ctx, 4), 1u);
    EXPECT_EQ(rig.ctx.bits_left, 13);
    EXPECT_EQ(rig.fetched(), 4);
}

TEST(Method1Bits, WordsLoadLate)
{
    StagedInput rig(hex_bytes("A5 C3 5A 3C 11 22 33 44"));
    EXPECT_EQ(take_bits_lsb(&rig.ctx, 0), 0u);
    EXPECT_EQ(rig.fetched(), 0) << "n = 0 loads nothing";
    EXPECT_EQ(take_bits_lsb(&rig.ctx, 11), 0xC3A5u & 0x7FF);
    EXPECT_EQ(rig.fetched(), 2);
    // 16 bits with 5 pending: the rest of this word, then 11 bits of the next.
    EXPECT_EQ(take_bits_lsb(&rig.ctx, 16), (0xC3A5u >> 11) | (0x3C5Au & 0x7FF) << 5);
    EXPECT_EQ(rig.fetched(), 4);
    EXPECT_EQ(take_bits_lsb(&rig.ctx, 5), 0x3C5Au >> 11);
    EXPECT_EQ(rig.ctx.bits_left, 0);
    EXPECT_EQ(rig.fetched(), 4) << "an exhausted word does not load the next one";
    EXPECT_EQ(fetch_byte(&rig.ctx.in), 0x11) << "raw bytes stand right behind the word";
    EXPECT_EQ(take_bits_lsb(&rig.ctx, 16), 0x3322u);
}

CodeTable deep_table()
{
    CodeTable table{};
    for (size_t i = 0; i < 16; ++i)
        table.entries[i].code_length = DEEP_LENGTHS[i];
    assign_codes(&table, 16);
    return table;
}

// A value with a 15-bit code (slot 15) and 14 extra bits: with fewer bits
// pending, its code is compared against the look-ahead.
constexpr uint32_t LONG_VALUE = 16384 + 77;

// Raw bytes taken while bits are pending stand behind the current word, so a
// code that runs into the next word decodes right once the look-ahead is
// taken again from behind them; for every count of pending bits.
TEST(Method1Bits, CodeIntoTheNextWordAfterRawBytes)
{
    const CodeTable table = deep_table();
    for (unsigned pending = 0; pending < 16; ++pending) {
        for (size_t raws = 1; raws <= 3; ++raws) {
            Method1Writer w;
            w.bits(0x2AAA, 16 - pending);
            for (size_t i = 0; i < raws; ++i)
                w.raw(static_cast<uint8_t>(0xF0 + i));
            w.value(DEEP_LENGTHS, LONG_VALUE);
            w.bits(0x2D, 7);
            StagedInput rig(w.bytes());
            EXPECT_EQ(take_bits_lsb(&rig.ctx, 16 - pending),
                      0x2AAAu & ((1u << (16 - pending)) - 1));
            for (size_t i = 0; i < raws; ++i)
                EXPECT_EQ(fetch_byte(&rig.ctx.in), 0xF0 + i);
            resync_bits_lsb(&rig.ctx);
            EXPECT_EQ(rig.ctx.bits_left, pending) << "a resync takes no bit";
            EXPECT_EQ(decode_table_value(&rig.ctx, &table), LONG_VALUE)
                << pending << " pending, " << raws << " raw bytes";
            EXPECT_EQ(take_bits_lsb(&rig.ctx, 7), 0x2Du) << pending << " pending, " << raws;
        }
    }
}

// A word loaded at the end of the first staging piece: a code that runs into
// the next word is compared against the look-ahead copies of the next piece.
TEST(Method1Bits, CodeIntoTheNextPiece)
{
    const CodeTable table = deep_table();
    Method1Writer w;
    for (int i = 0; i < 0xFFFB; ++i)
        w.raw(static_cast<uint8_t>(i * 13 + 1));
    w.bits(0x155, 10);  // the word at 0xFFFB, 6 bits left
    w.value(DEEP_LENGTHS, LONG_VALUE);
    ASSERT_EQ(w.bytes().size(), 0xFFFDu + 4);
    StagedInput rig(w.bytes());
    for (int i = 0; i < 0xFFFB; ++i)
        fetch_byte(&rig.ctx.in);
    EXPECT_EQ(take_bits_lsb(&rig.ctx, 10), 0x155u);
    ASSERT_EQ(rig.ctx.in.cursor, rig.staging.data() + STAGING_REFILL_POS);
    EXPECT_EQ(decode_table_value(&rig.ctx, &table), LONG_VALUE);
    EXPECT_EQ(rig.fetched(), 0xFFFD + 4) << "the extra bits end in the word after";
}

uint32_t reverse_bits(uint32_t v, unsigned n)
{
    uint32_t r = 0;
    for (unsigned i = 0; i < n; ++i)
        r |= ((v >> i) & 1) << (n - 1 - i);
    return r;
}

TEST(CodeTables, CanonicalAssignment)
{
    struct Case {
        Lengths lengths;
        std::vector<uint32_t> canonical;  // first stream bit is the top bit
        std::vector<uint32_t> stored;
    };
    const Case cases[] = {
        {{1, 2, 2}, {0b0, 0b10, 0b11}, {0, 1, 3}},
        {{0, 2, 0, 2, 1}, {0, 0b10, 0, 0b11, 0b0}, {0, 1, 0, 3, 0}},
        {{2, 2, 2}, {0b00, 0b01, 0b10}, {0, 2, 1}},
        {{1, 1, 1}, {0, 1, 0}, {0, 1, 0}},  // over-full: the third wraps onto the first
        {{0, 0, 1}, {0, 0, 0b0}, {0, 0, 0}},
        {{3, 1, 3, 2}, {0b110, 0b0, 0b111, 0b10}, {3, 0, 7, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(canonical_codes(c.lengths), c.canonical);
        CodeTable table{};
        for (size_t i = 0; i < c.lengths.size(); ++i)
            table.entries[i].code_length = c.lengths[i];
        assign_codes(&table, static_cast<int32_t>(c.lengths.size()));
        for (size_t i = 0; i < c.lengths.size(); ++i)
            EXPECT_EQ(table.entries[i].code, c.stored[i]) << "slot " << i;
    }
}

TEST(CodeTables, AssignmentAgreesWithBitReversedCanonical)
{
    for (const Lengths& lengths : {FLAT_LENGTHS, DEEP_LENGTHS, Lengths{5, 0, 3, 3, 15, 2, 2, 4}}) {
        CodeTable table{};
        for (size_t i = 0; i < lengths.size(); ++i)
            table.entries[i].code_length = lengths[i];
        assign_codes(&table, static_cast<int32_t>(lengths.size()));
        std::vector<uint32_t> canonical = canonical_codes(lengths);
        for (size_t i = 0; i < lengths.size(); ++i)
            EXPECT_EQ(table.entries[i].code, reverse_bits(canonical[i], lengths[i])) << i;
    }
}

TEST(CodeTables, LoadReadsCountAndLengths)
{
    const Lengths sixteen = {3, 0, 2, 15, 1, 4, 4, 7, 0, 9, 12, 3, 5, 6, 2, 8};
    struct Case {
        int count_field;
        Lengths lengths;
    };
    for (const Case& c : {Case{0, {}}, Case{3, {0, 0, 1}}, Case{16, sixteen}, Case{20, sixteen},
                          Case{31, sixteen}}) {
        Method1Writer w;
        w.table(c.lengths, c.count_field);
        w.bits(0x5A5A, 15);  // whatever follows must be read from right after the table
        StagedInput rig(w.bytes());
        CodeTable table;
        std::memset(&table, 0xFF, sizeof table);
        load_code_table(&rig.ctx, &table);
        std::vector<uint32_t> canonical = canonical_codes(c.lengths);
        for (unsigned i = 0; i < 16; ++i) {
            uint16_t len = i < c.lengths.size() ? c.lengths[i] : 0;
            EXPECT_EQ(table.entries[i].code_length, len) << c.count_field << " slot " << i;
            EXPECT_EQ(table.entries[i].code, len ? reverse_bits(canonical[i], len) : 0)
                << c.count_field << " slot " << i;
        }
        EXPECT_EQ(take_bits_lsb(&rig.ctx, 15), 0x5A5Au & 0x7FFF) << c.count_field;
    }
}

TEST(CodeTables, DecodeValues)
{
    struct Case {
        Lengths lengths;
        uint32_t value;
    };
    const Case cases[] = {
        {FLAT_LENGTHS, 0},     {FLAT_LENGTHS, 1},     {FLAT_LENGTHS, 2},     {FLAT_LENGTHS, 3},
        {FLAT_LENGTHS, 1000},  {FLAT_LENGTHS, 32767}, {{0, 0, 1}, 2},        {{0, 0, 1}, 3},
        {{1, 1, 1}, 0},        {{1, 1, 1}, 1},        {DEEP_LENGTHS, 16384}, {DEEP_LENGTHS, 32767},
        {DEEP_LENGTHS, 12345}, {DEEP_LENGTHS, 5},
    };
    for (const Case& c : cases) {
        // Every bit offset, so codes run from one word into the next (16: the
        // word is used up and the look-ahead is all there is).
        for (unsigned pad = 1; pad <= 16; ++pad) {
            Method1Writer w;
            w.bits(0, pad);
            w.value(c.lengths, c.value);
            w.bits(0x2D, 7);
            StagedInput rig(w.bytes());
            take_bits_lsb(&rig.ctx, static_cast<uint16_t>(pad));
            CodeTable table{};
            for (size_t i = 0; i < c.lengths.size(); ++i)
                table.entries[i].code_length = c.lengths[i];
            assign_codes(&table, static_cast<int32_t>(c.lengths.size()));
            EXPECT_EQ(decode_table_value(&rig.ctx, &table), c.value) << c.value << " pad " << pad;
            EXPECT_EQ(take_bits_lsb(&rig.ctx, 7), 0x2Du) << c.value << " pad " << pad;
        }
    }
}

TEST(CodeTables, LongCodeComparedWithThreeBitsPending)
{
    // Slot 14 of the deep table has a 15-bit code; 3 bits come from the
    // current word and 12 from the look-ahead.
    Method1Writer w;
    w.bits(0, 13);
    w.value(DEEP_LENGTHS, 8192 + 77);
    StagedInput rig(w.bytes());
    take_bits_lsb(&rig.ctx, 13);
    ASSERT_EQ(rig.ctx.bits_left, 3);
    const CodeTable table = deep_table();
    EXPECT_EQ(decode_table_value(&rig.ctx, &table), 8192u + 77);
}

TEST(Method1, ReferenceStreams)
{
    struct Case {
        const char* hex;
        Bytes expected;
    };
    const Case cases[] = {
        {"0C 80 00 20 00 40 61 62 63", {0x61, 0x62, 0x63}},
        {"8C 80 10 10 04 00 42 00 20 00 61 62", {0x61, 0x62, 0x61, 0x62, 0x61, 0x62, 0x61, 0x62}},
        {"08 88 10 03 20 04 00 00 61 62", {0x61, 0x61, 0x61, 0x61, 0x61, 0x62}},
        {"08 08 00 02 00 08 61 08 00 02 00 00 00 62", {0x61, 0x62}},
        {"08 08 00 02 00 08 61 08 00 02 00 00 00 62", {0x61}},
        {"00 00 00 00 04 04 00 01 00 00 61", {0x61}},
        {"00 00", {}},
    };
    for (const Case& c : cases) {
        Bytes body = hex_bytes(c.hex);
        EXPECT_EQ(unpack_ok(make_archive(1, body, c.expected)), c.expected) << c.hex;
        // The first flag bit is ignored.
        body[0] |= 1;
        EXPECT_EQ(unpack_ok(make_archive(1, body, c.expected)), c.expected) << c.hex;
    }
}

TEST(Method1, WriterLaysOutReferenceStreams)
{
    Method1Writer one;
    one.flags(0, 0);
    one.chunk(1, {0, 0, 1}, {}, {});
    one.run({0x61, 0x62, 0x63});
    EXPECT_EQ(one.bytes(), hex_bytes("0C 80 00 20 00 40 61 62 63"));

    Method1Writer empty_first;
    empty_first.flags(0, 0);
    empty_first.chunk(0, {}, {}, {});
    empty_first.chunk(1, {0, 1}, {}, {});
    empty_first.run({0x61});
    EXPECT_EQ(empty_first.bytes(), hex_bytes("00 00 00 00 04 04 00 01 00 00 61"));
}

TEST(Method1, KeyRotatesPerNonEmptyRunAcrossChunks)
{
    const uint16_t key = 0xB38E;
    Method1Writer w(key);
    w.flags(0, 1);
    w.chunk(4);
    w.run(some_bytes(5, 1));
    w.match(3, 9);  // copies unscrambled bytes
    w.run({});      // no rotation, no resync: the distance follows at once
    w.match(1, 4);
    w.run(some_bytes(1, 2));
    w.match(10, 10);
    w.run(some_bytes(2, 3));
    w.chunk(2, {1, 2, 3, 3}, FLAT_LENGTHS, DEEP_LENGTHS);
    w.run({});
    w.match(7, 3);
    w.run(some_bytes(7, 4));
    Bytes archive = make_archive(1, w.bytes(), w.expected());
    EXPECT_EQ(unpack_ok(archive, {.lit_key = key}), w.expected());

    Bytes out;
    EXPECT_EQ(unpack_buffer(archive.data(), archive.size(), {}, &out), RESULT_KEY_REQUIRED);
    // The same key with the flag cleared unpacks just as well.
    Bytes unflagged = w.bytes();
    unflagged[0] &= ~2;
    EXPECT_EQ(unpack_ok(make_archive(1, unflagged, w.expected()), {.lit_key = key}), w.expected());
}

TEST(Method1, KeyForUnscrambledStream)
{
    Method1Writer w;
    w.flags(0, 0);
    w.chunk(1);
    w.run({'a', 'b'});
    Bytes archive = make_archive(1, w.bytes(), w.expected());
    Bytes out;
    EXPECT_EQ(unpack_buffer(archive.data(), archive.size(), {.lit_key = 0x0100}, &out), RESULT_OK)
        << "a key whose low byte is 0 leaves the first run alone";
    EXPECT_EQ(unpack_buffer(archive.data(), archive.size(), {.lit_key = 0x0001}, &out),
              RESULT_UNPACKED_CRC);
}

TEST(Method1, ResyncBeforeCodeRunningIntoNextWord)
{
    // A distance table whose code for value 1 is 15 bits long, so it runs into
    // the next word, which stands behind the run's raw bytes.
    const Lengths dists = {2, 15, 2, 2};
    int spanning = 0;
    for (size_t lead = 2; lead <= 40; ++lead) {
        Method1Writer w;
        w.flags(0, 0);
        w.chunk(2, FLAT_LENGTHS, dists, FLAT_LENGTHS);
        w.run(some_bytes(lead, static_cast<uint32_t>(lead)));
        unsigned pending = 16 - w.word_bits_used();
        spanning += pending > 0 && pending < 15;
        w.match(2, 3);
        w.run({});
        EXPECT_EQ(unpack_ok(make_archive(1, w.bytes(), w.expected())), w.expected()) << lead;
    }
    EXPECT_GT(spanning, 0);
}

// Raw bytes that end exactly where the first staging piece ends: the resync
// peeks the look-ahead copies, and the next code runs into the word that the
// second piece begins with.
TEST(Method1, ResyncAtThePieceBoundary)
{
    const Lengths dists = {2, 15, 2, 2};
    int spanning = 0;
    for (uint32_t pad = 0; pad < 12; ++pad) {
        Method1Writer w;
        w.flags(0, 0);
        w.chunk(4, FLAT_LENGTHS, dists, FLAT_LENGTHS);
        w.run(some_bytes(30000, 1));
        w.match(2, 3);
        w.run(some_bytes(30000 + pad, 2));
        w.match(2, 3);
        // The run value may open a word, so find the length that lands.
        Method1Writer landed;
        for (uint32_t slack = 0; slack <= 4 && landed.bytes().empty(); ++slack) {
            Method1Writer attempt = w;
            uint32_t len = static_cast<uint32_t>(0xFFFD - w.bytes().size()) - slack;
            attempt.run(some_bytes(len, 3));
            if (attempt.bytes().size() == 0xFFFD)
                landed = attempt;
        }
        ASSERT_FALSE(landed.bytes().empty()) << pad;
        unsigned pending = 16 - landed.word_bits_used();
        spanning += pending > 0 && pending < 15;
        landed.match(2, 3);
        landed.run({'e', 'f'});
        EXPECT_EQ(unpack_ok(make_archive(1, landed.bytes(), landed.expected())), landed.expected())
            << pad;
    }
    EXPECT_GT(spanning, 0);
}

TEST(Method1, LargestNumbers)
{
    Method1Writer w;
    w.flags(0, 0);
    w.chunk(3);
    w.run(some_bytes(32767, 9));
    w.match(1, 2);
    w.run({});
    w.match(32768, 32769);
    w.run({});
    ASSERT_EQ(w.expected().size(), 32767u + 2 + 32769);
    EXPECT_EQ(unpack_ok(make_archive(1, w.bytes(), w.expected())), w.expected());
}

// Several chunks over more than one staging piece, with matches that overlap
// their own output and span window flushes, under each history size.
TEST(Method1, LongStreamAcrossPiecesAndFlushes)
{
    uint32_t seed = 7;
    auto next = [&seed](uint32_t bound) {
        seed = seed * 1664525 + 1013904223;
        return (seed >> 8) % bound;
    };
    const Lengths skewed = {1, 3, 4, 4, 5, 5, 6, 6, 7, 8, 9, 10, 11, 12, 13, 13};
    Method1Writer w(0x6B1D);
    w.flags(0, 1);
    for (int chunk = 0; chunk < 5; ++chunk) {
        const uint32_t commands = 200;
        if (chunk % 2)
            w.chunk(commands, skewed, FLAT_LENGTHS, skewed);
        else
            w.chunk(commands);
        for (uint32_t c = 1; c <= commands; ++c) {
            const bool first = chunk == 0 && c == 1;
            const uint32_t run = first ? 100 : (next(4) == 0 ? 0 : next(600));
            w.run(some_bytes(run, seed));
            if (c == commands)
                break;
            // Within reach of the smallest history.
            uint32_t produced = static_cast<uint32_t>(w.expected().size());
            w.match(1 + next(produced < 0x400 ? produced : 0x400),
                    2 + next(next(8) == 0 ? 3000 : 40));
        }
    }
    ASSERT_GT(w.bytes().size(), 0xFFFDu + 1000);
    ASSERT_GT(w.expected().size(), 3u * WINDOW_LEN);
    Bytes archive = make_archive(1, w.bytes(), w.expected());
    for (uint16_t history : {uint16_t{0x8000}, uint16_t{0x1000}, uint16_t{0x400}})
        EXPECT_EQ(unpack_ok(archive, {.lit_key = 0x6B1D, .history_len = history}), w.expected())
            << history;
}

// The match byte that meets a full window is read before the slide, so the
// largest distance the history allows (history_len + 1, or 0x8000) is served
// there: once by a match that starts at the first slide, once by one that
// spans a later slide.
TEST(Method1, FarthestReachAtTheSlidingPut)
{
    for (uint16_t history :
         {uint16_t{0x400}, uint16_t{0x1000}, uint16_t{0x7FFF}, uint16_t{0x8000}}) {
        const uint32_t dist = std::min<uint32_t>(history + 1u, 0x8000);
        const uint32_t per_slide = WINDOW_LEN - history;
        Method1Writer w;
        w.flags(0, 0);
        w.chunk(40);
        // The first dist bytes (the longest run is 32767), then matches that
        // repeat them.
        const uint32_t first_run = dist <= 32767 ? dist : dist - 2;
        w.run(some_bytes(first_run, history));
        w.match(first_run < dist ? 1 : dist, 2);
        uint32_t commands = 2;
        // With history 0x8000 the first slide comes before dist bytes exist.
        if (w.expected().size() <= per_slide) {
            while (w.expected().size() < per_slide) {
                w.run({});
                w.match(dist, std::min<uint32_t>(
                                  per_slide - static_cast<uint32_t>(w.expected().size()), 32769));
                ++commands;
            }
            ASSERT_EQ(w.expected().size(), per_slide) << history;
        }
        while (w.expected().size() < 2u * per_slide + 5000) {
            w.run({});
            w.match(dist, 32769);
            ++commands;
        }
        ASSERT_LT(commands, 40u);
        for (; commands < 40; ++commands) {  // the chunk's remaining commands
            w.run({});
            w.match(dist, 2);
        }
        w.run({});
        Bytes archive = make_archive(1, w.bytes(), w.expected());
        EXPECT_EQ(unpack_ok(archive, {.history_len = history}), w.expected()) << history;
        // A method-1 archive under the method-2 history cap reaches 0x1001.
        if (history == 0x1000) {
            EXPECT_EQ(unpack_ok(archive, {.stream_method = 2}), w.expected());
        }
    }
}

TEST(Method1, ChunkOvershootsUnpackedSize)
{
    Method1Writer w;
    w.flags(0, 0);
    w.chunk(2);
    w.run({'x', 'y'});
    w.match(2, 6);
    w.run({'z'});
    // Size 1: the chunk is still decoded to its end, all bytes in the CRC.
    Bytes archive = make_archive(1, w.bytes(), 1, ref_crc16(w.expected()));
    EXPECT_EQ(unpack_ok(archive), w.expected());
}

// Each early end: decoding stops, what was produced stays flushed, and the
// run fails even though the header's CRC is that of the produced bytes.
TEST(Method1, EarlyEnds)
{
    std::vector<EarlyEndCase> cases;
    {
        Method1Writer w;
        w.flags(0, 0);
        w.chunk(3, {2, 2, 2});
        w.run({'a', 'b'});
        w.match(1, 2);
        w.bits(0b11, 2);  // matches no entry of the run table
        w.raw('c');
        cases.push_back({"code without entry", w.bytes(), w.expected(), {}});
    }
    {
        Method1Writer w;
        w.flags(0, 0);
        w.chunk(3);
        w.run({'a', 'b'});
        const Bytes produced = w.expected();
        w.match(3, 2);
        w.run({'c'});
        ASSERT_EQ(w.expected(), Bytes({'a', 'b', 'c'}));
        cases.push_back({"distance beyond produced", w.bytes(), produced, {}});
    }
    {
        // History 0x1000: the byte that meets the full window is served from
        // it; right after the slide 4097 (history_len + 1) reaches, 4098 not.
        Method1Writer w;
        w.flags(0, 0);
        // A full window: the slide comes with the next byte put.
        w.chunk(4);
        w.run({'q'});
        w.match(1, 32769);
        w.run({});
        w.match(1, WINDOW_LEN - 0x1000 - 1 - 32769);
        Bytes produced = w.expected();
        ASSERT_EQ(produced.size(), WINDOW_LEN - 0x1000);
        produced.push_back('q');
        w.run({});
        w.match(4098, 2);
        w.run({});
        EarlyEndCase c{"reach past history", w.bytes(), produced, {.stream_method = 2}};
        EXPECT_EQ(unpack_ok(make_archive(1, w.bytes(), w.expected())), w.expected())
            << "served with the default history";
        cases.push_back(c);
    }
    {
        // Over the zero tail, chunks are empty and would never end.
        Method1Writer w;
        w.flags(0, 0);
        w.chunk(1);
        w.run({'a'});
        cases.push_back({"zero tail", w.bytes(), w.expected(), {}});
        cases.push_back({"all zero body", {0, 0}, {}, {}});
    }
    {
        // A run cut short by the end of the input: the two bytes of slack
        // past the end read as 0, the third fetch ends the stream.
        Method1Writer w;
        w.flags(0, 0);
        w.chunk(1);
        w.run(Bytes(1000, 'k'));
        Bytes body(w.bytes().begin(), w.bytes().end() - 990);
        Bytes produced(12, 0);  // ten bytes of the run, then two of slack
        std::fill(produced.begin(), produced.begin() + 10, 'k');
        cases.push_back({"run past the end", body, produced, {}});
    }
    for (const EarlyEndCase& c : cases)
        expect_early_end(1, c);
}

TEST(Method1, EarlyEndAtOutputLimit)
{
    Method1Writer w;
    w.flags(0, 0);
    w.chunk(1000);
    w.run({'z'});
    for (int i = 0; i < 998; ++i) {
        w.match(1, 32769);
        w.run({});
    }
    const size_t fits = 1 + (OUTPUT_LIMIT - 1) / 32769 * 32769;
    expect_early_end(1, {"output limit", w.bytes(), Bytes(fits, 'z'), {}, 0xFFFFFFFF});
}

}  // namespace
}  // namespace qeb
