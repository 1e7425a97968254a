#include "TgaDecoder.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#include <immintrin.h>
#define VT_FLATTEN_AVX2 1
#endif

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FileKind.h"
#include "ImageSignatures.h"

namespace vt::tga {
namespace {

// ---------------------------------------------------------------------------
// Small helpers

inline std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
inline std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

Decoded fail(ErrorKind kind, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
Decoded fail(ErrorKind kind, const char* fmt, ...) {
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    Decoded d;
    d.error = kind;
    d.message = text;
    return d;
}

// 5-bit channel widened to 8 bits by repeating its top bits, so 0 stays 0
// and 31 becomes 255.
constexpr std::uint8_t k5to8[32] = {0,   8,   16,  24,  33,  41,  49,  57,  66,  74,  82,
                                    90,  99,  107, 115, 123, 132, 140, 148, 156, 165, 173,
                                    181, 189, 198, 206, 214, 222, 231, 239, 247, 255};

// Straight alpha over white: a*C + (1-a)*255, rounded, without a division.
// (255-C)*a/255 is rounded by the (t + (t >> 8)) >> 8 trick, exact for all
// 8-bit inputs.
inline std::uint8_t overWhite(std::uint32_t c, std::uint32_t a) {
    const std::uint32_t t = (255u - c) * a + 128u;
    return std::uint8_t(255u - ((t + (t >> 8)) >> 8));
}
// Premultiplied alpha over white: C + (1-a)*255, clamped for colour values
// that break the premultiplied promise (C > a).
inline std::uint8_t overWhitePremultiplied(std::uint32_t c, std::uint32_t a) {
    const std::uint32_t v = c + (255u - a);
    return std::uint8_t(v > 255u ? 255u : v);
}

enum class AlphaMode { Ignore, Straight, Premultiplied };

// The alpha values of an image folded together as they are decoded: their
// OR and their AND. All zero is any == 0, all the same is any == all, all
// opaque is all == 255; one pass tells all three.
struct AlphaSeen {
    std::uint32_t any = 0, all = 0xFF;
    void add(std::uint32_t a) {
        any |= a;
        all &= a;
    }
    void add(const AlphaSeen& o) {
        any |= o.any;
        all &= o.all;
    }
};

// Whether the alpha values of an image are an alpha channel. Writers leave
// the channel zero, and many fill a fourth byte they do not use with one
// value while declaring no alpha bits; a byte that varies is the shape of
// something whatever the header says.
struct AlphaRule {
    AlphaMode mode = AlphaMode::Ignore;  // what to apply if they are alpha
    bool padIfConstant = false;          // one value everywhere is padding
    bool isAlpha(const AlphaSeen& s) const {
        return mode != AlphaMode::Ignore && s.any != 0 && !(padIfConstant && s.any == s.all);
    }
    // Flattening changes the picture: alpha, and not opaque everywhere. The
    // answer never goes back from true as more values are added, so a scan
    // may stop as soon as it is true.
    bool matters(const AlphaSeen& s) const { return isAlpha(s) && s.all != 0xFF; }
};

template <AlphaMode M>
inline std::uint8_t flatten(std::uint32_t c, std::uint32_t a) {
    if constexpr (M == AlphaMode::Premultiplied) return overWhitePremultiplied(c, a);
    else return overWhite(c, a);
}

// Decoded pixel buffers are allocated uninitialised (every byte gets
// written) with a few bytes of slack so 3-byte pixels can be stored as
// one 4-byte word, and short packets as whole 16-byte vectors.
constexpr std::size_t kSlack = 16;

std::shared_ptr<std::uint8_t> allocatePixels(std::size_t bytes) {
    bytes += kSlack;
    if (bytes < (std::size_t(1) << 22)) {
        std::uint8_t* p = new (std::nothrow) std::uint8_t[bytes];
        if (!p) return {};
        return std::shared_ptr<std::uint8_t>(p, [](std::uint8_t* q) { delete[] q; });
    }
    // Large buffers straight from the kernel, in huge pages where it has
    // them: a 1080p image then costs a handful of page faults, not thousands,
    // and the encoder that reads it back misses the TLB less.
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return {};
#ifdef MADV_HUGEPAGE
    madvise(p, bytes, MADV_HUGEPAGE);
#endif
    return std::shared_ptr<std::uint8_t>(static_cast<std::uint8_t*>(p),
                                         [bytes](std::uint8_t* q) { munmap(q, bytes); });
}

// Memory for read() to fill, uninitialised. A larger block comes from the
// kernel with every page already in place (MAP_POPULATE, one call): the page
// faults that read() otherwise takes inside its copy cost more than zeroing
// the block first (measured on a 1080p 8-bit file: 8.5 ms of CPU against
// 7.8 ms zeroed and 7.4 ms populated).
std::shared_ptr<std::uint8_t> allocateForRead(std::size_t bytes) {
    if (bytes < (std::size_t(1) << 16)) {
        std::uint8_t* p = new (std::nothrow) std::uint8_t[bytes];
        if (!p) return {};
        return std::shared_ptr<std::uint8_t>(p, [](std::uint8_t* q) { delete[] q; });
    }
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (p == MAP_FAILED) return {};
    return std::shared_ptr<std::uint8_t>(static_cast<std::uint8_t*>(p),
                                         [bytes](std::uint8_t* q) { munmap(q, bytes); });
}

inline void store3(std::uint8_t* d, std::uint32_t bgr) { std::memcpy(d, &bgr, 4); }

// ---------------------------------------------------------------------------
// Pixel converters. Each turns kIn source bytes into kOut output bytes.
// Converters that apply alpha fold every alpha value they see into `seen`,
// so the caller can tell afterwards whether it was alpha at all.

// Copy for the short spans of RLE raw packets. An inlined memcpy of a
// variable length becomes `rep movs`, whose start-up cost dwarfs a copy of
// a few pixels; long spans go to the library's memcpy.
inline void copyBytes(std::uint8_t* d, const std::uint8_t* s, std::size_t n) {
    if (n >= 512) {
        std::memcpy(d, s, n);
        return;
    }
#if defined(__SSE2__)
    for (; n >= 16; n -= 16, s += 16, d += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
#endif
    for (; n >= 4; n -= 4, s += 4, d += 4) {
        std::uint32_t v;
        std::memcpy(&v, s, 4);
        std::memcpy(d, &v, 4);
    }
    for (; n; --n) *d++ = *s++;
}

template <int N>
struct Copy {
    static constexpr int kIn = N, kOut = N;
    void one(const std::uint8_t* s, std::uint8_t* d) { std::memcpy(d, s, N); }
    void many(const std::uint8_t* s, std::size_t n, std::uint8_t* d) { copyBytes(d, s, n * N); }
};

// 16-bit gray + alpha without the alpha.
struct GrayAlphaDrop {
    static constexpr int kIn = 2, kOut = 1;
    void one(const std::uint8_t* s, std::uint8_t* d) { *d = s[0]; }
    void many(const std::uint8_t* s, std::size_t n, std::uint8_t* d) {
        for (std::size_t i = 0; i < n; ++i) d[i] = s[2 * i];
    }
};

template <AlphaMode M>
struct GrayAlphaFlatten {
    static constexpr int kIn = 2, kOut = 1;
    AlphaSeen seen;
    void one(const std::uint8_t* s, std::uint8_t* d) {
        seen.add(s[1]);
        *d = flatten<M>(s[0], s[1]);
    }
    void many(const std::uint8_t* s, std::size_t n, std::uint8_t* d) {
        for (std::size_t i = 0; i < n; ++i) one(s + 2 * i, d + i);
    }
};

// Folds the alpha of n BGRA pixels into `seen`. Photos with real alpha give
// the answer within the first few pixels, so the scan stops as soon as the
// rule says the channel matters.
void summariseAlpha(const std::uint8_t* bgra, std::size_t n, const AlphaRule& rule, AlphaSeen& seen) {
    std::size_t i = 0;
    while (i < n) {
        std::uint32_t any = 0, all = 0xFFFFFFFFu;
        const std::size_t stop = std::min(n, i + 1024);
#if defined(__SSE2__)
        __m128i vany = _mm_setzero_si128(), vall = _mm_set1_epi32(-1);
        for (; i + 4 <= stop; i += 4) {
            const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgra + 4 * i));
            vany = _mm_or_si128(vany, px);
            vall = _mm_and_si128(vall, px);
        }
        std::uint32_t lanes[8];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), vany);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes + 4), vall);
        any = lanes[0] | lanes[1] | lanes[2] | lanes[3];
        all = lanes[4] & lanes[5] & lanes[6] & lanes[7];
#endif
        for (; i < stop; ++i) {
            std::uint32_t v;
            std::memcpy(&v, bgra + 4 * i, 4);
            any |= v;
            all &= v;
        }
        seen.add(AlphaSeen{any >> 24, all >> 24});
        if (rule.matters(seen)) break;
    }
}

// Flattens n BGRA pixels over white into BGRX (src may equal dst). The
// fourth output byte is padding.
template <AlphaMode M>
void flattenBgra(const std::uint8_t* src, std::uint8_t* dst, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i k255 = _mm_set1_epi16(255);
    const __m128i k128 = _mm_set1_epi16(128);
    auto half = [&](__m128i c) {  // two pixels as 16-bit lanes
        const __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(c, 0xFF), 0xFF);
        if constexpr (M == AlphaMode::Premultiplied) {
            return _mm_add_epi16(c, _mm_sub_epi16(k255, a));  // saturated by the pack
        } else {
            const __m128i t = _mm_add_epi16(_mm_mullo_epi16(_mm_sub_epi16(k255, c), a), k128);
            return _mm_sub_epi16(k255, _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8));
        }
    };
    for (; i + 4 <= n; i += 4) {
        const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * i));
        const __m128i lo = half(_mm_unpacklo_epi8(px, zero));
        const __m128i hi = half(_mm_unpackhi_epi8(px, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * i), _mm_packus_epi16(lo, hi));
    }
#endif
    for (; i < n; ++i) {
        const std::uint32_t a = src[4 * i + 3];
        dst[4 * i + 0] = flatten<M>(src[4 * i + 0], a);
        dst[4 * i + 1] = flatten<M>(src[4 * i + 1], a);
        dst[4 * i + 2] = flatten<M>(src[4 * i + 2], a);
    }
}

#if VT_FLATTEN_AVX2
// The same arithmetic on 8 pixels a step, for CPUs with AVX2 (chosen at run
// time: the program itself is built for any x86-64). Flattening was a fifth
// of a 1080p RLE file with alpha; this halves it. The unpacks and the pack
// work within each 128-bit lane, so the pixels keep their order.
template <AlphaMode M>
__attribute__((target("avx2"))) inline __m256i flattenHalfAvx2(__m256i c) {
    const __m256i k255 = _mm256_set1_epi16(255);
    const __m256i a = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(c, 0xFF), 0xFF);
    if constexpr (M == AlphaMode::Premultiplied) {
        return _mm256_add_epi16(c, _mm256_sub_epi16(k255, a));  // saturated by the pack
    } else {
        const __m256i t =
            _mm256_add_epi16(_mm256_mullo_epi16(_mm256_sub_epi16(k255, c), a), _mm256_set1_epi16(128));
        return _mm256_sub_epi16(k255, _mm256_srli_epi16(_mm256_add_epi16(t, _mm256_srli_epi16(t, 8)), 8));
    }
}

template <AlphaMode M>
__attribute__((target("avx2"))) void flattenBgraAvx2(const std::uint8_t* src, std::uint8_t* dst, std::size_t n) {
    const __m256i zero = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * i));
        const __m256i lo = flattenHalfAvx2<M>(_mm256_unpacklo_epi8(px, zero));
        const __m256i hi = flattenHalfAvx2<M>(_mm256_unpackhi_epi8(px, zero));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * i), _mm256_packus_epi16(lo, hi));
    }
    flattenBgra<M>(src + 4 * i, dst + 4 * i, n - i);
}
#endif

#if VT_FLATTEN_AVX2
// Asked the first time alpha is flattened, not at start-up:
// __builtin_cpu_supports would link in the compiler runtime's CPU survey,
// which runs before main in every process and, under a hypervisor that
// traps cpuid, cost 0.07 ms of each 1.2 ms start of a small file.
bool haveAvx2() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !(c & bit_AVX)) return false;
    unsigned lo = 0, hi = 0;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    if ((lo & 6) != 6) return false;  // the system saves the XMM and YMM registers
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2);
}
#endif

void flattenBgra(AlphaMode mode, const std::uint8_t* src, std::uint8_t* dst, std::size_t n) {
#if VT_FLATTEN_AVX2
    static const bool avx2 = haveAvx2();
    if (avx2) {
        if (mode == AlphaMode::Premultiplied) flattenBgraAvx2<AlphaMode::Premultiplied>(src, dst, n);
        else flattenBgraAvx2<AlphaMode::Straight>(src, dst, n);
        return;
    }
#endif
    if (mode == AlphaMode::Premultiplied) flattenBgra<AlphaMode::Premultiplied>(src, dst, n);
    else flattenBgra<AlphaMode::Straight>(src, dst, n);
}

// 32-bit pixels copied as they are, then flattened in place a little behind
// the decoder while they are still in cache, so telling padding from alpha
// costs no second pass. Nothing is flattened until the alpha is known to
// matter; from then on it matters for the whole image.
struct FlattenBehind : Copy<4> {
    FlattenBehind(const AlphaRule& rule, std::uint8_t* out) : rule(rule), out(out) {}
    // Called by the RLE decoder after each packet with the end of what has
    // been written.
    void written(const std::uint8_t* end) {
        const std::size_t done = std::size_t(end - out) / 4;
        if (done - scanned >= 4096) catchUp(done);
    }
    void catchUp(std::size_t done) {
        if (!matters) {
            summariseAlpha(out + 4 * scanned, done - scanned, rule, seen);
            matters = rule.matters(seen);
        }
        scanned = done;
        if (matters) {
            flattenBgra(rule.mode, out + 4 * flat, out + 4 * flat, done - flat);
            flat = done;
        }
    }
    AlphaRule rule;
    std::uint8_t* out;
    std::size_t flat = 0, scanned = 0;  // pixels flattened, pixels seen
    AlphaSeen seen;
    bool matters = false;
};

inline std::uint32_t bgrFrom16(std::uint32_t v) {
    return std::uint32_t(k5to8[v & 31]) | (std::uint32_t(k5to8[(v >> 5) & 31]) << 8) |
           (std::uint32_t(k5to8[(v >> 10) & 31]) << 16);
}

// 15/16-bit A1R5G5B5 without the attribute bit.
struct Rgb16Drop {
    static constexpr int kIn = 2, kOut = 3;
    void one(const std::uint8_t* s, std::uint8_t* d) { store3(d, bgrFrom16(le16(s))); }
    void many(const std::uint8_t* s, std::size_t n, std::uint8_t* d) {
        for (std::size_t i = 0; i < n; ++i) one(s + 2 * i, d + 3 * i);
    }
};

// ... with the attribute bit as 1-bit alpha (1 opaque). A 1-bit alpha gives
// the same result straight or premultiplied.
struct Rgb16Flatten {
    static constexpr int kIn = 2, kOut = 3;
    AlphaSeen seen;  // the bit as 0 or 255
    void one(const std::uint8_t* s, std::uint8_t* d) {
        const std::uint32_t v = le16(s);
        seen.add((v >> 15) * 255u);
        store3(d, (v & 0x8000u) ? bgrFrom16(v) : 0xFFFFFFu);
    }
    void many(const std::uint8_t* s, std::size_t n, std::uint8_t* d) {
        for (std::size_t i = 0; i < n; ++i) one(s + 2 * i, d + 3 * i);
    }
};

// Colour-map lookup. `value` holds the finished output bytes of each index
// (little-endian), `meta` its alpha in the low byte and 0x100 when the index
// lies outside the map.
struct Palette {
    std::vector<std::uint32_t> value;
    std::vector<std::uint16_t> meta;
};

template <int IndexBytes, int Out>
struct PaletteLookup {
    static constexpr int kIn = IndexBytes, kOut = Out;
    const std::uint32_t* value;
    const std::uint16_t* meta;
    AlphaSeen seen;  // any also gets 0x100 for a bad index
    inline void one(const std::uint8_t* s, std::uint8_t* d) {
        const std::uint32_t i = IndexBytes == 1 ? s[0] : le16(s);
        seen.add(meta[i]);
        if constexpr (Out == 1) *d = std::uint8_t(value[i]);
        else store3(d, value[i]);
    }
    void many(const std::uint8_t* s, std::size_t n, std::uint8_t* d) {
        for (std::size_t k = 0; k < n; ++k) one(s + k * IndexBytes, d + k * Out);
    }
};

// The same lookup for 8-bit indices when no index can fall outside the map
// and no entry's alpha needs watching (every meta is 0): nothing to record
// per pixel, and four pixels of 3 bytes leave as three 4-byte words. A
// colour-mapped 1080p image spends most of its decoding here.
template <int Out>
struct PaletteLookupPlain {
    static constexpr int kIn = 1, kOut = Out;
    const std::uint32_t* value;
    inline void one(const std::uint8_t* s, std::uint8_t* d) {
        if constexpr (Out == 1) *d = std::uint8_t(value[s[0]]);
        else store3(d, value[s[0]]);
    }
    void many(const std::uint8_t* s, std::size_t n, std::uint8_t* d) {
        std::size_t k = 0;
        if constexpr (Out == 3) {
            // Entries hold 0 in their top byte. Stored straight from registers:
            // going through a small array on the stack made the compiler
            // read 8 bytes over two 4-byte writes, a store-forwarding stall
            // that cost more than the lookups.
            for (; k + 4 <= n; k += 4, d += 12) {
                const std::uint64_t a = value[s[k]], b = value[s[k + 1]], c = value[s[k + 2]];
                const std::uint32_t e = value[s[k + 3]];
                const std::uint64_t lo = a | (b << 24) | (c << 48);
                const std::uint32_t hi = std::uint32_t(c >> 16) | (e << 8);
                std::memcpy(d, &lo, 8);
                std::memcpy(d + 8, &hi, 4);
            }
        }
        for (; k < n; ++k, d += Out) one(s + k, d);
    }
};

// ---------------------------------------------------------------------------
// Pixel streams

template <int N>
inline void replicate(std::uint8_t* d, std::size_t count) {
    // d holds one finished pixel; fill count-1 more after it.
    if constexpr (N == 1) {
        std::memset(d + 1, d[0], count - 1);
    } else if constexpr (N == 3) {
        std::uint32_t v;
        std::memcpy(&v, d, 4);
        for (std::size_t i = 1; i < count; ++i) std::memcpy(d + 3 * i, &v, 4);
    } else {
        std::uint8_t px[N];
        std::memcpy(px, d, N);
        for (std::size_t i = 1; i < count; ++i) std::memcpy(d + N * i, px, N);
    }
}

// Decodes `pixels` RLE pixels from [p, end). Packets may cross row ends; a
// packet that runs past the last pixel is an error. Returns null on success.
template <class Op>
const char* decodeRle(Op& op, const std::uint8_t* p, const std::uint8_t* end, std::size_t pixels,
                      std::uint8_t* d) {
#if defined(__SSE2__)
    if constexpr (std::is_base_of_v<Copy<4>, Op>) {
        // 32-bit pixels in photos come in packets of a few pixels, so the
        // cost is in the branches: one path for runs and raw packets, whole
        // 16-byte vectors (4 pixels) per step, reading ahead only while the
        // input certainly holds another maximal packet and 16 bytes more.
        while (pixels && end - p >= 1 + 128 * 4 + 16) {
            const unsigned h = *p++;
            const std::size_t count = (h & 0x7Fu) + 1;
            if (count > pixels) return "an RLE packet runs past the last pixel";
            const bool raw = !(h & 0x80u);
            std::uint32_t v;
            std::memcpy(&v, p, 4);
            const __m128i run = _mm_set1_epi32(int(v));
            const std::size_t step = raw ? 16 : 0;
            const std::uint8_t* s = p;
            for (std::size_t k = 0; k < count; k += 4, s += step, d += 16) {
                const __m128i vec = raw ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)) : run;
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d), vec);
            }
            d -= (4 - (count & 3)) % 4 * 4;  // back to the end of the packet
            p += raw ? count * 4 : 4;
            pixels -= count;
            if constexpr (requires(Op& o) { o.written(d); }) op.written(d);
        }
    }
#endif
    while (pixels) {
        if (p == end) return "RLE data ends before the last pixel";
        const unsigned h = *p++;
        const std::size_t count = (h & 0x7Fu) + 1;
        if (count > pixels) return "an RLE packet runs past the last pixel";
        if (h & 0x80u) {
            if (std::size_t(end - p) < std::size_t(Op::kIn)) return "RLE data ends inside a packet";
            op.one(p, d);
            replicate<Op::kOut>(d, count);
            p += Op::kIn;
        } else {
            if (std::size_t(end - p) < count * Op::kIn) return "RLE data ends inside a packet";
            op.many(p, count, d);
            p += count * Op::kIn;
        }
        d += count * Op::kOut;
        pixels -= count;
        if constexpr (requires(Op& o) { o.written(d); }) op.written(d);
    }
    return nullptr;
}

template <class Op>
const char* decodeStream(Op& op, bool rle, const std::uint8_t* p, const std::uint8_t* end,
                         std::size_t pixels, std::uint8_t* d) {
    if (rle) return decodeRle(op, p, end, pixels, d);
    op.many(p, pixels, d);  // length checked by the caller
    return nullptr;
}

template <int N>
void mirrorRows(std::uint8_t* buf, std::uint32_t w, std::uint32_t h, std::size_t pitch) {
    for (std::uint32_t y = 0; y < h; ++y) {
        std::uint8_t* a = buf + std::size_t(y) * pitch;
        std::uint8_t* b = a + std::size_t(w - 1) * N;
        while (a < b) {
            std::uint8_t t[N];
            std::memcpy(t, a, N);
            std::memcpy(a, b, N);
            std::memcpy(b, t, N);
            a += N;
            b -= N;
        }
    }
}

void mirror(Image& img, std::uint8_t* buf) {
    switch (img.format) {
        case PixelFormat::Gray: mirrorRows<1>(buf, img.width, img.height, img.pitch); break;
        case PixelFormat::BGR: mirrorRows<3>(buf, img.width, img.height, img.pitch); break;
        case PixelFormat::BGRX: mirrorRows<4>(buf, img.width, img.height, img.pitch); break;
    }
}

// ---------------------------------------------------------------------------
// Header and layout

struct Header {
    unsigned idLength, mapType, imageType, mapFirst, mapLength, mapEntryBits;
    unsigned width, height, bpp, descriptor;
};

// The attributes type of a TGA 2.0 extension area, or -1 without one. The
// area must lie between the pixel data (`from` is the earliest place it can
// start) and the footer.
int extensionAlphaType(const std::uint8_t* data, std::size_t size, std::size_t from) {
    const std::size_t at = extensionAreaAt(data, size, from);
    return at ? data[at + 494] : -1;
}

class Decoder {
public:
    Decoder(const std::uint8_t* data, std::size_t size, const Limits& limits)
        : data_(data), size_(size), limits_(limits) {}

    Decoded run();

private:
    bool canView();
    Decoded decodePixels(PixelFormat format, bool view);
    template <class Op>
    const char* stream(Op& op, std::uint8_t* d) {
        return decodeStream(op, rle_, pix_, data_ + size_, pixels_, d);
    }
    Decoded finish(Decoded d, std::shared_ptr<std::uint8_t> buf);
    bool buildPalette(AlphaMode mode, bool& gray);
    AlphaSeen mapAlpha() const;
    template <int IndexBytes, int Out>
    const char* lookup(std::uint8_t* d, AlphaSeen& seen);

    const std::uint8_t* data_;
    std::size_t size_;
    Limits limits_;
    Header h_{};
    const std::uint8_t* map_ = nullptr;  // colour-map entries
    const std::uint8_t* pix_ = nullptr;  // first pixel byte
    std::size_t pixels_ = 0;             // width * height
    bool rle_ = false;
    AlphaRule alpha_;
    Palette pal_;
    SourceInfo info_;
};

Decoded Decoder::run() {
    if (size_ < 18) {
        return size_ == 0 ? fail(ErrorKind::NotTga, "the file is empty")
                          : fail(ErrorKind::NotTga, "the file is too short for a TGA header (%zu bytes)", size_);
    }
    const std::uint8_t* p = data_;
    h_ = {p[0], p[1], p[2], le16(p + 3), le16(p + 5), p[7], le16(p + 12), le16(p + 14), p[16], p[17]};

    if (h_.mapType > 1) return fail(ErrorKind::NotTga, "unknown colour-map type %u", h_.mapType);
    const unsigned baseType = h_.imageType & ~8u;
    if (h_.imageType == 0) return fail(ErrorKind::NotTga, "image type 0 holds no image");
    if (h_.imageType == 32 || h_.imageType == 33)
        return fail(ErrorKind::NotTga, "compressed TGA image type %u is not supported", h_.imageType);
    if (baseType < 1 || baseType > 3) return fail(ErrorKind::NotTga, "unknown image type %u", h_.imageType);
    rle_ = (h_.imageType & 8u) != 0;
    if (h_.descriptor & 0xC0u) return fail(ErrorKind::NotTga, "interleaved TGA rows are not supported");

    const unsigned bpp = h_.bpp;
    const bool mapped = baseType == 1;
    if (mapped) {
        if (h_.mapType != 1) return fail(ErrorKind::NotTga, "colour-mapped image type without a colour map");
        if (bpp != 8 && bpp != 16)
            return fail(ErrorKind::NotTga, "%u-bit colour-map indices are not supported", bpp);
        const unsigned e = h_.mapEntryBits;
        if (e != 15 && e != 16 && e != 24 && e != 32)
            return fail(ErrorKind::NotTga, "%u-bit colour-map entries are not supported", e);
        if (h_.mapLength == 0) return fail(ErrorKind::Corrupt, "the colour map has no entries");
        if (h_.mapFirst + h_.mapLength > 65536u)
            return fail(ErrorKind::Corrupt, "the colour map reaches beyond index 65535");
    } else if (baseType == 2) {
        if (bpp != 15 && bpp != 16 && bpp != 24 && bpp != 32)
            return fail(ErrorKind::NotTga, "%u-bit true-colour pixels are not supported", bpp);
    } else if (bpp != 8 && bpp != 16) {
        return fail(ErrorKind::NotTga, "%u-bit grayscale pixels are not supported", bpp);
    }
    if (h_.width == 0 || h_.height == 0)
        return fail(ErrorKind::Corrupt, "the header declares a zero size (%ux%u)", h_.width, h_.height);

    // Where things are; nothing read yet beyond the header.
    std::size_t at = 18 + std::size_t(h_.idLength);
    if (at > size_) return fail(ErrorKind::Corrupt, "the file ends inside the image ID");
    const std::size_t mapBytes =
        h_.mapType == 1 ? std::size_t(h_.mapLength) * ((h_.mapEntryBits + 7) / 8) : 0;
    if (mapBytes > size_ - at) return fail(ErrorKind::Corrupt, "the colour map runs past the end of the file");
    map_ = data_ + at;
    at += mapBytes;
    pix_ = data_ + at;
    const std::size_t avail = size_ - at;
    pixels_ = std::size_t(h_.width) * h_.height;
    const std::size_t inBytes = (bpp + 7) / 8;
    // The least the pixel data can take: uncompressed, every pixel; RLE, one
    // full run packet per 128 pixels.
    const std::size_t least = rle_ ? (pixels_ + 127) / 128 * (1 + inBytes) : pixels_ * inBytes;
    if (rle_) {
        if (avail < least)
            return fail(ErrorKind::Corrupt, "RLE data for %ux%u pixels needs at least %zu bytes, the file has %zu",
                        h_.width, h_.height, least, avail);
    } else if (avail / inBytes < pixels_) {
        return fail(ErrorKind::Corrupt, "pixel data is truncated: %zu of %zu bytes present", avail,
                    pixels_ * inBytes);
    }
    if (h_.width > limits_.maxSide || h_.height > limits_.maxSide)
        return fail(ErrorKind::TooLarge, "%ux%u pixels exceed the largest side of %u", h_.width, h_.height,
                    limits_.maxSide);

    // Alpha. A whole alpha byte (32-bit pixels or map entries, 16-bit gray)
    // is judged by its values once they are read; the attribute bit of
    // 16-bit colour only counts when the descriptor declares it, since
    // 15-bit writers leave garbage there. Attributes types 1 and 2 say the
    // bits are not alpha; 4 says premultiplied.
    const unsigned attrBits = h_.descriptor & 0x0Fu;
    const unsigned carrier = mapped ? h_.mapEntryBits : bpp;
    const bool wholeByte = carrier == 32 || (baseType == 3 && bpp == 16);
    const bool oneBit = carrier == 16 && baseType != 3 && attrBits > 0;
    const int ext = extensionAlphaType(data_, size_, at + least);
    info_.extensionAlphaType = ext;
    if ((wholeByte || oneBit) && ext != 1 && ext != 2) {
        alpha_.mode = ext == 4 ? AlphaMode::Premultiplied : AlphaMode::Straight;
        alpha_.padIfConstant = wholeByte && attrBits == 0;
    }

    info_.imageType = int(h_.imageType);
    info_.bitsPerPixel = int(bpp);
    info_.mapEntryBits = h_.mapType == 1 ? int(h_.mapEntryBits) : 0;
    info_.rle = rle_;
    info_.rightToLeft = (h_.descriptor & 0x10u) != 0;

    // Output format, and the cases where the file's own bytes can be used.
    PixelFormat format;
    bool gray = false;
    if (mapped) {
        if (alpha_.mode != AlphaMode::Ignore && !alpha_.matters(mapAlpha())) alpha_.mode = AlphaMode::Ignore;
        if (!buildPalette(alpha_.mode, gray)) return fail(ErrorKind::TooLarge, "out of memory for the colour map");
        format = gray ? PixelFormat::Gray : PixelFormat::BGR;
    } else if (baseType == 3) {
        format = PixelFormat::Gray;
    } else if (bpp == 32) {
        format = PixelFormat::BGRX;
    } else {
        format = PixelFormat::BGR;
    }
    const std::uint64_t outBytes = std::uint64_t(pixels_) * std::uint64_t(bytesPerPixel(format));
    if (outBytes > limits_.maxBytes)
        return fail(ErrorKind::TooLarge, "%ux%u pixels need %llu MiB, more than the limit of %llu MiB", h_.width,
                    h_.height, (unsigned long long)(outBytes >> 20), (unsigned long long)(limits_.maxBytes >> 20));

    const bool view = canView();
    const std::uint64_t need = (view ? 0 : outBytes) + std::uint64_t(pixels_) * limits_.bytesPerPixelAfter;
    if (need > limits_.memoryBudget)
        return fail(ErrorKind::TooLarge, "%ux%u pixels need %llu MiB of memory, %llu MiB is available", h_.width,
                    h_.height, (unsigned long long)((need + (1u << 20) - 1) >> 20),
                    (unsigned long long)(limits_.memoryBudget >> 20));

    return decodePixels(format, view);
}

// True when the file's own pixel bytes are already what the encoder takes,
// so the image can be a view into them.
bool Decoder::canView() {
    const unsigned baseType = h_.imageType & ~8u;
    const unsigned bpp = h_.bpp;
    if (rle_ || info_.rightToLeft || baseType == 1) return false;
    if ((baseType == 3 && bpp == 8) || (baseType == 2 && bpp == 24)) return true;
    if (baseType == 2 && bpp == 32) {
        if (alpha_.mode == AlphaMode::Ignore) return true;
        AlphaSeen seen;
        summariseAlpha(pix_, pixels_, alpha_, seen);
        return !alpha_.matters(seen);
    }
    return false;
}

// The alpha of every entry of the colour map the indices can reach. The
// pixels' alpha values are some of these, so when these do not matter,
// neither do those, and the lookup need not find it out.
AlphaSeen Decoder::mapAlpha() const {
    AlphaSeen seen;
    const unsigned eb = h_.mapEntryBits;
    const std::size_t first = h_.mapFirst;
    const std::size_t last = std::min<std::size_t>(first + h_.mapLength, h_.bpp == 8 ? 256 : 65536);
    for (std::size_t i = first; i < last; ++i) {
        const std::uint8_t* e = map_ + (i - first) * ((eb + 7) / 8);
        if (eb == 32) seen.add(e[3]);
        else if (eb == 16) seen.add((le16(e) >> 15) * 255u);
        else seen.add(255);
    }
    return seen;
}

// Fills pal_ for every possible index value. Returns false when out of memory.
bool Decoder::buildPalette(AlphaMode mode, bool& gray) {
    const std::size_t n = h_.bpp == 8 ? 256 : 65536;
    try {
        pal_.value.assign(n, 0);
        pal_.meta.assign(n, 0x100);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const unsigned eb = h_.mapEntryBits;
    const std::size_t step = (eb + 7) / 8;
    const std::size_t first = h_.mapFirst;
    const std::size_t last = std::min<std::size_t>(first + h_.mapLength, n);
    gray = true;
    // First pass: raw BGRA of each entry.
    for (std::size_t i = first; i < last; ++i) {
        const std::uint8_t* e = map_ + (i - first) * step;
        std::uint32_t b, g, r, a = 255;
        if (eb == 15 || eb == 16) {
            const std::uint32_t v = le16(e);
            b = k5to8[v & 31];
            g = k5to8[(v >> 5) & 31];
            r = k5to8[(v >> 10) & 31];
            if (eb == 16) a = (v & 0x8000u) ? 255 : 0;
        } else {
            b = e[0];
            g = e[1];
            r = e[2];
            if (eb == 32) a = e[3];
        }
        if (b != g || g != r) gray = false;
        pal_.value[i] = b | (g << 8) | (r << 16) | (a << 24);
        pal_.meta[i] = std::uint16_t(a);
    }
    // Second pass: the finished output bytes.
    for (std::size_t i = first; i < last; ++i) {
        const std::uint32_t v = pal_.value[i];
        std::uint32_t b = v & 0xFF, g = (v >> 8) & 0xFF, r = (v >> 16) & 0xFF;
        const std::uint32_t a = v >> 24;
        if (mode == AlphaMode::Straight) {
            b = overWhite(b, a);
            g = overWhite(g, a);
            r = overWhite(r, a);
        } else if (mode == AlphaMode::Premultiplied) {
            b = overWhitePremultiplied(b, a);
            g = overWhitePremultiplied(g, a);
            r = overWhitePremultiplied(r, a);
        }
        pal_.value[i] = gray ? b : (b | (g << 8) | (r << 16));
    }
    if (mode == AlphaMode::Ignore) {
        for (std::size_t i = first; i < last; ++i) pal_.meta[i] = 0;
    }
    return true;
}

template <int IndexBytes, int Out>
const char* Decoder::lookup(std::uint8_t* d, AlphaSeen& seen) {
    if constexpr (IndexBytes == 1) {
        if (std::all_of(pal_.meta.begin(), pal_.meta.end(), [](std::uint16_t m) { return m == 0; })) {
            // Every entry's alpha is zero and every index is in the map.
            PaletteLookupPlain<Out> op{pal_.value.data()};
            seen = AlphaSeen{0, 0};
            return stream(op, d);
        }
    }
    PaletteLookup<IndexBytes, Out> op{pal_.value.data(), pal_.meta.data(), {}};
    const char* err = stream(op, d);
    seen = op.seen;
    return err;
}

Decoded Decoder::finish(Decoded d, std::shared_ptr<std::uint8_t> buf) {
    Image& img = d.image;
    img.width = h_.width;
    img.height = h_.height;
    img.channels = img.format == PixelFormat::Gray ? 1 : 3;
    img.bottomUp = (h_.descriptor & 0x20u) == 0;
    img.pitch = std::size_t(h_.width) * bytesPerPixel(img.format);
    if (buf) {
        img.pixels = buf.get();
        if (info_.rightToLeft) mirror(img, buf.get());
        img.owner = std::move(buf);
    }
    img.source = info_;
    return d;
}

Decoded Decoder::decodePixels(PixelFormat format, bool view) {
    Decoded d;
    d.image.format = format;
    const bool rtl = info_.rightToLeft;
    const unsigned baseType = h_.imageType & ~8u;
    const unsigned bpp = h_.bpp;

    if (view) {
        d.image.pixels = pix_;
        return finish(std::move(d), {});
    }

    std::shared_ptr<std::uint8_t> buf = allocatePixels(pixels_ * std::size_t(bytesPerPixel(format)));
    if (!buf) return fail(ErrorKind::TooLarge, "out of memory for %ux%u pixels", h_.width, h_.height);
    std::uint8_t* out = buf.get();
    const char* err = nullptr;
    AlphaSeen seen;
    bool flattened = false;
    // Decoding with the alpha applied is a guess that holds for files with
    // real alpha; when the values turn out not to be alpha and flattening
    // changed something (not all 255), the pixels are decoded once more
    // without it.
    const auto guessWrong = [&] { return !alpha_.isAlpha(seen) && seen.all != 0xFF; };

    if (baseType == 1) {
        const bool one = bpp == 8;
        const auto lookupAll = [&] {
            return format == PixelFormat::Gray ? (one ? lookup<1, 1>(out, seen) : lookup<2, 1>(out, seen))
                                               : (one ? lookup<1, 3>(out, seen) : lookup<2, 3>(out, seen));
        };
        err = lookupAll();
        if (!err && (seen.any & 0x100u)) err = "a pixel uses a colour index outside the colour map";
        if (!err && alpha_.mode != AlphaMode::Ignore) {
            flattened = alpha_.matters(seen);
            if (guessWrong()) {
                bool gray = false;
                buildPalette(AlphaMode::Ignore, gray);
                err = lookupAll();
            }
        }
    } else if (baseType == 3) {
        if (bpp == 8) {
            Copy<1> op;
            err = stream(op, out);
        } else if (alpha_.mode == AlphaMode::Ignore) {
            GrayAlphaDrop op;
            err = stream(op, out);
        } else {
            if (alpha_.mode == AlphaMode::Straight) {
                GrayAlphaFlatten<AlphaMode::Straight> op;
                err = stream(op, out);
                seen = op.seen;
            } else {
                GrayAlphaFlatten<AlphaMode::Premultiplied> op;
                err = stream(op, out);
                seen = op.seen;
            }
            flattened = alpha_.matters(seen);
            if (!err && guessWrong()) {
                GrayAlphaDrop op;
                err = stream(op, out);
            }
        }
    } else if (bpp == 24) {
        Copy<3> op;
        err = stream(op, out);
    } else if (bpp == 32) {
        if (!rle_ && !rtl) {
            // Only here when the alpha matters (see canView).
            flattenBgra(alpha_.mode, pix_, out, pixels_);
            flattened = true;
        } else if (alpha_.mode == AlphaMode::Ignore) {
            Copy<4> op;
            err = stream(op, out);
        } else {
            FlattenBehind op(alpha_, out);
            err = stream(op, out);
            if (!err) op.catchUp(pixels_);
            flattened = op.matters;
        }
    } else {  // 15 or 16 bits
        if (alpha_.mode != AlphaMode::Ignore) {
            Rgb16Flatten op;
            err = stream(op, out);
            seen = op.seen;
            flattened = alpha_.matters(seen);
            if (!err && guessWrong()) {
                Rgb16Drop op2;
                err = stream(op2, out);
            }
        } else {
            Rgb16Drop op;
            err = stream(op, out);
        }
    }
    if (err) return fail(ErrorKind::Corrupt, "%s", err);
    info_.alphaFlattened = flattened;
    info_.premultiplied = flattened && alpha_.mode == AlphaMode::Premultiplied;
    return finish(std::move(d), std::move(buf));
}

// Read-only mapping of a whole file.
struct Mapping {
    void* addr = MAP_FAILED;
    std::size_t length = 0;
    ~Mapping() {
        if (addr != MAP_FAILED) munmap(addr, length);
    }
};

}  // namespace

Decoded decode(const std::uint8_t* data, std::size_t size, const Limits& limits) {
    if (!data) size = 0;
    Decoder decoder(data, size, limits);
    Decoded d = decoder.run();
    if (d && limits.readMetadata) d.metadata = readMetadata(data, size);
    // Only a file the TGA header check refused can be another format's:
    // a valid TGA is never judged by what its first bytes look like.
    if (d.error == ErrorKind::NotTga) {
        if (const char* kind = otherImageKind(data, size)) {
            d.otherFormat = kind;
            d.message = std::string("is ") + kind + ", not a TGA file";
        }
    }
    return d;
}

namespace {

// Opens path for reading when it is a regular file, the checks decodeFile
// and decodeFileInto share; -1 with the failure in `failed` otherwise.
int openRegular(const std::string& path, struct stat& st, Decoded& failed) {
    // Only a regular file is read. Opening a named pipe would wait for a
    // writer that may never come, and opening a device can act on it, so
    // anything else is refused by its kind before it is opened; the open
    // itself never waits, and what was opened is checked again.
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        failed = fail(ErrorKind::Unreadable, "is %s, not a file", convert::nodeKindText(st.st_mode));
        return -1;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        failed = fail(ErrorKind::Unreadable, "%s", std::strerror(errno));
        return -1;
    }
    if (fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        failed = fail(ErrorKind::Unreadable, "%s", std::strerror(e));
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        failed = fail(ErrorKind::Unreadable, "is %s, not a file", convert::nodeKindText(st.st_mode));
        return -1;
    }
    return fd;
}

// The file itself is memory too: what is left of the budget goes to the
// decode. False, with the failure set, when the file alone does not fit.
bool budgetForFile(std::size_t size, const Limits& limits, Limits& rest, Decoded& failed) {
    rest = limits;
    if (std::uint64_t(size) > limits.memoryBudget) {
        failed = fail(ErrorKind::TooLarge, "reading the file needs %llu MiB of memory, %llu MiB is available",
                      (unsigned long long)((std::uint64_t(size) + (1u << 20) - 1) >> 20),
                      (unsigned long long)(limits.memoryBudget >> 20));
        return false;
    }
    if (limits.memoryBudget != UINT64_MAX) rest.memoryBudget -= size;
    return true;
}

Decoded decodeMapped(int fd, std::size_t size, const Limits& limits) {
    Limits rest;
    Decoded failed;
    if (!budgetForFile(size, limits, rest, failed)) {
        ::close(fd);
        return failed;
    }
    auto map = std::make_shared<Mapping>();
    map->addr = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    const int e = errno;
    ::close(fd);
    if (map->addr == MAP_FAILED) {
        if (e == ENOMEM)
            return fail(ErrorKind::TooLarge, "out of memory for reading the file (%llu MiB)",
                        (unsigned long long)((std::uint64_t(size) + (1u << 20) - 1) >> 20));
        return fail(ErrorKind::Unreadable, "cannot map the file: %s", std::strerror(e));
    }
    map->length = size;
    Decoded d = decode(static_cast<const std::uint8_t*>(map->addr), size, rest);
    if (d && !d.image.owner) d.image.owner = std::move(map);
    return d;
}

}  // namespace

Decoded decodeFile(const std::string& path, const Limits& limits) {
    struct stat st {};
    Decoded failed;
    const int fd = openRegular(path, st, failed);
    if (fd < 0) return failed;
    const std::size_t size = std::size_t(st.st_size);
    if (size == 0) {
        ::close(fd);
        return decode(nullptr, 0, limits);
    }
    return decodeMapped(fd, size, limits);
}

Decoded decodeFileInto(const std::string& path, const Limits& limits, ReadBuffer& buffer) {
    struct stat st {};
    Decoded failed;
    const int fd = openRegular(path, st, failed);
    if (fd < 0) return failed;
    const std::size_t size = std::size_t(st.st_size);
    if (size > kReadIntoLimit) return decodeMapped(fd, size, limits);
    Limits rest;
    if (!budgetForFile(size, limits, rest, failed)) {
        ::close(fd);
        return failed;
    }
    if (buffer.capacity < size) {
        buffer.bytes = {};
        buffer.capacity = 0;
        buffer.bytes = allocateForRead(size);
        if (!buffer.bytes) {
            ::close(fd);
            return fail(ErrorKind::TooLarge, "out of memory for the file's %zu bytes", size);
        }
        buffer.capacity = size;
    }
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, buffer.bytes.get() + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            return fail(ErrorKind::Unreadable, "%s", std::strerror(e));
        }
        if (n == 0) break;  // cut short while read: the decoder sees what is there
        got += std::size_t(n);
    }
    ::close(fd);
    return decode(got ? buffer.bytes.get() : nullptr, got, rest);
}

std::uint64_t decodedBytesBound(const std::uint8_t* header, std::size_t size) {
    if (!header || size < 18) return 0;
    // Four bytes is the widest pixel the decoder puts out (BGRX).
    return std::uint64_t(le16(header + 12)) * std::uint64_t(le16(header + 14)) * 4;
}

const char* errorKindText(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::None: return "no error";
        case ErrorKind::Unreadable: return "the input file is missing or unreadable";
        case ErrorKind::NotTga: return "not a TGA file, or a TGA variant that is not supported";
        case ErrorKind::Corrupt: return "corrupt or truncated TGA data";
        case ErrorKind::TooLarge: return "the image is too large";
    }
    return "unknown error";
}

}  // namespace vt::tga
