// Unpacking straight into memory the caller owns: the same bytes, results,
// reach and CRC as through an ordinary window, and never a byte written past
// the memory's capacity, whatever the archive produces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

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

// Bytes behind the capacity that must stay as they were; under the
// sanitizer a write there stops the test at once.
constexpr size_t GUARD = 64;
constexpr uint8_t GUARD_BYTE = 0xA5;

void guard_region(uint8_t* at, bool on)
{
#ifdef QEB_TEST_ASAN
    if (on)
        ASAN_POISON_MEMORY_REGION(at, GUARD);
    else
        ASAN_UNPOISON_MEMORY_REGION(at, GUARD);
#else
    (void)at;
    (void)on;
#endif
}

bool guard_intact(const uint8_t* at)
{
    return std::all_of(at, at + GUARD, [](uint8_t b) { return b == GUARD_BYTE; });
}

// What a sink over direct memory sees: pieces in place, and copies of the
// rest, up to the capacity; what lies past it is kept apart.
struct DirectTarget {
    uint8_t* mem;
    size_t capacity;
    uint64_t at = 0;
    Bytes beyond;
    bool misplaced = false;  // a piece in the memory but not where it goes
};

void direct_write(void* opaque, const uint8_t* data, size_t n)
{
    auto* t = static_cast<DirectTarget*>(opaque);
    const auto p = reinterpret_cast<uintptr_t>(data);
    const auto m = reinterpret_cast<uintptr_t>(t->mem);
    if (p >= m && p < m + t->capacity + GUARD) {
        t->misplaced |= data != t->mem + t->at || t->at + n > t->capacity;
    } else {
        for (size_t i = 0; i < n; ++i) {
            if (t->at + i < t->capacity)
                t->mem[t->at + i] = data[i];
            else
                t->beyond.push_back(data[i]);
        }
    }
    t->at += n;
}

struct DirectRun {
    RunOutcome run;
    bool guard_intact = false;
    bool misplaced = false;
};

DirectRun run_direct(const Bytes& archive, size_t capacity, const UnpackSettings& settings)
{
    Bytes mem(capacity + GUARD, GUARD_BYTE);
    DirectTarget t{mem.data(), capacity, 0, {}, false};
    OutputSink sink;
    sink.opaque = &t;
    sink.write = direct_write;
    sink.direct = mem.data();
    sink.direct_capacity = capacity;
    DirectRun d;
    guard_region(mem.data() + capacity, true);
    d.run.result =
        unpack_source(memory_source(archive.data(), archive.size()), settings, sink, &d.run.report);
    guard_region(mem.data() + capacity, false);
    d.run.output.assign(mem.begin(),
                        mem.begin() + static_cast<ptrdiff_t>(std::min<uint64_t>(t.at, capacity)));
    d.run.output.insert(d.run.output.end(), t.beyond.begin(), t.beyond.end());
    d.guard_intact = guard_intact(mem.data() + capacity);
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
        Bytes mem(capacity + GUARD, GUARD_BYTE), spare(WINDOW_LEN + WINDOW_PAD);
        Bytes classic_out, direct_out;
        OutputSink classic_sink = vector_sink(&classic_out);
        DirectTarget t{mem.data(), capacity, 0, {}, false};
        OutputSink direct_sink;
        direct_sink.opaque = &t;
        direct_sink.write = direct_write;
        direct_sink.direct = mem.data();
        direct_sink.direct_capacity = capacity;
        Bytes classic_buf(WINDOW_LEN + WINDOW_PAD);
        OutputWindow classic, direct;
        start_window(&classic, classic_buf.data(), h, &classic_sink);
        start_direct_window(&direct, spare.data(), WINDOW_LEN, h, &direct_sink);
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
        direct_out.assign(mem.begin(), mem.begin() + capacity);
        direct_out.insert(direct_out.end(), t.beyond.begin(), t.beyond.end());
        EXPECT_EQ(direct_out, classic_out);
        EXPECT_EQ(direct.crc, classic.crc);
        EXPECT_TRUE(guard_intact(mem.data() + capacity));
        EXPECT_FALSE(t.misplaced);
    }
}

}  // namespace
}  // namespace qeb
