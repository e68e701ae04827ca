// Method-2 stream: fixed token codes, chunks ended by a chunk-end token.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pack/bit_writer.h"
#include "pack/pack.h"
#include "pack/parse.h"
#include "pack/pieces.h"

namespace qeb {

inline constexpr uint32_t M2_WINDOW = 4096;
inline constexpr uint32_t M2_MAX_MATCH = 263;
// The optimal parse's binary-tree finder: nodes visited per search, and the
// length that ends a search.
inline constexpr uint32_t M2_TREE_DEPTH = 64;
inline constexpr uint32_t M2_NICE_LEN = M2_MAX_MATCH;

// The codes are fixed, so the optimal parse is exact for the matches it is
// given: a deeper search is all that -l max adds.
struct M2Plan {
    bool greedy = false;
    uint32_t depth = M2_TREE_DEPTH;
    uint32_t nice_len = M2_NICE_LEN;
};

M2Plan m2_plan(PackLevel level);

// Writes the chunks for data[0..len) behind the flag bits already in *w.
// threads: as for write_method1; the pieces start on chunk boundaries.
void write_method2(const uint8_t* data, size_t len, const M2Plan& plan, uint16_t key,
                   const PieceSplit& split, MsbByteWriter* w, size_t base, StreamTally* tally);

}  // namespace qeb
