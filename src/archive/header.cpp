#include "archive/header.h"

namespace qeb {

static uint32_t load_be32(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

static uint16_t load_be16(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

bool parse_header(const uint8_t* p, ArchiveHeader* header)
{
    if (p[0] != 'Q' || p[1] != 'E' || p[2] != 'B')
        return false;
    header->method = p[3] % 4;  // the upper six bits mean nothing
    header->target_len = load_be32(p + 4);
    header->body_len = load_be32(p + 8);
    header->expect_out_crc = load_be16(p + 12);
    header->expect_body_crc = load_be16(p + 14);
    header->overlap_margin = p[16];
    header->chunk_count = p[17];
    return true;
}

UnpackResult check_header(const uint8_t* p, uint64_t input_len, ArchiveHeader* header)
{
    if (input_len < HEADER_LEN || !parse_header(p, header))
        return RESULT_BAD_MAGIC;
    return header_fits(*header, input_len) ? RESULT_OK : RESULT_BAD_SIZE;
}

}  // namespace qeb
