#include "pack/pack.h"

#include <cstring>
#include <exception>
#include <thread>

#include "archive/crc16.h"
#include "pack/bit_writer.h"
#include "pack/method1.h"
#include "pack/method2.h"
#include "pack/parse.h"
#include "pack/pieces.h"
#include "unpack/unpack.h"

namespace qeb {

static void put_be(std::vector<uint8_t>* out, size_t at, uint32_t value, unsigned bytes)
{
    for (unsigned i = 0; i < bytes; ++i)
        (*out)[at + i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
}

bool archive_unpacks_to(const std::vector<uint8_t>& archive, uint16_t key, const uint8_t* data,
                        size_t len)
{
    // Each piece is compared as the decoder hands it out: no second copy of
    // the input.
    struct Compare {
        const uint8_t* data;
        size_t len;
        size_t at;
        bool same;
    } c{data, len, 0, true};
    OutputSink sink;
    sink.opaque = &c;
    sink.write = [](void* opaque, const uint8_t* p, size_t n) {
        auto* c = static_cast<Compare*>(opaque);
        if (c->same)
            c->same = n <= c->len - c->at && std::memcmp(c->data + c->at, p, n) == 0;
        c->at += n;
    };
    UnpackSettings settings;
    settings.lit_key = key;
    return unpack_source(memory_source(archive.data(), archive.size()), settings, sink) ==
               RESULT_OK &&
           c.same && c.at == len;
}

// No more threads than pieces.
static PieceSplit split_of(const PackOptions& options, size_t len)
{
    PieceSplit split;
    split.piece_len = options.piece_len;
    split.reparse = options.reparse_pieces;
    unsigned threads = options.threads;
    if (threads == 0) {
        threads = std::thread::hardware_concurrency();
        if (threads == 0)
            threads = 1;
    }
    const size_t pieces = piece_starts(len, split.piece_len).size();
    split.threads = pieces < threads ? static_cast<unsigned>(pieces) : threads;
    return split;
}

// One archive: plan1 is used for method 1, plan2 for method 2.
static void build_archive(const uint8_t* data, size_t len, const PackOptions& options,
                          const M1Plan& plan1, const M2Plan& plan2, const PieceSplit& split,
                          std::vector<uint8_t>* archive)
{
    archive->assign(HEADER_LEN, 0);
    archive->reserve(HEADER_LEN + len + len / 8 + 64);
    const unsigned scrambled = options.key != 0 ? 1 : 0;
    StreamTally tally;
    if (options.progress != nullptr) {
        options.progress->total.fetch_add(len, std::memory_order_relaxed);
        tally.progress = &options.progress->done;
    }
    if (options.method == 1) {
        LsbWordWriter w(archive);
        w.put_bits(0, 1);
        w.put_bits(scrambled, 1);
        write_method1(data, len, plan1, options.key, split, &w, HEADER_LEN, &tally);
        w.finish();
    } else {
        MsbByteWriter w(archive);
        w.put_bit(0);
        w.put_bit(scrambled);
        write_method2(data, len, plan2, options.key, split, &w, HEADER_LEN, &tally);
        w.finish();
    }
    if (tally.progress != nullptr)
        tally.report_progress();
    const size_t packed = archive->size() - HEADER_LEN;

    // Overlap margin: max(0, L - (U - P)), 2 more for method 2, where L is
    // the greatest excess of produced over fetched bytes (StreamTally).
    int64_t margin = tally.max_excess - (static_cast<int64_t>(len) - static_cast<int64_t>(packed));
    if (margin < 0)
        margin = 0;
    if (options.method == 2)
        margin += 2;

    (*archive)[0] = 'Q';
    (*archive)[1] = 'E';
    (*archive)[2] = 'B';
    (*archive)[3] = static_cast<uint8_t>(options.method);
    put_be(archive, 4, static_cast<uint32_t>(len), 4);
    put_be(archive, 8, static_cast<uint32_t>(packed), 4);
    put_be(archive, 12, crc16_block(data, len), 2);
    put_be(archive, 14, crc16_block(archive->data() + HEADER_LEN, packed), 2);
    (*archive)[16] = static_cast<uint8_t>(margin);
    (*archive)[17] = static_cast<uint8_t>(tally.chunks);
}

constexpr size_t THREAD_FROM = 256 << 10;

// The archive of options.level. For PACK_MAX, every plan is tried and the
// smallest kept; `best`, when given, is PACK_BEST's archive, which is the
// first plan's and so need not be built again.
static void build_level(const uint8_t* data, size_t len, const PackOptions& options,
                        const std::vector<uint8_t>* best, std::vector<uint8_t>* archive)
{
    if (options.level != PACK_MAX) {
        build_archive(data, len, options, m1_plan(options.level), m2_plan(options.level),
                      split_of(options, len), archive);
        return;
    }
    // The plans share nothing but the input: each runs on a thread of its
    // own (a failure, such as running out of memory, comes back to the
    // caller). The first is PACK_BEST's, so the result is never larger.
    struct Plan {
        M1Plan m1;
        M2Plan m2;
    };
    std::vector<Plan> plans;
    if (options.method == 1) {
        size_t n = 0;
        const M1Plan* m1 = m1_max_plans(&n);
        for (size_t i = 0; i < n; ++i)
            plans.push_back(Plan{m1[i], M2Plan{}});
    } else {
        plans = {Plan{M1Plan{}, m2_plan(PACK_BEST)}, Plan{M1Plan{}, m2_plan(PACK_MAX)}};
    }
    const size_t count = plans.size();
    std::vector<std::vector<uint8_t>> built(count);
    std::vector<std::exception_ptr> failed(count);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < count; ++i) {
        if (i == 0 && best != nullptr) {
            built[0] = *best;
            continue;
        }
        auto work = [&, i] {
            try {
                // The first plan is PACK_BEST's, built as PACK_BEST would be.
                build_archive(data, len, options, plans[i].m1, plans[i].m2,
                              i == 0 ? split_of(options, len) : PieceSplit{}, &built[i]);
            } catch (...) {
                failed[i] = std::current_exception();
            }
        };
        // A small input is packed sooner than a thread starts.
        if (i + 1 == count || len < THREAD_FROM) {
            work();
            continue;
        }
        try {
            threads.emplace_back(work);
        } catch (...) {
            work();  // no thread to be had: the plan runs here
        }
    }
    for (std::thread& t : threads)
        t.join();
    for (const std::exception_ptr& e : failed)
        if (e)
            std::rethrow_exception(e);
    size_t smallest = 0;
    for (size_t i = 1; i < count; ++i)
        if (built[i].size() < built[smallest].size())
            smallest = i;
    archive->swap(built[smallest]);
}

static PackResult check_options(size_t len, const PackOptions& options)
{
    if (len > MAX_PACK_INPUT)
        return PackResult::TOO_LARGE;
    if (options.method != 1 && options.method != 2)
        return PackResult::BAD_METHOD;
    if (options.piece_len == 0)
        return PackResult::BAD_METHOD;
    return PackResult::OK;
}

// Nothing the packer got wrong may reach a file: the decoder has the last word.
static PackResult checked(const uint8_t* data, size_t len, uint16_t key,
                          std::vector<uint8_t>* archive)
{
    if (!archive_unpacks_to(*archive, key, data, len)) {
        archive->clear();
        return PackResult::INTERNAL_ERROR;
    }
    return PackResult::OK;
}

PackResult pack_archive(const uint8_t* data, size_t len, const PackOptions& options,
                        std::vector<uint8_t>* archive)
{
    archive->clear();
    PackResult r = check_options(len, options);
    if (r != PackResult::OK)
        return r;
    build_level(data, len, options, nullptr, archive);
    return checked(data, len, options.key, archive);
}

PackResult pack_to_fit(const uint8_t* data, size_t len, const PackOptions& options,
                       uint64_t max_size, std::vector<uint8_t>* archive, PackLevel* level,
                       uint64_t* smallest)
{
    archive->clear();
    *smallest = 0;
    *level = options.level;
    PackResult r = check_options(len, options);
    if (r != PackResult::OK)
        return r;
    std::vector<uint8_t> best;
    PackOptions o = options;
    for (int l = options.level; l <= PACK_MAX; ++l) {
        o.level = static_cast<PackLevel>(l);
        build_level(data, len, o, best.empty() ? nullptr : &best, archive);
        if (*smallest == 0 || archive->size() < *smallest)
            *smallest = archive->size();
        *level = o.level;
        if (archive->size() <= max_size)
            return checked(data, len, options.key, archive);
        if (o.level == PACK_BEST)
            best = *archive;
    }
    archive->clear();
    return PackResult::TOO_BIG;
}

}  // namespace qeb
