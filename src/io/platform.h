// The services of the operating system beyond file output (io/fs.h) that
// differ between POSIX systems and Windows, each in one place:
// platform_posix.cpp or platform_win32.cpp, of which a build compiles one.
// Names are the C library's narrow names (on Windows in the process code
// page, UTF-8 for the tools through their manifest); descriptors are the C
// library's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qeb {

// Opens for reading in byte mode; -1 with errno set when it cannot.
int open_for_reading(const char* name);
void close_file(int fd);

// Reads at most n bytes at file position `pos` without moving a position
// that other threads share. Bytes read, 0 at the end, -1 on an error.
int64_t read_at(int fd, uint8_t* buf, size_t n, uint64_t pos);

// Opens an existing file for reading and writing in byte mode; as above.
int open_for_update(const char* name);
// Writes at most n bytes at `pos`, as read_at reads; bytes written or -1.
int64_t write_at(int fd, const uint8_t* buf, size_t n, uint64_t pos);
// The file's data on the device (its metadata as far as reading needs).
bool sync_data(int fd);
// Asks that a range be read from the device next time, not from the cache.
void drop_cached(int fd, uint64_t pos, uint64_t len);

// Whether the descriptor is a terminal (on Windows a console, not NUL).
bool is_terminal(int fd);

// Whether something has that name (a link is not followed, even a dangling one).
bool name_exists(const std::string& name);

// Standard input and output carry bytes unchanged (Windows translates line
// ends in text mode); nothing elsewhere.
void binary_stdio();

}  // namespace qeb
