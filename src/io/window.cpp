#include "io/window.h"

#include <cstring>

namespace qeb {

void slide_window(UnpackContext* ctx)
{
    uint32_t n = WINDOW_LEN - ctx->history_len;
    std::memcpy(ctx->output_image + ctx->output_len, ctx->window_buf + ctx->history_len, n);
    ctx->output_len += n;
    // Source and destination overlap when history_len is 0x8000.
    std::memmove(ctx->window_buf, ctx->window_cursor - ctx->history_len, ctx->history_len);
    ctx->window_cursor = ctx->window_buf + ctx->history_len;
}

void flush_window(UnpackContext* ctx)
{
    uint32_t count = static_cast<uint32_t>(ctx->window_cursor - ctx->window_buf - ctx->history_len);
    std::memcpy(ctx->output_image + ctx->output_len, ctx->window_buf + ctx->history_len, count);
    ctx->output_len += count;
}

}  // namespace qeb
