#include "lzf/fast.h"

#include <array>
#include <bit>
#include <cstring>

#include "archive/cpu.h"
#include "archive/key.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QEB_LZCNT_TARGET __attribute__((target("lzcnt")))
#endif

namespace qeb {

namespace {

enum TokenKind : uint8_t { LITERAL, RUN, MATCH, SHORT_MATCH, LONG_MATCH };

struct TokenEntry {
    uint8_t kind;
    uint8_t bits;  // prefix bits the token takes before its first raw byte
    uint16_t arg;  // RUN: bytes; MATCH: length; LONG_MATCH: length less the raw byte
};

// By the next 9 stream bits, first bit as the most significant.
constexpr std::array<TokenEntry, 512> TOKENS = [] {
    std::array<TokenEntry, 512> t{};
    for (unsigned i = 0; i < 512; ++i) {
        auto bit = [i](unsigned k) { return (i >> (8 - k)) & 1u; };
        TokenEntry e{};
        if (bit(0) == 0) {
            e = {LITERAL, 1, 0};
        } else if (bit(1) == 0) {
            unsigned a = bit(2);
            if (bit(3) == 0) {
                e = {MATCH, 4, static_cast<uint16_t>(4 + a)};
            } else {
                unsigned len = 6 + 2 * a + bit(4);
                if (len == 9) {
                    unsigned n = (i & 15);
                    e = {RUN, 9, static_cast<uint16_t>(12 + 4 * n)};
                } else {
                    e = {MATCH, 5, static_cast<uint16_t>(len)};
                }
            }
        } else if (bit(2) == 0) {
            e = {SHORT_MATCH, 3, 2};
        } else if (bit(3) == 0) {
            e = {MATCH, 4, 3};
        } else {
            e = {LONG_MATCH, 4, 8};  // and the raw byte
        }
        t[i] = e;
    }
    return t;
}();

struct HighEntry {
    uint8_t high;
    uint8_t bits;
};

// The distance's high part by the next 6 stream bits.
constexpr HighEntry high_entry(unsigned i)
{
    auto bit = [i](unsigned k) { return (i >> (5 - k)) & 1u; };
    if (bit(0) == 0)
        return {0, 1};
    unsigned b = bit(1), c = bit(2);
    if (c == 0)
        return b != 0 ? HighEntry{1, 3} : HighEntry{static_cast<uint8_t>(2 + bit(3)), 4};
    unsigned h = 4 + 2 * b + bit(3);
    if (bit(4) == 0)
        return {static_cast<uint8_t>(2 * h + bit(5)), 6};
    return {static_cast<uint8_t>(h), 5};
}

constexpr std::array<HighEntry, 64> HIGHS = [] {
    std::array<HighEntry, 64> t{};
    for (unsigned i = 0; i < 64; ++i)
        t[i] = high_entry(i);
    return t;
}();

// By the next 11 stream bits: the token, and for a match whose distance code
// follows its prefix right away, the distance's high part too, so that one
// lookup takes every bit up to the first raw byte. `bits` counts them.
constexpr unsigned STEP_BITS = 11;
struct StepEntry {
    uint8_t kind;
    uint8_t bits;
    uint8_t arg;   // RUN: bytes; MATCH: length; LONG_MATCH: length less the raw byte
    uint8_t high;  // MATCH: the distance's high part
};

constexpr std::array<StepEntry, 1u << STEP_BITS> STEPS = [] {
    std::array<StepEntry, 1u << STEP_BITS> t{};
    for (unsigned i = 0; i < t.size(); ++i) {
        const TokenEntry e = TOKENS[i >> (STEP_BITS - 9)];
        StepEntry s{e.kind, e.bits, static_cast<uint8_t>(e.arg), 0};
        if (e.kind == SHORT_MATCH) {
            // No distance code: its raw byte is the distance less one, as
            // that of a match whose high part is 0.
            s.kind = MATCH;
        } else if (e.kind == MATCH) {
            // The prefix takes at most 5 bits: 6 remain for the distance code.
            const HighEntry h = high_entry((i >> (STEP_BITS - e.bits - 6)) & 63);
            s.bits = static_cast<uint8_t>(e.bits + h.bits);
            s.high = h.high;
        }
        t[i] = s;
    }
    return t;
}();

// The careful reader's state in locals: `cur` holds the current bit byte's
// `left` untaken bits from bit 31 down, the bits below them anything (masked
// where the window is built, off the step's critical path); `p` is the input
// cursor. `mark` is `cur` with a 1 just below the untaken bits, so that their
// leading 0s count in one instruction.
struct Bits {
    uint32_t cur;
    unsigned left;
    const uint8_t* p;
    uint32_t mark;

    static Bits from(uint32_t cur, unsigned left, const uint8_t* p)
    {
        return {cur, left, p, cur | (0x80000000u >> left)};
    }

    // The next bits from bit 31 down (24 of them), as long as no raw byte
    // comes before them: the current byte's, then the bit bytes the reader
    // would load.
    uint32_t window() const
    {
        // Each byte shifted on its own: one step less behind the loads.
        return (cur & ~(0xFFFFFFFFu >> left)) | (uint32_t{p[0]} << (24 - left)) |
               (uint32_t{p[1]} << (16 - left));
    }
    // Takes k (<= 16) bits of window w without a branch: the bytes loaded on
    // the way are passed, and the last one's untaken bits become current.
    void consume(uint32_t w, unsigned k)
    {
        // k >= 1 and left <= 8: never negative. What stays of the last byte
        // loaded is 8 * bytes - (k - left), that is (left - k) mod 8.
        const unsigned bytes = (k + 7 - left) >> 3;
        // A 1 behind each byte of the window: after the shift the first one
        // left marks the end of the untaken bits, without waiting for `left`.
        mark = (w | (0x80808000u >> left)) << k;
        left = (left - k) & 7;
        cur = w << k;
        p += bytes;
    }
    uint32_t distance()
    {
        const uint32_t w = window();
        HighEntry h = HIGHS[w >> 26];
        consume(w, h.bits);
        return h.high * 256u + *p++ + 1;
    }
};

// The key in every 16-bit lane, shifted right s times, holds the key rotated s
// times in its low 16 bits (for s < 48).
constexpr bool lanes_rotate(uint16_t key, unsigned s)
{
    uint16_t k = key;
    for (unsigned i = 0; i < s; ++i)
        k = rotate_key(k);
    return static_cast<uint16_t>((key * 0x0001000100010001ull) >> s) == k;
}
static_assert(lanes_rotate(0x8001, 1) && lanes_rotate(0x1234, 15) && lanes_rotate(0xBEEF, 23));

// Input one step may take: a bit byte and eight literals, then a token: 9 + 6
// prefix bits, three raw bytes, or a literal run of 72 bytes after its
// prefix. The distance code read after any match's first raw byte stays
// within that too.
constexpr ptrdiff_t TOKEN_BYTES = 9 + 80;
constexpr ptrdiff_t TOKEN_OUTPUT = 8 + 263;
constexpr uint32_t TOKEN_MAX_DIST = 0x1000;

// Always inlined into its callers, which differ only in the instructions the
// compiler may use. Without a key (KEYED false) literals pass unchanged and
// no rotation is counted: a key of 0 stays 0.
template <bool KEYED>
[[gnu::always_inline]] inline void decode_steps(DecodeRun* run)
{
    // The careful reader keeps shifted-out bits above bit 7; they mean
    // nothing, and the shift drops them.
    Bits b = Bits::from(run->bit_reservoir << 24, run->bits_left, run->in.cursor);
    const uint8_t* const in_end = run->in.data_end;
    OutputWindow* const out = &run->out;
    uint8_t* const wstart = out->cursor;
    uint8_t* wcur = wstart;
    uint8_t* const wbuf = out->buf;
    // Nothing slides here: one fixed end for the output limits.
    const FastReach reach = fast_reach(out, run->produced_len, TOKEN_MAX_DIST);
    const uint8_t* const wlimit = reach.end;
    // The key as a count of rotations (`turns`) of the key the run came in
    // with, and for each count the key bytes of the next eight literals. With
    // the key in every 16-bit lane, rotating it s times right is a shift by s.
    const uint64_t key_lanes = run->lit_key * 0x0001000100010001ull;
    unsigned turns = 0;
    uint64_t key_bytes[16] = {};
    // As addresses, so that each check is one comparison: both ends lie far
    // above the margins.
    const uintptr_t in_stop = reinterpret_cast<uintptr_t>(in_end) - TOKEN_BYTES;
    const uintptr_t out_stop = reinterpret_cast<uintptr_t>(wlimit) - TOKEN_OUTPUT;
    auto room = [&] {
        return reinterpret_cast<uintptr_t>(b.p) <= in_stop &&
               reinterpret_cast<uintptr_t>(wcur) <= out_stop;
    };
    // A match put at wcur may reach back wcur - reach_from bytes.
    const uintptr_t reach_from = reinterpret_cast<uintptr_t>(wbuf) + reach.offset;
    if (KEYED && room()) {
        for (unsigned r = 0; r < 16; ++r)
            for (unsigned j = 0; j < 8; ++j)
                key_bytes[r] |= ((key_lanes >> (r + j)) & 0xFF) << (8 * j);
    }

    while (room()) {
        Bits t = b;
        // Every 0 bit left in the current bit byte is a literal, its raw byte
        // next in line: all of them in one eight-byte step, none as well (and
        // none when no bit is left: the token then starts in the next byte).
        const unsigned n = static_cast<unsigned>(std::countl_zero(t.mark));
        uint64_t v;
        std::memcpy(&v, t.p, 8);
        if constexpr (KEYED)
            v ^= key_bytes[turns];
        std::memcpy(wcur, &v, 8);
        wcur += n;
        t.p += n;
        t.cur <<= n;
        t.mark <<= n;
        t.left -= n;
        if constexpr (KEYED)
            turns = (turns + n) & 15;
        b = t;

        const uint32_t w = t.window();
        const StepEntry e = STEPS[w >> (32 - STEP_BITS)];
        if (e.kind == LITERAL) {
            // The bit byte was all literals, and so begins the next: taken
            // here, for the next step's literals.
            b = Bits::from(uint32_t{*t.p} << 24, 8, t.p + 1);
            continue;
        }
        if (e.kind == RUN) {
            t.consume(w, e.bits);
            const uint64_t spread = KEYED ? 0x0101010101010101ull * (key_bytes[turns] & 0xFF) : 0;
            // 12 to 72 bytes, eight a step: both buffers have room behind.
            for (unsigned i = 0; i < e.arg; i += 8) {
                uint64_t r;
                std::memcpy(&r, t.p + i, 8);
                r ^= spread;
                std::memcpy(wcur + i, &r, 8);
            }
            t.p += e.arg;
            wcur += e.arg;
            if constexpr (KEYED)
                turns = (turns + 1) & 15;
            b = t;
            continue;
        }
        // A match: its first raw byte is the distance's low byte, or for a
        // long match its length, a distance code following. Long matches are
        // rare enough that the branch predicts well; masks to choose between
        // both readings measured slower.
        t.consume(w, e.bits);
        const uint32_t raw = *t.p++;
        uint32_t len = e.arg;
        uint32_t dist = e.high * 256u + raw + 1;
        if (e.kind == LONG_MATCH) {
            if (raw == 0)
                break;  // a chunk end: the careful loop's
            len += raw;
            dist = t.distance();
        }
        if (dist > reinterpret_cast<uintptr_t>(wcur) - reach_from)
            break;
        copy_within_8x4(wcur, dist, len);
        wcur += len;
        b = t;
    }
    // The careful reader looks at bit 7 only and fetches after `left` bits.
    run->bit_reservoir = b.cur >> 24;
    run->bits_left = static_cast<uint16_t>(b.left);
    run->in.cursor = const_cast<uint8_t*>(b.p);
    out->cursor = wcur;
    run->produced_len += static_cast<uint32_t>(wcur - wstart);
    run->lit_key = static_cast<uint16_t>(key_lanes >> turns);
}

#ifdef QEB_LZCNT_TARGET
// The literal count is on the step's critical path: lzcnt takes a cycle where
// the baseline's bsr takes several.
template <bool KEYED>
QEB_LZCNT_TARGET void decode_steps_lzcnt(DecodeRun* run)
{
    decode_steps<KEYED>(run);
}
#endif

}  // namespace

void fast_tokens(DecodeRun* run)
{
    const bool keyed = run->lit_key != 0;
#ifdef QEB_LZCNT_TARGET
    if (cpu_features().lzcnt) {
        if (keyed)
            decode_steps_lzcnt<true>(run);
        else
            decode_steps_lzcnt<false>(run);
        return;
    }
#endif
    if (keyed)
        decode_steps<true>(run);
    else
        decode_steps<false>(run);
}

}  // namespace qeb
