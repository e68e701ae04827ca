// The fast paths against the plain ones: the command loop for chunks whose
// tables fit, the method-2 step, and the writer thread. Each must give what
// the careful loops and plain writes give, to the byte and to the piece.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "archive/cpu.h"
#include "io/window.h"
#include "lzh/fast.h"
#include "lzh/tables.h"
#include "pack/pack.h"
#include "robustness_archives.h"
#include "unpack/unpack.h"
#include "unpack_harness.h"

namespace qeb {
namespace {

// Data that packs into every kind of command: literal runs short and long
// (past the 32 bytes of one wide copy), matches near and far, overlapping
// ones at distances below the copy widths, and long repeats.
Bytes mixed_data(size_t len, uint32_t seed)
{
    Bytes out;
    Bytes noise = some_bytes(len, seed);
    size_t at = 0;
    while (out.size() < len) {
        seed = seed * 1103515245 + 12345;
        const uint32_t r = seed >> 8;
        const size_t n = 2 + r % 300;
        if (r % 5 == 0 || out.size() < 64) {
            for (size_t i = 0; i < n % 90 && out.size() < len; ++i)
                out.push_back(noise[at++ % noise.size()]);
        } else {
            const size_t dist = 1 + (r >> 9) % (r % 3 == 0 ? 40 : out.size());
            const size_t from = out.size() - std::min(dist, out.size());
            for (size_t i = 0; i < n && out.size() < len; ++i)
                out.push_back(out[from + i]);
        }
    }
    return out;
}

struct Pieces {
    std::vector<Bytes> writes;
    int starts = 0;
    size_t writes_at_start = 0;  // writes made before the start
};

OutputSink piece_sink(Pieces* p)
{
    OutputSink sink;
    sink.opaque = p;
    sink.start = [](void* opaque, const ArchiveHeader*) {
        auto* pieces = static_cast<Pieces*>(opaque);
        ++pieces->starts;
        pieces->writes_at_start = pieces->writes.size();
    };
    sink.write = [](void* opaque, const uint8_t* data, size_t n) {
        static_cast<Pieces*>(opaque)->writes.emplace_back(data, data + n);
    };
    return sink;
}

struct Outcome {
    int result;
    Pieces pieces;
    UnpackReport report;
};

Outcome unpack_pieces(const Bytes& archive, const UnpackSettings& settings, bool background)
{
    Outcome o;
    OutputSink sink = piece_sink(&o.pieces);
    sink.background = background;
    sink.background_min_len = 0;
    o.result =
        unpack_source(memory_source(archive.data(), archive.size()), settings, sink, &o.report);
    return o;
}

Bytes joined(const Pieces& p)
{
    Bytes all;
    for (const Bytes& w : p.writes)
        all.insert(all.end(), w.begin(), w.end());
    return all;
}

TEST(FastLoops, AgreeWithTheCarefulLoopsOnPackedData)
{
    const Bytes data = mixed_data(1200000, 11);  // past a wide window
    struct Case {
        uint32_t method;
        PackLevel level;
        uint16_t key;
        uint16_t history;  // the unpacker's, 0: the default
    };
    const Case cases[] = {
        {1, PACK_FAST, 0, 0},      {1, PACK_BEST, 0, 0},     {1, PACK_BEST, 0xBEEF, 0},
        {1, PACK_BEST, 0, 0x400},  {2, PACK_FAST, 0, 0},     {2, PACK_BEST, 0x1234, 0},
        {2, PACK_BEST, 0, 0x1000}, {2, PACK_BEST, 0, 0x400},
    };
    for (const Case& c : cases) {
        const std::string what = "method " + std::to_string(c.method) + " level " +
                                 std::to_string(c.level) + " key " + std::to_string(c.key) +
                                 " history " + std::to_string(c.history);
        PackOptions options;
        options.method = c.method;
        options.level = c.level;
        options.key = c.key;
        Bytes archive;
        ASSERT_EQ(pack_archive(data.data(), data.size(), options, &archive), PackResult::OK);
        UnpackSettings settings;
        settings.lit_key = c.key;
        if (c.history != 0)
            settings.history_len = c.history;
        SCOPED_TRACE(what);
        const RunOutcome fast = run_both_loops(archive, settings);
        if (c.history == 0) {
            EXPECT_EQ(fast.output, data);
        }
    }
}

// Flat 4-bit codes in all three tables: a distance, a length and a run may
// take 54 bits, past one refill's 48, so the fast loop refills behind the
// distance. Values from every slot, with and without a key, over several
// wide-window slides.
TEST(FastLoops, AgreeWhereOneCommandsCodesPassOneRefill)
{
    for (uint16_t key : {uint16_t{0}, uint16_t{0x5A17}}) {
        M1Chunk c;
        c.commands.push_back({some_bytes(32767, 1), 1, 300});  // the whole reach from here on
        uint32_t r = 9;
        for (uint32_t i = 0; i < 1600; ++i) {
            r = r * 1103515245 + 12345;
            const uint32_t slot_run = (r >> 8) % 16, slot_dist = (r >> 12) % 16;
            const uint32_t slot_len = (r >> 16) % 16, low = r >> 20;
            auto in_slot = [low](uint32_t slot) {
                return slot < 2 ? slot : (1u << (slot - 1)) + low % (1u << (slot - 1));
            };
            // Every 16th match and the run behind it from the top slots, the
            // most bits one step of the loop can take; the others shorter,
            // so the data stays a few megabytes.
            const bool top = i % 16 == 0;
            const uint32_t lits = in_slot(i % 16 == 1 ? 13 + slot_run % 3 : slot_run % 8);
            const uint32_t dist = 1 + in_slot(top ? 13 + slot_dist % 3 : slot_dist);
            const uint32_t len = 2 + in_slot(top ? 13 + slot_len % 3 : slot_len % 10);
            c.commands.push_back({some_bytes(lits, i), dist, len});
        }
        c.commands.push_back({some_bytes(5, 2)});
        const Stream s = m1_stream({c}, key);
        UnpackSettings settings;
        settings.lit_key = key;
        SCOPED_TRACE(::testing::Message() << "key " << key);
        const RunOutcome fast = run_both_loops(make_archive(1, s), settings);
        EXPECT_EQ(fast.result, RESULT_OK);
        EXPECT_EQ(fast.output, s.plain);
    }
}

// Codes past the lookup index (up to 15 bits) in all three tables: where
// they fill the code space the fast loop goes on with the long codes found
// by slot order, where they leave a hole it checks each command; both give
// what the careful loop gives, with and without a key.
TEST(FastLoops, AgreeWhereCodesPassTheIndex)
{
    Lengths deep = DEEP_LENGTHS, holed = DEEP_LENGTHS;
    holed[15] = 0;  // the last 15-bit code missing: no code begins with 15 ones
    for (const Lengths* lengths : {&deep, &holed})
        for (uint16_t key : {uint16_t{0}, uint16_t{0x3C5A}}) {
            M1Chunk c;
            c.lengths = *lengths;
            // The whole reach of the largest distance from here on.
            c.commands.push_back({some_bytes(lengths == &holed ? 16383 : 32767, 3), 1, 40});
            uint32_t r = 5;
            for (uint32_t i = 0; i < 3000; ++i) {
                r = r * 1103515245 + 12345;
                // Slots spread so that the long codes come up often; runs and
                // lengths kept short so the data stays small.
                const uint32_t last = lengths == &holed ? 14 : 15;  // the last slot with a code
                auto value = [&r, last](uint32_t top) {
                    r = r * 1103515245 + 12345;
                    const uint32_t slot = (r >> 8) % (std::min(top, last) + 1);
                    return slot < 2 ? slot : (1u << (slot - 1)) + (r >> 16) % (1u << (slot - 1));
                };
                const uint32_t lits = value(i % 7 == 0 ? 15 : 7);
                const uint32_t dist = 1 + value(15) % 32768;
                const uint32_t len = 2 + value(i % 5 == 0 ? 15 : 9);
                c.commands.push_back({some_bytes(lits, i), dist, len});
            }
            c.commands.push_back({some_bytes(9, 4)});
            const Stream s = m1_stream({c}, key);
            UnpackSettings settings;
            settings.lit_key = key;
            SCOPED_TRACE(::testing::Message()
                         << (lengths == &holed ? "holed" : "full") << ", key " << key);
            const RunOutcome fast = run_both_loops(make_archive(1, s), settings);
            EXPECT_EQ(fast.result, RESULT_OK);
            EXPECT_EQ(fast.output, s.plain);
        }
}

// A match at the reach and one a byte past it, where the fast loop checks
// each command's distance (before the largest distance is within reach, and
// behind a classic slide at a small history): refused exactly where the
// careful loop refuses, with nothing of the command produced.
TEST(FastLoops, ReachOfEachCommandAsTheCarefulLoop)
{
    struct Case {
        uint16_t history;  // 0: the default
        uint32_t before;   // bytes produced ahead of the match, at least
        uint32_t past;     // bytes beyond the reach
    };
    const Case cases[] = {{0, 6000, 0},      {0, 6000, 1},      {0, 30000, 1},
                          {0x400, 70000, 0}, {0x400, 70000, 1}, {0x1000, 66000, 1}};
    // Runs below 1024 and short lengths, so the loops run with the input
    // such a small archive has ahead; distances from every slot.
    const Lengths runs = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10}, lens = {1, 2, 3, 4, 5, 5};
    for (const Case& k : cases) {
        std::vector<M1Command> commands;
        uint64_t produced = 0;
        uint32_t i = 0;
        auto filler = [&](uint32_t lits) {
            commands.push_back({some_bytes(lits, i++), 37, 30});
            produced += lits + 30;
        };
        while (produced < k.before)
            filler(k.before > 20000 ? 900 : 70);
        const uint16_t history = k.history != 0 ? k.history : 0x8000;
        const uint64_t ahead = produced;
        const uint32_t reach = static_cast<uint32_t>(classic_reach(history, ahead));
        commands.push_back({{}, reach + k.past, 5});
        for (int more = 0; more < 60; ++more)
            filler(70);
        Method1Writer w;
        w.flags(0, 0);
        w.chunk(static_cast<uint32_t>(commands.size() + 1), runs, FLAT_LENGTHS, lens);
        for (const M1Command& m : commands) {
            w.run(m.literals);
            w.match(m.dist, m.len);
        }
        w.run(some_bytes(3, 1));
        const Stream s{w.bytes(), w.expected()};
        UnpackSettings settings;
        if (k.history != 0)
            settings.history_len = k.history;
        SCOPED_TRACE(::testing::Message() << "history " << history << ", distance " << reach
                                          << " + " << k.past << " after " << ahead);
        const RunOutcome fast = run_both_loops(make_archive(1, s), settings);
        EXPECT_EQ(fast.report.early_end, k.past != 0);
        if (k.past == 0) {
            EXPECT_EQ(fast.output, s.plain);
        }
    }
}

// Whether a fast table says it is complete only when every index decodes
// directly, the bounds of a complete one are those of its codes, and every
// entry is the slot the search would find.
TEST(FastLoops, TablesKnowWhetherTheyAreComplete)
{
    struct Case {
        Lengths lengths;
        bool complete;
        unsigned max_bits;
        uint32_t max_value;
    };
    const Case cases[] = {
        {{1, 1}, true, 1, 1},
        {{1, 2}, false, 0, 0},
        {{2, 2, 2, 2}, true, 4, 7},                              // slot 3: 4 + 2 extra bits
        {{1, 1, 1}, false, 3, 3},                                // over-full
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10}, true, 19, 1023},   // slot 10: 9 extra bits
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 11}, false, 0, 0},  // codes past the index
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1}, true, 15, 32767},
    };
    for (const Case& c : cases) {
        CodeTable table{};
        for (size_t i = 0; i < c.lengths.size(); ++i)
            table.entries[i].code_length = c.lengths[i];
        assign_codes(&table, static_cast<int32_t>(c.lengths.size()));
        FastCodeTable fast;
        build_fast_table(&table, &fast);
        bool direct = true;
        for (uint32_t e : fast.entries)
            direct = direct && (e & 0xFF00) != 0;
        const std::string what = ::testing::PrintToString(c.lengths);
        EXPECT_EQ(fast.complete, c.complete) << what;
        EXPECT_EQ(direct && c.complete, fast.complete) << what << ": a hole in a complete table";
        if (c.complete) {  // the bounds matter only to a complete table
            EXPECT_EQ(fast.max_bits, c.max_bits) << what;
            EXPECT_EQ(fast.max_value, c.max_value) << what;
        }
        // Every index as the slot-order search reads it: the first short code
        // that matches, the search itself where a longer code begins.
        for (uint32_t i = 0; i < (1u << FAST_CODE_BITS); ++i) {
            uint32_t want = NO_CODE;
            for (int slot = 15; slot >= 0; --slot) {
                const CodeEntry& e = table.entries[slot];
                const unsigned extra = slot < 2 ? 0 : static_cast<unsigned>(slot) - 1;
                const uint32_t base = slot < 2 ? static_cast<uint32_t>(slot) : 1u << extra;
                if (e.code_length != 0 && e.code_length <= FAST_CODE_BITS &&
                    (i & ((1u << e.code_length) - 1)) == e.code)
                    want = (base << 16) | (e.code_length << 8) | (e.code_length + extra);
            }
            for (const CodeEntry& e : table.entries)
                if (e.code_length > FAST_CODE_BITS && (e.code & FAST_CODE_MASK) == i)
                    want = LONG_CODE;
            ASSERT_EQ(fast.entries[i], want) << what << " at " << i;
        }
    }
}

CodeTable table_of(const Lengths& lengths)
{
    CodeTable table{};
    for (size_t i = 0; i < lengths.size(); ++i)
        table.entries[i].code_length = lengths[i];
    assign_codes(&table, static_cast<int32_t>(lengths.size()));
    return table;
}

// Full only where every bit string begins with a code, the long ones
// counted: then the slot-order search behind every LONG_CODE entry finds
// one; the top value is the largest any code gives, long codes included.
TEST(FastLoops, FullTablesAndTheirTopValues)
{
    struct Case {
        Lengths lengths;
        bool full;
        uint32_t top_value;
    };
    const Case cases[] = {
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15}, true, 32767},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, false, 16383},  // a hole
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 4}, true, 32767},
        {{1, 1}, true, 1},
        {{0, 0, 1, 1}, true, 7},
        {{1}, false, 0},
        {{1, 1, 1}, false, 3},  // over-full
        {{}, false, 0},
    };
    for (const Case& c : cases) {
        const CodeTable table = table_of(c.lengths);
        FastCodeTable fast;
        build_fast_table(&table, &fast);
        const std::string what = ::testing::PrintToString(c.lengths);
        EXPECT_EQ(fast.full, c.full) << what;
        EXPECT_EQ(fast.top_value, c.top_value) << what;
        if (!fast.full)
            continue;
        for (uint32_t i = 0; i < (1u << FAST_CODE_BITS); ++i) {
            ASSERT_NE(fast.entries[i], NO_CODE) << what << " at " << i;
            // Every longer continuation of a LONG_CODE index has a code.
            if (fast.entries[i] == LONG_CODE) {
                for (uint32_t high = 0; high < 32; ++high)
                    ASSERT_GE(match_slot(&table, i | (high << FAST_CODE_BITS)), 0)
                        << what << " at " << i;
            }
        }
    }
}

// A value read from the low bits of `bits` the plain way; *used: its bits.
uint32_t plain_value(const CodeTable& table, uint32_t bits, unsigned* used)
{
    const int slot = match_slot(&table, bits);
    if (slot < 0) {  // no code: nothing may be combined over it
        *used = 64;
        return 0;
    }
    const unsigned code_len = table.entries[slot].code_length;
    const unsigned extra = slot < 2 ? 0 : static_cast<unsigned>(slot) - 1;
    *used = code_len + extra;
    if (slot < 2)
        return static_cast<uint32_t>(slot);
    return (1u << extra) + ((bits >> code_len) & ((1u << extra) - 1));
}

// Every index of the combined length-and-run table: a length and the run
// behind it exactly as the plain decoding reads them from those bits, and
// the length entry alone just where the pair does not fit the index or the
// entry's fields.
TEST(FastLoops, LengthAndRunEntriesAsThePlainDecoding)
{
    struct Case {
        Lengths run, length;
    };
    const Case cases[] = {
        {{1, 1}, {1, 1}},
        {{2, 2, 2, 2}, {1, 2, 3, 3}},
        {{3, 3, 3, 3, 3, 3, 3, 3}, {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4}},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10}, {2, 2, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10}},
        {{1, 1}, {0, 0, 0, 0, 0, 0, 0, 0, 1, 1}},  // lengths of 8 and 9 bits: up to the edge
    };
    for (const Case& c : cases) {
        const CodeTable run = table_of(c.run), length = table_of(c.length);
        const CodeTable distance = table_of({1, 1});
        FastTables fast;
        build_fast_table(&run, &fast.run);
        build_fast_table(&distance, &fast.distance);
        build_fast_table(&length, &fast.length);
        judge_fast_tables(&run, &length, &fast);
        const std::string what =
            ::testing::PrintToString(c.run) + " behind " + ::testing::PrintToString(c.length);
        ASSERT_TRUE(fast.fits) << what;
        unsigned combined = 0;
        for (uint32_t i = 0; i < (1u << FAST_CODE_BITS); ++i) {
            unsigned len_bits, run_bits;
            const uint32_t len = plain_value(length, i, &len_bits);
            const uint32_t lits = plain_value(run, i >> len_bits, &run_bits);
            const uint32_t e = fast.length_run[i];
            if (len_bits + run_bits <= FAST_CODE_BITS && len < 1024 && lits < 1024) {
                ++combined;
                ASSERT_EQ(e, LENGTH_AND_RUN | (lits << 22) | (len_bits << 18) | (len << 8) |
                                 (len_bits + run_bits))
                    << what << " at " << i;
            } else {
                ASSERT_EQ(e, fast.length.entries[i]) << what << " at " << i;
            }
        }
        EXPECT_NE(combined, 0u) << what;
    }
}

// Every token form starting at every bit of its bit byte (0 to 7 literals
// before it), over and over, so that the method-2 step meets each at each
// offset; chunk ends among them hand the stream to the careful loop and back
// at bit offsets of every kind. With and without a key.
TEST(FastLoops, Method2TokensAtEveryBitOffset)
{
    struct Form {
        uint32_t len;  // 0: a literal run of `dist` bytes
        uint32_t dist;
    };
    const Form forms[] = {
        {0, 12},   {0, 72},   {2, 1},     {2, 256},  {3, 1},    {3, 300},  {4, 2},
        {5, 600},  {6, 1100}, {7, 1500},  {8, 2049}, {8, 16},   {9, 4096}, {10, 3},
        {263, 17}, {263, 1},  {40, 3841}, {5, 3329}, {6, 2305}, {7, 1281}, {200, 769},
    };
    for (uint16_t key : {uint16_t{0}, uint16_t{0x9E37}}) {
        uint32_t seed = 5;
        Method2Writer w(key);
        w.flags(0, key != 0);
        for (int i = 0; i < 60; ++i)
            w.literal_run(some_bytes(72, i));  // history for every distance
        for (int round = 0; round < 3; ++round) {
            for (const Form& f : forms) {
                for (unsigned offset = 0; offset < 8; ++offset) {
                    for (unsigned i = 0; i < offset; ++i)
                        w.literal(static_cast<uint8_t>(seed += 0x3B));
                    if (f.len == 0)
                        w.literal_run(some_bytes(f.dist, seed++));
                    else
                        w.match(f.len, f.dist);
                    if ((offset + round) % 7 == 0)
                        w.chunk_end(1);
                }
            }
        }
        w.chunk_end(0);
        SCOPED_TRACE("key " + std::to_string(key));
        const Bytes archive = make_archive(2, w.bytes(), w.expected());
        UnpackSettings settings;
        settings.lit_key = key;
        const RunOutcome fast = run_both_loops(archive, settings);
        EXPECT_EQ(fast.result, RESULT_OK);
        EXPECT_EQ(fast.output, w.expected());
    }
}

// The wide match copies give what a byte-by-byte copy gives, at every
// distance below and around their step widths, and touch nothing beyond
// their overshoot.
TEST(Windows, WideCopiesAsByteByByte)
{
    using Copy = void (*)(uint8_t*, size_t, size_t);
    std::vector<Copy> copies = {copy_within_8x4, copy_within_fast};
#ifdef QEB_PATTERN_COPY
    if (cpu_features().ssse3)
        copies.push_back(copy_within_fast_ssse3);
#endif
    const Bytes history = some_bytes(600, 5);
    for (Copy copy : copies) {
        for (size_t dist = 1; dist <= 300; dist += dist < 70 ? 1 : 37) {
            for (size_t len : {2, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 48, 64, 65, 200, 263}) {
                Bytes want = history, got = history;
                want.resize(history.size() + 300 + WINDOW_PAD, 0xEE);
                got.resize(want.size(), 0xEE);
                const size_t at = history.size();
                for (size_t i = 0; i < len; ++i)
                    want[at + i] = want[at + i - dist];
                copy(got.data() + at, dist, len);
                // The overshoot, up to 31 bytes, is free to hold anything.
                for (size_t i = at + len; i < at + len + WINDOW_PAD - 1; ++i)
                    got[i] = want[i];
                ASSERT_EQ(got, want) << "dist " << dist << " len " << len;
            }
        }
    }
}

// The classic window byte by byte: 0xFFFF bytes, history_len kept at each
// slide, a slide when a byte meets the full window, each match byte read
// before it is put.
struct ClassicModel {
    uint16_t history;
    Bytes win = Bytes(WINDOW_LEN, 0);
    size_t cursor;
    uint64_t produced = 0;
    Bytes out;

    explicit ClassicModel(uint16_t h) : history(h), cursor(h) {}
    void put(uint8_t b)
    {
        if (cursor == WINDOW_LEN) {
            std::memmove(win.data(), win.data() + WINDOW_LEN - history, history);
            cursor = history;
        }
        win[cursor++] = b;
        out.push_back(b);
        ++produced;
    }
    bool match(uint32_t dist, uint32_t len)
    {
        for (uint32_t i = 0; i < len; ++i) {
            if (dist > produced || dist > cursor)
                return false;
            put(win[cursor - dist]);
        }
        return true;
    }
};

// Both window layouts reach exactly as far as the model, at every size, over
// several slides of each: a match is refused at the same byte.
TEST(Windows, ReachAsTheClassicWindowByteByByte)
{
    for (uint16_t h : {0x400, 0x401, 0x1000, 0x7FFF, 0x8000}) {
        Bytes classic_out, wide_out;
        OutputSink classic_sink = vector_sink(&classic_out), wide_sink = vector_sink(&wide_out);
        Bytes classic_buf(WINDOW_LEN + WINDOW_PAD), wide_buf(WIDE_WINDOW_LEN + WINDOW_PAD);
        OutputWindow classic, wide;
        start_window(&classic, classic_buf.data(), h, &classic_sink);
        start_wide_window(&wide, wide_buf.data(), h, &wide_sink);
        ClassicModel model(h);
        uint32_t seed = h;
        auto next = [&seed] {
            seed = seed * 1103515245 + 12345;
            return seed >> 8;
        };
        size_t refused = 0;
        while (model.produced < 2300000) {
            const uint32_t r = next();
            if (r % 4 == 0) {
                const uint32_t n = 1 + r % 3000;
                for (uint32_t i = 0; i < n; ++i) {
                    const uint8_t b = static_cast<uint8_t>(next());
                    model.put(b);
                    put_byte(&classic, b);
                    put_byte(&wide, b);
                }
                continue;
            }
            // Distances at and around the reach, and anywhere up to the largest.
            const uint64_t reach = classic_reach(h, model.produced);
            const uint32_t near = static_cast<uint32_t>(reach) + (r >> 4) % 5 - 2;
            uint32_t dist = r % 3 == 0 ? 1 + (r >> 4) % MAX_MATCH_DIST : near;
            dist = std::clamp<uint32_t>(dist, 1, MAX_MATCH_DIST);
            const uint32_t len = 2 + (r >> 12) % 600;
            const bool expect = model.match(dist, len);
            ASSERT_EQ(copy_match(&classic, dist, len), expect) << h << " at " << model.produced;
            ASSERT_EQ(copy_match(&wide, dist, len), expect) << h << " at " << model.produced;
            ASSERT_EQ(bytes_put(&classic), model.produced);
            ASSERT_EQ(bytes_put(&wide), model.produced);
            refused += expect ? 0 : 1;
        }
        flush_window(&classic);
        flush_window(&wide);
        EXPECT_EQ(classic_out, model.out) << h;
        EXPECT_EQ(wide_out, model.out) << h;
        EXPECT_GT(refused, 10u) << h << ": the reach was put to the test";
    }
}

// Canonical codes the plain way: for each length, the slots in order, each
// code the accumulator's top bits reversed.
void reference_codes(CodeTable* table, int32_t count)
{
    uint32_t acc = 0;
    for (unsigned len = 1; len <= 16; ++len) {
        for (int32_t j = 0; j < count; ++j) {
            CodeEntry* e = &table->entries[j];
            if (e->code_length != len)
                continue;
            const uint32_t q = acc >> (32 - len);
            uint32_t reversed = 0;
            for (unsigned b = 0; b < len; ++b)
                reversed |= ((q >> b) & 1u) << (len - 1 - b);
            e->code = reversed;
            acc += 1u << (32 - len);
        }
    }
}

// Any lengths a stream can give, complete, sparse or over-full.
TEST(CodeTables, CodesAsThePlainAssignment)
{
    uint32_t seed = 99;
    for (int round = 0; round < 20000; ++round) {
        seed = seed * 1103515245 + 12345;
        const int32_t count = 1 + static_cast<int32_t>((seed >> 8) % 16);
        CodeTable ours{}, theirs{};
        for (int32_t j = 0; j < count; ++j) {
            seed = seed * 1103515245 + 12345;
            // Mostly short lengths, which fill the space; now and then 0 or 15.
            const uint16_t len = static_cast<uint16_t>((seed >> 12) % (round % 3 == 0 ? 16 : 6));
            ours.entries[j].code_length = theirs.entries[j].code_length = len;
        }
        assign_codes(&ours, count);
        reference_codes(&theirs, count);
        for (int j = 0; j < 16; ++j)
            ASSERT_EQ(ours.entries[j].code, theirs.entries[j].code) << round << " slot " << j;
    }
}

// Through the writer thread the sink sees exactly what plain writes give,
// whichever failure a damaged archive meets: nothing, not even its start,
// when the packed CRC fails, wherever the damage lies.
TEST(WriterThread, HandsTheSinkThePiecesOfPlainWrites)
{
    const Bytes data = mixed_data(1500000, 5);
    for (uint32_t method : {1u, 2u}) {
        PackOptions options;
        options.method = method;
        options.level = PACK_FAST;
        Bytes good, keyed;
        ASSERT_EQ(pack_archive(data.data(), data.size(), options, &good), PackResult::OK);
        options.key = 0x5A5A;
        ASSERT_EQ(pack_archive(data.data(), data.size(), options, &keyed), PackResult::OK);
        Bytes bad_crc = good;
        bad_crc[13] ^= 1;  // the unpacked CRC
        Bytes cut_short = good;
        cut_short.resize(cut_short.size() / 2);  // the stream then ends early
        refit_packed(&cut_short);
        // Damage the decoder would meet early, late, or never (the packed
        // CRC field itself): the packed CRC check wins every time.
        Bytes damaged_early = good, damaged_late = good, wrong_packed_crc = good,
              keyed_damaged = keyed;
        damaged_early[HEADER_LEN + 40] ^= 0x10;
        damaged_late[good.size() - 3] ^= 0x01;
        wrong_packed_crc[15] ^= 0x80;
        keyed_damaged[HEADER_LEN + 100] ^= 0x04;

        const struct {
            const char* name;
            const Bytes* archive;
            int result;
        } cases[] = {
            {"good", &good, RESULT_OK},
            {"unpacked CRC wrong", &bad_crc, RESULT_UNPACKED_CRC},
            {"cut short", &cut_short, RESULT_UNPACKED_CRC},
            {"key missing", &keyed, RESULT_KEY_REQUIRED},
            {"damaged early", &damaged_early, RESULT_PACKED_CRC},
            {"damaged late", &damaged_late, RESULT_PACKED_CRC},
            {"packed CRC wrong", &wrong_packed_crc, RESULT_PACKED_CRC},
            {"key missing, damaged", &keyed_damaged, RESULT_PACKED_CRC},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "method " << method << ", " << c.name);
            const Outcome threaded = unpack_pieces(*c.archive, {}, true);
            const Outcome plain = unpack_pieces(*c.archive, {}, false);
            EXPECT_EQ(threaded.result, c.result);
            EXPECT_EQ(plain.result, c.result);
            EXPECT_EQ(threaded.pieces.writes, plain.pieces.writes);
            EXPECT_EQ(threaded.pieces.starts, plain.pieces.starts);
            EXPECT_EQ(threaded.pieces.writes_at_start, 0u);
            EXPECT_EQ(threaded.report.produced, plain.report.produced);
            EXPECT_EQ(threaded.report.produced_crc, plain.report.produced_crc);
            EXPECT_EQ(threaded.report.early_end, plain.report.early_end);
            if (c.result == RESULT_PACKED_CRC) {
                EXPECT_EQ(threaded.pieces.starts, 0);
                EXPECT_TRUE(threaded.pieces.writes.empty());
                EXPECT_EQ(threaded.report.produced, 0u);
            }
        }
    }
}

TEST(WriterThread, NothingWrittenWhenTheKeyIsMissing)
{
    const Bytes data = mixed_data(5000, 9);
    PackOptions options;
    options.key = 0x5A5A;
    Bytes archive;
    ASSERT_EQ(pack_archive(data.data(), data.size(), options, &archive), PackResult::OK);
    const Outcome o = unpack_pieces(archive, {}, true);
    EXPECT_EQ(o.result, RESULT_KEY_REQUIRED);
    EXPECT_TRUE(o.pieces.writes.empty());
    UnpackSettings keyed;
    keyed.lit_key = 0x5A5A;
    EXPECT_EQ(joined(unpack_pieces(archive, keyed, true).pieces), data);
}

}  // namespace
}  // namespace qeb
