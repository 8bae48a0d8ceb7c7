// CRC-32 in two ways that give the same value: the usual 256-entry table, extended to sixteen
// tables (slicing by 16), for short runs and machines without carry-less multiply; and folding
// with carry-less multiply (PCLMULQDQ) for long runs, since attachments run to a hundred
// megabytes and more.

#include "crc32.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qor::bugreport {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the sliced loop reads little-endian words");

using Tables = std::array<std::array<uint32_t, 256>, 16>;

constexpr Tables make_tables() {
    Tables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        t[0][i] = c;
    }
    // t[s][i]: the CRC of byte i followed by s zero bytes.
    for (size_t s = 1; s < t.size(); ++s) {
        for (size_t i = 0; i < 256; ++i) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFFu];
    }
    return t;
}

constexpr Tables kTables = make_tables();

// `c` is the running register (already complemented).
uint32_t crc_table(uint32_t c, const uint8_t* p, size_t size) {
    const auto& t = kTables;
    while (size >= 16) {
        uint64_t a, b;
        std::memcpy(&a, p, 8);
        std::memcpy(&b, p + 8, 8);
        a ^= c;
        c = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^
            t[12][(a >> 24) & 0xFF] ^ t[11][(a >> 32) & 0xFF] ^ t[10][(a >> 40) & 0xFF] ^
            t[9][(a >> 48) & 0xFF] ^ t[8][a >> 56] ^ t[7][b & 0xFF] ^ t[6][(b >> 8) & 0xFF] ^
            t[5][(b >> 16) & 0xFF] ^ t[4][(b >> 24) & 0xFF] ^ t[3][(b >> 32) & 0xFF] ^
            t[2][(b >> 40) & 0xFF] ^ t[1][(b >> 48) & 0xFF] ^ t[0][b >> 56];
        p += 16;
        size -= 16;
    }
    while (size--) c = (c >> 8) ^ t[0][(c ^ *p++) & 0xFFu];
    return c;
}

#if defined(__x86_64__)

// Folding constants in the bit-reflected domain, derived from the polynomial rather than written
// out: x^n mod P reflected and shifted left by one, the reflected polynomial and the Barrett
// quotient x^64 / P.
constexpr uint64_t kPoly = 0x104C11DB7;

constexpr uint64_t reflect(uint64_t v, int bits) {
    uint64_t r = 0;
    for (int i = 0; i < bits; ++i) r |= ((v >> i) & 1u) << (bits - 1 - i);
    return r;
}

constexpr uint64_t x_pow_mod(int n) {
    uint64_t r = 1;
    for (int i = 0; i < n; ++i) {
        r <<= 1;
        if (r & (1ull << 32)) r ^= kPoly;
    }
    return r;
}

constexpr uint64_t fold_constant(int n) { return reflect(x_pow_mod(n), 32) << 1; }

constexpr uint64_t barrett_quotient() {
    // Long division of x^64 by P, one quotient bit per degree from 64 down to 32.
    uint64_t rem_hi = 1, rem_lo = 0, q = 0;  // x^64 as a 65-bit value {rem_hi:rem_lo}
    for (int i = 64; i >= 32; --i) {
        const bool bit = i == 64 ? (rem_hi & 1) : ((rem_lo >> i) & 1);
        if (!bit) continue;
        q |= 1ull << (i - 32);
        const unsigned __int128 sub = static_cast<unsigned __int128>(kPoly) << (i - 32);
        rem_lo ^= static_cast<uint64_t>(sub);
        rem_hi ^= static_cast<uint64_t>(sub >> 64);
    }
    return q;
}

constexpr uint64_t kFold512[2] = {fold_constant(512 + 32), fold_constant(512 - 32)};
constexpr uint64_t kFold128[2] = {fold_constant(128 + 32), fold_constant(128 - 32)};
constexpr uint64_t kFold64 = fold_constant(64);
constexpr uint64_t kBarrett[2] = {reflect(kPoly, 33), reflect(barrett_quotient(), 33)};
static_assert(kFold512[0] == 0x154442BD4 && kBarrett[1] == 0x1F7011641);

__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i x, __m128i k, __m128i next) {
    const __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
    const __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

__attribute__((target("pclmul,sse2"))) inline __m128i load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// size >= 64 and a multiple of 16.
__attribute__((target("pclmul,sse2"))) uint32_t crc_clmul(uint32_t c, const uint8_t* p,
                                                          size_t size) {
    __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(c)));
    __m128i x2 = load(p + 16), x3 = load(p + 32), x4 = load(p + 48);
    p += 64;
    size -= 64;
    const __m128i k512 =
        _mm_set_epi64x(static_cast<long long>(kFold512[1]), static_cast<long long>(kFold512[0]));
    while (size >= 64) {
        x1 = fold(x1, k512, load(p));
        x2 = fold(x2, k512, load(p + 16));
        x3 = fold(x3, k512, load(p + 32));
        x4 = fold(x4, k512, load(p + 48));
        p += 64;
        size -= 64;
    }
    const __m128i k128 =
        _mm_set_epi64x(static_cast<long long>(kFold128[1]), static_cast<long long>(kFold128[0]));
    x1 = fold(x1, k128, x2);
    x1 = fold(x1, k128, x3);
    x1 = fold(x1, k128, x4);
    while (size >= 16) {
        x1 = fold(x1, k128, load(p));
        p += 16;
        size -= 16;
    }
    // 128 bits to 96: the low half times x^96, added to the high half.
    const __m128i mask32 = _mm_setr_epi32(-1, 0, -1, 0);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k128, 0x10));
    // 96 to 64: the low 32 bits times x^64, added to the rest.
    const __m128i k64 = _mm_set_epi64x(0, static_cast<long long>(kFold64));
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 4),
                       _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k64, 0x00));
    // Barrett reduction to 32 bits.
    const __m128i barrett =
        _mm_set_epi64x(static_cast<long long>(kBarrett[1]), static_cast<long long>(kBarrett[0]));
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), barrett, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), barrett, 0x00);
    x1 = _mm_xor_si128(x1, t);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x1, 4)));
}

bool has_clmul() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul");
}

#endif

}  // namespace

uint32_t crc32_update(uint32_t crc, const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    uint32_t c = ~crc;
#if defined(__x86_64__)
    static const bool clmul = has_clmul();
    if (clmul && size >= 64) {
        const size_t body = size & ~static_cast<size_t>(15);
        c = crc_clmul(c, p, body);
        p += body;
        size -= body;
    }
#endif
    return ~crc_table(c, p, size);
}

}  // namespace qor::bugreport
