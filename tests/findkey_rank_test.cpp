// The key finder's ranking: on real data the first key listed gives the
// packing key's bytes; where the CRC and the bytes cannot tell, it says so;
// and an archive whose CRC does not depend on the key costs no more decodes
// than any other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "find/findkey.h"
#include "pack/pack.h"
#include "unpack/unpack.h"

namespace qeb {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

Bytes random_bytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (uint8_t& v : b)
        v = static_cast<uint8_t>(rng());
    return b;
}

// Pieces as a tar holds them: a 512-byte header of names, octal numbers and
// zeros before each member, then the member padded to 512 bytes.
Bytes tar_of(const std::vector<Bytes>& members)
{
    Bytes tar;
    int n = 0;
    for (const Bytes& m : members) {
        Bytes header(512, 0);
        const std::string name = "usr/lib/member" + std::to_string(n++) + ".so";
        char size[16];
        std::snprintf(size, sizeof size, "%011o", static_cast<unsigned>(m.size()));
        std::copy(name.begin(), name.end(), header.begin());
        std::copy_n("0000644", 7, header.begin() + 100);
        std::copy_n(size, 11, header.begin() + 124);
        std::copy_n("ustar  ", 7, header.begin() + 257);
        tar.insert(tar.end(), header.begin(), header.end());
        tar.insert(tar.end(), m.begin(), m.end());
        tar.resize((tar.size() + 511) / 512 * 512, 0);
    }
    return tar;
}

struct Ranking {
    KeySearch search;
    std::vector<uint16_t> keys;
};

Ranking rank(const Bytes& archive)
{
    Ranking r;
    KeySearchOptions options;
    options.opaque = &r.keys;
    options.on_key = [](void* opaque, uint16_t key, double) {
        static_cast<std::vector<uint16_t>*>(opaque)->push_back(key);
    };
    r.search = find_keys(memory_source(archive.data(), archive.size()), options);
    return r;
}

Bytes keyed(const Bytes& data, uint32_t method, uint16_t key)
{
    Bytes archive;
    EXPECT_EQ(pack_archive(data.data(), data.size(), {.method = method, .key = key}, &archive),
              PackResult::OK);
    return archive;
}

// Whether `key` unpacks the archive to exactly `data`.
bool gives(const Bytes& archive, uint16_t key, const Bytes& data)
{
    Bytes out;
    return unpack_buffer(archive.data(), archive.size(), {.lit_key = key}, &out) == RESULT_OK &&
           out == data;
}

TEST(KeyRanking, FirstKeyGivesThePackedBytes)
{
    const Bytes text = read_file(QEB_SOURCE_DIR "/README.md");
    const Bytes exe = read_file("/proc/self/exe");
    ASSERT_GT(text.size(), 20000u);
    ASSERT_GT(exe.size(), 200000u);
    const Bytes tar = tar_of({Bytes(text.begin(), text.begin() + 9000),
                              Bytes(exe.begin() + 4096, exe.begin() + 30000), random_bytes(3000, 5),
                              Bytes(text.end() - 7000, text.end())});
    // Random data has nothing to rank by: a wrong first key must then be
    // flagged, never listed as clearly right.
    const Bytes noise = random_bytes(40000, 6);
    const struct {
        const char* kind;
        const Bytes& data;
        double min_right;  // share of first keys that give the packed bytes
    } kinds[] = {
        {"text", text, 1.0},
        {"executable", exe, 1.0},
        {"tar pieces", tar, 1.0},
        {"random", noise, 0.0},
    };
    std::mt19937 rng(20261225);
    for (const auto& kind : kinds) {
        for (uint32_t method = 1; method <= 2; ++method) {
            int right = 0, several = 0;
            const int archives = 8;
            for (int i = 0; i < archives; ++i) {
                const size_t len = 2048 + rng() % 14000;
                const size_t at = rng() % (kind.data.size() - len);
                const Bytes piece(kind.data.begin() + at, kind.data.begin() + at + len);
                const uint16_t key = static_cast<uint16_t>(1 + rng() % 0xFFFF);
                const Bytes archive = keyed(piece, method, key);
                const Ranking r = rank(archive);
                ASSERT_FALSE(r.keys.empty()) << kind.kind;
                const bool ok = gives(archive, r.keys[0], piece);
                right += ok;
                several += r.keys.size() > 1;
                EXPECT_TRUE(ok || r.search.ambiguous) << kind.kind << " method " << method
                                                      << " key " << key << " first " << r.keys[0];
            }
            EXPECT_GE(right, kind.min_right * archives)
                << kind.kind << " method " << method << ": " << right << " of " << archives;
            // Without several keys to choose from the table shows nothing.
            if (kind.min_right > 0 && method == 1) {
                EXPECT_GT(several, archives / 2) << kind.kind;
            }
        }
    }
}

TEST(KeyRanking, AmbiguousOnlyWhereTheBytesCannotTell)
{
    const Bytes text = read_file(QEB_SOURCE_DIR "/README.md");
    // The rank of the map, and so the number of keys, depends on the stream,
    // not on the key: try pieces until three of each kind leave several keys
    // with different bytes (method 1 on random data mostly leaves keys that
    // differ only where no literal run reaches; method 2 rotates per literal).
    int checked_text = 0, checked_noise = 0;
    for (size_t at = 0; at < 16 * 500 && (checked_text < 3 || checked_noise < 3); at += 500) {
        const uint16_t key = static_cast<uint16_t>(0x1001 + 0x0203 * at);
        const Bytes piece(text.begin() + at, text.begin() + at + 6000);
        const Ranking t = rank(keyed(piece, 1, key));
        if (t.search.found > 1 && checked_text < 3) {
            ++checked_text;
            EXPECT_EQ(t.keys[0], key);
            EXPECT_FALSE(t.search.ambiguous) << key;
            EXPECT_GE(t.search.margin_bits, KEY_CLEAR_MARGIN_BITS);
            EXPECT_EQ(t.search.scored_bytes, piece.size());
        }
        const Ranking n = rank(keyed(random_bytes(6000, static_cast<uint32_t>(at)), 2, key));
        if (n.search.found > n.search.same_bytes && checked_noise < 3) {
            ++checked_noise;
            EXPECT_TRUE(n.search.ambiguous) << key;
            EXPECT_LT(n.search.margin_bits, KEY_CLEAR_MARGIN_BITS);
        }
    }
    EXPECT_EQ(checked_text, 3);
    EXPECT_EQ(checked_noise, 3);

    // One literal and a long match: only the key's low byte counts, so 256
    // keys give the very same bytes. Any of them will do: not ambiguous.
    const Bytes run(5000, 'q');
    const Ranking same = rank(keyed(run, 2, 0xA7C3));
    EXPECT_EQ(same.search.found, 256u);
    EXPECT_EQ(same.search.same_bytes, 256u);
    EXPECT_FALSE(same.search.ambiguous);
    for (uint16_t k : same.keys)
        EXPECT_EQ(k & 0xFF, 0xC3);
}

TEST(KeyRanking, AnArchiveThatDoesNotTellItsKeyIsCheap)
{
    // 65534 bytes of one value: the CRC of such a run does not change when
    // its byte does, and the one literal is all the key touches. So every key
    // gives the header's CRC, and 256 different outputs, equally plausible.
    const Bytes run(65534, 'A');
    for (uint32_t method = 1; method <= 2; ++method) {
        const Ranking r = rank(keyed(run, method, 0x1234));
        EXPECT_EQ(r.search.rank, 0u) << method;
        EXPECT_EQ(r.search.candidates, 65535u);
        EXPECT_EQ(r.keys.size(), 65535u);
        EXPECT_LE(r.search.decodes, 19u + KEY_CONFIRM_MAX);
        EXPECT_TRUE(r.search.ambiguous);
        EXPECT_EQ(r.search.same_bytes, 256u);
        EXPECT_EQ(r.search.margin_bits, 0.0);
    }
}

}  // namespace
}  // namespace qeb
