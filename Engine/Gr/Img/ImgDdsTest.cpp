#include "Engine/Gr/Img/ImgCodec.h"
#include "Engine/Gr/Img/ImgCodecStream.h"
#include "Engine/Gr/Img/ImgDxt.h"
#include "Engine/Gr/Img/Testing/ImgCodecTesting.h"

#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <vector>

namespace {

using ImgTesting::CDdsHeader;
using ImgTesting::Decode;
using ImgTesting::DecodeResult;

struct DdsFixture : ::testing::Test {
    void SetUp() override { ImgCodecStartup(); }
};

std::vector<u8> DdsWrite(const std::vector<std::vector<u8>>& levels, u32 format, ImgDims dims,
                         u32 platform = TARGET_PLATFORM_WIN32, u32 flags = 0) {
    std::vector<const u8*> ptrs;
    for (const auto& l : levels)
        ptrs.push_back(l.data());
    TArray<u8> out;
    EXPECT_TRUE(ImgDdsWrite(ptrs.data(), format, dims, u32(levels.size()), out, platform, flags));
    return std::vector<u8>(out.begin(), out.end());
}

std::vector<std::vector<u8>> RandomLevels(u32 format, ImgDims dims, u32 count, std::mt19937& rng) {
    std::vector<std::vector<u8>> levels;
    for (u32 l = 0; l < count; ++l) {
        std::vector<u8> v(ImgCalcLevelBytes(format, dims, l));
        for (u8& b : v)
            b = u8(rng());
        levels.push_back(v);
    }
    return levels;
}

u32 Word(const std::vector<u8>& file, u32 offset) {
    return ImgStream::Le32(file.data() + offset);
}

std::vector<u8> Concat(std::vector<u8> a, const std::vector<u8>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST_F(DdsFixture, WriterThenReaderForEveryFormat) {
    std::mt19937 rng(21);
    for (u32 format = 0; format < GR_FORMATS; ++format) {
        if (ImgFmtClassify(format) & IMG_FMT_PALETTED)
            continue;
        SCOPED_TRACE(format);
        const ImgDims dims{16, 8};
        const u32 count = ImgCalcLevelCount(format, dims);
        const auto levels = RandomLevels(format, dims, count, rng);
        const std::vector<u8> file = DdsWrite(levels, format, dims, TARGET_PLATFORM_WIN32, 4 | 32);
        const DecodeResult r = Decode(file, 7);
        const u32 expectedFormat = format == GR_FORMAT_RG_1616F                                   ? GR_FORMAT_RG_1616
                                   : format == GR_FORMAT_D24 || format == GR_FORMAT_SHADOWMAP ? GR_FORMAT_RG_3232F
                                                                                               : format;
        EXPECT_EQ(r.format, expectedFormat);
        EXPECT_EQ(r.flags, 4u | 32u);
        EXPECT_EQ(r.kind, 0u);
        if (expectedFormat != format && format != GR_FORMAT_RG_1616F) {
            // Read with twice the bits per pixel: the levels are longer than the file.
            EXPECT_EQ(r.last, u32(IMG_DECODE_NEED_INPUT));
            continue;
        }
        ASSERT_EQ(r.last, u32(IMG_DECODE_DONE)) << r.error;
        EXPECT_EQ(r.dims.x, 16u);
        EXPECT_EQ(r.dims.y, 8u);
        // Levels are counted while either side is at least a block.
        const ImgDims block = ImgFmtGetBlockDims(format);
        u32 expectedLevels = 0;
        while (expectedLevels < count && ((16u >> expectedLevels) >= block.x || (8u >> expectedLevels) >= block.y))
            ++expectedLevels;
        ASSERT_EQ(r.levels, expectedLevels);
        EXPECT_EQ(r.LevelResults(), expectedLevels);
        for (u32 l = 0; l < expectedLevels; ++l)
            EXPECT_EQ(r.Level(l), levels[l]) << "level " << l;
    }
}

TEST_F(DdsFixture, WriterHeaderFields) {
    const std::vector<u8> pixels(4 * 4 * 4, 7);
    const std::vector<u8> one = DdsWrite({pixels}, GR_FORMAT_ARGB_8888, ImgDims{4, 4}, TARGET_PLATFORM_WIN32, 8 | 16);
    ASSERT_EQ(one.size(), 128 + 64u);
    EXPECT_EQ(Word(one, 0), 0x20534444u);
    EXPECT_EQ(Word(one, 4), 124u);
    EXPECT_EQ(Word(one, 8), 0x100Fu | 0x2000000u | 0x4000000u);  // no mipmap count flag
    EXPECT_EQ(Word(one, 20), 16u);                                  // pitch
    EXPECT_EQ(Word(one, 28), 0u);
    EXPECT_EQ(Word(one, 80), 0x41u);  // RGB + ALPHAPIXELS
    EXPECT_EQ(Word(one, 88), 32u);
    EXPECT_EQ(Word(one, 92), 0xFF0000u);
    EXPECT_EQ(Word(one, 104), 0xFF000000u);
    EXPECT_EQ(Word(one, 108), 0x1000u);
    std::mt19937 rng(2);
    const std::vector<u8> dxt = DdsWrite(RandomLevels(GR_FORMAT_DXT5, {8, 8}, 3, rng), GR_FORMAT_DXT5, ImgDims{8, 8});
    EXPECT_EQ(Word(dxt, 8), 0x81007u | 0x20000u);
    EXPECT_EQ(Word(dxt, 20), 64u);  // linear size of level 0
    EXPECT_EQ(Word(dxt, 28), 3u);
    EXPECT_EQ(Word(dxt, 80), 4u);
    EXPECT_EQ(Word(dxt, 84), 0x35545844u);
    EXPECT_EQ(Word(dxt, 108), 0x401008u);
    // Paletted: false, the array untouched.
    TArray<u8> out;
    out.Add(0xEE);
    const u8* levels[1] = {pixels.data()};
    EXPECT_FALSE(ImgDdsWrite(levels, GR_FORMAT_P_8, ImgDims{4, 4}, 1, out, TARGET_PLATFORM_WIN32, 0));
    ASSERT_EQ(out.Count(), 1u);
    EXPECT_EQ(out[0], 0xEE);
}

// Header checks in order, each with its text; the texture type and the mask table.
TEST_F(DdsFixture, HeaderCases) {
    const std::vector<u8> data(4 * 4 * 4 * 2, 0x11);
    struct Case {
        const char* name;
        void (*edit)(CDdsHeader& h);
        const char* error;  // null: accepted
        u32 format;
    } cases[] = {
        {"size 120", [](CDdsHeader& h) { h.size = 120; }, nullptr, GR_FORMAT_ARGB_8888},
        {"size 121", [](CDdsHeader& h) { h.size = 121; }, "invalid header size", 0},
        {"size 123", [](CDdsHeader& h) { h.size = 123; }, "invalid header size", 0},
        {"size 0", [](CDdsHeader& h) { h.size = 0; }, "invalid header size", 0},
        {"size 200", [](CDdsHeader& h) { h.size = 200; }, nullptr, GR_FORMAT_ARGB_8888},
        {"no width", [](CDdsHeader& h) { h.flags = 0x1003; }, "header flags missing height, width, or pixel format", 0},
        {"pf size", [](CDdsHeader& h) { h.pfSize = 24; }, "invalid format size", 0},
        {"fourcc flag without value", [](CDdsHeader& h) { h.pfFlags |= 4; },
         "flags has FOURCC bit set, but fourcc value is none", 0},
        {"fourcc value without flag", [](CDdsHeader& h) { h.fourCC = 0x31545844; },
         "flags has FOURCC bit set, but fourcc value is none", 0},
        {"unknown fourcc",
         [](CDdsHeader& h) {
             h.pfFlags = 4;
             h.fourCC = 0x30545844;
         },
         "unknown DDS fourCC", 0},
        {"dudv bad", [](CDdsHeader& h) { h.pfFlags = 0x80000; h.bitCount = 16; h.rMask = 0xFF; h.gMask = 0xFF; },
         "invalid dUdV format", 0},
        {"dudv", [](CDdsHeader& h) { h.pfFlags = 0x80000; h.bitCount = 16; h.rMask = 0xFF; h.gMask = 0xFF00; },
         nullptr, GR_FORMAT_VU_88},
        {"masks", [](CDdsHeader& h) { h.rMask = 0x7; }, "invalid image format from masks", 0},
        {"cube without faces", [](CDdsHeader& h) { h.caps2 = 0x200 | 0x400; }, "cube map declared without all faces", 0},
        {"zero width", [](CDdsHeader& h) { h.width = 0; }, "invalid DDS image size", 0},
        {"volume depth 0", [](CDdsHeader& h) { h.caps2 = 0x200000; }, "invalid DDS volume depth", 0},
    };
    for (const Case& c : cases) {
        CDdsHeader h = CDdsHeader::Masks(0x41, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
        c.edit(h);
        const DecodeResult r = Decode(Concat(h.Bytes(), data), 1);
        if (c.error) {
            EXPECT_EQ(r.last, u32(IMG_DECODE_ERROR)) << c.name;
            EXPECT_EQ(r.error, c.error) << c.name;
        } else {
            EXPECT_EQ(r.last, u32(IMG_DECODE_DONE)) << c.name << " " << r.error;
            EXPECT_EQ(r.format, c.format) << c.name;
        }
    }
}

TEST_F(DdsFixture, MaskTable) {
    struct Row {
        u32 flags, bits, r, g, b, a, format;
    } rows[] = {
        {0x41, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, GR_FORMAT_ARGB_8888},
        {0x40, 32, 0xFF0000, 0xFF00, 0xFF, 0, GR_FORMAT_XRGB_8888},
        {0x41, 32, 0xFF0000, 0xFF00, 0xFF, 0, GR_FORMAT_XRGB_8888},  // alpha flag, no alpha mask
        {0x40, 24, 0xFF0000, 0xFF00, 0xFF, 0, GR_FORMAT_RGB_888},
        {0x41, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000, GR_FORMAT_ARGB_2101010},
        {0x41, 16, 0xF00, 0xF0, 0xF, 0xF000, GR_FORMAT_ARGB_4444},
        {0x41, 16, 0x7C00, 0x3E0, 0x1F, 0x8000, GR_FORMAT_ARGB_1555},
        {0x40, 16, 0xF800, 0x7E0, 0x1F, 0, GR_FORMAT_RGB_565},
        {0x40, 16, 0x7C00, 0x3E0, 0x1F, 0, GR_FORMAT_RGB_555},
        {0x40, 32, 0xFFFF0000, 0xFFFF, 0, 0, GR_FORMAT_RG_1616},
        {0x2, 8, 0, 0, 0, 0xFF, GR_FORMAT_A_8},
        {0x20000, 8, 0xFF, 0, 0, 0, GR_FORMAT_L_8},
        {0x20001, 16, 0xFF, 0, 0, 0xFF00, GR_FORMAT_AL_88},
        {0x20001, 8, 0xF, 0, 0, 0xF0, GR_FORMAT_AL_44},
        {0x20001, 8, 0xFF, 0, 0, 0xFF, GR_FORMAT_AL_8},
    };
    for (const Row& row : rows) {
        const CDdsHeader h = CDdsHeader::Masks(row.flags, row.bits, row.r, row.g, row.b, row.a);
        const DecodeResult r = Decode(Concat(h.Bytes(), std::vector<u8>(4 * 4 * 8, 1)));
        EXPECT_EQ(r.format, row.format) << row.flags << " " << row.bits << " " << row.r;
    }
}

TEST_F(DdsFixture, ExtensionFlagBitsBothWays) {
    for (u32 bit = 0; bit < 4; ++bit) {
        CDdsHeader h = CDdsHeader::Masks(0x20000, 8, 0xFF, 0, 0, 0);
        h.flags |= 0x1000000u << bit;
        const DecodeResult r = Decode(Concat(h.Bytes(), std::vector<u8>(16, 3)));
        EXPECT_EQ(r.flags, 4u << bit);
        const std::vector<u8> file = DdsWrite({std::vector<u8>(16, 3)}, GR_FORMAT_L_8, ImgDims{4, 4},
                                              TARGET_PLATFORM_WIN32, 4u << bit);
        EXPECT_EQ(Word(file, 8) & 0xFF000000u, 0x1000000u << bit);
    }
}

// A 16 x 16 DXT1 cube with five levels a face: three are read, the 2 x 2 and 1 x 1 ones skipped.
TEST_F(DdsFixture, CubeCountsLevelsPerFaceAndSkipsTheRest) {
    CDdsHeader h = CDdsHeader::FourCc(0x31545844, 16, 16);
    h.caps2 = 0x200 | 0xFC00;
    std::vector<u8> file = h.Bytes();
    const u32 sizes[5] = {128, 32, 8, 8, 8};
    for (u32 face = 0; face < 6; ++face)
        for (u32 l = 0; l < 5; ++l)
            for (u32 i = 0; i < sizes[l]; ++i)
                file.push_back(u8(face * 40 + l * 8 + i % 8));
    for (u32 chunk : {0u, 1u, 13u}) {
        const DecodeResult r = Decode(file, chunk);
        ASSERT_EQ(r.last, u32(IMG_DECODE_DONE)) << r.error;
        EXPECT_EQ(r.kind, 2u);
        EXPECT_EQ(r.levels, 3u);
        EXPECT_EQ(r.LevelResults(), 18u);
        EXPECT_EQ(r.consumed, file.size());
        for (u32 face = 0; face < 6; ++face)
            for (u32 l = 0; l < 3; ++l)
                for (u32 i = 0; i < sizes[l]; ++i)
                    ASSERT_EQ(r.Level(l, face)[i], u8(face * 40 + l * 8 + i % 8)) << face << " " << l;
    }
}

TEST_F(DdsFixture, SmallDxtLevelsAndExtraBytesAreNotRead) {
    std::mt19937 rng(8);
    const auto levels = RandomLevels(GR_FORMAT_DXT5, ImgDims{8, 8}, 4, rng);
    std::vector<u8> file = DdsWrite(levels, GR_FORMAT_DXT5, ImgDims{8, 8});
    file.insert(file.end(), {1, 2, 3, 4, 5});
    const DecodeResult r = Decode(file, 3);
    ASSERT_EQ(r.last, u32(IMG_DECODE_DONE));
    EXPECT_EQ(r.levels, 2u);
    EXPECT_EQ(r.consumed, 128 + 64 + 16u);
    EXPECT_EQ(r.Level(1), levels[1]);
}

TEST_F(DdsFixture, VolumeSliceBySlice) {
    CDdsHeader h = CDdsHeader::Masks(0x41, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 4, 2);
    h.caps2 = 0x200000;
    h.depth = 3;
    std::vector<u8> file = h.Bytes();
    const u32 sizes[3] = {32, 8, 4};  // 4 x 2, 2 x 1, 1 x 1
    for (u32 slice = 0; slice < 3; ++slice)
        for (u32 l = 0; l < 3; ++l)
            for (u32 i = 0; i < sizes[l]; ++i)
                file.push_back(u8(slice * 50 + l * 16 + i));
    file.push_back(0xAB);  // not consumed
    const DecodeResult r = Decode(file, 5);
    ASSERT_EQ(r.last, u32(IMG_DECODE_DONE)) << r.error;
    EXPECT_EQ(r.kind, 1u);
    EXPECT_EQ(r.depth, 3u);
    EXPECT_EQ(r.levels, 3u);
    EXPECT_EQ(r.consumed, file.size() - 1);
    for (u32 slice = 0; slice < 3; ++slice)
        for (u32 l = 0; l < 3; ++l)
            for (u32 i = 0; i < sizes[l]; ++i)
                ASSERT_EQ(r.Level(l, slice)[i], u8(slice * 50 + l * 16 + i));
}

// Sizes from the header never pass the file: a huge depth, a header with no level data, more
// levels asked than stored.
TEST_F(DdsFixture, SizesAreCheckedAgainstTheFile) {
    CDdsHeader h = CDdsHeader::Masks(0x41, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 4, 4);
    h.caps2 = 0x200000;
    h.depth = 0xFFFFFFFF;
    EXPECT_EQ(Decode(Concat(h.Bytes(), std::vector<u8>(64))).error, "DDS volume larger than its file");
    const CDdsHeader plain = CDdsHeader::Masks(0x41, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 4, 4);
    EXPECT_EQ(Decode(plain.Bytes()).error, "no level data in DDS file");
    const DecodeResult asked = Decode(Concat(plain.Bytes(), std::vector<u8>(64)), 0, 3);
    EXPECT_EQ(asked.error, "DDS file holds fewer levels than requested");
    const CDdsHeader tiny = CDdsHeader::FourCc(0x31545844, 2, 2);
    EXPECT_EQ(Decode(Concat(tiny.Bytes(), std::vector<u8>(8))).error, "no level data in DDS file");
    // A truncated level asks for more input and never fails.
    const DecodeResult cut = Decode(Concat(plain.Bytes(), std::vector<u8>(40)), 0, 0, TARGET_PLATFORM_WIN32, 128 + 64);
    EXPECT_EQ(cut.last, u32(IMG_DECODE_NEED_INPUT));
}

TEST_F(DdsFixture, MagicSplitAndOneBytePerCallDecodeLikeTheWholeFile) {
    std::mt19937 rng(4);
    const auto levels = RandomLevels(GR_FORMAT_RGB_565, ImgDims{8, 4}, 3, rng);
    const std::vector<u8> file = DdsWrite(levels, GR_FORMAT_RGB_565, ImgDims{8, 4});
    const DecodeResult whole = Decode(file);
    for (u32 chunk : {1u, 2u, 3u}) {
        const DecodeResult r = Decode(file, chunk);
        EXPECT_EQ(r.faces, whole.faces);
        EXPECT_EQ(r.results.back(), u32(IMG_DECODE_DONE));
    }
    EXPECT_EQ(whole.Level(2), levels[2]);
}

TEST_F(DdsFixture, BigEndianTargetSwapsHeaderAndTexels) {
    std::mt19937 rng(6);
    for (u32 format : {GR_FORMAT_ARGB_8888, GR_FORMAT_RGB_565, GR_FORMAT_DXT1}) {
        const ImgDims dims{8, 8};
        const auto levels = RandomLevels(format, dims, 2, rng);
        const std::vector<u8> file = DdsWrite(levels, format, dims, 4);
        EXPECT_EQ(Word(file, 4), ByteSwap32(124));
        const DecodeResult r = Decode(file, 0, 0, 4);
        ASSERT_EQ(r.last, u32(IMG_DECODE_DONE)) << r.error;
        EXPECT_EQ(r.format, format);
        EXPECT_EQ(r.Level(1), levels[1]);
        if (format == GR_FORMAT_ARGB_8888) {
            std::vector<u8> swapped = levels[0];
            ByteSwapArray32(swapped.size() / 4, swapped.data());
            EXPECT_EQ(std::vector<u8>(file.begin() + 128, file.begin() + 128 + 256), swapped);
        }
    }
    TArray<u8> out;
    const std::vector<u8> rgb(8 * 8 * 3);
    const u8* lv[1] = {rgb.data()};
    EXPECT_FALSE(ImgDdsWrite(lv, GR_FORMAT_RGB_888, ImgDims{8, 8}, 1, out, 4, 0));
    const CDdsHeader h = CDdsHeader::Masks(0x40, 24, 0xFF0000, 0xFF00, 0xFF, 0);
    EXPECT_EQ(Decode(Concat(h.Bytes(true), std::vector<u8>(48)), 0, 0, 5).error, "invalid bit count for this platform");
}

namespace {

bool DdsRunPython(const Testing::CTempDir& dir, const std::string& script) {
    dir.WriteFile("oracle.py", script);
    const std::string command = std::string(Testing::Python3()) + " '" + dir.File("oracle.py") + "' '" + dir.Path() + "'";
    return std::system(command.c_str()) == 0;
}

// ARGB words of a decoded level in RGBA byte order, as Pillow gives them.
std::vector<u8> ToRgba(const std::vector<u32>& argb) {
    std::vector<u8> out;
    for (u32 p : argb) {
        out.push_back(u8(p >> 16));
        out.push_back(u8(p >> 8));
        out.push_back(u8(p));
        out.push_back(u8(p >> 24));
    }
    return out;
}

std::vector<u32> DecodeDxt(const std::vector<u8>& level, u32 format, ImgDims dims) {
    std::vector<u32> out(u64(dims.x) * dims.y);
    const u32 blockBytes = format == GR_FORMAT_DXT1 ? 8 : 16;
    const u32 alphaEnc = format == GR_FORMAT_DXT1 ? IMG_DXT_ALPHA_1BIT
                         : format == GR_FORMAT_DXT3 ? IMG_DXT_ALPHA_EXPLICIT
                                                    : IMG_DXT_ALPHA_INTERPOLATED;
    for (u32 by = 0; by < dims.y / 4; ++by) {
        for (u32 bx = 0; bx < dims.x / 4; ++bx) {
            u32 px[16];
            ImgDxtDecodeBlock(px, level.data() + (by * (dims.x / 4) + bx) * blockBytes, alphaEnc, IMG_DXT_COLOR_STRAIGHT);
            for (u32 i = 0; i < 16; ++i)
                out[(by * 4 + i / 4) * dims.x + bx * 4 + i % 4] = px[i];
        }
    }
    return out;
}

}  // namespace

// Pillow reads our DXT1, DXT3, DXT5 and packed files to the pixels we decode; we read what Pillow
// writes.
TEST_F(DdsFixture, PillowReadsOursAndWeReadPillows) {
    Testing::CTempDir dir;
    std::mt19937 rng(31);
    const ImgDims dims{16, 8};
    struct Written {
        const char* name;
        u32 format;
        std::vector<u8> level;
    };
    std::vector<Written> files;
    for (u32 format : {GR_FORMAT_DXT1, GR_FORMAT_DXT3, GR_FORMAT_DXT5, GR_FORMAT_ARGB_8888, GR_FORMAT_RGB_888, GR_FORMAT_L_8}) {
        std::vector<u8> level(ImgCalcLevelBytes(format, dims, 0));
        if (ImgFmtClassify(format) & IMG_FMT_COMPRESSED) {
            // Real encoder output: colour gradients with alpha.
            const u32 blockBytes = format == GR_FORMAT_DXT1 ? 8 : 16;
            const u32 alphaEnc = format == GR_FORMAT_DXT1 ? IMG_DXT_ALPHA_1BIT
                                 : format == GR_FORMAT_DXT3 ? IMG_DXT_ALPHA_EXPLICIT
                                                            : IMG_DXT_ALPHA_INTERPOLATED;
            for (u32 b = 0; b < level.size() / blockBytes; ++b) {
                u32 px[16];
                for (u32 i = 0; i < 16; ++i)
                    px[i] = (rng() & 0xFFFFFF) | ((format == GR_FORMAT_DXT1 ? (i == 5 ? 0u : 255u) : u32(i * 17)) << 24);
                u32 words[4], count;
                ImgDxtEncodeBlock(words, &count, px, alphaEnc, IMG_DXT_COLOR_STRAIGHT);
                std::memcpy(level.data() + b * blockBytes, words, blockBytes);
            }
        } else {
            for (u8& v : level)
                v = u8(rng());
        }
        files.push_back({nullptr, format, level});
        const std::vector<u8> file = DdsWrite({level}, format, dims);
        dir.WriteFile("ours" + std::to_string(format) + ".dds", std::string(file.begin(), file.end()));
    }
    // Pillow writes RGBA and RGB files from a known pattern.
    ASSERT_TRUE(DdsRunPython(dir, R"(
import sys
from PIL import Image
d = sys.argv[1]
for f in [21, 23, 25, 2, 6, 17]:
    im = Image.open(f"{d}/ours{f}.dds")
    im.load()
    open(f"{d}/ours{f}.rgba", "wb").write(im.convert("RGBA").tobytes())
pix = bytes((i * 7 + 3) & 255 for i in range(16 * 8 * 4))
Image.frombytes("RGBA", (16, 8), pix).save(f"{d}/pil_rgba.dds")
Image.frombytes("RGBA", (16, 8), pix).convert("RGB").save(f"{d}/pil_rgb.dds")
open(f"{d}/pattern.rgba", "wb").write(pix)
)"));
    for (const Written& w : files) {
        const std::string got = dir.ReadFile("ours" + std::to_string(w.format) + ".rgba");
        std::vector<u32> argb;
        if (ImgFmtClassify(w.format) & IMG_FMT_COMPRESSED) {
            argb = DecodeDxt(w.level, w.format, dims);
        } else {
            const u8* p = w.level.data();
            for (u32 i = 0; i < dims.x * dims.y; ++i) {
                if (w.format == GR_FORMAT_ARGB_8888)
                    argb.push_back(ImgStream::Le32(p + 4 * i));
                else if (w.format == GR_FORMAT_RGB_888)
                    argb.push_back(0xFF000000u | u32(p[3 * i + 2]) << 16 | u32(p[3 * i + 1]) << 8 | p[3 * i]);
                else
                    argb.push_back(0xFF000000u | u32(p[i]) * 0x010101u);
            }
        }
        const std::vector<u8> expected = ToRgba(argb);
        ASSERT_EQ(got.size(), expected.size()) << w.format;
        u32 worst = 0;
        for (size_t i = 0; i < expected.size(); ++i) {
            // Transparent texels: Pillow gives black, the colour does not matter.
            if (expected[i | 3] == 0 && got[i | 3] == 0)
                continue;
            const u32 diff = u32(std::abs(int(u8(got[i])) - int(expected[i])));
            worst = diff > worst ? diff : worst;
        }
        // Pillow rounds the interpolated colours of a block its own way: one step at most.
        EXPECT_LE(worst, (ImgFmtClassify(w.format) & IMG_FMT_COMPRESSED) ? 1u : 0u) << w.format;
    }
    const std::string pattern = dir.ReadFile("pattern.rgba");
    for (const char* name : {"pil_rgba.dds", "pil_rgb.dds"}) {
        const std::string bytes = dir.ReadFile(name);
        const DecodeResult r = Decode(std::vector<u8>(bytes.begin(), bytes.end()), 10);
        ASSERT_EQ(r.last, u32(IMG_DECODE_DONE)) << name << " " << r.error;
        const bool alpha = std::string(name) == "pil_rgba.dds";
        EXPECT_EQ(r.format, alpha ? GR_FORMAT_ARGB_8888 : GR_FORMAT_RGB_888);
        const u32 bpp = alpha ? 4 : 3;
        for (u32 i = 0; i < 16 * 8; ++i) {
            const u8* p = r.Level(0).data() + i * bpp;
            ASSERT_EQ(p[0], u8(pattern[i * 4 + 2])) << name << " " << i;  // blue
            ASSERT_EQ(p[1], u8(pattern[i * 4 + 1]));
            ASSERT_EQ(p[2], u8(pattern[i * 4 + 0]));
            if (alpha) {
                ASSERT_EQ(p[3], u8(pattern[i * 4 + 3]));
            }
        }
    }
}
