#include "archive/header.h"

#include "archive/crc16.h"

namespace qeb {

static uint32_t load_be32(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

static uint16_t load_be16(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

int read_archive_header(UnpackContext* ctx)
{
    const uint8_t* h = ctx->input_image + ctx->input_cursor;
    if (h[0] != 'Q' || h[1] != 'E' || h[2] != 'B')
        return RESULT_BAD_MAGIC;
    ctx->stream_method = h[3] % 4;
    ctx->target_len = load_be32(h + 4);
    ctx->body_len = load_be32(h + 8);
    if (ctx->body_len > static_cast<uint32_t>(ctx->input_len) - HEADER_LEN)
        return RESULT_BAD_SIZE;
    ctx->expect_out_crc = load_be16(h + 12);
    ctx->expect_body_crc = load_be16(h + 14);
    ctx->input_cursor += HEADER_LEN;  // bytes 16 and 17 are informative only
    return RESULT_OK;
}

int verify_body_crc(UnpackContext* ctx)
{
    uint16_t crc = crc16_block(ctx->input_image + ctx->input_cursor, ctx->body_len);
    return crc == ctx->expect_body_crc ? RESULT_OK : RESULT_PACKED_CRC;
}

}  // namespace qeb
