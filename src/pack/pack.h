// Packing: builds whole QEB archives (header and stream) for methods 1 and 2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/format.h"

namespace qeb {

enum PackLevel { PACK_FAST, PACK_BEST };

struct PackOptions {
    uint32_t method = 1;  // 1 or 2
    uint16_t key = 0;     // 0: literals not scrambled; otherwise the second flag bit is 1 and
                          // literals are scrambled with this key
    PackLevel level = PACK_BEST;
};

// What the unpacker can take.
inline constexpr size_t MAX_PACK_INPUT = OUTPUT_CAPACITY;  // 0x1E00000

// Builds a whole archive (18-byte header + stream) for data[0..len). Returns false, leaving
// *archive empty, when len > MAX_PACK_INPUT or method is not 1 or 2.
bool pack_archive(const uint8_t* data, size_t len, const PackOptions& options,
                  std::vector<uint8_t>* archive);

}  // namespace qeb
