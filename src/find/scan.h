// Finding archives inside an image: every offset where a plausible header
// stands whose packed CRC-16 matches the bytes behind it.
//
// One pass reads the image through a buffer. A candidate's packed CRC comes
// from running CRCs (CRC-16/ARC is linear, so the CRC of a range is the CRC at
// its end minus the CRC at its start shifted over the range's length, in
// O(log n)): the CRC runs only over candidates' packed data, every byte at
// most once per pass, whatever the candidates claim. Candidates wait for their
// end in a structure of bounded size; when it is full the pass only settles
// what waits, and a new pass resumes at the first candidate not taken, so
// memory stays bounded for any image and the work linear for any image whose
// candidates fit (it is 18 bytes of image per candidate at worst).
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/format.h"
#include "archive/header.h"
#include "io/input.h"

namespace qeb {

// Whether a header that fits the input could be one a packer wrote: a method
// with a decoder, an unpacked size the unpacker can take, and packed and
// unpacked sizes that the method's codes allow for each other.
bool plausible_header(const ArchiveHeader& header, uint64_t input_len);

// The CRC state after `count` zero bytes more, in O(log count).
uint16_t crc16_shift(uint16_t crc, uint64_t count);

struct ScanHit {
    uint64_t offset = 0;  // of the header, from the source's start
    ArchiveHeader header{};
    bool scrambled = false;
    // With ScanOptions::verify: the result of decoding it (RESULT_OK: the
    // unpacked CRC matches; RESULT_KEY_REQUIRED: scrambled and no key given).
    bool verified = false;
    UnpackResult verify_result = RESULT_OK;
};

struct ScanOptions {
    bool verify = false;
    // The run's settings for verify; lit_key is used for scrambled archives only.
    UnpackSettings settings{};
    size_t buffer_len = 1 << 18;
    size_t pending_cap = 1 << 17;  // candidates that wait for their end at once
    // Headers are looked for before this offset only; the data of those found
    // is read on to its end. Pieces of a source scanned apart give the hits
    // of the whole.
    uint64_t headers_end = UINT64_MAX;
    void* opaque = nullptr;
    // Every hit, in offset order; returning false stops the scan.
    bool (*on_hit)(void* opaque, const ScanHit& hit) = nullptr;
    // Now and then: the offset up to which headers have been looked for.
    void (*on_progress)(void* opaque, uint64_t done, uint64_t total) = nullptr;
};

struct ScanSummary {
    uint64_t candidates = 0;  // plausible headers whose packed CRC was checked
    uint64_t hits = 0;
    uint32_t passes = 0;
    bool stopped = false;  // on_hit asked to stop
};

// Scans the whole source. Returns RESULT_OK, RESULT_READ_ERROR or
// RESULT_NO_MEMORY; hits reported before an error stand.
UnpackResult scan_source(const InputSource& source, const ScanOptions& options,
                         ScanSummary* summary);

}  // namespace qeb
