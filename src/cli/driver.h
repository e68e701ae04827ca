#pragma once

#include <string>

namespace qeb {

// The whole run of the command-line tool; returns the process exit code.
int run_unpacker(int argc, char** argv);

// The input's name up to its last '.' (anywhere in it), followed by ".unp".
std::string output_name_for(const char* input_name);

}  // namespace qeb
