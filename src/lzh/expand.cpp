// Method 1: chunks of three code tables (runs, distances, lengths), a 16-bit
// command count, then commands "literal run, match", the last one run only.
#include "lzh/expand.h"

#include "archive/chunks.h"
#include "archive/key.h"
#include "io/input.h"
#include "io/window.h"
#include "lzh/bits.h"
#include "lzh/tables.h"

namespace qeb {

// Decodes one chunk; false when the stream turned out broken.
static bool expand_chunk(UnpackContext* ctx)
{
    load_code_table(ctx, &ctx->run_table);
    load_code_table(ctx, &ctx->distance_table);
    load_code_table(ctx, &ctx->length_table);
    uint32_t commands = take_bits_lsb(ctx, 16);
    for (uint32_t command = 1; command <= commands; ++command) {
        uint32_t run = decode_table_value(ctx, &ctx->run_table);
        if (ctx->stream_fault || run > OUTPUT_CAPACITY - ctx->produced_len || fetched_too_far(ctx))
            return false;
        ctx->produced_len += run;
        if (run != 0) {
            // A run cut off by the end of the input stops where the slack does.
            uint32_t available = fetch_allowance(ctx, run);
            uint8_t key = static_cast<uint8_t>(ctx->lit_key);
            for (uint32_t i = 0; i < available; ++i)
                put_byte(ctx, fetch_byte(ctx) ^ key);
            if (available != run)
                return false;
            ctx->lit_key = rotate_key(ctx->lit_key);
            resync_bits_lsb(ctx);
        }
        if (command == commands)
            break;
        uint32_t dist = decode_table_value(ctx, &ctx->distance_table) + 1;
        uint16_t length = static_cast<uint16_t>(decode_table_value(ctx, &ctx->length_table) + 2);
        if (ctx->stream_fault || length > OUTPUT_CAPACITY - ctx->produced_len ||
            fetched_too_far(ctx))
            return false;
        ctx->produced_len += length;
        ctx->copy_dist = static_cast<uint16_t>(dist);
        if (!copy_match(ctx, dist, length))
            return false;
    }
    return true;
}

int expand_method1(UnpackContext* ctx)
{
    return expand_chunks<expand_chunk>(ctx);
}

}  // namespace qeb
