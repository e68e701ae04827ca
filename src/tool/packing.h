// What qeb pack and qeb replace share: level names and sizes in messages.
#pragma once

#include <cstdint>
#include <string>

#include "pack/pack.h"

namespace qeb {

// fast, best or max; false for any other word.
bool parse_level(const std::string& text, PackLevel* level);
const char* level_name(PackLevel level);

// 68392 as "68,392".
std::string grouped(uint64_t value);

}  // namespace qeb
