// Method-1 stream: chunks of three code tables and commands.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pack/bit_writer.h"
#include "pack/pack.h"
#include "pack/parse.h"

namespace qeb {

inline constexpr uint32_t M1_WINDOW = 32768;
inline constexpr uint32_t M1_MAX_MATCH = 32769;
inline constexpr uint32_t M1_MAX_RUN = 32767;
inline constexpr uint32_t M1_MAX_COMMANDS = 65535;
// The optimal parse's binary-tree finder: nodes visited per search, and the
// length that ends a search.
inline constexpr uint32_t M1_TREE_DEPTH = 48;
inline constexpr uint32_t M1_NICE_LEN = 1024;

// Writes the chunks for data[0..len) behind the flag bits already in *w.
void write_method1(const uint8_t* data, size_t len, PackLevel level, uint16_t key, LsbWordWriter* w,
                   size_t base, StreamTally* tally);

}  // namespace qeb
