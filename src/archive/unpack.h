// The unpack driver: header checks, stream start, flag bits, dispatch by
// method, and the judgement by the CRC of what was produced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/context.h"

namespace qeb {

// Unpacks the archive at the start of input_image into output_image.
// Needs input_len >= 18, input_cursor 0, output_len 0, history_len fitted.
int unpack_archive(UnpackContext* ctx);

// One flag bit through the bit reader of the header's method.
uint32_t take_flag_bit(UnpackContext* ctx);

// Settings of a run, as the switches give them.
struct UnpackSettings {
    uint16_t lit_key = 0;
    uint16_t history_len = DEFAULT_HISTORY_LEN;
    uint32_t stream_method = 1;  // configured method: decides the history cap
};

// Makes ctx ready for unpack_archive over an archive in memory of at least
// 18 bytes: the settings applied and the history fitted as the command-line
// tool does; output_image must hold OUTPUT_CAPACITY bytes.
void prepare_unpack(UnpackContext* ctx, const uint8_t* archive, size_t len,
                    const UnpackSettings& settings, uint8_t* output_image);

// Starts the byte streams over two 0xFFFF-byte buffers: the first fetch loads
// from input_cursor, the first byte put lands at window_buf + history_len.
void start_streams(UnpackContext* ctx, uint8_t* staging_buf, uint8_t* window_buf);

// The whole unpack path over an archive already in memory, as the
// command-line tool runs it after loading the input (an input shorter than
// the header is RESULT_BAD_MAGIC). On RESULT_OK *out holds the unpacked bytes.
int unpack_buffer(const uint8_t* archive, size_t len, const UnpackSettings& settings,
                  std::vector<uint8_t>* out);

}  // namespace qeb
