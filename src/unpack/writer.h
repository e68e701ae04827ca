// A writer thread behind the output window: the blocks the window hands out
// are copied into a few fixed slots, and the thread folds them into the
// output CRC-16 and passes them to the sink, the same pieces in the same
// order, while decoding goes on. The window waits for a free slot, so the
// memory stays bounded whatever the archive.
#pragma once

#include <cstddef>
#include <cstdint>

#include "io/window.h"

namespace qeb {

struct BackgroundWriter;

// Starts the thread that writes to `target`; null when it cannot be had
// (no memory, no thread), and the caller writes the plain way. The sink it
// fills in goes to the window instead of `target`, whose write the thread
// calls from then on.
BackgroundWriter* start_background_writer(const OutputSink* target, OutputSink* front);

// Waits until every block has been written, ends the thread and frees the
// writer. Returns the CRC-16 of all bytes written.
uint16_t finish_background_writer(BackgroundWriter* writer);

}  // namespace qeb
