// Method-1 code tables: 16 slots of canonical Huffman codes read as lengths.
// Slot 0 and 1 stand for themselves; slot s >= 2 for 2^(s-1) plus s-1 extra bits.
#pragma once

#include <cstdint>

#include "io/streams.h"

namespace qeb {

struct CodeEntry {
    uint32_t code;         // canonical code, bits reversed: compares with the reservoir's low bits
    uint16_t code_length;  // 0: the slot has no code
};

struct CodeTable {
    CodeEntry entries[16];
};

// A chunk's three tables, in the order the stream carries them.
struct Method1Tables {
    CodeTable run_table;
    CodeTable distance_table;
    CodeTable length_table;
};

// Clears `table`, reads a 5-bit count and up to 16 4-bit lengths, assigns codes.
void load_code_table(DecodeRun* run, CodeTable* table);

// Canonical codes for the entries below count, shorter first, ties by slot.
void assign_codes(CodeTable* table, int32_t count);

// The first slot, in slot order, whose code the low bits of `bits` match;
// -1 when none does.
inline int match_slot(const CodeTable* table, uint32_t bits)
{
    for (int slot = 0; slot < 16; ++slot) {
        const CodeEntry* e = &table->entries[slot];
        if (e->code_length != 0 && (bits & ((1u << e->code_length) - 1)) == e->code)
            return slot;
    }
    return -1;
}

// Decodes one value (0..32767). A code that matches no slot sets early_end
// and returns 0.
uint32_t decode_table_value(DecodeRun* run, const CodeTable* table);

}  // namespace qeb
