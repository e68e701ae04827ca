// Round trips through the decoding library, the header fields, and a trace of
// each packed stream made with the decoder's own readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "archive/crc16.h"
#include "archive/format.h"
#include "archive/header.h"
#include "io/input.h"
#include "lzf/bits.h"
#include "lzf/expand.h"
#include "lzh/bits.h"
#include "lzh/tables.h"
#include "pack/huffman.h"
#include "pack/match_finder.h"
#include "pack/method1.h"
#include "pack/method2.h"
#include "pack/pack.h"
#include "pack/pieces.h"
#include "unpack/unpack.h"

namespace qeb {
namespace {

using Bytes = std::vector<uint8_t>;

// What a walk over a stream sees, without producing any byte.
struct Trace {
    bool well_formed = true;
    std::string fault;
    uint64_t produced = 0;
    uint64_t fetched = 0;
    int64_t max_excess = 0;  // produced minus fetched, after every run, match or token
    uint32_t chunks = 0;
    uint32_t max_dist = 0;
    uint32_t max_len = 0;
    uint32_t max_run = 0;
    uint32_t max_commands = 0;  // method 1: the most commands in one chunk
    bool last_bit_zero = true;  // method 2: the bit after the last chunk end
};

uint32_t be32(const Bytes& a, size_t at)
{
    return (uint32_t{a[at]} << 24) | (uint32_t{a[at + 1]} << 16) | (uint32_t{a[at + 2]} << 8) |
           a[at + 3];
}

uint16_t be16(const Bytes& a, size_t at)
{
    return static_cast<uint16_t>((a[at] << 8) | a[at + 1]);
}

// The decoder's pass, with what the walk needs besides.
struct Walk {
    DecodeRun run;
    Method1Tables tables;
    uint32_t body_len;
};

uint64_t fetched_so_far(const Walk* w)
{
    const InputReader* in = &w->run.in;
    return static_cast<uint64_t>(in->base + (in->cursor - in->buf) - HEADER_LEN);
}

void note(Walk* ctx, Trace* t)
{
    int64_t excess = static_cast<int64_t>(t->produced) - static_cast<int64_t>(fetched_so_far(ctx));
    t->max_excess = std::max(t->max_excess, excess);
}

// A prefix code that fills its code space, or a lone code of one bit.
bool table_is_sound(const CodeTable& table)
{
    uint64_t space = 0;
    unsigned codes = 0;
    for (const CodeEntry& e : table.entries) {
        if (e.code_length != 0) {
            space += uint64_t{1} << (16 - e.code_length);
            ++codes;
        }
    }
    if (codes == 1)
        return space == (uint64_t{1} << 15);
    return codes == 0 || space == (uint64_t{1} << 16);
}

void trace_method1(Walk* w, Trace* t)
{
    while (t->produced < w->run.target_len) {
        load_code_table(&w->run, &w->tables.run_table);
        load_code_table(&w->run, &w->tables.distance_table);
        load_code_table(&w->run, &w->tables.length_table);
        uint32_t commands = take_bits_lsb(&w->run, 16);
        ++t->chunks;
        t->max_commands = std::max(t->max_commands, commands);
        bool matches_used = commands > 1;
        bool dist_empty = w->tables.distance_table.entries[0].code_length == 0;
        for (const CodeEntry& e : w->tables.distance_table.entries)
            dist_empty = dist_empty && e.code_length == 0;
        if (commands == 0 || !table_is_sound(w->tables.run_table) ||
            !table_is_sound(w->tables.distance_table) || !table_is_sound(w->tables.length_table) ||
            dist_empty == matches_used) {
            t->well_formed = false;
            t->fault = "chunk header";
            return;
        }
        for (uint32_t c = 1; c <= commands; ++c) {
            uint32_t run = decode_table_value(&w->run, &w->tables.run_table);
            t->max_run = std::max(t->max_run, run);
            t->produced += run;
            for (uint32_t i = 0; i < run; ++i)
                fetch_byte(&w->run.in);
            if (run != 0) {
                resync_bits_lsb(&w->run);
                note(w, t);
            }
            if (c == commands)
                break;
            uint32_t dist = decode_table_value(&w->run, &w->tables.distance_table) + 1;
            uint32_t len = decode_table_value(&w->run, &w->tables.length_table) + 2;
            if (dist > t->produced) {
                t->well_formed = false;
                t->fault = "distance before the start";
                return;
            }
            t->max_dist = std::max(t->max_dist, dist);
            t->max_len = std::max(t->max_len, len);
            t->produced += len;
            note(w, t);
        }
        if (fetched_so_far(w) > w->body_len) {
            t->well_formed = false;
            t->fault = "past the end";
            return;
        }
    }
}

void trace_method2(Walk* w, Trace* t)
{
    while (t->produced < w->run.target_len) {
        ++t->chunks;
        for (;;) {
            if (fetched_so_far(w) > w->body_len) {
                t->well_formed = false;
                t->fault = "past the end";
                return;
            }
            uint32_t len = 0;
            uint32_t lits = 0;
            uint32_t dist = 0;
            if (take_bit_msb(&w->run) == 0) {
                lits = 1;
            } else if (take_bit_msb(&w->run) == 0) {
                uint32_t code = m2_match_length(&w->run);
                if (code == 9) {
                    uint32_t n = 0;
                    for (int i = 0; i < 4; ++i)
                        n = 2 * n + take_bit_msb(&w->run);
                    lits = 12 + 4 * n;
                } else {
                    len = code;
                    dist = m2_match_distance(&w->run);
                }
            } else if (take_bit_msb(&w->run) == 0) {
                len = 2;
                dist = fetch_byte(&w->run.in) + 1u;
            } else if (take_bit_msb(&w->run) == 0) {
                len = 3;
                dist = m2_match_distance(&w->run);
            } else {
                uint32_t n = fetch_byte(&w->run.in);
                if (n == 0)
                    break;
                len = n + 8;
                dist = m2_match_distance(&w->run);
            }
            if (lits != 0) {
                for (uint32_t i = 0; i < lits; ++i)
                    fetch_byte(&w->run.in);
                t->max_run = std::max(t->max_run, lits);
                t->produced += lits;
            } else {
                if (dist > t->produced) {
                    t->well_formed = false;
                    t->fault = "distance before the start";
                    return;
                }
                t->max_dist = std::max<uint32_t>(t->max_dist, dist);
                t->max_len = std::max(t->max_len, len);
                t->produced += len;
            }
            note(w, t);
        }
        t->last_bit_zero = take_bit_msb(&w->run) == 0;
    }
}

// Walks the stream of a packed archive with the decoder's bit readers.
Trace trace_archive(const Bytes& archive)
{
    Trace t;
    Walk w{};
    ArchiveHeader h;
    parse_header(archive.data(), &h);
    w.run.target_len = h.target_len;
    w.body_len = h.body_len;
    InputSource source = memory_source(archive.data(), archive.size());
    std::vector<uint8_t> staging(STAGING_LEN);
    start_input(&w.run.in, &source, staging.data(), HEADER_LEN);
    take_flag_bit(&w.run, h.method);
    take_flag_bit(&w.run, h.method);
    if (h.method == 2)
        trace_method2(&w, &t);
    else
        trace_method1(&w, &t);
    t.fetched = fetched_so_far(&w);
    return t;
}

Bytes pack_with(const Bytes& data, const PackOptions& options)
{
    Bytes archive;
    EXPECT_EQ(PackResult::OK, pack_archive(data.data(), data.size(), options, &archive));
    return archive;
}

Bytes pack_or_fail(const Bytes& data, uint32_t method, PackLevel level, uint16_t key)
{
    return pack_with(data, PackOptions{method, key, level});
}

int unpack(const Bytes& archive, uint16_t key, uint32_t configured_method, Bytes* out)
{
    UnpackSettings settings;
    settings.lit_key = key;
    settings.stream_method = configured_method;
    return unpack_buffer(archive.data(), archive.size(), settings, out);
}

// Header fields against their definitions, the stream against its trace,
// and the unpacked bytes against the input.
void check_archive(const Bytes& data, const Bytes& archive, uint32_t method, uint16_t key)
{
    ASSERT_GE(archive.size(), HEADER_LEN + 1);
    EXPECT_EQ(0, std::memcmp(archive.data(), "QEB", 3));
    EXPECT_EQ(method, archive[3]);
    EXPECT_EQ(data.size(), be32(archive, 4));
    const uint32_t packed = be32(archive, 8);
    ASSERT_EQ(archive.size() - HEADER_LEN, packed);
    EXPECT_EQ(crc16_block(data.data(), data.size()), be16(archive, 12));
    EXPECT_EQ(crc16_block(archive.data() + HEADER_LEN, packed), be16(archive, 14));
    // Flag bits: the first 0, the second tells whether literals are scrambled.
    const uint8_t first = archive[HEADER_LEN];
    if (method == 1) {
        EXPECT_EQ(key != 0 ? 2 : 0, first & 3);
    } else {
        EXPECT_EQ(key != 0 ? 0x40 : 0, first & 0xC0);
    }

    Trace t = trace_archive(archive);
    ASSERT_TRUE(t.well_formed) << t.fault;
    EXPECT_EQ(data.size(), t.produced);  // chunks end exactly at the unpacked size
    EXPECT_EQ(packed, t.fetched);        // the stream uses every byte, and no more
    EXPECT_TRUE(t.last_bit_zero);
    EXPECT_EQ(t.chunks & 0xFF, archive[17]);
    if (data.empty()) {
        EXPECT_EQ(0u, t.chunks);
    }
    int64_t margin = t.max_excess - (static_cast<int64_t>(data.size()) - packed);
    margin = std::max<int64_t>(margin, 0) + (method == 2 ? 2 : 0);
    EXPECT_EQ(static_cast<uint8_t>(margin), archive[16]);

    Bytes out;
    ASSERT_EQ(RESULT_OK, unpack(archive, key, 1, &out));
    EXPECT_TRUE(out == data) << "unpacked bytes differ";
    if (method == 2) {
        ASSERT_EQ(RESULT_OK, unpack(archive, key, 2, &out));
        EXPECT_TRUE(out == data) << "unpacked bytes differ with a 0x1000 history";
    }
    if (key != 0) {
        EXPECT_EQ(RESULT_KEY_REQUIRED, unpack(archive, 0, method, &out));
    }
}

Bytes random_bytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (uint8_t& x : b)
        x = static_cast<uint8_t>(rng());
    return b;
}

Bytes text_like(size_t n, uint32_t seed)
{
    static const char* const WORDS[] = {
        "the",   "archive", "window", "of",    "and",      "stream", "match", "literal",
        "a",     "length",  "chunk",  "code",  "distance", "to",     "bits",  "header",
        "table", "is",      "in",     "bytes", "with",     "key",    "run",   "decoder"};
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < n) {
        s += WORDS[rng() % (sizeof WORDS / sizeof WORDS[0])];
        s += (rng() % 11 == 0) ? ".\n" : " ";
    }
    return Bytes(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
}

// Data whose best matches are as long and as far as the method allows.
Bytes repeated_block(size_t block, size_t total, uint32_t seed)
{
    Bytes unit = random_bytes(block, seed);
    Bytes b(total);
    for (size_t i = 0; i < total; ++i)
        b[i] = unit[i % block];
    return b;
}

// Each pair of bytes at most once (the Lyndon words of length 1 and 2 in
// order, a de Bruijn sequence): no match exists, so it is all literals.
Bytes all_pairs_once()
{
    Bytes b;
    b.reserve(65536);
    for (int a = 0; a < 256; ++a) {
        b.push_back(static_cast<uint8_t>(a));
        for (int c = a + 1; c < 256; ++c) {
            b.push_back(static_cast<uint8_t>(a));
            b.push_back(static_cast<uint8_t>(c));
        }
    }
    return b;
}

struct Input {
    const char* name;
    Bytes data;
};

std::vector<Input> input_table()
{
    std::vector<Input> t;
    t.push_back({"empty", {}});
    t.push_back({"one_byte", {0x41}});
    t.push_back({"two_bytes", {0x00, 0x00}});
    t.push_back({"all_one_byte", Bytes(150000, 0x5A)});
    t.push_back({"random_40k", random_bytes(40000, 1)});
    t.push_back({"no_matches", all_pairs_once()});  // runs longer than 32767
    t.push_back({"random_100k", random_bytes(100000, 2)});
    t.push_back({"text", text_like(300000, 3)});
    t.push_back({"window_plus_one", text_like(32769, 4)});
    t.push_back({"staging_plus_one", text_like(0xFFFD + 1, 5)});
    t.push_back({"window_len_plus_one", text_like(0xFFFF + 1, 6)});
    t.push_back({"window_len_plus_two", random_bytes(0xFFFF + 2, 7)});
    t.push_back({"far_32k", repeated_block(32768, 200000, 8)});
    t.push_back({"far_4k", repeated_block(4096, 50000, 9)});
    Bytes mixed = random_bytes(70000, 10);
    Bytes tail = text_like(70000, 11);
    mixed.insert(mixed.end(), tail.begin(), tail.end());
    mixed.insert(mixed.end(), 40000, 0);
    t.push_back({"mixed", mixed});
    return t;
}

struct Mode {
    uint32_t method;
    PackLevel level;
    uint16_t key;
};

constexpr Mode MODES[] = {
    {1, PACK_FAST, 0}, {1, PACK_BEST, 0},     {1, PACK_BEST, 0x1234}, {1, PACK_FAST, 0x8001},
    {2, PACK_FAST, 0}, {2, PACK_BEST, 0},     {2, PACK_BEST, 0xBEEF}, {2, PACK_FAST, 0x0001},
    {1, PACK_MAX, 0},  {1, PACK_MAX, 0x4321}, {2, PACK_MAX, 0},       {2, PACK_MAX, 0x0F0F},
};

const char* level_text(PackLevel level)
{
    return level == PACK_FAST ? "fast" : level == PACK_BEST ? "best" : "max";
}

TEST(PackTest, RoundTripsEveryInputInEveryMode)
{
    for (const Input& in : input_table()) {
        for (const Mode& m : MODES) {
            SCOPED_TRACE(std::string(in.name) + " method " + std::to_string(m.method) + " " +
                         level_text(m.level) + " key " + std::to_string(m.key));
            Bytes archive = pack_or_fail(in.data, m.method, m.level, m.key);
            check_archive(in.data, archive, m.method, m.key);
        }
    }
}

TEST(PackTest, MaxIsNeverLargerThanBest)
{
    for (const Input& in : input_table()) {
        for (uint32_t method : {1u, 2u}) {
            size_t best = pack_or_fail(in.data, method, PACK_BEST, 0).size();
            size_t max = pack_or_fail(in.data, method, PACK_MAX, 0).size();
            EXPECT_LE(max, best) << in.name << " method " << method;
        }
    }
}

// The first level from the one asked that fits, or the smallest size found.
TEST(PackTest, FitTakesTheFastestLevelThatFits)
{
    const Bytes data = text_like(60000, 5);
    for (uint32_t method : {1u, 2u}) {
        size_t size[3];
        for (PackLevel l : {PACK_FAST, PACK_BEST, PACK_MAX})
            size[l] = pack_or_fail(data, method, l, 0x2468).size();
        ASSERT_LT(size[PACK_BEST], size[PACK_FAST]);
        ASSERT_LE(size[PACK_MAX], size[PACK_BEST]);
        const struct {
            uint64_t max_size;
            PackLevel from;
            PackResult result;
            PackLevel level;
        } cases[] = {
            {size[PACK_FAST], PACK_FAST, PackResult::OK, PACK_FAST},
            {size[PACK_FAST] - 1, PACK_FAST, PackResult::OK, PACK_BEST},
            {size[PACK_FAST], PACK_BEST, PackResult::OK, PACK_BEST},
            {size[PACK_BEST], PACK_FAST, PackResult::OK, PACK_BEST},
            {size[PACK_MAX], PACK_FAST, PackResult::OK,
             size[PACK_MAX] == size[PACK_BEST] ? PACK_BEST : PACK_MAX},
            {size[PACK_MAX] - 1, PACK_FAST, PackResult::TOO_BIG, PACK_MAX},
            {0, PACK_MAX, PackResult::TOO_BIG, PACK_MAX},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE("method " + std::to_string(method) + " fit " + std::to_string(c.max_size) +
                         " from " + level_text(c.from));
            Bytes archive;
            PackLevel level = PACK_FAST;
            uint64_t smallest = 0;
            PackOptions o{method, 0x2468, c.from};
            EXPECT_EQ(
                pack_to_fit(data.data(), data.size(), o, c.max_size, &archive, &level, &smallest),
                c.result);
            EXPECT_EQ(level, c.level);
            if (c.result == PackResult::OK) {
                EXPECT_EQ(archive.size(), size[c.level]);
                check_archive(data, archive, method, 0x2468);
            } else {
                EXPECT_TRUE(archive.empty());
                EXPECT_EQ(smallest, size[PACK_MAX]);
            }
        }
    }
}

TEST(PackTest, CodeTablesMatchTheDecodersCanonicalCodes)
{
    struct Case {
        std::vector<uint32_t> freq;
        unsigned longest;
    };
    std::vector<Case> cases = {
        {{1, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 377, 610, 987}, 15},  // deepest tree
        {std::vector<uint32_t>(16, 7), 4},
        {{0, 0, 0, 0, 0, 9}, 1},  // a lone slot still gets a one-bit code
        {{0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 1},
        {{100, 1, 0, 50, 0, 0, 2, 2}, 4},
        {{}, 0},
    };
    for (Case c : cases) {
        std::vector<uint32_t>& freq = c.freq;
        freq.resize(TABLE_SLOTS);
        SlotCodes ours;
        build_code_lengths(freq.data(), ours.length);
        assign_slot_codes(&ours);
        CodeTable theirs{};
        unsigned used = 0, max_len = 0;
        uint64_t space = 0;
        for (unsigned i = 0; i < TABLE_SLOTS; ++i) {
            EXPECT_EQ(freq[i] != 0, ours.length[i] != 0) << "slot " << i;
            theirs.entries[i].code_length = ours.length[i];
            if (ours.length[i] != 0) {
                ++used;
                max_len = std::max<unsigned>(max_len, ours.length[i]);
                space += uint64_t{1} << (16 - ours.length[i]);
                EXPECT_LE(i + 1, ours.count);
            }
        }
        if (used == 0) {
            EXPECT_EQ(0u, ours.count);
            continue;
        }
        EXPECT_EQ(c.longest, max_len);
        EXPECT_EQ(used == 1 ? uint64_t{1} << 15 : uint64_t{1} << 16, space);
        assign_codes(&theirs, static_cast<int32_t>(ours.count));
        for (unsigned i = 0; i < TABLE_SLOTS; ++i)
            EXPECT_EQ(theirs.entries[i].code, ours.code[i]) << "slot " << i;
    }
}

// The smallest streams, byte for byte: where bits, words and raw bytes
// stand follows from the order in which the decoder takes them.
TEST(PackTest, TinyStreamsAreLaidOutExactly)
{
    struct Case {
        uint32_t method;
        std::string data;
        Bytes stream;
    };
    const Case cases[] = {
        {2, "A", {0x1E, 0x41, 0x00}},
        {2, "abc", {0x07, 0x61, 0x62, 0x63, 0x80, 0x00}},
        {2, "abababababa", {0x0F, 0x61, 0x62, 0x01, 0x78, 0x01, 0x00}},
        {1, "abc", {0x0C, 0x80, 0x00, 0x20, 0x00, 0x40, 0x61, 0x62, 0x63}},
        {1, "abababab", {0x8C, 0x80, 0x10, 0x10, 0x04, 0x00, 0x42, 0x00, 0x20, 0x00, 0x61, 0x62}},
        {1, "aaaaab", {0x08, 0x88, 0x10, 0x03, 0x20, 0x04, 0x00, 0x00, 0x61, 0x62}},
    };
    for (const Case& c : cases) {
        for (PackLevel level : {PACK_FAST, PACK_BEST}) {
            Bytes archive = pack_or_fail(Bytes(c.data.begin(), c.data.end()), c.method, level, 0);
            Bytes stream(archive.begin() + HEADER_LEN, archive.end());
            EXPECT_EQ(c.stream, stream) << "method " << c.method << " " << c.data;
        }
    }
}

TEST(PackTest, EmptyInputIsFlagBitsOnly)
{
    EXPECT_EQ(HEADER_LEN + 2, pack_or_fail({}, 1, PACK_BEST, 0).size());
    EXPECT_EQ(HEADER_LEN + 1, pack_or_fail({}, 2, PACK_BEST, 0).size());
    Bytes keyed = pack_or_fail({}, 1, PACK_BEST, 7);
    EXPECT_EQ(0x02, keyed[HEADER_LEN]);
    EXPECT_EQ(0x00, keyed[HEADER_LEN + 1]);
    EXPECT_EQ(0x40, pack_or_fail({}, 2, PACK_FAST, 7)[HEADER_LEN]);
}

TEST(PackTest, ReachesTheLargestLengthsAndDistances)
{
    for (PackLevel level : {PACK_FAST, PACK_BEST}) {
        Trace runs1 = trace_archive(pack_or_fail(Bytes(150000, 0x5A), 1, level, 0));
        EXPECT_EQ(32769u, runs1.max_len);
        Trace far1 = trace_archive(pack_or_fail(repeated_block(32768, 200000, 8), 1, level, 0));
        EXPECT_EQ(32768u, far1.max_dist);
        Trace runs2 = trace_archive(pack_or_fail(Bytes(5000, 0x5A), 2, level, 0));
        EXPECT_EQ(263u, runs2.max_len);
        Trace far2 = trace_archive(pack_or_fail(repeated_block(4096, 50000, 9), 2, level, 0));
        EXPECT_EQ(4096u, far2.max_dist);
        Trace lits1 = trace_archive(pack_or_fail(all_pairs_once(), 1, level, 0));
        EXPECT_EQ(0u, lits1.max_len);
        EXPECT_EQ(32767u, lits1.max_run);
        EXPECT_EQ(3u, lits1.chunks);  // 65536 = 32767 + 32767 + 2
        Trace lits2 = trace_archive(pack_or_fail(all_pairs_once(), 2, level, 0));
        EXPECT_EQ(72u, lits2.max_run);
    }
}

TEST(PackTest, SplitsChunksAtTheCommandLimit)
{
    // A counter's two bytes, then the same four bytes again, over and over:
    // about one short command per six bytes, all with the same statistics.
    Bytes data;
    for (uint32_t i = 0; i < 100000; ++i) {
        data.push_back(static_cast<uint8_t>(i >> 8));
        data.push_back(static_cast<uint8_t>(i));
        data.insert(data.end(), {'W', 'X', 'Y', 'Z'});
    }
    for (PackLevel level : {PACK_FAST, PACK_BEST}) {
        Bytes archive = pack_or_fail(data, 1, level, 0x4321);
        Trace t = trace_archive(archive);
        EXPECT_EQ(65535u, t.max_commands);
        check_archive(data, archive, 1, 0x4321);
    }
}

TEST(PackTest, IncompressibleInputGrowsLittle)
{
    Bytes data = random_bytes(300000, 14);
    for (PackLevel level : {PACK_FAST, PACK_BEST}) {
        // Method 1: a chunk of about 14 bytes per 32767 literals.
        EXPECT_LE(pack_or_fail(data, 1, level, 0).size(), HEADER_LEN + data.size() + 160);
        // Method 2: runs of 72 literals cost 9 bits more than their bytes.
        EXPECT_LE(pack_or_fail(data, 2, level, 0).size(),
                  HEADER_LEN + data.size() + data.size() / 64 + 16);
    }
}

TEST(PackTest, ScramblingChangesLiteralsButNotSize)
{
    Bytes data = text_like(20000, 12);
    for (uint32_t method : {1u, 2u}) {
        Bytes plain = pack_or_fail(data, method, PACK_BEST, 0);
        Bytes keyed = pack_or_fail(data, method, PACK_BEST, 0x5AA5);
        EXPECT_EQ(plain.size(), keyed.size());
        EXPECT_NE(plain, keyed);
        Bytes out;
        // A wrong key unpacks to different bytes, which the CRC catches.
        EXPECT_EQ(RESULT_UNPACKED_CRC, unpack(keyed, 0x5AA4, method, &out));
    }
}

TEST(PackTest, RejectsBadMethodAndOversizedInput)
{
    Bytes archive{1, 2, 3};
    PackOptions options;
    uint8_t byte = 0;
    for (uint32_t method : {0u, 3u}) {
        options.method = method;
        EXPECT_EQ(PackResult::BAD_METHOD, pack_archive(&byte, 1, options, &archive));
        EXPECT_TRUE(archive.empty());
    }
    options.method = 1;
    archive = {1};
    // The length is refused before any byte is read.
    EXPECT_EQ(PackResult::TOO_LARGE, pack_archive(&byte, MAX_PACK_INPUT + 1, options, &archive));
    EXPECT_TRUE(archive.empty());
}

// The check pack_archive makes of every archive before it hands it out: a
// fault of the packer must show as an archive that does not pass, whether it
// breaks the stream or unpacks to other bytes under a matching CRC.
TEST(PackTest, VerificationRefusesArchivesThatDoNotUnpackToTheInput)
{
    const Bytes data = text_like(5000, 15);
    Bytes other = data;
    other[2500] = static_cast<uint8_t>(other[2500] ^ 0x20);
    for (const Mode& m : MODES) {
        SCOPED_TRACE("method " + std::to_string(m.method) + " key " + std::to_string(m.key));
        const Bytes archive = pack_or_fail(data, m.method, m.level, m.key);
        EXPECT_TRUE(archive_unpacks_to(archive, m.key, data.data(), data.size()));
        // Unpacks cleanly, but not to these bytes.
        EXPECT_FALSE(archive_unpacks_to(archive, m.key, other.data(), other.size()));
        EXPECT_FALSE(archive_unpacks_to(archive, m.key, data.data(), data.size() - 1));
        // Another key, or a stream changed behind valid header CRCs.
        if (m.key != 0) {
            EXPECT_FALSE(archive_unpacks_to(archive, static_cast<uint16_t>(m.key ^ 0x0101),
                                            data.data(), data.size()));
        }
        Bytes broken = archive;
        broken[HEADER_LEN + 40] = static_cast<uint8_t>(broken[HEADER_LEN + 40] ^ 0x10);
        const uint16_t crc = crc16_block(broken.data() + HEADER_LEN, broken.size() - HEADER_LEN);
        broken[14] = static_cast<uint8_t>(crc >> 8);
        broken[15] = static_cast<uint8_t>(crc);
        EXPECT_FALSE(archive_unpacks_to(broken, m.key, data.data(), data.size()));
    }
    EXPECT_TRUE(archive_unpacks_to(pack_or_fail({}, 1, PACK_BEST, 0), 0, nullptr, 0));
}

// Random mixtures of noise, runs, small alphabets and copies of earlier data.
Bytes random_mixture(std::mt19937* rng)
{
    Bytes b;
    size_t target = (*rng)() % 24000;
    while (b.size() < target) {
        size_t n = 1 + (*rng)() % 3000;
        switch ((*rng)() % 6) {
            case 0:
                for (size_t i = 0; i < n; ++i)
                    b.push_back(static_cast<uint8_t>((*rng)()));
                break;
            case 1:
                b.insert(b.end(), n, static_cast<uint8_t>((*rng)()));
                break;
            case 2:
                for (size_t i = 0; i < n; ++i)
                    b.push_back(static_cast<uint8_t>('a' + (*rng)() % 3));
                break;
            case 3:
                if (!b.empty()) {
                    size_t dist = 1 + (*rng)() % std::min<size_t>(b.size(), 40000);
                    for (size_t i = 0; i < n; ++i)
                        b.push_back(b[b.size() - dist]);
                }
                break;
            default:
                // A copy with a byte changed here and there: many strings
                // that agree far, then part.
                if (!b.empty()) {
                    size_t dist = 1 + (*rng)() % std::min<size_t>(b.size(), 40000);
                    for (size_t i = 0; i < n; ++i) {
                        b.push_back(b[b.size() - dist]);
                        if ((*rng)() % 100 == 0)
                            b.back() = static_cast<uint8_t>(b.back() ^ (1 + (*rng)() % 255));
                    }
                }
                break;
        }
    }
    b.resize(target);
    return b;
}

// Copies of earlier units, each with one byte changed: many strings that
// agree for a long way (more than the tree finder sorts passed-over positions
// on) and then part, at every point.
Bytes variant_family(uint32_t seed, size_t unit, size_t total)
{
    std::mt19937 rng(seed);
    std::vector<Bytes> units(1, Bytes(unit));
    for (uint8_t& x : units[0])
        x = static_cast<uint8_t>(rng());
    Bytes b;
    while (b.size() < total) {
        Bytes v = units[rng() % units.size()];
        const uint8_t value = static_cast<uint8_t>(rng());
        v[rng() % unit] = value;
        units.push_back(v);
        b.insert(b.end(), v.begin(), v.end());
    }
    return b;
}

TEST(PackTest, RandomMixturesRoundTrip)
{
    std::mt19937 rng(2024);
    for (int round = 0; round < 60; ++round) {
        Bytes data = random_mixture(&rng);
        const Mode& m = MODES[static_cast<size_t>(round) % (sizeof MODES / sizeof MODES[0])];
        uint16_t key = m.key != 0 ? static_cast<uint16_t>(rng() | 1) : 0;
        SCOPED_TRACE("round " + std::to_string(round) + " size " + std::to_string(data.size()));
        check_archive(data, pack_or_fail(data, m.method, m.level, key), m.method, key);
    }
}

// Packing in pieces side by side, with pieces of 64 KiB so that small inputs
// have several.
constexpr size_t SMALL_PIECE = size_t{64} << 10;

Bytes pack_threaded(const Bytes& data, const Mode& m, unsigned threads, bool reparse = false)
{
    PackOptions options{m.method, m.key, m.level};
    options.threads = threads;
    options.piece_len = SMALL_PIECE;
    options.reparse_pieces = reparse;
    return pack_with(data, options);
}

TEST(PackTest, TheThreadCountDoesNotChangeTheArchive)
{
    const size_t P = SMALL_PIECE;
    Bytes mixed = random_bytes(P - 100, 21);
    Bytes text = text_like(P + 300, 22);
    mixed.insert(mixed.end(), text.begin(), text.end());
    mixed.insert(mixed.end(), 40000, 0);
    const Input inputs[] = {
        {"one_piece", text_like(P, 23)},
        {"one_and_a_half_pieces_less_one", text_like(P + P / 2 - 1, 24)},  // still one
        {"one_and_a_half_pieces", text_like(P + P / 2, 32)},
        {"two_pieces_less_one", random_bytes(2 * P - 1, 25)},
        // Matches at the full distances from just past each piece start.
        {"far_32k", repeated_block(32768, 3 * P + 17, 26)},
        {"far_4k", repeated_block(4096, 2 * P + 4097, 27)},
        {"zeros", Bytes(2 * P + 5, 0)},
        {"mixed", mixed},
    };
    const Mode modes[] = {
        {1, PACK_FAST, 0},      {1, PACK_BEST, 0x1234}, {1, PACK_MAX, 0},
        {2, PACK_FAST, 0x0001}, {2, PACK_BEST, 0},      {2, PACK_MAX, 0x0F0F},
    };
    for (const Input& in : inputs) {
        for (const Mode& m : modes) {
            SCOPED_TRACE(std::string(in.name) + " method " + std::to_string(m.method) + " " +
                         level_text(m.level) + " key " + std::to_string(m.key));
            const Bytes serial = pack_threaded(in.data, m, 1);
            // One thread is the one-thread packer whatever the piece length.
            EXPECT_TRUE(serial == pack_or_fail(in.data, m.method, m.level, m.key));
            const Bytes two = pack_threaded(in.data, m, 2);
            check_archive(in.data, two, m.method, m.key);
            for (unsigned threads : {3u, 8u})
                EXPECT_TRUE(pack_threaded(in.data, m, threads) == two) << threads << " threads";
            // Method 2's pieces start on its chunk boundaries; one piece is
            // the one-thread packer's parse.
            if (m.method == 2 || piece_starts(in.data.size(), P).size() == 1) {
                EXPECT_TRUE(two == serial);
            }
            // A piece parsed again from the tree the piece before left
            // gives the one-thread archive too.
            if (m.method == 2) {
                EXPECT_TRUE(pack_threaded(in.data, m, 3, true) == serial);
            }
        }
    }
}

// Parsed in pieces, method 1 gives other commands than in one pass, but never
// a larger archive: the pieces' parses meet rather than cut matches at the
// piece ends, and work harder than the one pass.
TEST(PackTest, PiecesAreNeverLargerThanOnePass)
{
    const size_t P = SMALL_PIECE;
    std::mt19937 rng(29);
    Bytes mixture;
    while (mixture.size() < 4 * P) {
        const Bytes part = random_mixture(&rng);
        mixture.insert(mixture.end(), part.begin(), part.end());
    }
    Bytes binary = random_bytes(P, 30);
    for (size_t i = 0; i < binary.size(); i += 3)
        binary[i] = static_cast<uint8_t>(i >> 9);  // half the bytes a slow ramp: short matches
    const Bytes text = text_like(P, 31);
    binary.insert(binary.end(), text.begin(), text.end());
    binary.insert(binary.end(), binary.begin(), binary.end());
    const Input inputs[] = {
        {"text", text_like(5 * P + 123, 33)},
        {"mixture", mixture},
        {"binary_and_text", binary},
        {"far_32k", repeated_block(32768, 3 * P + 17, 34)},
        {"variants", variant_family(35, 700, 4 * P)},
    };
    for (const Input& in : inputs) {
        for (PackLevel level : {PACK_FAST, PACK_BEST}) {
            SCOPED_TRACE(std::string(in.name) + " " + level_text(level));
            const Mode m{1, level, 0};
            const Bytes serial = pack_threaded(in.data, m, 1);
            const Bytes pieces = pack_threaded(in.data, m, 4);
            check_archive(in.data, pieces, 1, 0);
            EXPECT_LE(pieces.size(), serial.size());
        }
    }
}

TEST(PieceTest, PiecesShrinkTowardTheEnd)
{
    constexpr size_t K = 1024, P = PIECE_LEN;
    struct Case {
        size_t len, piece_len, granule;
        std::vector<size_t> starts;  // KiB
    };
    const Case cases[] = {
        {P + P / 2 - 1, P, 1, {0}},  // below one and a half pieces
        // From the end: an eighth of a piece, growing by a thirty-second; the
        // first piece takes the rest.
        {P + P / 2, P, 1, {0, 144, 288, 416, 528, 624, 704}},
        // Method 2's granule: every start on a block boundary.
        {P + P / 2 + 5, P, 64 * K, {0, 128, 384, 576, 704}},
        // Pieces of PIECE_LEAST or less do not shrink.
        {3 * PIECE_LEAST + 7, PIECE_LEAST, 1, {0, 64, 128}},
    };
    for (const Case& c : cases) {
        std::vector<size_t> starts = piece_starts(c.len, c.piece_len, c.granule);
        for (size_t& s : starts)
            s /= K;
        EXPECT_EQ(starts, c.starts) << c.len;
    }
    // Past the shrinking ones, whole pieces; the first takes what is left.
    const std::vector<size_t> starts = piece_starts(40 * P + 5, P);
    ASSERT_GT(starts.size(), 40u);
    EXPECT_LT(starts[1], P + P / 8);
    size_t whole = 0;
    for (size_t k = 1; k + 1 < starts.size(); ++k) {
        ASSERT_LE(starts[k + 1] - starts[k], P);
        whole += starts[k + 1] - starts[k] == P ? 1 : 0;
    }
    EXPECT_GT(whole, 20u);
    EXPECT_EQ(40 * P + 5 - starts.back(), P / 8);
}

TEST(PackTest, MaxIsNeverLargerThanBestOnThreads)
{
    const Bytes data = text_like(3 * SMALL_PIECE + 5, 28);
    for (uint32_t method : {1u, 2u}) {
        size_t best = pack_threaded(data, Mode{method, PACK_BEST, 0}, 4).size();
        size_t max = pack_threaded(data, Mode{method, PACK_MAX, 0}, 4).size();
        EXPECT_LE(max, best) << "method " << method;
    }
}

TEST(PieceTest, PiecesAreTakenInOrderAndAFailureStopsThem)
{
    for (unsigned threads : {1u, 3u, 16u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        std::vector<int> made(40, 0);
        std::vector<size_t> taken;
        run_pieces(
            made.size(), threads, [&](size_t k) { made[k] = static_cast<int>(k) + 1; },
            [&](size_t k) {
                EXPECT_EQ(made[k], static_cast<int>(k) + 1);  // made before it is taken
                taken.push_back(k);
            });
        std::vector<size_t> order(made.size());
        for (size_t k = 0; k < order.size(); ++k)
            order[k] = k;
        EXPECT_EQ(taken, order);

        taken.clear();
        bool thrown = false;
        try {
            run_pieces(
                made.size(), threads,
                [&](size_t k) {
                    if (k == 5)
                        throw std::bad_alloc();
                },
                [&](size_t k) { taken.push_back(k); });
        } catch (const std::bad_alloc&) {
            thrown = true;
        }
        EXPECT_TRUE(thrown);
        ASSERT_LE(taken.size(), 5u);  // nothing from the failed piece on
        for (size_t k = 0; k < taken.size(); ++k)
            EXPECT_EQ(taken[k], k);
    }
}

// Inputs on which the optimal parse once took matches longer than the bytes
// agreed, so that they unpacked to other bytes.
TEST(PackTest, VariantFamiliesRoundTrip)
{
    struct Case {
        uint32_t method;
        size_t unit, total;
        uint32_t seed;
    };
    const Case cases[] = {
        {2, 300, 6000, 8}, {2, 300, 12000, 23}, {1, 1100, 12000, 45}, {1, 1200, 20000, 28}};
    for (const Case& c : cases) {
        Bytes data = variant_family(c.seed, c.unit, c.total);
        for (uint16_t key : {uint16_t{0}, uint16_t{0x2DB4}}) {
            SCOPED_TRACE("method " + std::to_string(c.method) + " seed " + std::to_string(c.seed) +
                         " key " + std::to_string(key));
            check_archive(data, pack_or_fail(data, c.method, PACK_BEST, key), c.method, key);
        }
    }
}

// The binary-tree finder as each method's optimal parse sets it up.
struct TreeSettings {
    const char* name;
    uint32_t window, max_len, depth, nice_len;
};

constexpr TreeSettings TREE_SETTINGS[] = {
    {"method 1", M1_WINDOW, M1_MAX_MATCH, M1_TREE_DEPTH, M1_NICE_LEN},
    {"method 2", M2_WINDOW, M2_MAX_MATCH, M2_TREE_DEPTH, M2_NICE_LEN},
};

// Searches pos and checks what the finder reports against the data itself;
// returns the matches, or records a failure.
std::vector<Match> search_and_check(MatchTree* mt, const Bytes& data, size_t pos, size_t limit,
                                    const TreeSettings& s)
{
    std::vector<Match> found(s.depth + 2);
    size_t count = mt_find_all(mt, pos, limit, found.data());
    found.resize(count);
    uint32_t previous = 1;
    for (const Match& m : found) {
        SCOPED_TRACE("pos " + std::to_string(pos) + " len " + std::to_string(m.len) + " dist " +
                     std::to_string(m.dist));
        EXPECT_GT(m.len, previous);
        EXPECT_LE(m.len, s.max_len);
        EXPECT_LE(pos + m.len, limit);
        EXPECT_GE(m.dist, 1u);
        EXPECT_LE(m.dist, std::min<size_t>(pos, s.window));
        if (m.dist < 1 || m.dist > pos || pos + m.len > data.size())
            break;
        size_t agree = 0;
        while (agree < m.len && data[pos + agree] == data[pos - m.dist + agree])
            ++agree;
        EXPECT_EQ(m.len, agree) << "bytes that agree";
        previous = m.len;
    }
    return found;
}

// Strings that agree on a long prefix and part after it. X and B are
// searched, C is passed over, so C's shallow insertion finds B equal and
// takes B's place and children, among them X, which is sorted against B but
// not against C. Searching Y and then D, whose bounds share more than that
// shallow depth with D, leads D to X.
TEST(MatchTreeTest, PassedOverPositionsDoNotLengthenMatches)
{
    const Bytes prefix = random_bytes(64, 21);
    const Bytes shared = random_bytes(40, 22);
    auto piece = [&](std::initializer_list<uint8_t> after, bool with_shared, uint32_t seed) {
        Bytes p = prefix;
        p.insert(p.end(), after);
        if (with_shared)
            p.insert(p.end(), shared.begin(), shared.end());
        Bytes tail = random_bytes(60, seed);
        p.insert(p.end(), tail.begin(), tail.end());
        return p;
    };
    Bytes data = random_bytes(100, 23);
    std::vector<size_t> at;
    for (Bytes p :
         {piece({'5', '3'}, true, 31), piece({'5', '5'}, false, 32), piece({'0', '5'}, false, 33),
          piece({'0', '0'}, false, 34), piece({'0', '3'}, true, 35)}) {
        at.push_back(data.size());
        data.insert(data.end(), p.begin(), p.end());
        Bytes gap = random_bytes(100, static_cast<uint32_t>(40 + at.size()));
        data.insert(data.end(), gap.begin(), gap.end());
    }
    const size_t x = at[0], b = at[1], y = at[3], d = at[4];
    for (const TreeSettings& s : TREE_SETTINGS) {
        SCOPED_TRACE(s.name);
        MatchTree mt;
        mt_init(&mt, data.data(), data.size(), s.window, s.max_len, s.depth, s.nice_len);
        for (size_t pos : {x, b, y})
            search_and_check(&mt, data, pos, data.size(), s);
        // The longest is the 65 bytes D shares with Y (and with C, further).
        std::vector<Match> found = search_and_check(&mt, data, d, data.size(), s);
        ASSERT_FALSE(found.empty());
        EXPECT_EQ(65u, found.back().len);
        EXPECT_EQ(d - y, found.back().dist);
    }
}

// Every match reported agrees for its whole length, whichever positions are
// searched and which passed over: as the optimal parses do (past a match of
// nice_len or more), and at random.
TEST(MatchTreeTest, EveryReportedMatchAgrees)
{
    std::mt19937 rng(77);
    for (int round = 0; round < 60; ++round) {
        Bytes data =
            round < 20 ? random_mixture(&rng) : variant_family(rng(), 200 + rng() % 1000, 12000);
        for (const TreeSettings& s : TREE_SETTINGS) {
            SCOPED_TRACE(std::string(s.name) + " round " + std::to_string(round));
            MatchTree mt;
            mt_init(&mt, data.data(), data.size(), s.window, s.max_len, s.depth, s.nice_len);
            const bool random_skips = round % 2 == 1;
            size_t pos = 0;
            while (pos < data.size() && !HasFailure()) {
                // Now and then a limit short of the end, as at a block end.
                size_t limit = data.size();
                if (rng() % 8 == 0)
                    limit = std::min(data.size(), pos + 1 + rng() % 400);
                std::vector<Match> found = search_and_check(&mt, data, pos, limit, s);
                if (!found.empty() && found.back().len >= s.nice_len)
                    pos += found.back().len;
                else if (random_skips && rng() % 4 == 0)
                    pos += 1 + rng() % 80;
                else
                    ++pos;
            }
        }
    }
}

// A tree rebuilt from its reach finds what the tree itself finds; a tree
// that missed part of the window has another reach.
TEST(MatchTreeTest, ReachRestoresWhatTheTreeFinds)
{
    const Bytes data = text_like(30000, 31);
    const TreeSettings& s = TREE_SETTINGS[1];
    const size_t at = 20000;
    auto tree_from = [&](size_t first) {
        MatchTree mt;
        mt_init(&mt, data.data(), data.size(), s.window, s.max_len, s.depth, s.nice_len);
        mt.inserted = first;
        std::vector<Match> found(s.depth + 2);
        for (size_t pos = first; pos < at; ++pos)
            mt_find_all(&mt, pos, data.size(), found.data());
        return mt;
    };
    MatchTree full = tree_from(0);
    TreeReach reach, partial;
    mt_reach(&full, at, &reach);
    MatchTree cut = tree_from(at - 100);
    mt_reach(&cut, at, &partial);
    EXPECT_FALSE(reach == partial);
    MatchTree restored;
    mt_init(&restored, data.data(), data.size(), s.window, s.max_len, s.depth, s.nice_len);
    mt_restore(&restored, reach);
    for (size_t pos = at; pos < at + 2000; ++pos) {
        std::vector<Match> a(s.depth + 2), b(s.depth + 2);
        a.resize(mt_find_all(&full, pos, data.size(), a.data()));
        b.resize(mt_find_all(&restored, pos, data.size(), b.data()));
        ASSERT_EQ(a.size(), b.size()) << pos;
        for (size_t i = 0; i < a.size(); ++i)
            ASSERT_TRUE(a[i].len == b[i].len && a[i].dist == b[i].dist) << pos;
    }
}

}  // namespace
}  // namespace qeb
