// Engine/Gr/Img/ImgBltEncode.cpp
// Block encoding kernels (ARGB 8888 or 4444 into every block format, four of them merging with
// the destination block under a preserve flag) and block transcoding kernels (block to block,
// reusing colour blocks bit for bit where the formats allow).
// Index: [Helpers] [Encoding] [Transcoding] [Members].
#include "Engine/Gr/Img/ImgBltKernel.h"
#include "Engine/Gr/Img/ImgDxt.h"

#include "Core/Basics/Assert.h"

#include <cstring>

namespace {

// ---- [Helpers] ------------------------------------------------------------------------------

template <u32 DST_BYTES, u32 SRC_BYTES, class F>
inline void ForBlocks(u8* dest, i32 destPitch, const u8* source, i32 sourcePitch, ImgDims dims, F f) {
    for (u32 by = 0; by < dims.y; by += 4) {
        u8* d = dest + intptr_t(destPitch) * (by / 4);
        const u8* s = source + intptr_t(sourcePitch) * (by / 4);
        for (u32 bx = 0; bx < dims.x; bx += 4, d += DST_BYTES, s += SRC_BYTES)
            f(d, s);
    }
}

void WriteWords(u8* dest, const u32* words, u32 first, u32 count) {
    for (u32 i = first; i < first + count; ++i)
        Store32(dest + 4 * i, words[i]);
}

u32 EncodeWords(u32 words[4], u32 texels[16], u32 alphaEnc, u32 preparation) {
    u32 count = 0;
    ImgDxtEncodeBlock(words, &count, texels, alphaEnc, preparation);
    return count;
}

inline bool FourColor(const u8* colorBlock) {
    return Load16(colorBlock) > Load16(colorBlock + 2);
}
inline bool SafeAsDxt1(const u8* colorBlock) {
    if (FourColor(colorBlock))
        return true;
    const u32 idx = Load32(colorBlock + 4);
    return !(idx & (idx >> 1) & 0x55555555u);
}

// ---- [Encoding] -----------------------------------------------------------------------------
// Gathers a block's 16 texels; texels past the area repeat the one gathered before them.
template <u32 SRC_BYTES>
void Gather(const u8* source, i32 sourcePitch, u32 bx, u32 by, ImgDims dims, u32 texels[16]) {
    u32 last = 0;
    for (u32 r = 0; r < 4; ++r) {
        for (u32 c = 0; c < 4; ++c) {
            if (bx + c < dims.x && by + r < dims.y) {
                const u8* p = source + intptr_t(sourcePitch) * (by + r) + u64(bx + c) * SRC_BYTES;
                if constexpr (SRC_BYTES == 2) {
                    const u32 v = Load16(p);
                    last = ((v >> 12) & 15) * 17 << 24 | ((v >> 8) & 15) * 17 << 16 | ((v >> 4) & 15) * 17 << 8 |
                           (v & 15) * 17;
                } else {
                    last = Load32(p);
                }
            }
            texels[4 * r + c] = last;
        }
    }
}

// Calls f(destBlock, texels) for every block, the texels gathered from the source.
template <u32 DST_BYTES, u32 SRC_BYTES, class F>
inline void ForGathered(u8* dest, i32 destPitch, const u8* source, i32 sourcePitch, ImgDims dims, F f) {
    for (u32 by = 0; by < dims.y; by += 4) {
        u8* d = dest + intptr_t(destPitch) * (by / 4);
        for (u32 bx = 0; bx < dims.x; bx += 4, d += DST_BYTES) {
            u32 texels[16];
            Gather<SRC_BYTES>(source, sourcePitch, bx, by, dims, texels);
            f(d, texels);
        }
    }
}

template <u32 DST_BYTES, u32 SRC_BYTES, u32 ALPHA_ENC, u32 PREP>
void EncodeDxt(u8* dest, i32 destPitch, const u8* source, i32 sourcePitch, ImgDims dims) {
    ForGathered<DST_BYTES, SRC_BYTES>(dest, destPitch, source, sourcePitch, dims, [](u8* d, u32* texels) {
        u32 words[4];
        const u32 count = EncodeWords(words, texels, ALPHA_ENC, PREP);
        ASSERT(count == DST_BYTES / 4);
        WriteWords(d, words, 0, count < DST_BYTES / 4 ? count : DST_BYTES / 4);
    });
}

// DXTN: x (the source red) in the alpha block, y in the colour block's green.
void EncodeDxtn(u8* dest, i32 destPitch, const u8* source, i32 sourcePitch, ImgDims dims) {
    ForGathered<16, 4>(dest, destPitch, source, sourcePitch, dims, [](u8* d, u32* texels) {
        for (u32 t = 0; t < 16; ++t)
            texels[t] = ((texels[t] >> 16) & 255) << 24 | 0xFF00FFu | (texels[t] & 0xFF00u);
        u32 words[4];
        const u32 count = EncodeWords(words, texels, IMG_DXT_ALPHA_INTERPOLATED, IMG_DXT_COLOR_STRAIGHT);
        ASSERT(count == 4);
        WriteWords(d, words, 0, count < 4 ? count : 4);
    });
}

// 3DC: green into the first alpha block, red into the second.
void Encode3dc(u8* dest, i32 destPitch, const u8* source, i32 sourcePitch, ImgDims dims) {
    ForGathered<16, 4>(dest, destPitch, source, sourcePitch, dims, [](u8* d, u32* texels) {
        u32 xs[16], ys[16];
        for (u32 t = 0; t < 16; ++t) {
            ys[t] = (texels[t] << 16) & 0xFF000000u;
            xs[t] = (texels[t] << 8) & 0xFF000000u;
        }
        u32 words[4];
        const u32 yResultCount = EncodeWords(words, ys, IMG_DXT_ALPHA_INTERPOLATED, IMG_DXT_COLOR_NONE);
        ASSERT(yResultCount == 2);
        WriteWords(d, words, 0, 2);
        const u32 xResultCount = EncodeWords(words, xs, IMG_DXT_ALPHA_INTERPOLATED, IMG_DXT_COLOR_NONE);
        ASSERT(xResultCount == 2);
        WriteWords(d + 8, words, 0, 2);
    });
}

void DecodeDxt1(const u8* block, u32 texels[16]) {
    u32 palette[4];
    ImgBltDecodeColorPalette(block, true, palette);
    const u32 idx = Load32(block + 4);
    for (u32 t = 0; t < 16; ++t)
        texels[t] = palette[(idx >> (2 * t)) & 3];
}

// DXT1 merging with the destination: keep its alpha, or keep its colour.
template <bool KEEP_ALPHA>
void EncodeDxt1Merge(u8* dest, i32 destPitch, const u8* source, i32 sourcePitch, ImgDims dims) {
    ForGathered<8, 4>(dest, destPitch, source, sourcePitch, dims, [](u8* d, u32* texels) {
        u32 old[16];
        DecodeDxt1(d, old);
        for (u32 t = 0; t < 16; ++t)
            texels[t] = KEEP_ALPHA ? (texels[t] & 0xFFFFFF) | (old[t] & 0xFF000000u)
                                   : (old[t] & 0xFFFFFF) | (texels[t] & 0xFF000000u);
        u32 words[4];
        const u32 resultCount = EncodeWords(words, texels, IMG_DXT_ALPHA_1BIT, IMG_DXT_COLOR_STRAIGHT);
        ASSERT(resultCount == 2);
        WriteWords(d, words, 0, 2);
    });
}

// DXT3 and DXT5 keeping the destination's colour half: only the alpha half is written.
template <u32 ALPHA_ENC>
void EncodeAlphaHalf(u8* dest, i32 destPitch, const u8* source, i32 sourcePitch, ImgDims dims) {
    ForGathered<16, 4>(dest, destPitch, source, sourcePitch, dims, [](u8* d, u32* texels) {
        u32 words[4];
        const u32 resultCount = EncodeWords(words, texels, ALPHA_ENC, IMG_DXT_COLOR_STRAIGHT);
        ASSERT(resultCount == 4);
        WriteWords(d, words, 0, 2);
    });
}

// ---- [Transcoding] --------------------------------------------------------------------------
void CopyAlphaHalf(u8* dest, i32 destPitch, const u8* source, i32 sourcePitch, ImgDims dims) {
    ForBlocks<16, 16>(dest, destPitch, source, sourcePitch, dims, [](u8* d, const u8* s) { std::memcpy(d, s, 8); });
}

void DxtaIntoAlphaHalf(u8* dest, i32 destPitch, const u8* source, i32 sourcePitch, ImgDims dims) {
    ForBlocks<16, 8>(dest, destPitch, source, sourcePitch, dims, [](u8* d, const u8* s) { std::memcpy(d, s, 8); });
}

void DxtaToDxt5(u8* dest, i32 destPitch, const u8* source, i32 sourcePitch, ImgDims dims) {
    ForBlocks<16, 8>(dest, destPitch, source, sourcePitch, dims, [](u8* d, const u8* s) {
        std::memcpy(d, s, 8);
        Store16(d + 8, 0xFFFF);
        Store16(d + 10, 0xFFFE);
        Store32(d + 12, 0);
    });
}

// An interpolated alpha block as a DXT3 explicit alpha half, (a * 15 + 128) / 255 per texel.
void InterpToExplicit(u8* d, const u8* s) {
    u8 palette[8];
    ImgBltDecodeAlphaPalette(s, palette);
    std::memset(d, 0, 8);
    for (u32 t = 0; t < 16; ++t) {
        const u32 a = palette[ImgBltAlphaIndex(s, t)];
        d[t / 2] = u8(d[t / 2] | ((a * 15 + 128) / 255) << (4 * (t & 1)));
    }
}

void DxtaToDxt3Alpha(u8* dest, i32 destPitch, const u8* source, i32 sourcePitch, ImgDims dims) {
    ForBlocks<16, 8>(dest, destPitch, source, sourcePitch, dims, [](u8* d, const u8* s) { InterpToExplicit(d, s); });
}

void Dxt5ToDxt3(u8* dest, i32 destPitch, const u8* source, i32 sourcePitch, ImgDims dims) {
    ForBlocks<16, 16>(dest, destPitch, source, sourcePitch, dims, [](u8* d, const u8* s) {
        InterpToExplicit(d, s);
        std::memcpy(d + 8, s + 8, 8);
    });
}

// Texel i is transparent in a three-colour block with index 3: a bit mask over the 16 texels.
u32 TransparentMask(const u8* block) {
    if (FourColor(block))
        return 0;
    const u32 idx = Load32(block + 4);
    u32 mask = 0;
    for (u32 t = 0; t < 16; ++t)
        if (((idx >> (2 * t)) & 3) == 3)
            mask |= 1u << t;
    return mask;
}

void Dxt1ToDxt3(u8* dest, i32 destPitch, const u8* source, i32 sourcePitch, ImgDims dims) {
    ForBlocks<16, 8>(dest, destPitch, source, sourcePitch, dims, [](u8* d, const u8* s) {
        const u32 clear = TransparentMask(s);
        u64 bits = 0;
        for (u32 t = 0; t < 16; ++t)
            if (!(clear & (1u << t)))
                bits |= u64(15) << (4 * t);
        Store32(d, u32(bits));
        Store32(d + 4, u32(bits >> 32));
        std::memcpy(d + 8, s, 8);
    });
}

void Dxt1ToDxt5(u8* dest, i32 destPitch, const u8* source, i32 sourcePitch, ImgDims dims) {
    ForBlocks<16, 8>(dest, destPitch, source, sourcePitch, dims, [](u8* d, const u8* s) {
        std::memcpy(d + 8, s, 8);
        if (FourColor(s)) {
            Store32(d, 0xFFFFFFFFu);
            Store32(d + 4, 0xFFFFFFFFu);
            return;
        }
        const u32 clear = TransparentMask(s);
        u32 alphas[16];
        for (u32 t = 0; t < 16; ++t)
            alphas[t] = clear & (1u << t) ? 0 : 0xFF000000u;
        ImgDxtEncodeAlphaInterp(d, alphas);
    });
}

void Dxt3ToDxt1(u8* dest, i32 destPitch, const u8* source, i32 sourcePitch, ImgDims dims) {
    ForBlocks<8, 16>(dest, destPitch, source, sourcePitch, dims, [](u8* d, const u8* s) {
        const u32 w0 = Load32(s), w1 = Load32(s + 4);
        if (w0 == 0xFFFFFFFFu && w1 == 0xFFFFFFFFu && SafeAsDxt1(s + 8)) {
            std::memcpy(d, s + 8, 8);
            return;
        }
        if (!w0 && !w1) {
            const u32 c0 = Load16(s + 8);
            Store16(d, c0);
            Store16(d + 2, c0);
            Store32(d + 4, 0xFFFFFFFFu);
            return;
        }
        u32 texels[16];
        ImgDxtDecodeBlock(texels, s, IMG_DXT_ALPHA_EXPLICIT, IMG_DXT_COLOR_STRAIGHT);
        u32 words[4];
        const u32 resultCount = EncodeWords(words, texels, IMG_DXT_ALPHA_1BIT, IMG_DXT_COLOR_STRAIGHT);
        ASSERT(resultCount == 2);
        WriteWords(d, words, 0, 2);
    });
}

void DxtlToDxt1(u8* dest, i32 destPitch, const u8* source, i32 sourcePitch, ImgDims dims) {
    ForBlocks<8, 16>(dest, destPitch, source, sourcePitch, dims, [](u8* d, const u8* s) {
        const i32 kind = ImgBltClassifyAlphaBlock(s);
        if (kind == 1 && SafeAsDxt1(s + 8)) {
            std::memcpy(d, s + 8, 8);
            return;
        }
        if (kind == 0) {
            Store16(d, 1);
            Store16(d + 2, 0);
            Store32(d + 4, 0x55555555u);
            return;
        }
        u32 texels[16];
        ImgDxtDecodeBlock(texels, s, IMG_DXT_ALPHA_INTERPOLATED, IMG_DXT_COLOR_STRAIGHT);
        u32 words[4];
        const u32 resultCount = EncodeWords(words, texels, IMG_DXT_ALPHA_NONE, IMG_DXT_COLOR_PREMULTIPLIED);
        ASSERT(resultCount == 2);
        WriteWords(d, words, 0, 2);
    });
}

// The source's transparency moves into the destination, whose colours stay.
void Dxt1AlphaIntoDxt1(u8* dest, i32 destPitch, const u8* source, i32 sourcePitch, ImgDims dims) {
    ForBlocks<8, 8>(dest, destPitch, source, sourcePitch, dims, [](u8* d, const u8* s) {
        const bool srcFour = FourColor(s), dstFour = FourColor(d);
        const u32 c0 = Load16(d), c1 = Load16(d + 2);
        if (!srcFour && Load32(s + 4) == 0xFFFFFFFFu && !dstFour && c0 < c1 && Load32(d + 4) == 0xFFFFFFFFu)
            return;
        if (srcFour && dstFour)
            return;
        const u32 clear = TransparentMask(s);
        Store16(d, c0 < c1 ? c0 : c1);
        Store16(d + 2, c0 < c1 ? c1 : c0);
        u32 idx = 0;
        for (u32 t = 0; t < 16; ++t)
            if (clear & (1u << t))
                idx |= 3u << (2 * t);
        Store32(d + 4, idx);
    });
}

void Ati2ToDxtn(u8* dest, i32 destPitch, const u8* source, i32 sourcePitch, ImgDims dims) {
    ForBlocks<16, 16>(dest, destPitch, source, sourcePitch, dims, [](u8* d, const u8* s) {
        u8 ys[8], xs[8];
        ImgBltDecodeAlphaPalette(s, ys);
        ImgBltDecodeAlphaPalette(s + 8, xs);
        u32 texels[16];
        for (u32 t = 0; t < 16; ++t) {
            const u32 v = ys[ImgBltAlphaIndex(s, t)], u = xs[ImgBltAlphaIndex(s + 8, t)];
            texels[t] = u << 24 | v << 8 | 0xFF00FFu;
        }
        u32 words[4];
        const u32 count = EncodeWords(words, texels, IMG_DXT_ALPHA_INTERPOLATED, IMG_DXT_COLOR_STRAIGHT);
        ASSERT(count == 4);
        WriteWords(d, words, 0, count < 4 ? count : 4);
    });
}

// ---- [Members] ------------------------------------------------------------------------------
struct EncodeMember {
    u32 dest, source, flags;
    ImgBltKernel* kernel;
};

#define OV_MEMBER(fn, d, s, f)                        \
    {d, s, f, []() -> ImgBltKernel* {                 \
         static TImgBltMember<fn> s_entry(d, s, f);   \
         return &s_entry;                             \
     }()}

const EncodeMember* Members(u32* count) {
    static const EncodeMember s_members[] = {
        OV_MEMBER(Encode3dc, 29, 2, 0),
        OV_MEMBER((EncodeDxt<8, 4, 1, 0>), 21, 2, 0), OV_MEMBER((EncodeDxt<16, 4, 2, 1>), 22, 2, 0),
        OV_MEMBER((EncodeDxt<16, 4, 2, 0>), 23, 2, 0), OV_MEMBER((EncodeDxt<16, 4, 3, 1>), 24, 2, 0),
        OV_MEMBER((EncodeDxt<16, 4, 3, 0>), 25, 2, 0), OV_MEMBER((EncodeDxt<8, 4, 3, 3>), 26, 2, 0),
        OV_MEMBER((EncodeDxt<16, 4, 3, 2>), 27, 2, 0), OV_MEMBER(EncodeDxtn, 28, 2, 0),
        OV_MEMBER(EncodeAlphaHalf<2>, 23, 2, 4), OV_MEMBER(EncodeAlphaHalf<3>, 25, 2, 4),
        OV_MEMBER(EncodeDxt1Merge<false>, 21, 2, 4), OV_MEMBER(EncodeDxt1Merge<true>, 21, 2, 2),
        OV_MEMBER((EncodeDxt<16, 2, 3, 0>), 25, 4, 0),
        OV_MEMBER(CopyAlphaHalf, 23, 23, 4), OV_MEMBER(CopyAlphaHalf, 25, 25, 4), OV_MEMBER(Dxt3ToDxt1, 21, 23, 0),
        OV_MEMBER(Dxt5ToDxt3, 23, 25, 0), OV_MEMBER(Dxt1AlphaIntoDxt1, 21, 21, 4),
        OV_MEMBER(DxtaToDxt3Alpha, 23, 26, 4), OV_MEMBER(DxtaIntoAlphaHalf, 25, 26, 4),
        OV_MEMBER(DxtlToDxt1, 21, 27, 0), OV_MEMBER(Dxt1ToDxt3, 23, 21, 0), OV_MEMBER(DxtaToDxt5, 25, 26, 0),
        OV_MEMBER(Dxt1ToDxt5, 25, 21, 0), OV_MEMBER(Ati2ToDxtn, 28, 29, 0),
    };
    *count = sizeof(s_members) / sizeof(s_members[0]);
    return s_members;
}

#undef OV_MEMBER

}  // namespace

ImgBltKernel* ImgBltEncodeKernel(u32 destFormat, u32 sourceFormat, u32 bltFlags) {
    u32 count;
    const EncodeMember* members = Members(&count);
    for (u32 i = 0; i < count; ++i)
        if (members[i].dest == destFormat && members[i].source == sourceFormat && members[i].flags == bltFlags)
            return members[i].kernel;
    return nullptr;
}
