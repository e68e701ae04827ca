// Decoder throughput (bytes of output per second) for both methods over
// text-like, binary-like and incompressible data packed in memory.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "archive/context.h"
#include "archive/unpack.h"
#include "pack/pack.h"

namespace {

constexpr size_t DATA_LEN = 8 << 20;

uint32_t next_random(uint32_t* state)
{
    *state = *state * 1664525u + 1013904223u;
    return *state >> 8;
}

// Words from a small vocabulary with a skewed choice: compresses like prose.
std::vector<uint8_t> text_like()
{
    static const char* const words[] = {"the ",    "archive ", "of ",    "data ",  "and ",
                                        "stream ", "header ",  "bytes ", "to ",    "match ",
                                        "a ",      "window ",  "code ",  "table ", "in ",
                                        "length ", "is ",      "chunk ", "key ",   ".\n"};
    std::vector<uint8_t> out;
    uint32_t state = 1;
    while (out.size() < DATA_LEN) {
        uint32_t r = next_random(&state);
        const char* w = words[(r % 20) * (r % 20) / 20];
        while (*w != '\0' && out.size() < DATA_LEN)
            out.push_back(static_cast<uint8_t>(*w++));
    }
    return out;
}

// Records of small integers with repeats and noise: compresses like tables.
std::vector<uint8_t> binary_like()
{
    std::vector<uint8_t> out(DATA_LEN);
    uint32_t state = 7;
    for (size_t i = 0; i < DATA_LEN; ++i) {
        uint32_t r = next_random(&state);
        out[i] = (r % 4 == 0) ? static_cast<uint8_t>(r >> 8) : static_cast<uint8_t>(i / 64 % 7);
    }
    return out;
}

std::vector<uint8_t> incompressible()
{
    std::vector<uint8_t> out(DATA_LEN);
    uint32_t state = 3;
    for (auto& b : out)
        b = static_cast<uint8_t>(next_random(&state));
    return out;
}

void bm_unpack(benchmark::State& state, uint32_t method, std::vector<uint8_t> (*make)())
{
    std::vector<uint8_t> data = make();
    std::vector<uint8_t> archive;
    qeb::PackOptions options;
    options.method = method;
    if (!qeb::pack_archive(data.data(), data.size(), options, &archive)) {
        state.SkipWithError("pack failed");
        return;
    }
    uint8_t* output = static_cast<uint8_t*>(std::malloc(qeb::OUTPUT_CAPACITY));
    for (auto _ : state) {
        qeb::UnpackContext ctx;
        qeb::prepare_unpack(&ctx, archive.data(), archive.size(), {}, output);
        int result = qeb::unpack_archive(&ctx);
        if (result != qeb::RESULT_OK || ctx.output_len != data.size()) {
            state.SkipWithError("unpack failed");
            break;
        }
        benchmark::DoNotOptimize(output[0]);
    }
    std::free(output);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
    state.counters["ratio%"] = 100.0 * static_cast<double>(archive.size()) / data.size();
}

BENCHMARK_CAPTURE(bm_unpack, method1_text, 1, text_like)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_unpack, method1_binary, 1, binary_like)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_unpack, method1_random, 1, incompressible)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_unpack, method2_text, 2, text_like)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_unpack, method2_binary, 2, binary_like)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_unpack, method2_random, 2, incompressible)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
