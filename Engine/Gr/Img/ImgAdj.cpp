// Engine/Gr/Img/ImgAdj.cpp
// Colour adjustment: brightness, contrast, hue, saturation and lightness folded into one affine
// transform, applied in each format's own channels.
#include "Engine/Gr/Img/ImgOps.h"

#include "Core/Platform/Log.h"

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

bool ImgAdjApply(u8* const* levels, u32 format, ImgDims dims, u32 levelCount, const ImgAdjMatrix& matrix) {
    u32 bytes = 0;
    bool grey = false;
    switch (format) {
    case GR_FORMAT_ARGB_8888:
    case GR_FORMAT_XRGB_8888: bytes = 4; break;
    case GR_FORMAT_RGB_888: bytes = 3; break;
    case GR_FORMAT_AL_88: bytes = 2; grey = true; break;
    case GR_FORMAT_AL_8:
    case GR_FORMAT_L_8: bytes = 1; grey = true; break;
    default: break;
    }
    if (!bytes || !levels || !levelCount) {
        LogWrite(LOG_ERROR, "Colour adjustment: no adjuster for format %u", format);
        return false;
    }
    i32 fm[12];
    for (u32 i = 0; i < 12; ++i)
        fm[i] = i32(matrix.m[i / 4][i % 4] * 65536.0f);
    for (u32 level = 0; level < levelCount; ++level) {
        const u64 w = dims.x >> level ? dims.x >> level : 1, h = dims.y >> level ? dims.y >> level : 1;
        u8* p = levels[level];
        for (u64 i = 0; i < w * h; ++i, p += bytes) {
            if (grey) {
                const u32 l = p[0];
                p[0] = u8(Luminance(ImgAdjPixel(l | l << 8 | l << 16, fm)));
                continue;
            }
            const u32 v = ImgAdjPixel(u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16, fm);
            p[0] = u8(v);
            p[1] = u8(v >> 8);
            p[2] = u8(v >> 16);
        }
    }
    return true;
}
