#pragma once

#include "archive/context.h"

namespace qeb {

// Decodes a method-2 stream (flag bits already taken) into the output window.
// Always returns 0; a broken stream ends early with stream_fault set.
int expand_method2(UnpackContext* ctx);

// The length code after the prefix 10: copy_len 4..8, or 9 for a literal run.
void m2_match_length(UnpackContext* ctx);

// A distance code and its raw low byte: copy_dist 1..4096.
void m2_match_distance(UnpackContext* ctx);

}  // namespace qeb
