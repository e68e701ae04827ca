// Hash-chain match finder shared by both methods; each method sets its own
// window (largest distance) and largest length.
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
    size_t inserted;             // positions below this are in the tables
    std::vector<int32_t> head3;  // newest position of each hashed 3-byte string, or -1
    std::vector<int32_t> prev;   // link to the previous position of the same hash, by pos % window
    std::vector<int32_t> head2;  // newest position of each 2-byte string, or -1
};

void mf_init(MatchFinder* mf, const uint8_t* data, size_t len, uint32_t window, uint32_t max_len,
             uint32_t max_chain, uint32_t nice_len);

// Inserts all positions below pos.
void mf_skip_to(MatchFinder* mf, size_t pos);

// Matches at pos that end at or before limit, with strictly increasing
// lengths, each at the smallest distance found for that length; at most
// max_chain + 1 of them are written to out. Returns their number.
size_t mf_find_all(MatchFinder* mf, size_t pos, size_t limit, Match* out);

// The longest match at pos (len 0 when there is none of length 2 or more).
Match mf_find_longest(MatchFinder* mf, size_t pos, size_t limit);

}  // namespace qeb
