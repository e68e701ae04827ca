// Decoder throughput (bytes of output per second) for both methods over
// text-like, binary-like and incompressible data packed in memory.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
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

// Data and the archive it packs to.
struct Packed {
    std::vector<uint8_t> data;
    std::vector<uint8_t> archive;
};

bool pack(const std::vector<uint8_t>& data, uint32_t method, qeb::PackLevel level,
          std::vector<uint8_t>* archive)
{
    qeb::PackOptions options;
    options.method = method;
    options.level = level;
    return qeb::pack_archive(data.data(), data.size(), options, archive) == qeb::PackResult::OK;
}

// Into memory the caller keeps, as a library user of qeb_unpack_to_buffer
// gets it: decoded straight into that memory. With `copied`, the window's
// pieces are copied there instead, as for a sink that only sees pieces.
void bm_unpack_packed(benchmark::State& state, const Packed& packed, bool careful = false,
                      bool copied = false)
{
    const std::vector<uint8_t>& data = packed.data;
    const std::vector<uint8_t>& archive = packed.archive;
    if (archive.empty()) {
        state.SkipWithError("pack failed");
        return;
    }
    std::vector<uint8_t> output(data.size());
    struct Into {
        uint8_t* at;
    } into{};
    qeb::OutputSink sink;
    sink.opaque = &into;
    sink.write = [](void* opaque, const uint8_t* bytes, size_t n) {
        auto* i = static_cast<Into*>(opaque);
        if (bytes != i->at)
            std::memcpy(i->at, bytes, n);
        i->at += n;
    };
    if (!copied) {
        sink.direct = output.data();
        sink.direct_capacity = output.size();
    }
    qeb::UnpackSettings settings;
    settings.careful_only = careful;
    for (auto _ : state) {
        into.at = output.data();
        qeb::UnpackReport report;
        int result = qeb::unpack_source(qeb::memory_source(archive.data(), archive.size()),
                                        settings, sink, &report);
        if (result != qeb::RESULT_OK || report.produced != data.size() ||
            into.at != output.data() + output.size()) {
            state.SkipWithError("unpack failed");
            break;
        }
        benchmark::DoNotOptimize(output[0]);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
    state.counters["ratio%"] = 100.0 * static_cast<double>(archive.size()) / data.size();
}

void bm_unpack(benchmark::State& state, uint32_t method, std::vector<uint8_t> (*make)(),
               bool careful = false)
{
    Packed packed{make(), {}};
    if (!pack(packed.data, method, qeb::PACK_BEST, &packed.archive))
        packed.archive.clear();
    bm_unpack_packed(state, packed, careful);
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
// (mixed.dat, text.dat, exe.dat), for the same data in memory. Their archives
// are kept beside this program (corpus-cache/), so that a start does not pack
// them again: each is named by the part's size and modification time and by
// what the packer makes of a fixed sample, which changes with the packer.
std::vector<uint8_t> read_file(const std::string& path, size_t limit)
{
    std::vector<uint8_t> data;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buf[1 << 16];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) != 0 && data.size() < limit)
            data.insert(data.end(), buf, buf + n);
        std::fclose(f);
    }
    if (data.size() > limit)
        data.resize(limit);
    return data;
}

std::string cache_dir()
{
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return {};
    std::string dir(self, static_cast<size_t>(n));
    dir.resize(dir.rfind('/') + 1);
    dir += "corpus-cache";
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST)
        return {};
    return dir;
}

uint64_t fnv1a(const std::vector<uint8_t>& bytes)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint8_t b : bytes)
        h = (h ^ b) * 0x100000001b3ull;
    return h;
}

// What the packer makes of a fixed sample of both kinds of data.
uint64_t packer_fingerprint(uint32_t method, qeb::PackLevel level)
{
    static std::map<std::pair<uint32_t, int>, uint64_t> known;
    const auto at = known.find({method, level});
    if (at != known.end())
        return at->second;
    std::vector<uint8_t> sample = text_like();
    sample.resize(128 << 10);
    const std::vector<uint8_t> binary = binary_like();
    sample.insert(sample.end(), binary.begin(), binary.begin() + (128 << 10));
    std::vector<uint8_t> archive;
    return known[{method, level}] = pack(sample, method, level, &archive) ? fnv1a(archive) : 0;
}

Packed corpus_packed(const char* name, uint32_t method, qeb::PackLevel level)
{
    Packed packed;
    const std::string path = std::string(std::getenv("QEB_BENCH_CORPUS")) + "/" + name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return packed;
    packed.data = read_file(path, qeb::OUTPUT_LIMIT);
    const std::string dir = cache_dir();
    char key[160];
    std::snprintf(key, sizeof key, "/%s-m%u-l%d-%lld-%lld.%09ld-%016llx.qeb", name, method,
                  static_cast<int>(level), static_cast<long long>(st.st_size),
                  static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec,
                  static_cast<unsigned long long>(packer_fingerprint(method, level)));
    const std::string cached = dir.empty() ? std::string() : dir + key;
    if (!cached.empty()) {
        packed.archive = read_file(cached, SIZE_MAX);
        // The run checks what it unpacks; a torn or stale file shows there.
        if (!packed.archive.empty())
            return packed;
    }
    if (!pack(packed.data, method, level, &packed.archive)) {
        packed.archive.clear();
        return packed;
    }
    if (!cached.empty()) {
        // Complete or not at all: written beside, then renamed.
        const std::string tmp = cached + ".tmp" + std::to_string(getpid());
        if (FILE* f = std::fopen(tmp.c_str(), "wb")) {
            const bool ok = std::fwrite(packed.archive.data(), 1, packed.archive.size(), f) ==
                                packed.archive.size() &&
                            std::fclose(f) == 0;
            if (!ok || std::rename(tmp.c_str(), cached.c_str()) != 0)
                std::remove(tmp.c_str());
        }
    }
    return packed;
}

void register_corpus()
{
    if (std::getenv("QEB_BENCH_CORPUS") == nullptr)
        return;
    static const char* const names[] = {"mixed", "text", "exe"};
    struct Kind {
        uint32_t method;
        qeb::PackLevel level;
        const char* suffix;
    };
    // Method 1 at both levels the users pick, method 2 at the default.
    static const Kind kinds[] = {
        {1, qeb::PACK_BEST, ""}, {1, qeb::PACK_FAST, "_fast"}, {2, qeb::PACK_BEST, ""}};
    // QEB_BENCH_COPIED=1 adds each part through a copying sink beside it,
    // for a paired comparison (--benchmark_enable_random_interleaving).
    const bool both = std::getenv("QEB_BENCH_COPIED") != nullptr;
    for (const Kind& kind : kinds)
        for (const char* name : names) {
            const std::string label =
                "bm_unpack/method" + std::to_string(kind.method) + "_corpus_" + name + kind.suffix;
            // Loaded when first run, once: the library calls a benchmark
            // again for each trial and repetition.
            auto packed = std::make_shared<std::optional<Packed>>();
            for (bool copied : {false, true}) {
                if (copied && !both)
                    break;
                benchmark::RegisterBenchmark((label + (copied ? "_copied" : "")).c_str(),
                                             [kind, name, packed, copied](benchmark::State& state) {
                                                 if (!packed->has_value())
                                                     *packed = corpus_packed(
                                                         (std::string(name) + ".dat").c_str(),
                                                         kind.method, kind.level);
                                                 bm_unpack_packed(state, **packed, false, copied);
                                             })
                    ->Unit(benchmark::kMillisecond);
            }
        }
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
