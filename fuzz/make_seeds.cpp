// Writes the seed corpus of the fuzz targets into a directory: valid archives
// of both methods, each behind the switch settings that unpack it (the input
// layout of fuzz_common.h). Usage: qeb_make_seeds <dir> [--long | --pack | --scan]
//
// --long writes archives of more than one staging-buffer load instead; they
// need -max_len well above 0x10000 and run far slower, so they stay out of
// the everyday corpus. --pack writes the inputs fuzz_pack packs: small
// files of text, repeats, noise and near copies. --scan writes images for
// fuzz_scan: archives among noise, one inside another's packed data, one cut
// short, behind the scanner's options (see fuzz_scan.cpp).
#include <cstdio>
#include <string>
#include <vector>

#include "robustness_archives.h"
#include "unpack/unpack.h"
#ifdef QEB_HAVE_PACK
#include "pack/pack.h"
#endif

namespace qeb {
namespace {

bool write_file(const std::string& dir, const std::string& name, const Bytes& bytes)
{
    std::string path = dir + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

bool write_seed(const std::string& dir, const std::string& name, const Bytes& archive, uint16_t key,
                uint16_t history, uint8_t method)
{
    Bytes seed = {static_cast<uint8_t>(key >> 8), static_cast<uint8_t>(key),
                  static_cast<uint8_t>(history >> 8), static_cast<uint8_t>(history),
                  static_cast<uint8_t>(method - 1)};
    seed.insert(seed.end(), archive.begin(), archive.end());
    return write_file(dir, name, seed);
}

// Each archive with the default switches, and with -m 2 -d 400 so that the
// smaller histories are seeded as well.
bool write_both(const std::string& dir, const std::string& name, const Bytes& archive, uint16_t key)
{
    return write_seed(dir, name, archive, key, DEFAULT_HISTORY_LEN, 1) &&
           write_seed(dir, name + "_m2_d400", archive, key, 0x400, 2);
}

Bytes sample_text()
{
    std::string s;
    for (int i = 0; i < 40; ++i)
        s += "Line " + std::to_string(i * 7 % 13) +
             ": the quick brown fox jumps over the lazy dog\n";
    return Bytes(s.begin(), s.end());
}

Bytes sample_binary()
{
    Bytes b;
    uint32_t x = 12345;
    for (int i = 0; i < 3000; ++i) {
        x = x * 1103515245 + 12345;
        b.push_back(i % 64 < 40 ? static_cast<uint8_t>(i / 64) : static_cast<uint8_t>(x >> 24));
    }
    return b;
}

// Copies of a block of noise, each with a byte changed: strings that agree
// far and then part, as match finders find hard.
Bytes near_copies()
{
    Bytes unit = some_bytes(300, 7);
    Bytes b;
    for (uint32_t i = 0; i < 10; ++i) {
        unit[(i * 131 + 17) % unit.size()] ^= static_cast<uint8_t>(i + 1);
        b.insert(b.end(), unit.begin(), unit.end());
    }
    return b;
}

bool write_pack_inputs(const std::string& dir)
{
    Bytes repeats;
    for (int i = 0; i < 60; ++i)
        repeats.insert(repeats.end(), {'a', 'b', 'c', static_cast<uint8_t>('0' + i % 7)});
    repeats.insert(repeats.end(), 700, 0x5A);
    return write_file(dir, "text", sample_text()) && write_file(dir, "binary", sample_binary()) &&
           write_file(dir, "repeats", repeats) && write_file(dir, "noise", some_bytes(1000, 3)) &&
           write_file(dir, "near_copies", near_copies());
}

bool write_scan_images(const std::string& dir)
{
    std::vector<Bytes> archives;
    for (const Fixture& f : example_fixtures())
        if (archives.size() < 4)
            archives.push_back(f.archive);
    archives.push_back(make_archive(2, longer_m2_stream()));
    auto image_of = [](uint8_t buffer, uint8_t pending, uint8_t stop, std::vector<Bytes> parts) {
        Bytes image = {buffer, pending, stop};
        for (const Bytes& p : parts)
            image.insert(image.end(), p.begin(), p.end());
        return image;
    };
    // An archive whose packed data hold another: the outer one's CRC covers it.
    Bytes outer = make_archive(1, archives[0], 40, 0);
    Bytes cut(archives[1].begin(), archives[1].end() - 3);
    return write_file(dir, "spread",
                      image_of(0, 15, 0,
                               {some_bytes(300, 1), archives[0], some_bytes(77, 2), archives[1],
                                some_bytes(500, 3), archives.back(), some_bytes(9, 4)})) &&
           write_file(dir, "back_to_back",
                      image_of(4, 0, 2, {archives[2], archives[3], archives[2], archives[3]})) &&
           write_file(dir, "nested",
                      image_of(1, 1, 0, {some_bytes(20, 5), outer, some_bytes(20, 6)})) &&
           write_file(dir, "cut_short", image_of(9, 3, 1, {archives[0], some_bytes(40, 7), cut}));
}

}  // namespace
}  // namespace qeb

int main(int argc, char** argv)
{
    using namespace qeb;
    bool long_seeds = argc == 3 && std::string(argv[2]) == "--long";
    bool pack_inputs = argc == 3 && std::string(argv[2]) == "--pack";
    bool scan_images = argc == 3 && std::string(argv[2]) == "--scan";
    if (argc != 2 && !long_seeds && !pack_inputs && !scan_images) {
        std::fprintf(stderr, "usage: %s <dir> [--long | --pack | --scan]\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    if (scan_images) {
        if (write_scan_images(dir))
            return 0;
        std::fprintf(stderr, "cannot write seeds into %s\n", dir.c_str());
        return 1;
    }
    if (pack_inputs) {
        if (write_pack_inputs(dir))
            return 0;
        std::fprintf(stderr, "cannot write seeds into %s\n", dir.c_str());
        return 1;
    }
    bool ok = true;
    if (long_seeds) {
        for (unsigned shift = 0; shift < 4; ++shift) {
            std::string n = std::to_string(shift);
            ok = ok && write_both(dir, "long_m1_" + n, make_archive(1, long_m1_stream(shift)), 0);
            ok = ok && write_both(dir, "long_m2_" + n, make_archive(2, long_m2_stream(shift)), 0);
        }
#ifdef QEB_HAVE_PACK
        // Mostly noise, so that the packed data too outgrow one load.
        Bytes mixed;
        for (uint32_t i = 0; i < 40; ++i) {
            Bytes n = some_bytes(2500, i);
            mixed.insert(mixed.end(), n.begin(), n.end());
            Bytes t = text_bytes("a line that comes back every 2500 bytes of noise\n");
            mixed.insert(mixed.end(), t.begin(), t.end());
        }
        for (uint32_t method : {1u, 2u}) {
            Bytes archive;
            ok = ok && pack_archive(mixed.data(), mixed.size(), PackOptions{method, 0, PACK_BEST},
                                    &archive) == PackResult::OK;
            ok = ok && write_both(dir, "long_pack_m" + std::to_string(method), archive, 0);
        }
#endif
        return ok ? 0 : 1;
    }
    for (const Fixture& f : example_fixtures())
        ok = ok && write_both(dir, f.name, f.archive, f.key);
    ok = ok && write_both(dir, "m1_longer", make_archive(1, longer_m1_stream()), 0);
    ok = ok && write_both(dir, "m1_keyed", make_archive(1, longer_m1_stream(0xA55A)), 0xA55A);
    ok = ok && write_both(dir, "m2_longer", make_archive(2, longer_m2_stream()), 0);
    ok = ok && write_both(dir, "m2_keyed", make_archive(2, longer_m2_stream(0x1234)), 0x1234);
    // Enough output for the window to slide, with a match from far back.
    {
        M1Chunk c;
        c.commands.push_back({text_bytes("slide"), 5, 32769});
        c.commands.push_back({text_bytes("far"), 32768, 32769});
        c.commands.push_back({{}, 30000, 9});
        c.commands.push_back({text_bytes("end")});
        ok = ok && write_both(dir, "m1_slide", make_archive(1, m1_stream({c})), 0);
    }
    {
        std::vector<M2Token> t = {m2_lit('s'), m2_lit('l')};
        for (int i = 0; i < 260; ++i)
            t.push_back(m2_match(263, 2));
        t.push_back(m2_match(200, 4096));
        t.push_back(m2_end());
        ok = ok && write_both(dir, "m2_slide", make_archive(2, m2_stream(t)), 0);
    }
#ifdef QEB_HAVE_PACK
    const Bytes samples[] = {sample_text(), sample_binary()};
    const char* sample_names[] = {"text", "binary"};
    for (int s = 0; s < 2; ++s) {
        for (uint32_t method : {1u, 2u}) {
            for (uint16_t key : {uint16_t{0}, uint16_t{0x5A3C}}) {
                for (PackLevel level : {PACK_FAST, PACK_BEST}) {
                    Bytes archive;
                    if (pack_archive(samples[s].data(), samples[s].size(),
                                     PackOptions{method, key, level}, &archive) != PackResult::OK) {
                        std::fprintf(stderr, "packing failed\n");
                        return 1;
                    }
                    // A seed that does not unpack still seeds, but says the
                    // packer and the unpacker disagree.
                    Bytes back;
                    UnpackSettings with_key;
                    with_key.lit_key = key;
                    if (unpack_buffer(archive.data(), archive.size(), with_key, &back) !=
                            RESULT_OK ||
                        back != samples[s])
                        std::fprintf(stderr, "warning: packed %s (method %u) does not unpack\n",
                                     sample_names[s], method);
                    std::string name = std::string("pack_") + sample_names[s] + "_m" +
                                       std::to_string(method) + (key ? "_key" : "") +
                                       (level == PACK_FAST ? "_fast" : "_best");
                    ok = ok && write_both(dir, name, archive, key);
                }
            }
        }
    }
#endif
    if (!ok) {
        std::fprintf(stderr, "cannot write seeds into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
