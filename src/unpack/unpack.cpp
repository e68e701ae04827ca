#include "unpack/unpack.h"

#include <cstdlib>

#include "archive/crc16.h"
#include "io/streams.h"
#include "lzf/bits.h"
#include "lzf/expand.h"
#include "lzh/bits.h"
#include "lzh/expand.h"
#include "unpack/writer.h"

namespace qeb {

// The packed CRC over exactly the packed bytes, read a staging load at a time.
UnpackResult verify_body_crc(const InputSource& source, const ArchiveHeader& header, uint8_t* buf,
                             uint16_t* crc_out)
{
    uint16_t crc = 0;
    if (source.data != nullptr) {
        crc = crc16_block(source.data + HEADER_LEN, header.body_len);
    } else {
        for (uint64_t at = 0; at < header.body_len;) {
            size_t n = header.body_len - at < STAGING_LEN ? header.body_len - at : STAGING_LEN;
            if (!read_source(source, HEADER_LEN + at, buf, n))
                return RESULT_READ_ERROR;
            crc = crc16_update(crc, buf, n);
            at += n;
        }
    }
    if (crc_out != nullptr)
        *crc_out = crc;
    return crc == header.expect_body_crc ? RESULT_OK : RESULT_PACKED_CRC;
}

uint32_t take_flag_bit(DecodeRun* run, uint32_t method)
{
    return method == 2 ? take_bit_msb(run) : take_bits_lsb(run, 1);
}

UnpackResult unpack_source(const InputSource& source, const UnpackSettings& settings,
                           const OutputSink& sink, UnpackReport* report, uint8_t* work)
{
    UnpackReport local;
    UnpackReport* r = report != nullptr ? report : &local;
    *r = UnpackReport{};
    r->input_len = source.len;

    if (source.len < HEADER_LEN)
        return RESULT_BAD_MAGIC;
    uint8_t head[HEADER_LEN];
    if (!read_source(source, 0, head, HEADER_LEN))
        return RESULT_READ_ERROR;
    ArchiveHeader header;
    UnpackResult result = check_header(head, source.len, &header);
    if (result == RESULT_BAD_MAGIC)
        return result;
    r->header = header;
    r->header_read = true;
    if (result != RESULT_OK)
        return result;

    // Below a wide window's worth of output it saves little and costs memory.
    const bool wide = !settings.careful_only && header.target_len >= WIDE_WINDOW_LEN;
    uint8_t* const allocated =
        work == nullptr
            ? static_cast<uint8_t*>(std::malloc(wide ? UNPACK_WORK_LEN : UNPACK_CLASSIC_WORK_LEN))
            : nullptr;
    uint8_t* const block = work != nullptr ? work : allocated;
    if (block == nullptr)
        return RESULT_NO_MEMORY;
    result = verify_body_crc(source, header, block);
    if (result != RESULT_OK) {
        std::free(allocated);
        return result;
    }
    if (sink.start != nullptr)
        sink.start(sink.opaque, &header);

    // A large run writes while it decodes; the careful reference, plainly.
    // Output into the caller's memory is already where it goes.
    OutputSink front;
    const bool direct = sink.direct != nullptr;
    BackgroundWriter* const writer = sink.background && sink.write != nullptr && !direct &&
                                             !settings.careful_only &&
                                             header.target_len >= sink.background_min_len
                                         ? start_background_writer(&sink, &front)
                                         : nullptr;
    DecodeRun run;
    start_input(&run.in, &source, block, HEADER_LEN);
    uint8_t* const window = block + STAGING_LEN + STAGING_PAD;
    const uint16_t history_len = fitted_history_len(settings);
    if (direct)
        // Up to the header's size only, so that a copy's overshoot touches
        // nothing of the caller's past the bytes a good archive produces.
        start_direct_window(&run.out, window, wide ? WIDE_WINDOW_LEN : WINDOW_LEN, history_len,
                            &sink, header.target_len);
    else
        (wide ? start_wide_window : start_window)(&run.out, window, history_len,
                                                  writer != nullptr ? &front : &sink);
    run.out.sink_folds_crc = writer != nullptr;
    run.target_len = header.target_len;
    run.produced_len = 0;
    run.bit_reservoir = 0;
    run.bits_left = 0;
    run.lit_key = settings.lit_key;
    run.early_end = false;
    run.careful_only = settings.careful_only;

    take_flag_bit(&run, header.method);  // always 0 in archives; nothing depends on it
    if (take_flag_bit(&run, header.method) == 1 && settings.lit_key == 0) {
        if (writer != nullptr)
            finish_background_writer(writer);
        result = RESULT_KEY_REQUIRED;
    } else {
        if (header.method == 1)
            expand_method1(&run);
        else if (header.method == 2)
            expand_method2(&run);
        // Methods 0 and 3 have no decoder and produce nothing.
        if (writer != nullptr)
            run.out.crc = finish_background_writer(writer);
        // An early end is never success, even on a chance CRC match.
        result =
            run.early_end || run.out.crc != header.expect_out_crc ? RESULT_UNPACKED_CRC : RESULT_OK;
    }
    if (run.in.read_failed)
        result = RESULT_READ_ERROR;
    r->produced = run.out.flushed;
    r->produced_crc = run.out.crc;
    r->early_end = run.early_end;
    std::free(allocated);
    return result;
}

UnpackResult unpack_buffer(const uint8_t* archive, size_t len, const UnpackSettings& settings,
                           std::vector<uint8_t>* out)
{
    out->clear();
    InputSource source = memory_source(archive, len);
    OutputSink sink;
    sink.opaque = out;
    sink.write = [](void* opaque, const uint8_t* data, size_t n) {
        auto* v = static_cast<std::vector<uint8_t>*>(opaque);
        v->insert(v->end(), data, data + n);
    };
    UnpackResult result = unpack_source(source, settings, sink);
    if (result != RESULT_OK)
        out->clear();
    return result;
}

}  // namespace qeb
