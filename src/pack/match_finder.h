// Match finders shared by both methods, each of which sets its own window
// (largest distance) and largest length: hash chains for the greedy parses,
// binary trees for the optimal ones. Positions are int32_t: inputs stay far
// below 2^31 bytes.
//
// Positions must be visited in increasing order: every call for a position
// first inserts all positions before it that were not inserted yet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qeb {

struct Match {
    uint32_t len;
    uint32_t dist;
};

struct MatchFinder {
    const uint8_t* data;
    size_t data_len;
    uint32_t window;             // largest distance; a power of two
    uint32_t max_len;            // largest match length
    uint32_t max_chain;          // chain links followed per search
    uint32_t nice_len;           // a match this long ends the search
    uint32_t hash_len;           // 3 or 4: bytes hashed for the chains
    size_t inserted;             // positions below this are in the tables
    unsigned table_bits;         // head3 and head2 have 2^table_bits entries
    std::vector<int32_t> head3;  // newest position of each hashed string, or -1
    std::vector<int32_t> head2;  // newest position of each (hashed) 2-byte string, or -1
    std::vector<int32_t> prev;   // link to the previous position of the same hash
    size_t prev_mask;            // prev's index mask: the window less 1, or less for a small input
};

// Chains link positions by their first hash_len bytes; the nearest earlier
// position of the same two bytes is always looked at as well.
void mf_init(MatchFinder* mf, const uint8_t* data, size_t len, uint32_t window, uint32_t max_len,
             uint32_t max_chain, uint32_t nice_len, uint32_t hash_len);

// The longest match at pos (len 0 when there is none of length 2 or more).
Match mf_find_longest(MatchFinder* mf, size_t pos, size_t limit);

// Binary-tree match finder for the optimal parses: every searched position
// goes into a tree of the earlier positions with the same 3-byte hash, sorted
// by the strings that follow, so one walk finds the longest match for every
// length. Positions that are not searched are inserted with a shorter walk
// that sorts on fewer bytes; the trees are in order only that far, and no
// walk takes a common prefix longer than that on trust.
struct MatchTree {
    const uint8_t* data;
    size_t data_len;
    uint32_t window;             // largest distance; a power of two
    uint32_t max_len;            // largest match length
    uint32_t depth;              // nodes visited per search
    uint32_t nice_len;           // a match this long is taken without sorting further
    unsigned table_bits;         // head3 and head2 have 2^table_bits entries
    std::vector<int32_t> head3;  // root of each hash's tree, or -1
    std::vector<int32_t> head2;  // newest position of each (hashed) 2-byte string, or -1
    std::vector<int32_t> son;    // two children per node
    size_t ring_mask;            // son's node index mask: twice the window less 1, or less
    size_t inserted;             // positions below this are in the tree
};

void mt_init(MatchTree* mt, const uint8_t* data, size_t len, uint32_t window, uint32_t max_len,
             uint32_t depth, uint32_t nice_len);

// Inserts the positions passed over since the last search, then searches
// pos and inserts it. The matches end at or before limit, have strictly
// increasing lengths, each at the smallest distance found for it; at most
// depth + 2 are written to out. Returns their number.
size_t mt_find_all(MatchTree* mt, size_t pos, size_t limit, Match* out);

// The part of a tree that the calls from pos on can reach: the entries that
// hold a position within the window of every position still to be put in
// (from mt->inserted, or pos). The rest acts as empty, so two trees with the
// same settings and the same reach find the same matches from pos on.
struct TreeReach {
    size_t inserted = 0;
    size_t low = 0;               // entries below this act as empty
    std::vector<uint64_t> heads;  // (index << 32 | position) of head3, then of head2 past it
    std::vector<int32_t> sons;    // the children of the nodes from low up to inserted, -1 below low

    bool operator==(const TreeReach&) const = default;
};

void mt_reach(const MatchTree* mt, size_t pos, TreeReach* out);

// Gives a tree just set up by mt_init with the same settings that reach.
void mt_restore(MatchTree* mt, const TreeReach& reach);

}  // namespace qeb
