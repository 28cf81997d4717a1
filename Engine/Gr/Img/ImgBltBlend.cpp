// Engine/Gr/Img/ImgBltBlend.cpp
// Blend kernels: packed sources onto packed destinations, DXT sources onto DXT destinations
// (shortcuts for fully opaque and fully transparent source blocks, else decode, merge and
// re-encode), and packed sources onto block destinations.
// Index: [Blend rule] [Packed] [Block walk] [DXT1] [Explicit alpha] [Interpolated alpha]
// [Onto blocks] [Members].
#include "Engine/Gr/Img/ImgBltKernel.h"
#include "Engine/Gr/Img/ImgDxt.h"

#include "Core/Basics/Assert.h"
#include "Core/Platform/PlatformInfo.h"

#include <cstring>
#include <emmintrin.h>
#include <immintrin.h>

namespace {

inline u32 Ch(u32 v, u32 shift) {
    return (v >> shift) & 255;
}
inline u32 Max(u32 a, u32 b) {
    return a > b ? a : b;
}

// ---- [Blend rule] ---------------------------------------------------------------------------
inline u32 Weight(u32 alpha) {
    return (alpha * 15 + 128) / 255;
}

// Per channel table[w][s] + table[15 - w][d]; the pair never exceeds 255, so no carries.
inline u32 BlendColor(u32 s, u32 d, u32 w) {
    const u32* ts = g_alphaBlendTable[w];
    const u32* td = g_alphaBlendTable[15 - w];
    return (ts[Ch(s, 16)] + td[Ch(d, 16)]) << 16 | (ts[Ch(s, 8)] + td[Ch(d, 8)]) << 8 | (ts[Ch(s, 0)] + td[Ch(d, 0)]);
}

// The whole rule on widened ARGB words: colour by the quantised weight, alpha the maximum.
inline u32 BlendArgb(u32 s, u32 d) {
    const u32 sa = s >> 24, da = d >> 24;
    const u32 w = Weight(sa);
    u32 color;
    if (w == 15)
        color = s & 0xFFFFFF;
    else if (w == 0)
        color = d & 0xFFFFFF;
    else
        color = BlendColor(s, d, w);
    return color | Max(sa, da) << 24;
}

// ---- [Packed] -------------------------------------------------------------------------------
// Pixel layouts by format id: bytes per pixel, widening to ARGB, narrowing from ARGB.
template <u32 F>
struct Px;

template <>
struct Px<GR_FORMAT_ARGB_8888> {
    static constexpr u32 BYTES = 4;
    static u32 Load(const u8* p) { return Load32(p); }
    static void Store(u8* p, u32 v) { Store32(p, v); }
};
template <>
struct Px<GR_FORMAT_XRGB_8888> : Px<GR_FORMAT_ARGB_8888> {};
template <>
struct Px<GR_FORMAT_ARGB_4444> {
    static constexpr u32 BYTES = 2;
    static u32 Load(const u8* p) {
        const u32 v = Load16(p);
        return ((v >> 12) & 15) * 17 << 24 | ((v >> 8) & 15) * 17 << 16 | ((v >> 4) & 15) * 17 << 8 | (v & 15) * 17;
    }
    static void Store(u8* p, u32 v) {
        Store16(p, ImgEqDn(4, 8, v >> 24) << 12 | ImgEqDn(4, 8, Ch(v, 16)) << 8 | ImgEqDn(4, 8, Ch(v, 8)) << 4 |
                       ImgEqDn(4, 8, Ch(v, 0)));
    }
};
template <>
struct Px<GR_FORMAT_ARGB_1555> {
    static constexpr u32 BYTES = 2;
    static u32 Load(const u8* p) {
        const u32 v = Load16(p);
        return (v & 0x8000 ? 0xFF000000u : 0) | ImgEqUp(8, 5, (v >> 10) & 31) << 16 | ImgEqUp(8, 5, (v >> 5) & 31) << 8 |
               ImgEqUp(8, 5, v & 31);
    }
    static void Store(u8* p, u32 v) {
        Store16(p, (v >> 31) << 15 | ImgEqDn(5, 8, Ch(v, 16)) << 10 | ImgEqDn(5, 8, Ch(v, 8)) << 5 |
                       ImgEqDn(5, 8, Ch(v, 0)));
    }
};
template <>
struct Px<GR_FORMAT_RGB_888> {
    static constexpr u32 BYTES = 3;
    static u32 Load(const u8* p) { return 0xFF000000u | u32(p[2]) << 16 | u32(p[1]) << 8 | p[0]; }
    static void Store(u8* p, u32 v) {
        p[0] = u8(v);
        p[1] = u8(v >> 8);
        p[2] = u8(v >> 16);
    }
};
template <>
struct Px<GR_FORMAT_RGB_565> {
    static constexpr u32 BYTES = 2;
    static u32 Load(const u8* p) { return 0xFF000000u | ImgBlt565ToArgb(Load16(p)); }
    static void Store(u8* p, u32 v) {
        Store16(p, ImgEqDn(5, 8, Ch(v, 16)) << 11 | ImgEqDn(6, 8, Ch(v, 8)) << 5 | ImgEqDn(5, 8, Ch(v, 0)));
    }
};
template <>
struct Px<GR_FORMAT_RGB_555> {
    static constexpr u32 BYTES = 2;
    static u32 Load(const u8* p) {
        const u32 v = Load16(p);
        return 0xFF000000u | ImgEqUp(8, 5, (v >> 10) & 31) << 16 | ImgEqUp(8, 5, (v >> 5) & 31) << 8 |
               ImgEqUp(8, 5, v & 31);
    }
    static void Store(u8* p, u32 v) {
        Store16(p, ImgEqDn(5, 8, Ch(v, 16)) << 10 | ImgEqDn(5, 8, Ch(v, 8)) << 5 | ImgEqDn(5, 8, Ch(v, 0)));
    }
};
inline u32 Grey(u32 l) {
    return l << 16 | l << 8 | l;
}
template <>
struct Px<GR_FORMAT_AL_88> {
    static constexpr u32 BYTES = 2;
    static u32 Load(const u8* p) { return u32(p[1]) << 24 | Grey(p[0]); }
    static void Store(u8* p, u32 v) {
        p[0] = u8(ImgBltLuminance(v));
        p[1] = u8(v >> 24);
    }
};
template <>
struct Px<GR_FORMAT_AL_44> {
    static constexpr u32 BYTES = 1;
    static u32 Load(const u8* p) { return (p[0] >> 4) * 17u << 24 | Grey((p[0] & 15) * 17u); }
    static void Store(u8* p, u32 v) { p[0] = u8(ImgEqDn(4, 8, v >> 24) << 4 | ImgEqDn(4, 8, ImgBltLuminance(v))); }
};
template <>
struct Px<GR_FORMAT_AL_8> {
    static constexpr u32 BYTES = 1;
    static u32 Load(const u8* p) { return u32(p[0]) << 24 | Grey(p[0]); }
    static void Store(u8* p, u32 v) { p[0] = u8(ImgBltLuminance(v)); }
};
template <>
struct Px<GR_FORMAT_L_8> {
    static constexpr u32 BYTES = 1;
    static u32 Load(const u8* p) { return 0xFF000000u | Grey(p[0]); }
    static void Store(u8* p, u32 v) { p[0] = u8(ImgBltLuminance(v)); }
};
template <>
struct Px<GR_FORMAT_A_8> {
    static constexpr u32 BYTES = 1;
    static u32 Load(const u8* p) { return u32(p[0]) << 24 | 0xFFFFFFu; }
    static void Store(u8* p, u32 v) { p[0] = u8(v >> 24); }
};

template <u32 DST, u32 SRC>
void BlendPacked(u8* dest, i32 destPitch, const u8* source, i32 sourcePitch, ImgDims dims) {
    for (u32 y = 0; y < dims.y; ++y) {
        u8* d = dest + intptr_t(destPitch) * y;
        const u8* s = source + intptr_t(sourcePitch) * y;
        for (u32 x = 0; x < dims.x; ++x, d += Px<DST>::BYTES, s += Px<SRC>::BYTES)
            Px<DST>::Store(d, BlendArgb(Px<SRC>::Load(s), Px<DST>::Load(d)));
    }
}

// At 1-bit alpha the weight is 0 or 15: the source whole, or the destination untouched.
void Blend1555(u8* dest, i32 destPitch, const u8* source, i32 sourcePitch, ImgDims dims) {
    for (u32 y = 0; y < dims.y; ++y) {
        u8* d = dest + intptr_t(destPitch) * y;
        const u8* s = source + intptr_t(sourcePitch) * y;
        for (u32 x = 0; x < dims.x; ++x, d += 2, s += 2)
            if (s[1] & 0x80) {
                d[0] = s[0];
                d[1] = s[1];
            }
    }
}

// Only the alpha is stored: the larger of the two.
template <u32 SRC>
void BlendOntoA8(u8* dest, i32 destPitch, const u8* source, i32 sourcePitch, ImgDims dims) {
    for (u32 y = 0; y < dims.y; ++y) {
        u8* d = dest + intptr_t(destPitch) * y;
        const u8* s = source + intptr_t(sourcePitch) * y;
        for (u32 x = 0; x < dims.x; ++x, ++d, s += Px<SRC>::BYTES)
            d[0] = u8(Max(Px<SRC>::Load(s) >> 24, d[0]));
    }
}

// The blend rule on two pixels of 16-bit lanes, without the tables: with k = min(w, 15 - w) and
// (A, B) = (S, D) for w <= 7, else (D, S), table[w][S] + table[15 - w][D] is
// B + (A * k + 8) / 15 - (B * k + 8) / 15. The divisions are (x * 0x8889) >> 19, exact up to 1793.
inline __m128i BlendLanes(__m128i s, __m128i d) {
    const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, 0xFF), 0xFF);
    // w = (a * 15 + 128) / 255, the division as (x * 0x8081) >> 23.
    const __m128i w = _mm_srli_epi16(
        _mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(alpha, _mm_set1_epi16(15)), _mm_set1_epi16(128)),
                        _mm_set1_epi16(short(0x8081))),
        7);
    const __m128i fifteen = _mm_set1_epi16(15);
    const __m128i k = _mm_min_epi16(w, _mm_sub_epi16(fifteen, w));
    const __m128i swap = _mm_cmpgt_epi16(w, _mm_set1_epi16(7));
    const __m128i a = _mm_or_si128(_mm_and_si128(swap, d), _mm_andnot_si128(swap, s));
    const __m128i b = _mm_or_si128(_mm_and_si128(swap, s), _mm_andnot_si128(swap, d));
    const __m128i eight = _mm_set1_epi16(8), inv15 = _mm_set1_epi16(short(0x8889));
    const __m128i qa = _mm_srli_epi16(_mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(a, k), eight), inv15), 3);
    const __m128i qb = _mm_srli_epi16(_mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(b, k), eight), inv15), 3);
    return _mm_sub_epi16(_mm_add_epi16(b, qa), qb);
}

// Four pixels: colours by the rule, alpha the larger of the two.
inline __m128i Blend4(__m128i sv, __m128i dv) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = BlendLanes(_mm_unpacklo_epi8(sv, zero), _mm_unpacklo_epi8(dv, zero));
    const __m128i hi = BlendLanes(_mm_unpackhi_epi8(sv, zero), _mm_unpackhi_epi8(dv, zero));
    const __m128i alphaMask = _mm_set1_epi32(int(0xFF000000u));
    return _mm_or_si128(_mm_andnot_si128(alphaMask, _mm_packus_epi16(lo, hi)),
                        _mm_and_si128(_mm_max_epu8(sv, dv), alphaMask));
}

}  // namespace

// ARGB 8888 onto ARGB 8888 four pixels at a time: runs of opaque or transparent sources take the
// shortcuts of the rule.
void ImgBltBlend8888Sse2(u8* dest, i32 destPitch, const u8* source, i32 sourcePitch, ImgDims dims) {
    for (u32 y = 0; y < dims.y; ++y) {
        u8* d = dest + intptr_t(destPitch) * y;
        const u8* s = source + intptr_t(sourcePitch) * y;
        u32 x = 0;
        for (; x + 4 <= dims.x; x += 4, d += 16, s += 16) {
            const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
            const __m128i alpha = _mm_srli_epi32(sv, 24);
            // Weight 15 from alpha 247, weight 0 up to alpha 8.
            const int opaque = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(alpha, _mm_set1_epi32(246))));
            const int clear = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmplt_epi32(alpha, _mm_set1_epi32(9))));
            if (opaque == 15 || clear == 15) {
                // The colour of one side whole; the alpha is the larger of the two either way.
                const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
                const __m128i alphaMask = _mm_set1_epi32(int(0xFF000000u));
                const __m128i color = _mm_andnot_si128(alphaMask, opaque == 15 ? sv : dv);
                const __m128i maxAlpha = _mm_and_si128(_mm_max_epu8(sv, dv), alphaMask);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_or_si128(color, maxAlpha));
                continue;
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d),
                             Blend4(sv, _mm_loadu_si128(reinterpret_cast<const __m128i*>(d))));
        }
        for (; x < dims.x; ++x, d += 4, s += 4)
            Store32(d, BlendArgb(Load32(s), Load32(d)));
    }
}

// The same lane arithmetic on eight pixels; the columns left over take the SSE2 form.
__attribute__((target("avx2"))) static inline __m256i BlendLanes8(__m256i s, __m256i d) {
    const __m256i alpha = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(s, 0xFF), 0xFF);
    const __m256i w = _mm256_srli_epi16(
        _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_mullo_epi16(alpha, _mm256_set1_epi16(15)), _mm256_set1_epi16(128)),
                           _mm256_set1_epi16(short(0x8081))),
        7);
    const __m256i k = _mm256_min_epi16(w, _mm256_sub_epi16(_mm256_set1_epi16(15), w));
    const __m256i swap = _mm256_cmpgt_epi16(w, _mm256_set1_epi16(7));
    const __m256i a = _mm256_blendv_epi8(s, d, swap);
    const __m256i b = _mm256_blendv_epi8(d, s, swap);
    const __m256i eight = _mm256_set1_epi16(8), inv15 = _mm256_set1_epi16(short(0x8889));
    const __m256i qa =
        _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_add_epi16(_mm256_mullo_epi16(a, k), eight), inv15), 3);
    const __m256i qb =
        _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_add_epi16(_mm256_mullo_epi16(b, k), eight), inv15), 3);
    return _mm256_sub_epi16(_mm256_add_epi16(b, qa), qb);
}

__attribute__((target("avx2"))) void ImgBltBlend8888Avx2(u8* dest, i32 destPitch, const u8* source,
                                                          i32 sourcePitch, ImgDims dims) {
    const u32 wide = dims.x & ~7u;
    const __m256i alphaMask = _mm256_set1_epi32(int(0xFF000000u));
    const __m256i zero = _mm256_setzero_si256();
    for (u32 y = 0; y < dims.y; ++y) {
        u8* d = dest + intptr_t(destPitch) * y;
        const u8* s = source + intptr_t(sourcePitch) * y;
        for (u32 x = 0; x < wide; x += 8, d += 32, s += 32) {
            const __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
            const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d));
            const __m256i alpha = _mm256_srli_epi32(sv, 24);
            const int opaque =
                _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(alpha, _mm256_set1_epi32(246))));
            const int clear =
                _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_set1_epi32(9), alpha)));
            const __m256i maxAlpha = _mm256_and_si256(_mm256_max_epu8(sv, dv), alphaMask);
            __m256i color;
            if (opaque == 0xFF || clear == 0xFF) {
                color = _mm256_andnot_si256(alphaMask, opaque == 0xFF ? sv : dv);
            } else {
                const __m256i lo = BlendLanes8(_mm256_unpacklo_epi8(sv, zero), _mm256_unpacklo_epi8(dv, zero));
                const __m256i hi = BlendLanes8(_mm256_unpackhi_epi8(sv, zero), _mm256_unpackhi_epi8(dv, zero));
                color = _mm256_andnot_si256(alphaMask, _mm256_packus_epi16(lo, hi));
            }
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_or_si256(color, maxAlpha));
        }
    }
    if (wide < dims.x)
        ImgBltBlend8888Sse2(dest + 4 * u64(wide), destPitch, source + 4 * u64(wide), sourcePitch,
                            ImgDims{dims.x - wide, dims.y});
}

namespace {

void Blend8888(u8* dest, i32 destPitch, const u8* source, i32 sourcePitch, ImgDims dims) {
    static const bool avx2 = (PlatformGetInstructionSets() & PLATFORM_INSTRSET_AVX2) != 0;
    if (avx2)
        ImgBltBlend8888Avx2(dest, destPitch, source, sourcePitch, dims);
    else
        ImgBltBlend8888Sse2(dest, destPitch, source, sourcePitch, dims);
}

// ---- [Block walk] ---------------------------------------------------------------------------
// Calls f(destBlock, sourceBlock) for every block of the area.
template <u32 DST_BYTES, u32 SRC_BYTES, class F>
inline void ForBlocks(u8* dest, i32 destPitch, const u8* source, i32 sourcePitch, ImgDims dims, F f) {
    for (u32 by = 0; by < dims.y; by += 4) {
        u8* d = dest + intptr_t(destPitch) * (by / 4);
        const u8* s = source + intptr_t(sourcePitch) * (by / 4);
        for (u32 bx = 0; bx < dims.x; bx += 4, d += DST_BYTES, s += SRC_BYTES)
            f(d, s);
    }
}

inline u32 ColorIndices(const u8* colorBlock) {
    return Load32(colorBlock + 4);
}
inline bool FourColor(const u8* colorBlock) {
    return Load16(colorBlock) > Load16(colorBlock + 2);
}
// A colour block copied whole into a DXT1 block must not show index 3 in three-colour order,
// which DXT1 reads as transparent.
inline bool SafeAsDxt1(const u8* colorBlock) {
    if (FourColor(colorBlock))
        return true;
    const u32 idx = ColorIndices(colorBlock);
    return !(idx & (idx >> 1) & 0x55555555u);
}

inline void WriteWords(u8* dest, const u32* words, u32 count) {
    for (u32 i = 0; i < count; ++i)
        Store32(dest + 4 * i, words[i]);
}

void Encode(u8* dest, u32 texels[16], u32 alphaEnc, u32 preparation, u32 expectWords) {
    u32 words[4];
    u32 count = 0;
    ImgDxtEncodeBlock(words, &count, texels, alphaEnc, preparation);
    ASSERT(count == expectWords);
    WriteWords(dest, words, count < expectWords ? count : expectWords);
}

// The destination texels of a block: the DXT1 decoding, or colour-only with its alpha.
void DecodeDxt1(const u8* block, u32 texels[16]) {
    u32 palette[4];
    ImgBltDecodeColorPalette(block, true, palette);
    const u32 idx = ColorIndices(block);
    for (u32 t = 0; t < 16; ++t)
        texels[t] = palette[(idx >> (2 * t)) & 3];
}
void DecodeColorOnly(const u8* colorBlock, u32 texels[16]) {
    u32 palette[4];
    ImgBltDecodeColorPalette(colorBlock, false, palette);
    const u32 idx = ColorIndices(colorBlock);
    for (u32 t = 0; t < 16; ++t)
        texels[t] = palette[(idx >> (2 * t)) & 3];
}
inline u32 Nibble(const u8* alphaBlock, u32 t) {
    return (alphaBlock[t / 2] >> (4 * (t & 1))) & 15;
}
void DecodeInterpAlphas(const u8* alphaBlock, u32 alphas[16]) {
    u8 palette[8];
    ImgBltDecodeAlphaPalette(alphaBlock, palette);
    for (u32 t = 0; t < 16; ++t)
        alphas[t] = palette[ImgBltAlphaIndex(alphaBlock, t)];
}

// ---- [DXT1] ---------------------------------------------------------------------------------
template <bool PRESERVE_ALPHA>
void BlendDxt1(u8* dest, i32 destPitch, const u8* source, i32 sourcePitch, ImgDims dims) {
    ForBlocks<8, 8>(dest, destPitch, source, sourcePitch, dims, [](u8* d, const u8* s) {
        const bool four = FourColor(s);
        const u32 idx = ColorIndices(s);
        if (!four && idx == 0xFFFFFFFFu)
            return;
        if (four && !PRESERVE_ALPHA) {
            std::memcpy(d, s, 8);
            return;
        }
        u32 src[16], dst[16];
        DecodeDxt1(s, src);
        DecodeDxt1(d, dst);
        for (u32 t = 0; t < 16; ++t) {
            const bool clear = !four && ((idx >> (2 * t)) & 3) == 3;
            if (clear)
                src[t] = dst[t];
            else if (PRESERVE_ALPHA)
                src[t] = (src[t] & 0xFFFFFF) | (dst[t] & 0xFF000000u);
        }
        Encode(d, src, IMG_DXT_ALPHA_1BIT, IMG_DXT_COLOR_STRAIGHT, 2);
    });
}

// ---- [Explicit alpha] -----------------------------------------------------------------------
// Source DXT2 (premultiplied) or DXT3; destination 21, 22 or 23.
template <u32 SRC, u32 DST, bool PRESERVE_ALPHA>
void BlendDxtExplicit(u8* dest, i32 destPitch, const u8* source, i32 sourcePitch, ImgDims dims) {
    constexpr u32 DST_BYTES = DST == GR_FORMAT_DXT1 ? 8 : 16;
    ForBlocks<DST_BYTES, 16>(dest, destPitch, source, sourcePitch, dims, [](u8* d, const u8* s) {
        const u32 w0 = Load32(s), w1 = Load32(s + 4);
        if (!w0 && !w1)
            return;
        if (w0 == 0xFFFFFFFFu && w1 == 0xFFFFFFFFu) {
            if constexpr (DST == GR_FORMAT_DXT1) {
                if (SafeAsDxt1(s + 8)) {
                    std::memcpy(d, s + 8, 8);
                    return;
                }
            } else if (!PRESERVE_ALPHA) {
                std::memcpy(d, s, 16);
                return;
            } else if (DST != GR_FORMAT_DXT2 || (Load32(d) == 0xFFFFFFFFu && Load32(d + 4) == 0xFFFFFFFFu)) {
                // A premultiplied destination holds its colours times its own alpha: the opaque
                // colours are copied only under an opaque destination, else merged.
                std::memcpy(d + 8, s + 8, 8);
                return;
            }
        }
        u32 src[16], dst[16];
        DecodeColorOnly(s + 8, src);
        if constexpr (DST == GR_FORMAT_DXT1) {
            DecodeDxt1(d, dst);
        } else {
            DecodeColorOnly(d + 8, dst);
            for (u32 t = 0; t < 16; ++t)
                dst[t] |= g_alphaExpandTable[Nibble(d, t)];
        }
        for (u32 t = 0; t < 16; ++t) {
            const u32 sa = Nibble(s, t);
            u32 dc = dst[t];
            const u32 da = dc >> 24;
            if constexpr (DST == GR_FORMAT_DXT2)
                dc = ImgBltUnpremultiply(dc);
            const u32* td = g_alphaBlendTable[15 - sa];
            const u32 b = td[Ch(dc, 16)] << 16 | td[Ch(dc, 8)] << 8 | td[Ch(dc, 0)];
            u32 a;
            if constexpr (SRC == GR_FORMAT_DXT2) {
                a = src[t] & 0xFFFFFF;
            } else {
                const u32* ts = g_alphaBlendTable[sa];
                a = ts[Ch(src[t], 16)] << 16 | ts[Ch(src[t], 8)] << 8 | ts[Ch(src[t], 0)];
            }
            const u32 alpha = PRESERVE_ALPHA ? da : Max(sa * 17, da);
            src[t] = ImgBltAddSat(a, b) | alpha << 24;
        }
        if constexpr (DST == GR_FORMAT_DXT1)
            Encode(d, src, IMG_DXT_ALPHA_1BIT, IMG_DXT_COLOR_STRAIGHT, 2);
        else
            Encode(d, src, IMG_DXT_ALPHA_EXPLICIT,
                   DST == GR_FORMAT_DXT2 ? IMG_DXT_COLOR_PREMULTIPLIED : IMG_DXT_COLOR_STRAIGHT, 4);
    });
}

// ---- [Interpolated alpha] -------------------------------------------------------------------
// Whether any 3-bit field of a 24-bit half of the index field equals 6 or 7.
inline bool AnyField6(u32 h) {
    const u32 x = h ^ 0xDB6DB6u;  // fields equal to 6 become 0
    return ((x | x >> 1 | x >> 2) & 0x249249u) != 0x249249u;
}
inline bool AnyField7(u32 h) {
    const u32 x = ~h & 0xFFFFFFu;
    return ((x | x >> 1 | x >> 2) & 0x249249u) != 0x249249u;
}

}  // namespace

// Classification of an interpolated alpha block: 1 fully opaque, 0 fully transparent, -1 mixed.
// Shared with the block compositor's masks and the DXTL transcoder.
i32 ImgBltClassifyAlphaBlock(const u8 block[8]) {
    const u32 a0 = block[0], a1 = block[1];
    const u32 lo = u32(block[2]) | u32(block[3]) << 8 | u32(block[4]) << 16;
    const u32 hi = u32(block[5]) | u32(block[6]) << 8 | u32(block[7]) << 16;
    const bool all0 = !lo && !hi;
    const bool all1 = lo == 0x249249u && hi == 0x249249u;
    const bool all6 = lo == 0xDB6DB6u && hi == 0xDB6DB6u;
    const bool all7 = lo == 0xFFFFFFu && hi == 0xFFFFFFu;
    if ((a0 == 255 && all0) || (a0 <= a1 && all7) || (a0 == 255 && a1 == 255 && !AnyField6(lo) && !AnyField6(hi)))
        return 1;
    if ((a0 == 0 && all0) || (a1 == 0 && all1) || (a0 <= a1 && all6) || (a0 == 0 && a1 == 0 && !AnyField7(lo) && !AnyField7(hi)))
        return 0;
    return -1;
}

namespace {

template <u32 SRC, u32 DST, u32 FLAGS>
void BlendDxtInterp(u8* dest, i32 destPitch, const u8* source, i32 sourcePitch, ImgDims dims) {
    constexpr bool PRESERVE_ALPHA = (FLAGS & GR_BLT_PRESERVE_DEST_ALPHA) != 0;
    constexpr bool PRESERVE_RGB = (FLAGS & GR_BLT_PRESERVE_DEST_RGB) != 0;
    constexpr u32 DST_BYTES = DST == GR_FORMAT_DXT1 ? 8 : 16;
    ForBlocks<DST_BYTES, 16>(dest, destPitch, source, sourcePitch, dims, [](u8* d, const u8* s) {
        const i32 kind = ImgBltClassifyAlphaBlock(s);
        if (kind == 0)
            return;
        if (kind == 1) {
            if constexpr (DST == GR_FORMAT_DXT1) {
                if (FourColor(d) && SafeAsDxt1(s + 8)) {
                    std::memcpy(d, s + 8, 8);
                    return;
                }
            } else if constexpr (PRESERVE_RGB) {
                std::memcpy(d, s, 8);
                return;
            } else if constexpr (PRESERVE_ALPHA) {
                if (DST != GR_FORMAT_DXT4 || ImgBltClassifyAlphaBlock(d) == 1) {
                    std::memcpy(d + 8, s + 8, 8);
                    return;
                }
            } else {
                std::memcpy(d, s, 16);
                return;
            }
        }
        u32 src[16], dst[16], sa[16];
        DecodeColorOnly(s + 8, src);
        DecodeInterpAlphas(s, sa);
        if constexpr (DST == GR_FORMAT_DXT1) {
            DecodeDxt1(d, dst);
        } else {
            u32 da[16];
            DecodeColorOnly(d + 8, dst);
            DecodeInterpAlphas(d, da);
            for (u32 t = 0; t < 16; ++t)
                dst[t] |= da[t] << 24;
        }
        for (u32 t = 0; t < 16; ++t) {
            u32 dc = dst[t];
            const u32 da = dc >> 24;
            if constexpr (PRESERVE_RGB) {
                src[t] = (dc & 0xFFFFFF) | Max(sa[t], da) << 24;
                continue;
            }
            const u32 w = Weight(sa[t]);
            if constexpr (DST == GR_FORMAT_DXT4)
                dc = ImgBltUnpremultiply(dc);
            const u32* td = g_alphaBlendTable[15 - w];
            const u32 b = td[Ch(dc, 16)] << 16 | td[Ch(dc, 8)] << 8 | td[Ch(dc, 0)];
            u32 a;
            if constexpr (SRC == GR_FORMAT_DXT4) {
                a = src[t] & 0xFFFFFF;
            } else {
                const u32* ts = g_alphaBlendTable[w];
                a = ts[Ch(src[t], 16)] << 16 | ts[Ch(src[t], 8)] << 8 | ts[Ch(src[t], 0)];
            }
            const u32 alpha = PRESERVE_ALPHA ? da : Max(sa[t], da);
            src[t] = ImgBltAddSat(a, b) | alpha << 24;
        }
        if constexpr (DST == GR_FORMAT_DXT1)
            Encode(d, src, IMG_DXT_ALPHA_1BIT, IMG_DXT_COLOR_STRAIGHT, 2);
        else
            Encode(d, src, IMG_DXT_ALPHA_INTERPOLATED,
                   DST == GR_FORMAT_DXT4 ? IMG_DXT_COLOR_PREMULTIPLIED : IMG_DXT_COLOR_STRAIGHT, 4);
    });
}

}  // namespace

// Four texels: per colour channel (D.c * (255 - sA) + S.c * sA) / 255; alpha byte 0.
void ImgBltLerp4(u32 out[4], const u32 s[4], const u32 d[4]) {
    for (u32 i = 0; i < 4; ++i) {
        const u32 a = s[i] >> 24;
        u32 r = 0;
        for (u32 shift = 0; shift < 24; shift += 8)
            r |= ((Ch(d[i], shift) * (255 - a) + Ch(s[i], shift) * a) / 255) << shift;
        out[i] = r;
    }
}

// The same with each product rounded to /255 and the two added with saturation: every channel
// equals the portable result or exceeds it by 1.
void ImgBltLerp4Sse2(u32 out[4], const u32 s[4], const u32 d[4]) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
    // Broadcast each texel's alpha to its four 16-bit lanes.
    __m128i alpha = _mm_srli_epi32(sv, 24);
    alpha = _mm_or_si128(alpha, _mm_slli_epi32(alpha, 16));
    alpha = _mm_or_si128(alpha, _mm_slli_epi32(alpha, 8));  // bytes a a a a per texel
    const __m128i inv = _mm_xor_si128(alpha, _mm_set1_epi8(-1));
    const __m128i bias = _mm_set1_epi16(128);
    auto term = [&](__m128i colour, __m128i weight) {
        __m128i lo = _mm_mullo_epi16(_mm_unpacklo_epi8(colour, zero), _mm_unpacklo_epi8(weight, zero));
        __m128i hi = _mm_mullo_epi16(_mm_unpackhi_epi8(colour, zero), _mm_unpackhi_epi8(weight, zero));
        lo = _mm_add_epi16(lo, bias);
        hi = _mm_add_epi16(hi, bias);
        lo = _mm_srli_epi16(_mm_add_epi16(lo, _mm_srli_epi16(lo, 8)), 8);
        hi = _mm_srli_epi16(_mm_add_epi16(hi, _mm_srli_epi16(hi, 8)), 8);
        return _mm_packus_epi16(lo, hi);
    };
    __m128i r = _mm_adds_epu8(term(sv, alpha), term(dv, inv));
    r = _mm_and_si128(r, _mm_set1_epi32(0x00FFFFFF));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), r);
}

namespace {

// DXT5 onto DXT5 keeping the destination's alpha block: only bytes 8 to 15 change.
template <bool SSE2>
void BlendDxt5ColorPath(u8* dest, i32 destPitch, const u8* source, i32 sourcePitch, ImgDims dims) {
    ForBlocks<16, 16>(dest, destPitch, source, sourcePitch, dims, [](u8* d, const u8* s) {
        const i32 kind = ImgBltClassifyAlphaBlock(s);
        if (kind == 0)
            return;
        if (kind == 1) {
            std::memcpy(d + 8, s + 8, 8);
            return;
        }
        u32 src[16], dst[16], sa[16], out[16];
        DecodeColorOnly(s + 8, src);
        DecodeInterpAlphas(s, sa);
        DecodeColorOnly(d + 8, dst);
        for (u32 t = 0; t < 16; ++t)
            src[t] |= sa[t] << 24;
        for (u32 q = 0; q < 16; q += 4) {
            if constexpr (SSE2)
                ImgBltLerp4Sse2(out + q, src + q, dst + q);
            else
                ImgBltLerp4(out + q, src + q, dst + q);
        }
        for (u32 t = 0; t < 16; ++t)
            out[t] |= 0xFF000000u;
        u32 endpoints[2], indices;
        ImgDxtEncodeColor(endpoints, &indices, out, 0);
        Store32(d + 8, endpoints[0] | endpoints[1] << 16);
        Store32(d + 12, indices);
    });
}

// ---- [Onto blocks] --------------------------------------------------------------------------
template <u32 SRC_BYTES, u32 ALPHA_ENC, u32 PREP, bool PRESERVE_ALPHA>
void BlendOntoDxt(u8* dest, i32 destPitch, const u8* source, i32 sourcePitch, ImgDims dims) {
    constexpr u32 DST_BYTES = (ALPHA_ENC == IMG_DXT_ALPHA_1BIT || PREP == IMG_DXT_COLOR_NONE) ? 8 : 16;
    for (u32 by = 0; by < dims.y; by += 4) {
        u8* d = dest + intptr_t(destPitch) * (by / 4);
        const u8* rows[4];
        for (u32 r = 0; r < 4; ++r)
            rows[r] = source + intptr_t(sourcePitch) * (by + r);
        for (u32 bx = 0; bx < dims.x; bx += 4, d += DST_BYTES) {
            u32 texels[16];
            ImgDxtDecodeBlock(texels, d, ALPHA_ENC, PREP);
            for (u32 r = 0; r < 4 && by + r < dims.y; ++r) {
                for (u32 c = 0; c < 4 && bx + c < dims.x; ++c) {
                    u32 s;
                    if constexpr (SRC_BYTES == 2) {
                        const u32 v = Load16(rows[r]);
                        s = ((v >> 12) & 15) * 17 << 24 | ((v >> 8) & 15) * 17 << 16 | ((v >> 4) & 15) * 17 << 8 |
                            (v & 15) * 17;
                    } else {
                        s = Load32(rows[r]);
                    }
                    rows[r] += SRC_BYTES;
                    const u32 t = 4 * r + c;
                    const u32 da = texels[t] >> 24;
                    texels[t] = BlendColor(s, texels[t], Weight(s >> 24)) | (PRESERVE_ALPHA ? da : Max(s >> 24, da)) << 24;
                }
            }
            Encode(d, texels, ALPHA_ENC, PREP, DST_BYTES / 4);
        }
    }
}

// ---- [Members] ------------------------------------------------------------------------------
struct BlendMember {
    u32 dest, source, flags;
    ImgBltKernel* kernel;
};

#define OV_MEMBER(fn, d, s, f)                        \
    {d, s, f, []() -> ImgBltKernel* {                 \
         static TImgBltMember<fn> s_entry(d, s, f);   \
         return &s_entry;                             \
     }()}

constexpr u32 A8888 = GR_FORMAT_ARGB_8888;

const BlendMember* Members(u32* count) {
    static const BlendMember s_members[] = {
        // packed
        OV_MEMBER(Blend8888, 2, 2, 1), OV_MEMBER(Blend8888, 3, 3, 1),
        OV_MEMBER((BlendPacked<GR_FORMAT_ARGB_4444, GR_FORMAT_ARGB_4444>), 4, 4, 1),
        OV_MEMBER(Blend1555, 5, 5, 1),
        OV_MEMBER((BlendPacked<GR_FORMAT_AL_88, GR_FORMAT_AL_88>), 14, 14, 1),
        OV_MEMBER((BlendPacked<GR_FORMAT_AL_44, GR_FORMAT_AL_44>), 15, 15, 1),
        OV_MEMBER((BlendPacked<GR_FORMAT_AL_8, GR_FORMAT_AL_8>), 16, 16, 1),
        OV_MEMBER(BlendOntoA8<GR_FORMAT_A_8>, 18, 18, 1),
        OV_MEMBER(Blend8888, 3, 2, 1),
        OV_MEMBER((BlendPacked<GR_FORMAT_ARGB_4444, A8888>), 4, 2, 1),
        OV_MEMBER((BlendPacked<GR_FORMAT_ARGB_1555, A8888>), 5, 2, 1),
        OV_MEMBER((BlendPacked<GR_FORMAT_RGB_888, A8888>), 6, 2, 1),
        OV_MEMBER((BlendPacked<GR_FORMAT_RGB_565, A8888>), 7, 2, 1),
        OV_MEMBER((BlendPacked<GR_FORMAT_RGB_555, A8888>), 8, 2, 1),
        OV_MEMBER((BlendPacked<GR_FORMAT_AL_88, A8888>), 14, 2, 1),
        OV_MEMBER((BlendPacked<GR_FORMAT_AL_44, A8888>), 15, 2, 1),
        OV_MEMBER((BlendPacked<GR_FORMAT_AL_8, A8888>), 16, 2, 1),
        OV_MEMBER((BlendPacked<GR_FORMAT_L_8, A8888>), 17, 2, 1),
        OV_MEMBER(BlendOntoA8<A8888>, 18, 2, 1),
        // DXT1
        OV_MEMBER(BlendDxt1<false>, 21, 21, 1), OV_MEMBER(BlendDxt1<true>, 21, 21, 3),
        // explicit alpha
        OV_MEMBER((BlendDxtExplicit<22, 22, false>), 22, 22, 1), OV_MEMBER((BlendDxtExplicit<22, 22, true>), 22, 22, 3),
        OV_MEMBER((BlendDxtExplicit<23, 23, false>), 23, 23, 1), OV_MEMBER((BlendDxtExplicit<23, 23, true>), 23, 23, 3),
        OV_MEMBER((BlendDxtExplicit<22, 23, false>), 23, 22, 1), OV_MEMBER((BlendDxtExplicit<22, 23, true>), 23, 22, 3),
        OV_MEMBER((BlendDxtExplicit<22, 21, false>), 21, 22, 1), OV_MEMBER((BlendDxtExplicit<23, 21, false>), 21, 23, 1),
        // interpolated alpha
        OV_MEMBER((BlendDxtInterp<24, 24, 1>), 24, 24, 1), OV_MEMBER((BlendDxtInterp<24, 24, 3>), 24, 24, 3),
        OV_MEMBER((BlendDxtInterp<25, 25, 1>), 25, 25, 1), OV_MEMBER(BlendDxt5ColorPath<false>, 25, 25, 3),
        OV_MEMBER((BlendDxtInterp<25, 25, 5>), 25, 25, 5), OV_MEMBER((BlendDxtInterp<25, 21, 3>), 21, 25, 3),
        // onto blocks
        OV_MEMBER((BlendOntoDxt<4, 1, 0, false>), 21, 2, 1), OV_MEMBER((BlendOntoDxt<4, 2, 1, false>), 22, 2, 1),
        OV_MEMBER((BlendOntoDxt<4, 2, 0, false>), 23, 2, 1), OV_MEMBER((BlendOntoDxt<4, 3, 1, false>), 24, 2, 1),
        OV_MEMBER((BlendOntoDxt<4, 3, 0, false>), 25, 2, 1), OV_MEMBER((BlendOntoDxt<4, 3, 3, false>), 26, 2, 1),
        OV_MEMBER((BlendOntoDxt<4, 3, 2, false>), 27, 2, 1),
        OV_MEMBER((BlendOntoDxt<4, 1, 0, true>), 21, 2, 3), OV_MEMBER((BlendOntoDxt<4, 2, 1, true>), 22, 2, 3),
        OV_MEMBER((BlendOntoDxt<4, 2, 0, true>), 23, 2, 3), OV_MEMBER((BlendOntoDxt<4, 3, 1, true>), 24, 2, 3),
        OV_MEMBER((BlendOntoDxt<4, 3, 0, true>), 25, 2, 3), OV_MEMBER((BlendOntoDxt<4, 3, 3, true>), 26, 2, 3),
        OV_MEMBER((BlendOntoDxt<4, 3, 2, true>), 27, 2, 3),
        OV_MEMBER((BlendOntoDxt<2, 3, 0, false>), 25, 4, 1),
    };
    *count = sizeof(s_members) / sizeof(s_members[0]);
    return s_members;
}

#undef OV_MEMBER

}  // namespace

ImgBltKernel* ImgBltBlendKernel(u32 destFormat, u32 sourceFormat, u32 bltFlags, bool sse2) {
    if (sse2) {
        if (destFormat == GR_FORMAT_DXT5 && sourceFormat == GR_FORMAT_DXT5 && bltFlags == 3) {
            static TImgBltMember<BlendDxt5ColorPath<true>> s_entry(25, 25, 3);
            return &s_entry;
        }
        return nullptr;
    }
    u32 count;
    const BlendMember* members = Members(&count);
    for (u32 i = 0; i < count; ++i)
        if (members[i].dest == destFormat && members[i].source == sourceFormat && members[i].flags == bltFlags)
            return members[i].kernel;
    return nullptr;
}
