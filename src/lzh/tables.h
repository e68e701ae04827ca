// Method-1 code tables: 16 slots of canonical Huffman codes read as lengths.
// Slot 0 and 1 stand for themselves; slot s >= 2 for 2^(s-1) plus s-1 extra bits.
#pragma once

#include "archive/context.h"

namespace qeb {

// Clears `table`, reads a 5-bit count and up to 16 4-bit lengths, assigns codes.
void load_code_table(UnpackContext* ctx, CodeTable* table);

// Canonical codes for the entries below count, shorter first, ties by slot.
void assign_codes(CodeTable* table, int32_t count);

// Decodes one value (0..32767). A code that matches no slot sets stream_fault
// and returns 0.
uint32_t decode_table_value(UnpackContext* ctx, const CodeTable* table);

}  // namespace qeb
