// Output-name rules of qeb's commands, in one place.
#pragma once

#include <cstdint>
#include <string>

namespace qeb {

// qeb pack: ".pck" appended to the whole name ("game.bin" -> "game.bin.pck").
std::string pack_output_name(const std::string& input_name);

// qeb unpack: a trailing ".pck" removed ("game.bin.pck" -> "game.bin"), else
// ".unp" appended; a file named just ".pck" gets ".pck.unp".
std::string unpack_output_name(const std::string& input_name);

// qeb extract: the archive's offset in lowercase hex + ".unp" ("1a2b.unp"),
// zero-padded to `width` digits so that the names of one image sort by offset.
std::string extract_output_name(uint64_t offset, int width = 0);

// The hex digits of the largest offset in a file of `len` bytes (at least 1).
int offset_width(uint64_t len);

}  // namespace qeb
