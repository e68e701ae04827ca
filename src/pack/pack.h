// Packing: builds whole QEB archives (header and stream) for methods 1 and 2.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/format.h"
#include "pack/pieces.h"

namespace qeb {

// PACK_MAX: the smallest archive the packer can find, never larger than
// PACK_BEST's, for when a few bytes decide whether it fits; several times slower.
enum PackLevel { PACK_FAST, PACK_BEST, PACK_MAX };

// For a progress line read by another thread while the packer works. Every
// stream the packer builds adds the input's length to `total` as it starts
// and its input bytes to `done` as it writes them: one stream for PACK_FAST
// and PACK_BEST, one per plan for PACK_MAX (side by side), one per level
// tried for pack_to_fit. Once the packer has returned, done == total.
struct PackProgress {
    std::atomic<uint64_t> done{0};
    std::atomic<uint64_t> total{0};
};

struct PackOptions {
    uint32_t method = 1;  // 1 or 2
    uint16_t key = 0;     // 0: literals not scrambled; otherwise the second flag bit is 1 and
                          // literals are scrambled with this key
    PackLevel level = PACK_BEST;
    PackProgress* progress = nullptr;  // when set, how far the packer is
    unsigned threads =
        1;  // 1: the one-thread packer; more: an input of 768 KiB or more is parsed in
            // pieces side by side, the same archive for any count above 1;
            // 0: one thread per core
    size_t piece_len = PIECE_LEN;  // not 0; tests and fuzzing take small pieces
    bool reparse_pieces = false;   // tests: as when no primed tree matches the one before
};

// What the unpacker can take.
inline constexpr size_t MAX_PACK_INPUT = OUTPUT_LIMIT;  // 0x1E00000

enum class PackResult {
    OK,
    TOO_LARGE,       // len > MAX_PACK_INPUT
    BAD_METHOD,      // method is not 1 or 2
    INTERNAL_ERROR,  // the archive built does not unpack to the input: a fault of the packer
    TOO_BIG,         // pack_to_fit: no level gives an archive of at most max_size bytes
};

// Builds a whole archive (18-byte header + stream) for data[0..len) and unpacks it again
// with the decoding library (the archive's key, default history) before returning OK. On
// any other result *archive is left empty.
PackResult pack_archive(const uint8_t* data, size_t len, const PackOptions& options,
                        std::vector<uint8_t>* archive);

// The archive of the fastest level, from options.level up to PACK_MAX, that
// holds at most max_size bytes (header included); *level is that level. On
// TOO_BIG, *level is PACK_MAX, *smallest the size of the smallest archive
// found and *archive is left empty, as on any other result but OK.
PackResult pack_to_fit(const uint8_t* data, size_t len, const PackOptions& options,
                       uint64_t max_size, std::vector<uint8_t>* archive, PackLevel* level,
                       uint64_t* smallest);

// Whether archive unpacks, with key and the default history, to exactly data[0..len): the
// check pack_archive makes of every archive it builds.
bool archive_unpacks_to(const std::vector<uint8_t>& archive, uint16_t key, const uint8_t* data,
                        size_t len);

}  // namespace qeb
