// Crash-safe output files for the tools.
//
// A regular file is written through a new temporary file beside it, which is
// renamed over the output only once every byte is written: a failure or an
// interrupt never leaves a partial file nor touches an existing one. The
// temporary file never grants more than the final file: it is created with
// the mode a plain create gives, or, when it replaces a file, with that file's
// mode (and owner, as root) set before the first byte. A symbolic link to a
// regular file is written through. A FIFO or a device, directly or through a
// link, is written in place, as a plain create would, but only when the data
// is complete. Refused: a dangling link or a link loop (a stray link must not
// make a run create a file elsewhere), a directory, a file that a plain create
// could not open for writing, and the input file itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qeb {

enum class WriteStatus { WRITTEN, CANNOT_CREATE, CANNOT_WRITE };

// Device and inode of a file, to refuse writing an output over its input.
struct FileIdentity {
    bool known = false;
    uint64_t device = 0;
    uint64_t inode = 0;
};

// Identity of an open file descriptor (known = false where it cannot be had).
FileIdentity identity_of_fd(int fd);

struct OutputFile {
    std::string target;  // the file that receives the data (links resolved)
    std::string temp;    // the temporary beside it; empty when written in place
    int fd = -1;
    bool in_place = false;   // FIFO or device: the data waits in `held` until commit
                             // (a regular file's waits there only until a write is worth it)
    bool replacing = false;  // an existing file is replaced: synced before the rename
    bool failed = false;     // a write failed; commit reports it
    std::vector<uint8_t> held;
};

// Decides where the data for `name` goes and, for a regular file, creates the
// temporary file. `input` (may be null) is the file being read: an output that
// is that file is refused.
WriteStatus open_output(const std::string& name, const FileIdentity* input, OutputFile* out);

// Appends bytes. A failure is remembered and reported by commit_output.
void write_output(OutputFile* out, const uint8_t* data, size_t len);

// Completes the output: syncs and renames the temporary file over the target,
// or writes the held bytes in place. On failure nothing is left behind.
WriteStatus commit_output(OutputFile* out);

// Drops the output: the temporary file is removed, nothing else is touched.
void discard_output(OutputFile* out);

}  // namespace qeb
