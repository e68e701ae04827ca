#include "lzh/fast.h"

#include <bit>
#include <cstring>

#include "archive/key.h"

namespace qeb {

// A slot's value base and extra bits: 0 and 1 stand for themselves, slot s
// for 2^(s-1) plus s-1 extra bits.
static uint32_t slot_entry(unsigned slot, unsigned code_length)
{
    unsigned extra = slot < 2 ? 0 : slot - 1;
    uint32_t base = slot < 2 ? slot : 1u << (slot - 1);
    return (base << 16) | (code_length << 8) | (code_length + extra);
}

void build_fast_table(const CodeTable* table, FastCodeTable* fast)
{
    const uint32_t size = 1u << FAST_CODE_BITS;
    for (uint32_t i = 0; i < size; ++i)
        fast->entries[i] = NO_CODE;
    // Highest slot first, so that where codes of an over-full table collide
    // the lowest slot stays, as in the slot-order search.
    for (int slot = 15; slot >= 0; --slot) {
        const CodeEntry& e = table->entries[slot];
        if (e.code_length == 0 || e.code_length > FAST_CODE_BITS)
            continue;
        const uint32_t entry = slot_entry(static_cast<unsigned>(slot), e.code_length);
        for (uint32_t i = e.code; i < size; i += 1u << e.code_length)
            fast->entries[i] = entry;
    }
    // Where a longer code begins, only the full search knows the answer.
    for (const CodeEntry& e : table->entries)
        if (e.code_length > FAST_CODE_BITS)
            fast->entries[e.code & FAST_CODE_MASK] = LONG_CODE;
}

namespace {

inline uint64_t load64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;  // little-endian hosts; see the static_assert below
}

inline uint32_t load16(const uint8_t* p)
{
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8);
}

static_assert(std::endian::native == std::endian::little,
              "the fast loop reads words little-endian");

// The careful reader's state, widened: `buf` holds `n` stream bits, the
// untaken bits of the current word (n % 16 of them) and whole words after
// it, which the careful reader has not loaded yet; `in` is past the last
// word loaded here. Raw bytes stand right behind the current word, that is
// at in - 2 * (n / 16).
struct Bits {
    uint64_t buf;
    unsigned n;
    const uint8_t* in;

    // At least 48 bits, enough for a code and its extra bits, without a
    // branch: as many whole words as fit are counted in; the bits above them
    // are the next word's own, which the next refill puts there again.
    void refill()
    {
        buf |= load64(in) << n;
        const unsigned words = (63 - n) >> 4;
        in += 2 * words;
        n += 16 * words;
    }
    uint32_t take(unsigned k)
    {
        uint32_t v = static_cast<uint32_t>(buf) & ((1u << k) - 1);
        buf >>= k;
        n -= k;
        return v;
    }
    const uint8_t* raw_start() const
    {
        return in - 2 * (n >> 4);
    }
    // After raw bytes up to `next`: the words loaded beyond the current one
    // were not the stream's; drop them and go on from there.
    void resume_at(const uint8_t* next)
    {
        n &= 15;
        buf &= (uint64_t{1} << n) - 1;
        in = next;
    }
    // A value through a code table; false, with nothing taken, when the
    // careful loop must judge.
    bool value(const CodeTable* table, const FastCodeTable* fast, uint32_t* out)
    {
        refill();
        uint32_t e = fast->entries[buf & FAST_CODE_MASK];
        if ((e & 0xFF00) == 0) {
            if (e == NO_CODE)
                return false;
            int slot = match_slot(table, static_cast<uint32_t>(buf));
            if (slot < 0)
                return false;
            e = slot_entry(static_cast<unsigned>(slot), table->entries[slot].code_length);
        }
        const unsigned code_len = (e >> 8) & 0xFF, total = e & 0xFF;
        *out =
            (e >> 16) + (static_cast<uint32_t>(buf >> code_len) & ((1u << (total - code_len)) - 1));
        buf >>= total;
        n -= total;
        return true;
    }
};

// Input a command's values may take beyond its literals: three codes with
// their extra bits, 87 bits, in whole words.
constexpr ptrdiff_t CODE_BYTES = 12;

}  // namespace

uint32_t fast_commands(DecodeRun* run, const Method1Tables* tables, const FastTables* fast,
                       uint32_t count)
{
    const unsigned left = run->bits_left;
    Bits b{run->bit_reservoir & ((uint64_t{1} << left) - 1), left, run->in.cursor};
    const uint8_t* const in_end = run->in.data_end;
    OutputWindow* const out = &run->out;
    uint8_t* const wstart = out->cursor;
    uint8_t* wcur = wstart;
    uint8_t* const wbuf = out->buf;
    // Nothing slides here: one fixed end for both output limits.
    uint8_t* const wlimit = fast_output_end(out, run->produced_len);
    const uint64_t unproduced = unproduced_front(out);
    uint16_t key = run->lit_key;

    uint32_t done = 0;
    for (; done < count; ++done) {
        if (in_end - b.raw_start() < CODE_BYTES)
            break;
        Bits t = b;
        uint32_t lits, dist, len;
        if (!t.value(&tables->run_table, &fast->run, &lits))
            break;
        // The literals stand right behind the current word; the next word
        // behind them (with no literals, where it stood anyway).
        const uint8_t* src = t.raw_start();
        if (in_end - src < static_cast<ptrdiff_t>(lits) + CODE_BYTES)
            break;
        t.resume_at(src + lits);
        if (!t.value(&tables->distance_table, &fast->distance, &dist) ||
            !t.value(&tables->length_table, &fast->length, &len))
            break;
        dist += 1;
        len += 2;
        uint8_t* mdst = wcur + lits;
        if (wlimit - mdst < static_cast<ptrdiff_t>(len) ||
            dist + unproduced > static_cast<uint64_t>(mdst - wbuf))
            break;

        const uint8_t k = static_cast<uint8_t>(key);
        if (lits <= 16) {
            // One wide copy, also for no literals: the staging buffer and the
            // window have room behind them, and the match overwrites the rest.
            const uint64_t spread = 0x0101010101010101ull * k;
            uint64_t v0, v1;
            std::memcpy(&v0, src, 8);
            std::memcpy(&v1, src + 8, 8);
            v0 ^= spread;
            v1 ^= spread;
            std::memcpy(wcur, &v0, 8);
            std::memcpy(wcur + 8, &v1, 8);
        } else if (k == 0) {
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
        key = lits != 0 ? rotate_key(key) : key;
        copy_within_wide(mdst, dist, len);
        wcur = mdst + len;
        b = t;
    }
    // Back to the careful reader's form: the current word's bits, and the
    // two bytes behind it as look-ahead.
    const uint8_t* cursor = b.raw_start();
    const unsigned rest = b.n & 15;
    run->bit_reservoir =
        static_cast<uint32_t>(b.buf & ((1u << rest) - 1)) | (load16(cursor) << rest);
    run->bits_left = static_cast<uint16_t>(rest);
    run->in.cursor = const_cast<uint8_t*>(cursor);
    out->cursor = wcur;
    run->produced_len += static_cast<uint32_t>(wcur - wstart);
    run->lit_key = key;
    return done;
}

}  // namespace qeb
