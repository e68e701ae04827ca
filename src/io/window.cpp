#include "io/window.h"

#include "archive/crc16.h"

namespace qeb {

void start_window(OutputWindow* out, uint8_t* buf, uint16_t history_len, const OutputSink* sink)
{
    out->buf = buf;
    out->cursor = buf + history_len;
    out->history_len = history_len;
    out->crc = 0;
    out->sink_folds_crc = false;
    out->flushed = 0;
    out->sink = sink;
}

static void hand_out(OutputWindow* out, const uint8_t* data, size_t n)
{
    if (!out->sink_folds_crc)
        out->crc = crc16_update(out->crc, data, n);
    out->flushed += n;
    if (out->sink->write != nullptr && n != 0)
        out->sink->write(out->sink->opaque, data, n);
}

void slide_window(OutputWindow* out)
{
    hand_out(out, out->buf + out->history_len, WINDOW_LEN - out->history_len);
    // Source and destination overlap when history_len is 0x8000.
    std::memmove(out->buf, out->cursor - out->history_len, out->history_len);
    out->cursor = out->buf + out->history_len;
}

void flush_window(OutputWindow* out)
{
    hand_out(out, out->buf + out->history_len,
             static_cast<size_t>(out->cursor - out->buf - out->history_len));
}

bool copy_match(OutputWindow* out, uint32_t dist, uint32_t len)
{
    if (dist > bytes_put(out))
        return false;
    uint8_t* const end = out->buf + WINDOW_LEN;
    while (len != 0) {
        if (out->cursor == end) {
            uint8_t b = end[-static_cast<ptrdiff_t>(dist)];  // dist <= 0x8000 < WINDOW_LEN
            slide_window(out);
            *out->cursor++ = b;
            --len;
            continue;
        }
        uint8_t* dst = out->cursor;
        if (dist > static_cast<size_t>(dst - out->buf))
            return false;
        size_t n = static_cast<size_t>(end - dst);
        if (n > len)
            n = len;
        copy_within(dst, dist, n);
        out->cursor = dst + n;
        len -= static_cast<uint32_t>(n);
    }
    return true;
}

}  // namespace qeb
