#include <gtest/gtest.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "archive/crc16.h"
#include "io/fs.h"
#include "io/input.h"
#include "io/output_file.h"
#include "io/window.h"
#include "stream_writer.h"
#include "unpack_harness.h"

namespace qeb {
namespace {

// Never 0, so a byte read as 0 is known to stand past the end of the input.
uint8_t pattern_byte(size_t i)
{
    return static_cast<uint8_t>(1 + (i * 7 + i / 253) % 255);
}

// A context whose staging buffer is set up as unpack_source sets it before
// the first fetch, over an 18-byte header and a body of body_len bytes.
struct StagingRig {
    Bytes input;
    Bytes staging = Bytes(STAGING_LEN, 0xCC);
    InputSource source;
    InputReader ctx;

    explicit StagingRig(size_t body_len) : input(HEADER_LEN + body_len)
    {
        for (size_t i = 0; i < input.size(); ++i)
            input[i] = pattern_byte(i);
        source = memory_source(input.data(), input.size());
        start_input(&ctx, &source, staging.data(), HEADER_LEN);
    }
    // Body byte k as the reader must present it: 0 past the end.
    uint8_t body(size_t k) const
    {
        return k + HEADER_LEN < input.size() ? input[HEADER_LEN + k] : 0;
    }
};

TEST(StagingBuffer, FirstLoadAndLookAhead)
{
    struct Case {
        size_t body_len;
        uint32_t cursor_after;  // next_load after the first fetch
        bool look_ahead0, look_ahead1;
    };
    const Case cases[] = {
        {0x10002, HEADER_LEN + 0xFFFD, true, true},
        {0xFFFE, HEADER_LEN + 0xFFFD, true, false},
        {0xFFFD, HEADER_LEN + 0xFFFD, false, false},
        {5, HEADER_LEN + 5, false, false},
        {0, HEADER_LEN, false, false},
    };
    for (const Case& c : cases) {
        StagingRig rig(c.body_len);
        EXPECT_EQ(fetch_byte(&rig.ctx), rig.body(0)) << c.body_len;
        EXPECT_EQ(rig.ctx.next_load, c.cursor_after) << c.body_len;
        EXPECT_EQ(rig.staging[0xFFFD], c.look_ahead0 ? rig.input[HEADER_LEN + 0xFFFD] : 0)
            << c.body_len;
        EXPECT_EQ(rig.staging[0xFFFE], c.look_ahead1 ? rig.input[HEADER_LEN + 0xFFFE] : 0)
            << c.body_len;
        if (c.body_len < 0xFFFD) {
            EXPECT_EQ(rig.staging[c.body_len], 0) << c.body_len;
        }
        EXPECT_EQ(fetch_overrun(&rig.ctx), 1 - int64_t(c.body_len)) << c.body_len;
    }
}

// Walks far past the end of inputs around the piece size: every fetched and
// every peeked byte is the input byte it stands for, or 0 past the end.
TEST(StagingBuffer, WalkPastTheEnd)
{
    for (size_t body_len : {size_t{0}, size_t{1}, size_t{0xFFFC}, size_t{0xFFFD}, size_t{0xFFFE},
                            size_t{0xFFFF}, size_t{2 * 0xFFFD + 1}}) {
        StagingRig rig(body_len);
        const size_t total = body_len + 0x10003;
        size_t bad_fetch = SIZE_MAX, bad_peek = SIZE_MAX, bad_state = SIZE_MAX;
        for (size_t i = 0; i < total; ++i) {
            if (i > 0 && bad_peek == SIZE_MAX &&
                (rig.ctx.cursor[0] != rig.body(i) || rig.ctx.cursor[1] != rig.body(i + 1)))
                bad_peek = i;
            if (fetch_byte(&rig.ctx) != rig.body(i) && bad_fetch == SIZE_MAX)
                bad_fetch = i;
            bool state_ok = rig.ctx.cursor >= rig.staging.data() &&
                            rig.ctx.cursor <= rig.staging.data() + STAGING_REFILL_POS &&
                            rig.ctx.next_load <= rig.input.size() &&
                            fetch_overrun(&rig.ctx) == int64_t(i + 1) - int64_t(body_len);
            if (!state_ok && bad_state == SIZE_MAX)
                bad_state = i;
        }
        EXPECT_EQ(bad_fetch, SIZE_MAX) << body_len;
        EXPECT_EQ(bad_peek, SIZE_MAX) << body_len;
        EXPECT_EQ(bad_state, SIZE_MAX) << body_len;
        EXPECT_EQ(rig.ctx.next_load, rig.input.size()) << body_len;
    }
}

TEST(StagingBuffer, SecondLoadAtRefillPosition)
{
    StagingRig rig(0x10002);
    for (int i = 0; i < 0xFFFD; ++i)
        fetch_byte(&rig.ctx);
    ASSERT_EQ(rig.ctx.cursor, rig.staging.data() + STAGING_REFILL_POS);
    // The peek there sees the look-ahead copies of what the next load brings.
    EXPECT_EQ(rig.ctx.cursor[0], rig.input[HEADER_LEN + 0xFFFD]);
    EXPECT_EQ(rig.ctx.cursor[1], rig.input[HEADER_LEN + 0xFFFE]);
    EXPECT_EQ(fetch_byte(&rig.ctx), rig.input[HEADER_LEN + 0xFFFD]);
    EXPECT_EQ(rig.ctx.next_load, rig.input.size());
    EXPECT_EQ(rig.ctx.cursor, rig.staging.data() + 1);

    // Past the end: an empty load puts the cursor back at the start.
    StagingRig short_rig(5);
    for (int i = 0; i < 0xFFFD; ++i)
        fetch_byte(&short_rig.ctx);
    EXPECT_EQ(short_rig.ctx.cursor, short_rig.staging.data() + STAGING_REFILL_POS);
    EXPECT_EQ(fetch_byte(&short_rig.ctx), 0);
    EXPECT_EQ(short_rig.ctx.cursor, short_rig.staging.data() + 1);
    EXPECT_EQ(short_rig.ctx.next_load, short_rig.input.size());
    EXPECT_TRUE(fetched_too_far(&short_rig.ctx));
}

// A window as the driver sets it up; what it hands out is collected.
struct WindowRig {
    Bytes window = Bytes(WINDOW_LEN + WINDOW_PAD, 0xCC);
    Bytes output;
    OutputSink sink;
    OutputWindow ctx;
    Bytes model;  // every byte put so far

    explicit WindowRig(uint16_t history) : sink(vector_sink(&output))
    {
        start_window(&ctx, window.data(), history, &sink);
    }
    WindowRig(const WindowRig&) = delete;
    void put(size_t count)
    {
        for (size_t i = 0; i < count; ++i) {
            uint8_t b = pattern_byte(model.size() * 3);
            model.push_back(b);
            put_byte(&ctx, b);
        }
    }
    size_t cursor() const
    {
        return static_cast<size_t>(ctx.cursor - ctx.buf);
    }
    Bytes flushed() const
    {
        return output;
    }
};

class WindowSizes : public testing::TestWithParam<uint16_t> {};

TEST_P(WindowSizes, LazyFlushAndHistoryMove)
{
    const uint16_t h = GetParam();
    const size_t n = WINDOW_LEN - h;

    WindowRig full(h);
    full.put(n);
    EXPECT_EQ(full.ctx.flushed, 0u) << "no flush until a byte meets a full window";
    EXPECT_EQ(full.cursor(), WINDOW_LEN);
    const Bytes before = full.window;
    full.put(1);
    EXPECT_EQ(full.ctx.flushed, n);
    EXPECT_EQ(full.cursor(), h + 1u);
    EXPECT_TRUE(std::equal(full.window.begin(), full.window.begin() + h,
                           before.begin() + (WINDOW_LEN - h)));
    EXPECT_EQ(full.window[h], full.model.back());
    EXPECT_EQ(full.ctx.crc, ref_crc16(Bytes(full.model.begin(), full.model.end() - 1)))
        << "the CRC covers what was handed out";
    flush_window(&full.ctx);
    EXPECT_EQ(full.flushed(), full.model);
    EXPECT_EQ(full.ctx.crc, ref_crc16(full.model));

    WindowRig exact(h);
    exact.put(n);
    flush_window(&exact.ctx);
    EXPECT_EQ(exact.ctx.flushed, n);
    EXPECT_EQ(exact.flushed(), exact.model);

    WindowRig many(h);
    many.put(3 * WINDOW_LEN + 17);
    flush_window(&many.ctx);
    EXPECT_EQ(many.flushed(), many.model);
    EXPECT_EQ(many.ctx.crc, ref_crc16(many.model));
}

TEST_P(WindowSizes, CopyMatchAcrossSlideEqualsBytewise)
{
    const uint16_t h = GetParam();
    const uint32_t before = WINDOW_LEN - h - 5;
    for (uint32_t dist : {1u, 3u, 700u, std::min<uint32_t>(h, before)}) {
        WindowRig fast(h), slow(h);
        fast.put(before);
        slow.put(before);
        ASSERT_TRUE(copy_match(&fast.ctx, dist, 1000)) << dist;
        for (int i = 0; i < 1000; ++i)
            put_byte(&slow.ctx, slow.ctx.cursor[-int(dist)]);
        EXPECT_EQ(fast.cursor(), slow.cursor()) << dist;
        flush_window(&fast.ctx);
        flush_window(&slow.ctx);
        EXPECT_EQ(fast.flushed(), slow.flushed()) << dist;
        EXPECT_EQ(fast.ctx.crc, slow.ctx.crc) << dist;
    }
}

TEST_P(WindowSizes, ReachRightAfterSlide)
{
    const uint16_t h = GetParam();
    WindowRig rig(h);
    rig.put(WINDOW_LEN - h + 1);  // the last put slid the window
    ASSERT_EQ(rig.cursor(), h + 1u);
    const uint32_t produced = static_cast<uint32_t>(rig.model.size());
    // Distance h + 1 reads window position 0, when that byte was produced.
    if (h + 1u <= produced) {
        ASSERT_TRUE(copy_match(&rig.ctx, h + 1u, 1));
        EXPECT_EQ(rig.window[h + 1], rig.window[0]);
        EXPECT_EQ(rig.window[0], rig.model[produced - h - 1]);
    } else {
        EXPECT_FALSE(copy_match(&rig.ctx, h + 1u, 1));
        EXPECT_EQ(rig.cursor(), h + 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(History, WindowSizes, testing::Values(0x400, 0x1000, 0x8000));

TEST(Window, History0x8000After32768Puts)
{
    WindowRig rig(0x8000);
    rig.put(32768);
    EXPECT_EQ(rig.ctx.flushed, 32767u);
    EXPECT_EQ(rig.cursor(), 0x8001u);
    EXPECT_EQ(rig.window[0], 0xCC) << "position 0x7FFF was never produced";
    EXPECT_EQ(rig.window[1], rig.model[0]);
}

TEST(Window, NothingPut)
{
    WindowRig rig(0x1000);
    flush_window(&rig.ctx);
    EXPECT_EQ(rig.ctx.flushed, 0u);
    EXPECT_EQ(rig.ctx.crc, 0);
}

TEST(Window, CopyMatchRefusesUnservedDistances)
{
    WindowRig rig(0x400);
    rig.put(10);
    EXPECT_FALSE(copy_match(&rig.ctx, 11, 4)) << "further back than produced";
    EXPECT_EQ(bytes_put(&rig.ctx), 10u);
    EXPECT_TRUE(copy_match(&rig.ctx, 10, 4));
    EXPECT_EQ(bytes_put(&rig.ctx), 14u);

    // A full window with a small history: the byte that meets the full window
    // reads its source before the slide, which leaves only 0x401 bytes behind
    // the cursor for the next one.
    WindowRig small(0x400);
    small.put(WINDOW_LEN - 0x400);
    const uint8_t source = small.model[small.model.size() - 4096];
    EXPECT_FALSE(copy_match(&small.ctx, 4096, 3));
    EXPECT_EQ(bytes_put(&small.ctx), WINDOW_LEN - 0x400 + 1);
    small.model.push_back(source);
    EXPECT_EQ(small.window[0x400], source);
    flush_window(&small.ctx);
    EXPECT_EQ(small.flushed(), small.model);

    // Distance history_len + 1 stays served over the slide and after it.
    WindowRig edge(0x400);
    edge.put(WINDOW_LEN - 0x400);
    ASSERT_TRUE(copy_match(&edge.ctx, 0x401, 5));
    for (int i = 0; i < 5; ++i)
        edge.model.push_back(edge.model[edge.model.size() - 0x401]);
    flush_window(&edge.ctx);
    EXPECT_EQ(edge.flushed(), edge.model);
    EXPECT_FALSE(copy_match(&edge.ctx, 0x407, 1)) << "beyond history_len + 1 after the slide";
}

}  // namespace
}  // namespace qeb

namespace qeb {
namespace {

namespace fs = std::filesystem;

enum class Stands { NOTHING, FILE, LINK_TO_FILE, DANGLING_LINK, FIFO, LINK_TO_FIFO, FOLDER };
enum class Lands { NAME, LINK_TARGET, IN_PLACE, NOWHERE };

class OutputRulesTest : public ::testing::Test {
   protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("qeb_out_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override
    {
        fs::remove_all(dir_);
    }
    std::string slurp(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path dir_;
};

// What each rule does with what stands at the output's name.
TEST_F(OutputRulesTest, EachRuleOverWhatStandsThere)
{
    const struct {
        Stands stands;
        LinkRule links;
        bool replace;
        WriteStatus status;
        Lands lands;
    } cases[] = {
        {Stands::NOTHING, LinkRule::NEVER_FOLLOW, false, WriteStatus::WRITTEN, Lands::NAME},
        {Stands::FILE, LinkRule::NEVER_FOLLOW, false, WriteStatus::EXISTS, Lands::NOWHERE},
        {Stands::FILE, LinkRule::NEVER_FOLLOW, true, WriteStatus::WRITTEN, Lands::NAME},
        {Stands::LINK_TO_FILE, LinkRule::WRITE_THROUGH, true, WriteStatus::WRITTEN,
         Lands::LINK_TARGET},
        {Stands::LINK_TO_FILE, LinkRule::REPLACE, true, WriteStatus::WRITTEN, Lands::NAME},
        {Stands::LINK_TO_FILE, LinkRule::REPLACE, false, WriteStatus::EXISTS, Lands::NOWHERE},
        {Stands::LINK_TO_FILE, LinkRule::NEVER_FOLLOW, true, WriteStatus::WRITTEN, Lands::NAME},
        {Stands::DANGLING_LINK, LinkRule::WRITE_THROUGH, true, WriteStatus::CANNOT_CREATE,
         Lands::NOWHERE},
        {Stands::DANGLING_LINK, LinkRule::REPLACE, true, WriteStatus::WRITTEN, Lands::NAME},
        {Stands::FIFO, LinkRule::REPLACE, true, WriteStatus::WRITTEN, Lands::IN_PLACE},
        {Stands::LINK_TO_FIFO, LinkRule::REPLACE, true, WriteStatus::WRITTEN, Lands::IN_PLACE},
        {Stands::LINK_TO_FIFO, LinkRule::NEVER_FOLLOW, true, WriteStatus::WRITTEN, Lands::NAME},
        {Stands::FIFO, LinkRule::NEVER_FOLLOW, true, WriteStatus::WRITTEN, Lands::NAME},
        {Stands::FOLDER, LinkRule::REPLACE, true, WriteStatus::CANNOT_CREATE, Lands::NOWHERE},
    };
    const std::string data = "new data";
    for (const auto& c : cases) {
#ifdef _WIN32
        // No FIFOs there, and links need a privilege (Wine 8 has none).
        if (c.stands != Stands::NOTHING && c.stands != Stands::FILE && c.stands != Stands::FOLDER)
            continue;
#endif
        const std::string what = std::to_string(static_cast<int>(c.stands)) + "/" +
                                 std::to_string(static_cast<int>(c.links)) + "/" +
                                 std::to_string(c.replace);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const fs::path name = dir_ / "out", target = dir_ / "target";
        std::ofstream(target) << "old";
        switch (c.stands) {
            case Stands::NOTHING:
                break;
            case Stands::FILE:
                std::ofstream(name) << "old";
                break;
            case Stands::LINK_TO_FILE:
                fs::create_symlink("target", name);
                break;
            case Stands::DANGLING_LINK:
                fs::create_symlink("missing", name);
                break;
#ifndef _WIN32
            case Stands::FIFO:
                ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
                break;
            case Stands::LINK_TO_FIFO:
                fs::remove(target);
                ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
                fs::create_symlink("target", name);
                break;
#else
            case Stands::FIFO:
            case Stands::LINK_TO_FIFO:
                break;
#endif
            case Stands::FOLDER:
                fs::create_directories(name);
                break;
        }
        OutputRules rules;
        rules.links = c.links;
        rules.replace = c.replace;
        OutputFile out;
        WriteStatus status = open_output(name.string(), rules, &out);
        EXPECT_EQ(status, c.status) << what;
        EXPECT_EQ(out.in_place, c.lands == Lands::IN_PLACE) << what;
        if (status != WriteStatus::WRITTEN || out.in_place) {
            discard_output(&out);  // a FIFO would wait for a reader
        } else {
            write_output(&out, reinterpret_cast<const uint8_t*>(data.data()), data.size());
            EXPECT_EQ(commit_output(&out), WriteStatus::WRITTEN) << what;
        }
        if (c.lands == Lands::NAME) {
            EXPECT_FALSE(fs::is_symlink(name)) << what;
            EXPECT_EQ(slurp(name), data) << what;
        }
        if (c.lands == Lands::LINK_TARGET) {
            EXPECT_EQ(slurp(target), data) << what;
        } else if (fs::is_regular_file(target)) {
            EXPECT_EQ(slurp(target), "old") << what;
        }
        for (const auto& e : fs::directory_iterator(dir_))
            EXPECT_NE(e.path().filename().string().rfind(".qeb", 0), 0u) << what;
    }
}

// A name taken between the check and the rename is not replaced without
// leave, and what was there stays.
TEST_F(OutputRulesTest, NameTakenMeanwhileIsKept)
{
    OutputRules rules;
    rules.links = LinkRule::NEVER_FOLLOW;
    rules.replace = false;
    OutputFile out;
    const fs::path name = dir_ / "out";
    ASSERT_EQ(open_output(name.string(), rules, &out), WriteStatus::WRITTEN);
    write_output(&out, reinterpret_cast<const uint8_t*>("new"), 3);
    std::ofstream(name) << "theirs";
    EXPECT_EQ(commit_output(&out), WriteStatus::EXISTS);
    EXPECT_EQ(slurp(name), "theirs");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// In a folder the run made, a file has no name until it is complete, and a
// name someone took meanwhile is never replaced, even where replacing is allowed.
TEST_F(OutputRulesTest, NewFolderNamesCompleteFilesOnly)
{
    const std::string data(300 * 1024 + 7, 'x');  // past one write of its own
    for (bool replace : {false, true}) {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        OutputRules rules;
        rules.links = LinkRule::NEVER_FOLLOW;
        rules.replace = replace;
        rules.new_folder = true;
        const int dir = fs_open_folder(dir_.string(), false);
        ASSERT_GE(dir, 0);
        {
            OutputFile out;
            ASSERT_EQ(open_output_at(dir, "out", rules, &out), WriteStatus::WRITTEN);
            write_output(&out, reinterpret_cast<const uint8_t*>(data.data()), data.size());
            EXPECT_FALSE(fs::exists(dir_ / "out")) << replace;
#ifdef __linux__
            EXPECT_TRUE(fs::is_empty(dir_)) << "a name while writing " << replace;
#endif
            EXPECT_EQ(commit_output(&out), WriteStatus::WRITTEN) << replace;
            EXPECT_EQ(slurp(dir_ / "out"), data) << replace;
        }
        {
            OutputFile out;
            ASSERT_EQ(open_output_at(dir, "taken", rules, &out), WriteStatus::WRITTEN);
            write_output(&out, reinterpret_cast<const uint8_t*>("new"), 3);
            std::ofstream(dir_ / "taken") << "theirs";
            EXPECT_EQ(commit_output(&out), WriteStatus::EXISTS) << replace;
            EXPECT_EQ(slurp(dir_ / "taken"), "theirs") << replace;
        }
        {
            // Dropped before the end: nothing of it stays.
            OutputFile out;
            ASSERT_EQ(open_output_at(dir, "dropped", rules, &out), WriteStatus::WRITTEN);
            write_output(&out, reinterpret_cast<const uint8_t*>(data.data()), data.size());
            discard_output(&out);
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2)
            << replace;
        fs_close(dir);
    }
}

// A caller's buffer serves file after file and comes back, also from a file
// that never started (refused before decoding) or was dropped.
TEST_F(OutputRulesTest, SpareBufferComesBack)
{
    std::vector<uint8_t> spare;
    spare.reserve(FileTarget::GATHER_LEN);
    const uint8_t* const buffer = spare.data();
    const struct {
        const char* name;
        size_t len, piece;
        bool start, keep;
    } cases[] = {
        {"small", 1000, 100, true, true},
        {"large", 1 << 20, 0x10000, true, true},  // pieces past the buffer's size in all
        {"whole", 600 * 1024, 600 * 1024, true, true},
        {"refused", 10, 10, false, false},
        {"dropped", 5000, 1000, true, false},
    };
    for (const auto& c : cases) {
        FileTarget target;
        target.name = (dir_ / c.name).string();
        target.spare = &spare;
        OutputSink sink = file_target_sink(&target);
        std::string data;
        for (size_t i = 0; i < c.len; ++i)
            data += static_cast<char>('a' + (i * 7 + i / 4093) % 26);
        if (c.start) {
            sink.start(sink.opaque, nullptr);
            for (size_t at = 0; at < c.len; at += c.piece)
                sink.write(sink.opaque, reinterpret_cast<const uint8_t*>(data.data()) + at,
                           std::min(c.piece, c.len - at));
        }
        WriteStatus status = finish_file_target(&target, c.keep);
        EXPECT_EQ(status == WriteStatus::WRITTEN, c.keep) << c.name;
        EXPECT_EQ(fs::exists(dir_ / c.name), c.keep) << c.name;
        if (c.keep) {
            EXPECT_EQ(slurp(dir_ / c.name), data) << c.name;
        }
        EXPECT_EQ(spare.data(), buffer) << c.name;
        EXPECT_TRUE(spare.empty()) << c.name;
    }
}

// The protected files are never written over, by any name.
TEST_F(OutputRulesTest, ProtectedFilesAreRefused)
{
    const fs::path input = dir_ / "input";
    std::ofstream(input) << "keep";
    fs::create_hard_link(input, dir_ / "hard");
    const FileIdentity id = fs_info_at(FS_HERE, input.string(), true).identity;
    OutputRules rules;
    rules.protect = &id;
    rules.protect_count = 1;
    for (const char* n : {"input", "hard"}) {
        OutputFile out;
        EXPECT_EQ(open_output((dir_ / n).string(), rules, &out), WriteStatus::IS_AN_INPUT) << n;
    }
    EXPECT_EQ(slurp(input), "keep");
}

}  // namespace
}  // namespace qeb
