// How a run of either tool ends on a signal. The library installs no handler:
// that is the program's to decide.
#pragma once

namespace qeb {

// The handler for SIGINT, SIGTERM, SIGHUP and SIGPIPE: removes the temporary
// files being written, then the process ends of the signal.
void install_end_cleanup();

}  // namespace qeb
