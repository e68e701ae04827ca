/*
 * qeb: read, unpack, pack and find QEB archives.
 *
 * A QEB archive is an 18-byte header (the magic "QEB", a method number, the
 * unpacked and packed sizes and a CRC-16 of each, big-endian) followed by
 * the packed stream. An archive may stand anywhere in a larger buffer or
 * file; every function that reads one takes the offset of its header.
 *
 * Plain C (C89 and later, with <stdint.h>) and C++. Link with -lqeb (see
 * qeb.pc) or, from CMake, find_package(qeb 1.0) and the target qeb::qeb.
 *
 * Common rules:
 * - Every function returns a qeb_result (qeb_version and qeb_strerror
 *   excepted). No function aborts, throws, or prints; the library keeps no
 *   global state, so every function is thread-safe as long as separate
 *   calls do not write to the same objects.
 * - Pointers are borrowed for the length of the call only; the library
 *   never keeps one, never frees what the caller passes and never returns
 *   memory the caller must free.
 * - Memory: unpacking allocates one work area per call, about 128 KiB, or
 *   1.1 MiB for an archive that unpacks to 1 MiB or more (qeb_unpack_file
 *   then also writes from a thread of its own, with 3 MiB of buffers), and
 *   nothing that grows with the archive (with qeb_unpack_file an output that
 *   is a FIFO or a device is the exception: it is held in memory until it
 *   is complete, at most 31,457,280 bytes); finding keys unpacks one run
 *   at a time in the same way. Packing allocates in proportion to its
 *   input: the match finder's tables and the archive under construction,
 *   about twice the input size at most. Scanning allocates a fixed work
 *   area of about 3 MiB. An allocation that fails gives QEB_ERR_NO_MEMORY.
 * - A write callback is never called with a zero length; it returns 0 to
 *   go on, anything else to refuse the data (see each function). Callbacks
 *   must return normally: no longjmp and no C++ exception through the
 *   library.
 * - Structs grow: each begins with `size_t size`, the number of its bytes
 *   the program knows, and gains fields only at its end, so that a program
 *   keeps working with every later libqeb.so.1. The program sets `size` to
 *   sizeof before the call (the QEB_..._INIT initialisers do it). The
 *   library refuses with QEB_ERR_INVALID_ARGUMENT a `size` that does not
 *   cover the field after it or that is larger than its own sizeof (garbage,
 *   or a program built against a newer header than the library: silently
 *   ignoring a setting would be worse); it reads only the fields that lie
 *   wholly within `size`, a missing one meaning what 0 means; it writes no
 *   byte at or past `size`, and sets the `size` of a struct it fills to the
 *   bytes it filled. In an array the first element's `size` is that of
 *   every element (the others need not be set). A struct the library hands
 *   to a callback has the library's own `size`.
 */
#ifndef QEB_QEB_H
#define QEB_QEB_H

#include <stddef.h>
#include <stdint.h>

#include <qeb/version.h>

/* QEB_API marks the exported functions. Define QEB_STATIC when linking the
 * static library on Windows; elsewhere it makes no difference. */
#if defined(QEB_STATIC)
#define QEB_API
#elif defined(_WIN32)
#if defined(QEB_BUILDING)
#define QEB_API __declspec(dllexport)
#else
#define QEB_API __declspec(dllimport)
#endif
#elif defined(__GNUC__) && __GNUC__ >= 4
#define QEB_API __attribute__((visibility("default")))
#else
#define QEB_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Results. The archive outcomes (4 to 10) have the numbers that QEB_dravlet
 * exits with for the same outcome.
 */
typedef enum qeb_result {
    QEB_OK = 0,
    /* The packed data's CRC-16 does not match the header: corrupted input. */
    QEB_ERR_CORRUPTED = 4,
    /* The same result, by the name doc/format.md uses. */
    QEB_ERR_PACKED_CRC = QEB_ERR_CORRUPTED,
    /* The unpacked data's CRC-16 does not match the header, or the stream is
     * broken (also: a wrong key). */
    QEB_ERR_CRC = 5,
    /* Wrong header: no "QEB" magic, or fewer than 18 bytes from the offset
     * on (an offset at or past the end included). */
    QEB_ERR_BAD_MAGIC = 6,
    /* Wrong header: the packed size reaches past the end of the input. */
    QEB_ERR_BAD_SIZE = 7,
    /* The archive is scrambled and no key was given. */
    QEB_ERR_KEY_REQUIRED = 10,
    /* Memory could not be allocated. */
    QEB_ERR_NO_MEMORY = -1,
    /* The input could not be opened or read (a directory included). */
    QEB_ERR_READ = -2,
    /* The output could not be written (disk full, a callback refused). */
    QEB_ERR_WRITE = -3,
    /* The output file could not be created, or may not be (see
     * qeb_unpack_file). */
    QEB_ERR_CREATE = -4,
    /* The caller's buffer is too small; the size needed is reported. */
    QEB_ERR_BUFFER_TOO_SMALL = -5,
    /* An argument is out of range or a required pointer is null. */
    QEB_ERR_INVALID_ARGUMENT = -6,
    /* A fault of the library itself, such as a packed archive that did not
     * unpack to its input. Nothing was written. */
    QEB_ERR_INTERNAL = -7,
    /* Nothing found: no archive in a scan, no key that unpacks an archive. */
    QEB_ERR_NOT_FOUND = -8,
    /* No level packs the data into the size asked for (qeb_pack_fit). */
    QEB_ERR_DOES_NOT_FIT = -9
} qeb_result;

/* The library's version, "MAJOR.MINOR.PATCH" (QEB_VERSION_STRING of the
 * library that was built, which may be newer than the header). Static
 * storage; never null. */
QEB_API const char* qeb_version(void);

/* A short English text for a result, such as "CRC check failed". Static
 * storage; never null (an unknown value gives "unknown result"). */
QEB_API const char* qeb_strerror(qeb_result result);

/* The most bytes an archive unpacks to, and the largest input qeb_pack
 * takes. */
#define QEB_MAX_UNPACKED_SIZE 31457280u

/* ---- Header ------------------------------------------------------------ */

typedef struct qeb_header {
    size_t size;             /* sizeof(qeb_header): see the common rules */
    unsigned method;         /* header byte 3 modulo 4: 1 and 2 unpack; 0 and 3 produce nothing */
    uint32_t unpacked_size;  /* as the header says; a stream may produce more (see
                                qeb_unpack_to_buffer) */
    uint32_t packed_size;    /* bytes after the header that the packed CRC-16 covers */
    unsigned unpacked_crc;   /* CRC-16/ARC of the unpacked data */
    unsigned packed_crc;     /* CRC-16/ARC of the packed data */
    unsigned overlap_margin; /* informative */
    unsigned chunk_count;    /* informative (low 8 bits) */
    int scrambled;           /* 1: the stream's flag says a key is needed (0 when the packed
                                data are empty or lie past the input) */
} qeb_header;

#define QEB_HEADER_INIT                            \
    {                                              \
        sizeof(qeb_header), 0, 0, 0, 0, 0, 0, 0, 0 \
    }

/*
 * Reads the header at `offset` of data[0..len). Only the 18 header bytes and
 * the first packed byte are looked at: the packed CRC is not checked.
 * Returns QEB_OK (*header filled), QEB_ERR_BAD_MAGIC, QEB_ERR_BAD_SIZE
 * (*header filled too: the fields are what the header says) or
 * QEB_ERR_INVALID_ARGUMENT (data null with len nonzero, header null or its
 * `size` refused).
 */
QEB_API qeb_result qeb_read_header(const void* data, size_t len, size_t offset, qeb_header* header);

/* ---- Unpacking --------------------------------------------------------- */

/*
 * Settings of an unpack run. QEB_UNPACK_SETTINGS_INIT (or a null pointer)
 * means: no key, the default history, configured method 1.
 */
typedef struct qeb_unpack_settings {
    size_t size; /* sizeof(qeb_unpack_settings): see the common rules */
    /* Key of a scrambled archive, 1 to 0xFFFF; 0: none. */
    unsigned key;
    /* History size in bytes, 0x400 to 0xFFFF, capped by the configured
     * method; 0: the cap itself. */
    unsigned history;
    /* Configured method: 1 caps the history at 0x8000 bytes, 2 at 0x1000;
     * 0 means 1. It does not choose the decoder: the header does. */
    unsigned method;
} qeb_unpack_settings;

#define QEB_UNPACK_SETTINGS_INIT             \
    {                                        \
        sizeof(qeb_unpack_settings), 0, 0, 0 \
    }

/* Receives produced bytes in order. Return 0 to go on; any other value
 * refuses the data: no more calls follow. */
typedef int (*qeb_write_fn)(void* opaque, const void* data, size_t len);

/*
 * Unpacks the archive whose header stands at `offset` of data[0..len) into
 * out[0..capacity). The archive may be followed by anything.
 *
 * How much a stream produces is known only once it is decoded: decoding
 * ends with the chunk in which the output reaches the header's unpacked
 * size, and that chunk is decoded whole, so a good stream may produce more
 * than the header says, whatever the header says: a header of 1 as well,
 * up to QEB_MAX_UNPACKED_SIZE bytes (a stream that would produce more is
 * broken and fails with QEB_ERR_CRC). A buffer of qeb_read_header's
 * unpacked_size fits the usual archive; one of QEB_MAX_UNPACKED_SIZE bytes
 * fits every archive.
 *
 * The bytes are decoded straight into out while they fit. On QEB_OK,
 * *out_len (may be null) is the number of bytes written, and nothing of out
 * past them is touched. On
 * QEB_ERR_BUFFER_TOO_SMALL the archive is good but produces more than
 * `capacity` bytes: out holds the first `capacity` of them, nothing was
 * written past out[capacity - 1], and *out_len is the size needed (a second
 * call with a buffer of that size gives QEB_OK). An archive that fails is
 * reported as such whatever the capacity. On any other result the contents
 * of out are unspecified and *out_len is 0. out may be null when capacity
 * is 0.
 *
 * Results: QEB_OK, QEB_ERR_CORRUPTED, QEB_ERR_CRC, QEB_ERR_BAD_MAGIC,
 * QEB_ERR_BAD_SIZE, QEB_ERR_KEY_REQUIRED, QEB_ERR_BUFFER_TOO_SMALL,
 * QEB_ERR_NO_MEMORY, QEB_ERR_INVALID_ARGUMENT (a setting out of range,
 * the settings' `size` refused, or a null pointer with a nonzero length).
 */
QEB_API qeb_result qeb_unpack_to_buffer(const void* data, size_t len, size_t offset,
                                        const qeb_unpack_settings* settings, void* out,
                                        size_t capacity, size_t* out_len);

/*
 * Unpacks like qeb_unpack_to_buffer, but hands the bytes to `write` as they
 * are produced, in pieces of up to 64 KiB. The bytes arrive before the
 * unpacked CRC-16 is known: unless the result is QEB_OK they must be
 * dropped. *out_len (may be null) is the number of bytes produced.
 *
 * Results: as qeb_unpack_to_buffer without QEB_ERR_BUFFER_TOO_SMALL, and
 * QEB_ERR_WRITE when the archive is good but `write` refused the data (an
 * archive failure is reported first).
 */
QEB_API qeb_result qeb_unpack_to_callback(const void* data, size_t len, size_t offset,
                                          const qeb_unpack_settings* settings, qeb_write_fn write,
                                          void* opaque, size_t* out_len);

/*
 * Unpacks the archive at `offset` of the file `input_path` to the file
 * `output_path`. `length` limits the input to that many bytes from the
 * offset on (0: to the end of the file); the archive may be followed by
 * anything. *out_len (may be null) is the number of bytes written.
 *
 * The rules of the tools: the input is read with positioned reads and
 * never changed. The output is written to a new temporary file beside it
 * (".qeb<pid>-<n>.tmp", never readable by more than the final file would
 * be) that replaces `output_path` only once it is completely written; on
 * any failure nothing is left behind and an existing output is untouched.
 * A symbolic link to a regular file is written through; a FIFO or a device
 * is written in place, and only once the data are complete. Refused with
 * QEB_ERR_CREATE: the input file itself (by device and inode, links
 * included), a dangling link or a link loop, a directory, a file a plain
 * create could not open for writing. The library installs no signal
 * handler: a process killed while unpacking may leave the temporary file.
 *
 * Results: QEB_OK, the archive outcomes of qeb_unpack_to_buffer,
 * QEB_ERR_READ (the input cannot be opened or read, or is not read by
 * position: a FIFO, a pipe or a terminal, refused without waiting),
 * QEB_ERR_CREATE, QEB_ERR_WRITE, QEB_ERR_NO_MEMORY, QEB_ERR_INVALID_ARGUMENT.
 */
QEB_API qeb_result qeb_unpack_file(const char* input_path, uint64_t offset, uint64_t length,
                                   const qeb_unpack_settings* settings, const char* output_path,
                                   uint64_t* out_len);

/* ---- Packing ----------------------------------------------------------- */

typedef enum qeb_level {
    QEB_LEVEL_BEST = 0, /* smaller archives (the default) */
    QEB_LEVEL_FAST = 1, /* greedy matching */
    QEB_LEVEL_MAX = 2   /* the smallest archive the packer finds, never larger than
                           best's; several times slower */
} qeb_level;

/* QEB_PACK_OPTIONS_INIT (or a null pointer) means: method 1, no key, best. */
typedef struct qeb_pack_options {
    size_t size;     /* sizeof(qeb_pack_options): see the common rules */
    unsigned method; /* 1 (Huffman tables per chunk) or 2 (fixed codes); 0 means 1 */
    unsigned key;    /* 1 to 0xFFFF scrambles the literals with it; 0: none */
    unsigned level;  /* a qeb_level */
    /* Threads to pack on: 0 or 1, one; QEB_THREADS_PER_CORE, one per core.
     * With more than one, an input of 768 KiB or more is parsed in pieces side by
     * side: the archive is the same for every count above 1; with method 1
     * each piece is parsed harder, so it came out no larger than the
     * one-thread archive on every input measured (method 2 gives the same
     * archive). Each thread takes a few MiB more. */
    unsigned threads;
} qeb_pack_options;

#define QEB_THREADS_PER_CORE 0xFFFFFFFFu

#define QEB_PACK_OPTIONS_INIT                             \
    {                                                     \
        sizeof(qeb_pack_options), 0, 0, QEB_LEVEL_BEST, 0 \
    }

/*
 * Packs data[0..len) into a whole archive (header and stream) in
 * out[0..capacity). Every archive is unpacked again before it is handed
 * over, and must give back exactly the input.
 *
 * On QEB_OK, *out_len (may be null) is the archive's size. On
 * QEB_ERR_BUFFER_TOO_SMALL, *out_len is the size needed and out is
 * untouched (a second call packs again; qeb_pack_to_callback does not need
 * the size beforehand).
 *
 * Results: QEB_OK, QEB_ERR_BUFFER_TOO_SMALL, QEB_ERR_NO_MEMORY,
 * QEB_ERR_INTERNAL, QEB_ERR_INVALID_ARGUMENT (an option out of range, the
 * options' `size` refused, len above QEB_MAX_UNPACKED_SIZE, a null pointer
 * with a nonzero length).
 */
QEB_API qeb_result qeb_pack(const void* data, size_t len, const qeb_pack_options* options,
                            void* out, size_t capacity, size_t* out_len);

/*
 * Packs like qeb_pack and hands the whole archive to `write` in one call.
 * Results: as qeb_pack without QEB_ERR_BUFFER_TOO_SMALL, and QEB_ERR_WRITE
 * when `write` refused it.
 */
QEB_API qeb_result qeb_pack_to_callback(const void* data, size_t len,
                                        const qeb_pack_options* options, qeb_write_fn write,
                                        void* opaque);

/*
 * Packs like qeb_pack at the fastest level, from options->level (fast,
 * best, max in that order; null or QEB_PACK_OPTIONS_INIT starts at best)
 * up to max, whose archive holds at most max_size bytes, header included.
 * *level (may be null) is the qeb_level used. On QEB_ERR_DOES_NOT_FIT,
 * *out_len is the size of the smallest archive found and out is untouched;
 * it misses by *out_len - max_size bytes.
 *
 * Results: those of qeb_pack, and QEB_ERR_DOES_NOT_FIT.
 */
QEB_API qeb_result qeb_pack_fit(const void* data, size_t len, const qeb_pack_options* options,
                                uint64_t max_size, void* out, size_t capacity, size_t* out_len,
                                unsigned* level);

/* ---- Finding archives and keys ------------------------------------------ */

/* An archive found. The header stands apart, so that both may grow. */
typedef struct qeb_found {
    size_t size;              /* the library's sizeof(qeb_found) */
    uint64_t offset;          /* of the header, from the start of the buffer or file */
    const qeb_header* header; /* scrambled: whether unpacking it needs a key */
} qeb_found;

/* Receives each archive found, in increasing offset order. Return 0 to go
 * on, anything else to stop the scan. `found` and its header are valid
 * during the call only: keep a copy of the header, not the pointer. */
typedef int (*qeb_found_fn)(void* opaque, const qeb_found* found);

/*
 * Lists every archive in data[0..len): every offset where a header stands
 * that a packer could have written (method 1 or 2, an unpacked size of at
 * most QEB_MAX_UNPACKED_SIZE, sizes that the method's codes allow for each
 * other) and whose packed CRC-16 matches the bytes behind it. Archives may
 * overlap; none is unpacked. The work is linear in len for any input whose
 * candidates fit the fixed work area, and bounded for any input.
 * *count (may be null) is the number of archives reported.
 *
 * Results: QEB_OK (at least one reported, or `on_found` stopped the scan),
 * QEB_ERR_NOT_FOUND (none), QEB_ERR_NO_MEMORY, QEB_ERR_INVALID_ARGUMENT
 * (on_found null, or data null with len nonzero).
 */
QEB_API qeb_result qeb_scan_buffer(const void* data, size_t len, qeb_found_fn on_found,
                                   void* opaque, uint64_t* count);

/*
 * Scans the whole file at `path` as qeb_scan_buffer does, reading it through
 * the work area (any size, a block device included). Archives reported
 * before a read error stand. A FIFO, a pipe or a terminal cannot be read by
 * position: it gives QEB_ERR_READ at once, without waiting for a writer.
 * Results: those of qeb_scan_buffer and QEB_ERR_READ.
 */
QEB_API qeb_result qeb_scan_file(const char* path, qeb_found_fn on_found, void* opaque,
                                 uint64_t* count);

/*
 * Finds the keys that unpack the scrambled archive at `offset` of
 * data[0..len): the keys whose output has the header's CRC-16 are solved
 * for (output CRCs are linear in the key), about 20 unpack runs in all
 * whatever the number of keys. When several keys give the header's CRC-16
 * (the CRC cannot tell them apart: each unpacks with QEB_OK, to different
 * bytes), they are ranked by how plausible their output is, the most
 * plausible first (see qeb_rank_keys, which also says whether the ranking
 * is clear). `settings` (may be null) gives the history and configured
 * method; its key is ignored. The keys go to keys[0..capacity); *count (may
 * be null) is the number found. A buffer of 65535 keys always fits.
 *
 * Results: QEB_OK (*count keys; 0 when the archive is not scrambled and
 * unpacks without a key), QEB_ERR_NOT_FOUND (scrambled, and no key gives
 * the header's CRC-16), QEB_ERR_BUFFER_TOO_SMALL (the first `capacity`
 * keys written, *count says how many there are), QEB_ERR_CRC (the stream
 * is broken whatever the key), the header and packed-CRC results of
 * qeb_unpack_to_buffer, QEB_ERR_NO_MEMORY, QEB_ERR_INVALID_ARGUMENT.
 */
QEB_API qeb_result qeb_find_keys(const void* data, size_t len, size_t offset,
                                 const qeb_unpack_settings* settings, uint16_t* keys,
                                 size_t capacity, size_t* count);

/* A key and the score of its output. */
typedef struct qeb_key_score {
    size_t size; /* sizeof(qeb_key_score), in the first element of an array */
    uint16_t key;
    /* Order-0 entropy of the first bytes of its output (at most 4 MiB), in
     * bits per byte: lower is more plausible. */
    double bits_per_byte;
} qeb_key_score;

#define QEB_KEY_SCORE_INIT            \
    {                                 \
        sizeof(qeb_key_score), 0, 0.0 \
    }

/* What qeb_rank_keys found. */
typedef struct qeb_key_ranking {
    size_t size; /* sizeof(qeb_key_ranking): see the common rules */
    /* Keys found: those whose output has the header's CRC-16. */
    size_t count;
    /* 1 when a key that gives other bytes than the first scores close to
     * it: the archive does not tell its key, and taking the first one is a
     * guess. 0 otherwise. */
    int ambiguous;
    /* The first key's lead over the best key that gives other bytes, in
     * bits over the literal bytes among the scored bytes (0 when there is
     * none). */
    double margin_bits;
    /* Output bytes that the scores look at. */
    uint64_t scored_bytes;
    /* Keys found that give the very same bytes as the first, the first
     * included (1 when the output is longer than the scored bytes): any of
     * them will do. */
    size_t same_bytes;
} qeb_key_ranking;

#define QEB_KEY_RANKING_INIT                     \
    {                                            \
        sizeof(qeb_key_ranking), 0, 0, 0.0, 0, 0 \
    }

/*
 * Finds the keys as qeb_find_keys does and gives each with its score, the
 * most plausible first (equal scores: the lower key first), in
 * keys[0..capacity); *ranking says how many there are and whether the
 * first is clearly the right one. On text, executables and tar pieces the
 * first key gives the packed bytes in over 99 of 100 archives; data that
 * looks random (compressed images, for instance) cannot tell, and then
 * `ambiguous` is set.
 *
 * Results: those of qeb_find_keys, and QEB_ERR_INVALID_ARGUMENT when
 * `ranking` is null, or its `size` or that of keys[0] (capacity nonzero) is
 * refused.
 */
QEB_API qeb_result qeb_rank_keys(const void* data, size_t len, size_t offset,
                                 const qeb_unpack_settings* settings, qeb_key_score* keys,
                                 size_t capacity, qeb_key_ranking* ranking);

#ifdef __cplusplus
}
#endif

#endif /* QEB_QEB_H */
