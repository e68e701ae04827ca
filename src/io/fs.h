// The operating system's side of file output, kept in one place so that a
// port adds one file beside fs_posix.cpp. Every name is looked up relative to
// an open folder; nothing here follows a link unless it says so. Functions
// marked "signal-safe" may be called from a signal handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qeb {

// Device and inode of a file, to refuse writing an output over an input.
struct FileIdentity {
    bool known = false;
    uint64_t device = 0;
    uint64_t inode = 0;
};

inline bool same_identity(const FileIdentity& a, const FileIdentity& b)
{
    return a.known && b.known && a.device == b.device && a.inode == b.inode;
}

enum class FileKind { NONE, REGULAR, FOLDER, LINK, FIFO, DEVICE, OTHER };

struct FileInfo {
    FileKind kind = FileKind::NONE;
    FileIdentity identity;
    uint32_t mode = 0;  // permission bits, set-id and sticky bits included
    uint32_t owner = 0, group = 0;
    bool writable = false;  // a plain create could open it for writing
};

// The current folder, for names given relative to it.
inline constexpr int FS_HERE = -100;

// What names the file NAME in folder `dir`; with `follow`, a link is
// resolved (and a dangling one or a loop gives NONE, *dangling set).
FileInfo fs_info_at(int dir, const std::string& name, bool follow, bool* dangling = nullptr);
FileIdentity fs_identity_of_fd(int fd);

// Opens the folder at `path`, links followed (the user named it); -1 when
// it is not a folder. `create` makes it and its parents first; *made, when
// given, tells whether this call made it.
int fs_open_folder(const std::string& path, bool create, bool* made = nullptr);

enum class FolderStatus { OPENED, NOT_A_FOLDER, CANNOT_CREATE };
// Opens, or with `create` makes, the folder NAME in `dir`; a link, a file or
// anything else standing there gives NOT_A_FOLDER. *made, when given, tells
// whether this call made it.
FolderStatus fs_open_subfolder(int dir, const std::string& name, bool create, int* fd,
                               bool* made = nullptr);
// Removes the folder NAME in `dir` only if it is empty; false when it stays.
bool fs_remove_empty_folder(int dir, const std::string& name);

// The file's real path with every link resolved; empty when it cannot be had.
std::string fs_real_path(const std::string& path);

enum class RenameStatus { DONE, TAKEN, FAILED };

// A new file, created exclusively with `mode`; -1 when the name is taken or
// it cannot be created (*taken tells which).
int fs_create_new(int dir, const char* name, uint32_t mode, bool* taken);
// A new file without a name in `dir`, open for reading and writing, that
// vanishes by itself unless fs_name_unnamed names it; -1 where the file
// system or the system has none (a named temporary serves there).
int fs_create_unnamed(int dir, uint32_t mode);
// Names the unnamed file `fd` NAME in `dir`, only while the name is free.
RenameStatus fs_name_unnamed(int fd, int dir, const std::string& name);
// Copies the whole of `from` (from its start) to the end of `to`.
bool fs_copy_contents(int from, int to);
// An existing FIFO or device opened for writing.
int fs_open_existing_for_write(int dir, const std::string& name);
// Opens the file NAME in `dir` for reading, never through a link, and
// without waiting for the writer of a FIFO.
int fs_open_read_nofollow(int dir, const std::string& name);

// Best effort: a file system without owners or modes is not an error. The
// owner only with `owner`, and only where the process may give files away.
void fs_copy_owner_and_mode(int fd, const FileInfo& from, bool owner);

bool fs_write_all(int fd, const uint8_t* data, size_t len);
bool fs_sync(int fd);
bool fs_close(int fd);  // signal-safe

// Renames `from` over `to` in one folder; without `replace`, only while `to`
// is free (atomically where the file system allows).
RenameStatus fs_rename(int dir, const char* from, const std::string& to, bool replace);
void fs_remove(int dir, const char* name);  // signal-safe

long fs_process_id();

// Free bytes for an unprivileged user in the file system of `dir`, or
// UINT64_MAX when unknown.
uint64_t fs_free_bytes(int dir);
// The size of the file system of `dir`, or UINT64_MAX when unknown.
uint64_t fs_total_bytes(int dir);

// The soft limit on open files raised to the hard one: many jobs each hold
// a few files open.
void fs_raise_open_file_limit();

// The signals a run ends on: interrupt, termination, hang-up and a closed
// pipe. `handler` runs for each; SignalsHeld blocks the first three on
// this thread while a temporary file and its record come and go together.
void fs_install_end_handler(void (*handler)(int));
void fs_die_of(int sig);  // signal-safe: the default action, raised again
struct SignalsHeld {
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
    alignas(16) unsigned char saved[128];  // the thread's previous mask
};
void fs_pause_briefly();  // signal-safe

}  // namespace qeb
