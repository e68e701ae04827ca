#include "unpack/writer.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "archive/crc16.h"
#include "io/fs.h"

namespace qeb {

namespace {

// A window block is at most WIDE_WINDOW_LEN bytes.
constexpr size_t SLOT_LEN = WIDE_WINDOW_LEN;
constexpr unsigned SLOTS = 3;

}  // namespace

struct BackgroundWriter {
    OutputSink target;
    uint8_t* slots = nullptr;  // SLOTS * SLOT_LEN bytes
    size_t lens[SLOTS] = {};
    // Slots [done, filled) wait for the thread; counts only grow, a slot is
    // count % SLOTS. Both change under `lock`.
    uint64_t filled = 0, done = 0;
    bool ending = false;
    uint16_t crc = 0;  // the thread's alone until it ends
    std::mutex lock;
    std::condition_variable wake_thread, wake_window;
    std::thread thread;
};

namespace {

void write_blocks(BackgroundWriter* w)
{
    std::unique_lock<std::mutex> guard(w->lock);
    for (;;) {
        w->wake_thread.wait(guard, [w] { return w->done != w->filled || w->ending; });
        if (w->done == w->filled)
            return;  // ending, and nothing left
        const uint64_t at = w->done;
        guard.unlock();
        const unsigned slot = static_cast<unsigned>(at % SLOTS);
        const uint8_t* data = w->slots + slot * SLOT_LEN;
        w->crc = crc16_update(w->crc, data, w->lens[slot]);
        w->target.write(w->target.opaque, data, w->lens[slot]);
        guard.lock();
        w->done = at + 1;
        w->wake_window.notify_one();
    }
}

void hand_block(void* opaque, const uint8_t* data, size_t len)
{
    auto* w = static_cast<BackgroundWriter*>(opaque);
    std::unique_lock<std::mutex> guard(w->lock);
    w->wake_window.wait(guard, [w] { return w->filled - w->done < SLOTS; });
    const uint64_t at = w->filled;
    guard.unlock();
    // The thread does not look at this slot until `filled` passes it.
    const unsigned slot = static_cast<unsigned>(at % SLOTS);
    std::memcpy(w->slots + slot * SLOT_LEN, data, len);
    w->lens[slot] = len;
    guard.lock();
    w->filled = at + 1;
    w->wake_thread.notify_one();
}

}  // namespace

BackgroundWriter* start_background_writer(const OutputSink* target, OutputSink* front)
{
    auto* w = new (std::nothrow) BackgroundWriter;
    if (w == nullptr)
        return nullptr;
    w->target = *target;
    w->slots = static_cast<uint8_t*>(std::malloc(SLOTS * SLOT_LEN));
    if (w->slots != nullptr) {
        // The thread starts with the end signals blocked, so that their
        // handler runs on the decoding thread, which holds them where it must.
        SignalsHeld held;
        try {
            w->thread = std::thread(write_blocks, w);
        } catch (...) {  // no thread to be had: the plain way
        }
    }
    if (!w->thread.joinable()) {
        std::free(w->slots);
        delete w;
        return nullptr;
    }
    *front = OutputSink{};
    front->opaque = w;
    front->write = hand_block;
    return w;
}

uint16_t finish_background_writer(BackgroundWriter* w)
{
    {
        std::lock_guard<std::mutex> guard(w->lock);
        w->ending = true;
    }
    w->wake_thread.notify_one();
    w->thread.join();
    const uint16_t crc = w->crc;
    std::free(w->slots);
    delete w;
    return crc;
}

}  // namespace qeb
