#include "cli/file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qeb {

static bool replace_file(const char* from, const char* to)
{
#ifdef _WIN32
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
#else
    return std::rename(from, to) == 0;
#endif
}

static long process_id()
{
#ifdef _WIN32
    return static_cast<long>(GetCurrentProcessId());
#else
    return static_cast<long>(getpid());
#endif
}

// Everything up to and including the last path separator ("" for none).
static std::string directory_of(const std::string& path)
{
#ifdef _WIN32
    size_t slash = path.find_last_of("/\\");
#else
    size_t slash = path.rfind('/');
#endif
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file that a plain create of `name` would write: a symbolic link is
// written through, not replaced.
static std::string final_path(const std::string& name)
{
#ifndef _WIN32
    struct stat info;
    if (lstat(name.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        char* resolved = realpath(name.c_str(), nullptr);
        if (resolved != nullptr) {
            std::string target = resolved;
            std::free(resolved);
            return target;
        }
    }
#endif
    return name;
}

WriteStatus write_file_replacing(const std::string& name, const uint8_t* data, size_t len)
{
    const std::string target = final_path(name);
#ifndef _WIN32
    // A file that a plain create could not truncate is not replaced either; one
    // that it could keeps its permission bits.
    struct stat existing;
    bool exists = stat(target.c_str(), &existing) == 0;
    if (exists && (S_ISDIR(existing.st_mode) || access(target.c_str(), W_OK) != 0))
        return WriteStatus::CANNOT_CREATE;
#endif
    // A short name, so that an output name near the file-name limit still works.
    std::string temp;
    std::FILE* file = nullptr;
    for (int attempt = 0; attempt < 100 && file == nullptr; ++attempt) {
        temp = directory_of(target) + ".qeb" + std::to_string(process_id()) + "-" +
               std::to_string(attempt) + ".tmp";
        file = std::fopen(temp.c_str(), "wbx");  // exclusive: never reuse a stranger's file
        if (file == nullptr && errno != EEXIST)
            break;
    }
    if (file == nullptr)
        return WriteStatus::CANNOT_CREATE;
    bool written = std::fwrite(data, 1, len, file) == len && std::fflush(file) == 0;
#ifndef _WIN32
    if (exists)
        fchmod(fileno(file), existing.st_mode & 07777);
    written = written && fsync(fileno(file)) == 0;
#endif
    written = (std::fclose(file) == 0) && written;
    if (!written) {
        std::remove(temp.c_str());
        return WriteStatus::CANNOT_WRITE;
    }
    if (!replace_file(temp.c_str(), target.c_str())) {
        std::remove(temp.c_str());
        return WriteStatus::CANNOT_CREATE;
    }
    return WriteStatus::WRITTEN;
}

}  // namespace qeb
