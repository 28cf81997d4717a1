#include "Engine/Gr/Img/Img.h"
#include "Engine/Gr/Img/ImgBltKernel.h"

#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace {

// The other statements of the format table: class bits in hex, and the bits-per-pixel list.
constexpr u32 CLASS_HEX[GR_FORMATS] = {0xB2, 0xB2, 0xB2, 0x12, 0xB2, 0x72, 0x12, 0x12, 0x12, 0x12, 0x12,
                                       0x12, 0x100, 0x100, 0x1A4, 0x1A4, 0x1A4, 0x104, 0xA2, 0x78, 0x400,
                                       0x71, 0xB1, 0xB1, 0xB1, 0xB1, 0xA1, 0x11, 0x201, 0x201, 0, 0};
constexpr u32 BPP_LIST[GR_FORMATS] = {64, 32, 32, 32, 16, 16, 24, 16, 16, 32, 32, 64, 16, 32, 16, 8,
                                      8,  8,  8,  8,  16, 4,  8,  8,  8,  8,  4,  8,  8,  8,  32, 32};
constexpr u32 ALPHA_BITS[GR_FORMATS] = {16, 2, 8, 8, 4, 1, 0, 0, 0, 0, 0, 0, 0, 0, 8, 4,
                                        8,  0, 8, 1, 0, 1, 4, 4, 4, 4, 4, 0, 0, 0, 0, 0};
const char* const NAMES[GR_FORMATS] = {
    "ARGB 16161616F", "ARGB 2101010", "ARGB 8888", "XRGB 8888", "ARGB 4444", "ARGB 1555", "RGB 888",
    "RGB 565", "RGB 555", "RG 1616", "RG 1616F", "RG 3232F", "R 16F", "R 32F", "AL 88", "AL 44", "AL 8",
    "L 8", "A 8", "P 8", "VU 88", "DXT1", "DXT2", "DXT3", "DXT4", "DXT5", "DXTA", "DXTL", "DXTN", "3DC",
    "D24", "SHADOWMAP"};
// Blue, green, red, alpha masks of every id.
constexpr u32 MASKS[GR_FORMATS][4] = {
    {0xFFFF, 0xFFFF0000, 0xFFFF, 0xFFFF0000}, {0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000},
    {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, {0xFF, 0xFF00, 0xFF0000, 0xFF000000},
    {0xF, 0xF0, 0xF00, 0xF000}, {0x1F, 0x3E0, 0x7C00, 0x8000}, {0xFF, 0xFF00, 0xFF0000, 0},
    {0x1F, 0x7E0, 0xF800, 0}, {0x1F, 0x3E0, 0x7C00, 0}, {0, 0xFFFF, 0xFFFF0000, 0},
    {0, 0xFFFF, 0xFFFF0000, 0}, {0, 0, 0, 0}, {0, 0, 0xFFFF, 0}, {0, 0, 0, 0}, {0, 0, 0xFF, 0xFF00},
    {0, 0, 0xF, 0xF0}, {0, 0, 0xFF, 0xFF}, {0, 0, 0xFF, 0}, {0, 0, 0, 0xFF}, {0, 0, 0, 0},
    {0, 0xFF00, 0xFF, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0},
    {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};

TEST(ImgFmtTest, TableAgreesWithItsOtherStatements) {
    for (u32 f = 0; f < GR_FORMATS; ++f) {
        SCOPED_TRACE(f);
        EXPECT_EQ(NAMES[f], Testing::Utf8(ImgFmtGetName(f)));
        EXPECT_EQ(CLASS_HEX[f], ImgFmtClassify(f));
        EXPECT_EQ(BPP_LIST[f], ImgFmtGetBitsPerPixel(f));
        EXPECT_EQ(ALPHA_BITS[f], ImgFmtGetAlphaBits(f));
        const ImgDims block = ImgFmtGetBlockDims(f);
        const u32 side = (f >= GR_FORMAT_DXT1 && f <= GR_FORMAT_3DC) ? 4 : 1;
        EXPECT_EQ(side, block.x);
        EXPECT_EQ(side, block.y);
        u32 masks[4];
        ImgFmtGetChannelMasks(f, masks);
        for (u32 c = 0; c < 4; ++c)
            EXPECT_EQ(MASKS[f][c], masks[c]) << "channel " << c;
    }
}

TEST(ImgFmtTest, FormatOutOfRangeAsserts) {
    EXPECT_ASSERT(ImgFmtClassify(GR_FORMATS), "(format >= 0) && (format < GR_FORMATS)");
    EXPECT_ASSERT(ImgFmtGetChannelMasks(40, nullptr), "(format >= 0) && (format < GR_FORMATS)");
}

TEST(ImgFmtTest, FindByMasksGivesTheFirstFormatWithThoseMasks) {
    for (u32 f = 0; f < GR_FORMATS; ++f) {
        const u32 flags = ImgFmtClassify(f);
        if (!(flags & (IMG_FMT_PACKED_COLOR | IMG_FMT_PACKED_LUMINANCE)))
            continue;
        const bool lum = flags & IMG_FMT_PACKED_LUMINANCE;
        u32 first = GR_FORMATS;
        for (u32 g = 0; g < GR_FORMATS && first == GR_FORMATS; ++g)
            if ((ImgFmtClassify(g) & (lum ? IMG_FMT_PACKED_LUMINANCE : IMG_FMT_PACKED_COLOR)) &&
                !std::memcmp(MASKS[g], MASKS[f], sizeof(MASKS[f])))
                first = g;
        EXPECT_EQ(first, ImgFmtFindByMasks(MASKS[f], lum)) << f;
    }
    const u32 xrgb[4] = {0xFF, 0xFF00, 0xFF0000, 0xFF000000};
    EXPECT_EQ(GR_FORMAT_ARGB_8888, ImgFmtFindByMasks(xrgb, false));
    EXPECT_EQ(GR_FORMAT_RG_1616, ImgFmtFindByMasks(MASKS[GR_FORMAT_RG_1616F], false));
    const u32 zeros[4] = {0, 0, 0, 0};
    EXPECT_EQ(GR_FORMAT_RG_3232F, ImgFmtFindByMasks(zeros, false));
    const u32 rgb565[4] = {0x1F, 0x7E0, 0xF800, 0};
    EXPECT_EQ(GR_FORMAT_RGB_565, ImgFmtFindByMasks(rgb565, false));
    const u32 blueByte[4] = {0xFF, 0, 0, 0};
    EXPECT_EQ(GR_FORMATS, ImgFmtFindByMasks(blueByte, true));
    const u32 lum8[4] = {0, 0, 0xFF, 0};
    EXPECT_EQ(GR_FORMAT_L_8, ImgFmtFindByMasks(lum8, true));
}

// Steps 1-4 of the level count, spelled out with plain integers.
u32 ReferenceLevelCount(u32 m) {
    u32 l = 0;
    while ((m >> l) > 1)
        ++l;
    const bool pow2 = (m & (m - 1)) == 0;
    return (l > 0 && !pow2 && ((m >> (l - 1)) & 1)) ? l + 2 : l + 1;
}

TEST(ImgCalcTest, LevelCounts) {
    struct Case {
        u32 format;
        ImgDims dims;
        u32 count;
    };
    const Case cases[] = {
        {GR_FORMAT_ARGB_8888, {1, 1}, 1}, {GR_FORMAT_ARGB_8888, {256, 128}, 9},
        {GR_FORMAT_ARGB_8888, {3, 1}, 3},  {GR_FORMAT_ARGB_8888, {5, 5}, 3},
        {GR_FORMAT_ARGB_8888, {6, 2}, 4},  {GR_FORMAT_ARGB_8888, {23, 1}, 5},
        {GR_FORMAT_DXT1, {256, 256}, 7},   {GR_FORMAT_DXT1, {4, 4}, 1},
        {GR_FORMAT_DXT1, {2, 2}, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.count, ImgCalcLevelCount(c.format, c.dims)) << c.dims.x << "x" << c.dims.y;
    for (u32 m = 1; m <= 65536; ++m) {
        ASSERT_EQ(ReferenceLevelCount(m), ImgCalcLevelCount(GR_FORMAT_ARGB_8888, ImgDims{m, 1})) << m;
        ASSERT_EQ(ReferenceLevelCount(m), ImgCalcLevelCount(GR_FORMAT_L_8, ImgDims{1, m})) << m;
    }
    EXPECT_ASSERT(ImgCalcLevelCount(GR_FORMAT_ARGB_8888, ImgDims{0, 4}), "dims.x && dims.y");
}

TEST(ImgCalcTest, PitchesAndBytesOfEveryFormatAndLevel) {
    EXPECT_EQ(8u, ImgCalcLevelBytes(GR_FORMAT_DXT1, ImgDims{256, 256}, 7));
    EXPECT_EQ(45u, ImgCalcLevelBytes(GR_FORMAT_RGB_888, ImgDims{5, 3}, 0));
    EXPECT_EQ(256u, ImgCalcLevelPitch(GR_FORMAT_DXT5, 64, 0));
    EXPECT_EQ(16u, ImgCalcLevelPitch(GR_FORMAT_DXT5, 64, 5));
    for (u32 f = 0; f < GR_FORMATS; ++f) {
        const u32 bpp = BPP_LIST[f];
        const u32 side = (f >= GR_FORMAT_DXT1 && f <= GR_FORMAT_3DC) ? 4 : 1;
        for (u32 size : {1u, 2u, 3u, 5u, 64u, 256u}) {
            u32 pitches[12] = {};
            ImgCalcLevelPitches(f, size, 10, pitches);
            for (u32 level = 0; level < 10; ++level) {
                const u64 w = std::max<u64>(1, size >> level);
                const u64 paddedW = (w + side - 1) / side * side;
                const u64 pitch = paddedW * side * bpp / 8;
                ASSERT_EQ(pitch, ImgCalcLevelPitch(f, size, level)) << f << " " << size << " " << level;
                ASSERT_EQ(pitch, pitches[level]) << f << " " << size << " " << level;
                const u64 h = std::max<u64>(1, (size / 2 + 1) >> level);
                const u64 paddedH = (h + side - 1) / side * side;
                ASSERT_EQ(paddedW * paddedH * bpp / 8,
                          ImgCalcLevelBytes(f, ImgDims{size, size / 2 + 1}, level));
            }
        }
    }
    // Dims from a file header: the product holds at the top instead of wrapping.
    EXPECT_EQ(~u64(0), ImgCalcLevelBytes(GR_FORMAT_ARGB_16161616F, ImgDims{0xFFFFFFFF, 0xFFFFFFFF}, 0));
}

TEST(ImgFmtTest, ConvertColorWorkedValues) {
    EXPECT_EQ(0x8410u, ImgFmtConvertColor(GR_FORMAT_RGB_565, GR_FORMAT_ARGB_8888, 0xFF808080));
    EXPECT_EQ(0xFFFFu, ImgFmtConvertColor(GR_FORMAT_RGB_565, GR_FORMAT_ARGB_8888, 0xFFFFFFFF));
    EXPECT_EQ(0x20u, ImgFmtConvertColor(GR_FORMAT_L_8, GR_FORMAT_ARGB_8888, 0x80102030));
    EXPECT_EQ(0xFF404040u, ImgFmtConvertColor(GR_FORMAT_ARGB_8888, GR_FORMAT_L_8, 0x40));
    EXPECT_EQ(0x40404040u, ImgFmtConvertColor(GR_FORMAT_ARGB_8888, GR_FORMAT_AL_8, 0x40));
    // The reduction is not plain rounding: 8 becomes 4-bit 1 and 28 becomes 5-bit 4.
    EXPECT_EQ(0x1000u, ImgFmtConvertColor(GR_FORMAT_ARGB_4444, GR_FORMAT_ARGB_8888, 0x08000000) & 0xF000);
    EXPECT_EQ(4u, ImgFmtConvertColor(GR_FORMAT_RGB_565, GR_FORMAT_ARGB_8888, 28) & 0x1F);
}

TEST(ImgFmtTest, ConvertColorOutsideItsDomainAsserts) {
    const char* text = "callers pass only formats whose channels are 0, 1, 4, 5, 6 or 8 bits wide";
    EXPECT_ASSERT(ImgFmtConvertColor(GR_FORMAT_ARGB_8888, GR_FORMAT_ARGB_2101010, 0), text);
    EXPECT_ASSERT(ImgFmtConvertColor(GR_FORMAT_RG_1616, GR_FORMAT_ARGB_8888, 0), text);
    EXPECT_ASSERT(ImgFmtConvertColor(GR_FORMAT_ARGB_8888, GR_FORMAT_DXT1, 0),
                  "s_flags[sourceFormat] & (IMG_FMT_PACKED_COLOR | IMG_FMT_PACKED_LUMINANCE)");
}

// Expansion then reduction through the registered kernels, for one pixel.
u32 ThroughKernels(u32 dest, u32 source, u32 value) {
    u8 in[8] = {}, mid[4] = {}, out[8] = {};
    std::memcpy(in, &value, 4);
    u32 argb;
    if (source == GR_FORMAT_ARGB_8888) {
        argb = value;
    } else {
        ImgBltKernelBlit(ImgBltFindKernel(GR_FORMAT_ARGB_8888, source, 0), mid, 4, in, 8, ImgDims{1, 1});
        std::memcpy(&argb, mid, 4);
    }
    if (dest == GR_FORMAT_ARGB_8888)
        return argb;
    ImgBltKernelBlit(ImgBltFindKernel(dest, GR_FORMAT_ARGB_8888, 0), out, 8, reinterpret_cast<u8*>(&argb), 4,
                     ImgDims{1, 1});
    u32 result;
    std::memcpy(&result, out, 4);
    return result & (ImgFmtGetBitsPerPixel(dest) == 32 ? 0xFFFFFFFFu : (1u << ImgFmtGetBitsPerPixel(dest)) - 1);
}

TEST(ImgFmtTest, ConvertColorEqualsExpansionThenReduction) {
    ImgBltStartup();
    // The domain: packed formats with channels of 0, 1, 4, 5, 6 or 8 bits and kernels both ways.
    const u32 domain[] = {GR_FORMAT_ARGB_8888, GR_FORMAT_XRGB_8888, GR_FORMAT_ARGB_4444, GR_FORMAT_ARGB_1555,
                          GR_FORMAT_RGB_888,   GR_FORMAT_RGB_565,   GR_FORMAT_RGB_555,   GR_FORMAT_AL_88,
                          GR_FORMAT_AL_44,     GR_FORMAT_AL_8,      GR_FORMAT_L_8,       GR_FORMAT_A_8};
    std::mt19937 random(7);
    for (u32 source : domain) {
        const u32 bits = ImgFmtGetBitsPerPixel(source);
        const u32 count = bits <= 16 ? (1u << bits) : 65536;
        for (u32 dest : domain) {
            const u32 srcFlags = ImgFmtClassify(source), dstFlags = ImgFmtClassify(dest);
            // By design: the converter averages into luminance, the kernels weight by
            // ImgBltLuminance; the converter keeps XRGB's top byte, the kernel writes 255.
            if ((dstFlags & IMG_FMT_PACKED_LUMINANCE) && !(srcFlags & IMG_FMT_PACKED_LUMINANCE))
                continue;
            if (source == GR_FORMAT_XRGB_8888)
                continue;
            for (u32 i = 0; i < count; ++i) {
                const u32 value = bits <= 16 ? i : u32(random());
                ASSERT_EQ(ImgFmtConvertColor(dest, source, value), ThroughKernels(dest, source, value))
                    << "dest " << dest << " source " << source << " value " << value;
            }
        }
    }
}

}  // namespace

namespace {

TEST(ImgTablesTest, PrecisionRunsSitAtTheirOffsets) {
    struct Run {
        u32 first, n, m;
        bool up;
    };
    const Run runs[] = {{0, 5, 4, true},    {16, 6, 4, true},   {32, 8, 4, true},   {48, 4, 5, false},
                        {80, 6, 5, true},   {112, 8, 5, true},  {144, 4, 6, false}, {208, 5, 6, false},
                        {272, 8, 6, true},  {336, 4, 8, false}, {592, 5, 8, false}, {848, 6, 8, false}};
    for (const Run& run : runs) {
        for (u32 a = 0; a < (1u << run.m); ++a) {
            // Widening replicates the top bits; narrowing is (a - (a >> n) + 2^(m-n-1)) >> (m - n).
            const u32 want = run.up ? (a << (run.n - run.m)) + (a >> (2 * run.m - run.n))
                                    : (a - (a >> run.n) + (1u << (run.m - run.n - 1))) >> (run.m - run.n);
            ASSERT_EQ(want, g_imgPrecTable[run.first + a]) << run.first << " " << a;
        }
    }
    EXPECT_EQ(17u * 9, g_imgPrecTable[32 + 9]);
    for (u32 w = 0; w < 16; ++w) {
        EXPECT_EQ(0x11000000u * w, g_alphaExpandTable[w]);
        for (u32 v = 0; v < 256; ++v) {
            ASSERT_EQ(v, g_alphaBlendTable[w][v] + g_alphaBlendTable[15 - w][v]);
            if (w < 8) {
                ASSERT_EQ((v * w + 8) / 15, g_alphaBlendTable[w][v]);
            }
        }
    }
    Testing::TakeReports();
    ImgTablesCheck();
    EXPECT_TRUE(Testing::TakeReports().empty());
}

TEST(ImgTablesTest, SaturatingAddAndUnpremultiply) {
    EXPECT_EQ(0xFFFFFFu, ImgBltAddSat(0x808080, 0x808080));
    EXPECT_EQ(0x30FF10u, ImgBltAddSat(0x10F008, 0x202008));
    EXPECT_EQ(0x000000u, ImgBltAddSat(0, 0));
    EXPECT_EQ(0xFF0001u, ImgBltAddSat(0xFF0000, 0x010001));
    EXPECT_ASSERT(ImgBltAddSat(0x01000000, 0), "!(a & ~0xffffff)");
    EXPECT_ASSERT(ImgBltAddSat(0, 0xFF000000), "!(b & ~0xffffff)");
    for (u32 a = 0; a < 256; a += 5)
        for (u32 c = 0; c <= 255; c += 3) {
            const u32 got = ImgBltUnpremultiply(a << 24 | c << 16 | c << 8 | c);
            const u32 want = a ? std::min(255u, (c * 255 + (a >> 1)) / a) : c;
            ASSERT_EQ(a << 24 | want << 16 | want << 8 | want, got) << a << " " << c;
        }
}

}  // namespace
