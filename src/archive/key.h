#pragma once

#include <cstdint>

namespace qeb {

// The literal key moves on by a rotation right within 16 bits.
constexpr uint16_t rotate_key(uint16_t key)
{
    return static_cast<uint16_t>((key >> 1) | (key << 15));
}

}  // namespace qeb
