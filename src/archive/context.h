// The one record of an unpack run, its limits and its result codes.
#pragma once

#include <cstdint>

namespace qeb {

inline constexpr uint32_t HEADER_LEN = 18;
inline constexpr uint32_t STAGING_LEN = 0xFFFF;
inline constexpr uint32_t STAGING_REFILL_POS = 0xFFFD;
inline constexpr uint32_t WINDOW_LEN = 0xFFFF;
inline constexpr uint32_t OUTPUT_CAPACITY = 0x1E00000;
inline constexpr uint16_t DEFAULT_HISTORY_LEN = 0xFFFF;
inline constexpr uint16_t MIN_HISTORY_LEN = 0x400;
inline constexpr uint16_t METHOD1_HISTORY_CAP = 0x8000;
inline constexpr uint16_t METHOD2_HISTORY_CAP = 0x1000;

// Bytes a stream may fetch past the end of the input before it counts as
// broken: a well-formed method-1 stream fetches at most the second byte of
// its last word, and a little more costs nothing.
inline constexpr int64_t OVERRUN_SLACK = 2;

enum UnpackResult : int {
    RESULT_OK = 0,
    RESULT_PACKED_CRC = 4,
    RESULT_UNPACKED_CRC = 5,
    RESULT_BAD_MAGIC = 6,
    RESULT_BAD_SIZE = 7,
    RESULT_KEY_REQUIRED = 10,
    // Not an archive outcome: a buffer of the run could not be allocated.
    RESULT_NO_MEMORY = -1,
};

struct CodeEntry {
    uint32_t code;         // canonical code, bits reversed: compares with the reservoir's low bits
    uint16_t code_length;  // 0: the slot has no code
};

struct CodeTable {
    CodeEntry entries[16];
};

struct UnpackContext {
    uint16_t lit_key;
    uint16_t history_len;
    uint32_t stream_method;
    uint32_t target_len;
    int32_t input_len;
    uint32_t body_len;
    uint32_t produced_len;
    uint16_t bits_left;
    uint16_t copy_len;
    uint16_t copy_dist;
    uint32_t bit_reservoir;
    uint16_t expect_out_crc;
    uint16_t running_out_crc;
    uint16_t expect_body_crc;
    uint8_t* staging_buf;
    uint8_t* staging_cursor;
    uint8_t* window_buf;
    uint8_t* window_cursor;
    uint64_t input_skip;
    uint8_t* input_image;
    uint8_t* output_image;
    uint32_t input_cursor;
    uint32_t output_len;
    CodeTable run_table;
    CodeTable length_table;
    CodeTable distance_table;

    // Index in input_image that staging_buf[0] stands for; keeps growing past
    // the end of the input, so fetches beyond it can be counted.
    int64_t staging_base;
    // Set when a decoder ended early on a broken stream; the run then fails.
    bool stream_fault;
};

// Defaults of a fresh run: no key, full history, configured method 1.
void init_context(UnpackContext* ctx);

// Caps history_len by the configured method (1: 0x8000, 2: 0x1000).
void fit_history_len(UnpackContext* ctx);

}  // namespace qeb
