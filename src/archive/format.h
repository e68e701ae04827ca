// The archive format's constants, the results of an unpack run and its
// settings. The floor of the library: includes nothing of the streams or the
// methods.
#pragma once

#include <cstdint>

namespace qeb {

inline constexpr uint32_t HEADER_LEN = 18;
inline constexpr uint32_t STAGING_LEN = 0xFFFF;
inline constexpr uint32_t STAGING_REFILL_POS = 0xFFFD;
inline constexpr uint32_t WINDOW_LEN = 0xFFFF;
inline constexpr uint32_t OUTPUT_LIMIT = 0x1E00000;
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
    // Not archive outcomes: the run could not be carried out.
    RESULT_NO_MEMORY = -1,
    RESULT_READ_ERROR = -2,
};

// Settings of a run, as the switches give them.
struct UnpackSettings {
    uint16_t lit_key = 0;  // 0: none
    uint16_t history_len = DEFAULT_HISTORY_LEN;
    uint32_t stream_method = 1;  // configured method: decides the history cap
    bool careful_only = false;   // no fast loops: the reference the fast ones must match
};

// The history a run keeps: history_len capped by the configured method
// (1: 0x8000, 2: 0x1000).
inline uint16_t fitted_history_len(const UnpackSettings& settings)
{
    uint16_t cap = settings.stream_method == 2 ? METHOD2_HISTORY_CAP : METHOD1_HISTORY_CAP;
    return settings.history_len > cap ? cap : settings.history_len;
}

}  // namespace qeb
