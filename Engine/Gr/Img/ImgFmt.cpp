// Engine/Gr/Img/ImgFmt.cpp
// The format table and its queries, the single-pixel conversion and the level arithmetic.
#include "Engine/Gr/Img/Img.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Math.h"
#include "Core/Common/MathScalar.h"

namespace {

constexpr u32 PC = IMG_FMT_PACKED_COLOR, PL = IMG_FMT_PACKED_LUMINANCE, CO = IMG_FMT_COLOR,
              AL = IMG_FMT_ALPHA, A1 = IMG_FMT_ALPHA_1BIT, AM = IMG_FMT_ALPHA_MULTIBIT,
              LU = IMG_FMT_LUMINANCE, CM = IMG_FMT_COMPRESSED;

struct FormatInfo {
    const wchar* name;
    u32 flags;
    u32 bpp;
    u32 alphaBits;
    u8 widths[4];  // blue, green, red, alpha, packed from bit 0 upward
};

const FormatInfo s_formats[GR_FORMATS] = {
    {u"ARGB 16161616F", PC | CO | AL | AM, 64, 16, {16, 16, 16, 16}},
    {u"ARGB 2101010", PC | CO | AL | AM, 32, 2, {10, 10, 10, 2}},
    {u"ARGB 8888", PC | CO | AL | AM, 32, 8, {8, 8, 8, 8}},
    {u"XRGB 8888", PC | CO, 32, 8, {8, 8, 8, 8}},
    {u"ARGB 4444", PC | CO | AL | AM, 16, 4, {4, 4, 4, 4}},
    {u"ARGB 1555", PC | CO | AL | A1, 16, 1, {5, 5, 5, 1}},
    {u"RGB 888", PC | CO, 24, 0, {8, 8, 8, 0}},
    {u"RGB 565", PC | CO, 16, 0, {5, 6, 5, 0}},
    {u"RGB 555", PC | CO, 16, 0, {5, 5, 5, 0}},
    {u"RG 1616", PC | CO, 32, 0, {0, 16, 16, 0}},
    {u"RG 1616F", PC | CO, 32, 0, {0, 16, 16, 0}},
    {u"RG 3232F", PC | CO, 64, 0, {0, 32, 32, 0}},
    {u"R 16F", LU, 16, 0, {0, 0, 16, 0}},
    {u"R 32F", LU, 32, 0, {0, 0, 32, 0}},
    {u"AL 88", PL | AL | AM | LU, 16, 8, {0, 0, 8, 8}},
    {u"AL 44", PL | AL | AM | LU, 8, 4, {0, 0, 4, 4}},
    // One byte that is both luminance and alpha: masks and conversion treat it apart.
    {u"AL 8", PL | AL | AM | LU, 8, 8, {0, 0, 8, 0}},
    {u"L 8", PL | LU, 8, 0, {0, 0, 8, 0}},
    {u"A 8", PC | AL | AM, 8, 8, {0, 0, 0, 8}},
    {u"P 8", IMG_FMT_PALETTED | CO | AL | A1, 8, 1, {0, 0, 0, 0}},
    {u"VU 88", IMG_FMT_SIGNED, 16, 0, {0, 0, 0, 0}},
    {u"DXT1", CM | CO | AL | A1, 4, 1, {0, 0, 0, 0}},
    {u"DXT2", CM | CO | AL | AM, 8, 4, {0, 0, 0, 0}},
    {u"DXT3", CM | CO | AL | AM, 8, 4, {0, 0, 0, 0}},
    {u"DXT4", CM | CO | AL | AM, 8, 4, {0, 0, 0, 0}},
    {u"DXT5", CM | CO | AL | AM, 8, 4, {0, 0, 0, 0}},
    {u"DXTA", CM | AL | AM, 4, 4, {0, 0, 0, 0}},
    {u"DXTL", CM | CO, 8, 0, {0, 0, 0, 0}},
    {u"DXTN", CM | IMG_FMT_TWO_CHANNEL, 8, 0, {0, 0, 0, 0}},
    {u"3DC", CM | IMG_FMT_TWO_CHANNEL, 8, 0, {0, 0, 0, 0}},
    {u"D24", 0, 32, 0, {0, 0, 0, 0}},
    {u"SHADOWMAP", 0, 32, 0, {0, 0, 0, 0}},
};

#define ASSERT_FORMAT(format) ASSERT_TEXT((format) < GR_FORMATS, "(format >= 0) && (format < GR_FORMATS)")

const FormatInfo& Info(u32 format) {
    ASSERT_FORMAT(format);
    return s_formats[format < GR_FORMATS ? format : GR_FORMAT_ARGB_8888];
}

bool InDomain(u32 format) {
    for (u8 w : s_formats[format].widths)
        if (w != 0 && w != 1 && w != 4 && w != 5 && w != 6 && w != 8)
            return false;
    return true;
}

u32 Widen(u32 v, u32 w) {
    switch (w) {
        case 0: return 255;
        case 1: return v ? 255 : 0;
        case 8: return v;
        default: return ((v << (8 - w)) | (v >> (2 * w - 8))) & 0xFF;
    }
}

u32 Narrow(u32 v, u32 w) {
    switch (w) {
        case 0: return 0;
        case 1: return v >> 7;
        case 8: return v;
        default: return ((v + 1) * ((1u << w) - 1) + 128) >> 8;
    }
}

}  // namespace

u32 ImgFmtClassify(u32 format) {
    return Info(format).flags;
}

u32 ImgFmtGetBitsPerPixel(u32 format) {
    return Info(format).bpp;
}

u32 ImgFmtGetAlphaBits(u32 format) {
    return Info(format).alphaBits;
}

ImgDims ImgFmtGetBlockDims(u32 format) {
    return (Info(format).flags & IMG_FMT_COMPRESSED) ? ImgDims{4, 4} : ImgDims{1, 1};
}

const wchar* ImgFmtGetName(u32 format) {
    return Info(format).name;
}

void ImgFmtGetChannelMasks(u32 format, u32 masks[4]) {
    if (format == GR_FORMAT_AL_8) {
        masks[0] = masks[1] = 0;
        masks[2] = masks[3] = 0xFF;
        return;
    }
    if (format == GR_FORMAT_VU_88) {
        masks[0] = 0;
        masks[1] = 0xFF00;
        masks[2] = 0xFF;
        masks[3] = 0;
        return;
    }
    const FormatInfo& info = Info(format);
    u32 shift = 0;
    for (u32 c = 0; c < 4; ++c) {
        const u32 w = info.widths[c];
        // Shift counts wrap at 32: a 32-bit channel has mask 0, one that starts at bit 32 bit 0.
        masks[c] = ((1u << (w & 31)) - 1u) << (shift & 31);
        shift += w;
    }
}

u32 ImgFmtFindByMasks(const u32 masks[4], bool luminance) {
    const u32 wanted = luminance ? IMG_FMT_PACKED_LUMINANCE : IMG_FMT_PACKED_COLOR;
    for (u32 format = 0; format < GR_FORMATS; ++format) {
        if (!(s_formats[format].flags & wanted))
            continue;
        u32 own[4];
        ImgFmtGetChannelMasks(format, own);
        if (own[0] == masks[0] && own[1] == masks[1] && own[2] == masks[2] && own[3] == masks[3])
            return format;
    }
    return GR_FORMATS;
}

u32 ImgFmtConvertColor(u32 destFormat, u32 sourceFormat, u32 value) {
    ASSERT_TEXT(destFormat < GR_FORMATS, "(destFormat >= 0) && (destFormat < GR_FORMATS)");
    ASSERT_TEXT(sourceFormat < GR_FORMATS, "(sourceFormat >= 0) && (sourceFormat < GR_FORMATS)");
    if (destFormat >= GR_FORMATS || sourceFormat >= GR_FORMATS)
        return 0;
    const u32 packed = IMG_FMT_PACKED_COLOR | IMG_FMT_PACKED_LUMINANCE;
    ASSERT_TEXT(s_formats[destFormat].flags & packed,
                "s_flags[destFormat] & (IMG_FMT_PACKED_COLOR | IMG_FMT_PACKED_LUMINANCE)");
    ASSERT_TEXT(s_formats[sourceFormat].flags & packed,
                "s_flags[sourceFormat] & (IMG_FMT_PACKED_COLOR | IMG_FMT_PACKED_LUMINANCE)");
    if (!(s_formats[destFormat].flags & packed) || !(s_formats[sourceFormat].flags & packed))
        return 0;
    // Widths of 2, 10, 16 and 32 bits would shift by negative counts below.
    ASSERT_TEXT(InDomain(destFormat) && InDomain(sourceFormat),
                "callers pass only formats whose channels are 0, 1, 4, 5, 6 or 8 bits wide");
    if (!InDomain(destFormat) || !InDomain(sourceFormat))
        return 0;

    const FormatInfo& src = s_formats[sourceFormat];
    const FormatInfo& dst = s_formats[destFormat];
    u32 ch[4];
    if (sourceFormat == GR_FORMAT_AL_8) {
        ch[0] = ch[1] = 255;
        ch[2] = ch[3] = value & 0xFF;
    } else {
        u32 shift = 0;
        for (u32 c = 0; c < 4; ++c) {
            const u32 w = src.widths[c];
            ch[c] = Widen(w ? (value >> shift) & ((1u << w) - 1) : 0, w);
            shift += w;
        }
    }
    const bool srcLum = src.flags & IMG_FMT_PACKED_LUMINANCE;
    const bool dstLum = dst.flags & IMG_FMT_PACKED_LUMINANCE;
    if (srcLum && !dstLum)
        ch[0] = ch[1] = ch[2];
    if (dstLum && !srcLum)
        ch[0] = ch[1] = ch[2] = (ch[0] + ch[1] + ch[2]) / 3;

    if (destFormat == GR_FORMAT_AL_8)
        return ch[2];  // the one byte holds the luminance
    u32 result = 0, shift = 0;
    for (u32 c = 0; c < 4; ++c) {
        const u32 w = dst.widths[c];
        result |= Narrow(ch[c], w) << shift;
        shift += w;
    }
    return result;
}

// ---- Level arithmetic -----------------------------------------------------------------------

u32 ImgCalcLevelCountForBlocks(ImgDims blockDims, ImgDims dims) {
    ASSERT(dims.x && dims.y);
    const u32 s = MathBitScanReverse(blockDims.x);
    u32 m = dims.x >> s > dims.y >> s ? dims.x >> s : dims.y >> s;
    if (!m)
        m = 1;
    const u32 l = MathBitScanReverse(m);
    if (l > 0 && !MathIsPow2(m) && (m & (1u << (l - 1))))
        return l + 2;
    return l + 1;
}

u32 ImgCalcLevelCount(u32 format, ImgDims dims) {
    return ImgCalcLevelCountForBlocks(ImgFmtGetBlockDims(format), dims);
}

u64 ImgCalcLevelPitch(u32 format, u32 width, u32 level) {
    const ImgDims block = ImgFmtGetBlockDims(format);
    u32 w = width;
    for (u32 i = 0; i < level; ++i)
        w = w < 2 ? 1 : w / 2;
    return MathRoundUpToMultiple<u64>(w, block.x) * block.y * ImgFmtGetBitsPerPixel(format) / 8;
}

void ImgCalcLevelPitches(u32 format, u32 width, u32 levels, u32* pitches) {
    u32 w = width;
    for (u32 i = 0; i < levels; ++i) {
        const u64 pitch = ImgCalcLevelPitch(format, w, 0);
        ASSERT(pitch <= 0xFFFFFFFFu);
        pitches[i] = u32(pitch);
        w = w < 2 ? 1 : w / 2;
    }
}

u64 ImgCalcLevelBytesForBpp(u32 bpp, ImgDims blockDims, ImgDims dims, u32 level) {
    const u64 x = level < 32 && dims.x >> level ? dims.x >> level : 1;
    const u64 y = level < 32 && dims.y >> level ? dims.y >> level : 1;
    // Dims from file headers can make the product pass 64 bits: it then holds at the top, which
    // no allocation accepts.
    u64 bytes;
    if (__builtin_mul_overflow(MathRoundUpToMultiple<u64>(x, blockDims.x),
                               MathRoundUpToMultiple<u64>(y, blockDims.y), &bytes) ||
        __builtin_mul_overflow(bytes, u64(bpp), &bytes))
        return ~u64(0);
    return bytes / 8;
}

u64 ImgCalcLevelBytes(u32 format, ImgDims dims, u32 level) {
    return ImgCalcLevelBytesForBpp(ImgFmtGetBitsPerPixel(format), ImgFmtGetBlockDims(format), dims, level);
}
