// Finding the keys of a scrambled archive without trying them all.
//
// A key only changes literal bytes, each by the low byte of the key rotated
// so far, and matches copy what literals put; so the output of key k is the
// output of key 0 with, for every set bit of k, one fixed pattern XORed in.
// CRC-16/ARC from 0 is linear, hence CRC(k) = CRC(0) ^ A k over GF(2): the
// decodes with keys 1, 2, 3 and the other powers of two give CRC(0) (that is
// CRC(1) ^ CRC(2) ^ CRC(3)) and A's sixteen columns. Every key whose CRC is
// the header's solves A k = CRC(header) ^ CRC(0); each solution but 0 is then
// confirmed by a full decode.
#pragma once

#include <cstdint>

#include "archive/format.h"
#include "io/input.h"

namespace qeb {

enum KeySearchOutcome {
    KEYS_SEARCHED,    // the search ran; `found` keys unpack the archive (may be 0)
    KEYS_NOT_NEEDED,  // the archive is not scrambled
    KEYS_BROKEN,      // the stream breaks whatever the key: no key can help
    KEYS_UNREADABLE,  // the checks before decoding failed: see `result`
};

struct KeySearch {
    KeySearchOutcome outcome = KEYS_UNREADABLE;
    int result = RESULT_OK;   // an UnpackResult for KEYS_UNREADABLE (bad header, packed CRC, ...)
    uint32_t rank = 0;        // of the map from key to CRC (16: at most one candidate)
    uint32_t candidates = 0;  // nonzero keys that the map sends to the header's CRC
    uint32_t decodes = 0;     // full decodes run, the 17 for the map included
    uint32_t found = 0;       // keys confirmed
};

struct KeySearchOptions {
    UnpackSettings settings{};  // history and configured method; lit_key is ignored
    void* opaque = nullptr;
    // Every confirmed key, in increasing order.
    void (*on_key)(void* opaque, uint16_t key) = nullptr;
};

// Searches the keys of the archive at the start of `source`.
KeySearch find_keys(const InputSource& source, const KeySearchOptions& options);

}  // namespace qeb
