// The one writer of output files, for the classic tool, every qeb command
// and the C API.
//
// A regular file is written through a new temporary file beside it, created
// exclusively with the final file's mode (a new file gets what a plain create
// gives; a replacement the old file's mode, and owner with OutputRules's
// keep_owner, where the file system keeps them) and renamed over the output only once every byte is
// written and checked: a failure or an interrupt never leaves a partial file
// nor touches an existing one. The temporary file is recorded for the signal
// handler (io/pending.h) from before it exists until it is renamed or gone.
// Names are unique per process and attempt, so any number of threads may
// write into one folder.
//
// A FIFO or a device is written in place, but only when the data is
// complete. Never written: a folder, a file a plain create could not open for
// writing, and any file on the protected list (the inputs of the run, by
// device and inode). How a name that is a link, or that exists, is treated
// is the caller's rule (OutputRules).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "io/fs.h"
#include "io/window.h"

namespace qeb {

enum class WriteStatus {
    WRITTEN,
    CANNOT_CREATE,
    CANNOT_WRITE,
    EXISTS,        // the name is taken and may not be replaced
    IS_AN_INPUT,   // the output would replace a file the run reads
    NOT_A_FOLDER,  // a folder on the way is a link or a file
};

// Where the last path component begins: after the last '/' (on Windows also
// after the last '\\' or a drive's "C:").
size_t last_component(const std::string& name);

// Identity of an open file descriptor (known = false where it cannot be had).
FileIdentity identity_of_fd(int fd);

enum class LinkRule {
    WRITE_THROUGH,  // a link to a regular file: that file gets the data
    REPLACE,        // a link is itself replaced; one to a FIFO or device is written through
    NEVER_FOLLOW,   // nothing is reached through a link, nothing written in place
};

struct OutputRules {
    LinkRule links = LinkRule::WRITE_THROUGH;
    bool replace = true;  // false: a taken name is refused, atomically at the rename
    // A replacement also gets the old file's owner and group, where the
    // process may give them (as root); the mode it always keeps.
    bool keep_owner = false;
    const FileIdentity* protect = nullptr;  // files that are never written over
    size_t protect_count = 0;
    // The folder was made empty by this run, and the run names each file in
    // it once: a name is taken as free without a look-up (a folder's lock is
    // what many jobs wait on), the data goes to an unnamed file where the
    // system has them, and the name is given only while free, whatever
    // `replace` says.
    bool new_folder = false;
};

struct PendingTemp;

struct OutputFile {
    int dir = -1;  // the folder the file goes in
    bool own_dir = false;
    std::string name;  // the file's name in that folder
    char temp[64] = {};
    PendingTemp* record = nullptr;
    int fd = -1;
    bool in_place = false;  // FIFO or device: the data waits in `held` until commit
                            // (a regular file's waits there only until a write is worth it)
    bool unnamed = false;   // `fd` has no name yet; `temp` is empty
    bool replace = true;
    bool replacing = false;  // an existing file is replaced: synced before the rename
    bool failed = false;     // a write failed; commit reports it
    std::vector<uint8_t> held;
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();
};

// The output at `path` (its folder opened by path, links in it followed: the
// caller named it).
WriteStatus open_output(const std::string& path, const OutputRules& rules, OutputFile* out);
// The output NAME inside the open folder `dir` (which stays the caller's).
WriteStatus open_output_at(int dir, const std::string& name, const OutputRules& rules,
                           OutputFile* out);

// What open_output would refuse NAME for, without creating anything
// (WRITTEN: nothing).
WriteStatus output_refusal(const std::string& path, const OutputRules& rules);
WriteStatus output_refusal_at(int dir, const std::string& name, const OutputRules& rules);

// Appends bytes. A failure is remembered and reported by commit_output.
void write_output(OutputFile* out, const uint8_t* data, size_t len);

// Completes the output: syncs and renames the temporary file over the target,
// or writes the held bytes in place. On failure nothing is left behind.
WriteStatus commit_output(OutputFile* out);

// Drops the output: the temporary file is removed, nothing else is touched.
void discard_output(OutputFile* out);

// A whole file in one call.
WriteStatus write_whole_file(const std::string& path, const uint8_t* data, size_t len,
                             const OutputRules& rules);

// An unpack run's output file: opened when the header checks have passed
// (an archive refused before decoding creates nothing), written as bytes come.
struct FileTarget {
    int dir = FS_HERE;    // with `in_dir`: `name` is a name in this open folder,
    bool in_dir = false;  // else a path
    std::string name;
    OutputRules rules;
    // Asked before each write; false drops the file (a bound of the caller).
    bool (*admit)(void* opaque, size_t len) = nullptr;
    void* admit_opaque = nullptr;
    OutputFile file;
    WriteStatus status = WriteStatus::CANNOT_CREATE;
    bool refused = false;    // `admit` said no
    bool no_memory = false;  // an allocation failed inside a callback
    // A buffer of the caller's that the file's pieces gather in, handed back
    // by finish_file_target: one allocation for all the files of a job.
    // GATHER_LEN bytes serve any file.
    std::vector<uint8_t>* spare = nullptr;
    static constexpr size_t GATHER_LEN = (256 + 64) * 1024;
    bool spare_lent = false;
};

// The sink that writes into `t`. Its writes touch only `t`, so it lets a
// writer thread make them (`background`); a caller that runs many at once
// may turn that off.
OutputSink file_target_sink(FileTarget* t);

// Ends the output: committed when `keep` and nothing went wrong, otherwise
// dropped. The output's final status (WRITTEN only when committed).
WriteStatus finish_file_target(FileTarget* t, bool keep);

}  // namespace qeb
