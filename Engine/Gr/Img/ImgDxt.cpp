// Engine/Gr/Img/ImgDxt.cpp
// The DXT block encoders and decoder. Fixed-point integer arithmetic throughout except the
// quality encoder's line fit and the fast encoder's power iteration.
#include "Engine/Gr/Img/ImgDxt.h"
#include "Engine/Gr/Img/ImgDxtFit.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Math.h"
#include "Core/Platform/Log.h"
#include "Engine/Gr/Img/Img.h"

#include <cstdlib>

namespace {

// Offsets of the precision sub-tables the codec reads.
constexpr u32 PREC_UP_8_5 = 112;
constexpr u32 PREC_UP_8_6 = 272;
constexpr u32 PREC_DN_5_8 = 592;
constexpr u32 PREC_DN_6_8 = 848;

inline u32 Ch(u32 argb, u32 shift) {
    return (argb >> shift) & 0xFF;
}

inline u32 Quantise565(u32 argb) {
    return g_imgPrecTable[PREC_DN_5_8 + Ch(argb, 16)] << 11 | g_imgPrecTable[PREC_DN_6_8 + Ch(argb, 8)] << 5 |
           g_imgPrecTable[PREC_DN_5_8 + Ch(argb, 0)];
}

inline void Widen565(u32 e, u32 rgb[3]) {
    rgb[0] = g_imgPrecTable[PREC_UP_8_5 + (e >> 11)];
    rgb[1] = g_imgPrecTable[PREC_UP_8_6 + ((e >> 5) & 0x3F)];
    rgb[2] = g_imgPrecTable[PREC_UP_8_5 + (e & 0x1F)];
}

inline void StoreWords(u32* words, const u8 bytes[8]) {
    words[0] = u32(bytes[0]) | u32(bytes[1]) << 8 | u32(bytes[2]) << 16 | u32(bytes[3]) << 24;
    words[1] = u32(bytes[4]) | u32(bytes[5]) << 8 | u32(bytes[6]) << 16 | u32(bytes[7]) << 24;
}

using Ycc = ImgDxtYcc;

inline Ycc ToYcc(u32 r, u32 g, u32 b) {
    return {{13992 * r + 47053 * g + 4748 * b, 32897 * b - 7540 * r - 25356 * g + 8388480,
             32897 * r - 29881 * g - 3015 * b + 8388480}};
}

inline u32 Clamp255(i64 v) {
    v >>= 32;
    return v < 0 ? 0 : v > 255 ? 255 : u32(v);
}

inline void FromYcc(const Ycc& y, u32 rgb[3]) {
    const i64 Y = i64(y.c[0]), Cb = i64(y.c[1]), Cr = i64(y.c[2]);
    rgb[0] = Clamp255((Y - 13209184) * 65536 + 103197 * Cr);
    rgb[1] = Clamp255((Y + 5498944) * 65536 - 12272 * Cb - 30688 * Cr);
    rgb[2] = Clamp255((Y - 15566416) * 65536 + 121613 * Cb);
}

inline u32 AbsDiff(u32 a, u32 b) {
    return a > b ? a - b : b - a;
}

struct Candidate {
    u32 error;
    u32 indices;
    i32 sums[3];  // blue, green, red
};

// Palette, index choice and error of one endpoint pair over the passing pixels.
Candidate Evaluate(const u32 ep[2], const u32 pixels[16], const Ycc ycc[16], u32 passMask, u32 passCount,
                   bool transparent) {
    if (ep[0] != ep[1])
        ASSERT((ep[0] > ep[1]) == (!transparent));
    u32 c0[3], c1[3];
    Widen565(ep[0], c0);
    Widen565(ep[1], c1);
    u32 pal[4][3];
    const bool four = ep[0] > ep[1];
    for (u32 i = 0; i < 3; ++i) {
        pal[0][i] = c0[i];
        pal[1][i] = c1[i];
        if (four) {
            pal[2][i] = (2 * c0[i] + c1[i] + 1) / 3;
            pal[3][i] = (c0[i] + 2 * c1[i] + 1) / 3;
        } else {
            pal[2][i] = (c0[i] + c1[i] + 1) / 2;
            pal[3][i] = pal[2][i];
        }
    }
    Ycc palY[4];
    for (u32 i = 0; i < 4; ++i)
        palY[i] = ToYcc(pal[i][0], pal[i][1], pal[i][2]);
    const u32 tries = passCount == 16 ? 4 : 3;
    Candidate result{0, 0, {0, 0, 0}};
    for (u32 p = 0; p < 16; ++p) {
        if (!(passMask & (1u << p))) {
            result.indices |= 3u << (2 * p);
            continue;
        }
        u32 best = 0, bestDist = 0xFFFFFFFFu;
        for (u32 i = 0; i < tries; ++i) {
            const u32 dist = 2 * AbsDiff(ycc[p].c[0], palY[i].c[0]) + AbsDiff(ycc[p].c[1], palY[i].c[1]) +
                             AbsDiff(ycc[p].c[2], palY[i].c[2]);
            if (dist < bestDist) {
                bestDist = dist;
                best = i;
            }
        }
        result.error += bestDist;
        result.indices |= best << (2 * p);
        result.sums[0] += i32(Ch(pixels[p], 0)) - i32(pal[best][2]);
        result.sums[1] += i32(Ch(pixels[p], 8)) - i32(pal[best][1]);
        result.sums[2] += i32(Ch(pixels[p], 16)) - i32(pal[best][0]);
    }
    return result;
}

u32 ClampEndpoint(f64 v) {
    if (!(v >= 0.0))
        return 0;
    if (v >= 4294967295.0)
        return 0xFFFFFFFFu;
    return u32(v);
}

}  // namespace

ImgDxtYcc ImgDxtToYcc(u32 r, u32 g, u32 b) {
    return ToYcc(r, g, b);
}

void ImgDxtFromYcc(const ImgDxtYcc& y, u32 rgb[3]) {
    FromYcc(y, rgb);
}

// ---- Alpha blocks ---------------------------------------------------------------------------

void ImgDxtEncodeSolidAlpha(u8 block[8], u32 alpha) {
    ASSERT(alpha <= 0xff);
    block[0] = u8(alpha);
    block[1] = u8(alpha);
    for (u32 i = 2; i < 8; ++i)
        block[i] = 0;
}

void ImgDxtEncodeAlphaExplicit(u8 block[8], const u32 pixels[16]) {
    for (u32 i = 0; i < 8; ++i) {
        const u32 lo = ((pixels[2 * i] >> 24) * 15 + 128) / 255;
        const u32 hi = ((pixels[2 * i + 1] >> 24) * 15 + 128) / 255;
        block[i] = u8(lo | hi << 4);
    }
}

void ImgDxtEncodeAlphaInterp(u8 block[8], const u32 pixels[16]) {
    static constexpr u32 SIX_REMAP[6] = {0, 2, 3, 4, 5, 1};
    static constexpr u32 remapTable[8] = {1, 7, 6, 5, 4, 3, 2, 0};
    u32 minMid = 255, maxMid = 0, fullMin = 255, fullMax = 0;
    for (u32 i = 0; i < 16; ++i) {
        const u32 a = pixels[i] >> 24;
        if (a > 0 && a < 255) {
            minMid = a < minMid ? a : minMid;
            maxMid = a > maxMid ? a : maxMid;
        }
        fullMin = a < fullMin ? a : fullMin;
        fullMax = a > fullMax ? a : fullMax;
    }
    u64 codes = 0;
    if (maxMid <= minMid || (fullMax - fullMin) * 5 > (maxMid - minMid) * 7) {
        const u32 alpha0 = minMid < 254 ? minMid : 254;
        const u32 alpha1 = maxMid > alpha0 + 1 ? maxMid : alpha0 + 1;
        const u32 r = alpha1 - alpha0;
        for (u32 i = 0; i < 16; ++i) {
            const u32 a = pixels[i] >> 24;
            u32 code;
            if (a == 0) {
                code = 6;
            } else if (a == 255) {
                code = 7;
            } else {
                const u32 index = (a + r / 10 - alpha0) * 5 / r;
                ASSERT(index <= 5);
                code = SIX_REMAP[index];
            }
            codes |= u64(code) << (3 * i);
        }
        block[0] = u8(alpha0);
        block[1] = u8(alpha1);
    } else {
        const u32 r = fullMax - fullMin;
        for (u32 i = 0; i < 16; ++i) {
            const u32 a = pixels[i] >> 24;
            const u32 index = (a + r / 14 - fullMin) * 7 / r;
            ASSERT(index < arrsize(remapTable));
            codes |= u64(remapTable[index]) << (3 * i);
        }
        block[0] = u8(fullMax);
        block[1] = u8(fullMin);
    }
    for (u32 i = 0; i < 6; ++i)
        block[2 + i] = u8(codes >> (8 * i));
}

void ImgDxtDecodeAlphaExplicit(u32 pixels[16], const u8 block[8]) {
    for (u32 i = 0; i < 16; ++i) {
        const u32 v = (block[i / 2] >> (4 * (i & 1))) & 15;
        pixels[i] = (pixels[i] & 0xFFFFFF) | (v * 17) << 24;
    }
}

void ImgDxtDecodeAlphaInterp(u32 pixels[16], const u8 block[8]) {
    u8 alphas[8];
    ImgBltDecodeAlphaPalette(block, alphas);
    for (u32 i = 0; i < 16; ++i)
        pixels[i] = (pixels[i] & 0xFFFFFF) | u32(alphas[ImgBltAlphaIndex(block, i)]) << 24;
}

// ---- Colour blocks --------------------------------------------------------------------------

void ImgDxtEncodeColor(u32 endpoints[2], u32* indices, const u32 pixels[16], u32 alphaThreshold) {
    u32 estimate, chosen;
    ImgDxtEncodeColorFit(endpoints, indices, pixels, alphaThreshold, &estimate, &chosen);
}

void ImgDxtEncodeColorFit(u32 endpoints[2], u32* indices, const u32 pixels[16], u32 alphaThreshold,
                          u32* estimateError, u32* finalError) {
    *estimateError = 0;
    *finalError = 0;
    const u32 limit = alphaThreshold << 24;
    u32 passMask = 0, n = 0;
    for (u32 i = 0; i < 16; ++i) {
        if (pixels[i] >= limit) {
            passMask |= 1u << i;
            ++n;
        }
    }
    if (!n) {
        const u32 c = Quantise565(pixels[0]);
        endpoints[0] = c ? c - 1 : 0;
        endpoints[1] = c ? c : 1;
        *indices = 0xFFFFFFFFu;
        return;
    }
    Ycc ycc[16];
    u32 lo[3] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}, hi[3] = {0, 0, 0};
    for (u32 i = 0; i < 16; ++i) {
        ycc[i] = ToYcc(Ch(pixels[i], 16), Ch(pixels[i], 8), Ch(pixels[i], 0));
        if (!(passMask & (1u << i)))
            continue;
        for (u32 c = 0; c < 3; ++c) {
            lo[c] = ycc[i].c[c] < lo[c] ? ycc[i].c[c] : lo[c];
            hi[c] = ycc[i].c[c] > hi[c] ? ycc[i].c[c] : hi[c];
        }
    }
    const bool transparent = n < 16;

    // Estimate: the principal channel's extremes and a least-squares line for the other two.
    u32 k = 0;
    u64 bestRange = 2 * u64(hi[0] - lo[0]);
    for (u32 c = 1; c < 3; ++c) {
        if (u64(hi[c] - lo[c]) > bestRange) {
            bestRange = hi[c] - lo[c];
            k = c;
        }
    }
    Ycc e0, e1;
    e0.c[k] = lo[k];
    e1.c[k] = hi[k];
    for (u32 j = 0; j < 3; ++j) {
        if (j == k)
            continue;
        f64 sx = 0.0, sy = 0.0;
        for (u32 i = 0; i < 16; ++i) {
            if (passMask & (1u << i)) {
                sx += f64(ycc[i].c[k]);
                sy += f64(ycc[i].c[j]);
            }
        }
        const f64 mean = sx / f64(n);
        f64 sxx = 0.0, sxy = 0.0;
        for (u32 i = 0; i < 16; ++i) {
            if (passMask & (1u << i)) {
                const f64 dx = f64(ycc[i].c[k]) - mean;
                sxx += dx * dx;
                sxy += f64(ycc[i].c[j]) * dx;
            }
        }
        f64 a, b;
        if (sxx >= 1.0 && std::abs(sxy / sxx) <= 100.0) {
            b = sxy / sxx;
            a = (sy - b * sx) / f64(n);
        } else {
            b = 0.0;
            a = sy / f64(n);
        }
        e0.c[j] = ClampEndpoint(a + b * f64(lo[k]));
        e1.c[j] = ClampEndpoint(a + b * f64(hi[k]));
    }
    u32 rgb0[3], rgb1[3];
    FromYcc(e0, rgb0);
    FromYcc(e1, rgb1);
    u32 cur[2] = {(rgb0[0] * 31 / 255) << 11 | (rgb0[1] * 63 / 255) << 5 | rgb0[2] * 31 / 255,
                  ((rgb1[0] * 31 + 254) / 255) << 11 | ((rgb1[1] * 63 + 254) / 255) << 5 |
                      (rgb1[2] * 31 + 254) / 255};
    if (cur[0] == cur[1]) {
        if ((cur[1] & 0x1F) == 31)
            --cur[0];
        else
            ++cur[1];
    }
    if ((cur[0] < cur[1]) != transparent) {
        const u32 t = cur[0];
        cur[0] = cur[1];
        cur[1] = t;
    }

    // Refinement: one-step moves of one endpoint's field, repeated while they help.
    static constexpr u32 STEP[3] = {1, 32, 2048};
    static constexpr u32 MASK[3] = {0x1F, 0x7E0, 0xF800};
    u32 best[2] = {cur[0], cur[1]};
    Candidate bestC{0xFFFFFFFFu, 0, {0, 0, 0}};
    u32 trial = 0;
    for (;;) {
        const Candidate c = Evaluate(cur, pixels, ycc, passMask, n, transparent);
        if (bestC.error == 0xFFFFFFFFu)
            *estimateError = c.error;
        if (c.error < bestC.error) {
            best[0] = cur[0];
            best[1] = cur[1];
            bestC = c;
            if (c.error < (n << 19))
                break;
            if (trial > 0)
                --trial;
        }
        const u32 channel = trial / 2, which = trial % 2;
        if (channel == 3)
            break;
        cur[0] = best[0];
        cur[1] = best[1];
        const u32 v = cur[which];
        const u32 moved = bestC.sums[channel] > 0 ? v + STEP[channel] : v - STEP[channel];
        cur[which] = (v & ~MASK[channel]) | (moved & MASK[channel]);
        if ((cur[0] < cur[1]) != transparent) {
            const u32 t = cur[0];
            cur[0] = cur[1];
            cur[1] = t;
        }
        ++trial;
    }
    endpoints[0] = best[0];
    endpoints[1] = best[1];
    *indices = bestC.indices;
    *finalError = bestC.error;
}

void ImgDxtEncodeColorFast(u8 block[8], const u32 pixels[16]) {
    u32 mn[3] = {255, 255, 255}, mx[3] = {0, 0, 0}, sum[3] = {0, 0, 0};
    u32 px[16][3];
    for (u32 i = 0; i < 16; ++i) {
        px[i][0] = Ch(pixels[i], 16);
        px[i][1] = Ch(pixels[i], 8);
        px[i][2] = Ch(pixels[i], 0);
        for (u32 c = 0; c < 3; ++c) {
            mn[c] = px[i][c] < mn[c] ? px[i][c] : mn[c];
            mx[c] = px[i][c] > mx[c] ? px[i][c] : mx[c];
            sum[c] += px[i][c];
        }
    }
    i32 mean[3];
    for (u32 c = 0; c < 3; ++c)
        mean[c] = i32((sum[c] + 8) / 16);
    i32 cov[6] = {0, 0, 0, 0, 0, 0};  // rr, rg, rb, gg, gb, bb
    for (u32 i = 0; i < 16; ++i) {
        const i32 r = i32(px[i][0]) - mean[0], g = i32(px[i][1]) - mean[1], b = i32(px[i][2]) - mean[2];
        cov[0] += r * r;
        cov[1] += r * g;
        cov[2] += r * b;
        cov[3] += g * g;
        cov[4] += g * b;
        cov[5] += b * b;
    }
    f32 m[6];
    for (u32 i = 0; i < 6; ++i)
        m[i] = f32(cov[i]) / 255.0f;
    f32 v[3] = {f32(mx[0] - mn[0]), f32(mx[1] - mn[1]), f32(mx[2] - mn[2])};
    for (u32 it = 0; it < 4; ++it) {
        const f32 r = v[0] * m[0] + v[1] * m[1] + v[2] * m[2];
        const f32 g = v[0] * m[1] + v[1] * m[3] + v[2] * m[4];
        const f32 b = v[0] * m[2] + v[1] * m[4] + v[2] * m[5];
        v[0] = r;
        v[1] = g;
        v[2] = b;
    }
    f32 big = 0.0f;
    for (f32 c : v)
        big = std::abs(c) > big ? std::abs(c) : big;
    i32 axis[3] = {148, 300, 58};
    if (big > 4.0f) {
        for (u32 c = 0; c < 3; ++c)
            axis[c] = MathRoundToInt(v[c] * 512.0f / big);
    }
    i32 minDot = 0, maxDot = 0;
    u32 minI = 0, maxI = 0;
    for (u32 i = 0; i < 16; ++i) {
        const i32 dot = i32(px[i][0]) * axis[0] + i32(px[i][1]) * axis[1] + i32(px[i][2]) * axis[2];
        if (i == 0 || dot < minDot) {
            minDot = dot;
            minI = i;
        }
        if (i == 0 || dot > maxDot) {
            maxDot = dot;
            maxI = i;
        }
    }
    u32 ep0 = Quantise565(pixels[minI]), ep1 = Quantise565(pixels[maxI]);
    u32 indices = 0;
    if (ep0 != ep1) {
        if (ep0 < ep1) {
            const u32 t = ep0;
            ep0 = ep1;
            ep1 = t;
        }
        u32 c0[3], c1[3];
        Widen565(ep0, c0);
        Widen565(ep1, c1);
        i32 pal[4][3];
        for (u32 c = 0; c < 3; ++c) {
            pal[0][c] = i32(c0[c]);
            pal[1][c] = i32(c1[c]);
            pal[2][c] = i32((2 * c0[c] + c1[c] + 1) / 3);
            pal[3][c] = i32((c0[c] + 2 * c1[c] + 1) / 3);
        }
        const i32 d[3] = {pal[0][0] - pal[1][0], pal[0][1] - pal[1][1], pal[0][2] - pal[1][2]};
        i32 stop[4];
        for (u32 i = 0; i < 4; ++i)
            stop[i] = pal[i][0] * d[0] + pal[i][1] * d[1] + pal[i][2] * d[2];
        const i32 c0Point = (stop[1] + stop[3]) >> 1;
        const i32 halfPoint = (stop[3] + stop[2]) >> 1;
        const i32 c3Point = (stop[2] + stop[0]) >> 1;
        for (u32 i = 0; i < 16; ++i) {
            const i32 dot = i32(px[i][0]) * d[0] + i32(px[i][1]) * d[1] + i32(px[i][2]) * d[2];
            u32 index;
            if (dot < halfPoint)
                index = dot < c0Point ? 1 : 3;
            else
                index = dot < c3Point ? 2 : 0;
            indices |= index << (2 * i);
        }
    }
    block[0] = u8(ep0);
    block[1] = u8(ep0 >> 8);
    block[2] = u8(ep1);
    block[3] = u8(ep1 >> 8);
    for (u32 i = 0; i < 4; ++i)
        block[4 + i] = u8(indices >> (8 * i));
}

void ImgDxtEncodeSolidColor(u8 block[8], u32 color, bool allowThreeColor) {
    // Channels red, green, blue with their widths and field shifts.
    static constexpr u32 BITS[3] = {5, 6, 5};
    static constexpr u32 SHIFT[3] = {11, 5, 0};
    u32 ep0 = 0, ep1 = 0, posSum = 0, d = 0;
    for (u32 ch = 0; ch < 3; ++ch) {
        const u32 c = Ch(color, 16 - 8 * ch);
        const u32 bits = BITS[ch];
        const u32 lo = (c - (c >> bits)) >> (8 - bits);
        const u32 eLo = ImgEqUp(8, bits, lo), eHi = ImgEqUp(8, bits, lo + 1);
        const u32 f = (c - eLo) * 12 / (eHi - eLo);
        u32 a, b;
        if (f < 2) {
            a = lo;
            b = lo;
        } else if (f < 6) {
            a = lo;
            b = lo + 1;
        } else if (f < 10) {
            a = lo + 1;
            b = lo;
        } else {
            a = lo + 1;
            b = lo + 1;
        }
        ep0 |= a << SHIFT[ch];
        ep1 |= b << SHIFT[ch];
        if (a != b) {
            posSum += a == lo ? f : 12 - f;
            ++d;
        }
    }
    u32 p = d ? (posSum + d / 2) / d : 0;
    const bool u = allowThreeColor && (p == 5 || p == 6 || d == 0);
    if (d == 0 && !u) {
        if (ep1 != 0xFFFF) {
            ++ep1;
            p = 0;
        } else {
            --ep0;
            p = 12;
        }
    }
    if (u != (ep0 <= ep1)) {
        const u32 t = ep0;
        ep0 = ep1;
        ep1 = t;
        p = 12 - p;
    }
    const u32 index = u ? 2 : p < 2 ? 0 : p < 6 ? 2 : p < 10 ? 3 : 1;
    const u32 indices = index * 0x55555555u;
    block[0] = u8(ep0);
    block[1] = u8(ep0 >> 8);
    block[2] = u8(ep1);
    block[3] = u8(ep1 >> 8);
    for (u32 i = 0; i < 4; ++i)
        block[4 + i] = u8(indices >> (8 * i));
}

void ImgDxtEncodeBlock(u32* block, u32* wordCount, u32 pixels[16], u32 alphaEnc, u32 colorMode) {
    ASSERT(alphaEnc <= IMG_DXT_ALPHA_INTERPOLATED);
    ASSERT(colorMode <= IMG_DXT_COLOR_NONE);
    *wordCount = 0;
    if (colorMode == IMG_DXT_COLOR_MAX_IN_ALPHA) {
        for (u32 i = 0; i < 16; ++i) {
            u32 m = Ch(pixels[i], 16);
            m = Ch(pixels[i], 8) > m ? Ch(pixels[i], 8) : m;
            m = Ch(pixels[i], 0) > m ? Ch(pixels[i], 0) : m;
            pixels[i] = (pixels[i] & 0xFFFFFF) | m << 24;
        }
    }
    u8 alpha[8];
    if (alphaEnc == IMG_DXT_ALPHA_EXPLICIT || alphaEnc == IMG_DXT_ALPHA_INTERPOLATED) {
        if (alphaEnc == IMG_DXT_ALPHA_EXPLICIT)
            ImgDxtEncodeAlphaExplicit(alpha, pixels);
        else
            ImgDxtEncodeAlphaInterp(alpha, pixels);
        StoreWords(block, alpha);
        *wordCount = 2;
    }
    if (colorMode == IMG_DXT_COLOR_NONE)
        return;
    if (colorMode != IMG_DXT_COLOR_STRAIGHT) {
        if (alphaEnc == IMG_DXT_ALPHA_EXPLICIT)
            ImgDxtDecodeAlphaExplicit(pixels, alpha);
        else if (alphaEnc == IMG_DXT_ALPHA_INTERPOLATED)
            ImgDxtDecodeAlphaInterp(pixels, alpha);
        for (u32 i = 0; i < 16; ++i) {
            const u32 a = pixels[i] >> 24;
            u32 out = a << 24;
            for (u32 shift = 0; shift < 24; shift += 8) {
                const u32 c = Ch(pixels[i], shift);
                u32 v;
                if (colorMode == IMG_DXT_COLOR_PREMULTIPLIED)
                    v = (c * a + 128) / 255;
                else if (!a)
                    v = 0;
                else
                    v = (c * 255 + a / 2) / a;
                out |= (v > 255 ? 255 : v) << shift;
            }
            pixels[i] = out;
        }
    }
    u32 endpoints[2], indices;
    ImgDxtEncodeColor(endpoints, &indices, pixels, alphaEnc == IMG_DXT_ALPHA_1BIT ? 128 : 0);
    block[*wordCount] = endpoints[0] | endpoints[1] << 16;
    block[*wordCount + 1] = indices;
    *wordCount += 2;
}

// ---- Decoding --------------------------------------------------------------------------------

bool ImgDxtDecodeBlock(u32 pixels[16], const u8* block, u32 alphaEnc, u32 colorMode) {
    if (alphaEnc < IMG_DXT_ALPHA_1BIT || alphaEnc > IMG_DXT_ALPHA_INTERPOLATED || colorMode > IMG_DXT_COLOR_NONE) {
        LogWrite(LOG_ERROR, "DXT decode: no case for alphaEnc %u, colorMode %u", alphaEnc, colorMode);
        for (u32 i = 0; i < 16; ++i)
            pixels[i] = 0;
        return false;
    }
    const u8* color = alphaEnc == IMG_DXT_ALPHA_1BIT ? block : block + 8;
    u32 palette[4] = {0, 0, 0, 0};
    u32 indices = 0;
    if (colorMode != IMG_DXT_COLOR_NONE) {
        ImgBltDecodeColorPalette(color, alphaEnc == IMG_DXT_ALPHA_1BIT, palette);
        indices = u32(color[4]) | u32(color[5]) << 8 | u32(color[6]) << 16 | u32(color[7]) << 24;
    }
    for (u32 i = 0; i < 16; ++i)
        pixels[i] = palette[(indices >> (2 * i)) & 3];
    if (alphaEnc == IMG_DXT_ALPHA_EXPLICIT)
        ImgDxtDecodeAlphaExplicit(pixels, block);
    else if (alphaEnc == IMG_DXT_ALPHA_INTERPOLATED)
        ImgDxtDecodeAlphaInterp(pixels, block);
    if (colorMode == IMG_DXT_COLOR_PREMULTIPLIED || colorMode == IMG_DXT_COLOR_MAX_IN_ALPHA) {
        for (u32 i = 0; i < 16; ++i) {
            const u32 a = pixels[i] >> 24;
            if (colorMode == IMG_DXT_COLOR_PREMULTIPLIED && !a)
                continue;
            u32 out = colorMode == IMG_DXT_COLOR_PREMULTIPLIED ? a << 24 : 0xFF000000u;
            for (u32 shift = 0; shift < 24; shift += 8) {
                const u32 c = Ch(pixels[i], shift);
                u32 v = colorMode == IMG_DXT_COLOR_PREMULTIPLIED ? (c * 255 + a / 2) / a : (c * a + 128) / 255;
                out |= (v > 255 ? 255 : v) << shift;
            }
            pixels[i] = out;
        }
    }
    return true;
}

u32 ImgDxtBox2x2(u32 p0, u32 p1, u32 p2, u32 p3) {
    const u32 p[4] = {p0, p1, p2, p3};
    const u32 a0 = p0 >> 24;
    if (a0 == (p1 >> 24) && a0 == (p2 >> 24) && a0 == (p3 >> 24)) {
        u32 out = a0 << 24;
        for (u32 shift = 0; shift < 24; shift += 8)
            out |= ((Ch(p0, shift) + Ch(p1, shift) + Ch(p2, shift) + Ch(p3, shift) + 2) / 4) << shift;
        return out;
    }
    u32 a = 0;
    for (u32 v : p)
        a += v >> 24;
    ASSERT(a);
    u32 out = (a / 4) << 24;
    for (u32 shift = 0; shift < 24; shift += 8) {
        u32 s = 0;
        for (u32 v : p)
            s += Ch(v, shift) * (v >> 24);
        out |= (s / a) << shift;
    }
    return out;
}
