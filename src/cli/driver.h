#pragma once

#include <string>

namespace qeb {

// The whole run of the command-line tool; returns the process exit code.
int run_unpacker(int argc, char** argv);

// The input's name with the extension of its last path component replaced by
// ".unp" ("dir.d/game.bin" -> "dir.d/game.unp", ".hidden" -> ".hidden.unp").
std::string output_name_for(const char* input_name);

}  // namespace qeb
