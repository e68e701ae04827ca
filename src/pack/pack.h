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

enum class PackResult {
    OK,
    TOO_LARGE,       // len > MAX_PACK_INPUT
    BAD_METHOD,      // method is not 1 or 2
    INTERNAL_ERROR,  // the archive built does not unpack to the input: a fault of the packer
};

// Builds a whole archive (18-byte header + stream) for data[0..len) and unpacks it again
// with the decoding library (the archive's key, default history) before returning OK. On
// any other result *archive is left empty.
PackResult pack_archive(const uint8_t* data, size_t len, const PackOptions& options,
                        std::vector<uint8_t>* archive);

// Whether archive unpacks, with key and the default history, to exactly data[0..len): the
// check pack_archive makes of every archive it builds.
bool archive_unpacks_to(const std::vector<uint8_t>& archive, uint16_t key, const uint8_t* data,
                        size_t len);

}  // namespace qeb
