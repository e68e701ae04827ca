#include "archive/unpack.h"

#include <cstdlib>
#include <cstring>

#include "archive/header.h"
#include "lzf/bits.h"
#include "lzf/expand.h"
#include "lzh/bits.h"
#include "lzh/expand.h"

namespace qeb {

uint32_t take_flag_bit(UnpackContext* ctx)
{
    return ctx->stream_method == 2 ? take_bit_msb(ctx) : take_bits_lsb(ctx, 1);
}

void start_streams(UnpackContext* ctx, uint8_t* staging_buf, uint8_t* window_buf)
{
    ctx->staging_buf = staging_buf;
    ctx->staging_cursor = staging_buf + STAGING_REFILL_POS;
    ctx->staging_base = static_cast<int64_t>(ctx->input_cursor) - STAGING_REFILL_POS;
    ctx->window_buf = window_buf;
    ctx->window_cursor = window_buf + ctx->history_len;
    ctx->running_out_crc = 0;
    ctx->bits_left = 0;
    ctx->bit_reservoir = 0;
    ctx->produced_len = 0;
    ctx->stream_fault = false;
}

int unpack_archive(UnpackContext* ctx)
{
    int result = read_archive_header(ctx);
    if (result != RESULT_OK)
        return result;
    if (verify_body_crc(ctx) != RESULT_OK)
        return RESULT_PACKED_CRC;

    uint8_t* staging = static_cast<uint8_t*>(std::malloc(STAGING_LEN));
    // Zeroed so that no path can ever copy an unwritten byte.
    uint8_t* window = static_cast<uint8_t*>(std::calloc(WINDOW_LEN, 1));
    if (staging == nullptr || window == nullptr) {
        std::free(staging);
        std::free(window);
        return RESULT_NO_MEMORY;
    }
    const uint16_t configured_key = ctx->lit_key;
    start_streams(ctx, staging, window);

    take_flag_bit(ctx);  // always 0 in archives; nothing depends on it
    if (take_flag_bit(ctx) == 1 && ctx->lit_key == 0) {
        result = RESULT_KEY_REQUIRED;
    } else if (ctx->stream_method == 1) {
        result = expand_method1(ctx);
    } else if (ctx->stream_method == 2) {
        result = expand_method2(ctx);
    } else {
        result = RESULT_OK;  // methods 0 and 3 produce nothing
    }

    std::free(ctx->staging_buf);
    std::free(ctx->window_buf);
    ctx->staging_buf = ctx->staging_cursor = nullptr;
    ctx->window_buf = ctx->window_cursor = nullptr;
    ctx->lit_key = configured_key;
    ctx->input_cursor = HEADER_LEN + ctx->body_len;

    if (result != RESULT_OK)
        return result;
    // An early end is never success, even on a chance CRC match.
    if (ctx->stream_fault || ctx->running_out_crc != ctx->expect_out_crc)
        return RESULT_UNPACKED_CRC;
    return RESULT_OK;
}

void prepare_unpack(UnpackContext* ctx, const uint8_t* archive, size_t len,
                    const UnpackSettings& settings, uint8_t* output_image)
{
    init_context(ctx);
    ctx->lit_key = settings.lit_key;
    ctx->history_len = settings.history_len;
    ctx->stream_method = settings.stream_method;
    fit_history_len(ctx);
    ctx->input_image = const_cast<uint8_t*>(archive);  // only ever read
    ctx->input_len = static_cast<int32_t>(len);
    ctx->output_image = output_image;
}

int unpack_buffer(const uint8_t* archive, size_t len, const UnpackSettings& settings,
                  std::vector<uint8_t>* out)
{
    out->clear();
    if (len < HEADER_LEN)
        return RESULT_BAD_MAGIC;
    if (len > 0x7FFFFFFF)
        return RESULT_NO_MEMORY;  // beyond the signed 32-bit input count
    // Left uninitialised: pages the stream never reaches are never touched.
    uint8_t* output_image = static_cast<uint8_t*>(std::malloc(OUTPUT_CAPACITY));
    if (output_image == nullptr)
        return RESULT_NO_MEMORY;
    UnpackContext ctx;
    prepare_unpack(&ctx, archive, len, settings, output_image);
    int result = unpack_archive(&ctx);
    if (result == RESULT_OK)
        out->assign(ctx.output_image, ctx.output_image + ctx.output_len);
    std::free(ctx.output_image);
    return result;
}

}  // namespace qeb
