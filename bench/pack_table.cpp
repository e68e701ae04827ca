// Packs every file named on the command line with each method and level,
// checks that each archive unpacks to the exact file, and prints one table
// row per method and level: sizes, ratio to the input and to gzip -9, and
// packing speed (wall time: -l max runs its plans on threads) and unpacking
// speed.
//
//   pack_table --gzip BYTES FILE...   (BYTES: gzip -9 total of the same files)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pack/pack.h"
#include "unpack/unpack.h"

namespace {

std::vector<uint8_t> read_file(const char* name)
{
    std::ifstream in(name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    double gzip_total = 0;
    std::vector<std::vector<uint8_t>> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gzip") == 0 && i + 1 < argc) {
            gzip_total = std::atof(argv[++i]);
            continue;
        }
        files.push_back(read_file(argv[i]));
    }
    double input_total = 0;
    for (const auto& f : files)
        input_total += static_cast<double>(f.size());
    if (files.empty() || input_total == 0) {
        std::fprintf(stderr, "usage: pack_table [--gzip BYTES] FILE...\n");
        return 2;
    }
    std::printf("input: %zu files, %.0f bytes; gzip -9: %.0f bytes (%.2f%%)\n\n", files.size(),
                input_total, gzip_total, 100.0 * gzip_total / input_total);
    std::printf(
        "| method | level | packed bytes | of input | of gzip -9 | pack MB/s | unpack MB/s |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    int failures = 0;
    for (uint32_t method = 1; method <= 2; ++method) {
        for (qeb::PackLevel level : {qeb::PACK_FAST, qeb::PACK_BEST, qeb::PACK_MAX}) {
            double packed_total = 0, pack_seconds = 0, unpack_seconds = 0;
            for (const auto& f : files) {
                std::vector<uint8_t> archive, out;
                qeb::PackOptions options;
                options.method = method;
                options.level = level;
                auto start = std::chrono::steady_clock::now();
                bool packed =
                    qeb::pack_archive(f.data(), f.size(), options, &archive) == qeb::PackResult::OK;
                pack_seconds += seconds_since(start);
                start = std::chrono::steady_clock::now();
                int result = qeb::unpack_buffer(archive.data(), archive.size(), {}, &out);
                unpack_seconds += seconds_since(start);
                if (!packed || result != qeb::RESULT_OK || out != f) {
                    std::fprintf(stderr, "round trip failed: method %u, level %d, result %d\n",
                                 method, level, result);
                    ++failures;
                }
                packed_total += static_cast<double>(archive.size());
            }
            std::printf("| %u | %s | %.0f | %.2f%% | %.2f%% | %.1f | %.1f |\n", method,
                        level == qeb::PACK_FAST   ? "fast"
                        : level == qeb::PACK_BEST ? "best"
                                                  : "max",
                        packed_total, 100.0 * packed_total / input_total,
                        gzip_total > 0 ? 100.0 * packed_total / gzip_total : 0.0,
                        input_total / 1e6 / pack_seconds, input_total / 1e6 / unpack_seconds);
            std::fflush(stdout);
        }
    }
    return failures == 0 ? 0 : 1;
}
