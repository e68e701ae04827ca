#include "lzh/tables.h"

#include <cstring>

#include "lzh/bits.h"

namespace qeb {

void load_code_table(DecodeRun* run, CodeTable* table)
{
    std::memset(table, 0, sizeof *table);
    uint32_t count = take_bits_lsb(run, 5);
    if (count == 0)
        return;
    if (count > 16)
        count = 16;
    for (uint32_t i = 0; i < count; ++i)
        table->entries[i].code_length = static_cast<uint16_t>(take_bits_lsb(run, 4));
    assign_codes(table, static_cast<int32_t>(count));
}

// The low `len` bits of q in reverse order.
static uint32_t reverse_bits(uint32_t q, unsigned len)
{
    q = ((q >> 1) & 0x5555) | ((q & 0x5555) << 1);
    q = ((q >> 2) & 0x3333) | ((q & 0x3333) << 2);
    q = ((q >> 4) & 0x0F0F) | ((q & 0x0F0F) << 4);
    q = ((q >> 8) & 0x00FF) | ((q & 0x00FF) << 8);
    return q >> (16 - len);
}

void assign_codes(CodeTable* table, int32_t count)
{
    // Shorter codes first, ties by slot: the slots in that order, by one
    // counting pass (a chunk header of broken streams can ask for this
    // again and again).
    // Lengths past 16 get no code, as 0.
    auto bucket = [table](int32_t j) {
        const unsigned len = table->entries[j].code_length;
        return len > 16 ? 0 : len;
    };
    uint8_t first[18] = {};
    for (int32_t j = 0; j < count; ++j)
        ++first[bucket(j) + 1];
    for (unsigned len = 1; len <= 17; ++len)
        first[len] = static_cast<uint8_t>(first[len] + first[len - 1]);
    uint8_t order[16];
    for (int32_t j = 0; j < count; ++j)
        order[first[bucket(j)]++] = static_cast<uint8_t>(j);
    // first[0] is now the end of the slots without a code.
    uint32_t acc = 0;
    for (uint8_t k = first[0]; k < count; ++k) {
        CodeEntry* e = &table->entries[order[k]];
        const unsigned len = e->code_length;
        e->code = reverse_bits(acc >> (32 - len), len);
        acc += 1u << (32 - len);  // wraps when the lengths over-fill the code space
    }
}

uint32_t decode_table_value(DecodeRun* run, const CodeTable* table)
{
    int slot = match_slot(table, run->bit_reservoir);
    if (slot < 0) {
        run->early_end = true;
        return 0;
    }
    take_bits_lsb(run, table->entries[slot].code_length);
    if (slot < 2)
        return static_cast<uint32_t>(slot);
    return (1u << (slot - 1)) + take_bits_lsb(run, static_cast<unsigned>(slot - 1));
}

}  // namespace qeb
