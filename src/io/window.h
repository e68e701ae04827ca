// Produced bytes out: a 0xFFFF-byte window that keeps history_len bytes of
// history across slides. Finished blocks go to the sink as the window slides
// and at the final flush, and the output CRC-16 is folded in per block.
//
// Invariants: buf + history_len <= cursor <= buf + 0xFFFF; flushed + (cursor -
// buf - history_len) bytes have been put; the decoders never put more than
// OUTPUT_CAPACITY bytes in all (they count each run and match, and check the
// count, before producing it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "archive/format.h"
#include "archive/header.h"

namespace qeb {

// Where produced bytes go, in order. Every callback may be null.
struct OutputSink {
    void* opaque = nullptr;
    // Once the header checks have passed, before the first byte.
    void (*start)(void* opaque, const ArchiveHeader* header) = nullptr;
    void (*write)(void* opaque, const uint8_t* data, size_t len) = nullptr;
    // write may be called from a writer thread, the same pieces in the same
    // order, while decoding goes on, for runs that unpack to at least
    // background_min_len bytes; every call has returned when the run does.
    bool background = false;
    uint32_t background_min_len = 1u << 20;
};

// Bytes allocated past the window's end, so that wide copies may overshoot.
inline constexpr uint32_t WINDOW_PAD = 32;

struct OutputWindow {
    uint8_t* buf;  // WINDOW_LEN + WINDOW_PAD bytes
    uint8_t* cursor;
    uint16_t history_len;
    uint16_t crc;         // CRC-16 of the bytes flushed so far, unless
    bool sink_folds_crc;  // the sink keeps it (a writer thread)
    uint64_t flushed;     // bytes handed to the sink
    const OutputSink* sink;
};

void start_window(OutputWindow* out, uint8_t* buf, uint16_t history_len, const OutputSink* sink);

// Hands all but the last history_len bytes of a full window to the sink and
// moves the history to the front.
void slide_window(OutputWindow* out);

// Hands the bytes put since the last slide to the sink, once, at the end of a
// run; the window itself does not change.
void flush_window(OutputWindow* out);

inline void put_byte(OutputWindow* out, uint8_t byte)
{
    if (out->cursor == out->buf + WINDOW_LEN)
        slide_window(out);
    *out->cursor++ = byte;
}

inline uint64_t bytes_put(const OutputWindow* out)
{
    return out->flushed + static_cast<uint64_t>(out->cursor - out->buf - out->history_len);
}

// For a fast loop, which runs between slides: the end it must stay before
// (the window's, or the output limit's if that comes first) ...
inline uint8_t* fast_output_end(const OutputWindow* out, uint32_t produced_len)
{
    const size_t room = static_cast<size_t>(out->buf + WINDOW_LEN - out->cursor);
    const size_t allowed = OUTPUT_CAPACITY - produced_len;
    return out->cursor + (room < allowed ? room : allowed);
}

// ... and the bytes at the window's front that hold nothing produced yet: a
// distance reaches the bytes behind the cursor less these.
inline uint64_t unproduced_front(const OutputWindow* out)
{
    return out->flushed < out->history_len ? out->history_len - out->flushed : 0;
}

// Copies `len` bytes (len < window space) from `dist` back within the window,
// as a byte-by-byte copy would: a distance below the length repeats the last
// `dist` bytes. The caller has checked dist <= cursor - buf.
inline void copy_within(uint8_t* dst, size_t dist, size_t len)
{
    const uint8_t* src = dst - dist;
    if (dist >= 8) {
        // Eight bytes a step; each step reads only bytes already written.
        uint8_t* const end = dst + len;
        while (dst < end) {
            uint64_t v;
            std::memcpy(&v, src, 8);
            std::memcpy(dst, &v, 8);
            src += 8;
            dst += 8;
        }
    } else if (dist == 1) {
        std::memset(dst, src[0], len);
    } else {
        for (size_t i = 0; i < len; ++i)
            dst[i] = src[i];
    }
}

// copy_within for the fast loops: sixteen bytes a step where the distance
// allows, each step reading only bytes already final. May write up to 15
// bytes past dst + len, which WINDOW_PAD covers while dst + len stays inside
// the window.
inline void copy_within_wide(uint8_t* dst, size_t dist, size_t len)
{
    if (dist < 16) {
        copy_within(dst, dist, len);
        return;
    }
    uint8_t* const end = dst + len;
    do {
        std::memcpy(dst, dst - dist, 16);
        dst += 16;
    } while (dst < end);
}

// Appends `len` bytes copied from `dist` bytes back, as a byte-by-byte copy
// would. Each byte is read from the window as it stood before that byte was
// put, so the byte that meets a full window still reaches anywhere in it;
// right after the slide, distances up to history_len + 1 are served. Returns
// false, and produces nothing more, once the source would lie before the
// first byte produced or before the start of the window.
bool copy_match(OutputWindow* out, uint32_t dist, uint32_t len);

}  // namespace qeb
