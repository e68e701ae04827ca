#include "find/scan.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "archive/crc16.h"
#include "unpack/probe.h"
#include "unpack/unpack.h"

namespace qeb {

namespace {

// SHIFT[k]: the CRC state after 2^k zero bytes, as four nibble-indexed
// tables of the linear map (8 KiB in all, made by the compiler).
constexpr int SHIFT_LEVELS = 64;
using ShiftTable = std::array<std::array<uint16_t, 16>, 4>;

constexpr uint16_t apply_shift(const ShiftTable& t, uint16_t v)
{
    return static_cast<uint16_t>(t[0][v & 0xF] ^ t[1][(v >> 4) & 0xF] ^ t[2][(v >> 8) & 0xF] ^
                                 t[3][v >> 12]);
}

constexpr ShiftTable table_of_columns(const std::array<uint16_t, 16>& columns)
{
    ShiftTable t{};
    for (int nibble = 0; nibble < 4; ++nibble)
        for (unsigned b = 0; b < 16; ++b) {
            uint16_t v = 0;
            for (int i = 0; i < 4; ++i)
                if ((b >> i) & 1)
                    v = static_cast<uint16_t>(v ^ columns[nibble * 4 + i]);
            t[nibble][b] = v;
        }
    return t;
}

constexpr std::array<ShiftTable, SHIFT_LEVELS> SHIFT = [] {
    std::array<ShiftTable, SHIFT_LEVELS> levels{};
    std::array<uint16_t, 16> columns{};
    for (int i = 0; i < 16; ++i) {
        uint16_t v = static_cast<uint16_t>(1u << i);
        columns[i] = static_cast<uint16_t>((v >> 8) ^ CRC16_TABLE[v & 0xFF]);  // one zero byte
    }
    levels[0] = table_of_columns(columns);
    for (int k = 1; k < SHIFT_LEVELS; ++k) {
        for (int i = 0; i < 16; ++i) {
            uint16_t once = apply_shift(levels[k - 1], static_cast<uint16_t>(1u << i));
            columns[i] = apply_shift(levels[k - 1], once);
        }
        levels[k] = table_of_columns(columns);
    }
    return levels;
}();

// Bytes of output a packed byte can stand for at most: method 2's longest
// match (263 bytes) takes 21 bits; method 1's (32769 bytes) at least 18.
constexpr uint64_t METHOD1_MAX_GAIN = 14564;
constexpr uint64_t METHOD2_MAX_GAIN = 101;
// A packer never needs much more than the data itself: literals cost a flag
// bit each at worst, and every chunk some table bytes.
constexpr uint64_t PACKED_SLACK = 1024;

constexpr size_t MIN_BUFFER_LEN = 64;
// Holes of sparse files from this length on are skipped rather than read;
// their edges are kept in the buffer as zeros.
constexpr uint64_t HOLE_SKIP_MIN = 1 << 16;
constexpr size_t HOLE_EDGE = 64;

enum : uint8_t { WAITING, MATCHED, MISSED };

struct Pending {
    uint64_t offset;
    uint32_t body_len;
    uint16_t want;  // the running CRC that the end must show for a match
    uint8_t state;
};

struct Scanner {
    const InputSource* src;
    const ScanOptions* opt;
    ScanSummary* sum;
    uint64_t len;

    uint8_t* buf;
    size_t buf_cap;
    uint64_t base;  // image position of buf[0]
    size_t filled;

    // The running CRC, from an origin of its own, while candidates wait.
    bool crc_on;
    uint64_t crc_pos;
    uint16_t crc;

    // Candidates in offset order [head, tail), and a heap of their slots by end.
    Pending* ring;
    uint32_t* heap;
    size_t cap;
    uint64_t head, tail;
    size_t heap_n;

    uint64_t data_known_until;  // no hole before this position
    bool no_holes;              // the file has every byte stored

    bool collecting;
    uint64_t resume_at;
    UnpackResult error;
};

uint64_t end_of(const Scanner& s, uint32_t slot)
{
    const Pending& p = s.ring[slot];
    return p.offset + HEADER_LEN + p.body_len;
}

void heap_push(Scanner* s, uint32_t slot)
{
    size_t i = s->heap_n++;
    const uint64_t end = end_of(*s, slot);
    while (i > 0) {
        size_t parent = (i - 1) / 2;
        if (end_of(*s, s->heap[parent]) <= end)
            break;
        s->heap[i] = s->heap[parent];
        i = parent;
    }
    s->heap[i] = slot;
}

void heap_pop(Scanner* s)
{
    uint32_t last = s->heap[--s->heap_n];
    const uint64_t end = end_of(*s, last);
    size_t i = 0;
    for (;;) {
        size_t child = 2 * i + 1;
        if (child >= s->heap_n)
            break;
        if (child + 1 < s->heap_n && end_of(*s, s->heap[child + 1]) < end_of(*s, s->heap[child]))
            ++child;
        if (end_of(*s, s->heap[child]) >= end)
            break;
        s->heap[i] = s->heap[child];
        i = child;
    }
    if (s->heap_n != 0)
        s->heap[i] = last;
}

// Runs the CRC up to `target` (inside the buffer, or over zeros that are not
// in it), settling every candidate that ends on the way; the CRC stops as
// soon as none waits.
void advance_crc(Scanner* s, uint64_t target, bool zeros = false)
{
    auto run_to = [s, zeros](uint64_t to) {
        s->crc = zeros ? crc16_shift(s->crc, to - s->crc_pos)
                       : crc16_update(s->crc, s->buf + (s->crc_pos - s->base), to - s->crc_pos);
        s->crc_pos = to;
    };
    while (s->crc_on && s->heap_n != 0) {
        uint64_t end = end_of(*s, s->heap[0]);
        if (end > target)
            break;
        run_to(end);
        while (s->heap_n != 0 && end_of(*s, s->heap[0]) == end) {
            Pending& p = s->ring[s->heap[0]];
            p.state = p.want == s->crc ? MATCHED : MISSED;
            heap_pop(s);
        }
    }
    if (s->heap_n == 0) {
        s->crc_on = false;
        return;
    }
    run_to(target);
}

// Where the hole of a sparse file that begins at `pos` ends (pos: no hole).
uint64_t hole_end_at(Scanner* s, uint64_t pos)
{
#ifdef SEEK_DATA
    if (s->src->data != nullptr || s->no_holes || pos < s->data_known_until)
        return pos;
    const int64_t at = static_cast<int64_t>(s->src->offset + pos);
    int64_t data = lseek(s->src->fd, at, SEEK_DATA);
    if (data < 0) {
        if (errno == ENXIO)  // nothing but a hole up to the end
            return s->len;
        s->data_known_until = s->len;  // holes cannot be asked for
        return pos;
    }
    uint64_t d = static_cast<uint64_t>(data) - s->src->offset;
    if (d > s->len)
        d = s->len;
    if (d > pos) {
        s->data_known_until = d;
        return d;
    }
    int64_t hole = lseek(s->src->fd, at, SEEK_HOLE);
    uint64_t h = hole < 0 ? s->len : static_cast<uint64_t>(hole) - s->src->offset;
    s->data_known_until = h > s->len ? s->len : h;
    return pos;
#else
    (void)s;
    return pos;
#endif
}

// A regular file with a block stored for each of its bytes has no hole to
// look for (a look for one walks the file's whole cache on some systems).
// Blocks beyond the end may make a sparse file look whole: it is then read
// through, zeros and all.
bool stored_whole(const InputSource& src)
{
#ifdef SEEK_DATA
    struct stat st;
    return src.data == nullptr && fstat(src.fd, &st) == 0 && S_ISREG(st.st_mode) &&
           static_cast<uint64_t>(st.st_blocks) * 512 >= static_cast<uint64_t>(st.st_size);
#else
    (void)src;
    return false;
#endif
}

bool report_hit(Scanner* s, const Pending& p)
{
    ScanHit hit;
    hit.offset = p.offset;
    uint8_t head[HEADER_LEN + 1];
    if (!read_source(*s->src, p.offset, head, sizeof head)) {
        s->error = RESULT_READ_ERROR;
        return false;
    }
    parse_header(head, &hit.header);
    hit.scrambled = scrambled_at(memory_source(head, sizeof head), hit.header);
    ++s->sum->hits;
    if (s->opt->verify) {
        UnpackSettings settings = s->opt->settings;
        if (!hit.scrambled)
            settings.lit_key = 0;
        hit.verified = true;
        hit.verify_result = unpack_source(source_from(*s->src, p.offset), settings, OutputSink{});
    }
    if (s->opt->on_hit != nullptr && !s->opt->on_hit(s->opt->opaque, hit)) {
        s->sum->stopped = true;
        return false;
    }
    return true;
}

// Reports, in offset order, what is settled at the front.
void emit_ready(Scanner* s)
{
    while (s->head != s->tail) {
        const Pending& p = s->ring[s->head % s->cap];
        if (p.state == WAITING)
            return;
        ++s->head;
        if (p.state == MATCHED && !report_hit(s, p))
            return;
    }
}

void collect(Scanner* s, uint64_t at, const ArchiveHeader& header)
{
    const uint64_t start = at + HEADER_LEN;
    advance_crc(s, start);
    if (s->tail - s->head == s->cap) {
        emit_ready(s);  // what has settled makes room
        if (s->sum->stopped || s->error != RESULT_OK)
            return;
    }
    if (s->tail - s->head == s->cap) {
        s->collecting = false;
        s->resume_at = at;
        return;
    }
    if (!s->crc_on) {
        s->crc_on = true;
        s->crc_pos = start;
        s->crc = 0;
    }
    uint32_t slot = static_cast<uint32_t>(s->tail % s->cap);
    Pending& p = s->ring[slot];
    p.offset = at;
    p.body_len = header.body_len;
    // CRC(end) = shift(CRC(start), len) ^ CRC(packed data).
    p.want = static_cast<uint16_t>(header.expect_body_crc ^ crc16_shift(s->crc, header.body_len));
    p.state = WAITING;
    ++s->tail;
    heap_push(s, slot);
    ++s->sum->candidates;
}

// Looks for headers from `*next` up to the last one that has its first packed
// byte in the buffer.
void find_headers(Scanner* s, uint64_t* next)
{
    if (s->filled < HEADER_LEN + 1)
        return;
    uint64_t last = s->base + s->filled - (HEADER_LEN + 1);
    if (last >= s->opt->headers_end)
        last = s->opt->headers_end - 1;  // headers_end > 0: none to look for otherwise
    while (*next <= last && s->collecting && !s->sum->stopped && s->error == RESULT_OK) {
        const uint8_t* from = s->buf + (*next - s->base);
        const uint8_t* q = static_cast<const uint8_t*>(std::memchr(from, 'Q', last - *next + 1));
        if (q == nullptr) {
            *next = last + 1;
            break;
        }
        uint64_t at = s->base + static_cast<uint64_t>(q - s->buf);
        *next = at + 1;
        ArchiveHeader header;
        if (q[1] != 'E' || q[2] != 'B' || !parse_header(q, &header) ||
            !plausible_header(header, s->len - at))
            continue;
        collect(s, at, header);
        if (!s->collecting)
            *next = at;
    }
}

// One pass from `start`: false when the scan is over (end of the image, a
// stop or an error), true when a new pass must resume at s->resume_at.
bool run_pass(Scanner* s, uint64_t start)
{
    ++s->sum->passes;
    s->collecting = true;
    s->crc_on = false;
    s->data_known_until = 0;
    s->base = start;
    s->filled = 0;
    uint64_t next = start;
    for (;;) {
        uint64_t keep_from = s->collecting && next < s->opt->headers_end ? next : s->crc_pos;
        if (s->crc_on && s->crc_pos < keep_from)
            keep_from = s->crc_pos;
        size_t keep = 0;
        if (keep_from < s->base + s->filled) {
            keep = static_cast<size_t>(s->base + s->filled - keep_from);
            std::memmove(s->buf, s->buf + (keep_from - s->base), keep);
        }
        s->base = keep_from;
        s->filled = keep;
        const uint64_t pos = s->base + s->filled;
        uint64_t room = s->len - pos;
        size_t want =
            room < s->buf_cap - s->filled ? static_cast<size_t>(room) : s->buf_cap - s->filled;
        uint64_t jump_to = 0;
        const uint64_t hole_end = want != 0 ? hole_end_at(s, pos) : pos;
        if (hole_end - pos >= HOLE_SKIP_MIN) {
            // Zeros: a few stand in the buffer for the headers just before
            // them; no header starts in the rest, and CRCs move over it by shifts.
            want = want < HOLE_EDGE ? want : HOLE_EDGE;
            std::memset(s->buf + s->filled, 0, want);
            jump_to = hole_end - HOLE_EDGE;
        } else if (want != 0 && !read_source(*s->src, pos, s->buf + s->filled, want)) {
            s->error = RESULT_READ_ERROR;
            return false;
        }
        s->filled += want;
        const bool at_end = s->base + s->filled == s->len;
        if (s->collecting)
            find_headers(s, &next);
        if (s->sum->stopped || s->error != RESULT_OK)
            return false;
        advance_crc(s, s->base + s->filled);
        if (jump_to != 0) {
            if (s->collecting && next < jump_to)
                next = jump_to;
            advance_crc(s, jump_to, true);
            s->base = jump_to;
            s->filled = 0;
        }
        emit_ready(s);
        if (s->sum->stopped || s->error != RESULT_OK)
            return false;
        if (s->opt->on_progress != nullptr)
            s->opt->on_progress(s->opt->opaque, s->collecting ? next : s->resume_at, s->len);
        // Past the headers wanted, the pass goes on only for what waits.
        const bool headers_over = s->collecting && next >= s->opt->headers_end;
        if (at_end || (!s->collecting && !s->crc_on) || (headers_over && !s->crc_on))
            return !s->collecting;
    }
}

}  // namespace

uint16_t crc16_shift(uint16_t crc, uint64_t count)
{
    for (int k = 0; count != 0 && k < SHIFT_LEVELS; ++k, count >>= 1)
        if (count & 1)
            crc = apply_shift(SHIFT[k], crc);
    return crc;
}

bool plausible_header(const ArchiveHeader& h, uint64_t input_len)
{
    if ((h.method != 1 && h.method != 2) || !header_fits(h, input_len) || h.body_len == 0 ||
        h.target_len > OUTPUT_LIMIT)
        return false;
    const uint64_t gain = h.method == 1 ? METHOD1_MAX_GAIN : METHOD2_MAX_GAIN;
    const uint64_t unpacked = h.target_len, packed = h.body_len;
    return unpacked <= packed * gain + 64 && packed <= unpacked + unpacked / 2 + PACKED_SLACK;
}

UnpackResult scan_source(const InputSource& source, const ScanOptions& options,
                         ScanSummary* summary)
{
    ScanSummary local;
    ScanSummary* sum = summary != nullptr ? summary : &local;
    *sum = ScanSummary{};
    Scanner s{};
    s.src = &source;
    s.opt = &options;
    s.sum = sum;
    s.len = source.len;
    s.buf_cap = options.buffer_len < MIN_BUFFER_LEN ? MIN_BUFFER_LEN : options.buffer_len;
    s.cap = options.pending_cap < 1 ? 1 : options.pending_cap;
    s.error = RESULT_OK;
    s.no_holes = stored_whole(source);
    s.buf = static_cast<uint8_t*>(std::malloc(s.buf_cap));
    s.ring = static_cast<Pending*>(std::malloc(s.cap * sizeof(Pending)));
    s.heap = static_cast<uint32_t*>(std::malloc(s.cap * sizeof(uint32_t)));
    if (options.headers_end == 0) {
        // No header to look for.
    } else if (s.buf == nullptr || s.ring == nullptr || s.heap == nullptr) {
        s.error = RESULT_NO_MEMORY;
    } else {
        uint64_t start = 0;
        while (run_pass(&s, start))
            start = s.resume_at;
    }
    std::free(s.buf);
    std::free(s.ring);
    std::free(s.heap);
    return s.error;
}

}  // namespace qeb
