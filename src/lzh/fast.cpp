#include "lzh/fast.h"

#include <bit>
#include <cstring>

#include "archive/key.h"

namespace qeb {

void build_fast_table(const CodeTable* table, FastCodeTable* fast)
{
    unsigned longest = 0;
    for (const CodeEntry& e : table->entries)
        longest = e.code_length > longest ? e.code_length : longest;
    const unsigned bits = longest < FAST_CODE_BITS ? longest : FAST_CODE_BITS;
    const uint32_t size = 1u << bits;
    fast->mask = size - 1;
    std::memset(fast->entries, NO_CODE, size);
    // Highest slot first, so that where codes of an over-full table collide
    // the lowest slot stays, as in the slot-order search.
    for (int slot = 15; slot >= 0; --slot) {
        const CodeEntry& e = table->entries[slot];
        if (e.code_length == 0 || e.code_length > bits)
            continue;
        for (uint32_t i = e.code; i < size; i += 1u << e.code_length)
            fast->entries[i] = static_cast<uint8_t>(slot | (e.code_length << 4));
    }
    // Where a longer code begins, only the full search knows the answer.
    for (const CodeEntry& e : table->entries)
        if (e.code_length > bits)
            fast->entries[e.code & fast->mask] = LONG_CODE;
}

namespace {

inline uint32_t load16(const uint8_t* p)
{
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8);
}

inline uint32_t load32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;  // little-endian hosts; see the static_assert below
}

static_assert(std::endian::native == std::endian::little,
              "the fast loop reads words little-endian");

// The careful reader's state in locals: `res` holds the `left` untaken bits of
// the current word and the next word above them; `cur` is the input cursor.
struct Bits {
    uint32_t res;
    unsigned left;
    const uint8_t* cur;

    // Takes n (1..16) bits whose value the caller has read from res.
    void consume(unsigned n)
    {
        if (n <= left) {
            res >>= n;
            left -= n;
        } else {
            n -= left;
            res = load32(cur) >> n;  // the next word and its two look-ahead bytes
            cur += 2;
            left = 16 - n;
        }
    }
    uint32_t take(unsigned n)
    {
        uint32_t v = res & ((1u << n) - 1);
        consume(n);
        return v;
    }
    // A value through a code table; false when the careful loop must judge.
    bool value(const CodeTable* table, const FastCodeTable* fast, uint32_t* out)
    {
        uint8_t e = fast->entries[res & fast->mask];
        int slot;
        unsigned len;
        if (e >> 4) {
            slot = e & 15;
            len = e >> 4;
        } else {
            if (e == NO_CODE)
                return false;
            slot = match_slot(table, res);
            if (slot < 0)
                return false;
            len = table->entries[slot].code_length;
        }
        consume(len);
        *out = slot < 2 ? static_cast<uint32_t>(slot)
                        : (1u << (slot - 1)) + take(static_cast<unsigned>(slot - 1));
        return true;
    }
};

// Input a command's codes may need beyond its literals: three codes with
// their extra bits are at most 87 bits, four word loads.
constexpr size_t CODE_BYTES = 8;

}  // namespace

uint32_t fast_commands(DecodeRun* run, const Method1Tables* tables, const FastTables* fast,
                       uint32_t count)
{
    Bits b{run->bit_reservoir, run->bits_left, run->in.cursor};
    const uint8_t* const in_end = run->in.data_end;
    OutputWindow* const out = &run->out;
    uint8_t* wcur = out->cursor;
    uint8_t* const wbuf = out->buf;
    uint8_t* const wend = wbuf + WINDOW_LEN;
    const uint64_t flushed_less_history = out->flushed - out->history_len;
    uint32_t produced = run->produced_len;
    uint16_t key = run->lit_key;

    uint32_t done = 0;
    for (; done < count; ++done) {
        if (in_end - b.cur < static_cast<ptrdiff_t>(CODE_BYTES))
            break;
        Bits t = b;
        uint32_t lits, dist, len;
        if (!t.value(&tables->run_table, &fast->run, &lits))
            break;
        if (static_cast<size_t>(in_end - t.cur) < lits + CODE_BYTES)
            break;
        const uint8_t* src = t.cur;
        t.cur += lits;
        t.res = (t.res & ((1u << t.left) - 1)) | (load16(t.cur) << t.left);
        if (!t.value(&tables->distance_table, &fast->distance, &dist) ||
            !t.value(&tables->length_table, &fast->length, &len))
            break;
        dist += 1;
        len += 2;
        const uint32_t total = lits + len;
        if (total > OUTPUT_CAPACITY - produced || static_cast<size_t>(wend - wcur) < total)
            break;
        uint8_t* mdst = wcur + lits;
        // Produced so far (bytes_put) and the bytes behind the match's cursor.
        if (dist > flushed_less_history + static_cast<uint64_t>(mdst - wbuf) ||
            dist > static_cast<size_t>(mdst - wbuf))
            break;

        if (lits != 0) {
            const uint8_t k = static_cast<uint8_t>(key);
            if (k == 0) {
                std::memcpy(wcur, src, lits);
            } else {
                const uint64_t spread = 0x0101010101010101ull * k;
                uint32_t i = 0;
                for (; i + 8 <= lits; i += 8) {
                    uint64_t v;
                    std::memcpy(&v, src + i, 8);
                    v ^= spread;
                    std::memcpy(wcur + i, &v, 8);
                }
                for (; i < lits; ++i)
                    wcur[i] = static_cast<uint8_t>(src[i] ^ k);
            }
            key = rotate_key(key);
        }
        copy_within(mdst, dist, len);
        wcur = mdst + len;
        produced += total;
        b = t;
    }
    run->bit_reservoir = b.res;
    run->bits_left = static_cast<uint16_t>(b.left);
    run->in.cursor = const_cast<uint8_t*>(b.cur);
    out->cursor = wcur;
    run->produced_len = produced;
    run->lit_key = key;
    return done;
}

}  // namespace qeb
