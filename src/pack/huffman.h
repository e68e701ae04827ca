// Code tables of method 1: 16 slots, code lengths from frequencies, and the
// canonical codes that the decoder derives from the lengths.
#pragma once

#include <cstdint>

namespace qeb {

inline constexpr unsigned TABLE_SLOTS = 16;

struct SlotCodes {
    uint8_t length[TABLE_SLOTS];  // 0: slot unused
    uint16_t code[TABLE_SLOTS];   // bit-reversed canonical code: written bit 0 first
    unsigned count;               // length fields sent: last used slot + 1, 0 when none is used
};

// Huffman code lengths for the slots with a nonzero frequency. With 16 slots
// no code can exceed 15 bits. A lone used slot gets length 1.
void build_code_lengths(const uint32_t freq[TABLE_SLOTS], uint8_t length[TABLE_SLOTS]);

// Fills code and count from length, the way the decoder assigns codes.
void assign_slot_codes(SlotCodes* codes);

// Slot of a value 0..32767 (0, 1, then its bit width); a slot s >= 2 is
// followed by s - 1 extra bits.
inline unsigned slot_of(uint32_t value)
{
    return value == 0 ? 0 : 32 - static_cast<unsigned>(__builtin_clz(value));
}

inline unsigned extra_bits_of_slot(unsigned slot)
{
    return slot < 2 ? 0 : slot - 1;
}

}  // namespace qeb
