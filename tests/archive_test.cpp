#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "archive/crc16.h"
#include "archive/format.h"
#include "archive/header.h"
#include "stream_writer.h"
#include "unpack/unpack.h"
#include "unpack_harness.h"

namespace qeb {
namespace {

// A method-1 body that unpacks to "abc" (the first example stream).
const Bytes ABC_PACKED = hex_bytes("0C 80 00 20 00 40 61 62 63");
const Bytes ABC = {'a', 'b', 'c'};

TEST(ArchiveHeader, ChecksInOrder)
{
    const Bytes good = make_archive(1, ABC_PACKED, ABC);
    auto with = [&](size_t at, uint8_t v) {
        Bytes a = good;
        a[at] = v;
        return a;
    };
    auto with_packed_size = [&](uint32_t size) {
        Bytes a = good;
        for (int i = 0; i < 4; ++i)
            a[8 + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
        return a;
    };
    Bytes trailing = good;
    trailing.push_back(0x5A);  // after the body: outside the packed CRC
    Bytes packed_crc_off = good;
    packed_crc_off[15] ^= 1;
    Bytes packed_byte_off = good;
    packed_byte_off[20] ^= 0x40;
    Bytes empty_packed = make_archive(1, {}, 0, 0);
    Bytes method2 = make_archive(0x06, hex_bytes("1E 41 00"), Bytes{'A'});

    struct Case {
        const char* name;
        Bytes archive;
        int result;
        Bytes output = {};
    };
    const Case cases[] = {
        {"packed size = input - 18", good, RESULT_OK, ABC},
        {"17 bytes", Bytes(good.begin(), good.begin() + 17), RESULT_BAD_MAGIC},
        {"empty input", {}, RESULT_BAD_MAGIC},
        {"lowercase magic", with(0, 'q'), RESULT_BAD_MAGIC},
        {"lowercase last magic byte", with(2, 'b'), RESULT_BAD_MAGIC},
        {"18 bytes, packed size 0", empty_packed, RESULT_OK},
        {"byte after the body", trailing, RESULT_OK, ABC},
        {"packed size one over", with_packed_size(static_cast<uint32_t>(ABC_PACKED.size() + 1)),
         RESULT_BAD_SIZE},
        {"huge packed size", with_packed_size(0xFFFFFFFF), RESULT_BAD_SIZE},
        // A bad size is reported before a bad CRC.
        {"size then crc",
         [&] {
             Bytes a = with_packed_size(0x7FFFFFF0);
             a[15] ^= 1;
             return a;
         }(),
         RESULT_BAD_SIZE},
        {"packed CRC field changed", packed_crc_off, RESULT_PACKED_CRC},
        {"packed byte changed", packed_byte_off, RESULT_PACKED_CRC},
        {"byte 16 ignored", with(16, 0xEE), RESULT_OK, ABC},
        {"byte 17 ignored", with(17, 0x77), RESULT_OK, ABC},
        {"method 0x81 is 1", with(3, 0x81), RESULT_OK, ABC},
        {"method 0x05 is 1", with(3, 0x05), RESULT_OK, ABC},
        {"method 0x06 is 2", method2, RESULT_OK, {'A'}},
    };
    for (const Case& c : cases) {
        Bytes out;
        EXPECT_EQ(unpack_buffer(c.archive.data(), c.archive.size(), {}, &out), c.result) << c.name;
        EXPECT_EQ(out, c.output) << c.name;
    }
}

TEST(ArchiveHeader, ReadsFieldsBigEndian)
{
    Bytes a = {'Q', 'E', 'B',  0x06, 0x01, 0x02, 0x03, 0x04, 0,    0,
               0,   2,   0xAB, 0xCD, 0x12, 0x34, 0xFF, 0x7E, 0x10, 0x20};
    ArchiveHeader h;
    ASSERT_EQ(check_header(a.data(), a.size(), &h), RESULT_OK);
    EXPECT_EQ(h.method, 2u);
    EXPECT_EQ(h.target_len, 0x01020304u);
    EXPECT_EQ(h.body_len, 2u);
    EXPECT_EQ(h.expect_out_crc, 0xABCD);
    EXPECT_EQ(h.expect_body_crc, 0x1234);
    EXPECT_EQ(h.overlap_margin, 0xFF);
    EXPECT_EQ(h.chunk_count, 0x7E);
    EXPECT_EQ(check_header(a.data(), a.size() - 1, &h), RESULT_BAD_SIZE);
    EXPECT_EQ(check_header(a.data(), 17, &h), RESULT_BAD_MAGIC);
    // The packed CRC is checked over exactly the packed bytes.
    Bytes out;
    EXPECT_EQ(unpack_buffer(a.data(), a.size(), {}, &out), RESULT_PACKED_CRC);
    a[14] = static_cast<uint8_t>(ref_crc16({0x10, 0x20}) >> 8);
    a[15] = static_cast<uint8_t>(ref_crc16({0x10, 0x20}));
    RunOutcome r = run_archive(a);
    EXPECT_NE(r.result, RESULT_PACKED_CRC);
    EXPECT_TRUE(r.report.header_read);
    EXPECT_EQ(r.report.input_len, a.size());
}

TEST(ArchiveHeader, MethodsWithoutDecoder)
{
    // Methods 0 and 3 still read the flag bits (LSB first) and produce nothing.
    for (uint8_t method : {0x00, 0x04, 0x03, 0xFF}) {
        Bytes out;
        Bytes zero_crc = make_archive(method, {0x00, 0x00}, 5, 0);
        EXPECT_EQ(unpack_buffer(zero_crc.data(), zero_crc.size(), {}, &out), RESULT_OK)
            << int(method);
        EXPECT_TRUE(out.empty());
        Bytes other_crc = make_archive(method, {0x00, 0x00}, 0, 1);
        EXPECT_EQ(unpack_buffer(other_crc.data(), other_crc.size(), {}, &out), RESULT_UNPACKED_CRC)
            << int(method);
        Bytes keyed = make_archive(method, {0x02, 0x00}, 0, 0);
        EXPECT_EQ(unpack_buffer(keyed.data(), keyed.size(), {}, &out), RESULT_KEY_REQUIRED)
            << int(method);
        EXPECT_EQ(unpack_buffer(keyed.data(), keyed.size(), {.lit_key = 1}, &out), RESULT_OK)
            << int(method);
    }
}

// `filled` bytes of 'z' (a literal, then distance-1 matches), so that the
// next byte put meets a full window, then a match from `dist` back: its first
// byte is read before the window slides, its second right after, when only
// history_len + 1 bytes stand behind the cursor.
Bytes reach_archive(uint8_t method, uint32_t filled, uint32_t dist)
{
    const uint32_t longest = method == 1 ? 32769 : 263;
    std::vector<uint32_t> lengths;
    for (uint32_t left = filled - 1; left != 0;) {
        uint32_t len = std::min(left, longest);
        if (left - len == 1)  // a match is at least 2 long
            --len;
        lengths.push_back(len);
        left -= len;
    }
    if (method == 1) {
        Method1Writer w;
        w.flags(0, 0);
        w.chunk(static_cast<uint32_t>(lengths.size()) + 2);
        w.run({'z'});
        for (uint32_t len : lengths) {
            w.match(1, len);
            w.run({});
        }
        w.match(dist, 2);
        w.run({});
        return make_archive(1, w.bytes(), w.expected());
    }
    Method2Writer w;
    w.flags(0, 0);
    w.literal('z');
    for (uint32_t len : lengths)
        w.match(len, 1);
    w.match(3, dist);
    w.chunk_end(0);
    return make_archive(2, w.bytes(), w.expected());
}

// The history a run keeps follows the configured method (and -d), never the
// header's method: it shows in the size of the first block the window hands
// out and in how far a match reaches right after that slide.
TEST(HistorySizing, RunKeepsTheConfiguredMethodsHistory)
{
    struct Case {
        uint8_t archive_method;
        UnpackSettings settings;
        uint32_t history;
    };
    const Case cases[] = {
        {1, {}, 0x8000},
        {1, {.stream_method = 2}, 0x1000},
        {1, {.history_len = 0x400}, 0x400},
        {1, {.history_len = 0x8000}, 0x8000},
        {1, {.history_len = 0x9000}, 0x8000},
        {1, {.history_len = 0x800, .stream_method = 2}, 0x800},
        {1, {.history_len = 0x1001, .stream_method = 2}, 0x1000},
        {2, {}, 0x8000},
        {2, {.stream_method = 2}, 0x1000},
        {2, {.history_len = 0x800, .stream_method = 2}, 0x800},
        {2, {.history_len = 0x2000}, 0x2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "method " << int(c.archive_method) << " history " << std::hex << c.history);
        const uint32_t per_slide = WINDOW_LEN - c.history;
        const uint32_t longest = c.archive_method == 1 ? 32768 : 4096;
        // Within what was produced before the match, too.
        const uint32_t served = std::min({c.history + 1, longest, per_slide});
        Bytes archive = reach_archive(c.archive_method, per_slide, served);
        struct Blocks {
            std::vector<size_t> sizes;
        } blocks;
        OutputSink sink;
        sink.opaque = &blocks;
        sink.write = [](void* opaque, const uint8_t*, size_t n) {
            static_cast<Blocks*>(opaque)->sizes.push_back(n);
        };
        EXPECT_EQ(unpack_source(memory_source(archive.data(), archive.size()), c.settings, sink),
                  RESULT_OK);
        ASSERT_FALSE(blocks.sizes.empty());
        EXPECT_EQ(blocks.sizes[0], per_slide);
        if (c.history + 2 <= longest) {
            RunOutcome r =
                run_archive(reach_archive(c.archive_method, per_slide, c.history + 2), c.settings);
            EXPECT_EQ(r.result, RESULT_UNPACKED_CRC);
            EXPECT_TRUE(r.report.early_end);
            EXPECT_EQ(r.output.size(), per_slide + 1) << "the first byte of the match is served";
        }
    }
}

TEST(UnpackArchive, KeyOutcomes)
{
    // Scrambled two-run stream with trailing bytes after the body.
    Method1Writer w(0x1234);
    w.flags(0, 1);
    w.chunk(2);
    w.run({'h', 'i'});
    w.match(1, 3);
    w.run({'!'});
    Bytes archive = make_archive(1, w.bytes(), w.expected());
    archive.insert(archive.end(), {0xDE, 0xAD});

    RunOutcome ok = run_archive(archive, {.lit_key = 0x1234});
    EXPECT_EQ(ok.result, RESULT_OK);
    EXPECT_EQ(ok.output, w.expected());

    RunOutcome wrong_key = run_archive(archive, {.lit_key = 0x4321});
    EXPECT_EQ(wrong_key.result, RESULT_UNPACKED_CRC);

    RunOutcome no_key = run_archive(archive);
    EXPECT_EQ(no_key.result, RESULT_KEY_REQUIRED);
    EXPECT_TRUE(no_key.output.empty());

    Bytes bad_crc = archive;
    bad_crc[18] ^= 1;
    RunOutcome packed = run_archive(bad_crc, {.lit_key = 0x1234});
    EXPECT_EQ(packed.result, RESULT_PACKED_CRC);
    EXPECT_TRUE(packed.output.empty());
}

}  // namespace
}  // namespace qeb
