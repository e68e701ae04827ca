// The scanner and the key finder: hits against a check of every offset, in
// every buffer and pending-size setting; the keys against trying them all.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <process.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "archive/crc16.h"
#include "find/findkey.h"
#include "find/scan.h"
#include "io/platform.h"
#include "pack/pack.h"
#include "stream_writer.h"
#include "unpack/probe.h"
#include "unpack/unpack.h"
#include "windows_skip.h"

namespace qeb {
namespace {

// A scrambled (key != 0) or plain archive of both methods with literals,
// literal runs and matches, from a seed.
Bytes keyed_archive(uint32_t method, uint16_t key, uint32_t seed, int tokens = 40)
{
    std::mt19937 rng(seed);
    if (method == 2) {
        Method2Writer w(key);
        w.flags(0, key != 0 ? 1 : 0);
        w.literal_run(some_bytes(16, seed));
        for (int i = 0; i < tokens; ++i) {
            switch (rng() % 3) {
                case 0:
                    w.literal(static_cast<uint8_t>(rng()));
                    break;
                case 1:
                    w.literal_run(some_bytes(12 + 4 * (rng() % 4), rng()));
                    break;
                default:
                    w.match(2 + rng() % 20, 1 + rng() % 12);
            }
        }
        w.chunk_end(0);
        return make_archive(2, w.bytes(), w.expected());
    }
    Method1Writer w(key);
    w.flags(0, key != 0 ? 1 : 0);
    w.chunk(static_cast<uint32_t>(tokens) + 1);
    for (int i = 0; i < tokens; ++i) {
        w.run(some_bytes(1 + rng() % 5, rng()));
        w.match(1 + rng() % std::min<uint32_t>(4, static_cast<uint32_t>(w.expected().size())),
                2 + rng() % 30);
    }
    w.run(some_bytes(3, seed));
    return make_archive(1, w.bytes(), w.expected());
}

Bytes header_bytes(uint8_t method, uint32_t unpacked, uint32_t packed, uint16_t out_crc,
                   uint16_t packed_data_crc)
{
    Bytes h = {'Q', 'E', 'B', method};
    put_be(&h, unpacked, 4);
    put_be(&h, packed, 4);
    put_be(&h, out_crc, 2);
    put_be(&h, packed_data_crc, 2);
    h.push_back(0);
    h.push_back(0);
    return h;
}

void append(Bytes* to, const Bytes& what)
{
    to->insert(to->end(), what.begin(), what.end());
}

// What the scanner must find: every offset where a plausible header stands
// whose packed CRC matches, by a direct check.
std::vector<uint64_t> every_offset(const Bytes& image)
{
    std::vector<uint64_t> hits;
    for (size_t at = 0; at + HEADER_LEN <= image.size(); ++at) {
        ArchiveHeader h;
        if (!parse_header(&image[at], &h) || !plausible_header(h, image.size() - at))
            continue;
        if (crc16_block(&image[at + HEADER_LEN], h.body_len) == h.expect_body_crc)
            hits.push_back(at);
    }
    return hits;
}

struct Found {
    std::vector<ScanHit> hits;
    ScanSummary summary;
    int result = -100;
    std::vector<uint64_t> offsets() const
    {
        std::vector<uint64_t> o;
        for (const ScanHit& h : hits)
            o.push_back(h.offset);
        return o;
    }
};

Found scan(const InputSource& source, ScanOptions options = {})
{
    Found f;
    options.opaque = &f.hits;
    options.on_hit = [](void* opaque, const ScanHit& hit) {
        static_cast<std::vector<ScanHit>*>(opaque)->push_back(hit);
        return true;
    };
    f.result = scan_source(source, options, &f.summary);
    return f;
}

Found scan(const Bytes& image, ScanOptions options = {})
{
    return scan(memory_source(image.data(), image.size()), options);
}

TEST(CrcShift, EqualsZeroBytes)
{
    const Bytes zeros(1 << 20, 0);
    for (uint64_t n : {0u, 1u, 2u, 15u, 16u, 17u, 1000u, 65537u, 1u << 20})
        for (uint16_t crc : {0x0001, 0x8000, 0xBEEF, 0xFFFF})
            EXPECT_EQ(crc16_shift(crc, n), crc16_update(crc, zeros.data(), n)) << n << " " << crc;
    // Past what a buffer shows: shifts compose.
    const uint64_t a = (uint64_t{1} << 33) + 12345, b = (uint64_t{1} << 40) + 7;
    EXPECT_EQ(crc16_shift(crc16_shift(0x1234, a), b), crc16_shift(0x1234, a + b));
    // The CRC of a range from the CRCs at its ends.
    Bytes data = some_bytes(5000, 9);
    uint16_t at_start = crc16_block(data.data(), 1234);
    uint16_t at_end = crc16_block(data.data(), 4321);
    EXPECT_EQ(at_end ^ crc16_shift(at_start, 4321 - 1234), crc16_block(&data[1234], 4321 - 1234));
}

TEST(Plausibility, MethodAndSizes)
{
    struct Case {
        const char* what;
        uint8_t method;
        uint32_t unpacked, packed;
        uint64_t input_len;
        bool plausible;
    };
    const Case cases[] = {
        {"method 1", 1, 1000, 500, 518, true},
        {"method 2", 2, 1000, 500, 518, true},
        {"upper bits of the method byte", 0x41, 1000, 500, 518, true},
        {"method 0", 0, 1000, 500, 518, false},
        {"method 3", 3, 1000, 500, 518, false},
        {"packed past the end", 1, 1000, 500, 517, false},
        {"no packed data", 1, 0, 0, 18, false},
        {"empty output", 1, 0, 40, 58, true},
        {"more than the unpacker takes", 1, OUTPUT_LIMIT + 1, 1 << 24, 1u << 25, false},
        {"at the limit", 1, OUTPUT_LIMIT, 1 << 20, 1u << 21, true},
        {"method 2 cannot gain that much", 2, 200000, 1000, 1018, false},
        {"method 1 can", 1, 200000, 1000, 1018, true},
        {"packed far larger than unpacked", 1, 1000, 100000, 100018, false},
        {"random bytes stored", 2, 100000, 112600, 112618, true},
    };
    for (const Case& c : cases) {
        ArchiveHeader h;
        Bytes bytes = header_bytes(c.method, c.unpacked, c.packed, 0, 0);
        ASSERT_TRUE(parse_header(bytes.data(), &h));
        EXPECT_EQ(plausible_header(h, c.input_len), c.plausible) << c.what;
    }
}

// An image with real archives of both methods, fakes of every kind, an
// archive inside the packed data of another, and back-to-back headers that
// claim packed data to the end of the image.
Bytes mixed_image()
{
    Bytes image = some_bytes(300, 1);
    image.insert(image.end(), {'Q', 'Q', 'E', 'B', 'Q', 'E'});
    append(&image, keyed_archive(1, 0, 11));
    append(&image, some_bytes(77, 2));
    append(&image, keyed_archive(2, 0x1234, 12));
    // Right packed CRC, but a method without decoder and an impossible size.
    Bytes body = some_bytes(40, 3);
    Bytes fake = header_bytes(3, 100, 40, 0, ref_crc16(body));
    append(&fake, body);
    append(&image, fake);
    fake = header_bytes(1, OUTPUT_LIMIT + 5, 40, 0, ref_crc16(body));
    append(&fake, body);
    append(&image, fake);
    // Wrong packed CRC.
    fake = header_bytes(2, 100, 40, 0, ref_crc16(body) ^ 1);
    append(&fake, body);
    append(&image, fake);
    // An outer header whose packed data are an archive.
    Bytes inner = keyed_archive(2, 0, 13);
    Bytes outer = header_bytes(1, static_cast<uint32_t>(inner.size()),
                               static_cast<uint32_t>(inner.size()), 0, ref_crc16(inner));
    append(&outer, inner);
    append(&image, outer);
    append(&image, some_bytes(1000, 4));
    // Back-to-back headers to the end, one of them right, then an archive.
    Bytes tail_archive = keyed_archive(1, 0x0F0F, 14);
    const size_t run_start = image.size();
    const int run = 50;
    const size_t end = run_start + run * HEADER_LEN + tail_archive.size();
    for (int i = 0; i < run; ++i) {
        uint32_t packed = static_cast<uint32_t>(end - (run_start + i * HEADER_LEN) - HEADER_LEN);
        append(&image, header_bytes(1, packed, packed, 0, static_cast<uint16_t>(i)));
    }
    append(&image, tail_archive);
    size_t right = run_start + 20 * HEADER_LEN;
    uint16_t crc = crc16_block(&image[right + HEADER_LEN], image.size() - right - HEADER_LEN);
    image[right + 14] = static_cast<uint8_t>(crc >> 8);
    image[right + 15] = static_cast<uint8_t>(crc);
    return image;
}

TEST(Scan, FindsWhatEveryOffsetShowsWhateverTheBuffers)
{
    std::vector<Bytes> images = {mixed_image(), some_bytes(10000, 5), Bytes(), Bytes(18, 'Q')};
    Bytes dense;  // archives one after another, nothing between
    for (int i = 0; i < 30; ++i)
        append(&dense, keyed_archive(1 + i % 2, static_cast<uint16_t>(i * 7), 100 + i, 3));
    images.push_back(dense);
    const struct {
        size_t buffer_len, pending_cap;
    } settings[] = {{1 << 18, 1 << 17}, {64, 1}, {64, 3}, {101, 2}, {4096, 5}, {1000, 1000}};
    for (size_t i = 0; i < images.size(); ++i) {
        const std::vector<uint64_t> expected = every_offset(images[i]);
        for (const auto& s : settings) {
            ScanOptions options;
            options.buffer_len = s.buffer_len;
            options.pending_cap = s.pending_cap;
            Found f = scan(images[i], options);
            EXPECT_EQ(f.result, RESULT_OK);
            EXPECT_EQ(f.offsets(), expected)
                << "image " << i << " buffer " << s.buffer_len << " cap " << s.pending_cap;
            EXPECT_EQ(f.summary.hits, expected.size());
        }
    }
    // The mixed image has 6 hits: both archives, the outer and inner one, the
    // right header of the run, the archive after it.
    EXPECT_EQ(every_offset(images[0]).size(), 6u);
    EXPECT_EQ(every_offset(dense).size(), 30u);
}

// Pieces scanned apart, each from its start to the end of the source with
// headers looked for only up to the next piece, give the hits of the whole,
// also where a piece ends inside an archive, a header or the run of headers.
TEST(Scan, PiecesGiveTheHitsOfTheWhole)
{
    const Bytes image = mixed_image();
    const std::vector<uint64_t> expected = every_offset(image);
    const struct {
        size_t buffer_len, pending_cap;
    } settings[] = {{1 << 18, 1 << 17}, {64, 1}, {101, 2}};
    for (size_t pieces : {2, 3, 7, 40}) {
        for (const auto& s : settings) {
            std::vector<uint64_t> offsets;
            for (size_t k = 0; k < pieces; ++k) {
                const uint64_t from = image.size() * k / pieces;
                const uint64_t to = image.size() * (k + 1) / pieces;
                ScanOptions options;
                options.buffer_len = s.buffer_len;
                options.pending_cap = s.pending_cap;
                options.headers_end = to - from;
                Found f =
                    scan(source_from(memory_source(image.data(), image.size()), from), options);
                EXPECT_EQ(f.result, RESULT_OK);
                for (uint64_t o : f.offsets()) {
                    EXPECT_LT(o, to - from) << pieces << " pieces, piece " << k;
                    offsets.push_back(from + o);
                }
            }
            EXPECT_EQ(offsets, expected) << pieces << " pieces, buffer " << s.buffer_len;
        }
    }
}

TEST(Scan, HitFieldsAndPasses)
{
    Bytes image = some_bytes(1000, 6);
    Bytes a = keyed_archive(2, 0xABCD, 21);
    append(&image, a);
    Found f = scan(image);
    ASSERT_EQ(f.hits.size(), 1u);
    const ScanHit& hit = f.hits[0];
    EXPECT_EQ(hit.offset, 1000u);
    EXPECT_EQ(hit.header.method, 2u);
    EXPECT_EQ(hit.header.body_len, a.size() - HEADER_LEN);
    EXPECT_TRUE(hit.scrambled);
    EXPECT_FALSE(hit.verified);
    EXPECT_EQ(f.summary.passes, 1u);

    // Back-to-back candidates beyond the pending room take more passes, and
    // the hits stay the same.
    Bytes crafted = mixed_image();
    ScanOptions small;
    small.pending_cap = 8;
    Found many = scan(crafted, small);
    Found one = scan(crafted);
    EXPECT_GT(many.summary.passes, 3u);
    EXPECT_EQ(one.summary.passes, 1u);
    EXPECT_EQ(many.offsets(), one.offsets());
    EXPECT_EQ(many.summary.candidates, one.summary.candidates);
}

TEST(Scan, VerifyDecodesEachHit)
{
    Bytes image;
    append(&image, keyed_archive(1, 0, 31));
    append(&image, keyed_archive(2, 0x5151, 32));
    Bytes wrong = keyed_archive(1, 0, 33);
    wrong[13] ^= 0xFF;  // the unpacked CRC
    append(&image, wrong);
    const struct {
        uint16_t key;
        std::vector<int> results;
    } cases[] = {
        {0, {RESULT_OK, RESULT_KEY_REQUIRED, RESULT_UNPACKED_CRC}},
        {0x5151, {RESULT_OK, RESULT_OK, RESULT_UNPACKED_CRC}},  // plain ones ignore the key
        {0x5152, {RESULT_OK, RESULT_UNPACKED_CRC, RESULT_UNPACKED_CRC}},
    };
    for (const auto& c : cases) {
        ScanOptions options;
        options.verify = true;
        options.settings.lit_key = c.key;
        Found f = scan(image, options);
        std::vector<int> results;
        for (const ScanHit& h : f.hits) {
            EXPECT_TRUE(h.verified);
            results.push_back(h.verify_result);
        }
        EXPECT_EQ(results, c.results) << c.key;
    }
}

TEST(Scan, StopsWhenAskedAndReportsProgress)
{
    Bytes image;
    for (int i = 0; i < 5; ++i) {
        append(&image, some_bytes(5000, 40 + i));
        append(&image, keyed_archive(1, 0, 40 + i));
    }
    struct State {
        int hits = 0;
        uint64_t last = 0, total = 0;
        bool monotonic = true;
    } state;
    ScanOptions options;
    options.buffer_len = 4096;
    options.opaque = &state;
    options.on_hit = [](void* opaque, const ScanHit&) {
        return ++static_cast<State*>(opaque)->hits < 2;
    };
    options.on_progress = [](void* opaque, uint64_t done, uint64_t total) {
        State* s = static_cast<State*>(opaque);
        s->monotonic = s->monotonic && done >= s->last && done <= total;
        s->last = done;
        s->total = total;
    };
    ScanSummary summary;
    EXPECT_EQ(scan_source(memory_source(image.data(), image.size()), options, &summary), RESULT_OK);
    EXPECT_EQ(state.hits, 2);
    EXPECT_TRUE(summary.stopped);
    EXPECT_TRUE(state.monotonic);
    EXPECT_EQ(state.total, image.size());
    EXPECT_GT(state.last, 0u);
}

class FileImage : public ::testing::Test {
   protected:
    void SetUp() override
    {
        path_ = std::filesystem::temp_directory_path() /
                ("qeb_find_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override
    {
        if (fd_ >= 0)
            close_file(fd_);
        std::filesystem::remove(path_);
    }
    InputSource open_file(const Bytes& data, uint64_t offset = 0)
    {
        std::ofstream(path_, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()),
                   static_cast<std::streamsize>(data.size()));
        fd_ = open_for_reading(path_.string().c_str());
        InputSource source;
        EXPECT_TRUE(file_source(fd_, offset, &source));
        return source;
    }
    std::filesystem::path path_;
    int fd_ = -1;
};

TEST_F(FileImage, ScanAndProbeThroughPositionedReads)
{
    Bytes image = mixed_image();
    InputSource whole = open_file(image);
    ScanOptions options;
    options.buffer_len = 333;
    options.verify = true;
    Found f = scan(whole, options);
    EXPECT_EQ(f.offsets(), every_offset(image));
    EXPECT_EQ(f.hits[0].verify_result, RESULT_OK);

    // Offsets count from the source's start; the probe sees only the archive.
    InputSource from = source_from(whole, 300);
    Found later = scan(from);
    ASSERT_FALSE(later.hits.empty());
    EXPECT_EQ(later.hits[0].offset + 300, f.hits[0].offset);
    ArchiveProbe probe = probe_archive(source_from(whole, f.hits[1].offset));
    EXPECT_EQ(probe.result, RESULT_OK);
    EXPECT_TRUE(probe.scrambled);
    EXPECT_EQ(probe.packed_data_crc, probe.header.expect_body_crc);
}

TEST_F(FileImage, SparseFileHolesAreSkippedNotMisread)
{
#ifdef _WIN32
    SKIP_ON_WINDOWS("holes are found with lseek's SEEK_DATA and SEEK_HOLE");
#else
    // Data islands in an 8 MiB file whose rest are holes; one archive's
    // packed data run through a hole into the next island.
    const size_t len = 8 << 20;
    Bytes image(len, 0);
    std::vector<std::pair<size_t, Bytes> > islands = {
        {0, keyed_archive(1, 0, 81)},
        {(1 << 20), some_bytes(50, 85)},
        {(3 << 20), some_bytes(100, 82)},
        {(5 << 20), keyed_archive(2, 0x4242, 83)},
        {(6 << 20) - 6, {'Q', 'E', 'B', 1, 0, 0}},
        {len - 600, keyed_archive(2, 0, 84, 5)},
    };
    const size_t spanning = (1 << 20) - HEADER_LEN;
    const uint32_t body = (2 << 20) + 100;
    islands.push_back({spanning, header_bytes(1, body, body, 0, 0)});
    for (const auto& [at, bytes] : islands)
        std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<long>(at));
    uint16_t crc = crc16_block(&image[spanning + HEADER_LEN], body);
    image[spanning + 14] = static_cast<uint8_t>(crc >> 8);
    image[spanning + 15] = static_cast<uint8_t>(crc);
    islands.back().second = Bytes(image.begin() + static_cast<long>(spanning),
                                  image.begin() + static_cast<long>(spanning + HEADER_LEN));

    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd_, 0);
    ASSERT_EQ(::ftruncate(fd_, static_cast<off_t>(len)), 0);
    for (const auto& [at, bytes] : islands)
        ASSERT_EQ(::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(at)),
                  static_cast<ssize_t>(bytes.size()));
    InputSource source;
    ASSERT_TRUE(file_source(fd_, 0, &source));
    const std::vector<uint64_t> expected = every_offset(image);
    ASSERT_NE(std::find(expected.begin(), expected.end(), spanning), expected.end());
    for (size_t pending : {size_t{1} << 17, size_t{1}}) {
        ScanOptions options;
        options.pending_cap = pending;
        options.verify = true;
        options.settings.lit_key = 0x4242;
        Found f = scan(source, options);
        EXPECT_EQ(f.offsets(), expected) << pending;
        EXPECT_EQ(f.hits.back().verify_result, RESULT_OK);
    }
#endif
}

TEST(Probe, ChecksBeforeDecoding)
{
    Bytes good = keyed_archive(1, 0, 51);
    Bytes bad_crc = good;
    bad_crc.back() ^= 1;
    Bytes bad_magic = good;
    bad_magic[1] = 'X';
    Bytes cut(good.begin(), good.end() - 1);
    const struct {
        const char* what;
        Bytes archive;
        int result;
        bool header_read;
    } cases[] = {
        {"good", good, RESULT_OK, true},
        {"packed CRC", bad_crc, RESULT_PACKED_CRC, true},
        {"magic", bad_magic, RESULT_BAD_MAGIC, false},
        {"cut short", cut, RESULT_BAD_SIZE, true},
        {"less than a header", Bytes(good.begin(), good.begin() + 17), RESULT_BAD_MAGIC, false},
    };
    for (const auto& c : cases) {
        ArchiveProbe p = probe_archive(memory_source(c.archive.data(), c.archive.size()));
        EXPECT_EQ(p.result, c.result) << c.what;
        EXPECT_EQ(p.header_read, c.header_read) << c.what;
        EXPECT_FALSE(p.scrambled) << c.what;
    }
}

struct Keys {
    KeySearch search;
    std::vector<uint16_t> keys;
};

Keys find(const Bytes& archive)
{
    Keys k;
    KeySearchOptions options;
    options.opaque = &k.keys;
    options.on_key = [](void* opaque, uint16_t key, double) {
        static_cast<std::vector<uint16_t>*>(opaque)->push_back(key);
    };
    k.search = find_keys(memory_source(archive.data(), archive.size()), options);
    return k;
}

std::vector<uint16_t> every_key(const Bytes& archive)
{
    std::vector<uint16_t> keys;
    Bytes out;
    for (uint32_t key = 1; key <= 0xFFFF; ++key) {
        UnpackSettings s;
        s.lit_key = static_cast<uint16_t>(key);
        if (unpack_buffer(archive.data(), archive.size(), s, &out) == RESULT_OK)
            keys.push_back(static_cast<uint16_t>(key));
    }
    return keys;
}

TEST(FindKey, FindsRandomKeysOfBothMethods)
{
    std::mt19937 rng(20240611);
    for (int i = 0; i < 12; ++i) {
        uint16_t key = static_cast<uint16_t>(1 + rng() % 0xFFFF);
        uint32_t method = 1 + i % 2;
        Bytes archive = keyed_archive(method, key, rng(), 10 + i * 5);
        Keys k = find(archive);
        EXPECT_EQ(k.search.outcome, KEYS_SEARCHED) << key;
        EXPECT_NE(std::find(k.keys.begin(), k.keys.end(), key), k.keys.end())
            << "method " << method << " key " << key;
        EXPECT_EQ(k.search.found, k.keys.size());
        // The map, the two decodes for the ranking, and a bounded few to
        // confirm: never one per candidate.
        EXPECT_GE(k.search.decodes, 20u);
        EXPECT_LE(k.search.decodes, 19u + KEY_CONFIRM_MAX);
        // A rank below 16 lets several keys give the header's CRC, with
        // different bytes; each must pass the unpacker's check.
        EXPECT_EQ(k.keys.size(), 1u << (16 - k.search.rank)) << key;
        for (uint16_t found : k.keys) {
            Bytes out;
            EXPECT_EQ(unpack_buffer(archive.data(), archive.size(), {.lit_key = found}, &out),
                      RESULT_OK);
        }
    }
}

TEST(FindKey, SameKeysAsTryingThemAll)
{
    // Full rank, a single literal byte (only the key's low byte matters) and
    // method 1 with runs.
    Method2Writer one(0x3C5A);
    one.flags(0, 1);
    one.literal('q');
    one.match(30, 1);
    one.chunk_end(0);
    const Bytes archives[] = {keyed_archive(2, 0x9E37, 61),
                              make_archive(2, one.bytes(), one.expected()),
                              keyed_archive(1, 0x0001, 62, 6)};
    for (const Bytes& archive : archives) {
        Keys k = find(archive);
        EXPECT_EQ(k.search.outcome, KEYS_SEARCHED);
        std::sort(k.keys.begin(), k.keys.end());
        EXPECT_EQ(k.keys, every_key(archive));
    }
    Keys low = find(archives[1]);
    EXPECT_EQ(low.search.rank, 8u);
    EXPECT_EQ(low.keys.size(), 256u);  // every key with low byte 0x5A
}

TEST(FindKey, NoKeyToFind)
{
    Bytes plain = keyed_archive(1, 0, 71);
    Bytes damaged = keyed_archive(2, 0x1111, 72);
    damaged[HEADER_LEN + 5] ^= 0x10;
    Bytes wrong_crc = keyed_archive(2, 0x1111, 73);
    wrong_crc[12] ^= 0x80;  // no key gives this CRC, or a few others do
    Method2Writer broken(0x2222);
    broken.flags(0, 1);
    broken.literal('a');
    broken.match(4, 9);  // reaches before the first byte
    broken.chunk_end(0);
    Bytes broken_archive = make_archive(2, broken.bytes(), 100, 0);

    EXPECT_EQ(find(plain).search.outcome, KEYS_NOT_NEEDED);
    Keys d = find(damaged);
    EXPECT_EQ(d.search.outcome, KEYS_UNREADABLE);
    EXPECT_EQ(d.search.result, RESULT_PACKED_CRC);
    EXPECT_EQ(d.search.decodes, 0u);
    Keys b = find(broken_archive);
    EXPECT_EQ(b.search.outcome, KEYS_BROKEN);
    EXPECT_TRUE(b.keys.empty());
    Keys w = find(wrong_crc);
    EXPECT_EQ(w.search.outcome, KEYS_SEARCHED);
    std::sort(w.keys.begin(), w.keys.end());
    EXPECT_EQ(w.keys, every_key(wrong_crc));
    EXPECT_EQ(find(Bytes{'Q', 'E'}).search.result, RESULT_BAD_MAGIC);
}

Bytes file_bytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Bytes with nothing to rank by.
Bytes noise(size_t n, uint32_t seed)
{
    std::independent_bits_engine<std::mt19937, 8, uint32_t> bits(seed);
    Bytes b(n);
    std::generate(b.begin(), b.end(), [&bits] { return static_cast<uint8_t>(bits()); });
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

Bytes packed_with(const Bytes& data, uint32_t method, uint16_t key)
{
    Bytes archive;
    EXPECT_EQ(pack_archive(data.data(), data.size(), {.method = method, .key = key}, &archive),
              PackResult::OK);
    return archive;
}

// Whether `key` unpacks the archive to exactly `data`.
bool unpacks_to(const Bytes& archive, uint16_t key, const Bytes& data)
{
    Bytes out;
    return unpack_buffer(archive.data(), archive.size(), {.lit_key = key}, &out) == RESULT_OK &&
           out == data;
}

TEST(KeyRanking, FirstKeyGivesThePackedBytes)
{
    const Bytes text = file_bytes(QEB_SOURCE_DIR "/README.md");
    const Bytes exe = file_bytes("/proc/self/exe");
    ASSERT_GT(text.size(), 20000u);
    ASSERT_GT(exe.size(), 200000u);
    const Bytes tar = tar_of({Bytes(text.begin(), text.begin() + 9000),
                              Bytes(exe.begin() + 4096, exe.begin() + 30000), noise(3000, 5),
                              Bytes(text.end() - 7000, text.end())});
    // Random data has nothing to rank by: a wrong first key must then be
    // flagged, not listed as clearly right. Measured over thousands of
    // archives, real data ranks a key with the packed bytes first in over
    // 99.5% of cases, and fewer than 0.2% are wrong without the flag.
    const Bytes random = noise(40000, 6);
    const int archives = 8;
    const struct {
        const char* kind;
        const Bytes& data;
        int min_right;  // of `archives`, first keys that give the packed bytes
    } kinds[] = {
        {"text", text, archives - 1},
        {"executable", exe, archives - 1},
        {"tar pieces", tar, archives - 1},
        {"random", random, 0},
    };
    std::mt19937 rng(20261225);
    int several = 0, wrong_and_clear = 0;
    for (const auto& kind : kinds) {
        for (uint32_t method = 1; method <= 2; ++method) {
            int right = 0;
            for (int i = 0; i < archives; ++i) {
                const size_t len = 2048 + rng() % 14000;
                const size_t at = rng() % (kind.data.size() - len);
                const Bytes piece(kind.data.begin() + at, kind.data.begin() + at + len);
                const uint16_t key = static_cast<uint16_t>(1 + rng() % 0xFFFF);
                const Bytes archive = packed_with(piece, method, key);
                const Keys r = find(archive);
                ASSERT_FALSE(r.keys.empty()) << kind.kind;
                const bool ok = unpacks_to(archive, r.keys[0], piece);
                right += ok;
                several += kind.min_right > 0 && r.keys.size() > 1;
                wrong_and_clear += !ok && !r.search.ambiguous;
            }
            EXPECT_GE(right, kind.min_right)
                << kind.kind << " method " << method << ": " << right << " of " << archives;
        }
    }
    EXPECT_LE(wrong_and_clear, 1);
    // Without several keys to choose from the table would show nothing.
    EXPECT_GE(several, 12);
}

TEST(KeyRanking, AmbiguousOnlyWhereTheBytesCannotTell)
{
    const Bytes text = file_bytes(QEB_SOURCE_DIR "/README.md");
    // The rank of the map, and so the number of keys, depends on the stream,
    // not on the key: try pieces until three of each kind leave several keys
    // with different bytes (method 1 on random data mostly leaves keys that
    // differ only where no literal run reaches; method 2 rotates per literal).
    int checked_text = 0, checked_noise = 0;
    for (size_t at = 0; at < 16 * 500 && (checked_text < 3 || checked_noise < 3); at += 500) {
        const uint16_t key = static_cast<uint16_t>(0x1001 + 0x0203 * at);
        const Bytes piece(text.begin() + at, text.begin() + at + 6000);
        const Keys t = find(packed_with(piece, 1, key));
        if (t.search.found > 1 && checked_text < 3) {
            ++checked_text;
            EXPECT_EQ(t.keys[0], key);
            EXPECT_FALSE(t.search.ambiguous) << key;
            EXPECT_GE(t.search.margin_bits, KEY_CLEAR_MARGIN_BITS);
            EXPECT_EQ(t.search.scored_bytes, piece.size());
        }
        const Keys n = find(packed_with(noise(6000, static_cast<uint32_t>(at)), 2, key));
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
    const Keys same = find(packed_with(run, 2, 0xA7C3));
    EXPECT_EQ(same.search.found, 256u);
    EXPECT_EQ(same.search.same_bytes, 256u);
    EXPECT_FALSE(same.search.ambiguous);
    for (uint16_t k : same.keys)
        EXPECT_EQ(k & 0xFF, 0xC3);
}

// Lines that differ in a number only: a few dozen literals, each copied
// hundreds of times, so the output's bytes weigh far more than they tell.
Bytes repeated_lines(int lines, int seed)
{
    std::string text;
    for (int i = 0; i < lines; ++i)
        text += "line " + std::to_string((i + seed) % 17) + ": the quick brown fox " +
                std::to_string(seed) + "\n";
    return Bytes(text.begin(), text.end());
}

TEST(KeyRanking, FewLiteralsCopiedOftenNeverMakeAWrongKeyClear)
{
    std::mt19937 rng(1225);
    std::vector<uint16_t> keys = {0xBEEF, 0x1D2C, 0x8001, 0x00FF};
    while (keys.size() < 12)
        keys.push_back(static_cast<uint16_t>(1 + rng() % 0xFFFF));
    const struct {
        int lines, seed;
    } texts[] = {{300, 3}, {300, 0}, {100, 1}, {250, 3}, {1200, 5}};
    int several = 0;
    for (const auto& t : texts) {
        const Bytes data = repeated_lines(t.lines, t.seed);
        for (uint32_t method = 1; method <= 2; ++method)
            for (uint16_t key : keys) {
                const Bytes archive = packed_with(data, method, key);
                const Keys r = find(archive);
                ASSERT_FALSE(r.keys.empty());
                several += r.search.found > r.search.same_bytes;
                EXPECT_TRUE(r.search.ambiguous || unpacks_to(archive, r.keys[0], data))
                    << t.lines << " lines, seed " << t.seed << ", method " << method << ", key "
                    << std::hex << key << ": first " << r.keys[0] << " margin "
                    << r.search.margin_bits;
            }
    }
    EXPECT_GE(several, 40);  // else nothing here could go wrong
}

TEST(KeyRanking, AnArchiveThatDoesNotTellItsKeyIsCheap)
{
    // 65534 bytes of one value: the CRC of such a run does not change when
    // its byte does, and the one literal is all the key touches. So every key
    // gives the header's CRC, and 256 different outputs, equally plausible.
    const Bytes run(65534, 'A');
    for (uint32_t method = 1; method <= 2; ++method) {
        const Keys r = find(packed_with(run, method, 0x1234));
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
