#include "io/output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qeb {

namespace {

#ifdef _WIN32
int sys_open(const char* path, int flags, int mode)
{
    return _open(path, flags | _O_BINARY, mode);
}
long process_id()
{
    return static_cast<long>(_getpid());
}
#else
int sys_open(const char* path, int flags, int mode)
{
    return ::open(path, flags | O_CLOEXEC, mode);
}
long process_id()
{
    return static_cast<long>(getpid());
}
#endif

// Everything up to and including the last path separator ("" for none).
std::string directory_of(const std::string& path)
{
#ifdef _WIN32
    size_t slash = path.find_last_of("/\\");
#else
    size_t slash = path.rfind('/');
#endif
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool write_all(int fd, const uint8_t* data, size_t len)
{
    while (len != 0) {
        size_t piece = len < (size_t{1} << 30) ? len : (size_t{1} << 30);
#ifdef _WIN32
        int n = _write(fd, data, static_cast<unsigned>(piece));
#else
        ssize_t n = ::write(fd, data, piece);
#endif
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool same_file(const struct stat& info, const FileIdentity* input)
{
    return input != nullptr && input->known &&
           static_cast<uint64_t>(info.st_dev) == input->device &&
           static_cast<uint64_t>(info.st_ino) == input->inode;
}

}  // namespace

FileIdentity identity_of_fd(int fd)
{
    FileIdentity id;
    struct stat info;
    if (fstat(fd, &info) == 0) {
        id.known = true;
        id.device = static_cast<uint64_t>(info.st_dev);
        id.inode = static_cast<uint64_t>(info.st_ino);
    }
    return id;
}

WriteStatus open_output(const std::string& name, const FileIdentity* input, OutputFile* out)
{
    *out = OutputFile{};
    out->target = name;
    struct stat existing;
    bool exists = stat(name.c_str(), &existing) == 0;
#ifndef _WIN32
    struct stat link;
    if (lstat(name.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        // A dangling link or a loop: a plain create would make a file wherever
        // the link points.
        if (!exists)
            return WriteStatus::CANNOT_CREATE;
        char* resolved = realpath(name.c_str(), nullptr);
        if (resolved == nullptr)
            return WriteStatus::CANNOT_CREATE;
        out->target = resolved;
        std::free(resolved);
    }
#endif
    if (exists && same_file(existing, input))
        return WriteStatus::CANNOT_CREATE;
    if (exists && S_ISDIR(existing.st_mode))
        return WriteStatus::CANNOT_CREATE;
#ifndef _WIN32
    if (exists &&
        (S_ISFIFO(existing.st_mode) || S_ISCHR(existing.st_mode) || S_ISBLK(existing.st_mode))) {
        out->in_place = true;
        return WriteStatus::WRITTEN;
    }
    // A file that a plain create could not truncate is not replaced either.
    if (exists && (!S_ISREG(existing.st_mode) || access(out->target.c_str(), W_OK) != 0))
        return WriteStatus::CANNOT_CREATE;
#endif
    out->replacing = exists;
    // Never more open than the final file: a new file gets what a plain create
    // gives (the umask applies), a replacement at most the old file's mode.
    const int create_mode = exists ? static_cast<int>(existing.st_mode & 0777) : 0666;
    // A short name, so that an output name near the file-name limit still works.
    for (int attempt = 0; attempt < 100; ++attempt) {
        out->temp = directory_of(out->target) + ".qeb" + std::to_string(process_id()) + "-" +
                    std::to_string(attempt) + ".tmp";
        out->fd = sys_open(out->temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, create_mode);
        if (out->fd >= 0 || errno != EEXIST)
            break;
    }
    if (out->fd < 0) {
        out->temp.clear();
        return WriteStatus::CANNOT_CREATE;
    }
#ifndef _WIN32
    if (exists) {
        // Owner first: a change of owner clears the set-id bits.
        if (geteuid() == 0 && fchown(out->fd, existing.st_uid, existing.st_gid) != 0) {
            // Keeping root as the owner is not an error.
        }
        if (fchmod(out->fd, existing.st_mode & 07777) != 0)
            out->failed = true;
    }
#endif
    return WriteStatus::WRITTEN;
}

// A regular file gets its bytes in writes of about this size: fewer calls
// than one per window slide, for little memory.
constexpr size_t WRITE_CHUNK = 256 * 1024;

void write_output(OutputFile* out, const uint8_t* data, size_t len)
{
    if (out->failed || len == 0)
        return;
    // A piece worth a write of its own goes out without a copy.
    if (!out->in_place && out->held.empty() && len >= WRITE_CHUNK) {
        if (!write_all(out->fd, data, len))
            out->failed = true;
        return;
    }
    if (out->held.empty() && !out->in_place)
        out->held.reserve(WRITE_CHUNK + 0x10000);
    out->held.insert(out->held.end(), data, data + len);
    if (out->in_place || out->held.size() < WRITE_CHUNK)
        return;
    if (!write_all(out->fd, out->held.data(), out->held.size()))
        out->failed = true;
    out->held.clear();
}

void discard_output(OutputFile* out)
{
    if (out->fd >= 0) {
#ifdef _WIN32
        _close(out->fd);
#else
        ::close(out->fd);
#endif
        out->fd = -1;
    }
    if (!out->temp.empty()) {
        std::remove(out->temp.c_str());
        out->temp.clear();
    }
    out->held.clear();
}

WriteStatus commit_output(OutputFile* out)
{
    if (out->in_place) {
        int fd = sys_open(out->target.c_str(), O_WRONLY | O_TRUNC, 0);
        if (fd < 0) {
            discard_output(out);
            return WriteStatus::CANNOT_CREATE;
        }
        bool ok = write_all(fd, out->held.data(), out->held.size());
#ifdef _WIN32
        ok = _close(fd) == 0 && ok;
#else
        ok = ::close(fd) == 0 && ok;
#endif
        discard_output(out);
        return ok ? WriteStatus::WRITTEN : WriteStatus::CANNOT_WRITE;
    }
    bool ok = !out->failed && write_all(out->fd, out->held.data(), out->held.size());
    out->held.clear();
#ifndef _WIN32
    // Only a replaced file needs the data on disk before the rename: a crash
    // could otherwise lose the old file. A new name loses nothing.
    if (ok && out->replacing)
        ok = fsync(out->fd) == 0;
    ok = ::close(out->fd) == 0 && ok;
#else
    ok = _close(out->fd) == 0 && ok;
#endif
    out->fd = -1;
    if (!ok) {
        discard_output(out);
        return WriteStatus::CANNOT_WRITE;
    }
#ifdef _WIN32
    bool renamed =
        MoveFileExA(out->temp.c_str(), out->target.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
    bool renamed = std::rename(out->temp.c_str(), out->target.c_str()) == 0;
#endif
    if (!renamed) {
        discard_output(out);
        return WriteStatus::CANNOT_CREATE;
    }
    out->temp.clear();
    return WriteStatus::WRITTEN;
}

}  // namespace qeb
