#pragma once

#include "io/streams.h"

namespace qeb {

// Decodes a method-2 stream (flag bits already taken) into the output window.
// A broken stream ends early with early_end set.
void expand_method2(DecodeRun* run);

// The length code after the prefix 10: 4..8, or 9 for a literal run.
uint32_t m2_match_length(DecodeRun* run);

// A distance code and its raw low byte: 1..4096.
uint32_t m2_match_distance(DecodeRun* run);

}  // namespace qeb
