// Method 2: fixed prefix codes for token kinds, lengths and the high part of
// distances; raw bytes for literals, low distance bytes and long lengths.
#include "lzf/expand.h"

#include "archive/chunks.h"
#include "archive/key.h"
#include "io/input.h"
#include "io/window.h"
#include "lzf/bits.h"

namespace qeb {

void m2_match_length(UnpackContext* ctx)
{
    uint32_t a = take_bit_msb(ctx);
    ctx->copy_len = static_cast<uint16_t>(4 + a);
    if (take_bit_msb(ctx) == 0)
        return;
    uint32_t c = take_bit_msb(ctx);
    ctx->copy_len = static_cast<uint16_t>(6 + 2 * a + c);
}

void m2_match_distance(UnpackContext* ctx)
{
    uint32_t high = 0;
    if (take_bit_msb(ctx) != 0) {
        uint32_t b = take_bit_msb(ctx);
        uint32_t c = take_bit_msb(ctx);
        if (c == 0) {
            high = b != 0 ? 1 : 2 + take_bit_msb(ctx);
        } else {
            high = 4 + 2 * b + take_bit_msb(ctx);
            if (take_bit_msb(ctx) == 0)
                high = 2 * high + take_bit_msb(ctx);
        }
    }
    ctx->copy_dist = static_cast<uint16_t>(high * 256 + fetch_byte(ctx) + 1);
}

// Puts `count` raw literal bytes that share one key byte; false past the
// image or past the end of the input and its slack.
static bool put_literals(UnpackContext* ctx, uint32_t count)
{
    if (count > OUTPUT_CAPACITY - ctx->produced_len)
        return false;
    ctx->produced_len += count;
    uint32_t available = fetch_allowance(ctx, count);
    uint8_t key = static_cast<uint8_t>(ctx->lit_key);
    for (uint32_t i = 0; i < available; ++i)
        put_byte(ctx, fetch_byte(ctx) ^ key);
    if (available != count)
        return false;
    ctx->lit_key = rotate_key(ctx->lit_key);
    return true;
}

static bool put_match(UnpackContext* ctx)
{
    if (ctx->copy_len > OUTPUT_CAPACITY - ctx->produced_len || fetched_too_far(ctx))
        return false;
    ctx->produced_len += ctx->copy_len;
    return copy_match(ctx, ctx->copy_dist, ctx->copy_len);
}

// Decodes tokens up to and including a chunk end; false on a broken stream.
static bool expand_chunk(UnpackContext* ctx)
{
    for (;;) {
        if (fetched_too_far(ctx))
            return false;
        bool ok;
        if (take_bit_msb(ctx) == 0) {
            ok = put_literals(ctx, 1);
        } else if (take_bit_msb(ctx) == 0) {
            m2_match_length(ctx);
            if (ctx->copy_len == 9) {
                uint32_t n = 0;
                for (int i = 0; i < 4; ++i)
                    n = 2 * n + take_bit_msb(ctx);
                ok = put_literals(ctx, 12 + 4 * n);
            } else {
                m2_match_distance(ctx);
                ok = put_match(ctx);
            }
        } else if (take_bit_msb(ctx) == 0) {
            ctx->copy_len = 2;
            ctx->copy_dist = static_cast<uint16_t>(fetch_byte(ctx) + 1);
            ok = put_match(ctx);
        } else if (take_bit_msb(ctx) == 0) {
            ctx->copy_len = 3;
            m2_match_distance(ctx);
            ok = put_match(ctx);
        } else {
            uint32_t n = fetch_byte(ctx);
            if (n == 0)
                break;
            ctx->copy_len = static_cast<uint16_t>(n + 8);
            m2_match_distance(ctx);
            ok = put_match(ctx);
        }
        if (!ok)
            return false;
    }
    take_bit_msb(ctx);  // says whether another chunk follows; the sizes decide
    return true;
}

int expand_method2(UnpackContext* ctx)
{
    return expand_chunks<expand_chunk>(ctx);
}

}  // namespace qeb
