#include "lzh/fast.h"

#include <cstring>

#include "archive/cpu.h"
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
    // Codes of at most FAST_CODE_BITS that fill the code space exactly leave
    // no index without a direct entry; an over-full table counts as not.
    uint32_t space = 0, all_space = 0;
    bool complete = true;
    unsigned longest = 0;
    fast->max_bits = 0;
    fast->max_value = 0;
    fast->top_value = 0;
    for (unsigned slot = 0; slot < 16; ++slot) {
        const unsigned len = table->entries[slot].code_length;
        if (len == 0)
            continue;
        longest = len > longest ? len : longest;
        all_space += (1u << 15) >> len;
        fast->top_value = slot < 2 ? slot : (1u << slot) - 1;
        if (len > FAST_CODE_BITS) {
            complete = false;
            continue;
        }
        space += size >> len;
        const uint32_t e = slot_entry(slot, len);
        const uint32_t bits = e & 0xFF, top = (e >> 16) + (1u << (bits - len)) - 1;
        fast->max_bits = static_cast<uint8_t>(bits > fast->max_bits ? bits : fast->max_bits);
        fast->max_value = top > fast->max_value ? top : fast->max_value;
    }
    fast->complete = complete && space == size;
    fast->full = all_space == 1u << 15;

    // An entry depends only on the index's low `longest` bits: those are
    // filled, the rest are copies of them.
    const uint32_t period = longest < FAST_CODE_BITS ? 1u << longest : size;
    // A complete table's codes cover every index once; other tables have holes.
    if (!fast->complete)
        for (uint32_t i = 0; i < period; ++i)
            fast->entries[i] = NO_CODE;
    // Highest slot first, so that where codes of an over-full table collide
    // the lowest slot stays, as in the slot-order search.
    for (int slot = 15; slot >= 0; --slot) {
        const CodeEntry& e = table->entries[slot];
        if (e.code_length == 0 || e.code_length > FAST_CODE_BITS)
            continue;
        const uint32_t entry = slot_entry(static_cast<unsigned>(slot), e.code_length);
        for (uint32_t i = e.code; i < period; i += 1u << e.code_length)
            fast->entries[i] = entry;
    }
    // Where a longer code begins, only the full search knows the answer.
    for (const CodeEntry& e : table->entries)
        if (e.code_length > FAST_CODE_BITS)
            fast->entries[e.code & FAST_CODE_MASK] = LONG_CODE;
    for (uint32_t filled = period; filled < size; filled *= 2)
        std::memcpy(fast->entries + filled, fast->entries, filled * sizeof fast->entries[0]);
}

void judge_fast_tables(const CodeTable* run_table, const CodeTable* length_table, FastTables* fast)
{
    const unsigned behind = fast->run.max_bits + fast->length.max_bits;
    fast->fits =
        fast->run.complete && fast->distance.complete && fast->length.complete && behind <= 48;
    fast->refill_between = fast->distance.max_bits + behind > 48;
    if (!fast->fits)
        return;
    // Complete tables are prefix codes: each length value with each run value
    // behind it owns every index whose low bits spell the two, so they are
    // filled by stride, over the length entries where the pair does not fit.
    std::memcpy(fast->length_run, fast->length.entries, sizeof fast->length_run);
    // The run values that can follow a length, listed once, fewest bits
    // first: bits 0-9 the code and extra bits, 10-13 their count, 18-27 the
    // value. Of a complete code each spans two indices or more: 512 at most.
    uint32_t runs[1u << (FAST_CODE_BITS - 1)];
    unsigned up_to[FAST_CODE_BITS] = {};  // runs[0, up_to[b]) take at most b bits
    unsigned count = 0;
    for (unsigned bits = 1; bits < FAST_CODE_BITS; ++bits) {
        for (unsigned rs = 0; rs < 16; ++rs) {
            const unsigned rcl = run_table->entries[rs].code_length;
            if (rcl == 0 || (slot_entry(rs, rcl) & 0xFF) != bits)
                continue;
            const uint32_t base = slot_entry(rs, rcl) >> 16;
            for (uint32_t rx = 0; rx < (1u << (bits - rcl)); ++rx)
                runs[count++] = (run_table->entries[rs].code | (rx << rcl)) | (bits << 10) |
                                ((base + rx) << 18);
        }
        up_to[bits] = count;
    }
    uint32_t* const out = fast->length_run;
    for (unsigned ls = 0; ls < 16; ++ls) {
        const unsigned lcl = length_table->entries[ls].code_length;
        if (lcl == 0)
            continue;
        const uint32_t le = slot_entry(ls, lcl);
        const unsigned lbits = le & 0xFF;
        if (lbits >= FAST_CODE_BITS)  // no room for a run code behind it
            continue;
        const unsigned n = up_to[FAST_CODE_BITS - lbits];
        for (uint32_t lx = 0; lx < (1u << (lbits - lcl)); ++lx) {
            const uint32_t lcode = length_table->entries[ls].code | (lx << lcl);
            const uint32_t head = LENGTH_AND_RUN | (((le >> 16) + lx) << 8) | (lbits << 18);
            for (unsigned k = 0; k < n; ++k) {
                const uint32_t r = runs[k];
                const unsigned rbits = (r >> 10) & 15;
                const uint32_t entry = head | ((r >> 18) << 22) | (lbits + rbits);
                const unsigned stride = lbits + rbits;
                for (uint32_t i = lcode | ((r & 0x3FF) << lbits); i < (1u << FAST_CODE_BITS);
                     i += 1u << stride)
                    out[i] = entry;
            }
        }
    }
}

namespace {

inline uint64_t load64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;  // little-endian hosts only (FAST_LOOPS)
}

inline uint32_t load16(const uint8_t* p)
{
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8);
}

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

// A value from a direct entry and the bits at the bottom of `buf`.
inline uint32_t entry_value(uint32_t e, uint64_t buf)
{
    const unsigned total = e & 0xFF, code_len = (e >> 8) & 0xFF;
    return (e >> 16) + (static_cast<uint32_t>(buf & ((uint64_t{1} << total) - 1)) >> code_len);
}

// `lits` literal bytes from `src`, combined with key byte `k`; may write up
// to 31 bytes past dst + lits and read as far past src + lits (both buffers
// have room behind them), which the match after them overwrites.
template <bool KEYED>
inline void copy_literals(uint8_t* dst, const uint8_t* src, uint32_t lits, uint8_t k)
{
    const uint64_t spread = KEYED ? 0x0101010101010101ull * k : 0;
    if (lits <= 32) {
        if (!KEYED) {
            std::memcpy(dst, src, 32);  // apart: the staging buffer and the window
            return;
        }
        // Words in registers; an array here would go through the stack.
        uint64_t v0, v1, v2, v3;
        std::memcpy(&v0, src, 8);
        std::memcpy(&v1, src + 8, 8);
        std::memcpy(&v2, src + 16, 8);
        std::memcpy(&v3, src + 24, 8);
        v0 ^= spread;
        v1 ^= spread;
        v2 ^= spread;
        v3 ^= spread;
        std::memcpy(dst, &v0, 8);
        std::memcpy(dst + 8, &v1, 8);
        std::memcpy(dst + 16, &v2, 8);
        std::memcpy(dst + 24, &v3, 8);
        return;
    }
    if (!KEYED) {
        std::memcpy(dst, src, lits);
        return;
    }
    uint32_t i = 0;
    for (; i + 8 <= lits; i += 8) {
        uint64_t v;
        std::memcpy(&v, src + i, 8);
        v ^= spread;
        std::memcpy(dst + i, &v, 8);
    }
    for (; i < lits; ++i)
        dst[i] = static_cast<uint8_t>(src[i] ^ k);
}

// The loop state the two loops hand each other, at a command boundary.
struct Cursor {
    Bits b;
    uint8_t* wcur;
    uint16_t key;
};

// Whole commands of a chunk whose tables fit, while the worst case of a
// command (the largest run, length and codes the tables can give) stays
// inside the staged input and the output end; the caller has checked that
// the largest distance is within reach, which only grows. Per command: one
// bounds check, three lookups, one refill behind the literals (and one
// behind the distance, SPLIT, where the three codes may take more than 48
// bits).
template <bool KEYED, bool SPLIT, bool SHUFFLE, bool BMI>
[[gnu::always_inline]] inline uint32_t fitting_commands(Cursor* c, const FastTables* fast,
                                                        uint32_t count, const uint8_t* in_end,
                                                        const uint8_t* wlimit)
{
    uint64_t buf = c->b.buf;
    // Bits as 63 - n, what `buf` could still take: the bits taken add to it,
    // and the literals' start follows from it with no subtraction between.
    unsigned room = 63 - c->b.n;
    // in - 6, where the last three words were loaded from: the words behind
    // literals are found from it with no offset (a number: it may stand
    // before the buffer).
    uintptr_t at = reinterpret_cast<uintptr_t>(c->b.in) - 6;
    uint8_t* wcur = c->wcur;
    uint16_t key = c->key;
    const uint32_t* const run_entries = fast->run.entries;
    const uint32_t* const dist_entries = fast->distance.entries;
    const uint32_t* const len_entries = fast->length_run;
    const ptrdiff_t in_need = static_cast<ptrdiff_t>(fast->run.max_value) + CODE_BYTES;
    const ptrdiff_t out_need =
        static_cast<ptrdiff_t>(fast->run.max_value) + fast->length.max_value + 2;

    // Bits.refill in these terms.
    auto refill = [&] {
        buf |= load64(reinterpret_cast<const uint8_t*>(at + 6)) << (63 - room);
        at += 2 * (room >> 4);
        room &= 15;
    };
    auto take = [&](unsigned bits) {
        buf >>= bits;
        room += bits;
    };

    refill();
    // The next command's run, decoded but not yet taken, and `step`, whose
    // low 6 bits are the bits before its literals: the run's, or from a
    // LENGTH_AND_RUN entry the length's and the run's (that entry whole).
    uint32_t e = run_entries[buf & FAST_CODE_MASK];
    uint32_t lits = entry_value(e, buf);
    uint32_t step = e & 0xFF;
    uint32_t done = 0;
    for (; done < count; ++done) {
        // The literals stand right behind the word the run's code ends in:
        // at + 6 - 2 * (n / 16) with the run's bits taken, and as n < 64,
        // n / 16 = 3 - (63 - n) / 16. Only the sum's low 6 bits count: the
        // rest of a whole entry rides above them.
        const uint32_t after = room + step;
        // Their offset in bytes: with BMI1 the count, in one instruction
        // where the compiler makes two, doubled in the addresses; without,
        // the bytes straight from the sum.
        uint64_t words, word_bytes;
        if constexpr (BMI) {
            asm("bextr %k2, %k1, %k0" : "=r"(words) : "r"(after), "r"(0x204u));
            word_bytes = 2 * words;
        } else {
            word_bytes = (after >> 3) & 6;
            words = word_bytes / 2;
        }
        const uint8_t* const src = reinterpret_cast<const uint8_t*>(at + word_bytes);
        if ((in_end - src < in_need) | (wlimit - wcur < out_need))
            break;
        buf >>= step & 63;
        copy_literals<KEYED>(wcur, src, lits, static_cast<uint8_t>(key));
        if (KEYED)
            key = lits != 0 ? rotate_key(key) : key;
        // The current word's bits, then three words behind the literals.
        const unsigned rest = ~after & 15;
        buf &= (uint64_t{1} << rest) - 1;
        if constexpr (KEYED) {
            // The key takes the register the sum below would hold.
            at = reinterpret_cast<uintptr_t>(src) + lits;
        } else {
            // Kept apart, so that the address waits only for the words.
            uintptr_t base = at + lits;
            asm("" : "+r"(base));
            // With its own copy of the count, so that the doubling stays in
            // the address.
            if constexpr (BMI) {
                uint64_t w = words;
                asm("" : "+r"(w));
                at = base + 2 * w;
            } else {
                at = base + word_bytes;
            }
        }
        buf |= load64(reinterpret_cast<const uint8_t*>(at)) << rest;
        room = after & 15;
        e = dist_entries[buf & FAST_CODE_MASK];
        const uint32_t dist = entry_value(e, buf) + 1;
        take(e & 0xFF);
        if (SPLIT)
            refill();
        e = len_entries[buf & FAST_CODE_MASK];
        uint32_t len;
        uint8_t* const mdst = wcur + lits;
        if (e & LENGTH_AND_RUN) {
            len = ((e >> 8) & 0x3FF) + 2;
            lits = e >> 22;
            step = e;
        } else {
            len = entry_value(e, buf) + 2;
            take(e & 0xFF);
            e = run_entries[buf & FAST_CODE_MASK];
            lits = entry_value(e, buf);
            step = e & 0xFF;
        }
#ifdef QEB_PATTERN_COPY
        if constexpr (SHUFFLE)
            copy_within_fast_ssse3(mdst, dist, len);
        else
#endif
            copy_within_fast(mdst, dist, len);
        wcur = mdst + len;
    }
    // A LENGTH_AND_RUN entry's length goes with the next run's bits: at a
    // command boundary it is taken alone.
    if (step & LENGTH_AND_RUN)
        take((step >> 18) & 15);
    c->b = Bits{buf, 63 - room, reinterpret_cast<const uint8_t*>(at + 6)};
    c->wcur = wcur;
    c->key = key;
    return done;
}

using FittingLoop = uint32_t (*)(Cursor*, const FastTables*, uint32_t, const uint8_t*,
                                 const uint8_t*);

template <bool KEYED, bool SPLIT>
uint32_t fitting_plain(Cursor* c, const FastTables* fast, uint32_t count, const uint8_t* in_end,
                       const uint8_t* wlimit)
{
    return fitting_commands<KEYED, SPLIT, false, false>(c, fast, count, in_end, wlimit);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same loop with BMI2's shifts by a register (no shift count tied to one
// register), BMI1's field extraction and SSSE3's byte shuffles for short
// matches, where the processor has them.
template <bool KEYED, bool SPLIT>
[[gnu::target("bmi,bmi2,ssse3")]] uint32_t fitting_bmi2(Cursor* c, const FastTables* fast,
                                                        uint32_t count, const uint8_t* in_end,
                                                        const uint8_t* wlimit)
{
    return fitting_commands<KEYED, SPLIT, true, true>(c, fast, count, in_end, wlimit);
}
#define QEB_BMI2_LOOPS 1
#endif

// By BMI2, key, then a refill behind the distance.
FittingLoop choose_fitting(bool keyed, bool split)
{
    static const FittingLoop plain[2][2] = {
        {fitting_plain<false, false>, fitting_plain<false, true>},
        {fitting_plain<true, false>, fitting_plain<true, true>},
    };
#ifdef QEB_BMI2_LOOPS
    static const FittingLoop bmi2[2][2] = {
        {fitting_bmi2<false, false>, fitting_bmi2<false, true>},
        {fitting_bmi2<true, false>, fitting_bmi2<true, true>},
    };
    if (const CpuFeatures f = cpu_features(); f.bmi1 && f.bmi2 && f.ssse3)
        return bmi2[keyed][split];
#endif
    return plain[keyed][split];
}

// Whole commands of a chunk whose tables fill their code space but hold
// codes past the index width, or take more bits than the fitting loop's
// refills give: as that loop, with a refill before each value and the rare
// long code found by slot order. Without REACH the caller has checked that
// the largest distance any code gives is within reach; with it, each
// command's distance is checked before anything of the command is produced,
// and the loop hands over where the output reaches `unchecked`, beyond which
// no check is needed.
template <bool KEYED, bool REACH>
uint32_t longer_commands(Cursor* c, const Method1Tables* tables, const FastTables* fast,
                         uint32_t count, const uint8_t* in_end, const uint8_t* wlimit,
                         const uint8_t* wbuf, FastReach reach, int64_t unchecked)
{
    Bits b = c->b;
    uint8_t* wcur = c->wcur;
    uint16_t key = c->key;
    const ptrdiff_t in_need = static_cast<ptrdiff_t>(fast->run.top_value) + CODE_BYTES;
    const ptrdiff_t out_need =
        static_cast<ptrdiff_t>(fast->run.top_value) + fast->length.top_value + 2;
    auto value = [&](const CodeTable* table, const FastCodeTable* ft) {
        b.refill();
        uint32_t e = ft->entries[b.buf & FAST_CODE_MASK];
        if ((e & 0xFF00) == 0) {
            // A full table has no NO_CODE entry and the search always finds
            // a slot; the mask only tells the compiler so.
            const unsigned slot =
                static_cast<unsigned>(match_slot(table, static_cast<uint32_t>(b.buf))) & 15;
            e = slot_entry(slot, table->entries[slot].code_length);
        }
        const uint32_t v = entry_value(e, b.buf);
        b.buf >>= e & 0xFF;
        b.n -= e & 0xFF;
        return v;
    };
    uint32_t done = 0;
    // The literals stand behind the words loaded, so bounds from `in` hold
    // for them too.
    for (; done < count && (in_end - b.in >= in_need) & (wlimit - wcur >= out_need) &
                               (!REACH || wcur - wbuf < unchecked);
         ++done) {
        const Bits before = b;
        const uint32_t lits = value(&tables->run_table, &fast->run);
        const uint8_t* const src = b.raw_start();
        b.resume_at(src + lits);
        const uint32_t dist = value(&tables->distance_table, &fast->distance) + 1;
        const uint32_t len = value(&tables->length_table, &fast->length) + 2;
        uint8_t* const mdst = wcur + lits;
        if (REACH && static_cast<int64_t>(dist) + reach.offset > mdst - wbuf) {
            b = before;
            break;
        }
        copy_literals<KEYED>(wcur, src, lits, static_cast<uint8_t>(key));
        if (KEYED)
            key = lits != 0 ? rotate_key(key) : key;
        copy_within_fast(mdst, dist, len);
        wcur = mdst + len;
    }
    c->b = b;
    c->wcur = wcur;
    c->key = key;
    return done;
}

using LongerLoop = uint32_t (*)(Cursor*, const Method1Tables*, const FastTables*, uint32_t,
                                const uint8_t*, const uint8_t*, const uint8_t*, FastReach, int64_t);

// By key, then whether each command's reach is checked.
LongerLoop choose_longer(bool keyed, bool reach)
{
    static const LongerLoop loops[2][2] = {
        {longer_commands<false, false>, longer_commands<false, true>},
        {longer_commands<true, false>, longer_commands<true, true>},
    };
    return loops[keyed][reach];
}

}  // namespace

uint32_t fast_commands(DecodeRun* run, const Method1Tables* tables, const FastTables* fast,
                       uint32_t count)
{
    const FittingLoop fitting = choose_fitting(run->lit_key != 0, fast->refill_between);
    const unsigned left = run->bits_left;
    const uint8_t* const in_end = run->in.data_end;
    OutputWindow* const out = &run->out;
    uint8_t* const wstart = out->cursor;
    uint8_t* const wbuf = out->buf;
    // Nothing slides here: one fixed end for the output limits.
    const FastReach reach = fast_reach(out, run->produced_len, MAX_MATCH_DIST);
    uint8_t* const wlimit = reach.end;
    // From here on every distance the tables can give is within reach;
    // before, where the tables are full, the longer loop checks each one.
    const bool full = fast->run.full && fast->distance.full && fast->length.full;
    const int64_t fit_reach = fast->fits ? fast->distance.max_value + 1 + reach.offset
                              : full     ? fast->distance.top_value + 1 + reach.offset
                                         : INT64_MAX;
    const bool keyed = run->lit_key != 0;
    Cursor c{{run->bit_reservoir & ((uint64_t{1} << left) - 1), left, run->in.cursor},
             wstart,
             run->lit_key};

    uint32_t done = 0;
    while (done < count) {
        if (c.wcur - wbuf >= fit_reach) {
            done += fast->fits ? fitting(&c, fast, count - done, in_end, wlimit)
                               : choose_longer(keyed, false)(&c, tables, fast, count - done, in_end,
                                                             wlimit, wbuf, reach, 0);
            if (done == count)
                break;
        } else if (full) {
            done += choose_longer(keyed, true)(&c, tables, fast, count - done, in_end, wlimit, wbuf,
                                               reach, fit_reach);
            if (done == count)
                break;
            if (c.wcur - wbuf >= fit_reach)
                continue;
        }
        // One command with every step checked.
        Bits& b = c.b;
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
        uint8_t* mdst = c.wcur + lits;
        if (wlimit - mdst < static_cast<ptrdiff_t>(len) ||
            static_cast<int64_t>(dist) + reach.offset > mdst - wbuf)
            break;
        const uint8_t k = static_cast<uint8_t>(c.key);
        if (k == 0)
            copy_literals<false>(c.wcur, src, lits, 0);
        else
            copy_literals<true>(c.wcur, src, lits, k);
        c.key = lits != 0 ? rotate_key(c.key) : c.key;
        copy_within_fast(mdst, dist, len);
        c.wcur = mdst + len;
        b = t;
        ++done;
    }
    // Back to the careful reader's form: the current word's bits, and the
    // two bytes behind it as look-ahead.
    const Bits& b = c.b;
    const uint8_t* cursor = b.raw_start();
    const unsigned rest = b.n & 15;
    run->bit_reservoir =
        static_cast<uint32_t>(b.buf & ((1u << rest) - 1)) | (load16(cursor) << rest);
    run->bits_left = static_cast<uint16_t>(rest);
    run->in.cursor = const_cast<uint8_t*>(cursor);
    out->cursor = c.wcur;
    run->produced_len += static_cast<uint32_t>(c.wcur - wstart);
    run->lit_key = c.key;
    return done;
}

}  // namespace qeb
