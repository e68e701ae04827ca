// Running the library over test streams: the driver with what it produced
// kept whatever the result, the one comparison of the fast loops with the
// careful ones, and a decoding pass staged for the bit and code readers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "archive/cpu.h"
#include "archive/format.h"
#include "io/input.h"
#include "io/streams.h"
#include "lzf/bits.h"
#include "lzh/bits.h"
#include "stream_writer.h"
#include "unpack/unpack.h"

namespace qeb {

// Unpacks what must unpack, failing the test otherwise.
inline Bytes unpack_ok(const Bytes& archive, const UnpackSettings& settings = {})
{
    Bytes out;
    EXPECT_EQ(unpack_buffer(archive.data(), archive.size(), settings, &out), RESULT_OK);
    return out;
}

// A sink that keeps everything handed out.
inline OutputSink vector_sink(Bytes* out)
{
    OutputSink sink;
    sink.opaque = out;
    sink.write = [](void* opaque, const uint8_t* data, size_t n) {
        auto* v = static_cast<Bytes*>(opaque);
        v->insert(v->end(), data, data + n);
    };
    return sink;
}

// Unpacks through the driver, keeping what was produced whatever the result
// (unpack_buffer hands out bytes only on success).
struct RunOutcome {
    int result = -100;
    Bytes output;
    UnpackReport report;
};

inline RunOutcome run_archive(const Bytes& archive, const UnpackSettings& settings = {})
{
    RunOutcome r;
    r.result = unpack_source(memory_source(archive.data(), archive.size()), settings,
                             vector_sink(&r.output), &r.report);
    return r;
}

// The driver's run with the fast loops, checked against the careful loops
// alone: both must agree to the byte on every input, broken or not. The fast
// loops run twice: as built for this processor's features and as built
// without them, which other processors run.
inline RunOutcome run_both_loops(const Bytes& archive, const UnpackSettings& settings = {})
{
    UnpackSettings careful = settings;
    careful.careful_only = true;
    RunOutcome fast = run_archive(archive, settings);
    use_plain_loops(true);
    RunOutcome plain = run_archive(archive, settings);
    use_plain_loops(false);
    RunOutcome reference = run_archive(archive, careful);
    for (const RunOutcome* r : {&fast, &plain}) {
        SCOPED_TRACE(r == &fast ? "loops for this processor" : "plain loops");
        EXPECT_EQ(r->result, reference.result);
        EXPECT_EQ(r->output, reference.output);
        EXPECT_EQ(r->report.early_end, reference.report.early_end);
    }
    return fast;
}

// A decoding pass over a body behind an 18-byte header, staged as before the
// first fetch of a run, for the bit readers and the code readers.
struct StagedInput {
    Bytes input;
    Bytes staging = Bytes(STAGING_LEN + STAGING_PAD, 0xCC);
    Bytes window = Bytes(WINDOW_LEN + WINDOW_PAD, 0);
    Bytes output;
    InputSource source;
    OutputSink sink;
    DecodeRun ctx{};

    uint32_t method;

    explicit StagedInput(const Bytes& body, uint32_t method_ = 1, uint16_t history_len = 0x8000)
        : input(HEADER_LEN, 0), method(method_)
    {
        input.insert(input.end(), body.begin(), body.end());
        source = memory_source(input.data(), input.size());
        sink = vector_sink(&output);
        start_input(&ctx.in, &source, staging.data(), HEADER_LEN);
        start_window(&ctx.out, window.data(), history_len, &sink);
    }
    StagedInput(const StagedInput&) = delete;
    uint32_t flag_bit()
    {
        return take_flag_bit(&ctx, method);
    }
    // Packed bytes handed out so far.
    int64_t fetched() const
    {
        return fetch_overrun(&ctx.in) + static_cast<int64_t>(input.size()) - HEADER_LEN;
    }
    // The next n method-2 bits as text, first bit first.
    std::string msb_bits(int n)
    {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += take_bit_msb(&ctx) ? '1' : '0';
        return s;
    }
};

// A stream that must end early: what it produced before the end.
struct EarlyEndCase {
    const char* name;
    Bytes body;
    Bytes produced;
    UnpackSettings settings;
    uint32_t unpacked_size = 1000000;
};

// An early end is a CRC failure even when the header's CRC is that of the
// bytes produced; what came before the end is flushed, by both loops alike.
inline void expect_early_end(uint8_t method, const EarlyEndCase& c)
{
    Bytes archive = make_archive(method, c.body, c.unpacked_size, ref_crc16(c.produced));
    Bytes out;
    EXPECT_EQ(unpack_buffer(archive.data(), archive.size(), c.settings, &out), RESULT_UNPACKED_CRC)
        << c.name;
    RunOutcome r = run_both_loops(archive, c.settings);
    EXPECT_EQ(r.result, RESULT_UNPACKED_CRC) << c.name;
    EXPECT_EQ(r.output, c.produced) << c.name;
    EXPECT_TRUE(r.report.early_end) << c.name;
}

}  // namespace qeb
