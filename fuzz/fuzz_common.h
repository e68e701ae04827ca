// Shared by the fuzz targets: the switch settings taken from the input, the
// unpack path run over an in-memory archive, and the checks every outcome
// must pass. A broken check aborts, which libFuzzer reports as a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <vector>

#include "archive/cpu.h"
#include "archive/crc16.h"
#include "archive/format.h"
#include "direct_target.h"
#include "unpack/unpack.h"

namespace qeb {

// Input layout of both targets: key (2 bytes), history size (2 bytes),
// configured method (low bit of 1 byte), then the archive.
inline constexpr size_t FUZZ_SETTINGS_LEN = 5;

[[noreturn]] inline void fuzz_fail(const char* what, int line)
{
    std::fprintf(stderr, "fuzz check failed (line %d): %s\n", line, what);
    std::abort();
}

#define QEB_FUZZ_CHECK(cond)                   \
    do {                                       \
        if (!(cond))                           \
            ::qeb::fuzz_fail(#cond, __LINE__); \
    } while (0)

inline uint32_t fuzz_be32(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline uint16_t fuzz_be16(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// What the switches -k, -d and -m can give: -d never below 0x400.
inline UnpackSettings fuzz_settings(const uint8_t* p)
{
    UnpackSettings s;
    s.lit_key = fuzz_be16(p);
    uint16_t history = fuzz_be16(p + 2);
    s.history_len = history < MIN_HISTORY_LEN ? MIN_HISTORY_LEN : history;
    s.stream_method = (p[4] & 1) + 1;
    return s;
}

struct FuzzOutcome {
    int result;
    std::vector<uint8_t> bytes;  // what was produced, also after a failed decode
    bool early_end;
    const uint8_t* out;
    uint32_t out_len;
};

// `background`: through the writer thread, whatever the size.
inline FuzzOutcome fuzz_run_once(const uint8_t* archive, size_t len, const UnpackSettings& settings,
                                 bool background = false)
{
    FuzzOutcome o{};
    OutputSink sink;
    sink.background = background;
    sink.background_min_len = 0;
    sink.opaque = &o.bytes;
    sink.write = [](void* opaque, const uint8_t* data, size_t n) {
        auto* v = static_cast<std::vector<uint8_t>*>(opaque);
        v->insert(v->end(), data, data + n);
    };
    UnpackReport report;
    // One work area for all runs: under the sanitizers an allocation per run
    // costs more than decoding a typical input.
    static uint8_t* const work = static_cast<uint8_t*>(std::malloc(UNPACK_WORK_LEN));
    o.result = unpack_source(memory_source(archive, len), settings, sink, &report, work);
    o.early_end = report.early_end;
    QEB_FUZZ_CHECK(report.produced == o.bytes.size());
    o.out = o.bytes.data();
    o.out_len = static_cast<uint32_t>(o.bytes.size());
    return o;
}

// The same run straight into memory of about the header's size (a few bytes
// less, by the input's length, to meet the edges): the same result and
// bytes, and nothing written past the memory's capacity.
inline void fuzz_check_direct(const uint8_t* archive, size_t len, const UnpackSettings& settings,
                              const FuzzOutcome& want)
{
    constexpr size_t MOST = size_t{1} << 21;
    static uint8_t* const mem = static_cast<uint8_t*>(std::malloc(MOST + DIRECT_GUARD));
    static uint8_t* const work = static_cast<uint8_t*>(std::malloc(UNPACK_WORK_LEN));
    size_t capacity = len >= HEADER_LEN ? fuzz_be32(archive + 4) : 0;
    capacity = capacity < MOST ? capacity : MOST;
    capacity -= capacity < len % 40 ? capacity : len % 40;
    DirectTarget t{mem, capacity, 0, {}, false};
    const OutputSink sink = direct_sink(&t);
    UnpackReport report;
    QEB_FUZZ_CHECK(unpack_source(memory_source(archive, len), settings, sink, &report, work) ==
                   want.result);
    QEB_FUZZ_CHECK(report.early_end == want.early_end && direct_output(t) == want.bytes);
    QEB_FUZZ_CHECK(direct_guard_intact(t) && !t.misplaced);
}

// The driver's run with the fast loops and the writer thread, checked against
// the careful loops alone: both must give the same result and the same bytes
// on every input. Inputs of odd length take the fast loops built without the
// processor's extra features, which other processors run.
inline FuzzOutcome fuzz_unpack_run(const uint8_t* archive, size_t len,
                                   const UnpackSettings& settings)
{
    use_plain_loops((len & 1) != 0);
    FuzzOutcome fast = fuzz_run_once(archive, len, settings, true);
    use_plain_loops(false);
    UnpackSettings careful = settings;
    careful.careful_only = true;
    FuzzOutcome reference = fuzz_run_once(archive, len, careful);
    QEB_FUZZ_CHECK(fast.result == reference.result);
    QEB_FUZZ_CHECK(fast.early_end == reference.early_end);
    QEB_FUZZ_CHECK(fast.bytes == reference.bytes);
    fuzz_check_direct(archive, len, settings, reference);
    return fast;
}

// The result of the checks made before decoding; RESULT_OK when decoding
// starts.
inline int fuzz_expected_check(const uint8_t* a, size_t len)
{
    if (len < HEADER_LEN || a[0] != 'Q' || a[1] != 'E' || a[2] != 'B')
        return RESULT_BAD_MAGIC;
    uint32_t body_len = fuzz_be32(a + 8);
    if (body_len > len - HEADER_LEN)
        return RESULT_BAD_SIZE;
    if (crc16_block(a + HEADER_LEN, body_len) != fuzz_be16(a + 14))
        return RESULT_PACKED_CRC;
    return RESULT_OK;
}

// What must hold for any input: the checks before decoding give their
// result; the scramble flag with no key, and only that, is refused; success
// means bytes with the header's CRC and at least its size.
inline void fuzz_check_outcome(const uint8_t* a, size_t len, const UnpackSettings& settings,
                               const FuzzOutcome& o)
{
    QEB_FUZZ_CHECK(o.out_len <= OUTPUT_LIMIT);
    int before = fuzz_expected_check(a, len);
    if (before != RESULT_OK) {
        QEB_FUZZ_CHECK(o.result == before && o.out_len == 0);
        return;
    }
    QEB_FUZZ_CHECK(o.result == RESULT_OK || o.result == RESULT_UNPACKED_CRC ||
                   o.result == RESULT_KEY_REQUIRED);
    unsigned method = a[3] % 4;
    // The reader is bounded by the input, not the packed size; past it, 0.
    uint8_t first = len > HEADER_LEN ? a[HEADER_LEN] : 0;
    bool scrambled = ((method == 2 ? first >> 6 : first >> 1) & 1) != 0;
    QEB_FUZZ_CHECK((o.result == RESULT_KEY_REQUIRED) == (scrambled && settings.lit_key == 0));
    if (method == 0 || method == 3 || o.result == RESULT_KEY_REQUIRED)
        QEB_FUZZ_CHECK(o.out_len == 0);  // nothing decoded
    if (o.result == RESULT_OK) {
        QEB_FUZZ_CHECK(crc16_block(o.out, o.out_len) == fuzz_be16(a + 12));
        if (method == 1 || method == 2)
            QEB_FUZZ_CHECK(o.out_len >= fuzz_be32(a + 4));
    }
}

}  // namespace qeb
