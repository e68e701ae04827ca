// Method 2: fixed prefix codes for token kinds, lengths and the high part of
// distances; raw bytes for literals, low distance bytes and long lengths.
// This is the careful loop: every failure decision is made here, and the fast
// loop (lzf/fast.h) takes over only stretches it is sure of.
#include "lzf/expand.h"

#include "archive/key.h"
#include "io/input.h"
#include "io/window.h"
#include "lzf/bits.h"
#include "lzf/fast.h"

namespace qeb {

uint32_t m2_match_length(DecodeRun* run)
{
    uint32_t a = take_bit_msb(run);
    if (take_bit_msb(run) == 0)
        return 4 + a;
    uint32_t c = take_bit_msb(run);
    return 6 + 2 * a + c;
}

uint32_t m2_match_distance(DecodeRun* run)
{
    uint32_t high = 0;
    if (take_bit_msb(run) != 0) {
        uint32_t b = take_bit_msb(run);
        uint32_t c = take_bit_msb(run);
        if (c == 0) {
            high = b != 0 ? 1 : 2 + take_bit_msb(run);
        } else {
            high = 4 + 2 * b + take_bit_msb(run);
            if (take_bit_msb(run) == 0)
                high = 2 * high + take_bit_msb(run);
        }
    }
    return high * 256 + fetch_byte(&run->in) + 1;
}

namespace {

// Puts `count` raw literal bytes that share one key byte; false past the
// output limit or past the end of the input and its slack.
bool put_literal_bytes(DecodeRun* run, uint32_t count)
{
    if (count > OUTPUT_LIMIT - run->produced_len)
        return false;
    run->produced_len += count;
    uint32_t available = fetch_allowance(&run->in, count);
    uint8_t key = static_cast<uint8_t>(run->lit_key);
    for (uint32_t i = 0; i < available; ++i)
        put_byte(&run->out, fetch_byte(&run->in) ^ key);
    if (available != count)
        return false;
    run->lit_key = rotate_key(run->lit_key);
    return true;
}

bool put_match(DecodeRun* run, uint32_t length, uint32_t dist)
{
    if (length > OUTPUT_LIMIT - run->produced_len || fetched_too_far(&run->in))
        return false;
    run->produced_len += length;
    return copy_match(&run->out, dist, length);
}

// Decodes tokens up to and including a chunk end; false on a broken stream.
bool expand_chunk(DecodeRun* run, const void*)
{
    for (;;) {
        if (FAST_LOOPS && !run->careful_only)
            fast_tokens(run);
        if (fetched_too_far(&run->in))
            return false;
        bool ok;
        if (take_bit_msb(run) == 0) {
            ok = put_literal_bytes(run, 1);
        } else if (take_bit_msb(run) == 0) {
            uint32_t length = m2_match_length(run);
            if (length == 9) {
                uint32_t n = 0;
                for (int i = 0; i < 4; ++i)
                    n = 2 * n + take_bit_msb(run);
                ok = put_literal_bytes(run, 12 + 4 * n);
            } else {
                uint32_t dist = m2_match_distance(run);
                ok = put_match(run, length, dist);
            }
        } else if (take_bit_msb(run) == 0) {
            uint32_t dist = fetch_byte(&run->in) + 1u;
            ok = put_match(run, 2, dist);
        } else if (take_bit_msb(run) == 0) {
            uint32_t dist = m2_match_distance(run);
            ok = put_match(run, 3, dist);
        } else {
            uint32_t n = fetch_byte(&run->in);
            if (n == 0)
                break;
            uint32_t dist = m2_match_distance(run);
            ok = put_match(run, n + 8, dist);
        }
        if (!ok)
            return false;
    }
    take_bit_msb(run);  // says whether another chunk follows; the sizes decide
    return true;
}

}  // namespace

void expand_method2(DecodeRun* run)
{
    expand_chunks<const void, expand_chunk>(run, nullptr);
}

}  // namespace qeb
