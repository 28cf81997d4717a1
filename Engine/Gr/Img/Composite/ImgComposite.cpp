// Engine/Gr/Img/Composite/ImgComposite.cpp
// Index: [Matrices] [Palettes] [Blocks] [Composite] [Service].
#include "Engine/Gr/Img/Composite/ImgComposite.h"

#include "Engine/Gr/Img/ImgBltKernel.h"
#include "Engine/Gr/Img/ImgDxt.h"

#include "Core/Platform/Log.h"

#include <cmath>
#include <cstring>

namespace {

inline u32 Load16(const u8* p) {
    return u32(p[0]) | u32(p[1]) << 8;
}
inline u32 Load32(const u8* p) {
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void Store32(u8* p, u32 v) {
    std::memcpy(p, &v, 4);
}
inline f32 Clamp01(f32 v) {
    return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
}

// ---- [Matrices] -----------------------------------------------------------------------------
// 3x4 product with the implied fourth row (0, 0, 0, 1).
ImgCompositeMatrix Multiply(const ImgCompositeMatrix& a, const ImgCompositeMatrix& b) {
    ImgCompositeMatrix out;
    for (u32 r = 0; r < 3; ++r) {
        for (u32 c = 0; c < 4; ++c) {
            f32 v = c == 3 ? a.m[r][3] : 0.0f;
            for (u32 k = 0; k < 3; ++k)
                v += a.m[r][k] * b.m[k][c];
            out.m[r][c] = v;
        }
    }
    return out;
}

constexpr ImgCompositeMatrix IDENTITY = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};

struct Color {
    f32 c[3];  // blue, green, red in [0, 1]
};

Color Apply(const ImgCompositeMatrix& m, const Color& in) {
    Color out;
    for (u32 r = 0; r < 3; ++r)
        out.c[r] = m.m[r][0] * in.c[0] + m.m[r][1] * in.c[1] + m.m[r][2] * in.c[2] + m.m[r][3];
    return out;
}

// ---- [Palettes] -----------------------------------------------------------------------------
Color Endpoint(u32 c) {
    return Color{{f32(c & 31) / 31.0f, f32((c >> 5) & 63) / 63.0f, f32(c >> 11) / 31.0f}};
}

// Four-colour form always: p2 = c1 + (c0 - c1) * 2/3, p3 = c1 + (c0 - c1) * 1/3.
void ColorPalette(const u8* colorBlock, Color palette[4]) {
    const f32 twoThirds = 2.0f / 3.0f, oneThird = 1.0f / 3.0f;
    palette[0] = Endpoint(Load16(colorBlock));
    palette[1] = Endpoint(Load16(colorBlock + 2));
    for (u32 k = 0; k < 3; ++k) {
        const f32 d = palette[0].c[k] - palette[1].c[k];
        palette[2].c[k] = palette[1].c[k] + d * twoThirds;
        palette[3].c[k] = palette[1].c[k] + d * oneThird;
    }
}

void MaskPalette(const u8* alphaBlock, f32 palette[8]) {
    const f32 a0 = alphaBlock[0], a1 = alphaBlock[1];
    palette[0] = a0 / 255.0f;
    palette[1] = a1 / 255.0f;
    if (a0 > a1) {
        for (u32 i = 1; i < 7; ++i)
            palette[i + 1] = (f32(7 - i) * a0 + f32(i) * a1) / 7.0f / 255.0f;
    } else {
        for (u32 i = 1; i < 5; ++i)
            palette[i + 1] = (f32(5 - i) * a0 + f32(i) * a1) / 5.0f / 255.0f;
        palette[6] = 0.0f;
        palette[7] = 1.0f;
    }
}

inline u32 ColorIndex(const u8* colorBlock, u32 t) {
    return (colorBlock[4 + t / 4] >> (2 * (t & 3))) & 3;
}

// ---- [Blocks] -------------------------------------------------------------------------------
u32 PackEndpoint(const Color& c) {
    const u32 b = u32(std::lround(Clamp01(c.c[0]) * 31.0f));
    const u32 g = u32(std::lround(Clamp01(c.c[1]) * 63.0f));
    const u32 r = u32(std::lround(Clamp01(c.c[2]) * 31.0f));
    return r << 11 | g << 5 | b;
}

// Transforms a colour block endpoint by endpoint; swapped endpoints flip every index's meaning
// (0 with 1, 2 with 3) so that each pixel keeps its colour.
void TransformColorBlock(u8* out, const u8* in, const ImgCompositeMatrix& m) {
    u32 e0 = PackEndpoint(Apply(m, Endpoint(Load16(in))));
    u32 e1 = PackEndpoint(Apply(m, Endpoint(Load16(in + 2))));
    u32 indices = Load32(in + 4);
    if (e0 < e1) {
        const u32 t = e0;
        e0 = e1;
        e1 = t;
        indices ^= 0x55555555u;
    } else if (e0 == e1) {
        indices = 0;
    }
    Store32(out, e0 | e1 << 16);
    Store32(out + 4, indices);
}

// s over d: the stronger of two solid alphas, else d raised toward opaque by s.
u32 MergeAlpha(u32 s, u32 d) {
    if (s >= 128)
        return s;
    if (d >= 128)
        return d;
    return d + (255 - d) * s / 255;
}

struct Pass {
    const u8* mask;  // the mask block of this block position, or null
    ImgCompositeMatrix matrix;
    u32 flags;
};

void ComposeBlock(u8* d, const u8* s, const Pass* passes, u32 passCount) {
    u32 active[IMG_COMPOSITE_MAX_PASS_COUNT];
    u32 activeCount = 0;
    bool fullCover = false, merge = false;
    i32 base = -1;
    u32 first = 0;
    if (passes[0].flags == IMG_COMPOSITE_PASS_REPLACE) {
        std::memcpy(d, s, 8);
        base = 0;
        fullCover = true;
        active[activeCount++] = 0;
        first = 1;
    } else if (passes[0].flags == IMG_COMPOSITE_PASS_MODULATE) {
        first = 1;
        if (!(Load16(s + 8) == 0xFFFF && Load32(s + 12) == 0)) {
            base = 0;
            active[activeCount++] = 0;
        }
    }
    for (u32 i = first; i < passCount; ++i) {
        const i32 kind = ImgBltClassifyAlphaBlock(passes[i].mask);
        if (kind == 0)
            continue;
        if (kind == 1) {
            base = i32(i);
            fullCover = true;
            activeCount = 0;
        }
        active[activeCount++] = i;
        if (passes[i].flags == IMG_COMPOSITE_PASS_MERGE_ALPHA)
            merge = true;
    }
    if (merge) {
        u8 sa[8], da[8];
        ImgBltDecodeAlphaPalette(s, sa);
        ImgBltDecodeAlphaPalette(d, da);
        u32 alphas[16];
        for (u32 t = 0; t < 16; ++t)
            alphas[t] = MergeAlpha(sa[ImgBltAlphaIndex(s, t)], da[ImgBltAlphaIndex(d, t)]) << 24;
        ImgDxtEncodeAlphaInterp(d, alphas);
    }
    if (!activeCount)
        return;
    if (activeCount == 1 && fullCover) {
        const Pass& p = passes[active[0]];
        if (p.flags & IMG_COMPOSITE_PASS_TRANSFORM)
            TransformColorBlock(d + 8, s + 8, p.matrix);
        else
            std::memcpy(d + 8, s + 8, 8);
        return;
    }
    Color source[4];
    ColorPalette(s + 8, source);
    Color pixels[16];
    u32 next = 0;
    if (fullCover) {
        const Pass& p = passes[base];
        const bool transform = (p.flags & IMG_COMPOSITE_PASS_TRANSFORM) != 0;
        for (u32 t = 0; t < 16; ++t) {
            Color c = source[ColorIndex(s + 8, t)];
            if (transform) {
                c = Apply(p.matrix, c);
                for (f32& v : c.c)
                    v = Clamp01(v);
            }
            pixels[t] = c;
        }
        next = 1;  // the base is the list's first entry
    } else {
        Color own[4];
        ColorPalette(d + 8, own);
        for (u32 t = 0; t < 16; ++t)
            pixels[t] = own[ColorIndex(d + 8, t)];
    }
    if (next == 0 && passes[0].flags == IMG_COMPOSITE_PASS_MODULATE && base == 0 && active[0] == 0) {
        for (u32 t = 0; t < 16; ++t)
            for (u32 k = 0; k < 3; ++k)
                pixels[t].c[k] *= source[ColorIndex(s + 8, t)].c[k];
        next = 1;
    }
    for (u32 a = next; a < activeCount; ++a) {
        const Pass& p = passes[active[a]];
        Color colored[4];
        for (u32 e = 0; e < 4; ++e) {
            colored[e] = source[e];
            if (p.flags & IMG_COMPOSITE_PASS_TRANSFORM) {
                colored[e] = Apply(p.matrix, source[e]);
                for (f32& v : colored[e].c)
                    v = Clamp01(v);
            }
        }
        f32 mask[8];
        MaskPalette(p.mask, mask);
        for (u32 t = 0; t < 16; ++t) {
            const f32 m = mask[ImgBltAlphaIndex(p.mask, t)];
            const Color& c = colored[ColorIndex(s + 8, t)];
            for (u32 k = 0; k < 3; ++k)
                pixels[t].c[k] = (1.0f - m) * pixels[t].c[k] + m * c.c[k];
        }
    }
    u32 argb[16];
    for (u32 t = 0; t < 16; ++t) {
        argb[t] = 0xFF000000u;
        for (u32 k = 0; k < 3; ++k)
            argb[t] |= u32(std::lround(Clamp01(pixels[t].c[k]) * 255.0f)) << (8 * k);
    }
    u32 words[4], count = 0;
    ImgDxtEncodeBlock(words, &count, argb, IMG_DXT_ALPHA_NONE, IMG_DXT_COLOR_STRAIGHT);
    Store32(d + 8, words[0]);
    Store32(d + 12, words[1]);
}

bool Aligned(u32 v) {
    return !(v & 3);
}

}  // namespace

// ---- [Composite] ----------------------------------------------------------------------------
void ImgCompositePassMatrix(ImgCompositeMatrix* out, f32 brightness, f32 contrast, f32 hue, f32 saturation,
                            f32 lightness) {
    const f32 offset = brightness + (1.0f - contrast) / 2.0f;
    const ImgCompositeMatrix c = {{{contrast, 0, 0, offset}, {0, contrast, 0, offset}, {0, 0, contrast, offset}}};
    const f32 s2 = 0.707107f, s6a = 0.816497f, s6b = 0.408248f, s3 = 0.57735f;
    const ImgCompositeMatrix r = {{{s2, 0, -s2, 0}, {-s6b, s6a, -s6b, 0}, {s3, s3, s3, 0}}};
    ImgCompositeMatrix rt;
    for (u32 i = 0; i < 3; ++i) {
        for (u32 j = 0; j < 3; ++j)
            rt.m[i][j] = r.m[j][i];
        rt.m[i][3] = 0;
    }
    const f32 sc = saturation * std::cos(hue), ss = saturation * std::sin(hue);
    const ImgCompositeMatrix h = {{{sc, ss, 0, 0}, {-ss, sc, 0, 0}, {0, 0, lightness, 0}}};
    *out = Multiply(rt, Multiply(h, Multiply(r, c)));
}

bool ImgComposite(u8* dest, const u8* source, ImgPos destPos, ImgDims destDims, ImgRect sourceRect,
                  ImgDims sourceDims, u32 passCount, const u8* const* masks, const f32 (*params)[5],
                  const u32* flags) {
    if (!dest || !source || !masks || !params || !flags || !passCount || passCount > IMG_COMPOSITE_MAX_PASS_COUNT) {
        LogWrite(LOG_ERROR, "ImgComposite: %u passes or missing images refused", passCount);
        return false;
    }
    if (!Aligned(destDims.x) || !Aligned(destDims.y) || !Aligned(sourceDims.x) || !Aligned(sourceDims.y) ||
        !Aligned(destPos.x) || !Aligned(destPos.y) || !Aligned(sourceRect.x0) || !Aligned(sourceRect.y0) ||
        !Aligned(sourceRect.x1) || !Aligned(sourceRect.y1)) {
        LogWrite(LOG_ERROR, "ImgComposite: geometry off the 4x4 block grid refused");
        return false;
    }
    if (destPos.x > destDims.x || destPos.y > destDims.y || sourceRect.x0 > sourceRect.x1 ||
        sourceRect.y0 > sourceRect.y1 || sourceRect.x1 > sourceDims.x || sourceRect.y1 > sourceDims.y) {
        LogWrite(LOG_ERROR, "ImgComposite: rectangle outside its image refused");
        return false;
    }
    for (u32 i = 0; i < passCount; ++i) {
        const bool maskless = i == 0 && (flags[0] == IMG_COMPOSITE_PASS_REPLACE || flags[0] == IMG_COMPOSITE_PASS_MODULATE);
        if (!masks[i] && !maskless) {
            LogWrite(LOG_ERROR, "ImgComposite: pass %u has no mask", i);
            return false;
        }
    }
    const u32 width = sourceRect.x1 - sourceRect.x0 < destDims.x - destPos.x ? sourceRect.x1 - sourceRect.x0
                                                                              : destDims.x - destPos.x;
    const u32 height = sourceRect.y1 - sourceRect.y0 < destDims.y - destPos.y ? sourceRect.y1 - sourceRect.y0
                                                                               : destDims.y - destPos.y;
    const u64 destPitch = u64(destDims.x / 4) * 16, sourcePitch = u64(sourceDims.x / 4) * 16,
              maskPitch = u64(sourceDims.x / 4) * 8;
    u8* destRow = dest + u64(destPos.y / 4) * destPitch + u64(destPos.x / 4) * 16;
    const u8* sourceRow = source + u64(sourceRect.y0 / 4) * sourcePitch + u64(sourceRect.x0 / 4) * 16;
    const u8* maskRows[IMG_COMPOSITE_MAX_PASS_COUNT];
    Pass passes[IMG_COMPOSITE_MAX_PASS_COUNT];
    for (u32 i = 0; i < passCount; ++i) {
        maskRows[i] = masks[i] ? masks[i] + u64(sourceRect.y0 / 4) * maskPitch + u64(sourceRect.x0 / 4) * 8 : nullptr;
        passes[i].flags = flags[i];
        passes[i].matrix = IDENTITY;
        if (flags[i] & IMG_COMPOSITE_PASS_TRANSFORM)
            ImgCompositePassMatrix(&passes[i].matrix, params[i][0], params[i][1], params[i][2], params[i][3],
                                   params[i][4]);
    }
    for (u32 by = 0; by < height / 4; ++by) {
        for (u32 bx = 0; bx < width / 4; ++bx) {
            for (u32 i = 0; i < passCount; ++i)
                passes[i].mask = maskRows[i] ? maskRows[i] + u64(bx) * 8 : nullptr;
            ComposeBlock(destRow + u64(bx) * 16, sourceRow + u64(bx) * 16, passes, passCount);
        }
        destRow += destPitch;
        sourceRow += sourcePitch;
        for (u32 i = 0; i < passCount; ++i)
            if (maskRows[i])
                maskRows[i] += maskPitch;
    }
    return true;
}

// ---- [Service] ------------------------------------------------------------------------------
namespace {

void CompositeService(const ImgCompositeArgs& args) {
    f32 params[IMG_COMPOSITE_MAX_PASS_COUNT][5] = {};
    const u32 passCount = args.passCount <= IMG_COMPOSITE_MAX_PASS_COUNT ? args.passCount : 0;
    for (u32 i = 0; i < passCount; ++i)
        for (u32 k = 0; k < 5; ++k)
            std::memcpy(&params[i][k], &args.colorShifts[i][k], 4);
    ImgComposite(args.destBits, args.sourceBits, ImgPos{args.destPos[0], args.destPos[1]},
                 ImgDims{args.destDims[0], args.destDims[1]}, args.sourceRect, ImgDims{args.option1, args.option2},
                 passCount, args.masks, params, args.passFlags);
}

}  // namespace

void ImgCompositeStartup() {
    ImgServiceSetComposite(&CompositeService);
}
