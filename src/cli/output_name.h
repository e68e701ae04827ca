// QEB_dravlet's output name.
#pragma once

#include <string>

namespace qeb {

// The extension of the last path component replaced by ".unp"
// ("dir.d/game.bin" -> "dir.d/game.unp", ".hidden" -> ".hidden.unp").
std::string output_name_for(const char* input_name);

}  // namespace qeb
