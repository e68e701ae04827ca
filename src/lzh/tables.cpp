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

void assign_codes(CodeTable* table, int32_t count)
{
    uint32_t acc = 0;
    for (unsigned len = 1; len <= 16; ++len) {
        uint32_t step = 1u << (32 - len);
        for (int32_t j = 0; j < count; ++j) {
            CodeEntry* e = &table->entries[j];
            if (e->code_length != len)
                continue;
            uint32_t q = acc >> (32 - len);
            uint32_t reversed = 0;
            for (unsigned b = 0; b < len; ++b)
                reversed |= ((q >> b) & 1u) << (len - 1 - b);
            e->code = reversed;
            acc += step;  // wraps when the lengths over-fill the code space
        }
    }
}

uint32_t decode_table_value(DecodeRun* run, const CodeTable* table)
{
    int slot = match_slot(table, run->bit_reservoir);
    if (slot < 0) {
        run->stream_fault = true;
        return 0;
    }
    take_bits_lsb(run, table->entries[slot].code_length);
    if (slot < 2)
        return static_cast<uint32_t>(slot);
    return (1u << (slot - 1)) + take_bits_lsb(run, static_cast<unsigned>(slot - 1));
}

}  // namespace qeb
