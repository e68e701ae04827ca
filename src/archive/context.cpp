#include "archive/context.h"

#include <cstring>

namespace qeb {

void init_context(UnpackContext* ctx)
{
    std::memset(ctx, 0, sizeof *ctx);
    ctx->history_len = DEFAULT_HISTORY_LEN;
    ctx->stream_method = 1;
}

void fit_history_len(UnpackContext* ctx)
{
    uint16_t cap = ctx->stream_method == 2 ? METHOD2_HISTORY_CAP : METHOD1_HISTORY_CAP;
    if (ctx->history_len > cap)
        ctx->history_len = cap;
}

}  // namespace qeb
