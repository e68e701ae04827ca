// Damaged and hostile archives through the whole unpack path: every outcome is
// one of the result codes, a failed run hands back nothing, and a successful
// one hands back bytes whose CRC is the header's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "archive/format.h"
#include "robustness_archives.h"
#include "unpack/unpack.h"
#include "unpack_harness.h"

namespace qeb {
namespace {

uint16_t header_out_crc(const Bytes& a)
{
    return static_cast<uint16_t>((a[12] << 8) | a[13]);
}

uint32_t header_out_len(const Bytes& a)
{
    return (uint32_t{a[4]} << 24) | (uint32_t{a[5]} << 16) | (uint32_t{a[6]} << 8) | a[7];
}

UnpackSettings with_key(uint16_t key)
{
    UnpackSettings s;
    s.lit_key = key;
    return s;
}

// The driver's path, fast loops checked against the careful ones; `produced`,
// when given, receives what was decoded whatever the result.
int unpack_reusing_image(const Bytes& archive, const UnpackSettings& settings, Bytes* out,
                         Bytes* produced = nullptr)
{
    RunOutcome r = run_both_loops(archive, settings);
    out->clear();
    if (r.result == RESULT_OK)
        *out = r.output;
    if (produced != nullptr)
        *produced = r.output;
    return r.result;
}

// What holds for any input: a result code of the set, and on success bytes
// that really carry the header's CRC and at least its size.
int unpack_checked(const Bytes& archive, const UnpackSettings& settings, Bytes* out)
{
    int result = unpack_reusing_image(archive, settings, out);
    EXPECT_TRUE(result == RESULT_OK || result == RESULT_PACKED_CRC ||
                result == RESULT_UNPACKED_CRC || result == RESULT_BAD_MAGIC ||
                result == RESULT_BAD_SIZE || result == RESULT_KEY_REQUIRED)
        << "result " << result;
    if (result == RESULT_OK) {
        EXPECT_EQ(ref_crc16(*out), header_out_crc(archive));
        if (archive[3] % 4 == 1 || archive[3] % 4 == 2) {
            EXPECT_GE(out->size(), header_out_len(archive));
        }
    }
    return result;
}

// The same through unpack_buffer itself, which must agree and hand back
// nothing on failure.
int unpack_both(const Bytes& archive, const UnpackSettings& settings, Bytes* out)
{
    int result = unpack_checked(archive, settings, out);
    Bytes direct = {0xEE};
    EXPECT_EQ(unpack_buffer(archive.data(), archive.size(), settings, &direct), result);
    EXPECT_EQ(direct, *out);
    return result;
}

std::vector<Fixture> all_fixtures()
{
    std::vector<Fixture> f = example_fixtures();
    f.push_back(make_fixture("m1_longer", 1, longer_m1_stream()));
    f.push_back(make_fixture("m1_keyed", 1, longer_m1_stream(0xA55A), 0xA55A));
    f.push_back(make_fixture("m2_longer", 2, longer_m2_stream()));
    f.push_back(make_fixture("m2_keyed", 2, longer_m2_stream(0x1234), 0x1234));
    for (Fixture& p : packer_fixtures())
        f.push_back(std::move(p));
    return f;
}

TEST(RobustnessFixtures, UnpackWhole)
{
    for (const Fixture& f : all_fixtures()) {
        SCOPED_TRACE(f.name);
        Bytes out;
        EXPECT_EQ(unpack_both(f.archive, with_key(f.key), &out), RESULT_OK);
        EXPECT_EQ(out, f.plain);
        if (f.key != 0) {
            EXPECT_EQ(unpack_both(f.archive, with_key(0), &out), RESULT_KEY_REQUIRED);
            EXPECT_EQ(unpack_both(f.archive, with_key(f.key ^ 0x0100), &out), RESULT_UNPACKED_CRC);
        }
    }
}

// Header sizes as they were: the packed data no longer fit.
TEST(RobustnessTruncation, HeaderKeptFailsBeforeDecoding)
{
    for (const Fixture& f : all_fixtures()) {
        SCOPED_TRACE(f.name);
        for (size_t cut = 0; cut < f.archive.size(); ++cut) {
            SCOPED_TRACE(cut);
            Bytes a(f.archive.begin(), f.archive.begin() + static_cast<ptrdiff_t>(cut));
            Bytes out;
            EXPECT_EQ(unpack_checked(a, with_key(f.key), &out),
                      cut < HEADER_LEN ? RESULT_BAD_MAGIC : RESULT_BAD_SIZE);
        }
    }
}

// Packed size and CRC fitted to the shorter body, so the decoder meets the
// missing bytes. Bytes past the end read as 0 and up to OVERRUN_SLACK of them
// are tolerated, so dropping up to that many zero bytes changes nothing. Any
// other cut must end in the CRC judgement; it may even pass, when the bits
// read as 0 instead pick equal bytes (a match into a run of one byte value).
TEST(RobustnessTruncation, PackedRefittedReachesDecoder)
{
    for (const Fixture& f : all_fixtures()) {
        SCOPED_TRACE(f.name);
        for (size_t cut = HEADER_LEN; cut < f.archive.size(); ++cut) {
            SCOPED_TRACE(cut);
            Bytes a(f.archive.begin(), f.archive.begin() + static_cast<ptrdiff_t>(cut));
            refit_packed(&a);
            bool harmless = f.archive.size() - cut <= OVERRUN_SLACK &&
                            std::all_of(f.archive.begin() + static_cast<ptrdiff_t>(cut),
                                        f.archive.end(), [](uint8_t b) { return b == 0; });
            Bytes out;
            int result = unpack_checked(a, with_key(f.key), &out);
            if (harmless) {
                EXPECT_EQ(result, RESULT_OK);
                EXPECT_EQ(out, f.plain);
            } else {
                EXPECT_TRUE(result == RESULT_UNPACKED_CRC || result == RESULT_OK)
                    << "result " << result;
            }
        }
    }
}

// Every single-bit flip of the packed data, packed CRC recomputed. The flag
// bits have fixed outcomes; any other flip may in principle still decode to
// bytes with the right CRC, so only the invariants are asserted for those.
TEST(RobustnessBitFlips, EveryPackedBit)
{
    for (const Fixture& f : all_fixtures()) {
        SCOPED_TRACE(f.name);
        const unsigned first_flag = f.method == 2 ? 7 : 0;
        const unsigned scramble_flag = f.method == 2 ? 6 : 1;
        for (size_t i = HEADER_LEN; i < f.archive.size(); ++i) {
            for (unsigned bit = 0; bit < 8; ++bit) {
                SCOPED_TRACE(testing::Message() << "byte " << i << " bit " << bit);
                Bytes a = f.archive;
                a[i] ^= static_cast<uint8_t>(1u << bit);
                refit_packed(&a);
                Bytes out;
                int result = unpack_checked(a, with_key(f.key), &out);
                if (i == HEADER_LEN && bit == first_flag) {
                    EXPECT_EQ(result, RESULT_OK);
                    EXPECT_EQ(out, f.plain);
                } else if (i == HEADER_LEN && bit == scramble_flag) {
                    // Only decides whether a missing key is refused; a given
                    // key is applied either way.
                    EXPECT_EQ(result, f.key == 0 ? RESULT_KEY_REQUIRED : RESULT_OK);
                    if (f.key != 0) {
                        EXPECT_EQ(out, f.plain);
                    }
                } else {
                    EXPECT_TRUE(result == RESULT_UNPACKED_CRC || result == RESULT_OK)
                        << "result " << result;
                }
            }
        }
    }
}

// Every single-bit flip of the header, packed CRC left as it was.
TEST(RobustnessBitFlips, EveryHeaderBit)
{
    for (const Fixture& f : all_fixtures()) {
        SCOPED_TRACE(f.name);
        ASSERT_NE(header_out_crc(f.archive), 0);  // so a method without decoder must fail
        for (size_t i = 0; i < HEADER_LEN; ++i) {
            for (unsigned bit = 0; bit < 8; ++bit) {
                SCOPED_TRACE(testing::Message() << "byte " << i << " bit " << bit);
                Bytes a = f.archive;
                a[i] ^= static_cast<uint8_t>(1u << bit);
                Bytes out;
                int result = unpack_checked(a, with_key(f.key), &out);
                bool grew = header_out_len(a) > header_out_len(f.archive);
                if (i < 3) {
                    EXPECT_EQ(result, RESULT_BAD_MAGIC);
                } else if (i == 3 && bit < 2) {
                    // Methods 0 and 3 decode nothing, but read the flag bits
                    // the method-1 way.
                    bool scrambled = (a[HEADER_LEN] & 2) != 0;
                    EXPECT_EQ(result,
                              scrambled && f.key == 0 ? RESULT_KEY_REQUIRED : RESULT_UNPACKED_CRC);
                } else if (i == 3) {
                    // Only the low two bits name the method.
                    EXPECT_EQ(result, RESULT_OK);
                    EXPECT_EQ(out, f.plain);
                } else if (i < 8) {
                    // A larger size sends the decoder past the end of the stream.
                    if (grew) {
                        EXPECT_EQ(result, RESULT_UNPACKED_CRC);
                    } else {
                        EXPECT_TRUE(result == RESULT_UNPACKED_CRC || result == RESULT_OK);
                    }
                } else if (i < 12) {
                    bool longer = (a[i] & (1u << bit)) != 0;
                    EXPECT_EQ(result, longer ? RESULT_BAD_SIZE : RESULT_PACKED_CRC);
                } else if (i < 14) {
                    EXPECT_EQ(result, RESULT_UNPACKED_CRC);
                } else if (i < 16) {
                    EXPECT_EQ(result, RESULT_PACKED_CRC);
                } else {
                    EXPECT_EQ(result, RESULT_OK);  // informative bytes
                    EXPECT_EQ(out, f.plain);
                }
            }
        }
    }
}

// Archives longer than one load of the staging buffer, damaged right where
// the second load begins: words, peeks and raw bytes cross it at every
// alignment.
TEST(RobustnessLong, DamageAtTheStagingReload)
{
    const size_t reload = HEADER_LEN + STAGING_REFILL_POS;  // input index of the second load
    for (unsigned shift = 0; shift < 48; ++shift) {
        for (const Fixture& f : {make_fixture("long_m1", 1, long_m1_stream(shift)),
                                 make_fixture("long_m2", 2, long_m2_stream(shift))}) {
            SCOPED_TRACE(testing::Message() << f.name << " shift " << shift);
            Bytes out;
            EXPECT_EQ(unpack_checked(f.archive, {}, &out), RESULT_OK);
            EXPECT_EQ(out, f.plain);
            if (shift >= 4)
                continue;  // the damage below is the same at every alignment
            for (size_t cut = reload - 4; cut <= reload + 4; ++cut) {
                Bytes a(f.archive.begin(), f.archive.begin() + static_cast<ptrdiff_t>(cut));
                refit_packed(&a);
                EXPECT_EQ(unpack_checked(a, {}, &out), RESULT_UNPACKED_CRC) << "cut " << cut;
            }
            for (size_t i = reload - 3; i <= reload + 3; ++i) {
                for (unsigned bit = 0; bit < 8; ++bit) {
                    Bytes a = f.archive;
                    a[i] ^= static_cast<uint8_t>(1u << bit);
                    refit_packed(&a);
                    int result = unpack_checked(a, {}, &out);
                    EXPECT_TRUE(result == RESULT_UNPACKED_CRC || result == RESULT_OK)
                        << "byte " << i << " bit " << bit << ": result " << result;
                }
            }
        }
    }
}

Bytes with_unpacked_size(Bytes a, uint32_t len)
{
    set_be(a.data() + 4, len, 4);
    return a;
}

Bytes with_unpacked_crc(Bytes a, uint16_t crc)
{
    set_be(a.data() + 12, crc, 2);
    return a;
}

Bytes with_method(Bytes a, uint8_t method)
{
    a[3] = method;
    return a;
}

// The packed size stops `short_by` bytes before the stream does, though the
// rest of the stream still follows in the input.
Bytes with_short_packed(Bytes a, uint32_t short_by)
{
    uint32_t body_len = static_cast<uint32_t>(a.size() - HEADER_LEN - short_by);
    set_be(a.data() + 8, body_len, 4);
    set_be(a.data() + 14, ref_crc16(0, a.data() + HEADER_LEN, body_len), 2);
    return a;
}

Bytes with_tail(Bytes a, const Bytes& tail)
{
    a.insert(a.end(), tail.begin(), tail.end());
    return a;
}

// `n` bytes of `fill` as packed data, with the CRC of nothing in particular.
Bytes filled_archive(uint8_t method, size_t n, uint8_t fill, uint32_t unpacked_size)
{
    return make_archive(method, Bytes(n, fill), unpacked_size, 0x1234);
}

UnpackSettings switches(uint16_t key, uint16_t history_len, uint32_t method)
{
    UnpackSettings s;
    s.lit_key = key;
    s.history_len = history_len;
    s.stream_method = method;
    return s;
}

// Literal 'z', distance-1 matches up to `filled` bytes in all, then optionally
// a 2-byte match from `reach` back, and a last run of `tail` literals.
Stream m1_fill(uint32_t filled, uint32_t reach = 0, uint32_t tail = 0)
{
    M1Chunk c;
    Bytes first = {'z'};
    for (uint32_t left = filled - 1; left != 0;) {
        uint32_t len = std::min<uint32_t>(left, 32769);
        if (left - len == 1)  // a match is at least 2 long
            --len;
        c.commands.push_back({first, 1, len});
        first.clear();
        left -= len;
    }
    if (reach != 0)
        c.commands.push_back({{}, reach, 2});
    c.commands.push_back({Bytes(tail, 'y')});
    return m1_stream({c});
}

// Literal 'w', distance-1 matches up to `filled` bytes, then a 3-byte match
// from `reach` back and a chunk end.
Stream m2_fill(uint32_t filled, uint32_t reach)
{
    std::vector<M2Token> t = {m2_lit('w')};
    for (uint32_t left = filled - 1; left != 0;) {
        uint32_t len = std::min<uint32_t>(left, 263);
        if (left - len == 1)
            --len;
        t.push_back(m2_match(len, 1));
        left -= len;
    }
    t.push_back(m2_match(3, reach));
    t.push_back(m2_end());
    return m2_stream(t);
}

struct HostileCase {
    std::string name;
    Bytes archive;
    UnpackSettings settings;
    int result;
    Bytes plain;  // compared when the result is RESULT_OK
    // When given: a broken stream ends at once, so exactly these bytes were
    // decoded before the failure.
    std::optional<Bytes> produced = std::nullopt;
};

HostileCase unpacks(std::string name, Bytes archive, Bytes plain, UnpackSettings s = {})
{
    return {std::move(name), std::move(archive), s, RESULT_OK, std::move(plain)};
}

HostileCase fails(std::string name, Bytes archive, std::optional<Bytes> produced,
                  UnpackSettings s = {})
{
    return {std::move(name), std::move(archive), s, RESULT_UNPACKED_CRC, {}, std::move(produced)};
}

HostileCase refused(std::string name, Bytes archive, int result, UnpackSettings s = {})
{
    return {std::move(name), std::move(archive), s, result, {}};
}

Bytes cut_packed(Bytes a, size_t drop)
{
    // Not resize: GCC 12 sees a growing resize there and warns of its bounds.
    a.erase(a.end() - static_cast<ptrdiff_t>(drop), a.end());
    refit_packed(&a);
    return a;
}

// Single-code tables (run 1, distance 1, length 2) and two commands whose
// length code is a 1, which no entry matches; 'a' comes before it.
Bytes m1_unmatched_code()
{
    Method1Writer w;
    w.flags(0, 0);
    w.table({0, 1});  // run table: slot 1 has the code 0
    w.table({1});     // distance and length tables: slot 0 has the code 0
    w.table({1});
    w.bits(2, 16);  // commands
    w.bits(0, 1);   // run 1
    w.raw('a');
    w.bits(0, 1);  // distance 1
    w.bits(1, 1);  // no such length code
    w.bits(0, 16);
    return w.bytes();
}

std::vector<HostileCase> hostile_cases()
{
    const Fixture m1 = make_fixture("m1", 1, longer_m1_stream());
    const Fixture m2 = make_fixture("m2", 2, longer_m2_stream());
    const Bytes a = {'a'};
    const uint16_t crc_a = ref_crc16(a);
    const Bytes nothing;

    std::vector<HostileCase> c;
    for (const Fixture* f : {&m1, &m2}) {
        std::string m = f->method == 1 ? "m1 " : "m2 ";
        // Past the stream a method-1 decoder meets only empty chunks.
        std::optional<Bytes> whole_stream;
        if (f->method == 1)
            whole_stream = f->plain;
        for (uint32_t len : {0xFFFFFFFFu, 0x80000000u, OUTPUT_LIMIT + 1})
            c.push_back(fails(m + "unpacked size " + std::to_string(len),
                              with_unpacked_size(f->archive, len), whole_stream));
        c.push_back(unpacks(m + "bytes after the archive", with_tail(f->archive, {0xFF, 0, 0x5A}),
                            f->plain));
        // The reader is bounded by the input, not by the packed size.
        c.push_back(unpacks(m + "packed size short of the stream", with_short_packed(f->archive, 5),
                            f->plain));
        c.push_back(fails(m + "body of zeros", filled_archive(f->method, 64, 0x00, 100),
                          f->method == 1 ? std::optional(nothing) : std::nullopt));
        c.push_back(unpacks(m + "body of zeros, nothing to unpack",
                            make_archive(f->method, Bytes(64, 0x00), 0, 0), {}));
        // 0xFF sets the scramble flag too.
        c.push_back(refused(m + "body of 0xFF without key",
                            filled_archive(f->method, 64, 0xFF, 100), RESULT_KEY_REQUIRED));
        c.push_back(fails(m + "body of 0xFF", filled_archive(f->method, 64, 0xFF, 100), nothing,
                          with_key(7)));
        c.push_back(fails(m + "body of one byte",
                          make_archive(f->method, Bytes(1, 0x00), 1, 0x1234), std::nullopt));
    }
    c.push_back(
        unpacks("method 3 decodes nothing", with_unpacked_crc(with_method(m1.archive, 3), 0), {}));
    c.push_back(
        refused("method 0 decodes nothing", with_method(m1.archive, 0x04), RESULT_UNPACKED_CRC));
    c.push_back(refused("method 3 still reads the scramble flag", make_archive(3, {0x02}, 5, 0),
                        RESULT_KEY_REQUIRED));
    c.push_back(unpacks("method 3 with a key", make_archive(3, {0x02}, 5, 0), {}, with_key(9)));

    c.push_back(fails("m1 endless empty chunks",
                      make_archive(1, m1_stream(std::vector<M1Chunk>(300)).body, 1, crc_a),
                      nothing));
    c.push_back(
        fails("m2 endless empty chunks",
              make_archive(2, m2_stream(std::vector<M2Token>(300, m2_end())).body, 1, crc_a),
              std::nullopt));

    // Where the produced bytes carry the header's CRC, an early end must fail
    // all the same.
    M1Chunk before_start;
    before_start.commands = {{a, 2, 3}, {}};
    M1Chunk from_nothing;
    from_nothing.commands = {{{}, 1, 2}, {a}};
    c.push_back(fails("m1 match before the start",
                      make_archive(1, m1_stream({before_start}).body, 4, 1), a));
    c.push_back(fails("m1 match before the start, CRC of what came before",
                      make_archive(1, m1_stream({before_start}).body, 1, crc_a), a));
    c.push_back(fails("m1 match before any byte",
                      make_archive(1, m1_stream({from_nothing}).body, 3, 1), nothing));
    c.push_back(
        fails("m2 short match before the start",
              make_archive(2, m2_stream({m2_lit('a'), m2_match(2, 2), m2_end()}).body, 3, 1), a));
    c.push_back(fails(
        "m2 match before the start, CRC of what came before",
        make_archive(2, m2_stream({m2_lit('a'), m2_match(9, 4096), m2_end()}).body, 1, crc_a), a));
    c.push_back(fails("m2 match before any byte",
                      make_archive(2, m2_stream({m2_match(3, 1), m2_end()}).body, 3, 1), nothing));
    c.push_back(
        fails("m1 code that matches no entry", make_archive(1, m1_unmatched_code(), 1, crc_a), a));

    // A run cut off by the end of the input: the reads past it give 0, and
    // the one beyond the slack ends the stream, even when what came before
    // carries the header's CRC.
    M1Chunk ten;
    ten.commands = {{text_bytes("0123456789")}};
    const Bytes cut1 = {'0', '1', '2', 0, 0};
    c.push_back(
        fails("m1 run cut by the end of the input",
              with_unpacked_crc(cut_packed(make_archive(1, m1_stream({ten})), 7), ref_crc16(cut1)),
              cut1));
    const Bytes cut2 = {'a', 'b', 'c', 0, 0};
    Stream twelve = m2_stream({m2_run(text_bytes("abcdefghijkl")), m2_end()});
    c.push_back(fails("m2 run cut by the end of the input",
                      with_unpacked_crc(cut_packed(make_archive(2, twelve), 10), ref_crc16(cut2)),
                      cut2));

    // The first slide comes with byte 0xFFFF - history_len + 1, which is still
    // read from the full window; right after it only history_len + 1 bytes
    // stand behind the cursor.
    Stream reach1 = m1_fill(0xFFFF - 0x1000, 8192);
    c.push_back(fails("m1 distance beyond a 0x1000 history", make_archive(1, reach1),
                      Bytes(0xFFFF - 0x1000 + 1, 'z'), switches(0, 0xFFFF, 2)));
    c.push_back(
        unpacks("m1 distance within a 0x8000 history", make_archive(1, reach1), reach1.plain));
    Stream reach2 = m2_fill(0xFFFF - 0x400, 4096);
    c.push_back(fails("m2 distance beyond a 0x400 history", make_archive(2, reach2),
                      Bytes(0xFFFF - 0x400 + 1, 'w'), switches(0, 0x400, 2)));
    c.push_back(unpacks("m2 distance within a 0x1000 history", make_archive(2, reach2),
                        reach2.plain, switches(0, 0xFFFF, 2)));

    // The output image holds exactly OUTPUT_LIMIT bytes.
    Stream full = m1_fill(OUTPUT_LIMIT);
    c.push_back(unpacks("m1 output fills the image", make_archive(1, full), full.plain));
    c.push_back(
        fails("m1 match past the image", make_archive(1, m1_fill(OUTPUT_LIMIT + 1)), std::nullopt));
    c.push_back(fails("m1 run past the image", make_archive(1, m1_fill(OUTPUT_LIMIT - 10, 0, 11)),
                      std::nullopt));
    return c;
}

TEST(RobustnessHostile, Table)
{
    for (const HostileCase& hc : hostile_cases()) {
        SCOPED_TRACE(hc.name);
        Bytes out;
        int result = unpack_both(hc.archive, hc.settings, &out);
        EXPECT_EQ(result, hc.result);
        if (hc.result == RESULT_OK) {
            EXPECT_EQ(out, hc.plain);
        }
        if (hc.produced) {
            Bytes produced;
            unpack_reusing_image(hc.archive, hc.settings, &out, &produced);
            EXPECT_EQ(produced, *hc.produced);
        }
    }
}

// An archive in a file that is cut short once the packed CRC has passed (the
// sink's start), as a file shrinking under a run, or a device failing, does:
// the load that meets the cut fails, and the run is a read error, whatever
// the decoder made of the zeros it read instead.
TEST(RobustnessReadError, FileCutWhileDecoding)
{
    struct Cut {
        int fd;
        off_t at;  // file length the cut leaves; -1: none
        bool started = false;
    };
    const uint64_t lead = 100;  // the archive stands behind other bytes
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("qeb_cut_" + std::to_string(::getpid()));
    for (const Fixture& f : {make_fixture("long_m1", 1, long_m1_stream(0)),
                             make_fixture("long_m2", 2, long_m2_stream(0))}) {
        ASSERT_GT(f.archive.size(), HEADER_LEN + STAGING_REFILL_POS + 2u) << "two loads at least";
        const int64_t first_piece = HEADER_LEN + STAGING_REFILL_POS;
        const int64_t cuts[] = {-1,
                                HEADER_LEN + 5,
                                first_piece,
                                first_piece + 1,
                                first_piece + 2,
                                static_cast<int64_t>(f.archive.size()) - 1};
        for (int64_t cut : cuts) {
            SCOPED_TRACE(testing::Message() << f.name << " cut at " << cut);
            {
                std::ofstream file(path, std::ios::binary);
                const Bytes before(lead, 0xA5);
                file.write(reinterpret_cast<const char*>(before.data()), lead);
                file.write(reinterpret_cast<const char*>(f.archive.data()),
                           static_cast<std::streamsize>(f.archive.size()));
            }
            const int fd = ::open(path.string().c_str(), O_RDWR);
            ASSERT_GE(fd, 0);
            InputSource source;
            ASSERT_TRUE(file_source(fd, lead, &source));
            Cut state{fd, cut < 0 ? -1 : static_cast<off_t>(lead + cut)};
            Bytes output;
            struct Both {
                Bytes* output;
                Cut* cut;
            } both{&output, &state};
            OutputSink sink;
            sink.opaque = &both;
            sink.start = [](void* opaque, const ArchiveHeader*) {
                Cut* c = static_cast<Both*>(opaque)->cut;
                c->started = true;
                if (c->at >= 0) {
                    EXPECT_EQ(::ftruncate(c->fd, c->at), 0);
                }
            };
            sink.write = [](void* opaque, const uint8_t* data, size_t n) {
                Bytes* out = static_cast<Both*>(opaque)->output;
                out->insert(out->end(), data, data + n);
            };
            const int result = unpack_source(source, {}, sink);
            ::close(fd);
            EXPECT_TRUE(state.started) << "the packed CRC pass read the whole archive";
            if (cut < 0) {
                EXPECT_EQ(result, RESULT_OK);
                EXPECT_EQ(output, f.plain);
            } else {
                EXPECT_EQ(result, RESULT_READ_ERROR);
            }
        }
    }
    std::filesystem::remove(path);
}

// A file cut short before the run, below the end its header gives: the
// packed CRC check cannot read it all, and the run is a read error before
// anything reaches the sink, with or without the writer thread.
TEST(RobustnessReadError, FileCutBeforeTheRun)
{
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("qeb_cut_early_" + std::to_string(::getpid()));
    for (const Fixture& f : {make_fixture("long_m1", 1, long_m1_stream(0)),
                             make_fixture("long_m2", 2, long_m2_stream(0))}) {
        for (bool background : {false, true}) {
            SCOPED_TRACE(testing::Message() << f.name << (background ? " writer thread" : ""));
            {
                std::ofstream file(path, std::ios::binary);
                file.write(reinterpret_cast<const char*>(f.archive.data()),
                           static_cast<std::streamsize>(f.archive.size()));
            }
            const int fd = ::open(path.string().c_str(), O_RDWR);
            ASSERT_GE(fd, 0);
            InputSource source;
            ASSERT_TRUE(file_source(fd, 0, &source));
            ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(f.archive.size() / 2)), 0);
            struct Seen {
                int starts = 0, writes = 0;
            } seen;
            OutputSink sink;
            sink.opaque = &seen;
            sink.start = [](void* opaque, const ArchiveHeader*) {
                ++static_cast<Seen*>(opaque)->starts;
            };
            sink.write = [](void* opaque, const uint8_t*, size_t) {
                ++static_cast<Seen*>(opaque)->writes;
            };
            sink.background = background;
            sink.background_min_len = 0;
            UnpackReport report;
            EXPECT_EQ(unpack_source(source, {}, sink, &report), RESULT_READ_ERROR);
            ::close(fd);
            EXPECT_EQ(seen.starts, 0);
            EXPECT_EQ(seen.writes, 0);
            EXPECT_EQ(report.produced, 0u);
        }
    }
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace qeb
