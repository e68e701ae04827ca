// One decoding pass: the packed input, the output window, the bit reader's
// state (each method uses it in its own way), the counts and the key. The
// methods' decoders work on it; it knows no method.
#pragma once

#include <bit>
#include <cstdint>

#include "io/input.h"
#include "io/window.h"

namespace qeb {

// The fast loops read words and spread key bytes in little-endian order; on
// other hosts the careful loops alone decode, with the same results.
inline constexpr bool FAST_LOOPS = std::endian::native == std::endian::little;

struct DecodeRun {
    InputReader in;
    // The bit reader's state next to the input's: the careful loops touch
    // both with every bit.
    uint32_t bit_reservoir;
    uint16_t bits_left;
    uint16_t lit_key;       // rotates as literals go; the driver keeps the configured one
    uint32_t target_len;    // the header's unpacked size
    uint32_t produced_len;  // counted per run and match before they are produced
    bool early_end;         // the stream turned out broken and decoding ended early
    bool careful_only;      // no fast loops
    OutputWindow out;
};

// The loop both methods share: chunks while produced_len is below target_len
// (a chunk always runs to its end, even past it), then the final flush. A
// chunk that finds the stream broken, or that has read too far past the end
// of the input, ends the decoding with early_end set.
template <typename State, bool (*expand_chunk)(DecodeRun*, State*)>
void expand_chunks(DecodeRun* run, State* state)
{
    while (run->produced_len < run->target_len) {
        if (!expand_chunk(run, state) || fetched_too_far(&run->in)) {
            run->early_end = true;
            break;
        }
    }
    flush_window(&run->out);
}

}  // namespace qeb
