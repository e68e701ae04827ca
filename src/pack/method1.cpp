// Method 1: the input is parsed block by block into commands (greedy, or an
// optimal parse priced with code lengths from the parse before, iterated);
// blocks are joined into chunks where one set of tables pays off, and each
// chunk is written with code tables from its own statistics.
#include "pack/method1.h"

#include <algorithm>
#include <vector>

#include "archive/key.h"
#include "pack/huffman.h"
#include "pack/pieces.h"

namespace qeb {

namespace {

constexpr uint32_t INF_PRICE = 0xFFFFFFFF;

struct SlotFreqs {
    uint32_t run[TABLE_SLOTS];
    uint32_t dist[TABLE_SLOTS];
    uint32_t len[TABLE_SLOTS];
};

void count_slots(const Command* cmds, size_t count, SlotFreqs* f)
{
    *f = SlotFreqs{};
    for (size_t i = 0; i < count; ++i) {
        ++f->run[slot_of(std::min(cmds[i].lit_len, M1_MAX_RUN))];
        if (cmds[i].match_len != 0) {
            ++f->dist[slot_of(cmds[i].dist - 1)];
            ++f->len[slot_of(cmds[i].match_len - 2)];
        }
    }
}

// Bits per slot, code and extra bits, for pricing a parse.
struct Prices {
    uint32_t run[TABLE_SLOTS];
    uint32_t dist[TABLE_SLOTS];
    uint32_t len[TABLE_SLOTS];

    uint32_t run_price(uint32_t r) const
    {
        unsigned s = slot_of(std::min(r, M1_MAX_RUN));
        return run[s] + extra_bits_of_slot(s);
    }
    uint32_t dist_price(uint32_t d) const
    {
        unsigned s = slot_of(d - 1);
        return dist[s] + extra_bits_of_slot(s);
    }
    uint32_t len_price(uint32_t l) const
    {
        unsigned s = slot_of(l - 2);
        return len[s] + extra_bits_of_slot(s);
    }
};

// Slots that the parse has not used yet still get a finite price.
void prices_from(const uint32_t freq[TABLE_SLOTS], uint32_t price[TABLE_SLOTS])
{
    uint32_t smoothed[TABLE_SLOTS];
    for (unsigned i = 0; i < TABLE_SLOTS; ++i)
        smoothed[i] = freq[i] * 2 + 1;
    uint8_t length[TABLE_SLOTS];
    build_code_lengths(smoothed, length);
    for (unsigned i = 0; i < TABLE_SLOTS; ++i)
        price[i] = length[i];
}

Prices prices_for(const std::vector<Command>& cmds)
{
    SlotFreqs f;
    count_slots(cmds.data(), cmds.size(), &f);
    Prices p;
    prices_from(f.run, p.run);
    prices_from(f.dist, p.dist);
    prices_from(f.len, p.len);
    return p;
}

bool greedy_worth(const Match& m)
{
    if (m.len >= 4)
        return true;
    if (m.len == 3)
        return m.dist <= 4096;
    return m.len == 2 && m.dist <= 64;
}

// A greedy parse from a match table, for first statistics.
void greedy_from_table(const MatchTable& t, size_t n, std::vector<Command>* cmds)
{
    cmds->clear();
    uint32_t lits = 0;
    size_t i = 0;
    while (i < n) {
        uint32_t first = t.offset[i], last = t.offset[i + 1];
        if (last != first && greedy_worth(t.all[last - 1])) {
            const Match& m = t.all[last - 1];
            cmds->push_back(Command{lits, m.len, m.dist});
            lits = 0;
            i += m.len;
        } else {
            ++lits;
            ++i;
        }
    }
    cmds->push_back(Command{lits, 0, 0});
}

// How the parse reached a position, in 8 bytes: the parse's time goes into
// comparing and storing these.
struct ParseNode {
    uint32_t price;  // bits so far, the code of the open literal run included
    uint16_t len;    // length of the match that ended here, 0 after a literal
    uint16_t aux;    // after a literal: the literals of the open run; else the distance less 1
};

using ParseScratch = std::vector<ParseNode>;

// Lengths up to this are all tried; beyond, only slot ends and the longest
// (the same price, but a different place for the next command to start).
constexpr uint32_t ALL_LENGTHS = 33;
constexpr uint32_t ALL_LENGTHS_MAX = 1024;

// Forward optimal parse over a block of n positions with fixed prices. The
// open literal run is priced as its length grows, so a path carries the code
// of its run. A last match may run past the block; the parse then ends
// there, when that costs less than the block's average price for the bytes
// past the end. Returns the number of bytes the commands cover.
size_t optimal_parse(const MatchTable& t, size_t n, const Prices& pr, uint32_t all_lengths,
                     ParseScratch* s, std::vector<Command>* cmds)
{
    // Nodes past n are cleared only as matches reach them; there are as many
    // as the farthest match end (the longest at a position comes last).
    size_t farthest = n;
    for (size_t i = 0; i < n; ++i) {
        if (t.offset[i] != t.offset[i + 1])
            farthest = std::max<size_t>(farthest, i + t.all[t.offset[i + 1] - 1].len);
    }
    if (s->size() < farthest + 1)
        s->resize(farthest + 1);
    std::fill(s->begin(), s->begin() + static_cast<std::ptrdiff_t>(n) + 1,
              ParseNode{INF_PRICE, 0, 0});
    size_t cleared = n;
    ParseNode* node = s->data();
    uint32_t run_price[ALL_LENGTHS + 1];
    uint32_t len_price[ALL_LENGTHS + 1];
    for (uint32_t r = 0; r <= ALL_LENGTHS; ++r) {
        run_price[r] = pr.run_price(r);
        len_price[r] = r >= 2 ? pr.len_price(r) : 0;
    }
    const uint32_t open_run = run_price[0];
    node[0].price = open_run;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t p = node[i].price;
        const uint32_t r = node[i].len == 0 ? node[i].aux : 0;
        // p holds the price of the open run at r; a literal moves it to r + 1.
        uint32_t lp = r < ALL_LENGTHS ? p + 8 + run_price[r + 1] - run_price[r]
                                      : p + 8 + pr.run_price(r + 1) - pr.run_price(r);
        if (lp < node[i + 1].price)
            node[i + 1] = ParseNode{lp, 0, static_cast<uint16_t>(r + 1)};
        ParseNode* from = node + i;
        auto relax = [from](uint32_t l, uint32_t price, uint32_t dist) {
            if (price < from[l].price)
                from[l] =
                    ParseNode{price, static_cast<uint16_t>(l), static_cast<uint16_t>(dist - 1)};
        };
        const uint32_t first = t.offset[i], last = t.offset[i + 1];
        if (first != last) {
            size_t reach = i + t.all[last - 1].len;
            for (; cleared < reach; ++cleared)
                node[cleared + 1] = ParseNode{INF_PRICE, 0, 0};
        }
        uint32_t prev_len = 1;
        for (uint32_t k = first; k < last; ++k) {
            const Match m = t.all[k];
            const uint32_t base = p + pr.dist_price(m.dist) + open_run;
            uint32_t l = prev_len + 1;
            const uint32_t top = m.len < ALL_LENGTHS ? m.len : ALL_LENGTHS;
            for (; l <= top; ++l)
                relax(l, base + len_price[l], m.dist);
            const uint32_t wide = m.len < all_lengths ? m.len : all_lengths;
            for (; l <= wide; ++l)
                relax(l, base + pr.len_price(l), m.dist);
            if (m.len > wide) {
                // Slot ends: l - 2 = 2^k - 1.
                for (uint32_t e = 2 * ALL_LENGTHS - 1; e < m.len; e = 2 * e - 1)
                    if (e >= l)
                        relax(e, base + pr.len_price(e), m.dist);
                relax(m.len, base + pr.len_price(m.len), m.dist);
            }
            prev_len = m.len;
        }
    }
    size_t stop = n;
    if (n != 0) {
        const double per_byte = static_cast<double>(node[n].price) / static_cast<double>(n);
        double best = node[n].price;
        for (size_t j = n + 1; j <= cleared; ++j) {
            double c = node[j].price - per_byte * static_cast<double>(j - n);
            if (node[j].price != INF_PRICE && c < best) {
                best = c;
                stop = j;
            }
        }
    }
    // Walk back to collect the matches (start position in lit_len for now),
    // then pair each with the literals before it.
    std::vector<Command>& out = *cmds;
    out.clear();
    for (size_t i = stop; i > 0;) {
        uint32_t l = node[i].len;
        if (l == 0) {
            --i;
        } else {
            uint32_t d = node[i].aux + 1u;
            i -= l;
            out.push_back(Command{static_cast<uint32_t>(i), l, d});
        }
    }
    commands_from_match_starts(cmds, stop);
    return stop;
}

struct ChunkWriter {
    const uint8_t* data;
    size_t pos;  // next input byte to write
    uint16_t key;
    LsbWordWriter* w;
    size_t base;
    StreamTally* tally;
    std::vector<Command> chunk;
};

void write_table(LsbWordWriter* w, const SlotCodes& c)
{
    w->put_bits(c.count, 5);
    for (unsigned i = 0; i < c.count; ++i)
        w->put_bits(c.length[i], 4);
}

// A slot's code and then its extra bits, in one go (at most 15 + 14 bits).
void put_value(LsbWordWriter* w, const SlotCodes& c, uint32_t value)
{
    unsigned s = slot_of(value);
    if (s < 2) {
        w->put_bits(c.code[s], c.length[s]);
        return;
    }
    uint32_t extra = value - (uint32_t{1} << (s - 1));
    w->put_bits(c.code[s] | (extra << c.length[s]), c.length[s] + s - 1);
}

void codes_from(const uint32_t freq[TABLE_SLOTS], SlotCodes* c)
{
    build_code_lengths(freq, c->length);
    assign_slot_codes(c);
}

// Writes the gathered commands as one chunk; the last has no match.
void flush_chunk(ChunkWriter* cw)
{
    std::vector<Command>& cmds = cw->chunk;
    if (cmds.empty())
        return;
    SlotFreqs f;
    count_slots(cmds.data(), cmds.size() - 1, &f);
    ++f.run[slot_of(cmds.back().lit_len)];
    SlotCodes run, dist, len;
    codes_from(f.run, &run);
    codes_from(f.dist, &dist);
    codes_from(f.len, &len);
    LsbWordWriter* w = cw->w;
    write_table(w, run);
    write_table(w, dist);
    write_table(w, len);
    w->put_bits(static_cast<uint32_t>(cmds.size()), 16);
    for (size_t j = 0; j < cmds.size(); ++j) {
        const Command& c = cmds[j];
        put_value(w, run, c.lit_len);
        if (c.lit_len != 0) {
            w->put_raw_run(cw->data + cw->pos, c.lit_len, static_cast<uint8_t>(cw->key));
            cw->pos += c.lit_len;
            cw->key = rotate_key(cw->key);
            cw->tally->produced += c.lit_len;
            cw->tally->note(w->size() - cw->base);
        }
        if (j + 1 == cmds.size())
            break;
        put_value(w, dist, c.dist - 1);
        put_value(w, len, c.match_len - 2);
        cw->pos += c.match_len;
        cw->tally->produced += c.match_len;
        cw->tally->note(w->size() - cw->base);
    }
    ++cw->tally->chunks;
    cmds.clear();
}

// Queues a block's commands, cutting chunks where a run is too long for one
// command or the command count would overflow; the final command of the
// block (no match) ends a chunk.
void add_commands(ChunkWriter* cw, const std::vector<Command>& cmds)
{
    for (const Command& c : cmds) {
        uint32_t lits = c.lit_len;
        while (lits > M1_MAX_RUN) {
            cw->chunk.push_back(Command{M1_MAX_RUN, 0, 0});
            flush_chunk(cw);
            lits -= M1_MAX_RUN;
        }
        if (c.match_len == 0) {
            cw->chunk.push_back(Command{lits, 0, 0});
            flush_chunk(cw);
            continue;
        }
        if (cw->chunk.size() + 1 == M1_MAX_COMMANDS) {
            cw->chunk.push_back(Command{lits, 0, 0});
            flush_chunk(cw);
            lits = 0;
        }
        cw->chunk.push_back(Command{lits, c.match_len, c.dist});
    }
}

// Bits of the codes and tables of one chunk with these statistics (extra
// bits and literals are left out: they do not depend on the chunking).
uint64_t chunk_code_bits(const SlotFreqs& f)
{
    uint64_t bits = 3 * 5 + 16;
    for (const uint32_t* freq : {f.run, f.dist, f.len}) {
        uint8_t length[TABLE_SLOTS];
        build_code_lengths(freq, length);
        for (unsigned i = 0; i < TABLE_SLOTS; ++i)
            bits += uint64_t{freq[i]} * length[i];
        unsigned count = 0;
        for (unsigned i = 0; i < TABLE_SLOTS; ++i)
            if (length[i] != 0)
                count = i + 1;
        bits += 4 * count;
    }
    return bits;
}

SlotFreqs sum_of(const SlotFreqs& a, const SlotFreqs& b)
{
    SlotFreqs s;
    for (unsigned i = 0; i < TABLE_SLOTS; ++i) {
        s.run[i] = a.run[i] + b.run[i];
        s.dist[i] = a.dist[i] + b.dist[i];
        s.len[i] = a.len[i] + b.len[i];
    }
    return s;
}

// Gathers parsed blocks into chunks: a block joins the chunk before it when
// one set of tables for both costs less than a set each.
struct ChunkPlanner {
    std::vector<Command> pending;  // ends with a command without a match
    SlotFreqs freqs{};
};

// Extra bits of the values counted in f.
uint64_t extra_bits(const SlotFreqs& f)
{
    uint64_t bits = 0;
    for (unsigned i = 2; i < TABLE_SLOTS; ++i)
        bits += uint64_t{f.run[i] + f.dist[i] + f.len[i]} * extra_bits_of_slot(i);
    return bits;
}

// Where the matches do not pay for their codes and tables, plain literals
// do better: one run per 32767 bytes, its code and the tables. The block's
// commands become that one run; the next block is priced by what is kept.
void plain_if_cheaper(std::vector<Command>* cmds)
{
    const std::vector<Command>& block = *cmds;
    SlotFreqs f;
    count_slots(block.data(), block.size(), &f);
    uint64_t covered = 0, lits = 0;
    for (const Command& c : block) {
        covered += c.lit_len + c.match_len;
        lits += c.lit_len;
    }
    uint64_t plain = (covered + M1_MAX_RUN - 1) / M1_MAX_RUN * (3 * 5 + 16 + 4 * 16 + 15);
    if (block.size() > 1 && 8 * (covered - lits) + plain < chunk_code_bits(f) + extra_bits(f))
        *cmds = {Command{static_cast<uint32_t>(covered), 0, 0}};
}

void plan_block(ChunkPlanner* cp, ChunkWriter* cw, const std::vector<Command>& block)
{
    SlotFreqs f;
    count_slots(block.data(), block.size(), &f);
    if (!cp->pending.empty()) {
        SlotFreqs both = sum_of(cp->freqs, f);
        if (chunk_code_bits(both) < chunk_code_bits(cp->freqs) + chunk_code_bits(f)) {
            // The pending chunk's last run flows into the block's first command.
            uint32_t lits = cp->pending.back().lit_len;
            cp->pending.pop_back();
            size_t at = cp->pending.size();
            cp->pending.insert(cp->pending.end(), block.begin(), block.end());
            cp->pending[at].lit_len += lits;
            cp->freqs = both;
            return;
        }
        add_commands(cw, cp->pending);
    }
    cp->pending = block;
    cp->freqs = f;
}

// Bits a block's commands cost as one chunk of their own, literals included.
uint64_t block_bits(const std::vector<Command>& cmds)
{
    SlotFreqs f;
    count_slots(cmds.data(), cmds.size(), &f);
    uint64_t lits = 0;
    for (const Command& c : cmds)
        lits += c.lit_len;
    return chunk_code_bits(f) + extra_bits(f) + 8 * lits;
}

}  // namespace

M1Plan m1_plan(PackLevel level)
{
    M1Plan plan;
    plan.greedy = level == PACK_FAST;
    return plan;
}

const M1Plan* m1_max_plans(size_t* count)
{
    // The plan of -l best comes first, so -l max is never the larger; the
    // others search deeper, iterate the prices and cut blocks of other sizes.
    static const M1Plan plans[] = {
        M1Plan{},
        M1Plan{false, 1 << 14, 128, 4096, 4, true},
        M1Plan{false, 1 << 13, M1_TREE_DEPTH, M1_NICE_LEN, 2, false},
    };
    *count = sizeof plans / sizeof plans[0];
    return plans;
}

namespace {

// Parses data from begin block by block, while a block starts before stop,
// and hands each block's start and commands to emit, which returns whether
// to go on: the last block may run past stop, as it would in a parse of the
// whole input. With prime below
// begin, the finder and the prices are first primed with data[prime..begin)
// (no match there reaches past begin), but nothing there is emitted.
template <class Emit>
void parse_method1(const uint8_t* data, size_t len, const M1Plan& plan, size_t prime, size_t begin,
                   size_t stop, Emit emit)
{
    MatchFinder mf;
    MatchTree mt;
    if (!plan.greedy) {
        mt_init(&mt, data, len, M1_WINDOW, M1_MAX_MATCH, plan.depth, plan.nice_len);
        mt.inserted = prime;
    } else {
        mf_init(&mf, data, len, M1_WINDOW, M1_MAX_MATCH, plan.chain, 64, 4);
        mf.inserted = prime;  // greedy matching needs no prices: the chains fill as it goes
        prime = begin;
    }
    const uint32_t all_lengths = plan.all_lengths ? ALL_LENGTHS_MAX : ALL_LENGTHS;
    std::vector<Command> cmds, trial;
    MatchTable table;
    ParseScratch scratch;
    for (size_t pos = prime; pos < stop;) {
        const bool priming = pos < begin;
        const size_t limit = priming ? begin : len;
        const size_t start = pos;
        size_t end = std::min(limit, pos + plan.block_len);
        if (plan.greedy) {
            pos = greedy_parse<greedy_worth>(&mf, pos, end, limit, &cmds);
        } else {
            collect_matches(&mt, pos, end, limit, &table);
            // First prices from the last block's parse, which is close to
            // what this block will get; the very first block starts greedy.
            if (cmds.empty())
                greedy_from_table(table, end - pos, &cmds);
            // Each parse is priced by the one before; past the first two the
            // cheapest per byte is kept (the prices need not settle).
            size_t covered = 0;
            double best_rate = 0;
            for (unsigned pass = 0; pass < plan.passes; ++pass) {
                if (pass >= 2 && best_rate <= plan.more_passes_from)
                    break;
                size_t got = optimal_parse(table, end - pos, prices_for(cmds), all_lengths,
                                           &scratch, &trial);
                double rate = static_cast<double>(block_bits(trial)) / static_cast<double>(got);
                if (pass == 0 || trial != cmds) {
                    if (pass < 2 || rate < best_rate) {
                        cmds.swap(trial);
                        covered = got;
                        best_rate = rate;
                        continue;
                    }
                }
                break;
            }
            pos += covered;
        }
        plain_if_cheaper(&cmds);
        if (!priming)
            if (!emit(start, cmds))
                break;
    }
}

// A block of commands and where it starts in the input.
struct Block {
    size_t start;
    std::vector<Command> cmds;  // the last has no match
};

size_t block_end(const Block& b)
{
    size_t end = b.start;
    for (const Command& c : b.cmds)
        end += c.lit_len + c.match_len;
    return end;
}

// Keeps what b covers before p (b.start < p <= its end). A match that p
// cuts keeps its first bytes when they are 2 or more: they match as well.
void keep_before(Block* b, size_t p)
{
    std::vector<Command> out;
    size_t pos = b->start;
    for (const Command& c : b->cmds) {
        if (pos + c.lit_len >= p) {
            out.push_back(Command{static_cast<uint32_t>(p - pos), 0, 0});
            break;
        }
        pos += c.lit_len;
        const size_t keep = p - pos;
        if (keep >= c.match_len) {
            out.push_back(c);
            pos += c.match_len;
            if (pos == p) {
                out.push_back(Command{0, 0, 0});
                break;
            }
            continue;
        }
        if (keep >= 2)
            out.insert(out.end(),
                       {Command{c.lit_len, static_cast<uint32_t>(keep), c.dist}, Command{0, 0, 0}});
        else
            out.push_back(Command{c.lit_len + static_cast<uint32_t>(keep), 0, 0});
        break;
    }
    b->cmds.swap(out);
}

// Keeps what b covers from p on (its start <= p < its end). A match that p
// cuts keeps its last bytes when they are 2 or more, at the same distance.
void keep_from(Block* b, size_t p)
{
    size_t pos = b->start;
    size_t i = 0;
    uint32_t carried = 0;  // a lone byte left of a cut match, as a literal
    for (; i < b->cmds.size(); ++i) {
        Command& c = b->cmds[i];
        const size_t span = c.lit_len + c.match_len;
        if (p <= pos + c.lit_len) {
            c.lit_len = static_cast<uint32_t>(pos + c.lit_len - p);
            break;
        }
        if (p < pos + span) {
            const uint32_t rest = static_cast<uint32_t>(pos + span - p);
            if (rest >= 2) {
                c = Command{0, rest, c.dist};
                break;
            }
            carried = rest;
            ++i;
            break;
        }
        pos += span;
    }
    b->cmds.erase(b->cmds.begin(), b->cmds.begin() + static_cast<std::ptrdiff_t>(i));
    b->cmds[0].lit_len += carried;
    b->start = p;
}

// The bytes a match covers, [from, to) in the input.
struct Span {
    size_t from, to;
};

// The matches of the blocks that start before `until`.
std::vector<Span> match_spans(const Block* b, const Block* e, size_t until)
{
    std::vector<Span> spans;
    for (; b != e && b->start < until; ++b) {
        size_t pos = b->start;
        for (const Command& c : b->cmds) {
            pos += c.lit_len;
            if (c.match_len != 0)
                spans.push_back(Span{pos, pos + c.match_len});
            pos += c.match_len;
        }
    }
    return spans;
}

std::vector<Span> match_spans(const std::vector<Block>& blocks, size_t until)
{
    return match_spans(blocks.data(), blocks.data() + blocks.size(), until);
}

// The first position in [from, last] that no match of either list covers
// inside, if there is one.
bool meeting_point(const std::vector<Span>& a, const std::vector<Span>& b, size_t from, size_t last,
                   size_t* at)
{
    size_t p = from, i = 0, j = 0;
    while (p <= last) {
        while (i < a.size() && a[i].to <= p)
            ++i;
        while (j < b.size() && b[j].to <= p)
            ++j;
        if (i < a.size() && a[i].from < p) {
            p = a[i].to;
        } else if (j < b.size() && b[j].from < p) {
            p = b[j].to;
        } else {
            *at = p;
            return true;
        }
    }
    return false;
}

// Two parses as one: `first` up to p, `second` from p on, where neither has
// a match across p; both cover p.
void join_at(size_t p, std::vector<Block>* first, std::vector<Block>* second)
{
    while (!first->empty() && first->back().start >= p)
        first->pop_back();
    if (!first->empty() && block_end(first->back()) > p)
        keep_before(&first->back(), p);
    size_t drop = 0;
    while (drop < second->size() && block_end((*second)[drop]) <= p)
        ++drop;
    second->erase(second->begin(), second->begin() + static_cast<std::ptrdiff_t>(drop));
    if (!second->empty() && (*second)[0].start < p)
        keep_from(&(*second)[0], p);
    first->insert(first->end(), std::make_move_iterator(second->begin()),
                  std::make_move_iterator(second->end()));
    second->clear();
}

// A piece's parse starts afresh, so it comes out a few bytes larger or
// smaller than the one-thread parse of the same bytes, at random. In pieces
// the parse therefore works a little harder where that is cheap: a greedy
// parse follows longer chains; an optimal one searches on past longer
// matches and gives the blocks that pack worst a third pass. On every kind
// of input measured that gains far more than the pieces lose.
M1Plan piece_plan(M1Plan plan)
{
    if (plan.greedy) {
        plan.chain = std::max(plan.chain, 8u);
    } else {
        plan.nice_len = std::max(plan.nice_len, 2 * M1_NICE_LEN);
        if (plan.passes < 3) {
            plan.passes = 3;
            plan.more_passes_from = 2.0;
        }
    }
    return plan;
}

}  // namespace

void write_method1(const uint8_t* data, size_t len, const M1Plan& plan, uint16_t key,
                   const PieceSplit& split, LsbWordWriter* w, size_t base, StreamTally* tally)
{
    ChunkWriter cw{data, 0, key, w, base, tally, {}};
    ChunkPlanner planner;
    const std::vector<size_t> starts = piece_starts(len, split.piece_len);
    const size_t count = starts.size();
    auto stop_of = [&](size_t k) { return k + 1 == count ? len : starts[k + 1]; };
    if (split.threads <= 1 || count == 1) {
        parse_method1(data, len, plan, 0, 0, len, [&](size_t, const std::vector<Command>& cmds) {
            plan_block(&planner, &cw, cmds);
            return true;
        });
    } else {
        const M1Plan piece = piece_plan(plan);
        auto parse_piece = [&](size_t begin, size_t stop, auto emit) {
            const size_t prime = begin < PIECE_PRIME ? 0 : begin - PIECE_PRIME;
            parse_method1(data, len, piece, prime, begin, stop, emit);
        };
        // Each piece is parsed on its own, primed with the window before it,
        // and its last block runs past its end as in the whole parse; the
        // piece after takes over where the two parses meet. The chunk planner
        // then goes over all blocks in order, as above.
        std::vector<std::vector<Block>> blocks(count);
        std::vector<Block> path;  // the parse past what the planner has had
        run_pieces(
            count, split.threads,
            [&](size_t k) {
                parse_piece(starts[k], stop_of(k),
                            [&](size_t start, const std::vector<Command>& cmds) {
                                blocks[k].push_back(Block{start, cmds});
                                return true;
                            });
            },
            [&](size_t k) {
                std::vector<Block>& own = blocks[k];
                const size_t begin = starts[k], stop = stop_of(k);
                const size_t path_end = path.empty() ? begin : block_end(path.back());
                const size_t last = std::min(path_end, stop);
                size_t at = 0;
                if (meeting_point(match_spans(path, last), match_spans(own, last), begin, last,
                                  &at)) {
                    join_at(at, &path, &own);
                } else if (path_end < stop) {
                    // Long matches on both sides at other offsets: parse on
                    // from where the path ends until that parse meets this
                    // piece's (or to its end). Cheap, as long matches are.
                    const std::vector<Span> own_spans = match_spans(own, len);
                    const size_t own_end = block_end(own.back());
                    std::vector<Block> again;
                    bool met = false;
                    parse_piece(
                        path_end, stop, [&](size_t start, const std::vector<Command>& cmds) {
                            again.push_back(Block{start, cmds});
                            const Block* b = &again.back();
                            met = meeting_point(match_spans(b, b + 1, len), own_spans, start,
                                                std::min(block_end(*b), own_end), &at);
                            return !met;
                        });
                    if (met)
                        join_at(at, &again, &own);
                    path.insert(path.end(), std::make_move_iterator(again.begin()),
                                std::make_move_iterator(again.end()));
                }
                // Otherwise the path covers this piece whole.
                std::vector<Block>().swap(own);
                size_t done = 0;
                while (done < path.size() && block_end(path[done]) <= stop)
                    plan_block(&planner, &cw, path[done++].cmds);
                path.erase(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(done));
            });
    }
    add_commands(&cw, planner.pending);
}

}  // namespace qeb
