// The scanner over an arbitrary image, with buffers and a pending bound small
// enough that candidates straddle loads and passes: its hits must be exactly
// the offsets a plain search finds (a plausible header whose packed CRC
// matches), in order, the same from memory and from a file, and a stop asked
// for by the callback must end the scan after that hit. Headers looked for
// only up to a cut must be the hits before it, read on past it.
//
// Input layout: buffer size (1 byte), pending bound (low 4 bits) and the cut
// in sixteenths of the image (high 4 bits), the hit after which to stop
// (1 byte, 0: never), then the image.
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "archive/crc16.h"
#include "archive/header.h"
#include "find/scan.h"
#include "fuzz_common.h"
#include "io/input.h"

namespace {

using namespace qeb;

constexpr size_t OPTION_LEN = 3;

std::vector<ScanHit> plain_search(const uint8_t* image, size_t len)
{
    std::vector<ScanHit> hits;
    for (size_t at = 0; at + HEADER_LEN <= len; ++at) {
        ScanHit hit;
        if (!parse_header(image + at, &hit.header) || !plausible_header(hit.header, len - at) ||
            crc16_block(image + at + HEADER_LEN, hit.header.body_len) != hit.header.expect_body_crc)
            continue;
        hit.offset = at;
        hit.scrambled = scramble_flag(hit.header.method, image[at + HEADER_LEN]);
        hits.push_back(hit);
    }
    return hits;
}

struct Collected {
    std::vector<ScanHit> hits;
    size_t stop_after;
};

std::vector<ScanHit> run_scan(const InputSource& source, const ScanOptions& base, size_t stop_after,
                              ScanSummary* summary)
{
    Collected c{{}, stop_after};
    ScanOptions options = base;
    options.opaque = &c;
    options.on_hit = [](void* opaque, const ScanHit& hit) {
        auto* c = static_cast<Collected*>(opaque);
        c->hits.push_back(hit);
        return c->stop_after == 0 || c->hits.size() < c->stop_after;
    };
    QEB_FUZZ_CHECK(scan_source(source, options, summary) == RESULT_OK);
    return c.hits;
}

bool same_hits(const std::vector<ScanHit>& a, const std::vector<ScanHit>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const ArchiveHeader &x = a[i].header, &y = b[i].header;
        if (a[i].offset != b[i].offset || a[i].scrambled != b[i].scrambled ||
            x.method != y.method || x.target_len != y.target_len || x.body_len != y.body_len ||
            x.expect_body_crc != y.expect_body_crc || x.expect_out_crc != y.expect_out_crc)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < OPTION_LEN)
        return 0;
    ScanOptions options;
    options.buffer_len = 64 + size_t{data[0]} * 16;  // below the scanner's floor too
    options.pending_cap = 1 + data[1] % 16;
    const size_t stop_after = data[2] % 8;
    const uint8_t* image = data + OPTION_LEN;
    const size_t len = size - OPTION_LEN;

    std::vector<ScanHit> want = plain_search(image, len);
    ScanSummary summary;
    std::vector<ScanHit> got = run_scan(memory_source(image, len), options, 0, &summary);
    QEB_FUZZ_CHECK(same_hits(got, want));
    QEB_FUZZ_CHECK(summary.hits == want.size() && !summary.stopped);

    if (stop_after != 0 && stop_after <= want.size()) {
        got = run_scan(memory_source(image, len), options, stop_after, &summary);
        QEB_FUZZ_CHECK(summary.stopped && got.size() == stop_after);
        QEB_FUZZ_CHECK(
            same_hits(got, std::vector<ScanHit>(want.begin(), want.begin() + stop_after)));
    }

    const size_t cut = len * (data[1] >> 4) / 16;
    ScanOptions upto = options;
    upto.headers_end = cut;
    std::vector<ScanHit> before;
    for (const ScanHit& hit : want)
        if (hit.offset < cut)
            before.push_back(hit);
    QEB_FUZZ_CHECK(same_hits(run_scan(memory_source(image, len), upto, 0, nullptr), before));

    // The same image read by position from a file.
    int fd = memfd_create("image", 0);
    if (fd >= 0) {
        bool written = len == 0 || write(fd, image, len) == static_cast<ssize_t>(len);
        InputSource file;
        if (written && file_source(fd, 0, &file))
            QEB_FUZZ_CHECK(same_hits(run_scan(file, options, 0, nullptr), want));
        close(fd);
    }
    return 0;
}
