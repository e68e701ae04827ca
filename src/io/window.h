// Produced bytes out: a window that keeps `keep` bytes of history across
// slides. Finished blocks go to the sink as the window slides and at the
// final flush, and the output CRC-16 is folded in per block.
//
// Three layouts: the classic one, 0xFFFF bytes that keep history_len; a
// wide one of WIDE_WINDOW_LEN bytes that keeps WIDE_KEEP and slides far less
// often; and the sink's direct memory, which never moves: each slide hands
// out a stretch behind the cursor and takes all of it as history, until the
// memory is full and an ordinary buffer goes on from its last
// MAX_MATCH_DIST bytes. Whichever, a match reaches exactly as far back as in
// the classic window (classic_reach), never by what the buffer happens to
// hold.
//
// Invariants: buf + keep <= cursor <= end, and end + WINDOW_PAD lies inside
// the buffer; no byte before buf + keep is still to be handed out;
// flushed + (cursor - buf - keep) bytes have been put; the decoders never
// put more than OUTPUT_LIMIT bytes in all (they count each run and match,
// and check the count, before producing it), nor a match from further back
// than MAX_MATCH_DIST.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <tmmintrin.h>  // SSSE3, for loops built for it
#endif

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
    // Memory the caller owns, for the bytes in order: while they fit, the
    // window is this memory from the first byte, with no slides and no
    // copies. write still sees every piece; one that already stands where it
    // belongs points into direct (data - direct is its offset). No writer
    // thread serves such a run.
    uint8_t* direct = nullptr;
    size_t direct_capacity = 0;
};

// Bytes allocated past the window's end, so that wide copies may overshoot.
inline constexpr uint32_t WINDOW_PAD = 32;

// The farthest any method's match reaches (method 1: 32768, method 2: 4096).
inline constexpr uint32_t MAX_MATCH_DIST = 0x8000;
inline constexpr uint32_t WIDE_WINDOW_LEN = 1u << 20;
inline constexpr uint32_t WIDE_KEEP = MAX_MATCH_DIST;

struct OutputWindow {
    uint8_t* buf;  // end - buf + WINDOW_PAD bytes
    uint8_t* cursor;
    uint8_t* end;          // a byte put here slides the window first
    uint32_t keep;         // bytes kept at the front across a slide
    uint16_t history_len;  // the classic window's: decides the reach
    uint16_t crc;          // CRC-16 of the bytes flushed so far, unless
    bool sink_folds_crc;   // the sink keeps it (a writer thread)
    uint64_t flushed;      // bytes handed to the sink
    const OutputSink* sink;
    // Set while the window is the sink's direct memory: where that ends for
    // the window, and the buffer (spare_len + WINDOW_PAD bytes) that takes
    // over from there.
    uint8_t* direct_end;
    uint8_t* spare;
    uint32_t spare_len;
};

// The classic layout: `buf` holds WINDOW_LEN + WINDOW_PAD bytes.
void start_window(OutputWindow* out, uint8_t* buf, uint16_t history_len, const OutputSink* sink);

// The wide layout: `buf` holds WIDE_WINDOW_LEN + WINDOW_PAD bytes.
void start_wide_window(OutputWindow* out, uint8_t* buf, uint16_t history_len,
                       const OutputSink* sink);

// The sink's direct memory, with `spare` (spare_len + WINDOW_PAD bytes,
// spare_len > MAX_MATCH_DIST) to go on in should the output pass its first
// `used` bytes (at most direct_capacity), past which nothing is written but
// the bytes produced.
void start_direct_window(OutputWindow* out, uint8_t* spare, uint32_t spare_len,
                         uint16_t history_len, const OutputSink* sink, size_t used);

// Hands the bytes put since the last slide to the sink and moves the last
// `keep` of them to the front.
void slide_window(OutputWindow* out);

// Hands the bytes put since the last slide to the sink, once, at the end of a
// run; the window itself does not change.
void flush_window(OutputWindow* out);

inline void put_byte(OutputWindow* out, uint8_t byte)
{
    if (out->cursor == out->end)
        slide_window(out);
    *out->cursor++ = byte;
}

inline uint64_t bytes_put(const OutputWindow* out)
{
    return out->flushed + static_cast<uint64_t>(out->cursor - out->buf - out->keep);
}

// How far back the byte put after `put` others may read: what stands behind
// the cursor of the classic window (0xFFFF bytes that keep history_len at
// each slide: history_len + 1 right after a slide, one more with each byte
// put until the next one), and nothing before the first byte produced.
inline uint64_t classic_reach(uint16_t history_len, uint64_t put)
{
    if (put == 0)
        return 0;
    const uint64_t behind = history_len + (put - 1) % (WINDOW_LEN - history_len) + 1;
    return put < behind ? put : behind;
}

// For a fast loop, which runs between slides: the end it must stay before
// (the window's, the output limit's, or where the classic window's next
// slide would cut the reach of a match, whichever comes first), and the
// reach: a match put at window position p may come from up to
// (p - buf) - offset bytes back.
struct FastReach {
    uint8_t* end;
    int64_t offset;
};

inline FastReach fast_reach(const OutputWindow* out, uint32_t produced_len, uint32_t max_dist)
{
    const size_t room = static_cast<size_t>(out->end - out->cursor);
    const size_t allowed = OUTPUT_LIMIT - produced_len;
    uint8_t* end = out->cursor + (room < allowed ? room : allowed);
    const uint64_t put = bytes_put(out);
    const int64_t at = out->cursor - out->buf;
    // Right after a classic slide history_len + 1 bytes are behind the
    // cursor: when every distance fits in that, only the bytes produced
    // limit it.
    if (out->history_len + 1u >= max_dist)
        return {end, at - static_cast<int64_t>(put)};
    // Otherwise the reach grows one a byte only up to the next classic slide.
    const uint32_t n = WINDOW_LEN - out->history_len;
    const uint64_t to_slide = put == 0 ? n : n - (put - 1) % n;
    if (to_slide < static_cast<size_t>(end - out->cursor))
        end = out->cursor + to_slide;
    return {end, at - static_cast<int64_t>(classic_reach(out->history_len, put))};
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

// copy_within for the fast loops: STEP bytes a step where dist >= STEP, each
// step reading only bytes already final. May write up to STEP - 1 bytes past
// dst + len, which WINDOW_PAD covers while dst + len stays inside the window.
template <size_t STEP>
inline void copy_steps(uint8_t* dst, size_t dist, size_t len)
{
    uint8_t* const end = dst + len;
    do {
        std::memcpy(dst, dst - dist, STEP);
        dst += STEP;
    } while (dst < end);
}

// Method 2's fast loop's: nearly all its matches come from 8 bytes back or
// more and are at most 32 long, so four 8-byte steps behind one branch that
// rarely fails (a test at 16 bytes back failed three times as often, one at
// 16 bytes long two to four times), each step reading only bytes already
// final. May write up to 30 bytes past dst + len.
inline void copy_within_8x4(uint8_t* dst, size_t dist, size_t len)
{
    if (dist >= 8) {
        for (size_t i = 0; i < 32; i += 8)
            std::memcpy(dst + i, dst + i - dist, 8);
        if (len > 32) {
            if (dist >= 16)
                copy_steps<16>(dst + 32, dist, len - 32);
            else
                copy_steps<8>(dst + 32, dist, len - 32);
        }
    } else {
        copy_within(dst, dist, len);
    }
}

// Method 1's, with one well-predicted branch for most matches: where
// dist >= 16, 32 bytes in two 16-byte steps (the second reads only bytes the
// first made final), more steps only past 32 bytes. May write up to 30 bytes
// past dst + len.
inline void copy_within_fast(uint8_t* dst, size_t dist, size_t len)
{
    if (dist >= 16) {
        std::memcpy(dst, dst - dist, 16);
        std::memcpy(dst + 16, dst + 16 - dist, 16);
        if (len > 32)
            copy_steps<16>(dst + 32, dist, len - 32);
    } else {
        copy_within(dst, dist, len);
    }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QEB_PATTERN_COPY 1

// For a distance d below 16, the byte shuffles that spread the d bytes
// behind a match over its first 32 bytes (byte i takes byte i % d), and the
// multiple of d from 16 to 30 that later steps copy from.
struct PatternCopy {
    uint8_t shuffle[16][2][16];
    uint8_t step[16];
};

inline constexpr PatternCopy PATTERN_COPY = [] {
    PatternCopy t{};
    for (unsigned d = 1; d < 16; ++d) {
        for (unsigned i = 0; i < 16; ++i) {
            t.shuffle[d][0][i] = static_cast<uint8_t>(i % d);
            t.shuffle[d][1][i] = static_cast<uint8_t>((16 + i) % d);
        }
        t.step[d] = static_cast<uint8_t>((16 + d - 1) / d * d);
    }
    return t;
}();

// copy_within_fast with the short distances spread by byte shuffles, no
// byte loop: the bytes behind the match are loaded once and the first 32
// bytes made from them; past 32, steps of 16 from a multiple of the distance
// back repeat what stands there. May write up to 30 bytes past dst + len.
[[gnu::target("ssse3")]] inline void copy_within_fast_ssse3(uint8_t* dst, size_t dist, size_t len)
{
    if (dist >= 16) {
        copy_within_fast(dst, dist, len);
        return;
    }
    // Reads up to 15 bytes at and past dst, not yet final: no shuffle index
    // reaches them.
    const __m128i behind = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst - dist));
    const __m128i* const masks = reinterpret_cast<const __m128i*>(PATTERN_COPY.shuffle[dist]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                     _mm_shuffle_epi8(behind, _mm_loadu_si128(masks)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16),
                     _mm_shuffle_epi8(behind, _mm_loadu_si128(masks + 1)));
    if (len > 32)
        copy_steps<16>(dst + 32, PATTERN_COPY.step[dist], len - 32);
}
#endif

// Appends `len` bytes copied from `dist` bytes back (dist <= MAX_MATCH_DIST),
// as a byte-by-byte copy would, each byte read from the window as it stood
// before that byte was put. Returns false, and produces nothing more, at the
// first byte whose source lies beyond classic_reach.
bool copy_match(OutputWindow* out, uint32_t dist, uint32_t len);

}  // namespace qeb
