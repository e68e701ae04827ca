#include "pack/match_finder.h"

#include <bit>
#include <cstring>

namespace qeb {

// Hash tables have 2^16 entries (the pair table one per pair), fewer for an
// input below 16 KiB, at least twice as many as it has positions: packing a
// small input should not begin by clearing a megabyte.
static constexpr unsigned MAX_TABLE_BITS = 16;
static constexpr unsigned MIN_TABLE_BITS = 8;

// Tree insertion of positions that are not searched.
static constexpr uint32_t INSERT_SORT_LEN = 64;
static constexpr uint32_t INSERT_DEPTH = 8;

static unsigned table_bits(size_t len)
{
    unsigned bits = static_cast<unsigned>(std::bit_width(len)) + 1;
    return bits < MIN_TABLE_BITS ? MIN_TABLE_BITS : bits > MAX_TABLE_BITS ? MAX_TABLE_BITS : bits;
}

// Entries in a ring indexed by position: size, a power of two, or one per
// position of a smaller input, so that no two positions share one.
static size_t ring_len(size_t size, size_t len)
{
    size_t need = std::bit_ceil(len < 1 ? size_t{1} : len);
    return need < size ? need : size;
}

static inline uint32_t hash_top(uint32_t v, unsigned bits)
{
    return (v * 2654435761u) >> (32 - bits);
}

static inline uint32_t hash3(const uint8_t* p, unsigned bits)
{
    return hash_top(uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16), bits);
}

static inline uint32_t hash4(const uint8_t* p, unsigned bits)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return hash_top(v, bits);
}

static inline uint32_t chain_hash(const MatchFinder* mf, const uint8_t* p)
{
    return mf->hash_len == 4 ? hash4(p, mf->table_bits) : hash3(p, mf->table_bits);
}

// A full pair table takes the pair itself; a smaller one may hold another
// pair in its slot, which the length measured then turns away.
static inline uint32_t pair_slot(const uint8_t* p, unsigned bits)
{
    uint32_t pair = uint32_t{p[0]} | (uint32_t{p[1]} << 8);
    return bits == MAX_TABLE_BITS ? pair : hash_top(pair, bits);
}

// Length of the common prefix of a and b, at most max.
static inline uint32_t common_len(const uint8_t* a, const uint8_t* b, uint32_t max)
{
    uint32_t n = 0;
    while (n + 8 <= max) {
        uint64_t x, y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        if (x != y) {
            uint64_t diff = x ^ y;  // the first differing byte is the lowest one in memory
            int bit = std::endian::native == std::endian::little ? __builtin_ctzll(diff)
                                                                 : __builtin_clzll(diff);
            return n + static_cast<uint32_t>(bit >> 3);
        }
        n += 8;
    }
    while (n < max && a[n] == b[n])
        ++n;
    return n;
}

void mf_init(MatchFinder* mf, const uint8_t* data, size_t len, uint32_t window, uint32_t max_len,
             uint32_t max_chain, uint32_t nice_len, uint32_t hash_len)
{
    mf->hash_len = hash_len;
    mf->data = data;
    mf->data_len = len;
    mf->window = window;
    mf->max_len = max_len;
    mf->max_chain = max_chain;
    mf->nice_len = nice_len;
    mf->inserted = 0;
    mf->table_bits = table_bits(len);
    mf->head3.assign(size_t{1} << mf->table_bits, -1);
    mf->head2.assign(size_t{1} << mf->table_bits, -1);
    mf->prev.assign(ring_len(window, len), -1);
    mf->prev_mask = mf->prev.size() - 1;
}

static inline void insert_one(MatchFinder* mf, size_t pos)
{
    if (pos + mf->hash_len <= mf->data_len) {
        uint32_t h = chain_hash(mf, mf->data + pos);
        mf->prev[pos & mf->prev_mask] = mf->head3[h];
        mf->head3[h] = static_cast<int32_t>(pos);
    }
    if (pos + 2 <= mf->data_len)
        mf->head2[pair_slot(mf->data + pos, mf->table_bits)] = static_cast<int32_t>(pos);
}

// Inserts all positions below pos.
static void mf_skip_to(MatchFinder* mf, size_t pos)
{
    while (mf->inserted < pos)
        insert_one(mf, mf->inserted++);
}

// Walks the candidates at pos; calls found(len, dist) for every candidate
// longer than all before it. Inserts pos afterwards.
template <class Found>
static inline void search(MatchFinder* mf, size_t pos, size_t limit, Found found)
{
    mf_skip_to(mf, pos);
    const uint8_t* data = mf->data;
    const uint8_t* cur = data + pos;
    size_t room = limit - pos;
    uint32_t max = room < mf->max_len ? static_cast<uint32_t>(room) : mf->max_len;
    if (max >= 2) {
        uint32_t best = 1;
        // The newest position of the pair gives the nearest match of length
        // 2 or more; every other match starts with the same pair, so it lies
        // further back. (A small table may have lost it to another pair.)
        int32_t p2 = mf->head2[pair_slot(cur, mf->table_bits)];
        if (p2 >= 0 && pos - static_cast<size_t>(p2) <= mf->window) {
            uint32_t len = common_len(data + p2, cur, max);
            if (len >= 2) {
                best = len;
                found(len, static_cast<uint32_t>(pos - static_cast<size_t>(p2)));
            }
        }
        if (max >= mf->hash_len && pos + mf->hash_len <= mf->data_len && best < mf->nice_len &&
            best < max) {
            int32_t cand = mf->head3[chain_hash(mf, cur)];
            uint32_t chain = mf->max_chain;
            while (cand >= 0 && chain-- != 0) {
                size_t dist = pos - static_cast<size_t>(cand);
                if (dist > mf->window)
                    break;
                const uint8_t* src = data + cand;
                if (src[best] == cur[best] && src[0] == cur[0]) {
                    uint32_t len = common_len(src, cur, max);
                    if (len > best) {
                        best = len;
                        found(len, static_cast<uint32_t>(dist));
                        if (len >= mf->nice_len || len >= max)
                            break;
                    }
                }
                int32_t next = mf->prev[static_cast<size_t>(cand) & mf->prev_mask];
                if (next >= cand)
                    break;  // the link was overwritten by a newer position
                cand = next;
            }
        }
    }
    insert_one(mf, pos);
    mf->inserted = pos + 1;
}

Match mf_find_longest(MatchFinder* mf, size_t pos, size_t limit)
{
    Match best{0, 0};
    search(mf, pos, limit, [&](uint32_t len, uint32_t dist) { best = Match{len, dist}; });
    return best;
}

void mt_init(MatchTree* mt, const uint8_t* data, size_t len, uint32_t window, uint32_t max_len,
             uint32_t depth, uint32_t nice_len)
{
    mt->data = data;
    mt->data_len = len;
    mt->window = window;
    mt->max_len = max_len;
    mt->depth = depth;
    mt->nice_len = nice_len;
    mt->table_bits = table_bits(len);
    mt->head3.assign(size_t{1} << mt->table_bits, -1);
    mt->head2.assign(size_t{1} << mt->table_bits, -1);
    // Twice the window, so a node within reach is never overwritten by a
    // newer one.
    const size_t nodes = ring_len(size_t{2} * window, len);
    mt->son.assign(2 * nodes, -1);
    mt->ring_mask = nodes - 1;
    mt->inserted = 0;
}

// How many leading bytes every tree is sorted on. A walk that finds a node
// equal as far as it sorts puts pos in that node's place with its children;
// when a search sorted them against that node on more bytes than this walk
// compared, they can be out of order for pos beyond that depth.
static inline uint32_t sorted_len(const MatchTree* mt)
{
    return mt->nice_len < INSERT_SORT_LEN ? mt->nice_len : INSERT_SORT_LEN;
}

// Puts pos into its tree, sorting on at most sort_cap bytes and visiting at
// most depth nodes; reports, when asked, every candidate longer than all
// before it. Returns the number reported.
template <bool REPORT>
static size_t tree_walk(MatchTree* mt, size_t pos, size_t limit, uint32_t sort_cap, uint32_t depth,
                        Match* out)
{
    const uint8_t* data = mt->data;
    const uint8_t* cur = data + pos;
    size_t room = limit - pos;
    const uint32_t max = room < mt->max_len ? static_cast<uint32_t>(room) : mt->max_len;
    size_t count = 0;
    uint32_t best = 1;
    if (pos + 2 <= mt->data_len) {
        int32_t& slot2 = mt->head2[pair_slot(cur, mt->table_bits)];
        if (REPORT && max >= 2 && slot2 >= 0 && pos - static_cast<size_t>(slot2) <= mt->window) {
            uint32_t len = common_len(data + slot2, cur, max);
            if (len >= 2) {
                best = len;
                out[count++] = Match{len, static_cast<uint32_t>(pos - static_cast<size_t>(slot2))};
            }
        }
        slot2 = static_cast<int32_t>(pos);
    }
    if (pos + 3 > mt->data_len)
        return count;

    // The tree is sorted over the whole input rather than up to limit; a
    // candidate equal to pos as far as sort_len replaces its node, and its
    // length is measured on. Reported lengths stop at limit.
    const size_t avail = mt->data_len - pos;
    const uint32_t tree_max = avail < mt->max_len ? static_cast<uint32_t>(avail) : mt->max_len;
    const uint32_t sort_len = tree_max < sort_cap ? tree_max : sort_cap;
    const size_t ring_mask = mt->ring_mask;
    int32_t& root = mt->head3[hash3(cur, mt->table_bits)];
    int32_t cand = root;
    root = static_cast<int32_t>(pos);
    int32_t* smaller = &mt->son[2 * (pos & ring_mask)];  // where the next smaller node hangs
    int32_t* larger = smaller + 1;
    uint32_t smaller_len = 0, larger_len = 0;  // common prefix with the bounds so far
    // Every node between the bounds shares the shorter of the two prefixes
    // with pos, but only as far as the tree is sorted.
    const uint32_t trusted = sorted_len(mt);
    uint32_t visits = depth;
    for (;;) {
        if (cand < 0 || pos - static_cast<size_t>(cand) > mt->window || visits-- == 0) {
            *smaller = *larger = -1;
            break;
        }
        const uint8_t* src = data + cand;
        int32_t* pair = &mt->son[2 * (static_cast<size_t>(cand) & ring_mask)];
        uint32_t len = smaller_len < larger_len ? smaller_len : larger_len;
        if (len > trusted)
            len = trusted;
        len += common_len(src + len, cur + len, sort_len - len);
        const bool equal = len >= sort_len;
        if (REPORT) {
            if (equal)
                len += common_len(src + len, cur + len, tree_max - len);
            const uint32_t reach = len < max ? len : max;
            if (reach > best) {
                best = reach;
                out[count++] = Match{reach, static_cast<uint32_t>(pos - static_cast<size_t>(cand))};
            }
        }
        if (equal) {
            *smaller = pair[0];
            *larger = pair[1];
            break;
        }
        if (src[len] < cur[len]) {
            *smaller = cand;
            smaller = &pair[1];
            cand = *smaller;
            smaller_len = len;
        } else {
            *larger = cand;
            larger = &pair[0];
            cand = *larger;
            larger_len = len;
        }
    }
    return count;
}

size_t mt_find_all(MatchTree* mt, size_t pos, size_t limit, Match* out)
{
    // Positions passed over are still put in the tree, more cheaply, so
    // later data can match them.
    for (; mt->inserted < pos; ++mt->inserted)
        tree_walk<false>(mt, mt->inserted, mt->data_len, sorted_len(mt), INSERT_DEPTH, nullptr);
    mt->inserted = pos + 1;
    return tree_walk<true>(mt, pos, limit, mt->nice_len, mt->depth, out);
}

void mt_reach(const MatchTree* mt, size_t pos, TreeReach* out)
{
    const size_t from = mt->inserted < pos ? mt->inserted : pos;
    out->inserted = mt->inserted;
    out->low = from < mt->window ? 0 : from - mt->window;
    const int64_t low = static_cast<int64_t>(out->low);
    out->heads.clear();
    const size_t n = mt->head3.size();
    for (size_t i = 0; i < 2 * n; ++i) {
        const int32_t v = i < n ? mt->head3[i] : mt->head2[i - n];
        if (v >= low)
            out->heads.push_back(uint64_t{i} << 32 | static_cast<uint32_t>(v));
    }
    out->sons.clear();
    for (size_t q = out->low; q < mt->inserted; ++q) {
        for (size_t side = 0; side < 2; ++side) {
            const int32_t v = mt->son[2 * (q & mt->ring_mask) + side];
            out->sons.push_back(v >= low ? v : -1);
        }
    }
}

void mt_restore(MatchTree* mt, const TreeReach& reach)
{
    const size_t n = mt->head3.size();
    for (uint64_t e : reach.heads) {
        const size_t i = static_cast<size_t>(e >> 32);
        const int32_t v = static_cast<int32_t>(e & 0xFFFFFFFF);
        (i < n ? mt->head3[i] : mt->head2[i - n]) = v;
    }
    for (size_t k = 0; k < reach.sons.size(); ++k) {
        const size_t q = reach.low + k / 2;
        mt->son[2 * (q & mt->ring_mask) + k % 2] = reach.sons[k];
    }
    mt->inserted = reach.inserted;
}

}  // namespace qeb
