// Produced bytes out: a 0xFFFF-byte window that keeps history_len bytes of
// history across flushes into output_image, with a running CRC-16.
//
// Invariants: window_buf + history_len <= window_cursor <= window_buf + 0xFFFF;
// output_len + (window_cursor - window_buf - history_len) bytes have been put;
// the decoders never put more than OUTPUT_CAPACITY bytes in all (they count
// each run and match into produced_len, and check it, before producing it).
#pragma once

#include <cstddef>

#include "archive/context.h"
#include "archive/crc16.h"

namespace qeb {

// Moves all but the last history_len bytes of a full window to output_image
// and the history to the front.
void slide_window(UnpackContext* ctx);

// Moves the bytes put since the last slide to output_image.
void flush_window(UnpackContext* ctx);

inline void put_byte(UnpackContext* ctx, uint8_t byte)
{
    if (ctx->window_cursor == ctx->window_buf + WINDOW_LEN)
        slide_window(ctx);
    *ctx->window_cursor++ = byte;
    ctx->running_out_crc = crc16_step(ctx->running_out_crc, byte);
}

inline uint32_t bytes_put(const UnpackContext* ctx)
{
    return ctx->output_len +
           static_cast<uint32_t>(ctx->window_cursor - ctx->window_buf - ctx->history_len);
}

// Appends `len` bytes copied from `dist` bytes back, byte by byte, so a
// distance below the length repeats the last `dist` bytes. Each byte is read
// from the window as it stood before that byte was put, so the byte that meets
// a full window still reaches anywhere in it; right after the slide, distances
// up to history_len + 1 are served. Returns false, and produces nothing more,
// once the source would lie before the first byte produced or before the
// start of the window.
inline bool copy_match(UnpackContext* ctx, uint32_t dist, uint32_t len)
{
    if (dist > bytes_put(ctx))
        return false;
    uint8_t* const end = ctx->window_buf + WINDOW_LEN;
    uint16_t crc = ctx->running_out_crc;
    bool served = true;
    while (len != 0) {
        if (ctx->window_cursor == end) {
            uint8_t b = end[-static_cast<ptrdiff_t>(dist)];  // dist <= 0x8000 < WINDOW_LEN
            slide_window(ctx);
            *ctx->window_cursor++ = b;
            crc = crc16_step(crc, b);
            --len;
            continue;
        }
        uint8_t* dst = ctx->window_cursor;
        if (dist > static_cast<uint32_t>(dst - ctx->window_buf)) {
            served = false;
            break;
        }
        uint32_t n = static_cast<uint32_t>(end - dst);
        if (n > len)
            n = len;
        const uint8_t* src = dst - dist;
        for (uint32_t i = 0; i < n; ++i) {
            uint8_t b = src[i];
            dst[i] = b;
            crc = crc16_step(crc, b);
        }
        ctx->window_cursor = dst + n;
        len -= n;
    }
    ctx->running_out_crc = crc;
    return served;
}

}  // namespace qeb
