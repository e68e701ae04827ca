#pragma once

#include "archive/context.h"

namespace qeb {

// Applies the switches -d (history, hex), -i (input offset, hex), -k (key,
// hex) and -m (configured method, decimal), also written with "/", from
// argument 2 on. The value follows the letter's next character, or is the
// next argument. The scan stops silently at a missing value, a key of 0 or a
// method other than 1 or 2; unknown letters are skipped with their value.
void scan_switches(int argc, char** argv, UnpackContext* ctx);

}  // namespace qeb
