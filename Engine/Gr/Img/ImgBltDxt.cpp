// Engine/Gr/Img/ImgBltDxt.cpp
// Block decoding kernels: each block's palettes are decoded once, then its texels inside the
// area are written; texels past dims.x or dims.y are skipped, so 1- to 3-pixel levels work.
#include "Engine/Gr/Img/ImgBltKernel.h"

#include "Core/Basics/Math.h"

#include <cstring>

namespace {


u32 ColorIndex(const u8* colorBlock, u32 texel) {
    return (colorBlock[4 + texel / 4] >> (2 * (texel & 3))) & 3;
}

u32 ExplicitAlpha(const u8* alphaBlock, u32 texel) {
    return (alphaBlock[texel / 2] >> (4 * (texel & 1))) & 15;
}

u32 To4444(u32 argb) {
    return ImgEqDn(4, 8, argb >> 24) << 12 | ImgEqDn(4, 8, (argb >> 16) & 255) << 8 |
           ImgEqDn(4, 8, (argb >> 8) & 255) << 4 | ImgEqDn(4, 8, argb & 255);
}

u32 To565(u32 argb) {
    return ImgEqDn(5, 8, (argb >> 16) & 255) << 11 | ImgEqDn(6, 8, (argb >> 8) & 255) << 5 |
           ImgEqDn(5, 8, argb & 255);
}

u32 NormalZ(u32 u, u32 v) {
    const f32 x = f32(u) / 128.0f - 1.0f;
    const f32 y = f32(v) / 128.0f - 1.0f;
    f32 s = 1.0f - (x * x + y * y);
    if (s < 0.0f)
        s = 0.0f;
    return u32((MathSqrt(s) + 1.0f) * 127.5f);
}

// The walk: DecodeBlock(block, texels[16]) gives the 16 outputs of one block; Put writes one.
template <u32 BLOCK_BYTES, u32 OUT_BYTES, class Decode>
inline void WalkBlocks(u8* dest, i32 destPitch, const u8* source, i32 sourcePitch, ImgDims dims, Decode decode) {
    u32 texels[16];
    for (u32 by = 0; by < dims.y; by += 4) {
        const u8* block = source + intptr_t(sourcePitch) * (by / 4);
        const u32 rows = dims.y - by < 4 ? dims.y - by : 4;
        for (u32 bx = 0; bx < dims.x; bx += 4, block += BLOCK_BYTES) {
            decode(block, texels);
            const u32 cols = dims.x - bx < 4 ? dims.x - bx : 4;
            for (u32 r = 0; r < rows; ++r) {
                u8* out = dest + intptr_t(destPitch) * (by + r) + u64(bx) * OUT_BYTES;
                for (u32 c = 0; c < cols; ++c, out += OUT_BYTES) {
                    const u32 v = texels[4 * r + c];
                    if constexpr (OUT_BYTES == 4)
                        Store32(out, v);
                    else if constexpr (OUT_BYTES == 2)
                        Store16(out, v);
                    else
                        out[0] = u8(v);
                }
            }
        }
    }
}

// A palette mapped to the output once per block, then looked up by index.
template <class Map>
inline void Dxt1Texels(const u8* block, u32 texels[16], Map map) {
    u32 palette[4];
    ImgBltDecodeColorPalette(block, true, palette);
    u32 out[4];
    for (u32 i = 0; i < 4; ++i)
        out[i] = map(palette[i]);
    for (u32 t = 0; t < 16; ++t)
        texels[t] = out[ColorIndex(block, t)];
}

void Dxt1To8888(u8* d, i32 dp, const u8* s, i32 sp, ImgDims dims) {
    WalkBlocks<8, 4>(d, dp, s, sp, dims, [](const u8* b, u32* t) { Dxt1Texels(b, t, [](u32 p) { return p; }); });
}

void Dxt1To1555(u8* d, i32 dp, const u8* s, i32 sp, ImgDims dims) {
    WalkBlocks<8, 2>(d, dp, s, sp, dims, [](const u8* b, u32* t) {
        Dxt1Texels(b, t, [](u32 p) {
            return (p >> 24 ? 0x8000u : 0) | ImgEqDn(5, 8, (p >> 16) & 255) << 10 |
                   ImgEqDn(5, 8, (p >> 8) & 255) << 5 | ImgEqDn(5, 8, p & 255);
        });
    });
}

void Dxt1To565(u8* d, i32 dp, const u8* s, i32 sp, ImgDims dims) {
    WalkBlocks<8, 2>(d, dp, s, sp, dims, [](const u8* b, u32* t) { Dxt1Texels(b, t, To565); });
}

void Dxt1ToA8(u8* d, i32 dp, const u8* s, i32 sp, ImgDims dims) {
    WalkBlocks<8, 1>(d, dp, s, sp, dims, [](const u8* b, u32* t) { Dxt1Texels(b, t, [](u32 p) { return p >> 24; }); });
}

void Dxt1ToL8(u8* d, i32 dp, const u8* s, i32 sp, ImgDims dims) {
    WalkBlocks<8, 1>(d, dp, s, sp, dims, [](const u8* b, u32* t) { Dxt1Texels(b, t, ImgBltLuminance); });
}

// DXT2 and DXT3: explicit alpha in bytes 0-7, the colour block in 8-15.
template <bool PREMULTIPLIED, class Map>
inline void ExplicitTexels(const u8* block, u32 texels[16], Map map) {
    u32 palette[4];
    ImgBltDecodeColorPalette(block + 8, false, palette);
    for (u32 t = 0; t < 16; ++t) {
        const u32 nibble = ExplicitAlpha(block, t);
        u32 argb = palette[ColorIndex(block + 8, t)] | g_alphaExpandTable[nibble];
        if constexpr (PREMULTIPLIED)
            argb = ImgBltUnpremultiply(argb);
        texels[t] = map(argb, nibble);
    }
}

// DXT4 and DXT5 (and DXTL, DXTN): the interpolated alpha block in bytes 0-7.
template <bool PREMULTIPLIED, class Map>
inline void InterpolatedTexels(const u8* block, u32 texels[16], Map map) {
    u32 palette[4];
    u8 alphas[8];
    ImgBltDecodeColorPalette(block + 8, false, palette);
    ImgBltDecodeAlphaPalette(block, alphas);
    for (u32 t = 0; t < 16; ++t) {
        u32 argb = palette[ColorIndex(block + 8, t)] | u32(alphas[ImgBltAlphaIndex(block, t)]) << 24;
        if constexpr (PREMULTIPLIED)
            argb = ImgBltUnpremultiply(argb);
        texels[t] = map(argb);
    }
}

void Dxt2To8888(u8* d, i32 dp, const u8* s, i32 sp, ImgDims dims) {
    WalkBlocks<16, 4>(d, dp, s, sp, dims, [](const u8* b, u32* t) {
        ExplicitTexels<true>(b, t, [](u32 p, u32) { return p; });
    });
}
void Dxt2To4444(u8* d, i32 dp, const u8* s, i32 sp, ImgDims dims) {
    WalkBlocks<16, 2>(d, dp, s, sp, dims, [](const u8* b, u32* t) {
        ExplicitTexels<true>(b, t, [](u32 p, u32) { return To4444(p); });
    });
}
void Dxt3To8888(u8* d, i32 dp, const u8* s, i32 sp, ImgDims dims) {
    WalkBlocks<16, 4>(d, dp, s, sp, dims, [](const u8* b, u32* t) {
        ExplicitTexels<false>(b, t, [](u32 p, u32) { return p; });
    });
}
void Dxt3To4444(u8* d, i32 dp, const u8* s, i32 sp, ImgDims dims) {
    WalkBlocks<16, 2>(d, dp, s, sp, dims, [](const u8* b, u32* t) {
        ExplicitTexels<false>(b, t, [](u32 p, u32 nibble) { return nibble << 12 | (To4444(p) & 0x0FFF); });
    });
}
void Dxt4To8888(u8* d, i32 dp, const u8* s, i32 sp, ImgDims dims) {
    WalkBlocks<16, 4>(d, dp, s, sp, dims, [](const u8* b, u32* t) {
        InterpolatedTexels<true>(b, t, [](u32 p) { return p; });
    });
}
void Dxt4To4444(u8* d, i32 dp, const u8* s, i32 sp, ImgDims dims) {
    WalkBlocks<16, 2>(d, dp, s, sp, dims, [](const u8* b, u32* t) { InterpolatedTexels<true>(b, t, To4444); });
}
void Dxt5To8888(u8* d, i32 dp, const u8* s, i32 sp, ImgDims dims) {
    WalkBlocks<16, 4>(d, dp, s, sp, dims, [](const u8* b, u32* t) {
        InterpolatedTexels<false>(b, t, [](u32 p) { return p; });
    });
}
void Dxt5To4444(u8* d, i32 dp, const u8* s, i32 sp, ImgDims dims) {
    WalkBlocks<16, 2>(d, dp, s, sp, dims, [](const u8* b, u32* t) { InterpolatedTexels<false>(b, t, To4444); });
}

template <class Map>
inline void AlphaOnlyTexels(const u8* block, u32 texels[16], Map map) {
    u8 alphas[8];
    ImgBltDecodeAlphaPalette(block, alphas);
    for (u32 t = 0; t < 16; ++t)
        texels[t] = map(alphas[ImgBltAlphaIndex(block, t)]);
}

void DxtaTo8888(u8* d, i32 dp, const u8* s, i32 sp, ImgDims dims) {
    WalkBlocks<8, 4>(d, dp, s, sp, dims, [](const u8* b, u32* t) {
        AlphaOnlyTexels(b, t, [](u32 a) { return a << 24 | 0xFFFFFFu; });
    });
}
void DxtaTo4444(u8* d, i32 dp, const u8* s, i32 sp, ImgDims dims) {
    WalkBlocks<8, 2>(d, dp, s, sp, dims, [](const u8* b, u32* t) {
        AlphaOnlyTexels(b, t, [](u32 a) { return ImgEqDn(4, 8, a) << 12 | 0x0FFFu; });
    });
}

// DXTL: the alpha is a brightness factor; the result is opaque.
u32 DxtlColor(u32 p) {
    const u32 a = p >> 24;
    u32 result = 0xFF000000u;
    for (u32 shift = 0; shift < 24; shift += 8)
        result |= ((((p >> shift) & 255) * a + 128) / 255) << shift;
    return result;
}

void DxtlTo8888(u8* d, i32 dp, const u8* s, i32 sp, ImgDims dims) {
    WalkBlocks<16, 4>(d, dp, s, sp, dims, [](const u8* b, u32* t) { InterpolatedTexels<false>(b, t, DxtlColor); });
}
void DxtlTo565(u8* d, i32 dp, const u8* s, i32 sp, ImgDims dims) {
    WalkBlocks<16, 2>(d, dp, s, sp, dims, [](const u8* b, u32* t) {
        InterpolatedTexels<false>(b, t, [](u32 p) { return To565(DxtlColor(p)); });
    });
}

// DXTN: x in the alpha block, y in the colour block's green.
void DxtnTo8888(u8* d, i32 dp, const u8* s, i32 sp, ImgDims dims) {
    WalkBlocks<16, 4>(d, dp, s, sp, dims, [](const u8* b, u32* t) {
        InterpolatedTexels<false>(b, t, [](u32 p) {
            const u32 u = p >> 24, v = (p >> 8) & 255;
            return 0xFF000000u | u << 16 | v << 8 | NormalZ(u, v);
        });
    });
}

// 3DC: y in the first half, x in the second.
void Ati2To8888(u8* d, i32 dp, const u8* s, i32 sp, ImgDims dims) {
    WalkBlocks<16, 4>(d, dp, s, sp, dims, [](const u8* b, u32* t) {
        u8 ys[8], xs[8];
        ImgBltDecodeAlphaPalette(b, ys);
        ImgBltDecodeAlphaPalette(b + 8, xs);
        for (u32 i = 0; i < 16; ++i) {
            const u32 v = ys[ImgBltAlphaIndex(b, i)], u = xs[ImgBltAlphaIndex(b + 8, i)];
            t[i] = 0xFF000000u | u << 16 | v << 8 | NormalZ(u, v);
        }
    });
}

struct DecodeMember {
    u32 dest, source;
    ImgBltKernel* kernel;
};

#define OV_MEMBER(fn, d, s)                            \
    {d, s, []() -> ImgBltKernel* {                     \
         static TImgBltMember<fn> s_entry(d, s, 0);    \
         return &s_entry;                              \
     }()}

const DecodeMember* Members(u32* count) {
    static const DecodeMember s_members[] = {
        OV_MEMBER(Ati2To8888, 2, 29), OV_MEMBER(Dxt1To8888, 2, 21), OV_MEMBER(Dxt2To8888, 2, 22),
        OV_MEMBER(Dxt3To8888, 2, 23), OV_MEMBER(Dxt4To8888, 2, 24), OV_MEMBER(Dxt5To8888, 2, 25),
        OV_MEMBER(DxtaTo8888, 2, 26), OV_MEMBER(DxtlTo8888, 2, 27), OV_MEMBER(DxtnTo8888, 2, 28),
        OV_MEMBER(Dxt1To565, 7, 21), OV_MEMBER(Dxt1ToL8, 17, 21), OV_MEMBER(Dxt1ToA8, 18, 21),
        OV_MEMBER(Dxt1To1555, 5, 21), OV_MEMBER(Dxt2To4444, 4, 22), OV_MEMBER(Dxt3To4444, 4, 23),
        OV_MEMBER(Dxt4To4444, 4, 24), OV_MEMBER(Dxt5To4444, 4, 25), OV_MEMBER(DxtlTo565, 7, 27),
        OV_MEMBER(DxtaTo4444, 4, 26),
    };
    *count = sizeof(s_members) / sizeof(s_members[0]);
    return s_members;
}

#undef OV_MEMBER

}  // namespace

ImgBltKernel* ImgBltDecodeKernel(u32 destFormat, u32 sourceFormat, u32 bltFlags) {
    if (bltFlags)
        return nullptr;
    u32 count;
    const DecodeMember* members = Members(&count);
    for (u32 i = 0; i < count; ++i)
        if (members[i].dest == destFormat && members[i].source == sourceFormat)
            return members[i].kernel;
    return nullptr;
}
