// Method-1 stream: chunks of three code tables and commands.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pack/bit_writer.h"
#include "pack/pack.h"
#include "pack/parse.h"
#include "pack/pieces.h"

namespace qeb {

inline constexpr uint32_t M1_WINDOW = 32768;
inline constexpr uint32_t M1_MAX_MATCH = 32769;
inline constexpr uint32_t M1_MAX_RUN = 32767;
inline constexpr uint32_t M1_MAX_COMMANDS = 65535;
// The optimal parse's binary-tree finder: nodes visited per search, and the
// length that ends a search.
inline constexpr uint32_t M1_TREE_DEPTH = 48;
inline constexpr uint32_t M1_NICE_LEN = 1024;

// How hard the optimal parse works. greedy: a hash-chain parse instead.
struct M1Plan {
    bool greedy = false;
    // Bytes parsed at a time, at most 32 KiB (the parse counts a block's
    // literals in 16 bits); the planner joins blocks into chunks.
    size_t block_len = 1 << 14;
    uint32_t depth = M1_TREE_DEPTH;
    uint32_t nice_len = M1_NICE_LEN;
    unsigned passes = 2;       // parses per block, each priced by the one before
    bool all_lengths = false;  // every match length tried, not only the slot ends
    // Past the second, passes only for blocks that pack to more bits a byte
    // than this (0: for every block).
    double more_passes_from = 0;
    uint32_t chain = 6;  // greedy: hash-chain links followed per search
};

// The plan of each level; -l max tries several (the best one among them).
M1Plan m1_plan(PackLevel level);
const M1Plan* m1_max_plans(size_t* count);

// Writes the chunks for data[0..len) behind the flag bits already in *w.
// split.threads above 1 parses an input of several pieces piece by piece side by
// side: the archive then depends on the pieces, never on the thread count.
void write_method1(const uint8_t* data, size_t len, const M1Plan& plan, uint16_t key,
                   const PieceSplit& split, LsbWordWriter* w, size_t base, StreamTally* tally);

}  // namespace qeb
