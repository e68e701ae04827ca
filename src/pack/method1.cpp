// Method 1: a block of input is parsed into commands (greedy, or an optimal
// parse priced with the block's own code lengths, iterated), then written as
// one or more chunks, each with code tables from its own statistics.
#include "pack/method1.h"

#include <algorithm>
#include <vector>

#include "archive/key.h"
#include "pack/huffman.h"

namespace qeb {

namespace {

constexpr size_t BLOCK_LEN = 1 << 17;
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

// Commands for [begin, end) from the longest match at each position.
void greedy_parse(MatchFinder* mf, size_t begin, size_t end, std::vector<Command>* cmds)
{
    cmds->clear();
    uint32_t lits = 0;
    size_t pos = begin;
    while (pos < end) {
        Match m = mf_find_longest(mf, pos, end);
        if (greedy_worth(m)) {
            cmds->push_back(Command{lits, m.len, m.dist});
            lits = 0;
            pos += m.len;
        } else {
            ++lits;
            ++pos;
        }
    }
    cmds->push_back(Command{lits, 0, 0});
}

// The same, from a match table.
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

struct ParseScratch {
    std::vector<uint32_t> price;  // bits to reach the position, its open run's code included
    std::vector<uint32_t> run;    // literals of the open run at the position
    std::vector<uint32_t> len;    // how the position was reached: match length, 0 for a literal
    std::vector<uint32_t> dist;
};

// Forward optimal parse over a block with fixed prices. The open literal run
// is priced as its length grows, so a path carries the code of its run.
void optimal_parse(const MatchTable& t, size_t n, const Prices& pr, ParseScratch* s,
                   std::vector<Command>* cmds)
{
    s->price.assign(n + 1, INF_PRICE);
    s->run.assign(n + 1, 0);
    s->len.assign(n + 1, 0);
    s->dist.assign(n + 1, 0);
    uint32_t run_price[34];
    for (uint32_t r = 0; r < 34; ++r)
        run_price[r] = pr.run_price(r);
    const uint32_t open_run = pr.run_price(0);
    s->price[0] = open_run;
    for (size_t i = 0; i < n; ++i) {
        uint32_t p = s->price[i];
        uint32_t r = s->run[i];
        uint32_t step =
            r + 1 < 34 ? run_price[r + 1] - run_price[r] : pr.run_price(r + 1) - pr.run_price(r);
        uint32_t lp = p + 8 + step;
        if (lp < s->price[i + 1]) {
            s->price[i + 1] = lp;
            s->run[i + 1] = r + 1;
            s->len[i + 1] = 0;
        }
        uint32_t prev_len = 1;
        for (uint32_t k = t.offset[i]; k < t.offset[i + 1]; ++k) {
            const Match m = t.all[k];
            uint32_t base = p + pr.dist_price(m.dist) + open_run;
            for (uint32_t l = prev_len + 1; l <= m.len; ++l) {
                // Within a slot every length costs the same; past 33 only
                // the slot ends and the full length are worth a look.
                if (l > 33 && l != m.len && ((l - 1) & (l - 2)) != 0)
                    continue;
                uint32_t c = base + pr.len_price(l);
                if (c < s->price[i + l]) {
                    s->price[i + l] = c;
                    s->run[i + l] = 0;
                    s->len[i + l] = l;
                    s->dist[i + l] = m.dist;
                }
            }
            prev_len = m.len;
        }
    }
    // Walk back to collect the matches (start position in lit_len for now),
    // then pair each with the literals before it.
    std::vector<Command>& out = *cmds;
    out.clear();
    for (size_t i = n; i > 0;) {
        uint32_t l = s->len[i];
        if (l == 0) {
            --i;
        } else {
            uint32_t d = s->dist[i];
            i -= l;
            out.push_back(Command{static_cast<uint32_t>(i), l, d});
        }
    }
    std::reverse(out.begin(), out.end());
    uint32_t cursor = 0;
    for (Command& c : out) {
        uint32_t start = c.lit_len;
        c.lit_len = start - cursor;
        cursor = start + c.match_len;
    }
    out.push_back(Command{static_cast<uint32_t>(n) - cursor, 0, 0});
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

void put_value(LsbWordWriter* w, const SlotCodes& c, uint32_t value)
{
    unsigned s = slot_of(value);
    w->put_bits(c.code[s], c.length[s]);
    if (s >= 2)
        w->put_bits(value - (uint32_t{1} << (s - 1)), s - 1);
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
            uint8_t k = static_cast<uint8_t>(cw->key);
            for (uint32_t i = 0; i < c.lit_len; ++i)
                w->put_raw(cw->data[cw->pos + i] ^ k);
            cw->pos += c.lit_len;
            cw->key = rotate_key(cw->key);
            cw->tally->produced += c.lit_len;
            cw->tally->note(w->out->size() - cw->base);
        }
        if (j + 1 == cmds.size())
            break;
        put_value(w, dist, c.dist - 1);
        put_value(w, len, c.match_len - 2);
        cw->pos += c.match_len;
        cw->tally->produced += c.match_len;
        cw->tally->note(w->out->size() - cw->base);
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

}  // namespace

void write_method1(const uint8_t* data, size_t len, PackLevel level, uint16_t key, LsbWordWriter* w,
                   size_t base, StreamTally* tally)
{
    const bool best = level == PACK_BEST;
    MatchFinder mf;
    mf_init(&mf, data, len, M1_WINDOW, M1_MAX_MATCH, best ? 48 : 8, best ? 192 : 64);
    ChunkWriter cw{data, 0, key, w, base, tally, {}};
    std::vector<Command> cmds;
    MatchTable table;
    ParseScratch scratch;
    for (size_t begin = 0; begin < len; begin += BLOCK_LEN) {
        size_t end = std::min(len, begin + BLOCK_LEN);
        if (!best) {
            greedy_parse(&mf, begin, end, &cmds);
        } else {
            collect_matches(&mf, begin, end, &table);
            greedy_from_table(table, end - begin, &cmds);
            for (int pass = 0; pass < 2; ++pass)
                optimal_parse(table, end - begin, prices_for(cmds), &scratch, &cmds);
        }
        add_commands(&cw, cmds);
    }
}

}  // namespace qeb
