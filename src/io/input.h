// Packed bytes in: input_image is served through a 0xFFFF-byte staging
// buffer, loaded 0xFFFD bytes at a time plus a copy of the next two bytes,
// so a bit reader may always peek staging_cursor[0] and staging_cursor[1].
//
// Invariants: staging_buf <= staging_cursor <= staging_buf + 0xFFFD;
// input_cursor <= input_len; every buffer byte that stands for a position at
// or past input_len reads 0.
#pragma once

#include "archive/context.h"

namespace qeb {

// Loads the next piece of input_image and puts staging_cursor at its start.
void refill_staging(UnpackContext* ctx);

inline uint8_t fetch_byte(UnpackContext* ctx)
{
    if (ctx->staging_cursor == ctx->staging_buf + STAGING_REFILL_POS)
        refill_staging(ctx);
    return *ctx->staging_cursor++;
}

// How many bytes past the end of the input have been fetched (<= 0: none).
inline int64_t fetch_overrun(const UnpackContext* ctx)
{
    return ctx->staging_base + (ctx->staging_cursor - ctx->staging_buf) - ctx->input_len;
}

inline bool fetched_too_far(const UnpackContext* ctx)
{
    return fetch_overrun(ctx) > OVERRUN_SLACK;
}

// Of `count` raw bytes wanted, how many may be fetched before the stream
// counts as broken (all of them while the input lasts).
inline uint32_t fetch_allowance(const UnpackContext* ctx, uint32_t count)
{
    int64_t room = OVERRUN_SLACK - fetch_overrun(ctx);
    if (room <= 0)
        return 0;
    return room < count ? static_cast<uint32_t>(room) : count;
}

}  // namespace qeb
