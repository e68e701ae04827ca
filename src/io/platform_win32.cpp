#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>

#include "io/platform.h"

namespace qeb {

namespace {

HANDLE handle_of(int fd)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// Larger requests are split: the system's counts are 32 bits wide.
constexpr size_t MAX_REQUEST = size_t{1} << 30;

}  // namespace

int open_for_reading(const char* name)
{
    return _open(name, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

void close_file(int fd)
{
    _close(fd);
}

// A read or write at `pos` through the descriptor's handle: bytes moved, -1
// on an error (the end of the file read as 0).
static int64_t at_position(int fd, uint8_t* buf, size_t n, uint64_t pos, bool write)
{
    HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(pos);
    at.OffsetHigh = static_cast<DWORD>(pos >> 32);
    DWORD done = 0;
    DWORD len = static_cast<DWORD>(n < MAX_REQUEST ? n : MAX_REQUEST);
    if (!(write ? WriteFile(h, buf, len, &done, &at) : ReadFile(h, buf, len, &done, &at)))
        return !write && GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return done;
}

int64_t read_at(int fd, uint8_t* buf, size_t n, uint64_t pos)
{
    return at_position(fd, buf, n, pos, false);
}

int open_for_update(const char* name)
{
    int fd = _open(name, _O_RDWR | _O_BINARY | _O_NOINHERIT);
    // A folder is refused as access denied; POSIX systems say what it is.
    DWORD a = fd < 0 && errno == EACCES ? GetFileAttributesA(name) : INVALID_FILE_ATTRIBUTES;
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY))
        errno = EISDIR;
    return fd;
}

int64_t write_at(int fd, const uint8_t* buf, size_t n, uint64_t pos)
{
    return at_position(fd, const_cast<uint8_t*>(buf), n, pos, true);
}

bool sync_data(int fd)
{
    return _commit(fd) == 0;
}

// Windows offers no such hint for a file opened with the system's cache.
void drop_cached(int, uint64_t, uint64_t) {}

bool is_terminal(int fd)
{
    DWORD mode;
    HANDLE h = handle_of(fd);
    return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

bool name_exists(const std::string& name)
{
    return GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void binary_stdio()
{
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace qeb
