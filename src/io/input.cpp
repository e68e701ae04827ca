#include "io/input.h"

#include <cstring>

namespace qeb {

void refill_staging(UnpackContext* ctx)
{
    int32_t remaining = ctx->input_len - static_cast<int32_t>(ctx->input_cursor);
    uint32_t amount = remaining > static_cast<int32_t>(STAGING_REFILL_POS)
                          ? STAGING_REFILL_POS
                          : static_cast<uint32_t>(remaining);
    ctx->staging_cursor = ctx->staging_buf;
    ctx->staging_base += STAGING_REFILL_POS;
    std::memcpy(ctx->staging_buf, ctx->input_image + ctx->input_cursor, amount);
    ctx->input_cursor += amount;
    uint32_t extra = static_cast<uint32_t>(remaining) - amount;
    if (extra > 2)
        extra = 2;
    // The look-ahead copy is not counted in input_cursor: the next load
    // copies the same bytes again to positions 0 and 1.
    std::memcpy(ctx->staging_buf + amount, ctx->input_image + ctx->input_cursor, extra);
    if (amount + extra < STAGING_LEN)
        std::memset(ctx->staging_buf + amount + extra, 0, STAGING_LEN - amount - extra);
}

}  // namespace qeb
