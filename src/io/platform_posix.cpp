#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "io/platform.h"

namespace qeb {

int open_for_reading(const char* name)
{
    return ::open(name, O_RDONLY | O_CLOEXEC);
}

void close_file(int fd)
{
    ::close(fd);
}

int64_t read_at(int fd, uint8_t* buf, size_t n, uint64_t pos)
{
    ssize_t got;
    do
        got = pread(fd, buf, n, static_cast<off_t>(pos));
    while (got < 0 && errno == EINTR);
    return got;
}

int open_for_update(const char* name)
{
    return ::open(name, O_RDWR | O_CLOEXEC);
}

int64_t write_at(int fd, const uint8_t* buf, size_t n, uint64_t pos)
{
    ssize_t put;
    do
        put = pwrite(fd, buf, n, static_cast<off_t>(pos));
    while (put < 0 && errno == EINTR);
    return put;
}

bool sync_data(int fd)
{
    return fdatasync(fd) == 0;
}

void drop_cached(int fd, uint64_t pos, uint64_t len)
{
    posix_fadvise(fd, static_cast<off_t>(pos), static_cast<off_t>(len), POSIX_FADV_DONTNEED);
}

bool is_terminal(int fd)
{
    return isatty(fd) == 1;
}

bool name_exists(const std::string& name)
{
    struct stat info;
    return lstat(name.c_str(), &info) == 0;
}

void binary_stdio() {}

}  // namespace qeb
