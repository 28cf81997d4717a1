// Engine/Gr/Img/ImgAdj.cpp
// Colour adjustment: brightness, contrast, hue, saturation and lightness folded into one affine
// transform, applied in each format's own channels.
#include "Engine/Gr/Img/ImgOps.h"

#include "Core/Platform/Log.h"
#include "Engine/Gr/Img/ImgDxt.h"

#include <cmath>

namespace {

using Mat = f32[3][4];

// out = a (3x3, offsets ignored) * b (3x4).
void Mul(const f32 a[3][3], const Mat& b, Mat& out) {
    Mat r;
    for (u32 i = 0; i < 3; ++i)
        for (u32 j = 0; j < 4; ++j)
            r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    for (u32 i = 0; i < 3; ++i)
        for (u32 j = 0; j < 4; ++j)
            out[i][j] = r[i][j];
}

inline u32 Luminance(u32 argb) {
    return ImgBltLuminance(argb);
}

}  // namespace

void ImgAdjBuildMatrix(ImgAdjMatrix* out, f32 brightness, f32 contrast, f32 hue, f32 saturation, f32 lightness) {
    Mat& m = out->m;
    for (u32 i = 0; i < 3; ++i)
        for (u32 j = 0; j < 4; ++j)
            m[i][j] = i == j ? 1.0f : 0.0f;
    if (brightness != 0.0f || contrast != 1.0f) {
        for (u32 i = 0; i < 3; ++i) {
            m[i][i] *= contrast;
            m[i][3] = (2.0f * brightness + 1.0f - contrast) * 128.0f;
        }
    }
    if (hue != 0.0f || saturation != 1.0f || lightness != 1.0f) {
        const f32 r2 = 0.70710677f, r6x2 = 0.81649661f, r6 = 0.40824822f, r3 = 0.57735026f;
        const f32 t[3][3] = {{r2, 0.0f, -r2}, {-r6, r6x2, -r6}, {r3, r3, r3}};
        f32 ti[3][3];
        for (u32 i = 0; i < 3; ++i)
            for (u32 j = 0; j < 3; ++j)
                ti[i][j] = t[j][i];
        const f32 c = f32(std::cos(f64(hue))), s = f32(std::sin(f64(hue)));
        const f32 h[3][3] = {{saturation * c, saturation * s, 0.0f}, {-saturation * s, saturation * c, 0.0f},
                             {0.0f, 0.0f, lightness}};
        Mul(t, m, m);
        Mul(h, m, m);
        Mul(ti, m, m);
    }
}

u32 ImgAdjPixel(u32 pixel, const i32 fm[12]) {
    const i32 b = i32(pixel & 255), g = i32((pixel >> 8) & 255), r = i32((pixel >> 16) & 255);
    u32 out = 0;
    for (u32 row = 0; row < 3; ++row) {
        const i64 v64 = i64(fm[4 * row]) * b + i64(fm[4 * row + 1]) * g + i64(fm[4 * row + 2]) * r + fm[4 * row + 3];
        const i64 v = v64 < 0 ? 0 : v64 > 0xFFFFFF ? 0xFFFFFF : v64;
        out |= u32((v >> 16) & 255) << (8 * row);
    }
    return out;
}

namespace {

inline u32 Dn(u32 bits, u32 c) {
    return bits == 8 ? c : ImgEqDn(bits, 8, c);
}
inline u32 Up(u32 bits, u32 v) {
    return bits == 8 ? v : ImgEqUp(8, bits, v);
}

// A packed colour pixel of three fields (blue, green, red) at the given shifts and widths.
struct Fields {
    u32 shift[3], bits[3];
    u32 keepMask;  // bits copied from the old value
};

u32 AdjustFields(u32 v, const Fields& f, const i32 fm[12]) {
    u32 argb = 0;
    for (u32 k = 0; k < 3; ++k)
        argb |= Up(f.bits[k], (v >> f.shift[k]) & ((1u << f.bits[k]) - 1)) << (8 * k);
    const u32 t = ImgAdjPixel(argb, fm);
    u32 out = v & f.keepMask;
    for (u32 k = 0; k < 3; ++k)
        out |= Dn(f.bits[k], (t >> (8 * k)) & 255) << f.shift[k];
    return out;
}

u32 To565(u32 argb) {
    return Dn(5, (argb >> 16) & 255) << 11 | Dn(6, (argb >> 8) & 255) << 5 | Dn(5, argb & 255);
}

// Endpoints only; the block keeps its mode (a three-colour block keeps its transparent texels).
void AdjustColorBlock(u8* b, const i32 fm[12], bool dxt1) {
    const u32 ep0 = u32(b[0]) | u32(b[1]) << 8, ep1 = u32(b[2]) | u32(b[3]) << 8;
    u32 idx = u32(b[4]) | u32(b[5]) << 8 | u32(b[6]) << 16 | u32(b[7]) << 24;
    const u32 t0 = ImgAdjPixel(ImgBlt565ToArgb(ep0), fm), t1 = ImgAdjPixel(ImgBlt565ToArgb(ep1), fm);
    u32 e0 = To565(t0), e1 = To565(t1);
    if (ep0 > ep1) {
        if (e0 < e1) {
            const u32 t = e0;
            e0 = e1;
            e1 = t;
            idx ^= 0x55555555u;
        }
        if (e0 == e1 || (!dxt1 && t0 == t1))
            idx = 0;
    } else if (e0 > e1) {
        const u32 t = e0;
        e0 = e1;
        e1 = t;
        // Exchange indices 0 and 1; 2 (the mean) and 3 (transparent) stay.
        idx ^= ~(idx >> 1) & 0x55555555u;
    }
    b[0] = u8(e0);
    b[1] = u8(e0 >> 8);
    b[2] = u8(e1);
    b[3] = u8(e1 >> 8);
    for (u32 i = 0; i < 4; ++i)
        b[4 + i] = u8(idx >> (8 * i));
}

}  // namespace

bool ImgAdjApply(u8* const* levels, u32 format, ImgDims dims, u32 levelCount, const ImgAdjMatrix& matrix) {
    static constexpr Fields F4444{{0, 4, 8}, {4, 4, 4}, 0xF000};
    static constexpr Fields F1555{{0, 5, 10}, {5, 5, 5}, 0x8000};
    static constexpr Fields F555{{0, 5, 10}, {5, 5, 5}, 0};
    static constexpr Fields F565{{0, 5, 11}, {5, 6, 5}, 0};
    static constexpr Fields F888{{0, 8, 16}, {8, 8, 8}, 0xFF000000u};
    const Fields* fields = nullptr;
    u32 bytes = 0, greyBits = 0, blockBytes = 0;
    switch (format) {
    case GR_FORMAT_ARGB_8888:
    case GR_FORMAT_XRGB_8888: fields = &F888; bytes = 4; break;
    case GR_FORMAT_RGB_888: fields = &F888; bytes = 3; break;
    case GR_FORMAT_ARGB_4444: fields = &F4444; bytes = 2; break;
    case GR_FORMAT_ARGB_1555: fields = &F1555; bytes = 2; break;
    case GR_FORMAT_RGB_555: fields = &F555; bytes = 2; break;
    case GR_FORMAT_RGB_565: fields = &F565; bytes = 2; break;
    case GR_FORMAT_AL_88: bytes = 2; greyBits = 8; break;
    case GR_FORMAT_AL_44: bytes = 1; greyBits = 4; break;
    case GR_FORMAT_AL_8:
    case GR_FORMAT_L_8: bytes = 1; greyBits = 8; break;
    case GR_FORMAT_DXT1: blockBytes = 8; break;
    case GR_FORMAT_DXT2:
    case GR_FORMAT_DXT3:
    case GR_FORMAT_DXT4:
    case GR_FORMAT_DXT5:
    case GR_FORMAT_DXTL: blockBytes = 16; break;
    default: break;
    }
    if ((!bytes && !blockBytes) || !levels || !levelCount) {
        LogWrite(LOG_ERROR, "Colour adjustment: no adjuster for format %u", format);
        return false;
    }
    i32 fm[12];
    for (u32 i = 0; i < 12; ++i)
        fm[i] = i32(matrix.m[i / 4][i % 4] * 65536.0f);
    for (u32 level = 0; level < levelCount; ++level) {
        const u64 w = dims.x >> level ? dims.x >> level : 1, h = dims.y >> level ? dims.y >> level : 1;
        u8* p = levels[level];
        if (blockBytes) {
            const u64 blocks = ((w + 3) / 4) * ((h + 3) / 4);
            for (u64 i = 0; i < blocks; ++i, p += blockBytes) {
                if (format == GR_FORMAT_DXTL) {
                    u32 px[16];
                    ImgDxtDecodeBlock(px, p, IMG_DXT_ALPHA_INTERPOLATED, IMG_DXT_COLOR_MAX_IN_ALPHA);
                    for (u32& v : px)
                        v = (v & 0xFF000000u) | ImgAdjPixel(v, fm);
                    u32 words[4], count = 0;
                    ImgDxtEncodeBlock(words, &count, px, IMG_DXT_ALPHA_INTERPOLATED, IMG_DXT_COLOR_MAX_IN_ALPHA);
                    for (u32 k = 0; k < 16; ++k)
                        p[k] = u8(words[k / 4] >> (8 * (k % 4)));
                } else {
                    AdjustColorBlock(format == GR_FORMAT_DXT1 ? p : p + 8, fm, format == GR_FORMAT_DXT1);
                }
            }
            continue;
        }
        for (u64 i = 0; i < w * h; ++i, p += bytes) {
            if (greyBits) {
                const u32 mask = (1u << greyBits) - 1;
                const u32 l = Up(greyBits, p[0] & mask);
                const u32 out = Dn(greyBits, Luminance(ImgAdjPixel(l | l << 8 | l << 16, fm)));
                p[0] = u8((p[0] & ~mask) | out);
                continue;
            }
            u32 v = 0;
            for (u32 k = 0; k < bytes; ++k)
                v |= u32(p[k]) << (8 * k);
            v = AdjustFields(v, *fields, fm);
            for (u32 k = 0; k < bytes; ++k)
                p[k] = u8(v >> (8 * k));
        }
    }
    return true;
}
