#include "io/window.h"

#include "archive/crc16.h"

namespace qeb {

void start_window(OutputWindow* out, uint8_t* buf, uint16_t history_len, const OutputSink* sink)
{
    out->buf = buf;
    out->cursor = buf + history_len;
    out->end = buf + WINDOW_LEN;
    out->keep = history_len;
    out->history_len = history_len;
    out->crc = 0;
    out->sink_folds_crc = false;
    out->flushed = 0;
    out->sink = sink;
    out->direct_end = nullptr;
    out->spare = nullptr;
    out->spare_len = 0;
}

void start_wide_window(OutputWindow* out, uint8_t* buf, uint16_t history_len,
                       const OutputSink* sink)
{
    start_window(out, buf, history_len, sink);
    out->cursor = buf + WIDE_KEEP;
    out->end = buf + WIDE_WINDOW_LEN;
    out->keep = WIDE_KEEP;
}

// In direct memory the CRC is folded a stretch at a time, while the bytes
// are still in cache.
static constexpr size_t DIRECT_STRETCH = size_t{1} << 18;

static uint8_t* next_direct_end(const OutputWindow* out)
{
    const size_t left = static_cast<size_t>(out->direct_end - out->cursor);
    return out->cursor + (left < DIRECT_STRETCH ? left : DIRECT_STRETCH);
}

void start_direct_window(OutputWindow* out, uint8_t* spare, uint32_t spare_len,
                         uint16_t history_len, const OutputSink* sink, size_t used)
{
    start_window(out, sink->direct, history_len, sink);
    out->cursor = out->buf;
    out->keep = 0;
    // The wide copies' overshoot stays inside the memory the bytes fill.
    if (used > sink->direct_capacity)
        used = sink->direct_capacity;
    size_t room = used > WINDOW_PAD ? used - WINDOW_PAD : 0;
    if (room > OUTPUT_LIMIT)
        room = OUTPUT_LIMIT;
    out->direct_end = out->buf + room;
    out->end = next_direct_end(out);
    out->spare = spare;
    out->spare_len = spare_len;
}

static void hand_out(OutputWindow* out, const uint8_t* data, size_t n)
{
    if (!out->sink_folds_crc)
        out->crc = crc16_update(out->crc, data, n);
    out->flushed += n;
    if (out->sink->write != nullptr && n != 0)
        out->sink->write(out->sink->opaque, data, n);
}

// The bytes stay where they are and all become history; once the direct
// memory is full, the spare goes on from its last MAX_MATCH_DIST bytes.
static void slide_direct(OutputWindow* out)
{
    hand_out(out, out->buf + out->keep, static_cast<size_t>(out->cursor - out->buf - out->keep));
    out->keep = static_cast<uint32_t>(out->cursor - out->buf);
    if (out->cursor != out->direct_end) {
        out->end = next_direct_end(out);
        return;
    }
    const uint32_t n = out->keep < MAX_MATCH_DIST ? out->keep : MAX_MATCH_DIST;
    std::memcpy(out->spare + MAX_MATCH_DIST - n, out->cursor - n, n);
    out->buf = out->spare;
    out->cursor = out->buf + MAX_MATCH_DIST;
    out->end = out->buf + out->spare_len;
    out->keep = MAX_MATCH_DIST;
    out->direct_end = nullptr;
    out->spare = nullptr;
}

void slide_window(OutputWindow* out)
{
    if (out->spare != nullptr) {
        slide_direct(out);
        return;
    }
    hand_out(out, out->buf + out->keep, static_cast<size_t>(out->end - out->buf - out->keep));
    // Source and destination overlap when the classic window keeps 0x8000.
    std::memmove(out->buf, out->cursor - out->keep, out->keep);
    out->cursor = out->buf + out->keep;
}

void flush_window(OutputWindow* out)
{
    hand_out(out, out->buf + out->keep, static_cast<size_t>(out->cursor - out->buf - out->keep));
}

// `len` bytes from `dist` back, sliding where the window fills; false, with
// nothing more produced, where the source would lie before the buffer (which
// the reach rules out, but for a window flushed already).
static bool copy_span(OutputWindow* out, uint32_t dist, uint32_t len)
{
    while (len != 0) {
        if (out->cursor == out->end) {
            uint8_t b = out->end[-static_cast<ptrdiff_t>(dist)];
            slide_window(out);
            *out->cursor++ = b;
            --len;
            continue;
        }
        uint8_t* dst = out->cursor;
        if (dist > static_cast<size_t>(dst - out->buf))
            return false;
        size_t n = static_cast<size_t>(out->end - dst);
        if (n > len)
            n = len;
        copy_within(dst, dist, n);
        out->cursor = dst + n;
        len -= static_cast<uint32_t>(n);
    }
    return true;
}

bool copy_match(OutputWindow* out, uint32_t dist, uint32_t len)
{
    const uint32_t n = WINDOW_LEN - out->history_len;
    uint64_t put = bytes_put(out);
    while (len != 0) {
        if (dist > classic_reach(out->history_len, put))
            return false;
        // The reach only grows up to the byte after the classic window's
        // next slide, the first to have just history_len + 1 behind it.
        uint64_t span = n - (put - 1) % n;  // put >= dist >= 1 here
        if (span > len)
            span = len;
        if (!copy_span(out, dist, static_cast<uint32_t>(span)))
            return false;
        put += span;
        len -= static_cast<uint32_t>(span);
    }
    return true;
}

}  // namespace qeb
