// Decoder throughput (bytes of output per second) for both methods over
// text-like, binary-like and incompressible data packed in memory.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/format.h"
#include "pack/pack.h"
#include "unpack/unpack.h"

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

void bm_unpack(benchmark::State& state, uint32_t method, std::vector<uint8_t> (*make)(),
               bool careful = false)
{
    std::vector<uint8_t> data = make();
    std::vector<uint8_t> archive;
    qeb::PackOptions options;
    options.method = method;
    if (qeb::pack_archive(data.data(), data.size(), options, &archive) != qeb::PackResult::OK) {
        state.SkipWithError("pack failed");
        return;
    }
    // Into memory the caller keeps, as a library user would.
    std::vector<uint8_t> output(data.size());
    struct Into {
        uint8_t* at;
    } into{};
    qeb::OutputSink sink;
    sink.opaque = &into;
    sink.write = [](void* opaque, const uint8_t* bytes, size_t n) {
        auto* i = static_cast<Into*>(opaque);
        std::memcpy(i->at, bytes, n);
        i->at += n;
    };
    qeb::UnpackSettings settings;
    settings.careful_only = careful;
    for (auto _ : state) {
        into.at = output.data();
        qeb::UnpackReport report;
        int result = qeb::unpack_source(qeb::memory_source(archive.data(), archive.size()),
                                        settings, sink, &report);
        if (result != qeb::RESULT_OK || report.produced != data.size()) {
            state.SkipWithError("unpack failed");
            break;
        }
        benchmark::DoNotOptimize(output[0]);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
    state.counters["ratio%"] = 100.0 * static_cast<double>(archive.size()) / data.size();
}

BENCHMARK_CAPTURE(bm_unpack, method1_text, 1, text_like)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_unpack, method1_binary, 1, binary_like)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_unpack, method1_random, 1, incompressible)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_unpack, method2_text, 2, text_like)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_unpack, method2_binary, 2, binary_like)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_unpack, method2_random, 2, incompressible)->Unit(benchmark::kMillisecond);
// The careful loops alone: what the fast loops gain.
BENCHMARK_CAPTURE(bm_unpack, method1_text_careful, 1, text_like, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_unpack, method2_text_careful, 2, text_like, true)
    ->Unit(benchmark::kMillisecond);

// QEB_BENCH_CORPUS=DIR adds the parts bench/compare.sh builds there
// (mixed.dat, text.dat, exe.dat), for the same data in memory.
std::vector<uint8_t> corpus_part(const char* name)
{
    std::vector<uint8_t> data;
    const char* dir = std::getenv("QEB_BENCH_CORPUS");
    if (dir == nullptr)
        return data;
    std::string path = std::string(dir) + "/" + name;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buf[1 << 16];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) != 0 && data.size() < qeb::OUTPUT_LIMIT)
            data.insert(data.end(), buf, buf + n);
        std::fclose(f);
    }
    if (data.size() > qeb::OUTPUT_LIMIT)
        data.resize(qeb::OUTPUT_LIMIT);
    return data;
}

void register_corpus()
{
    if (std::getenv("QEB_BENCH_CORPUS") == nullptr)
        return;
    static std::vector<uint8_t> (*const parts[])() = {
        [] { return corpus_part("mixed.dat"); },
        [] { return corpus_part("text.dat"); },
        [] { return corpus_part("exe.dat"); },
    };
    static const char* const names[] = {"mixed", "text", "exe"};
    for (uint32_t method : {1u, 2u})
        for (int i = 0; i < 3; ++i)
            benchmark::RegisterBenchmark(
                ("bm_unpack/method" + std::to_string(method) + "_corpus_" + names[i]).c_str(),
                [method, i](benchmark::State& state) { bm_unpack(state, method, parts[i]); })
                ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    register_corpus();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
