// Packing a large input in pieces side by side: workers parse pieces while
// the calling thread takes the finished ones in order and writes them.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace qeb {

// Bytes of each piece but those at the end. Method 2 rounds it up to a
// whole number of its blocks, so that a piece starts where a chunk starts.
// The pieces never depend on the thread count: neither does the archive.
inline constexpr size_t PIECE_LEN = size_t{512} << 10;

// How the input is cut: `threads` parse pieces of piece_len bytes side by
// side; threads 1 parses the whole input as one.
struct PieceSplit {
    unsigned threads = 1;
    size_t piece_len = PIECE_LEN;
    bool reparse = false;  // tests: method 2 parses every piece but the first again
};

// The bytes before a piece that its match finder and prices are primed
// with: a whole method-1 window.
inline constexpr size_t PIECE_PRIME = size_t{32} << 10;

// The smallest piece: several method-1 blocks, so that what a piece costs
// where it meets the one before stays small against what it holds.
inline constexpr size_t PIECE_LEAST = size_t{64} << 10;

// Where each piece starts, all multiples of `granule`: one piece below one
// and a half pieces; otherwise pieces of piece_len (rounded up to the
// granule), but toward the end they shrink, counted from the end, from an
// eighth of a piece (PIECE_LEAST at least) by a thirty-second each, so that
// the threads run out of work together rather than a few finishing the last
// whole pieces alone.
inline std::vector<size_t> piece_starts(size_t len, size_t piece_len, size_t granule = 1)
{
    auto round_up = [granule](size_t n) { return (n + granule - 1) / granule * granule; };
    const size_t full = round_up(piece_len);
    if (len < full + full / 2)
        return {0};
    const size_t least = std::min(full, round_up(std::max(full / 8, PIECE_LEAST)));
    const size_t step = round_up(full / 32 != 0 ? full / 32 : 1);
    std::vector<size_t> starts;
    for (size_t end = len, size = least;; size = size + step < full ? size + step : full) {
        size_t start = end > size ? (end - size) / granule * granule : 0;
        if (start < least)
            start = 0;  // the first piece takes what is left
        starts.push_back(start);
        if (start == 0)
            break;
        end = start;
    }
    std::reverse(starts.begin(), starts.end());
    return starts;
}

// Runs make(k) for k = 0 .. count - 1 on up to `threads` worker threads and
// take(k) on the calling thread in increasing k, each once make(k) is done.
// Workers stay at most two pieces per thread ahead of take, so what the
// pieces hold stays bounded by the thread count. A failure in either (an
// allocation, say) stops the work and is thrown again here; a thread that
// cannot be started leaves its share to the others, or to this thread.
template <class Make, class Take>
void run_pieces(size_t count, unsigned threads, Make make, Take take)
{
    struct Shared {
        std::mutex lock;
        std::condition_variable wake;
        size_t next = 0;
        size_t taken = 0;
        std::vector<char> done;
        std::exception_ptr failure;
        bool stop = false;
    } s;
    s.done.assign(count, 0);
    const size_t ahead = size_t{2} * threads;
    // The first failure is kept; every other thread stops at its next look.
    auto fail = [&] {
        std::lock_guard<std::mutex> hold(s.lock);
        if (!s.failure)
            s.failure = std::current_exception();
        s.stop = true;
    };
    auto worker = [&] {
        for (;;) {
            size_t k;
            {
                std::unique_lock<std::mutex> hold(s.lock);
                s.wake.wait(hold,
                            [&] { return s.stop || s.next >= count || s.next < s.taken + ahead; });
                if (s.stop || s.next >= count)
                    return;
                k = s.next++;
            }
            try {
                make(k);
            } catch (...) {
                fail();
            }
            {
                std::lock_guard<std::mutex> hold(s.lock);
                s.done[k] = 1;
            }
            s.wake.notify_all();
        }
    };
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < threads; ++i) {
        try {
            pool.emplace_back(worker);
        } catch (...) {
            break;
        }
    }
    // With no worker at all, each piece is made here just before it is taken.
    const bool inline_make = pool.empty();
    for (size_t k = 0; k < count; ++k) {
        try {
            if (inline_make) {
                make(k);
            } else {
                std::unique_lock<std::mutex> hold(s.lock);
                s.wake.wait(hold, [&] { return s.stop || s.done[k] != 0; });
                if (s.stop)
                    break;
            }
            take(k);
        } catch (...) {
            fail();
        }
        bool stopped;
        {
            std::lock_guard<std::mutex> hold(s.lock);
            s.taken = k + 1;
            stopped = s.stop;
        }
        s.wake.notify_all();
        if (stopped)
            break;
    }
    {
        std::lock_guard<std::mutex> hold(s.lock);
        s.stop = true;
    }
    s.wake.notify_all();
    for (std::thread& t : pool)
        t.join();
    if (s.failure)
        std::rethrow_exception(s.failure);
}

}  // namespace qeb
