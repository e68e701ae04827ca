#include "archive/crc16.h"

#include <bit>
#include <cstring>

#ifdef QEB_CRC16_CLMUL
#include <immintrin.h>
#endif

namespace qeb {

namespace {

// SLICE[k][b]: the CRC of byte b followed by k zero bytes, so up to sixteen
// bytes fold into the CRC with independent lookups.
constexpr int SLICES = 16;
constexpr std::array<std::array<uint16_t, 256>, SLICES> SLICE = [] {
    std::array<std::array<uint16_t, 256>, SLICES> t{};
    t[0] = CRC16_TABLE;
    for (int k = 1; k < SLICES; ++k)
        for (unsigned b = 0; b < 256; ++b)
            t[k][b] = static_cast<uint16_t>((t[k - 1][b] >> 8) ^ CRC16_TABLE[t[k - 1][b] & 0xFF]);
    return t;
}();

inline uint64_t load_le64(const uint8_t* p)
{
    uint64_t v = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&v, p, sizeof v);
    } else {
        for (int i = 7; i >= 0; --i)
            v = v << 8 | p[i];
    }
    return v;
}

// Fewer than sixteen bytes: one lookup each, none waiting on another.
uint16_t crc16_tail(uint16_t crc, const uint8_t* p, size_t n)
{
    if (n == 0)
        return crc;
    if (n == 1)
        return crc16_step(crc, p[0]);
    uint16_t c = 0;
    for (size_t k = 2; k < n; ++k)
        c = static_cast<uint16_t>(c ^ SLICE[n - 1 - k][p[k]]);
    return static_cast<uint16_t>(c ^ SLICE[n - 1][(p[0] ^ crc) & 0xFF] ^
                                 SLICE[n - 2][(p[1] ^ (crc >> 8)) & 0xFF]);
}

}  // namespace

uint16_t crc16_update_portable(uint16_t crc, const uint8_t* p, size_t n)
{
    for (; n >= SLICES; n -= SLICES, p += SLICES) {
        const uint64_t lo = load_le64(p);
        const uint64_t hi = load_le64(p + 8);
        // Four partial sums, so the lookups are not one chain of xors; the
        // old CRC meets only the first two bytes and joins last.
        uint32_t s[4] = {0, 0, 0, 0};
        for (int k = 2; k < 8; ++k)
            s[k & 3] ^= SLICE[15 - k][(lo >> (8 * k)) & 0xFF];
        for (int k = 0; k < 8; ++k)
            s[k & 3] ^= SLICE[7 - k][(hi >> (8 * k)) & 0xFF];
        const uint32_t head =
            SLICE[15][(lo ^ crc) & 0xFF] ^ SLICE[14][((lo >> 8) ^ (crc >> 8)) & 0xFF];
        crc = static_cast<uint16_t>((s[0] ^ s[1]) ^ (s[2] ^ s[3]) ^ head);
    }
    return crc16_tail(crc, p, n);
}

#ifdef QEB_CRC16_CLMUL

namespace {

// Polynomials over GF(2) with bit d the coefficient of x^d.
constexpr uint32_t POLY = 0x18005;

constexpr uint64_t x_pow_mod(unsigned e)
{
    uint32_t r = 1;
    for (; e != 0; --e) {
        r <<= 1;
        if (r & 0x10000)
            r ^= POLY;
    }
    return r;
}

// floor(x^e / P) without its x^64 term.
constexpr uint64_t x_pow_div(unsigned e)
{
    uint32_t r = 1;
    uint64_t q = 0;
    for (; e != 0; --e) {
        r <<= 1;
        q <<= 1;
        if (r & 0x10000) {
            r ^= POLY;
            q |= 1;
        }
    }
    return q;
}

// Reflected data holds x^63 in bit 0 of each 64-bit half, so every constant
// is stored the same way. A carry-less product of two such halves then holds
// A*B*x in a 128-bit lane whose bit 0 is x^127: each constant carries one
// power of x less than it stands for.
constexpr uint64_t reflect64(uint64_t v)
{
    uint64_t r = 0;
    for (int i = 0; i < 64; ++i)
        if ((v >> i) & 1)
            r |= uint64_t{1} << (63 - i);
    return r;
}

// Moving a lane D bits further on multiplies its high half (the low qword)
// by x^(D+64) and its low half by x^D, both mod P.
struct Fold {
    uint64_t high;  // x^(D+63) mod P, reflected
    uint64_t low;   // x^(D-1) mod P, reflected
};

constexpr Fold fold_by(unsigned bits)
{
    return {reflect64(x_pow_mod(bits + 63)), reflect64(x_pow_mod(bits - 1))};
}

constexpr Fold FOLD_128 = fold_by(128);
constexpr Fold FOLD_256 = fold_by(256);
constexpr Fold FOLD_384 = fold_by(384);
constexpr Fold FOLD_512 = fold_by(512);
// x^79 mod P, reflected: takes a lane's high half into the 80-bit remainder.
constexpr uint64_t K_79 = reflect64(x_pow_mod(79));
// Barrett quotient floor(x^80 / P) less x^64, reflected.
constexpr uint64_t MU = reflect64(x_pow_div(80));
constexpr uint64_t POLY_R = reflect64(POLY);

#define QEB_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

QEB_CLMUL_TARGET inline __m128i load128(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

QEB_CLMUL_TARGET inline __m128i fold(__m128i x, __m128i k, __m128i next)
{
    const __m128i h = _mm_clmulepi64_si128(x, k, 0x00);
    const __m128i l = _mm_clmulepi64_si128(x, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(h, l), next);
}

QEB_CLMUL_TARGET inline __m128i fold_constant(const Fold& f)
{
    return _mm_set_epi64x(static_cast<long long>(f.low), static_cast<long long>(f.high));
}

// The CRC of the sixteen bytes in r: r*x^16 mod P.
QEB_CLMUL_TARGET uint16_t reduce(__m128i r)
{
    // t = high*(x^80 mod P) + low*x^16 is congruent to r*x^16 and 80 bits wide.
    const __m128i k = _mm_cvtsi64_si128(static_cast<long long>(K_79));
    const __m128i low_half = _mm_srli_si128(_mm_unpackhi_epi64(_mm_setzero_si128(), r), 2);
    const __m128i t = _mm_xor_si128(_mm_clmulepi64_si128(r, k, 0x00), low_half);
    // Barrett: the quotient of t by P from its top 64 bits, then t - q*P.
    const uint64_t top = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_srli_si128(t, 6)));
    const __m128i qm = _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(top)),
                                            _mm_cvtsi64_si128(static_cast<long long>(MU)), 0x00);
    const uint64_t q = top ^ (static_cast<uint64_t>(_mm_cvtsi128_si64(qm)) << 1);
    const __m128i qp =
        _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(q)),
                             _mm_cvtsi64_si128(static_cast<long long>(POLY_R)), 0x00);
    const uint64_t t_low = static_cast<uint64_t>(_mm_extract_epi64(t, 1)) >> 48;
    const uint64_t qp_low = static_cast<uint64_t>(_mm_extract_epi64(qp, 1)) >> 47;
    return static_cast<uint16_t>(t_low ^ qp_low);
}

// Below this the table path is as fast.
constexpr size_t CLMUL_MIN = 64;

// Sixteen-byte steps into lane x, then the CRC of the lane and the tail.
QEB_CLMUL_TARGET uint16_t clmul_finish(__m128i x, const uint8_t* p, size_t n)
{
    const __m128i k128 = fold_constant(FOLD_128);
    for (; n >= 16; n -= 16, p += 16)
        x = fold(x, k128, load128(p));
    return crc16_tail(reduce(x), p, n);
}

}  // namespace

bool crc16_clmul_supported()
{
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    }();
    return supported;
}

QEB_CLMUL_TARGET uint16_t crc16_update_clmul(uint16_t crc, const uint8_t* p, size_t n)
{
    if (n < 16)
        return crc16_tail(crc, p, n);
    // Continuing from a CRC is xoring it into the first two bytes.
    __m128i x0 = _mm_xor_si128(load128(p), _mm_cvtsi32_si128(crc));
    p += 16;
    n -= 16;
    if (n >= 48) {
        __m128i x1 = load128(p);
        __m128i x2 = load128(p + 16);
        __m128i x3 = load128(p + 32);
        p += 48;
        n -= 48;
        const __m128i k512 = fold_constant(FOLD_512);
        for (; n >= 64; n -= 64, p += 64) {
            x0 = fold(x0, k512, load128(p));
            x1 = fold(x1, k512, load128(p + 16));
            x2 = fold(x2, k512, load128(p + 32));
            x3 = fold(x3, k512, load128(p + 48));
        }
        x0 = fold(x0, fold_constant(FOLD_384), fold(x1, fold_constant(FOLD_256), x3));
        x0 = _mm_xor_si128(x0, fold(x2, fold_constant(FOLD_128), _mm_setzero_si128()));
    }
    return clmul_finish(x0, p, n);
}

namespace {

constexpr Fold FOLD_2048 = fold_by(2048);

#define QEB_VPCLMUL_TARGET __attribute__((target("avx512f,vpclmulqdq,pclmul,sse4.1")))

// Four lanes of 128 bits side by side, each moved on by the same constant.
QEB_VPCLMUL_TARGET inline __m512i fold4(__m512i x, __m512i k, __m512i next)
{
    const __m512i h = _mm512_clmulepi64_epi128(x, k, 0x00);
    const __m512i l = _mm512_clmulepi64_epi128(x, k, 0x11);
    return _mm512_ternarylogic_epi64(h, l, next, 0x96);  // h ^ l ^ next
}

QEB_VPCLMUL_TARGET inline __m512i load512(const uint8_t* p)
{
    return _mm512_loadu_si512(p);
}

QEB_VPCLMUL_TARGET inline __m512i fold4_constant(const Fold& f)
{
    const auto high = static_cast<long long>(f.high), low = static_cast<long long>(f.low);
    return _mm512_set_epi64(low, high, low, high, low, high, low, high);
}

// The maskless form starts from an undefined register, which GCC 12 warns of.
template <int I>
QEB_VPCLMUL_TARGET inline __m128i lane(__m512i x)
{
    return _mm512_maskz_extracti32x4_epi32(0xF, x, I);
}

// Below this the 128-bit folds are as fast.
constexpr size_t VPCLMUL_MIN = 256;

}  // namespace

bool crc16_vpclmul_supported()
{
    static const bool supported = [] {
        __builtin_cpu_init();
        return crc16_clmul_supported() && __builtin_cpu_supports("avx512f") &&
               __builtin_cpu_supports("vpclmulqdq");
    }();
    return supported;
}

QEB_VPCLMUL_TARGET uint16_t crc16_update_vpclmul(uint16_t crc, const uint8_t* p, size_t n)
{
    if (n < VPCLMUL_MIN)
        return crc16_update_clmul(crc, p, n);
    // Sixteen lanes in four registers, 256 bytes a step.
    __m512i x0 = _mm512_xor_si512(load512(p), _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, crc));
    __m512i x1 = load512(p + 64);
    __m512i x2 = load512(p + 128);
    __m512i x3 = load512(p + 192);
    p += 256;
    n -= 256;
    const __m512i k2048 = fold4_constant(FOLD_2048);
    for (; n >= 256; n -= 256, p += 256) {
        x0 = fold4(x0, k2048, load512(p));
        x1 = fold4(x1, k2048, load512(p + 64));
        x2 = fold4(x2, k2048, load512(p + 128));
        x3 = fold4(x3, k2048, load512(p + 192));
    }
    const __m512i k512 = fold4_constant(FOLD_512);
    x1 = fold4(x0, k512, x1);
    x2 = fold4(x1, k512, x2);
    x3 = fold4(x2, k512, x3);
    for (; n >= 64; n -= 64, p += 64)
        x3 = fold4(x3, k512, load512(p));
    // The four lanes of the last register into one, the first furthest.
    const __m128i l0 = lane<0>(x3);
    const __m128i l1 = lane<1>(x3);
    const __m128i l2 = lane<2>(x3);
    const __m128i l3 = lane<3>(x3);
    __m128i x = fold(l0, fold_constant(FOLD_384), fold(l1, fold_constant(FOLD_256), l3));
    x = _mm_xor_si128(x, fold(l2, fold_constant(FOLD_128), _mm_setzero_si128()));
    return clmul_finish(x, p, n);
}

#endif  // QEB_CRC16_CLMUL

uint16_t crc16_update(uint16_t crc, const uint8_t* p, size_t n)
{
#ifdef QEB_CRC16_CLMUL
    if (n >= VPCLMUL_MIN && crc16_vpclmul_supported())
        return crc16_update_vpclmul(crc, p, n);
    if (n >= CLMUL_MIN && crc16_clmul_supported())
        return crc16_update_clmul(crc, p, n);
#endif
    return crc16_update_portable(crc, p, n);
}

}  // namespace qeb
