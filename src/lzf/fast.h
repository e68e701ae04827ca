// The method-2 fast loop: tokens decoded by table lookup on the next stream
// bits, with the bit state in locals, while the token is clearly away from
// the end of the staged input, the window's end, the output limit and the
// history reach. It decides nothing: it stops before a chunk end and before
// any token it is not sure of, which the careful loop then decodes.
#pragma once

#include "io/streams.h"

namespace qeb {

// Decodes and produces tokens while it safely can.
void fast_tokens(DecodeRun* run);

}  // namespace qeb
