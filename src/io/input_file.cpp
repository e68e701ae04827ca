#include "io/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "archive/header.h"

#ifdef _WIN32
#include <io.h>
#define qeb_read _read
#define qeb_close _close
#else
#include <unistd.h>
#define qeb_read ::read
#define qeb_close ::close
#endif

namespace qeb {

namespace {

constexpr size_t STREAM_PIECE = 1 << 18;

// Reads up to `len` bytes; 0 at the end; -1 on an error (errno kept).
long read_some(int fd, uint8_t* buf, size_t len)
{
    for (;;) {
        long got = static_cast<long>(qeb_read(fd, buf, static_cast<unsigned>(len)));
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

// Reads and drops n bytes of a stream, or up to its end. A character device
// that can seek (/dev/zero, a flash device) is moved over instead.
bool skip_stream(int fd, uint64_t n)
{
    if (n == 0)
        return true;
#ifndef _WIN32
    if (n <= static_cast<uint64_t>(INT64_MAX) && lseek(fd, static_cast<off_t>(n), SEEK_CUR) >= 0)
        return true;
#endif
    std::vector<uint8_t> scratch(n < STREAM_PIECE ? static_cast<size_t>(n) : STREAM_PIECE);
    while (n != 0) {
        long got = read_some(fd, scratch.data(), n < scratch.size() ? n : scratch.size());
        if (got <= 0)
            return got == 0;
        n -= static_cast<uint64_t>(got);
    }
    return true;
}

// Reads from a stream until `total` bytes are held or it ends. Memory grows
// with what arrives, not with what a header claims.
bool hold_up_to(int fd, uint64_t total, std::vector<uint8_t>* held)
{
    while (held->size() < total) {
        size_t have = held->size();
        uint64_t want = total - have < STREAM_PIECE ? total - have : STREAM_PIECE;
        held->resize(have + want);
        long got = read_some(fd, held->data() + have, static_cast<size_t>(want));
        held->resize(have + (got > 0 ? static_cast<size_t>(got) : 0));
        if (got <= 0)
            return got == 0;
    }
    return true;
}

OpenStatus read_stream(OpenedInput* in, uint64_t offset, InputUse use, uint64_t limit)
{
    bool ok = skip_stream(in->fd, offset);
    if (ok && use == InputUse::WHOLE) {
        ok = hold_up_to(in->fd, limit == UINT64_MAX ? limit : limit + 1, &in->held);
    } else if (ok) {
        ArchiveHeader header;
        ok = hold_up_to(in->fd, HEADER_LEN, &in->held);
        if (ok && in->held.size() == HEADER_LEN && parse_header(in->held.data(), &header))
            ok = hold_up_to(in->fd, uint64_t{HEADER_LEN} + header.body_len, &in->held);
    }
    if (!ok) {
        in->error_number = errno;
        return OpenStatus::READ_ERROR;
    }
    in->source = memory_source(in->held.data(), in->held.size());
    return OpenStatus::OPENED;
}

bool is_device(const struct stat& info)
{
#ifdef S_ISBLK
    return S_ISBLK(info.st_mode);
#else
    (void)info;
    return false;
#endif
}

}  // namespace

OpenedInput::~OpenedInput()
{
    if (owned && fd >= 0)
        qeb_close(fd);
}

OpenStatus open_input_fd(int fd, uint64_t offset, InputUse use, uint64_t limit, OpenedInput* in)
{
    in->fd = fd;
    struct stat info;
    if (fstat(fd, &info) != 0) {
        in->error_number = errno;
        return OpenStatus::READ_ERROR;
    }
    if (S_ISDIR(info.st_mode))
        return OpenStatus::IS_DIRECTORY;
    in->identity = identity_of_fd(fd);
    bool positioned = S_ISREG(info.st_mode) || is_device(info) ||
                      (use == InputUse::IMAGE && S_ISCHR(info.st_mode));
    if (positioned) {
        if (file_source(fd, offset, &in->source))
            return OpenStatus::OPENED;
        in->error_number = S_ISCHR(info.st_mode) ? 0 : errno;
        return S_ISCHR(info.st_mode) ? OpenStatus::NOT_POSITIONED : OpenStatus::READ_ERROR;
    }
    if (use == InputUse::IMAGE)
        return OpenStatus::NOT_POSITIONED;
    return read_stream(in, offset, use, limit);
}

OpenStatus open_input_path(const char* path, uint64_t offset, InputUse use, uint64_t limit,
                           OpenedInput* in)
{
#ifdef _WIN32
    int fd = _open(path, _O_RDONLY | _O_BINARY);
#else
    // A FIFO read as a stream waits for its writer, as a plain open does;
    // anything else is opened without waiting, so that a FIFO turning up
    // where an image is wanted is refused at once.
    struct stat info;
    bool wait = use != InputUse::IMAGE && stat(path, &info) == 0 && S_ISFIFO(info.st_mode);
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | (wait ? 0 : O_NONBLOCK));
#endif
    if (fd < 0) {
        in->error_number = errno;
        return OpenStatus::CANNOT_OPEN;
    }
    in->fd = fd;
    in->owned = true;
#ifndef _WIN32
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) != 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
#endif
    return open_input_fd(fd, offset, use, limit, in);
}

bool read_whole(const InputSource& source, uint64_t limit, std::vector<uint8_t>* data)
{
    if (source.len > limit)
        return false;
    data->resize(source.len);
    return source.len == 0 || read_source(source, 0, data->data(), data->size());
}

}  // namespace qeb
