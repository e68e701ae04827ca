#pragma once

namespace qeb {

// The whole run of the command-line tool; returns the process exit code.
int run_unpacker(int argc, char** argv);

}  // namespace qeb
