// The method-1 fast loop: whole commands (literal run and match) with the bit
// state in locals and codes looked up in tables, while the command is clearly
// away from the end of the staged input, the window's end, the output limit
// and the history reach. It decides nothing: a command it is not sure of is
// left, untouched, to the careful loop, which owns every failure decision.
#pragma once

#include <cstdint>

#include "io/streams.h"
#include "lzh/tables.h"

namespace qeb {

// Index bits of a lookup table; longer codes are found by slot order. The
// index width is fixed, so the hot loop needs no per-table mask.
inline constexpr unsigned FAST_CODE_BITS = 10;
inline constexpr uint32_t FAST_CODE_MASK = (1u << FAST_CODE_BITS) - 1;

// Per index (the next FAST_CODE_BITS or fewer stream bits), a code's whole
// value: bits 0-7 the code's length plus its extra bits, bits 8-15 the code's
// length, bits 16-31 the value's base (the slot's top bit). An entry with code
// length 0 is NO_CODE, or LONG_CODE where a longer code may match and the
// slots are searched in order as the careful loop does.
struct FastCodeTable {
    uint32_t entries[1u << FAST_CODE_BITS];
    // Every index has a direct entry (no NO_CODE, no LONG_CODE): the table
    // decodes any bits without a check.
    bool complete;
    uint8_t max_bits;    // the most bits one value takes, code and extra bits
    uint32_t max_value;  // the largest value a code gives
    // Over all codes, the longer ones too: every bit string begins with
    // exactly one of them (so the slot-order search behind a LONG_CODE
    // entry always finds one), and the largest value one gives.
    bool full;
    uint32_t top_value;
};

inline constexpr uint32_t NO_CODE = 0;
inline constexpr uint32_t LONG_CODE = 1;

struct FastTables {
    FastCodeTable run, distance, length;
    // The three tables are complete and a length and the next run fit in
    // the 48 bits a refill guarantees: the command loop needs neither a
    // refill before the run nor an entry check.
    bool fits;
    // With the distance the three may pass 48 bits: the loop refills once
    // more, behind the distance.
    bool refill_between;
    // When it fits: by the same index as `length`, LENGTH_AND_RUN entries
    // that hold a length and the next command's run, both decoded from the
    // index bits (bits 0-5 the bits of both, 8-17 the length's value, 18-21
    // the length's bits, 22-31 the run's value); where the two do not fit
    // there, the length entry. The loop shifts by the whole entry: only its
    // low 6 bits count.
    uint32_t length_run[1u << FAST_CODE_BITS];
};

// Bit 6 is clear in every plain entry: its bit count stays below 64.
inline constexpr uint32_t LENGTH_AND_RUN = 1u << 6;

// Sets `fits` from the three tables built, and fills length_run if so.
void judge_fast_tables(const CodeTable* run_table, const CodeTable* length_table, FastTables* fast);

// A chunk pays for its lookup tables once it has this many commands.
inline constexpr uint32_t FAST_MIN_COMMANDS = 48;

void build_fast_table(const CodeTable* table, FastCodeTable* fast);

// Decodes and produces up to `count` whole commands; returns how many.
uint32_t fast_commands(DecodeRun* run, const Method1Tables* tables, const FastTables* fast,
                       uint32_t count);

}  // namespace qeb
