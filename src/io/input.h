// Packed bytes in. An InputSource is the input from the archive's first byte
// to its end, in memory or in a file read with positioned reads. The reader
// serves it through a 0xFFFF-byte staging buffer, loaded 0xFFFD bytes at a
// time plus a copy of the next two bytes, so a bit reader may always peek
// cursor[0] and cursor[1]; only the pieces a stream reaches are read.
//
// Invariants: buf <= cursor <= buf + 0xFFFD; next_load <= source len; every
// buffer byte that stands for a position at or past the end reads 0, and
// [buf, data_end) holds only bytes that stand for input bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/format.h"

namespace qeb {

struct InputSource {
    const uint8_t* data = nullptr;  // the input in memory, or
    int fd = -1;                    // a file read with positioned reads
    uint64_t offset = 0;            // file position of the archive's first byte
    uint64_t len = 0;               // bytes from there to the end of the input
};

// An input in memory.
InputSource memory_source(const uint8_t* data, size_t len);

// The archive at `offset` of an open file (a regular file or a device). False
// when the file's size cannot be had; an offset past the end gives len 0.
bool file_source(int fd, uint64_t offset, InputSource* source);

// Reads n bytes at position `at` (at + n <= len). False on a read error or a
// file that turned out shorter.
bool read_source(const InputSource& source, uint64_t at, uint8_t* buf, size_t n);

// The source from `at` on (its end, when `at` lies past it).
InputSource source_from(const InputSource& source, uint64_t at);

// Bytes allocated past the staging buffer, so that wide copies may read on.
inline constexpr uint32_t STAGING_PAD = 32;

struct InputReader {
    const InputSource* source;
    uint8_t* buf;        // STAGING_LEN bytes
    uint8_t* cursor;     // the next byte handed out
    uint8_t* data_end;   // end of the bytes of this piece that stand for input bytes
    uint64_t next_load;  // first input byte not yet loaded (the look-ahead not counted)
    int64_t base;        // input position that buf[0] stands for; grows past the end
    bool read_failed;
};

// Starts the reader at input position `at`: the first fetch loads from there.
void start_input(InputReader* in, const InputSource* source, uint8_t* buf, uint64_t at);

// Loads the next piece and puts the cursor at its start.
void refill_staging(InputReader* in);

inline uint8_t fetch_byte(InputReader* in)
{
    if (in->cursor == in->buf + STAGING_REFILL_POS)
        refill_staging(in);
    return *in->cursor++;
}

// How many bytes past the end of the input have been fetched (<= 0: none).
inline int64_t fetch_overrun(const InputReader* in)
{
    return in->base + (in->cursor - in->buf) - static_cast<int64_t>(in->source->len);
}

inline bool fetched_too_far(const InputReader* in)
{
    return fetch_overrun(in) > OVERRUN_SLACK;
}

// Of `count` raw bytes wanted, how many may be fetched before the stream
// counts as broken (all of them while the input lasts).
inline uint32_t fetch_allowance(const InputReader* in, uint32_t count)
{
    int64_t room = OVERRUN_SLACK - fetch_overrun(in);
    if (room <= 0)
        return 0;
    return room < count ? static_cast<uint32_t>(room) : count;
}

}  // namespace qeb
