#pragma once

#include <cstdint>

#include "archive/format.h"

namespace qeb {

// What the switches set: the run's settings and the archive's offset.
struct CommandLine {
    uint16_t lit_key = 0;
    uint16_t history_len = DEFAULT_HISTORY_LEN;
    uint64_t input_skip = 0;
    uint32_t stream_method = 1;  // configured method, 1 or 2
};

// Applies the switches -d (history, hex), -i (input offset, hex), -k (key,
// hex) and -m (configured method, decimal), also written with "/", from
// argument 2 on. The value follows the letter's next character, or is the
// next argument. The scan stops silently at a missing value, a key of 0 or a
// method other than 1 or 2; unknown letters are skipped with their value.
void scan_switches(int argc, char** argv, CommandLine* ctx);

}  // namespace qeb
