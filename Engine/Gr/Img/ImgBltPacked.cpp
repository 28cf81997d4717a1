// Engine/Gr/Img/ImgBltPacked.cpp
// Copy, expansion and reduction kernels: each destination pixel from the source pixel at the same
// place. Index: [Copies] [Expansions] [Float sources] [Reductions] [Members].
#include "Engine/Gr/GrHalf.h"
#include "Engine/Gr/Img/ImgBltKernel.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Math.h"
#include "Core/Basics/Mem.h"
#include "Core/Platform/PlatformInfo.h"

#include <cstring>
#include <emmintrin.h>
#include <immintrin.h>

namespace {


// Calls f(destPixel, sourcePixel) for every pixel, row by row.
template <u32 DST_BYTES, u32 SRC_BYTES, class F>
inline void ForPixels(u8* dest, i32 destPitch, const u8* source, i32 sourcePitch, ImgDims dims, F f) {
    for (u32 y = 0; y < dims.y; ++y) {
        u8* d = dest + intptr_t(destPitch) * y;
        const u8* s = source + intptr_t(sourcePitch) * y;
        for (u32 x = 0; x < dims.x; ++x, d += DST_BYTES, s += SRC_BYTES)
            f(d, s);
    }
}

// ---- [Copies] -------------------------------------------------------------------------------
void CopyRows(u8* dest, i32 destPitch, const u8* source, i32 sourcePitch, u64 rowBytes, u32 rows) {
    if (u64(destPitch) == rowBytes && u64(sourcePitch) == rowBytes) {
        std::memcpy(dest, source, rowBytes * rows);
        return;
    }
    for (u32 y = 0; y < rows; ++y)
        std::memcpy(dest + intptr_t(destPitch) * y, source + intptr_t(sourcePitch) * y, rowBytes);
}

// ---- [Expansions] into ARGB 8888 ------------------------------------------------------------
inline u32 Up4(u32 v) {
    return v * 17;
}
inline u32 Up5(u32 v) {
    return ImgEqUp(8, 5, v);
}
inline u32 Dn4(u32 v) {
    return ImgEqDn(4, 8, v);
}
inline u32 Dn5(u32 v) {
    return ImgEqDn(5, 8, v);
}
inline u32 Dn6(u32 v) {
    return ImgEqDn(6, 8, v);
}

void Expand2101010(u8* d, i32 dp, const u8* s, i32 sp, ImgDims dims) {
    ForPixels<4, 4>(d, dp, s, sp, dims, [](u8* o, const u8* i) {
        const u32 v = Load32(i);
        // 10 bits to 8 by nearest; 2 bits to 8 by replication (0, 85, 170, 255).
        auto ten = [](u32 c) { return (c * 255 + 511) / 1023; };
        Store32(o, (v >> 30) * 85 << 24 | ten((v >> 20) & 0x3FF) << 16 | ten((v >> 10) & 0x3FF) << 8 |
                       ten(v & 0x3FF));
    });
}

void Expand4444(u8* d, i32 dp, const u8* s, i32 sp, ImgDims dims) {
    ForPixels<4, 2>(d, dp, s, sp, dims, [](u8* o, const u8* i) {
        const u32 v = Load16(i);
        Store32(o, Up4(v >> 12) << 24 | Up4((v >> 8) & 15) << 16 | Up4((v >> 4) & 15) << 8 | Up4(v & 15));
    });
}

void Expand1555(u8* d, i32 dp, const u8* s, i32 sp, ImgDims dims) {
    ForPixels<4, 2>(d, dp, s, sp, dims, [](u8* o, const u8* i) {
        const u32 v = Load16(i);
        Store32(o, (v & 0x8000 ? 0xFF000000u : 0) | Up5((v >> 10) & 31) << 16 | Up5((v >> 5) & 31) << 8 |
                       Up5(v & 31));
    });
}

void Expand888(u8* d, i32 dp, const u8* s, i32 sp, ImgDims dims) {
    ForPixels<4, 3>(d, dp, s, sp, dims, [](u8* o, const u8* i) {
        Store32(o, 0xFF000000u | u32(i[2]) << 16 | u32(i[1]) << 8 | i[0]);
    });
}

// RGB 565 by two 256-entry tables, one per byte: every output bit comes from one byte only
// (green's low bits from the low byte, its high bits and their replication from the high one).
struct Rgb565Tables {
    u32 lo[256], hi[256];
};

constexpr Rgb565Tables MakeRgb565Tables() {
    Rgb565Tables t{};
    for (u32 v = 0; v < 256; ++v) {
        const u32 b = v & 31;
        t.lo[v] = ((b << 3) | (b >> 2)) | ((v >> 5) & 7) << 10;
        const u32 hiBits = v << 8;
        const u32 r = (hiBits >> 11) & 31, gHigh = (hiBits >> 8) & 7;
        t.hi[v] = 0xFF000000u | ((r << 3) | (r >> 2)) << 16 | (gHigh << 13) | ((gHigh >> 1) << 8);
    }
    return t;
}

constexpr Rgb565Tables RGB565 = MakeRgb565Tables();
static_assert((RGB565.lo[0xFF] | RGB565.hi[0xFF]) == 0xFFFFFFFFu);
static_assert((RGB565.lo[0xE0] | RGB565.hi[0x07]) == 0xFF00FF00u);

void Expand565(u8* d, i32 dp, const u8* s, i32 sp, ImgDims dims) {
    for (u32 y = 0; y < dims.y; ++y) {
        u8* out = d + intptr_t(dp) * y;
        const u8* in = s + intptr_t(sp) * y;
        for (u32 x = 0; x < dims.x; ++x) {
            const u32 argb = RGB565.lo[in[2 * x]] | RGB565.hi[in[2 * x + 1]];
            std::memcpy(out + 4 * x, &argb, 4);
        }
    }
}

void Expand555(u8* d, i32 dp, const u8* s, i32 sp, ImgDims dims) {
    ForPixels<4, 2>(d, dp, s, sp, dims, [](u8* o, const u8* i) {
        const u32 v = Load16(i);
        Store32(o, 0xFF000000u | Up5((v >> 10) & 31) << 16 | Up5((v >> 5) & 31) << 8 | Up5(v & 31));
    });
}

void ExpandAl88(u8* d, i32 dp, const u8* s, i32 sp, ImgDims dims) {
    ForPixels<4, 2>(d, dp, s, sp, dims, [](u8* o, const u8* i) {
        Store32(o, u32(i[1]) << 24 | u32(i[0]) * 0x010101u);
    });
}

void ExpandAl44(u8* d, i32 dp, const u8* s, i32 sp, ImgDims dims) {
    ForPixels<4, 1>(d, dp, s, sp, dims, [](u8* o, const u8* i) {
        Store32(o, Up4(i[0] >> 4) << 24 | Up4(i[0] & 15) * 0x010101u);
    });
}

void ExpandAl8(u8* d, i32 dp, const u8* s, i32 sp, ImgDims dims) {
    ForPixels<4, 1>(d, dp, s, sp, dims, [](u8* o, const u8* i) { Store32(o, i[0] * 0x01010101u); });
}

void ExpandL8(u8* d, i32 dp, const u8* s, i32 sp, ImgDims dims) {
    ForPixels<4, 1>(d, dp, s, sp, dims, [](u8* o, const u8* i) { Store32(o, 0xFF000000u | i[0] * 0x010101u); });
}

void ExpandA8(u8* d, i32 dp, const u8* s, i32 sp, ImgDims dims) {
    ForPixels<4, 1>(d, dp, s, sp, dims, [](u8* o, const u8* i) { Store32(o, u32(i[0]) << 24 | 0xFFFFFFu); });
}

void ExpandXrgb(u8* d, i32 dp, const u8* s, i32 sp, ImgDims dims) {
    ForPixels<4, 4>(d, dp, s, sp, dims, [](u8* o, const u8* i) { Store32(o, Load32(i) | 0xFF000000u); });
}

void ExpandVu88(u8* d, i32 dp, const u8* s, i32 sp, ImgDims dims) {
    ForPixels<4, 2>(d, dp, s, sp, dims, [](u8* o, const u8* i) {
        Store32(o, 0xFF0000FFu | u32(u8(i[0] + 128)) << 16 | u32(u8(i[1] + 128)) << 8);
    });
}

void ExpandR16f(u8* d, i32 dp, const u8*, i32, ImgDims dims) {
    for (u32 y = 0; y < dims.y; ++y)
        for (u32 x = 0; x < dims.x; ++x)
            Store32(d + intptr_t(dp) * y + 4 * x, 0xFF000000u);
}

// ---- [Float sources] ------------------------------------------------------------------------
inline u32 UnitToByte(f32 v) {
    if (!(1.0f - v >= 0.0f))
        v = 1.0f;  // above 1, and NaN
    else if (!(v >= 0.0f))
        v = 0.0f;
    return MathFloorToUnsigned(v * 255.0f);
}

void Expand16161616f(u8* d, i32 dp, const u8* s, i32 sp, ImgDims dims) {
    ASSERT_TEXT(sp == (int)(dims.x * 2 * sizeof(float)), "sourcePitch == (int)(dims.x * 2 * sizeof(float))");
    ForPixels<4, 8>(d, dp, s, sp, dims, [](u8* o, const u8* i) {
        const u32 r = UnitToByte(MathHalfToFloat(u16(Load16(i))));
        const u32 g = UnitToByte(MathHalfToFloat(u16(Load16(i + 2))));
        const u32 b = UnitToByte(MathHalfToFloat(u16(Load16(i + 4))));
        const u32 a = UnitToByte(MathHalfToFloat(u16(Load16(i + 6))));
        Store32(o, a << 24 | r << 16 | g << 8 | b);
    });
}

inline f32 LoadF32(const u8* p) {
    f32 v;
    std::memcpy(&v, p, 4);
    return v;
}

struct FloatRange {
    f32 min, scale;
};

// The area's finite minimum and maximum; values from files may be NaN or infinite.
FloatRange ScanRange(const u8* s, u64 count) {
    f32 lo = __builtin_inff(), hi = -__builtin_inff();
    for (u64 i = 0; i < count; ++i) {
        const f32 v = LoadF32(s + 4 * i);
        if (!__builtin_isfinite(v))
            continue;
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
    }
    if (hi < lo)
        return {0.0f, 0.0f};
    const f32 range = hi - lo;
    return {lo, hi == lo || !__builtin_isfinite(range) ? (hi == lo ? 0.0f : 255.0f / 3.4028235e38f)
                                                         : 255.0f / range};
}

inline u32 Normalise(f32 v, FloatRange r) {
    if (__builtin_isnan(v) || v == -__builtin_inff())
        return 0;
    if (v == __builtin_inff())
        return 255;
    f32 p = (v - r.min) * r.scale;
    if (p != p)
        p = 0.0f;
    p = p < 0.0f ? 0.0f : (p > 255.0f ? 255.0f : p);
    return MathFloorToUnsigned(p);
}

void ExpandR32f(u8* d, i32 dp, const u8* s, i32 sp, ImgDims dims) {
    ASSERT_TEXT(sp == (int)(dims.x * sizeof(float)), "sourcePitch == (int)(dims.x * sizeof(float))");
    if (sp != (int)(dims.x * sizeof(float)))
        return;
    const FloatRange r = ScanRange(s, u64(dims.x) * dims.y);
    ForPixels<4, 4>(d, dp, s, sp, dims, [r](u8* o, const u8* i) {
        Store32(o, 0xFF000000u | Normalise(LoadF32(i), r) * 0x010101u);
    });
}

void ExpandRg3232f(u8* d, i32 dp, const u8* s, i32 sp, ImgDims dims) {
    ASSERT_TEXT(sp == (int)(dims.x * 2 * sizeof(float)), "sourcePitch == (int)(dims.x * 2 * sizeof(float))");
    if (sp != (int)(dims.x * 2 * sizeof(float)))
        return;
    const FloatRange r = ScanRange(s, u64(dims.x) * dims.y * 2);
    ForPixels<4, 8>(d, dp, s, sp, dims, [r](u8* o, const u8* i) {
        Store32(o, 0xFF000000u | Normalise(LoadF32(i), r) << 16 | Normalise(LoadF32(i + 4), r) << 8);
    });
}

// ---- [Reductions] from ARGB 8888 ------------------------------------------------------------
void Reduce4444(u8* d, i32 dp, const u8* s, i32 sp, ImgDims dims) {
    ForPixels<2, 4>(d, dp, s, sp, dims, [](u8* o, const u8* i) {
        const u32 v = Load32(i);
        Store16(o, Dn4(v >> 24) << 12 | Dn4((v >> 16) & 255) << 8 | Dn4((v >> 8) & 255) << 4 | Dn4(v & 255));
    });
}

void Reduce1555(u8* d, i32 dp, const u8* s, i32 sp, ImgDims dims) {
    ForPixels<2, 4>(d, dp, s, sp, dims, [](u8* o, const u8* i) {
        const u32 v = Load32(i);
        Store16(o, (v >> 31) << 15 | Dn5((v >> 16) & 255) << 10 | Dn5((v >> 8) & 255) << 5 | Dn5(v & 255));
    });
}

void Reduce555(u8* d, i32 dp, const u8* s, i32 sp, ImgDims dims) {
    ForPixels<2, 4>(d, dp, s, sp, dims, [](u8* o, const u8* i) {
        const u32 v = Load32(i);
        Store16(o, Dn5((v >> 16) & 255) << 10 | Dn5((v >> 8) & 255) << 5 | Dn5(v & 255));
    });
}

inline u16 Pack565(u32 v) {
    const u32 r = (v >> 16) & 255, g = (v >> 8) & 255, b = v & 255;
    return u16(((r - (r >> 5) + 4) >> 3) << 11 | ((g - (g >> 6) + 2) >> 2) << 5 | ((b - (b >> 5) + 4) >> 3));
}

// Eight pixels at a time in SSE2 (part of every x86-64 processor), integer only, so the bytes
// equal the plain form's.
inline __m128i Narrow565x4(__m128i v) {
    const __m128i byte = _mm_set1_epi32(255);
    const __m128i r = _mm_and_si128(_mm_srli_epi32(v, 16), byte);
    const __m128i g = _mm_and_si128(_mm_srli_epi32(v, 8), byte);
    const __m128i b = _mm_and_si128(v, byte);
    const __m128i r5 = _mm_srli_epi32(_mm_add_epi32(_mm_sub_epi32(r, _mm_srli_epi32(r, 5)), _mm_set1_epi32(4)), 3);
    const __m128i g6 = _mm_srli_epi32(_mm_add_epi32(_mm_sub_epi32(g, _mm_srli_epi32(g, 6)), _mm_set1_epi32(2)), 2);
    const __m128i b5 = _mm_srli_epi32(_mm_add_epi32(_mm_sub_epi32(b, _mm_srli_epi32(b, 5)), _mm_set1_epi32(4)), 3);
    const __m128i o = _mm_or_si128(_mm_or_si128(_mm_slli_epi32(r5, 11), _mm_slli_epi32(g6, 5)), b5);
    // Sign-extend the low halves so that the signed pack keeps all 16 bits.
    return _mm_srai_epi32(_mm_slli_epi32(o, 16), 16);
}

}  // namespace

void ImgBltReduce565Sse2(u8* d, i32 dp, const u8* s, i32 sp, ImgDims dims) {
    for (u32 y = 0; y < dims.y; ++y) {
        u8* out = d + intptr_t(dp) * y;
        const u8* in = s + intptr_t(sp) * y;
        u32 x = 0;
        for (; x + 8 <= dims.x; x += 8) {
            const __m128i lo = Narrow565x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * x)));
            const __m128i hi = Narrow565x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * x + 16)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * x), _mm_packs_epi32(lo, hi));
        }
        for (; x < dims.x; ++x) {
            u32 v;
            std::memcpy(&v, in + 4 * x, 4);
            const u16 o = Pack565(v);
            std::memcpy(out + 2 * x, &o, 2);
        }
    }
}

// Sixteen pixels at a time; the lane-wise pack leaves quarters 0, 2, 1, 3, put back in order.
__attribute__((target("avx2"))) static inline __m256i Narrow565x8(__m256i v) {
    const __m256i byte = _mm256_set1_epi32(255);
    const __m256i r = _mm256_and_si256(_mm256_srli_epi32(v, 16), byte);
    const __m256i g = _mm256_and_si256(_mm256_srli_epi32(v, 8), byte);
    const __m256i b = _mm256_and_si256(v, byte);
    const __m256i r5 =
        _mm256_srli_epi32(_mm256_add_epi32(_mm256_sub_epi32(r, _mm256_srli_epi32(r, 5)), _mm256_set1_epi32(4)), 3);
    const __m256i g6 =
        _mm256_srli_epi32(_mm256_add_epi32(_mm256_sub_epi32(g, _mm256_srli_epi32(g, 6)), _mm256_set1_epi32(2)), 2);
    const __m256i b5 =
        _mm256_srli_epi32(_mm256_add_epi32(_mm256_sub_epi32(b, _mm256_srli_epi32(b, 5)), _mm256_set1_epi32(4)), 3);
    const __m256i o = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(r5, 11), _mm256_slli_epi32(g6, 5)), b5);
    return _mm256_srai_epi32(_mm256_slli_epi32(o, 16), 16);
}

__attribute__((target("avx2"))) void ImgBltReduce565Avx2(u8* d, i32 dp, const u8* s, i32 sp, ImgDims dims) {
    const u32 wide = dims.x & ~15u;
    for (u32 y = 0; y < dims.y; ++y) {
        u8* out = d + intptr_t(dp) * y;
        const u8* in = s + intptr_t(sp) * y;
        for (u32 x = 0; x < wide; x += 16) {
            const __m256i lo = Narrow565x8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * x)));
            const __m256i hi = Narrow565x8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * x + 32)));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * x),
                                _mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), 0xD8));
        }
    }
    if (wide < dims.x)
        ImgBltReduce565Sse2(d + 2 * u64(wide), dp, s + 4 * u64(wide), sp, ImgDims{dims.x - wide, dims.y});
}

namespace {

void Reduce565(u8* d, i32 dp, const u8* s, i32 sp, ImgDims dims) {
    static const bool avx2 = (PlatformGetInstructionSets() & PLATFORM_INSTRSET_AVX2) != 0;
    if (avx2)
        ImgBltReduce565Avx2(d, dp, s, sp, dims);
    else
        ImgBltReduce565Sse2(d, dp, s, sp, dims);
}

void Reduce888(u8* d, i32 dp, const u8* s, i32 sp, ImgDims dims) {
    ForPixels<3, 4>(d, dp, s, sp, dims, [](u8* o, const u8* i) {
        o[0] = i[0];
        o[1] = i[1];
        o[2] = i[2];
    });
}

void ReduceA8(u8* d, i32 dp, const u8* s, i32 sp, ImgDims dims) {
    ForPixels<1, 4>(d, dp, s, sp, dims, [](u8* o, const u8* i) { o[0] = i[3]; });
}

void ReduceAl44(u8* d, i32 dp, const u8* s, i32 sp, ImgDims dims) {
    ForPixels<1, 4>(d, dp, s, sp, dims, [](u8* o, const u8* i) {
        const u32 v = Load32(i);
        o[0] = u8(Dn4(v >> 24) << 4 | Dn4(ImgBltLuminance(v)));
    });
}

void ReduceAl88(u8* d, i32 dp, const u8* s, i32 sp, ImgDims dims) {
    ForPixels<2, 4>(d, dp, s, sp, dims, [](u8* o, const u8* i) {
        const u32 v = Load32(i);
        o[0] = u8(ImgBltLuminance(v));
        o[1] = u8(v >> 24);
    });
}

void ReduceLum8(u8* d, i32 dp, const u8* s, i32 sp, ImgDims dims) {
    ForPixels<1, 4>(d, dp, s, sp, dims, [](u8* o, const u8* i) { o[0] = u8(ImgBltLuminance(Load32(i))); });
}

void ReduceR32f(u8* d, i32 dp, const u8* s, i32 sp, ImgDims dims) {
    ForPixels<4, 4>(d, dp, s, sp, dims, [](u8* o, const u8* i) {
        const f32 v = f32(i[2]) * 0.003921569f;
        std::memcpy(o, &v, 4);
    });
}

void ReduceVu88(u8* d, i32 dp, const u8* s, i32 sp, ImgDims dims) {
    ForPixels<2, 4>(d, dp, s, sp, dims, [](u8* o, const u8* i) {
        o[0] = u8(i[2] - 128);
        o[1] = u8(i[1] - 128);
    });
}

void A8To4444(u8* d, i32 dp, const u8* s, i32 sp, ImgDims dims) {
    ForPixels<2, 1>(d, dp, s, sp, dims, [](u8* o, const u8* i) { Store16(o, Dn4(i[0]) << 12 | 0x0FFF); });
}

void L8To565(u8* d, i32 dp, const u8* s, i32 sp, ImgDims dims) {
    ForPixels<2, 1>(d, dp, s, sp, dims, [](u8* o, const u8* i) {
        const u32 c5 = Dn5(i[0]);
        Store16(o, c5 << 11 | Dn6(i[0]) << 5 | c5);
    });
}

}  // namespace

namespace ImgKernels {
void Copy8(u8* d, i32 dp, const u8* s, i32 sp, ImgDims dims) {
    CopyRows(d, dp, s, sp, dims.x, dims.y);
}
void Copy16(u8* d, i32 dp, const u8* s, i32 sp, ImgDims dims) {
    CopyRows(d, dp, s, sp, u64(dims.x) * 2, dims.y);
}
void Copy24(u8* d, i32 dp, const u8* s, i32 sp, ImgDims dims) {
    CopyRows(d, dp, s, sp, u64(dims.x) * 3, dims.y);
}
void Copy32(u8* d, i32 dp, const u8* s, i32 sp, ImgDims dims) {
    CopyRows(d, dp, s, sp, u64(dims.x) * 4, dims.y);
}
void Copy64(u8* d, i32 dp, const u8* s, i32 sp, ImgDims dims) {
    CopyRows(d, dp, s, sp, u64(dims.x) * 8, dims.y);
}
void CopyBlock64(u8* d, i32 dp, const u8* s, i32 sp, ImgDims dims) {
    CopyRows(d, dp, s, sp, u64((dims.x + 3) / 4) * 8, (dims.y + 3) / 4);
}
void CopyBlock128(u8* d, i32 dp, const u8* s, i32 sp, ImgDims dims) {
    CopyRows(d, dp, s, sp, u64((dims.x + 3) / 4) * 16, (dims.y + 3) / 4);
}
}  // namespace ImgKernels

// ---- [Members] ------------------------------------------------------------------------------
namespace {

using namespace ImgKernels;

struct PackedMember {
    u32 dest, source, flags;
    ImgBltKernel* kernel;
};

// Each key's entry is a static object of its member's class (a fresh lambda per key).
#define OV_MEMBER(fn, d, s, f)                        \
    {d, s, f, []() -> ImgBltKernel* {                 \
         static TImgBltMember<fn> s_entry(d, s, f);   \
         return &s_entry;                             \
     }()}

const PackedMember* Members(u32* count) {
    static const PackedMember s_members[] = {
        OV_MEMBER(Copy8, 15, 15, 0), OV_MEMBER(Copy8, 16, 16, 0), OV_MEMBER(Copy8, 17, 17, 0),
        OV_MEMBER(Copy8, 18, 18, 0), OV_MEMBER(Copy8, 19, 19, 0), OV_MEMBER(Copy8, 17, 17, 1),
        OV_MEMBER(Copy16, 4, 4, 0), OV_MEMBER(Copy16, 5, 5, 0), OV_MEMBER(Copy16, 7, 7, 0),
        OV_MEMBER(Copy16, 8, 8, 0), OV_MEMBER(Copy16, 12, 12, 0), OV_MEMBER(Copy16, 14, 14, 0),
        OV_MEMBER(Copy16, 20, 20, 0), OV_MEMBER(Copy16, 7, 7, 1), OV_MEMBER(Copy16, 8, 8, 1),
        OV_MEMBER(Copy16, 20, 20, 1),
        OV_MEMBER(Copy24, 6, 6, 0), OV_MEMBER(Copy24, 6, 6, 1),
        OV_MEMBER(Copy32, 1, 1, 0), OV_MEMBER(Copy32, 2, 2, 0), OV_MEMBER(Copy32, 3, 3, 0),
        OV_MEMBER(Copy32, 9, 9, 0), OV_MEMBER(Copy32, 13, 13, 0),
        OV_MEMBER(Copy64, 0, 0, 0), OV_MEMBER(Copy64, 11, 11, 0),
        OV_MEMBER(CopyBlock64, 21, 21, 0), OV_MEMBER(CopyBlock64, 26, 26, 0), OV_MEMBER(CopyBlock64, 26, 26, 1),
        OV_MEMBER(CopyBlock128, 22, 22, 0), OV_MEMBER(CopyBlock128, 23, 23, 0), OV_MEMBER(CopyBlock128, 24, 24, 0),
        OV_MEMBER(CopyBlock128, 25, 25, 0), OV_MEMBER(CopyBlock128, 27, 27, 0), OV_MEMBER(CopyBlock128, 28, 28, 0),
        OV_MEMBER(CopyBlock128, 29, 29, 0), OV_MEMBER(CopyBlock128, 27, 27, 1),
        OV_MEMBER(Expand2101010, 2, 1, 0), OV_MEMBER(Expand4444, 2, 4, 0), OV_MEMBER(Expand1555, 2, 5, 0),
        OV_MEMBER(Expand888, 2, 6, 0), OV_MEMBER(Expand565, 2, 7, 0), OV_MEMBER(Expand555, 2, 8, 0),
        OV_MEMBER(ExpandAl88, 2, 14, 0), OV_MEMBER(ExpandAl44, 2, 15, 0), OV_MEMBER(ExpandAl8, 2, 16, 0),
        OV_MEMBER(ExpandL8, 2, 17, 0), OV_MEMBER(ExpandA8, 2, 18, 0), OV_MEMBER(ExpandR16f, 2, 12, 0),
        OV_MEMBER(Expand16161616f, 2, 0, 0), OV_MEMBER(ExpandR32f, 2, 13, 0),
        OV_MEMBER(ExpandRg3232f, 2, 11, 0), OV_MEMBER(ExpandVu88, 2, 20, 0), OV_MEMBER(ExpandXrgb, 2, 3, 0),
        OV_MEMBER(Copy32, 3, 2, 0), OV_MEMBER(Reduce4444, 4, 2, 0), OV_MEMBER(Reduce1555, 5, 2, 0),
        OV_MEMBER(Reduce888, 6, 2, 0), OV_MEMBER(Reduce565, 7, 2, 0), OV_MEMBER(Reduce555, 8, 2, 0),
        OV_MEMBER(ReduceAl88, 14, 2, 0), OV_MEMBER(ReduceAl44, 15, 2, 0), OV_MEMBER(ReduceLum8, 16, 2, 0),
        OV_MEMBER(ReduceLum8, 17, 2, 0), OV_MEMBER(ReduceA8, 18, 2, 0), OV_MEMBER(ReduceR32f, 13, 2, 0),
        OV_MEMBER(ReduceVu88, 20, 2, 0),
        OV_MEMBER(A8To4444, 4, 18, 0), OV_MEMBER(L8To565, 7, 17, 0),
    };
    *count = sizeof(s_members) / sizeof(s_members[0]);
    return s_members;
}

#undef OV_MEMBER

}  // namespace

ImgBltKernel* ImgBltPackedKernel(u32 destFormat, u32 sourceFormat, u32 bltFlags) {
    u32 count;
    const PackedMember* members = Members(&count);
    for (u32 i = 0; i < count; ++i)
        if (members[i].dest == destFormat && members[i].source == sourceFormat && members[i].flags == bltFlags)
            return members[i].kernel;
    return nullptr;
}
