// The unpacker's checks before decoding, on their own: what the tools show
// of an archive without unpacking it, and whether its literals are scrambled.
#pragma once

#include <cstdint>

#include "archive/format.h"
#include "archive/header.h"
#include "io/input.h"

namespace qeb {

// What the checks before decoding find at the start of a source.
struct ArchiveProbe {
    UnpackResult result =
        RESULT_BAD_MAGIC;      // RESULT_OK, _BAD_MAGIC, _BAD_SIZE, _PACKED_CRC, _READ_ERROR
    bool header_read = false;  // the magic was there: `header` is valid
    ArchiveHeader header{};
    bool scrambled = false;  // valid when the first packed byte exists
    // The CRC computed over the packed data (result OK or PACKED_CRC).
    uint16_t packed_data_crc = 0;
};

// The unpacker's checks before decoding, through positioned reads of only the
// archive's bytes.
ArchiveProbe probe_archive(const InputSource& source);

// Whether the stream of the archive at the start of `source` has its scramble
// flag set. An archive without packed bytes, or whose first packed byte
// cannot be read, is not scrambled.
bool scrambled_at(const InputSource& source, const ArchiveHeader& header);

}  // namespace qeb
