// Finding the keys of a scrambled archive without trying them all, and
// ranking them by how plausible their output is.
//
// A key only changes literal bytes, each by the low byte of the key rotated
// so far, and matches copy what literals put; so the output of key k is the
// output of key 0 with, for every set bit of k, one fixed pattern XORed in.
// CRC-16/ARC from 0 is linear, hence CRC(k) = CRC(0) ^ A k over GF(2): the
// decodes with keys 1, 2, 3 and the other powers of two give CRC(0) (that is
// CRC(1) ^ CRC(2) ^ CRC(3)) and A's sixteen columns. Every key whose CRC is
// the header's solves A k = CRC(header) ^ CRC(0).
//
// When A has a rank below 16 several keys give the header's CRC, each with
// different bytes, and the CRC cannot tell them apart. Each output byte is a
// byte of key 0's output XOR the key rotated r times (r mod 16 fixed by the
// stream), so two more decodes give, for the first KEY_SCORE_LEN bytes, key
// 0's bytes and each byte's r; from their counts the order-0 entropy of any
// key's output follows without decoding it. Natural data (text, code,
// images, tar pieces) has a lower entropy under its own key than under a key
// that XORs it with a pattern; random data has none to tell, and the
// ranking then says it is a toss-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/format.h"
#include "io/input.h"

namespace qeb {

enum KeySearchOutcome {
    KEYS_SEARCHED,    // the search ran; `found` keys unpack the archive (may be 0)
    KEYS_NOT_NEEDED,  // the archive is not scrambled
    KEYS_BROKEN,      // the stream breaks whatever the key: no key can help
    KEYS_UNREADABLE,  // the checks before decoding failed: see `result`
};

// Output bytes the ranking looks at: enough for every rotation to show in
// real data, and a bound on the memory a search holds.
inline constexpr size_t KEY_SCORE_LEN = size_t{4} << 20;

// Below this lead in bits of the first key over the best key with other
// bytes, counted over the literal bytes among the scored bytes (a match only
// repeats what a literal told), or below this much more structure than
// random bytes show (order-0 entropy below 8 bits per byte, over the scored
// bytes, beyond what chance gives), the ranking is a toss-up.
inline constexpr double KEY_CLEAR_MARGIN_BITS = 64.0;

// Full decodes that may be spent confirming the first-ranked key; every
// candidate has the header's CRC by the algebra above, so a confirmation
// only guards against a decode that breaks it.
inline constexpr int KEY_CONFIRM_MAX = 4;

struct KeySearch {
    KeySearchOutcome outcome = KEYS_UNREADABLE;
    UnpackResult result =
        RESULT_OK;            // an UnpackResult for KEYS_UNREADABLE (bad header, packed CRC, ...)
    uint32_t rank = 0;        // of the map from key to CRC (16: at most one candidate)
    uint32_t candidates = 0;  // nonzero keys that the map sends to the header's CRC
    uint32_t decodes = 0;     // full decodes run, the map's included
    uint32_t found = 0;       // keys reported: the candidates, less any that failed a decode
    uint32_t same_bytes = 0;  // keys found that give the first key's bytes, the first included
                              // (1 when the output was longer than the scored bytes)
    bool ambiguous = false;   // a key with other bytes scores close to the first, or the
                              // first key's output looks random
    double margin_bits = 0;   // the first key's lead over the best key with other bytes,
                              // over the literal bytes
    uint64_t scored_bytes = 0;
};

struct KeySearchOptions {
    UnpackSettings settings{};  // history and configured method; lit_key is ignored
    void* opaque = nullptr;
    // Every key found, the most plausible first (equal scores: lower key
    // first); bits_per_byte is the order-0 entropy of the scored bytes of
    // its output, lower being more plausible.
    void (*on_key)(void* opaque, uint16_t key, double bits_per_byte) = nullptr;
};

// Searches the keys of the archive at the start of `source`.
KeySearch find_keys(const InputSource& source, const KeySearchOptions& options);

// Marks an output byte that no key changes.
inline constexpr uint8_t KEY_ROTATION_NONE = 16;

// The first `limit` output bytes of the scrambled archive at the start of
// `source`, as they come out under key 0 (`plain`), and for each byte the
// rotation (0 to 15) of the key that was XORed into it, or
// KEY_ROTATION_NONE. Under key k byte i is plain[i] ^ low byte of k rotated
// right rotation[i] times. Runs two decodes; false when a decode does not
// reach the end of the stream (*result: its UnpackResult).
bool key_rotations(const InputSource& source, const UnpackSettings& settings, size_t limit,
                   std::vector<uint8_t>* plain, std::vector<uint8_t>* rotation,
                   int* result = nullptr);

}  // namespace qeb
