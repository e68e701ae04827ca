#include "cli/file_io.h"

#include <cerrno>
#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#else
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

WriteStatus write_file_replacing(const std::string& name, const uint8_t* data, size_t len)
{
    std::string temp;
    std::FILE* file = nullptr;
    for (int attempt = 0; attempt < 100 && file == nullptr; ++attempt) {
        temp = name + ".tmp" + std::to_string(process_id()) + "-" + std::to_string(attempt);
        file = std::fopen(temp.c_str(), "wbx");  // exclusive: never reuse a stranger's file
        if (file == nullptr && errno != EEXIST)
            break;
    }
    if (file == nullptr)
        return WriteStatus::CANNOT_CREATE;
    bool written = std::fwrite(data, 1, len, file) == len && std::fflush(file) == 0;
#ifndef _WIN32
    written = written && fsync(fileno(file)) == 0;
#endif
    written = (std::fclose(file) == 0) && written;
    if (!written) {
        std::remove(temp.c_str());
        return WriteStatus::CANNOT_WRITE;
    }
    if (!replace_file(temp.c_str(), name.c_str())) {
        std::remove(temp.c_str());
        return WriteStatus::CANNOT_CREATE;  // e.g. a directory of that name
    }
    return WriteStatus::WRITTEN;
}

}  // namespace qeb
