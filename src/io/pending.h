// The temporary files being written, for a signal handler to remove: no cap
// on their number, and readable without a lock while workers add to it
// (a record is allocated and filled before it is published with an atomic
// store, and records are reused, never freed).
#pragma once

#include <cstdint>

namespace qeb {

struct PendingTemp;

// Creates the new file NAME in folder `dir` with `mode`, recorded before it
// exists so that no moment leaves it unrecorded. -1 when it cannot be made
// (*taken: the name is in use). Call with the signals held.
int create_pending(int dir, const char* name, uint32_t mode, bool* taken, PendingTemp** record);

// The file has been renamed or removed: the record is free again.
void drop_pending(PendingTemp* record);

// For a signal handler: removes every recorded file (waiting a little for
// creations under way), and no new one is made after it.
void remove_pending_files();

}  // namespace qeb
