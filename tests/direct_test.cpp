// Unpacking straight into memory the caller owns: the same bytes, results,
// reach and CRC as through an ordinary window, and never a byte written past
// the memory's capacity, whatever the archive produces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "direct_target.h"
#include "io/window.h"
#include "robustness_archives.h"
#include "unpack_harness.h"

#if defined(__SANITIZE_ADDRESS__)
#define QEB_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QEB_TEST_ASAN 1
#endif
#endif
#ifdef QEB_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace qeb {
namespace {

// Under the sanitizer a write into the guard stops the test at once.
void guard_region(uint8_t* at, bool on)
{
#ifdef QEB_TEST_ASAN
    if (on)
        ASAN_POISON_MEMORY_REGION(at, DIRECT_GUARD);
    else
        ASAN_UNPOISON_MEMORY_REGION(at, DIRECT_GUARD);
#else
    (void)at;
    (void)on;
#endif
}

struct DirectRun {
    RunOutcome run;
    bool guard_intact = false;
    bool misplaced = false;
};

DirectRun run_direct(const Bytes& archive, size_t capacity, const UnpackSettings& settings)
{
    Bytes mem(capacity + DIRECT_GUARD);
    DirectTarget t{mem.data(), capacity, 0, {}, false};
    const OutputSink sink = direct_sink(&t);
    DirectRun d;
    guard_region(mem.data() + capacity, true);
    d.run.result =
        unpack_source(memory_source(archive.data(), archive.size()), settings, sink, &d.run.report);
    guard_region(mem.data() + capacity, false);
    d.run.output = direct_output(t);
    d.guard_intact = direct_guard_intact(t);
    d.misplaced = t.misplaced;
    return d;
}

// Over a megabyte in two chunks of literal runs and matches from anywhere up
// to the largest distance, so that the run passes the wide window's size and
// several stretches of direct memory.
Stream big_m1_stream(uint16_t key, int chunks = 2)
{
    std::vector<M1Chunk> list;
    uint64_t produced = 0;
    uint32_t seed = 7;
    auto next = [&seed] {
        seed = seed * 1103515245 + 12345;
        return seed >> 8;
    };
    for (int c = 0; c < chunks; ++c) {
        M1Chunk chunk;
        for (int i = 0; i < 3000; ++i) {
            const uint32_t r = next();
            Bytes lits = some_bytes(i == 0 && c == 0 ? 16 : r % 24, r);
            produced += lits.size();
            const uint32_t far = static_cast<uint32_t>(std::min<uint64_t>(produced, 32768));
            const uint32_t dist = r % 4 == 0 ? far - r % 8 : 1 + next() % far;
            const uint32_t len = 2 + next() % 500;
            chunk.commands.push_back({lits, dist, len});
            produced += len;
        }
        chunk.commands.push_back({some_bytes(5, c)});
        list.push_back(chunk);
    }
    return m1_stream(list, key);
}

struct DirectCase {
    const char* name;
    Bytes archive;
    UnpackSettings settings;
};

std::vector<DirectCase> direct_cases()
{
    std::vector<DirectCase> cases;
    for (const Fixture& f : packer_fixtures())
        cases.push_back({f.name, f.archive, {.lit_key = f.key}});
    cases.push_back(
        {"longer m1 keyed", make_archive(1, longer_m1_stream(0x1234)), {.lit_key = 0x1234}});
    cases.push_back({"longer m2", make_archive(2, longer_m2_stream()), {}});
    cases.push_back({"long m2", make_archive(2, long_m2_stream(3)), {}});
    const Stream big = big_m1_stream(0);
    const Bytes big_archive = make_archive(1, big);
    cases.push_back({"big m1", big_archive, {}});
    cases.push_back({"big m1 careful", big_archive, {.careful_only = true}});
    // Past the first slide matches reach only history_len + 1 back: an early end.
    cases.push_back({"big m1 beyond a short history", big_archive, {.history_len = 0x400}});
    const Stream big_keyed = big_m1_stream(0x5A3C);
    cases.push_back({"big m1 keyed", make_archive(1, big_keyed), {.lit_key = 0x5A3C}});
    // The header says less than the chunk produces.
    const Stream one_chunk = big_m1_stream(0, 1);
    cases.push_back({"big m1 past its header",
                     make_archive(1, one_chunk.body, 300000, ref_crc16(one_chunk.plain)),
                     {}});
    // A broken stream: a damaged byte deep in the body, the packed CRC made right.
    Bytes broken = big_archive;
    broken[broken.size() / 2] ^= 0x5D;
    refit_packed(&broken);
    cases.push_back({"big m1 broken", broken, {}});
    return cases;
}

// Into direct memory of every size around the output's and around the
// overshoot margin: the driver's results as through an ordinary window, the
// bytes in place, and nothing past the capacity.
TEST(DirectOutput, SameAsAnOrdinaryWindowAtEveryCapacity)
{
    for (const DirectCase& c : direct_cases()) {
        SCOPED_TRACE(c.name);
        UnpackSettings careful = c.settings;
        careful.careful_only = true;
        const RunOutcome want = run_archive(c.archive, careful);
        const size_t produced = want.output.size();
        ASSERT_EQ(want.report.produced, produced);
        const size_t header_len = want.report.header.target_len;
        std::vector<size_t> capacities = {
            0, 1, 31, 32, 33, produced, produced + 1, produced + 40, produced / 2, header_len + 3};
        if (produced != 0)
            capacities.push_back(produced - 1);
        if (produced > 300000)
            capacities.push_back(262144 + WINDOW_PAD);  // just one stretch
        for (size_t capacity : capacities) {
            SCOPED_TRACE(testing::Message() << "capacity " << capacity);
            const DirectRun d = run_direct(c.archive, capacity, c.settings);
            EXPECT_EQ(d.run.result, want.result);
            EXPECT_EQ(d.run.output, want.output);
            EXPECT_EQ(d.run.report.produced, want.report.produced);
            EXPECT_EQ(d.run.report.produced_crc, want.report.produced_crc);
            EXPECT_EQ(d.run.report.early_end, want.report.early_end);
            EXPECT_TRUE(d.guard_intact) << "written past the capacity";
            EXPECT_FALSE(d.misplaced);
        }
    }
}

// The direct window in lockstep with the classic one: every put and match
// alike, the same refusals, the fast loops' reach and end alike, the end
// short of the capacity by the overshoot, across the move into the spare.
TEST(DirectOutput, WindowReachesAsTheClassicOne)
{
    for (uint16_t h : {0x400, 0x1000, 0x8000}) {
        SCOPED_TRACE(testing::Message() << "history " << h);
        constexpr size_t capacity = 700001;
        Bytes mem(capacity + DIRECT_GUARD), spare(WINDOW_LEN + WINDOW_PAD);
        Bytes classic_out;
        OutputSink classic_sink = vector_sink(&classic_out);
        DirectTarget t{mem.data(), capacity, 0, {}, false};
        const OutputSink into = direct_sink(&t);
        Bytes classic_buf(WINDOW_LEN + WINDOW_PAD);
        OutputWindow classic, direct;
        start_window(&classic, classic_buf.data(), h, &classic_sink);
        start_direct_window(&direct, spare.data(), WINDOW_LEN, h, &into, capacity);
        uint32_t seed = h;
        auto next = [&seed] {
            seed = seed * 1103515245 + 12345;
            return seed >> 8;
        };
        size_t refused = 0;
        bool moved = false;
        while (bytes_put(&classic) < 1500000) {
            const uint32_t r = next();
            if (r % 4 == 0) {
                for (uint32_t i = 0, n = 1 + r % 3000; i < n; ++i) {
                    const uint8_t b = static_cast<uint8_t>(next());
                    put_byte(&classic, b);
                    put_byte(&direct, b);
                }
            } else {
                const uint64_t reach = classic_reach(h, bytes_put(&classic));
                uint32_t dist = r % 3 == 0 ? 1 + (r >> 4) % MAX_MATCH_DIST
                                           : static_cast<uint32_t>(reach) + (r >> 4) % 5 - 2;
                dist = std::clamp<uint32_t>(dist, 1, MAX_MATCH_DIST);
                const uint32_t len = 2 + (r >> 12) % 600;
                const bool served = copy_match(&classic, dist, len);
                ASSERT_EQ(copy_match(&direct, dist, len), served) << bytes_put(&classic);
                refused += served ? 0 : 1;
            }
            ASSERT_EQ(bytes_put(&direct), bytes_put(&classic));
            const uint32_t produced = static_cast<uint32_t>(bytes_put(&classic));
            const FastReach a = fast_reach(&classic, produced, MAX_MATCH_DIST);
            const FastReach b = fast_reach(&direct, produced, MAX_MATCH_DIST);
            ASSERT_EQ((direct.cursor - direct.buf) - b.offset,
                      (classic.cursor - classic.buf) - a.offset);
            moved = direct.buf != mem.data();
            const uint8_t* limit =
                moved ? spare.data() + WINDOW_LEN : mem.data() + capacity - WINDOW_PAD;
            ASSERT_LE(b.end, limit);
            ASSERT_LE(direct.end, limit);
        }
        flush_window(&classic);
        flush_window(&direct);
        EXPECT_TRUE(moved);
        EXPECT_GT(refused, 10u);
        EXPECT_EQ(direct_output(t), classic_out);
        EXPECT_EQ(direct.crc, classic.crc);
        EXPECT_TRUE(direct_guard_intact(t));
        EXPECT_FALSE(t.misplaced);
    }
}

}  // namespace
}  // namespace qeb
