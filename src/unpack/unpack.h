// The one unpack driver that the tools, the library, the tests and the fuzz
// targets call: header checks, packed CRC, the method's decoder, and the
// judgement by the CRC of what was produced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/format.h"
#include "archive/header.h"
#include "io/input.h"
#include "io/streams.h"
#include "io/window.h"

namespace qeb {

struct UnpackReport {
    ArchiveHeader header{};     // valid once the magic was read
    bool header_read = false;   // the 18 bytes were there and began with the magic
    uint64_t input_len = 0;     // bytes from the archive's start to the end of the input
    uint64_t produced = 0;      // bytes handed to the sink
    uint16_t produced_crc = 0;  // their CRC-16
    bool early_end = false;     // the stream turned out broken and decoding ended early
};

// One flag bit at the head of a stream, through the bit reader of the
// header's method (2: most significant first; any other: method 1's).
uint32_t take_flag_bit(DecodeRun* run, uint32_t method);

// The packed CRC check over exactly the packed bytes (the header has passed
// check_header): RESULT_OK, RESULT_PACKED_CRC or RESULT_READ_ERROR. `buf`:
// STAGING_LEN bytes, used only for a source in a file; *crc_out: the CRC computed.
UnpackResult verify_body_crc(const InputSource& source, const ArchiveHeader& header, uint8_t* buf,
                             uint16_t* crc_out = nullptr);

// The memory one run works in: the staging buffer and the output window, each
// with room behind it for wide copies. Runs of the careful loops alone, and
// runs too short to gain from a wide window, take the classic one.
inline constexpr size_t UNPACK_CLASSIC_WORK_LEN =
    STAGING_LEN + STAGING_PAD + WINDOW_LEN + WINDOW_PAD;
inline constexpr size_t UNPACK_WORK_LEN = STAGING_LEN + STAGING_PAD + WIDE_WINDOW_LEN + WINDOW_PAD;

// Unpacks the archive at the start of `source`. Returns an UnpackResult; the
// sink has seen every byte produced, also when the result is not RESULT_OK
// (a failed run's bytes are the caller's to drop). `work`, when given, is
// UNPACK_WORK_LEN bytes the run uses instead of allocating them; nothing else
// is allocated.
UnpackResult unpack_source(const InputSource& source, const UnpackSettings& settings,
                           const OutputSink& sink, UnpackReport* report = nullptr,
                           uint8_t* work = nullptr);

// The whole path over an archive in memory; on RESULT_OK *out holds the
// unpacked bytes, otherwise it is empty.
UnpackResult unpack_buffer(const uint8_t* archive, size_t len, const UnpackSettings& settings,
                           std::vector<uint8_t>* out);

}  // namespace qeb
