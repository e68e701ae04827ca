// What the parsers hand to the stream writers, and the bookkeeping that both
// writers share for the header.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pack/match_finder.h"

namespace qeb {

// lit_len literal bytes, then a match of match_len bytes from dist back
// (match_len 0: no match).
struct Command {
    uint32_t lit_len;
    uint32_t match_len;
    uint32_t dist;

    bool operator==(const Command&) const = default;
};

// The matches found at every position of a block, for the optimal parsers:
// those of position begin + i are all[offset[i]] .. all[offset[i + 1]].
struct MatchTable {
    std::vector<Match> all;
    std::vector<uint32_t> offset;
};

// Searches every position of [begin, end) for matches that end at or before
// limit, except the positions covered by a match of nice_len or more, which
// are only inserted.
void collect_matches(MatchTree* mt, size_t begin, size_t end, size_t limit, MatchTable* table);

// A parse traced back from its end leaves the matches last first, each with
// its start position in lit_len; this puts them in order, turns the starts into
// the literal counts before each match, and adds the closing literals up to end.
inline void commands_from_match_starts(std::vector<Command>* cmds, size_t end)
{
    std::reverse(cmds->begin(), cmds->end());
    uint32_t cursor = 0;
    for (Command& c : *cmds) {
        uint32_t start = c.lit_len;
        c.lit_len = start - cursor;
        cursor = start + c.match_len;
    }
    cmds->push_back(Command{static_cast<uint32_t>(end) - cursor, 0, 0});
}

// Greedy parse: the longest match at each position (taken when worth() says
// it pays), from begin up to end or to the end of the match that crosses it;
// matches may reach up to match_limit. Returns where the commands stop.
template <bool (*worth)(const Match&)>
size_t greedy_parse(MatchFinder* mf, size_t begin, size_t end, size_t match_limit,
                    std::vector<Command>* cmds)
{
    cmds->clear();
    uint32_t lits = 0;
    size_t pos = begin;
    while (pos < end) {
        Match m = mf_find_longest(mf, pos, match_limit);
        if (worth(m)) {
            cmds->push_back(Command{lits, m.len, m.dist});
            lits = 0;
            pos += m.len;
        } else {
            ++lits;
            ++pos;
        }
    }
    cmds->push_back(Command{lits, 0, 0});
    return pos;
}

// Progress of a stream as the decoder sees it, for the overlap margin.
// "At any point" means here: at the start, and after every token (method 2)
// or every literal run and every match (method 1), counting as produced the
// bytes the decoder has put out so far and as fetched the packed bytes after
// the header that it has taken so far (a word or bit byte counts from the
// moment it is loaded, so both equal the writer's output length then). Byte
// by byte the difference peaks at these points too: within a match only the
// produced count rises, within a run both rise together.
struct StreamTally {
    uint64_t produced = 0;
    int64_t max_excess = 0;  // the greatest such difference seen, 0 at the start
    uint32_t chunks = 0;
    std::atomic<uint64_t>* progress = nullptr;  // gets `produced` in steps (PackProgress)
    uint64_t reported = 0;                      // what it has got so far

    void report_progress()
    {
        progress->fetch_add(produced - reported, std::memory_order_relaxed);
        reported = produced;
    }

    void note(size_t fetched)
    {
        if (progress != nullptr && produced - reported >= (1u << 16))
            report_progress();
        int64_t excess = static_cast<int64_t>(produced) - static_cast<int64_t>(fetched);
        if (excess > max_excess)
            max_excess = excess;
    }
};

}  // namespace qeb
