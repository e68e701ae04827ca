// CRC-16 throughput of the dispatched routine and of each path it can take.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "archive/crc16.h"

namespace {

std::vector<uint8_t> random_bytes(size_t n)
{
    std::vector<uint8_t> v(n);
    uint32_t state = 12345;
    for (uint8_t& b : v) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(state >> 24);
    }
    return v;
}

template <uint16_t (*Crc)(uint16_t, const uint8_t*, size_t)>
void bm_crc(benchmark::State& state)
{
#ifdef QEB_CRC16_CLMUL
    if (Crc == qeb::crc16_update_clmul && !qeb::crc16_clmul_supported()) {
        state.SkipWithError("no carry-less multiplication on this CPU");
        return;
    }
    if (Crc == qeb::crc16_update_vpclmul && !qeb::crc16_vpclmul_supported()) {
        state.SkipWithError("no 512-bit carry-less multiplication on this CPU");
        return;
    }
#endif
    const std::vector<uint8_t> data = random_bytes(static_cast<size_t>(state.range(0)));
    uint16_t crc = 0;
    for (auto _ : state) {
        crc = Crc(crc, data.data(), data.size());
        benchmark::DoNotOptimize(crc);
    }
    const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(data.size());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
}

void sizes(benchmark::internal::Benchmark* b)
{
    b->Arg(64)->Arg(4 << 10)->Arg(32 << 10)->Arg(1 << 20);
}

BENCHMARK(bm_crc<qeb::crc16_update>)->Name("crc16_update")->Apply(sizes);
BENCHMARK(bm_crc<qeb::crc16_update_portable>)->Name("crc16_update_portable")->Apply(sizes);
#ifdef QEB_CRC16_CLMUL
BENCHMARK(bm_crc<qeb::crc16_update_clmul>)->Name("crc16_update_clmul")->Apply(sizes);
BENCHMARK(bm_crc<qeb::crc16_update_vpclmul>)->Name("crc16_update_vpclmul")->Apply(sizes);
#endif

}  // namespace

BENCHMARK_MAIN();
