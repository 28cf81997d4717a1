// Engine/Gr/Img/ImgNormalMap.cpp
// Normal maps from tiling height levels through a 5 x 5 derivative filter.
#include "Engine/Gr/Img/ImgOps.h"

#include "Core/Platform/Log.h"

#include <cmath>

namespace {

constexpr i32 KX[5][5] = {{-1, -2, 0, 2, 1}, {-2, -3, 0, 3, 2}, {-3, -4, 0, 4, 3}, {-2, -3, 0, 3, 2}, {-1, -2, 0, 2, 1}};

u8 ToByte(f32 v) {
    const f32 f = std::floor((v + 1.0f) * 127.5f);
    return u8(f < 0.0f ? 0.0f : f > 255.0f ? 255.0f : f);
}

bool IsPow2(u32 v) {
    return v && !(v & (v - 1));
}

}  // namespace

bool ImgNormalMapGenerate(const u8* const* sourceLevels, u8* const* destLevels, u32 sourceFormat, u32 destFormat,
                          ImgDims dims, u32 levelCount, f32 scale) {
    if (sourceFormat != GR_FORMAT_L_8 || (destFormat != GR_FORMAT_ARGB_8888 && destFormat != GR_FORMAT_XRGB_8888) ||
        !sourceLevels || !destLevels || !levelCount || !IsPow2(dims.x) || !IsPow2(dims.y) ||
        levelCount > MAX_MIP_LEVEL_COUNT) {
        LogWrite(LOG_ERROR, "Normal map: refused formats %u -> %u, %u x %u, %u levels", sourceFormat, destFormat,
                 dims.x, dims.y, levelCount);
        return false;
    }
    for (u32 level = 0; level < levelCount; ++level) {
        const u32 w = dims.x >> level ? dims.x >> level : 1, h = dims.y >> level ? dims.y >> level : 1;
        const u8* heights = sourceLevels[level];
        u8* out = destLevels[level];
        for (u32 y = 0; y < h; ++y) {
            for (u32 x = 0; x < w; ++x) {
                i32 sx = 0, sy = 0;
                for (i32 j = 0; j < 5; ++j) {
                    const u8* row = heights + u64((y + u32(j) - 2) & (h - 1)) * w;
                    for (i32 i = 0; i < 5; ++i) {
                        const i32 v = row[(x + u32(i) - 2) & (w - 1)];
                        sx += KX[j][i] * v;
                        sy += KX[i][j] * v;
                    }
                }
                const f32 gx = f32(sx) / 46.0f * scale, gy = f32(sy) / 46.0f * scale;
                const f32 len2 = gx * gx + gy * gy + 1.0f;
                // Our own estimate (same bits on every processor), then one Newton-Raphson step.
                const f32 r = 1.0f / std::sqrt(len2);
                const f32 rr = 0.5f * r * (3.0f - r * r * len2);
                u8* p = out + (u64(y) * w + x) * 4;
                p[2] = ToByte(gx * rr);
                p[1] = ToByte(gy * rr);
                p[0] = ToByte(rr);
                p[3] = 255;
            }
        }
    }
    return true;
}
