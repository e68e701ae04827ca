#pragma once

#include "io/streams.h"

namespace qeb {

// Decodes a method-1 stream (flag bits already taken) into the output window.
// A broken stream ends early with early_end set.
void expand_method1(DecodeRun* run);

}  // namespace qeb
