// Engine/Gr/Img/ImgScale.cpp
// Cubic resampling of tiling ARGB 8888 images, colour weighted by alpha.
#include "Engine/Gr/Img/ImgOps.h"

#include "Core/Platform/Log.h"

#include <cmath>

f32 ImgScaleB0(f32 t, f32 s) {
    return s * (-t * t * t + 2 * t * t - t);
}
f32 ImgScaleB1(f32 t, f32 s) {
    return (2 - s) * t * t * t + (s - 3) * t * t + 1;
}
f32 ImgScaleB2(f32 t, f32 s) {
    return (s - 2) * t * t * t + (3 - 2 * s) * t * t + s * t;
}
f32 ImgScaleB3(f32 t, f32 s) {
    return s * (t * t * t - t * t);
}

namespace {

inline u32 Wrap(i64 i, u32 n) {
    const i64 m = i % i64(n);
    return u32(m < 0 ? m + n : m);
}

inline u8 RoundClamp(f32 v) {
    if (!(v > 0.0f))
        return 0;
    if (v >= 255.0f)
        return 255;
    return u8(std::floor(v + 0.5f));
}

// One destination pixel from the 4 x 4 taps at rows/columns starting one before (ix, iy).
void Sample(u8* out, const u8* source, ImgDims sd, i64 ix, i64 iy, const f32 wx[4], const f32 wy[4]) {
    u32 cols[4], rows[4];
    for (u32 k = 0; k < 4; ++k) {
        cols[k] = Wrap(ix - 1 + k, sd.x);
        rows[k] = Wrap(iy - 1 + k, sd.y);
    }
    f32 a = 0.0f, c[3] = {0, 0, 0}, ca[3] = {0, 0, 0};
    for (u32 j = 0; j < 4; ++j) {
        const u8* row = source + u64(rows[j]) * sd.x * 4;
        for (u32 i = 0; i < 4; ++i) {
            const u8* p = row + u64(cols[i]) * 4;
            const f32 w = wy[j] * wx[i];
            a += w * p[3];
            for (u32 k = 0; k < 3; ++k) {
                c[k] += w * p[k];
                ca[k] += w * p[k] * p[3];
            }
        }
    }
    const f32 clamped = a > 0.0f ? (a > 255.0f ? 255.0f : a) : 0.0f;
    const u8 alpha = RoundClamp(clamped);
    out[3] = alpha;
    for (u32 k = 0; k < 3; ++k)
        out[k] = RoundClamp(alpha == 0 || alpha == 255 ? c[k] : ca[k] / clamped);
}

bool IsPow2(u32 v) {
    return v && !(v & (v - 1));
}

}  // namespace

bool ImgScale(u8* dest, ImgDims destDims, const u8* source, ImgDims sourceDims, f32 sharpness) {
    if (!destDims.x || !destDims.y || !sourceDims.x || !sourceDims.y) {
        LogWrite(LOG_ERROR, "ImgScale: empty image");
        return false;
    }
    const bool halving = IsPow2(destDims.x) && IsPow2(destDims.y) && sourceDims.x == 2 * destDims.x &&
                         sourceDims.y == 2 * destDims.y;
    if (halving) {
        // Every sample sits half-way between two texels: fixed weights.
        const f32 outer = -sharpness / 8.0f, inner = (4.0f + sharpness) / 8.0f;
        const f32 w[4] = {outer, inner, inner, outer};
        for (u32 y = 0; y < destDims.y; ++y)
            for (u32 x = 0; x < destDims.x; ++x)
                Sample(dest + (u64(y) * destDims.x + x) * 4, source, sourceDims, 2 * i64(x), 2 * i64(y), w, w);
        return true;
    }
    const f32 rx = 1.0f / f32(destDims.x), ry = 1.0f / f32(destDims.y);
    for (u32 y = 0; y < destDims.y; ++y) {
        const f32 sy = (f32(y) + 0.5f) * f32(sourceDims.y) * ry - 0.5f;
        const f32 fy = std::floor(sy);
        const f32 ty = sy - fy;
        const f32 wy[4] = {ImgScaleB0(ty, sharpness), ImgScaleB1(ty, sharpness), ImgScaleB2(ty, sharpness),
                           ImgScaleB3(ty, sharpness)};
        for (u32 x = 0; x < destDims.x; ++x) {
            const f32 sx = (f32(x) + 0.5f) * f32(sourceDims.x) * rx - 0.5f;
            const f32 fx = std::floor(sx);
            const f32 tx = sx - fx;
            const f32 wx[4] = {ImgScaleB0(tx, sharpness), ImgScaleB1(tx, sharpness), ImgScaleB2(tx, sharpness),
                               ImgScaleB3(tx, sharpness)};
            Sample(dest + (u64(y) * destDims.x + x) * 4, source, sourceDims, i64(fx), i64(fy), wx, wy);
        }
    }
    return true;
}
