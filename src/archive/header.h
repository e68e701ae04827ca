// The 18-byte archive header: magic "QEB", method, unpacked and packed sizes
// and a CRC-16 of each, big-endian.
#pragma once

#include <cstdint>

#include "archive/format.h"

namespace qeb {

struct ArchiveHeader {
    uint32_t method;           // byte 3 modulo 4: 1 and 2 have decoders, 0 and 3 produce nothing
    uint32_t target_len;       // unpacked size
    uint32_t body_len;         // packed size: the bytes after the header the packed CRC covers
    uint16_t expect_out_crc;   // CRC-16 of the unpacked data
    uint16_t expect_body_crc;  // CRC-16 of the packed data
    uint8_t overlap_margin;    // informative only
    uint8_t chunk_count;       // informative only (low 8 bits)
};

// Reads the 18 bytes at p. False when they do not begin with the magic.
bool parse_header(const uint8_t* p, ArchiveHeader* header);

// The check that follows the magic: the packed data lie wholly inside the
// input_len bytes from the header's first byte on.
inline bool header_fits(const ArchiveHeader& header, uint64_t input_len)
{
    return input_len >= HEADER_LEN && header.body_len <= input_len - HEADER_LEN;
}

// The result of the checks before decoding that the header alone decides:
// RESULT_BAD_MAGIC, RESULT_BAD_SIZE, or RESULT_OK.
UnpackResult check_header(const uint8_t* p, uint64_t input_len, ArchiveHeader* header);

// Whether the stream's scramble flag is set, from the first packed byte.
inline bool scramble_flag(uint32_t method, uint8_t first_packed_byte)
{
    return ((method == 2 ? first_packed_byte >> 6 : first_packed_byte >> 1) & 1) != 0;
}

}  // namespace qeb
