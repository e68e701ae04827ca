#pragma once

#include "archive/context.h"
#include "io/input.h"
#include "io/window.h"

namespace qeb {

// The loop both methods share: chunks while produced_len is below target_len
// (a chunk always runs to its end, even past it), then the final flush. A
// chunk that finds the stream broken, or that has read too far past the end
// of the input, ends the decoding with stream_fault set. Always returns 0.
template <bool (*expand_chunk)(UnpackContext*)>
int expand_chunks(UnpackContext* ctx)
{
    while (ctx->produced_len < ctx->target_len) {
        if (!expand_chunk(ctx) || fetched_too_far(ctx)) {
            ctx->stream_fault = true;
            break;
        }
    }
    flush_window(ctx);
    return 0;
}

}  // namespace qeb
