// Opening an input by name or descriptor: the one opener of the classic
// tool, every qeb command and the C API.
//
// A regular file or a block device is read by position and never loaded.
// Anything else (a pipe, a FIFO, a terminal, a character device) is a stream:
// it is read once, front to back, and only as far as its use needs; the bytes
// before the offset are read and dropped, never held. A use that needs
// positioned reads refuses a stream at once: a FIFO is opened without waiting
// for a writer, so a refused one is never waited on.
#pragma once

#include <cstdint>
#include <vector>

#include "io/input.h"
#include "io/output_file.h"

namespace qeb {

enum class InputUse {
    ARCHIVE,  // a stream is read as far as the header at the offset says
    WHOLE,    // a stream is read up to the limit (one byte more tells it is longer)
    IMAGE,    // read by position only; a character device that can seek counts as a device
};

enum class OpenStatus {
    OPENED,
    CANNOT_OPEN,  // the open itself failed: see error_number
    IS_DIRECTORY,
    NOT_POSITIONED,  // a stream, for a use that reads by position
    READ_ERROR,      // see error_number (0: the size of a device could not be had)
};

struct OpenedInput {
    int fd = -1;
    bool owned = false;  // fd is closed with the record
    FileIdentity identity;
    std::vector<uint8_t> held;  // what a stream delivered, from the offset on
    InputSource source;         // from the offset to the end
    int error_number = 0;

    OpenedInput() = default;
    OpenedInput(const OpenedInput&) = delete;
    OpenedInput& operator=(const OpenedInput&) = delete;
    ~OpenedInput();
};

// Opens the file at `path`, from `offset` on. `limit` matters only for WHOLE.
OpenStatus open_input_path(const char* path, uint64_t offset, InputUse use, uint64_t limit,
                           OpenedInput* in);

// The same over a descriptor the caller keeps open (standard input).
OpenStatus open_input_fd(int fd, uint64_t offset, InputUse use, uint64_t limit, OpenedInput* in);

// Every byte of a source, at most `limit`: false when longer or unreadable.
bool read_whole(const InputSource& source, uint64_t limit, std::vector<uint8_t>* data);

}  // namespace qeb
