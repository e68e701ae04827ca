#include "io/input.h"

#include <cstdio>
#include <cstring>

#include "io/platform.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace qeb {

InputSource memory_source(const uint8_t* data, size_t len)
{
    InputSource s;
    s.data = data;
    s.len = len;
    return s;
}

bool file_source(int fd, uint64_t offset, InputSource* source)
{
#ifdef _WIN32
    int64_t size = _lseeki64(fd, 0, SEEK_END);
#else
    // Also the size of a block device, where fstat says 0.
    int64_t size = lseek(fd, 0, SEEK_END);
#endif
    if (size < 0)
        return false;
    *source = InputSource{};
    source->fd = fd;
    source->offset = offset;
    source->len = offset >= static_cast<uint64_t>(size) ? 0 : static_cast<uint64_t>(size) - offset;
    return true;
}

bool read_source(const InputSource& source, uint64_t at, uint8_t* buf, size_t n)
{
    if (source.data != nullptr) {
        std::memcpy(buf, source.data + at, n);
        return true;
    }
    uint64_t pos = source.offset + at;
    while (n != 0) {
        int64_t got = read_at(source.fd, buf, n, pos);
        if (got <= 0)
            return false;
        buf += got;
        n -= static_cast<size_t>(got);
        pos += static_cast<uint64_t>(got);
    }
    return true;
}

void start_input(InputReader* in, const InputSource* source, uint8_t* buf, uint64_t at)
{
    in->source = source;
    in->buf = buf;
    in->cursor = buf + STAGING_REFILL_POS;
    in->data_end = buf;
    in->next_load = at;
    in->base = static_cast<int64_t>(at) - STAGING_REFILL_POS;
    in->read_failed = false;
}

void refill_staging(InputReader* in)
{
    const uint64_t len = in->source->len;
    uint64_t remaining = len - in->next_load;
    uint32_t amount =
        remaining > STAGING_REFILL_POS ? STAGING_REFILL_POS : static_cast<uint32_t>(remaining);
    uint32_t extra = remaining - amount > 2 ? 2 : static_cast<uint32_t>(remaining - amount);
    in->cursor = in->buf;
    in->base += STAGING_REFILL_POS;
    // The look-ahead copy is not counted in next_load: the next load reads
    // the same bytes again to positions 0 and 1.
    if (amount + extra != 0 && !read_source(*in->source, in->next_load, in->buf, amount + extra)) {
        in->read_failed = true;
        amount = extra = 0;  // the run is reported as a read error; go on over zeros
        in->next_load = len;
    }
    in->next_load += amount;
    in->data_end = in->buf + amount;
    if (amount + extra < STAGING_LEN)
        std::memset(in->buf + amount + extra, 0, STAGING_LEN - amount - extra);
}

InputSource source_from(const InputSource& source, uint64_t at)
{
    InputSource s = source;
    if (at > s.len)
        at = s.len;
    if (s.data != nullptr)
        s.data += at;
    else
        s.offset += at;
    s.len -= at;
    return s;
}

}  // namespace qeb
