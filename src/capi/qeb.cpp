// The public C API over the internal library. Nothing here may let an
// exception out: every entry point catches and returns a result.
#include "qeb/qeb.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "archive/format.h"
#include "archive/header.h"
#include "find/findkey.h"
#include "find/scan.h"
#include "io/input.h"
#include "io/input_file.h"
#include "io/output_file.h"
#include "pack/pack.h"
#include "unpack/probe.h"
#include "unpack/unpack.h"

namespace {

using namespace qeb;

static_assert(QEB_MAX_UNPACKED_SIZE == OUTPUT_LIMIT);
// The archive outcomes keep the numbers the tools exit with.
static_assert(int{QEB_ERR_CORRUPTED} == RESULT_PACKED_CRC &&
              int{QEB_ERR_CRC} == RESULT_UNPACKED_CRC &&
              int{QEB_ERR_BAD_MAGIC} == RESULT_BAD_MAGIC &&
              int{QEB_ERR_BAD_SIZE} == RESULT_BAD_SIZE &&
              int{QEB_ERR_KEY_REQUIRED} == RESULT_KEY_REQUIRED);

qeb_result from_unpack_result(UnpackResult result)
{
    switch (result) {
        case RESULT_OK:
        case RESULT_PACKED_CRC:
        case RESULT_UNPACKED_CRC:
        case RESULT_BAD_MAGIC:
        case RESULT_BAD_SIZE:
        case RESULT_KEY_REQUIRED:
            return static_cast<qeb_result>(result);
        case RESULT_NO_MEMORY:
            return QEB_ERR_NO_MEMORY;
        case RESULT_READ_ERROR:
            return QEB_ERR_READ;
        default:
            return QEB_ERR_INTERNAL;
    }
}

// The growing structs' rule (qeb.h): a caller's `size` covers at least the
// first field after it and at most this library's layout; fields beyond it
// are read as 0, and nothing is written at or past it.
template <typename T, typename F>
size_t end_of(F T::*field)
{
    static const T probe{};
    return static_cast<size_t>(reinterpret_cast<const char*>(&(probe.*field)) -
                               reinterpret_cast<const char*>(&probe)) +
           sizeof(F);
}

template <typename T, typename F>
bool size_ok(size_t size, F T::*first)
{
    return size >= end_of(first) && size <= sizeof(T);
}

template <typename T, typename F>
F field_of(const T* in, F T::*field)
{
    return in->size >= end_of(field) ? in->*field : F{};
}

// The caller's `in` in this library's layout, given all its fields in order;
// false when its size is refused.
template <typename T, typename First, typename... Rest>
bool widen(const T* in, T* whole, First T::*first, Rest T::*... rest)
{
    if (!size_ok(in->size, first))
        return false;
    *whole = T{};
    whole->size = sizeof *whole;
    whole->*first = field_of(in, first);
    ((whole->*rest = field_of(in, rest)), ...);
    return true;
}

// `filled` into the caller's struct at `out`, whose `size` is `size`.
template <typename T>
void give(T filled, void* out, size_t size)
{
    filled.size = size < sizeof filled ? size : sizeof filled;
    std::memcpy(out, &filled, filled.size);
}

bool make_settings(const qeb_unpack_settings* in, UnpackSettings* out)
{
    *out = UnpackSettings{};
    if (in == nullptr)
        return true;
    qeb_unpack_settings s;
    if (!widen(in, &s, &qeb_unpack_settings::key, &qeb_unpack_settings::history,
               &qeb_unpack_settings::method) ||
        s.key > 0xFFFF || s.method > 2 ||
        (s.history != 0 && (s.history < MIN_HISTORY_LEN || s.history > 0xFFFF)))
        return false;
    out->lit_key = static_cast<uint16_t>(s.key);
    out->stream_method = s.method == 0 ? 1 : s.method;
    if (s.history != 0)
        out->history_len = static_cast<uint16_t>(s.history);
    return true;
}

// The input from the offset on; an offset at or past the end is an empty
// input, which the header check refuses.
bool memory_input(const void* data, size_t len, size_t offset, InputSource* source)
{
    if (data == nullptr && len != 0)
        return false;
    if (offset >= len)
        *source = memory_source(nullptr, 0);
    else
        *source = memory_source(static_cast<const uint8_t*>(data) + offset, len - offset);
    return true;
}

struct BufferSink {
    uint8_t* out;
    size_t capacity;
    uint64_t produced;
};

void buffer_write(void* opaque, const uint8_t* data, size_t len)
{
    BufferSink* s = static_cast<BufferSink*>(opaque);
    // Pieces the window put straight into out are in place already.
    if (s->produced < s->capacity && data != s->out + s->produced) {
        size_t room = s->capacity - static_cast<size_t>(s->produced);
        std::memcpy(s->out + s->produced, data, len < room ? len : room);
    }
    s->produced += len;
}

struct CallbackSink {
    qeb_write_fn write;
    void* opaque;
    bool refused;
    uint64_t produced;
};

void callback_write(void* opaque, const uint8_t* data, size_t len)
{
    CallbackSink* s = static_cast<CallbackSink*>(opaque);
    s->produced += len;
    if (!s->refused && len != 0 && s->write(s->opaque, data, len) != 0)
        s->refused = true;
}

qeb_result unpack_file(const char* input_path, uint64_t offset, uint64_t length,
                       const UnpackSettings& settings, const char* output_path, uint64_t* out_len)
{
    OpenedInput in;
    if (open_input_path(input_path, offset, InputUse::IMAGE, 0, &in) != OpenStatus::OPENED)
        return QEB_ERR_READ;
    InputSource source = in.source;
    if (length != 0 && length < source.len)
        source.len = length;
    // Created once the checks before decoding have passed.
    FileTarget target;
    target.name = output_path;
    target.rules.protect = &in.identity;
    target.rules.protect_count = 1;
    target.rules.keep_owner = true;
    UnpackReport report;
    UnpackResult result = unpack_source(source, settings, file_target_sink(&target), &report);
    WriteStatus status = finish_file_target(&target, result == RESULT_OK);
    if (result != RESULT_OK)
        return from_unpack_result(result);
    if (target.no_memory)
        return QEB_ERR_NO_MEMORY;
    if (status == WriteStatus::CANNOT_WRITE)
        return QEB_ERR_WRITE;
    if (status != WriteStatus::WRITTEN)
        return QEB_ERR_CREATE;
    if (out_len != nullptr)
        *out_len = report.produced;
    return QEB_OK;
}

bool make_pack_options(const qeb_pack_options* in, PackOptions* out)
{
    *out = PackOptions{};
    if (in == nullptr)
        return true;
    qeb_pack_options o;
    if (!widen(in, &o, &qeb_pack_options::method, &qeb_pack_options::key, &qeb_pack_options::level,
               &qeb_pack_options::threads) ||
        o.method > 2 || o.key > 0xFFFF ||
        (o.level != QEB_LEVEL_BEST && o.level != QEB_LEVEL_FAST && o.level != QEB_LEVEL_MAX))
        return false;
    out->method = o.method == 0 ? 1 : o.method;
    out->key = static_cast<uint16_t>(o.key);
    out->level = o.level == QEB_LEVEL_FAST  ? PACK_FAST
                 : o.level == QEB_LEVEL_MAX ? PACK_MAX
                                            : PACK_BEST;
    out->threads = o.threads == QEB_THREADS_PER_CORE ? 0 : o.threads == 0 ? 1 : o.threads;
    return true;
}

// With fit, packs to at most fit->max_size bytes (pack_to_fit's level and
// smallest size go back through it).
struct FitRequest {
    uint64_t max_size;
    PackLevel level;
    uint64_t smallest;
};

qeb_result pack(const void* data, size_t len, const qeb_pack_options* options,
                std::vector<uint8_t>* archive, FitRequest* fit = nullptr)
{
    PackOptions o;
    if ((data == nullptr && len != 0) || !make_pack_options(options, &o))
        return QEB_ERR_INVALID_ARGUMENT;
    static const uint8_t nothing = 0;
    const uint8_t* bytes = len != 0 ? static_cast<const uint8_t*>(data) : &nothing;
    PackResult r = fit == nullptr ? pack_archive(bytes, len, o, archive)
                                  : pack_to_fit(bytes, len, o, fit->max_size, archive, &fit->level,
                                                &fit->smallest);
    switch (r) {
        case PackResult::OK:
            return QEB_OK;
        case PackResult::TOO_LARGE:
        case PackResult::BAD_METHOD:
            return QEB_ERR_INVALID_ARGUMENT;
        case PackResult::TOO_BIG:
            return QEB_ERR_DOES_NOT_FIT;
        case PackResult::INTERNAL_ERROR:
            break;
    }
    return QEB_ERR_INTERNAL;
}

// qeb_pack and qeb_pack_fit: the archive into the caller's buffer.
qeb_result pack_into(const void* data, size_t len, const qeb_pack_options* options, FitRequest* fit,
                     void* out, size_t capacity, size_t* out_len, unsigned* level)
{
    if (out_len != nullptr)
        *out_len = 0;
    if (out == nullptr && capacity != 0)
        return QEB_ERR_INVALID_ARGUMENT;
    try {
        std::vector<uint8_t> archive;
        qeb_result result = pack(data, len, options, &archive, fit);
        if (fit != nullptr && level != nullptr)
            *level = fit->level == PACK_FAST  ? QEB_LEVEL_FAST
                     : fit->level == PACK_MAX ? QEB_LEVEL_MAX
                                              : QEB_LEVEL_BEST;
        if (result == QEB_ERR_DOES_NOT_FIT && out_len != nullptr)
            *out_len = static_cast<size_t>(fit->smallest);
        if (result != QEB_OK)
            return result;
        if (out_len != nullptr)
            *out_len = archive.size();
        if (archive.size() > capacity)
            return QEB_ERR_BUFFER_TOO_SMALL;
        std::memcpy(out, archive.data(), archive.size());
        return QEB_OK;
    } catch (const std::bad_alloc&) {
        return QEB_ERR_NO_MEMORY;
    } catch (...) {
        return QEB_ERR_INTERNAL;
    }
}

void fill_header(const ArchiveHeader& h, bool scrambled, qeb_header* out)
{
    out->size = sizeof *out;
    out->method = h.method;
    out->unpacked_size = h.target_len;
    out->packed_size = h.body_len;
    out->unpacked_crc = h.expect_out_crc;
    out->packed_crc = h.expect_body_crc;
    out->overlap_margin = h.overlap_margin;
    out->chunk_count = h.chunk_count;
    out->scrambled = scrambled ? 1 : 0;
}

struct ScanCall {
    qeb_found_fn on_found;
    void* opaque;
};

bool scan_hit(void* opaque, const ScanHit& hit)
{
    ScanCall* c = static_cast<ScanCall*>(opaque);
    qeb_header header;
    fill_header(hit.header, hit.scrambled, &header);
    const qeb_found found{sizeof found, hit.offset, &header};
    return c->on_found(c->opaque, &found) == 0;
}

qeb_result scan(const InputSource& source, qeb_found_fn on_found, void* opaque, uint64_t* count)
{
    ScanCall call{on_found, opaque};
    ScanOptions options;
    options.opaque = &call;
    options.on_hit = scan_hit;
    ScanSummary summary;
    UnpackResult result = scan_source(source, options, &summary);
    if (count != nullptr)
        *count = summary.hits;
    if (result != RESULT_OK)
        return from_unpack_result(result);
    return summary.hits != 0 ? QEB_OK : QEB_ERR_NOT_FOUND;
}

// Keys into the caller's array, `stride` bytes apart.
struct KeyList {
    void* keys;
    size_t stride;
    size_t capacity;
    size_t count;
};

void key_found(void* opaque, uint16_t key, double)
{
    auto* k = static_cast<KeyList*>(opaque);
    if (k->count < k->capacity)
        std::memcpy(static_cast<unsigned char*>(k->keys) + k->count * k->stride, &key, sizeof key);
    ++k->count;
}

void key_scored(void* opaque, uint16_t key, double bits_per_byte)
{
    auto* k = static_cast<KeyList*>(opaque);
    if (k->count < k->capacity)
        give(qeb_key_score{0, key, bits_per_byte},
             static_cast<unsigned char*>(k->keys) + k->count * k->stride, k->stride);
    ++k->count;
}

// The search both key functions run; the keys go to `list` through `on_key`.
qeb_result search_keys(const void* data, size_t len, size_t offset,
                       const qeb_unpack_settings* settings, KeyList* list,
                       void (*on_key)(void*, uint16_t, double), KeySearch* search)
{
    InputSource source;
    KeySearchOptions options;
    if (!memory_input(data, len, offset, &source) || !make_settings(settings, &options.settings) ||
        (list->keys == nullptr && list->capacity != 0))
        return QEB_ERR_INVALID_ARGUMENT;
    try {
        options.opaque = list;
        options.on_key = on_key;
        *search = find_keys(source, options);
        switch (search->outcome) {
            case KEYS_NOT_NEEDED:
                return QEB_OK;
            case KEYS_BROKEN:
                return QEB_ERR_CRC;
            case KEYS_UNREADABLE:
                return from_unpack_result(search->result);
            case KEYS_SEARCHED:
                break;
        }
        if (list->count == 0)
            return QEB_ERR_NOT_FOUND;
        return list->count > list->capacity ? QEB_ERR_BUFFER_TOO_SMALL : QEB_OK;
    } catch (const std::bad_alloc&) {
        return QEB_ERR_NO_MEMORY;
    } catch (...) {
        return QEB_ERR_INTERNAL;
    }
}

}  // namespace

extern "C" {

const char* qeb_version(void)
{
    return QEB_VERSION_STRING;
}

const char* qeb_strerror(qeb_result result)
{
    switch (result) {
        case QEB_OK:
            return "success";
        case QEB_ERR_CORRUPTED:
            return "corrupted input data (packed CRC-16 mismatch)";
        case QEB_ERR_CRC:
            return "CRC check failed";
        case QEB_ERR_BAD_MAGIC:
            return "wrong QEB header (no magic)";
        case QEB_ERR_BAD_SIZE:
            return "wrong QEB header (packed size past the end of the input)";
        case QEB_ERR_KEY_REQUIRED:
            return "decryption key required";
        case QEB_ERR_NO_MEMORY:
            return "not enough memory";
        case QEB_ERR_READ:
            return "cannot read input";
        case QEB_ERR_WRITE:
            return "cannot write output";
        case QEB_ERR_CREATE:
            return "cannot create output file";
        case QEB_ERR_BUFFER_TOO_SMALL:
            return "buffer too small";
        case QEB_ERR_INVALID_ARGUMENT:
            return "invalid argument";
        case QEB_ERR_INTERNAL:
            return "internal error";
        case QEB_ERR_NOT_FOUND:
            return "not found";
        case QEB_ERR_DOES_NOT_FIT:
            return "does not fit in the size asked for";
    }
    return "unknown result";
}

qeb_result qeb_read_header(const void* data, size_t len, size_t offset, qeb_header* header)
{
    InputSource source;
    if (header == nullptr || !size_ok(header->size, &qeb_header::method) ||
        !memory_input(data, len, offset, &source))
        return QEB_ERR_INVALID_ARGUMENT;
    ArchiveHeader h;
    UnpackResult result = check_header(source.data, source.len, &h);
    if (result == RESULT_BAD_MAGIC)
        return QEB_ERR_BAD_MAGIC;
    qeb_header filled;
    fill_header(h, scrambled_at(source, h), &filled);
    give(filled, header, header->size);
    return from_unpack_result(result);
}

qeb_result qeb_unpack_to_buffer(const void* data, size_t len, size_t offset,
                                const qeb_unpack_settings* settings, void* out, size_t capacity,
                                size_t* out_len)
{
    if (out_len != nullptr)
        *out_len = 0;
    InputSource source;
    UnpackSettings s;
    if (!memory_input(data, len, offset, &source) || !make_settings(settings, &s) ||
        (out == nullptr && capacity != 0))
        return QEB_ERR_INVALID_ARGUMENT;
    try {
        BufferSink bs{static_cast<uint8_t*>(out), capacity, 0};
        OutputSink sink;
        sink.opaque = &bs;
        sink.write = buffer_write;
        sink.direct = bs.out;
        sink.direct_capacity = capacity;
        UnpackResult result = unpack_source(source, s, sink);
        if (result != RESULT_OK)
            return from_unpack_result(result);
        if (out_len != nullptr)
            *out_len = static_cast<size_t>(bs.produced);
        return bs.produced > capacity ? QEB_ERR_BUFFER_TOO_SMALL : QEB_OK;
    } catch (const std::bad_alloc&) {
        return QEB_ERR_NO_MEMORY;
    } catch (...) {
        return QEB_ERR_INTERNAL;
    }
}

qeb_result qeb_unpack_to_callback(const void* data, size_t len, size_t offset,
                                  const qeb_unpack_settings* settings, qeb_write_fn write,
                                  void* opaque, size_t* out_len)
{
    if (out_len != nullptr)
        *out_len = 0;
    InputSource source;
    UnpackSettings s;
    if (write == nullptr || !memory_input(data, len, offset, &source) ||
        !make_settings(settings, &s))
        return QEB_ERR_INVALID_ARGUMENT;
    try {
        CallbackSink cs{write, opaque, false, 0};
        OutputSink sink;
        sink.opaque = &cs;
        sink.write = callback_write;
        UnpackResult result = unpack_source(source, s, sink);
        if (out_len != nullptr)
            *out_len = static_cast<size_t>(cs.produced);
        if (result != RESULT_OK)
            return from_unpack_result(result);
        return cs.refused ? QEB_ERR_WRITE : QEB_OK;
    } catch (const std::bad_alloc&) {
        return QEB_ERR_NO_MEMORY;
    } catch (...) {
        return QEB_ERR_INTERNAL;
    }
}

qeb_result qeb_unpack_file(const char* input_path, uint64_t offset, uint64_t length,
                           const qeb_unpack_settings* settings, const char* output_path,
                           uint64_t* out_len)
{
    if (out_len != nullptr)
        *out_len = 0;
    UnpackSettings s;
    if (input_path == nullptr || output_path == nullptr || !make_settings(settings, &s))
        return QEB_ERR_INVALID_ARGUMENT;
    try {
        return unpack_file(input_path, offset, length, s, output_path, out_len);
    } catch (const std::bad_alloc&) {
        return QEB_ERR_NO_MEMORY;
    } catch (...) {
        return QEB_ERR_INTERNAL;
    }
}

qeb_result qeb_pack(const void* data, size_t len, const qeb_pack_options* options, void* out,
                    size_t capacity, size_t* out_len)
{
    return pack_into(data, len, options, nullptr, out, capacity, out_len, nullptr);
}

qeb_result qeb_pack_fit(const void* data, size_t len, const qeb_pack_options* options,
                        uint64_t max_size, void* out, size_t capacity, size_t* out_len,
                        unsigned* level)
{
    FitRequest fit{max_size, PACK_BEST, 0};
    return pack_into(data, len, options, &fit, out, capacity, out_len, level);
}

qeb_result qeb_pack_to_callback(const void* data, size_t len, const qeb_pack_options* options,
                                qeb_write_fn write, void* opaque)
{
    if (write == nullptr)
        return QEB_ERR_INVALID_ARGUMENT;
    try {
        std::vector<uint8_t> archive;
        qeb_result result = pack(data, len, options, &archive);
        if (result != QEB_OK)
            return result;
        return write(opaque, archive.data(), archive.size()) == 0 ? QEB_OK : QEB_ERR_WRITE;
    } catch (const std::bad_alloc&) {
        return QEB_ERR_NO_MEMORY;
    } catch (...) {
        return QEB_ERR_INTERNAL;
    }
}

qeb_result qeb_scan_buffer(const void* data, size_t len, qeb_found_fn on_found, void* opaque,
                           uint64_t* count)
{
    if (count != nullptr)
        *count = 0;
    InputSource source;
    if (on_found == nullptr || !memory_input(data, len, 0, &source))
        return QEB_ERR_INVALID_ARGUMENT;
    try {
        return scan(source, on_found, opaque, count);
    } catch (const std::bad_alloc&) {
        return QEB_ERR_NO_MEMORY;
    } catch (...) {
        return QEB_ERR_INTERNAL;
    }
}

qeb_result qeb_scan_file(const char* path, qeb_found_fn on_found, void* opaque, uint64_t* count)
{
    if (count != nullptr)
        *count = 0;
    if (path == nullptr || on_found == nullptr)
        return QEB_ERR_INVALID_ARGUMENT;
    OpenedInput in;
    if (open_input_path(path, 0, InputUse::IMAGE, 0, &in) != OpenStatus::OPENED)
        return QEB_ERR_READ;
    qeb_result result;
    try {
        result = scan(in.source, on_found, opaque, count);
    } catch (const std::bad_alloc&) {
        result = QEB_ERR_NO_MEMORY;
    } catch (...) {
        result = QEB_ERR_INTERNAL;
    }
    return result;
}

qeb_result qeb_find_keys(const void* data, size_t len, size_t offset,
                         const qeb_unpack_settings* settings, uint16_t* keys, size_t capacity,
                         size_t* count)
{
    KeyList list{keys, sizeof *keys, capacity, 0};
    KeySearch search;
    qeb_result result = search_keys(data, len, offset, settings, &list, key_found, &search);
    if (count != nullptr)
        *count = list.count;
    return result;
}

qeb_result qeb_rank_keys(const void* data, size_t len, size_t offset,
                         const qeb_unpack_settings* settings, qeb_key_score* keys, size_t capacity,
                         qeb_key_ranking* ranking)
{
    if (ranking == nullptr || !size_ok(ranking->size, &qeb_key_ranking::count) ||
        (keys != nullptr && capacity != 0 && !size_ok(keys[0].size, &qeb_key_score::key)))
        return QEB_ERR_INVALID_ARGUMENT;
    KeyList list{keys, capacity != 0 && keys != nullptr ? keys[0].size : 0, capacity, 0};
    KeySearch search;
    qeb_result result = search_keys(data, len, offset, settings, &list, key_scored, &search);
    if (result == QEB_ERR_INVALID_ARGUMENT)
        return result;
    qeb_key_ranking out{};
    out.count = list.count;
    out.ambiguous = search.ambiguous ? 1 : 0;
    out.margin_bits = search.margin_bits;
    out.scored_bytes = search.scored_bytes;
    out.same_bytes = search.same_bytes;
    give(out, ranking, ranking->size);
    return result;
}

}  // extern "C"
