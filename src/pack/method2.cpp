// Method 2: each chunk covers a block of input; its tokens come from a
// greedy parse or from an optimal parse priced with the fixed codes.
#include "pack/method2.h"

#include <algorithm>
#include <vector>

#include "archive/key.h"
#include "pack/pieces.h"

namespace qeb {

namespace {

// One chunk per block; a chunk end costs 13 bits, so this is nearly free.
constexpr size_t BLOCK_LEN = 1 << 16;
constexpr uint32_t INF_PRICE = 0xFFFFFFFF;
constexpr uint32_t MIN_RUN = 12;
constexpr uint32_t MAX_RUN = 72;

// Prefix codes of the high part of a distance: {bits, length}.
constexpr uint8_t HIGH_CODE[16][2] = {
    {0x0, 1},  {0x6, 3},  {0x8, 4},  {0x9, 4},  {0x15, 5}, {0x17, 5}, {0x1D, 5}, {0x1F, 5},
    {0x28, 6}, {0x29, 6}, {0x2C, 6}, {0x2D, 6}, {0x38, 6}, {0x39, 6}, {0x3C, 6}, {0x3D, 6},
};

// Token prefixes of lengths 3 to 8, {bits, length}.
constexpr uint8_t SHORT_LEN_CODE[9][2] = {
    {0, 0}, {0, 0}, {0, 0}, {0xE, 4}, {0x8, 4}, {0xA, 4}, {0x12, 5}, {0x13, 5}, {0x16, 5},
};

uint32_t dist_price(uint32_t dist)
{
    return HIGH_CODE[(dist - 1) >> 8][1] + 8u;
}

// INF_PRICE when the length cannot be coded at that distance.
uint32_t match_price(uint32_t len, uint32_t dist)
{
    if (len == 2)
        return dist <= 256 ? 3 + 8 : INF_PRICE;
    uint32_t prefix = len <= 8 ? SHORT_LEN_CODE[len][1] : 4u + 8u;
    return prefix + dist_price(dist);
}

// Length 2 can only be coded up to 256 back; any longer match beats literals.
bool greedy_worth(const Match& m)
{
    return m.len >= 3 || (m.len == 2 && m.dist <= 256);
}

struct ParseScratch {
    std::vector<uint32_t> price;
    std::vector<uint16_t> len;   // match length that reached the position, 0: literals
    std::vector<uint16_t> dist;  // match distance, or the number of literals
};

void optimal_parse(const MatchTable& t, size_t n, ParseScratch* s, std::vector<Command>* cmds)
{
    s->price.assign(n + 1, INF_PRICE);
    s->len.assign(n + 1, 0);
    s->dist.assign(n + 1, 0);
    s->price[0] = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t p = s->price[i];
        if (p + 9 < s->price[i + 1]) {
            s->price[i + 1] = p + 9;
            s->len[i + 1] = 0;
            s->dist[i + 1] = 1;
        }
        for (uint32_t k = MIN_RUN; k <= MAX_RUN && i + k <= n; k += 4) {
            uint32_t c = p + 9 + 8 * k;
            if (c < s->price[i + k]) {
                s->price[i + k] = c;
                s->len[i + k] = 0;
                s->dist[i + k] = static_cast<uint16_t>(k);
            }
        }
        uint32_t prev_len = 1;
        for (uint32_t k = t.offset[i]; k < t.offset[i + 1]; ++k) {
            const Match m = t.all[k];
            for (uint32_t l = prev_len + 1; l <= m.len; ++l) {
                uint32_t mp = match_price(l, m.dist);
                if (mp == INF_PRICE)
                    continue;
                uint32_t c = p + mp;
                if (c < s->price[i + l]) {
                    s->price[i + l] = c;
                    s->len[i + l] = static_cast<uint16_t>(l);
                    s->dist[i + l] = static_cast<uint16_t>(m.dist);
                }
            }
            prev_len = m.len;
        }
    }
    std::vector<Command>& out = *cmds;
    out.clear();
    for (size_t i = n; i > 0;) {
        uint32_t l = s->len[i];
        if (l == 0) {
            i -= s->dist[i];
        } else {
            uint32_t d = s->dist[i];
            i -= l;
            out.push_back(Command{static_cast<uint32_t>(i), l, d});
        }
    }
    commands_from_match_starts(cmds, n);
}

struct TokenWriter {
    const uint8_t* data;
    size_t pos;
    uint16_t key;
    MsbByteWriter* w;
    size_t base;
    StreamTally* tally;

    void note()
    {
        tally->note(w->size() - base);
    }
};

// count literal bytes sharing one key byte, as one token.
void put_literals(TokenWriter* tw, uint32_t count)
{
    MsbByteWriter* w = tw->w;
    if (count == 1) {
        w->put_bit(0);
    } else {
        w->put_bits(0x17, 5);
        w->put_bits((count - MIN_RUN) / 4, 4);
    }
    w->put_raw_run(tw->data + tw->pos, count, static_cast<uint8_t>(tw->key));
    tw->key = rotate_key(tw->key);
    tw->pos += count;
    tw->tally->produced += count;
    tw->note();
}

void put_distance(MsbByteWriter* w, uint32_t dist)
{
    uint32_t v = dist - 1;
    w->put_bits(HIGH_CODE[v >> 8][0], HIGH_CODE[v >> 8][1]);
    w->put_raw(static_cast<uint8_t>(v));
}

void put_match(TokenWriter* tw, uint32_t len, uint32_t dist)
{
    MsbByteWriter* w = tw->w;
    if (len == 2) {
        w->put_bits(0x6, 3);
        w->put_raw(static_cast<uint8_t>(dist - 1));
    } else if (len <= 8) {
        w->put_bits(SHORT_LEN_CODE[len][0], SHORT_LEN_CODE[len][1]);
        put_distance(w, dist);
    } else {
        w->put_bits(0xF, 4);
        w->put_raw(static_cast<uint8_t>(len - 8));
        put_distance(w, dist);
    }
    tw->pos += len;
    tw->tally->produced += len;
    tw->note();
}

// A span of literals as few tokens as possible: runs of 12 + 4n, then singles.
void put_literal_span(TokenWriter* tw, uint32_t count)
{
    while (count >= MIN_RUN) {
        uint32_t run = std::min(MAX_RUN, MIN_RUN + (count - MIN_RUN) / 4 * 4);
        put_literals(tw, run);
        count -= run;
    }
    while (count-- != 0)
        put_literals(tw, 1);
}

void write_chunk(TokenWriter* tw, const std::vector<Command>& cmds, bool last)
{
    for (const Command& c : cmds) {
        put_literal_span(tw, c.lit_len);
        if (c.match_len != 0)
            put_match(tw, c.match_len, c.dist);
    }
    tw->w->put_bits(0xF, 4);
    tw->w->put_raw(0);
    tw->w->put_bit(last ? 0 : 1);
    ++tw->tally->chunks;
}

}  // namespace

M2Plan m2_plan(PackLevel level)
{
    M2Plan plan;
    plan.greedy = level == PACK_FAST;
    if (level == PACK_MAX) {
        plan.depth = 1024;
        plan.nice_len = M2_MAX_MATCH + 1;  // never reached: every position is searched
    }
    return plan;
}

namespace {

// The tree a piece's parse starts from (once primed) and the one it leaves.
struct PieceTrees {
    TreeReach start, end;
};

// Parses the blocks of data[begin..stop) (begin a multiple of BLOCK_LEN) and
// hands each block's commands to emit. The tree starts from `from` when
// given; otherwise, with prime below begin, the finder first goes over
// data[prime..begin) as it would have. trees, when given, gets the tree's
// reach at begin and at stop.
template <class Emit>
void parse_method2(const uint8_t* data, size_t len, const M2Plan& plan, size_t prime, size_t begin,
                   size_t stop, const TreeReach* from, PieceTrees* trees, Emit emit)
{
    MatchFinder mf;
    MatchTree mt;
    std::vector<Command> cmds;
    MatchTable table;
    ParseScratch scratch;
    if (!plan.greedy) {
        mt_init(&mt, data, len, M2_WINDOW, M2_MAX_MATCH, plan.depth, plan.nice_len);
        if (from != nullptr) {
            mt_restore(&mt, *from);
        } else {
            mt.inserted = prime;
            if (prime < begin)
                collect_matches(&mt, prime, begin, begin, &table);
        }
        if (trees != nullptr)
            mt_reach(&mt, begin, &trees->start);
    } else {
        mf_init(&mf, data, len, M2_WINDOW, M2_MAX_MATCH, 8, 64, 3);
        mf.inserted = prime;
    }
    for (size_t pos = begin; pos < stop; pos += BLOCK_LEN) {
        size_t end = std::min(stop, pos + BLOCK_LEN);
        if (plan.greedy) {
            greedy_parse<greedy_worth>(&mf, pos, end, end, &cmds);
        } else {
            collect_matches(&mt, pos, end, end, &table);
            optimal_parse(table, end - pos, &scratch, &cmds);
        }
        emit(cmds);
    }
    if (!plan.greedy && trees != nullptr)
        mt_reach(&mt, stop, &trees->end);
}

}  // namespace

void write_method2(const uint8_t* data, size_t len, const M2Plan& plan, uint16_t key,
                   const PieceSplit& split, MsbByteWriter* w, size_t base, StreamTally* tally)
{
    TokenWriter tw{data, 0, key, w, base, tally};
    size_t written = 0;  // input bytes covered by the chunks written
    auto write = [&](const std::vector<Command>& cmds) {
        written = std::min(len, written + BLOCK_LEN);
        write_chunk(&tw, cmds, written == len);
    };
    const std::vector<size_t> starts = piece_starts(len, split.piece_len, BLOCK_LEN);
    const size_t count = starts.size();
    auto stop_of = [&](size_t k) { return k + 1 == count ? len : starts[k + 1]; };
    if (split.threads <= 1 || count == 1) {
        parse_method2(data, len, plan, 0, 0, len, nullptr, nullptr, write);
        return;
    }
    // The pieces start on chunk boundaries, and each block's parse depends on
    // nothing but the match finder. The hash chains of the greedy parse hold
    // the same within the window once primed with more than the window; the
    // tree's shape may keep more of its history, so each piece's primed tree
    // is compared with the one the piece before left, and where they differ
    // the piece is parsed again from that one: the archive is the one-thread
    // archive.
    static_assert(PIECE_LEN % BLOCK_LEN == 0 && PIECE_PRIME >= M2_WINDOW);
    const bool check = !plan.greedy;
    std::vector<std::vector<std::vector<Command>>> blocks(count);
    std::vector<PieceTrees> trees(check ? count : 0);
    TreeReach exact;  // the one-thread parse's tree where the next piece starts
    run_pieces(
        count, split.threads,
        [&](size_t k) {
            const size_t begin = starts[k];
            const size_t prime = begin < PIECE_PRIME ? 0 : begin - PIECE_PRIME;
            parse_method2(data, len, plan, prime, begin, stop_of(k), nullptr,
                          check ? &trees[k] : nullptr,
                          [&](const std::vector<Command>& cmds) { blocks[k].push_back(cmds); });
        },
        [&](size_t k) {
            if (check) {
                if (k != 0 && (split.reparse || !(trees[k].start == exact))) {
                    const size_t begin = starts[k];
                    blocks[k].clear();
                    parse_method2(
                        data, len, plan, begin, begin, stop_of(k), &exact, &trees[k],
                        [&](const std::vector<Command>& cmds) { blocks[k].push_back(cmds); });
                }
                exact = std::move(trees[k].end);
                trees[k] = PieceTrees{};
            }
            for (const std::vector<Command>& cmds : blocks[k])
                write(cmds);
            std::vector<std::vector<Command>>().swap(blocks[k]);
        });
}

}  // namespace qeb
