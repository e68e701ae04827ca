#include "unpack/probe.h"

#include <cstdlib>

#include "unpack/unpack.h"

namespace qeb {

bool scrambled_at(const InputSource& source, const ArchiveHeader& header)
{
    uint8_t first = 0;
    return header.body_len != 0 && source.len > HEADER_LEN &&
           read_source(source, HEADER_LEN, &first, 1) && scramble_flag(header.method, first);
}

ArchiveProbe probe_archive(const InputSource& source)
{
    ArchiveProbe probe;
    if (source.len < HEADER_LEN)
        return probe;
    uint8_t head[HEADER_LEN + 1];
    const size_t head_len = source.len > HEADER_LEN ? HEADER_LEN + 1 : HEADER_LEN;
    if (!read_source(source, 0, head, head_len)) {
        probe.result = RESULT_READ_ERROR;
        return probe;
    }
    probe.result = check_header(head, source.len, &probe.header);
    probe.header_read = probe.result != RESULT_BAD_MAGIC;
    if (probe.result != RESULT_OK)
        return probe;
    probe.scrambled = scrambled_at(memory_source(head, head_len), probe.header);
    uint8_t* buf = static_cast<uint8_t*>(std::malloc(STAGING_LEN));
    if (buf == nullptr) {
        probe.result = RESULT_NO_MEMORY;
        return probe;
    }
    probe.result = verify_body_crc(source, probe.header, buf, &probe.packed_data_crc);
    std::free(buf);
    return probe;
}

}  // namespace qeb
