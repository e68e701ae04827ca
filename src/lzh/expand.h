#pragma once

#include "archive/context.h"

namespace qeb {

// Decodes a method-1 stream (flag bits already taken) into the output window.
// Always returns 0; a broken stream ends early with stream_fault set.
int expand_method1(UnpackContext* ctx);

}  // namespace qeb
