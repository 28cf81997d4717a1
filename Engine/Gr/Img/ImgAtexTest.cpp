#include "Engine/Gr/Img/ImgCodec.h"
#include "Engine/Gr/Img/ImgCodecStream.h"
#include "Engine/Gr/Img/ImgDxt.h"
#include "Engine/Gr/Img/Testing/ImgCodecTesting.h"

#include "Core/Basics/ByteSwap.h"
#include "Services/JobManager/JobManager.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using ImgTesting::CAtexBits;
using ImgTesting::CAtexFileWriter;
using ImgTesting::CAtexRleStream;
using ImgTesting::Decode;
using ImgTesting::DecodeResult;

using Levels = std::vector<std::vector<u8>>;

struct AtexFixture : ::testing::Test {
    void SetUp() override { ImgCodecStartup(); }
};

std::vector<u8> AtexWrite(const Levels& levels, u32 format, ImgDims dims, u32 platform = TARGET_PLATFORM_WIN32,
                          u32 flags = 0) {
    std::vector<const u8*> ptrs;
    for (const auto& l : levels)
        ptrs.push_back(l.data());
    TArray<u8> out;
    EXPECT_TRUE(ImgAtexWrite(ptrs.data(), format, dims, u32(levels.size()), out, platform, flags));
    return std::vector<u8>(out.begin(), out.end());
}

// A colour that ImgDxtEncodeSolidColor reproduces exactly.
u32 StableColor(u32 rgb, bool dxt1) {
    for (u32 i = 0; i < 16; ++i) {
        u8 b[8];
        u32 pal[4];
        ImgDxtEncodeSolidColor(b, 0xFF000000u | rgb, dxt1);
        ImgBltDecodeColorPalette(b, true, pal);
        const u32 next = pal[b[4] & 3] & 0xFFFFFF;
        if (next == rgb)
            return rgb;
        rgb = next;
    }
    ADD_FAILURE() << "no stable colour";
    return rgb;
}

void SolidBlock(u8* part, u32 rgb, bool dxt1) {
    ImgDxtEncodeSolidColor(part, 0xFF000000u | rgb, dxt1);
}

const u8 TRANSPARENT_BLOCK[8] = {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

bool HasA(u32 f) {
    return f >= GR_FORMAT_DXT2 && f <= GR_FORMAT_3DC;
}
bool HasB(u32 f) {
    return f >= GR_FORMAT_DXT1 && f <= GR_FORMAT_3DC && f != GR_FORMAT_DXTA;
}

// Blocks in runs of random length and kind: random bytes, and the special forms each section
// stores exactly (transparent, zero and common alphas, solid colours).
std::vector<u8> MakeDxtLevel(u32 format, ImgDims dims, u32 level, std::mt19937& rng) {
    const u64 bytes = ImgCalcLevelBytes(format, dims, level);
    const u32 blockBytes = format == GR_FORMAT_DXT1 || format == GR_FORMAT_DXTA ? 8 : 16;
    const u32 blocks = u32(bytes / blockBytes);
    std::vector<u8> out(bytes);
    const bool dxt1 = format == GR_FORMAT_DXT1;
    const bool explicitAlpha = format == GR_FORMAT_DXT2 || format == GR_FORMAT_DXT3;
    const u32 solidA = StableColor(0x3080C0, dxt1), solidB = StableColor(0xF0F0F0, dxt1);
    u32 kind = 0, left = 0;
    for (u32 i = 0; i < blocks; ++i) {
        if (!left) {
            const u32 lengths[] = {1, 2, 5, 17, 18, 19, 40};
            left = lengths[rng() % 7];
            kind = rng() % 6;
        }
        --left;
        u8* block = out.data() + u64(i) * blockBytes;
        for (u32 k = 0; k < blockBytes; ++k)
            block[k] = u8(rng());
        u8* a = block;
        u8* b = block + (HasA(format) ? 8 : 0);
        const u32 k2 = kind;
        if (HasA(format)) {
            if (k2 == 1 || k2 == 3) {
                std::memset(a, 0, 8);
            } else if (k2 == 2 || k2 == 4) {
                if (explicitAlpha) {
                    std::memset(a, 0x77, 8);
                } else {
                    std::memset(a, 0, 8);
                    a[0] = a[1] = 0x99;
                }
            }
        }
        if (HasB(format) && format != GR_FORMAT_3DC) {
            if (k2 == 3 || k2 == 4)
                SolidBlock(b, solidA, dxt1);
            else if (k2 == 5)
                SolidBlock(b, (i & 1) ? solidA : solidB, dxt1);
            else if (k2 == 1 && dxt1)
                std::memcpy(b, TRANSPARENT_BLOCK, 8);
        }
    }
    return out;
}

Levels MakeLevels(u32 format, ImgDims dims, u32 count, std::mt19937& rng) {
    Levels levels;
    for (u32 l = 0; l < count; ++l) {
        if (ImgFmtClassify(format) & IMG_FMT_COMPRESSED) {
            levels.push_back(MakeDxtLevel(format, dims, l, rng));
        } else {
            std::vector<u8> v(ImgCalcLevelBytes(format, dims, l));
            for (u8& b : v)
                b = u8(rng());
            levels.push_back(v);
        }
    }
    return levels;
}

u32 LevelFlags(const std::vector<u8>& file, u32 levelOffset = 12) {
    return ImgStream::Le32(file.data() + levelOffset + 4);
}

}  // namespace

namespace {

// Expected levels of a round trip: the ones at least one block in size.
u32 ReadableLevels(u32 format, ImgDims dims, u32 written) {
    const ImgDims block = ImgFmtGetBlockDims(format);
    u32 n = 0;
    while (n < written && (dims.x >> n) >= block.x && (dims.y >> n) >= block.y)
        ++n;
    return n;
}

struct AtexRoundTripCase {
    u32 format;
    ImgDims dims;
    u32 levels;
};

}  // namespace

// Every format the reader accepts, at sizes from 1 x 1 to 256 x 256, written then read back
// whole and one byte at a time.
TEST_F(AtexFixture, WriterThenReaderForEveryFormatWithACode) {
    std::mt19937 rng(1234);
    const ImgDims sizes[] = {{1, 1}, {13, 7}, {4, 4}, {36, 20}, {64, 64}, {256, 256}};
    for (u32 format = 0; format < GR_FORMATS; ++format) {
        const u32 bpp = ImgFmtGetBitsPerPixel(format);
        if (!ImgAtexFormatCode(format) || format == GR_FORMAT_P_8 || bpp == 64)
            continue;
        for (ImgDims dims : sizes) {
            SCOPED_TRACE(testing::Message() << "format " << format << " dims " << dims.x << "x" << dims.y);
            const u32 count = ImgCalcLevelCount(format, dims);
            const Levels levels = MakeLevels(format, dims, count, rng);
            const std::vector<u8> file = AtexWrite(levels, format, dims);
            const DecodeResult r = Decode(file);
            ASSERT_EQ(r.last, u32(IMG_DECODE_DONE)) << r.error;
            EXPECT_EQ(r.format, format);
            const u32 expected = ReadableLevels(format, dims, count);
            ASSERT_EQ(r.LevelResults(), expected);
            for (u32 l = 0; l < expected; ++l)
                ASSERT_EQ(r.Level(l), levels[l]) << "level " << l;
            if (dims.x == 36 || dims.x == 13) {
                const DecodeResult bytewise = Decode(file, 1);
                ASSERT_EQ(bytewise.last, u32(IMG_DECODE_DONE));
                EXPECT_EQ(bytewise.faces, r.faces);
                EXPECT_EQ(bytewise.consumed, r.consumed);
            }
        }
    }
}

TEST_F(AtexFixture, RandomChunkSplitsDecodeLikeTheWholeFile) {
    std::mt19937 rng(77);
    for (u32 format : {GR_FORMAT_DXT1, GR_FORMAT_DXT3, GR_FORMAT_DXT5, GR_FORMAT_DXTA, GR_FORMAT_ARGB_8888}) {
        const ImgDims dims{128, 64};
        const Levels levels = MakeLevels(format, dims, 4, rng);
        const std::vector<u8> file = AtexWrite(levels, format, dims);
        const DecodeResult whole = Decode(file);
        for (u32 chunk : {2u, 3u, 5u, 7u, 31u, 1000u}) {
            const DecodeResult split = Decode(file, chunk);
            EXPECT_EQ(split.faces, whole.faces) << format << " chunk " << chunk;
            EXPECT_EQ(split.last, u32(IMG_DECODE_DONE));
        }
    }
}

// The writer's sections, forced one at a time: which flag each sets and what stays raw.
TEST_F(AtexFixture, EachSectionIsWrittenWhenItPays) {
    struct Case {
        u32 format;
        u32 flag;
        void (*fill)(u8* block, u32 index);
    } cases[] = {
        {GR_FORMAT_DXT1, ATEX_LEVEL_TRANSPARENT,
         [](u8* b, u32 i) {
             ImgStream::Put16(b, 0x1000 + i);  // endpoint0 <= endpoint1: every pixel transparent
             ImgStream::Put16(b + 2, 0x2000);
             ImgStream::Put32(b + 4, 0xFFFFFFFF);
         }},
        {GR_FORMAT_DXT3, ATEX_LEVEL_EXPLICIT_ALPHA,
         [](u8* b, u32 i) {
             std::memset(b, (i & 1) ? 0 : 0x99, 8);
             ImgStream::Put32(b + 12, 0x1234 + i);  // colour blocks that are no solid candidates
         }},
        {GR_FORMAT_DXT5, ATEX_LEVEL_INTERP_ALPHA,
         [](u8* b, u32 i) {
             std::memset(b, 0, 8);
             b[0] = b[1] = u8(i & 1 ? 0 : 0x40);
             ImgStream::Put32(b + 12, 0x1234 + i);
         }},
        {GR_FORMAT_DXT5, ATEX_LEVEL_SOLID_COLOR,
         [](u8* b, u32) {
             for (u32 k = 0; k < 8; ++k)
                 b[k] = u8(k * 37 + 1);
             SolidBlock(b + 8, StableColor(0x00FF00, false), false);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flag);
        const ImgDims dims{32, 8};
        const u32 blockBytes = c.format == GR_FORMAT_DXT1 ? 8 : 16;
        std::vector<u8> level(16 * blockBytes);
        for (u32 i = 0; i < 16; ++i)
            c.fill(level.data() + i * blockBytes, i);
        const std::vector<u8> file = AtexWrite({level}, c.format, dims);
        EXPECT_EQ(LevelFlags(file), c.flag);
        const DecodeResult r = Decode(file);
        ASSERT_EQ(r.LevelResults(), 1u);
        if (c.flag == ATEX_LEVEL_TRANSPARENT) {
            // Stored as the level header and one word; the endpoints are not kept.
            EXPECT_EQ(ImgStream::Le32(file.data() + 12), 12u);
            for (u32 i = 0; i < 16; ++i)
                EXPECT_EQ(0, std::memcmp(r.Level(0).data() + 8 * i, TRANSPARENT_BLOCK, 8));
        } else {
            EXPECT_EQ(r.Level(0), level);
        }
    }
}

// Runs of 1, 2-17, 18 and 19 transparent blocks between raw ones, with the exact level size.
TEST_F(AtexFixture, RunLengthsAcrossTheirCodes) {
    std::mt19937 rng(5);
    for (u32 run : {1u, 2u, 9u, 17u, 18u, 19u, 36u, 37u}) {
        const u32 blocks = run + 2;
        std::vector<u8> level(8 * blocks);
        for (u8& b : level)
            b = u8(rng() | 1);  // odd bytes: indices never all ones with endpoint0 <= endpoint1... (checked below)
        for (u32 i = 0; i < blocks; ++i) {
            u8* b = level.data() + 8 * i;
            if (i >= 1 && i <= run) {
                std::memcpy(b, TRANSPARENT_BLOCK, 8);
            } else {
                ImgStream::Put32(b + 4, 0x12345678 + i);
            }
        }
        const std::vector<u8> file = AtexWrite({level}, GR_FORMAT_DXT1, ImgDims{4 * blocks, 4});
        // Bits: raw run (1 + 1), the transparent runs, raw run (1 + 1).
        u32 bits = 4;
        for (u32 left = run; left;) {
            const u32 l = left > 18 ? 18 : left;
            bits += (l == 1 ? 1 : l == 18 ? 2 : 6) + 1;
            left -= l;
        }
        EXPECT_EQ(ImgStream::Le32(file.data() + 12), 8 + 4 * ((bits + 31) / 32) + 16) << run;
        EXPECT_EQ(LevelFlags(file), u32(ATEX_LEVEL_TRANSPARENT));
        const DecodeResult r = Decode(file, 3);
        ASSERT_EQ(r.LevelResults(), 1u);
        EXPECT_EQ(r.Level(0), level) << run;
    }
}

// One transparent block then N raw ones: 360 raw blocks cost 62 bits (written), 361 cost 64
// bits, equal to the 64 the block saves (not written).
TEST_F(AtexFixture, SectionWhoseCostEqualsItsGainIsNotWritten) {
    for (u32 raw : {360u, 361u}) {
        std::vector<u8> level(8 * (raw + 1));
        std::memcpy(level.data(), TRANSPARENT_BLOCK, 8);
        for (u32 i = 1; i <= raw; ++i)
            ImgStream::Put32(level.data() + 8 * i + 4, i);
        const std::vector<u8> file = AtexWrite({level}, GR_FORMAT_DXT1, ImgDims{4 * (raw + 1), 4});
        EXPECT_EQ(LevelFlags(file), raw == 360 ? u32(ATEX_LEVEL_TRANSPARENT) : 0u) << raw;
        const DecodeResult r = Decode(file);
        ASSERT_EQ(r.LevelResults(), 1u);
        EXPECT_EQ(r.Level(0), level);
    }
}

TEST_F(AtexFixture, ExplicitAlphaOf0x5AIsNotUniformAndStaysRaw) {
    std::vector<u8> level(16 * 8);
    for (u32 i = 0; i < 8; ++i) {
        std::memset(level.data() + 16 * i, i < 4 ? 0x5A : 0x33, 8);
        ImgStream::Put32(level.data() + 16 * i + 12, 0x01020304u * (i + 1));
    }
    const std::vector<u8> file = AtexWrite({level}, GR_FORMAT_DXT3, ImgDims{32, 4});
    ASSERT_EQ(LevelFlags(file), u32(ATEX_LEVEL_EXPLICIT_ALPHA));
    // Header 3 (the common value), then runs: four others, four common.
    EXPECT_EQ(ImgStream::Le32(file.data() + 20) >> 28, 3u);
    // Raw parts A: the four 0x5A blocks.
    EXPECT_EQ(ImgStream::Le32(file.data() + 12), 8 + 4 + 4 * 8 + 8 * 8u);
    EXPECT_EQ(Decode(file).Level(0), level);
}

// Ties: among alphas the value that first reached the top count; among colours the smaller.
TEST_F(AtexFixture, TiesForTheCommonValue) {
    {
        std::vector<u8> level(16 * 4);
        const u8 values[4] = {0x33, 0x55, 0x55, 0x33};
        for (u32 i = 0; i < 4; ++i)
            std::memset(level.data() + 16 * i, values[i], 8);
        const std::vector<u8> file = AtexWrite({level}, GR_FORMAT_DXT3, ImgDims{16, 4});
        ASSERT_EQ(LevelFlags(file) & ATEX_LEVEL_EXPLICIT_ALPHA, u32(ATEX_LEVEL_EXPLICIT_ALPHA));
        EXPECT_EQ(ImgStream::Le32(file.data() + 20) >> 28, 5u);
    }
    {
        const u32 low = StableColor(0x102030, true), high = StableColor(0xE0C0A0, true);
        ASSERT_LT(low, high);
        std::vector<u8> level(8 * 4);
        const u32 colours[4] = {high, high, low, low};
        for (u32 i = 0; i < 4; ++i)
            SolidBlock(level.data() + 8 * i, colours[i], true);
        const std::vector<u8> file = AtexWrite({level}, GR_FORMAT_DXT1, ImgDims{16, 4});
        ASSERT_EQ(LevelFlags(file), u32(ATEX_LEVEL_SOLID_COLOR));
        EXPECT_EQ(ImgStream::Le32(file.data() + 20) >> 8, low);
        const DecodeResult r = Decode(file);
        EXPECT_EQ(r.Level(0), level);
    }
}

TEST_F(AtexFixture, SignaturesAndTheirFlags) {
    struct Case {
        const char* bytes;
        u32 flags;
    } cases[] = {
        {"ATEX", 0},
        {"CTEX", ATEX_FLAG_NO_AUTO_DOWNSIZE},
        {"ETEX", ATEX_FLAG_HAND_AUTHORED_MIPS},
        {"GTEX", ATEX_FLAG_NO_AUTO_DOWNSIZE | ATEX_FLAG_HAND_AUTHORED_MIPS},
        {"ATTX", 0},
        {"ATEC", ATEX_KIND_C},
        {"ATEP", ATEX_KIND_P},
        {"ATEU", ATEX_KIND_U},
        {"ETET", ATEX_KIND_T | ATEX_FLAG_HAND_AUTHORED_MIPS},
    };
    const std::vector<u8> pixels(4 * 4, 0x42);
    for (const Case& c : cases) {
        CAtexFileWriter w(ImgStream::Le32(reinterpret_cast<const u8*>(c.bytes)), ImgAtexFormatCode(GR_FORMAT_L_8), 4, 4);
        w.Level(0, pixels);
        const DecodeResult r = Decode(w.File());
        ASSERT_EQ(r.last, u32(IMG_DECODE_DONE)) << c.bytes << " " << r.error;
        EXPECT_EQ(r.flags, c.flags) << c.bytes;
        EXPECT_EQ(r.Level(0), pixels);
    }
    // The writer's side of the same table, and "ATTX" is never produced.
    for (u32 flags = 0; flags < 64; ++flags) {
        const u32 sig = ImgAtexMakeSignature(flags);
        EXPECT_TRUE(ImgAtexIsSignature(sig));
        EXPECT_NE(sig & ~6u, u32(ATEX_SIGNATURE_ATTX));
        const u32 kindBits = flags & (ATEX_KIND_C | ATEX_KIND_P | ATEX_KIND_U | ATEX_KIND_T);
        const u32 firstKind = kindBits & (~kindBits + 1);
        EXPECT_EQ(ImgAtexSignatureFlags(sig), firstKind | (flags & (ATEX_FLAG_NO_AUTO_DOWNSIZE | ATEX_FLAG_HAND_AUTHORED_MIPS)));
    }
    EXPECT_FALSE(ImgAtexIsSignature(0x58455442));  // "BTEX"
}

TEST_F(AtexFixture, HeaderErrors) {
    struct Case {
        u32 signature, code, width, height;
        const char* error;
    } cases[] = {
        {0x58455440, ImgAtexFormatCode(GR_FORMAT_L_8), 4, 4, "Unknown image file format"},  // "@TEX"
        {0x58455441, 0x55433137, 4, 4, "invalid image format"},  // the digits 17
        {0x58455441, 0x12345678, 4, 4, "invalid image format"},
        {0x58455441, 0x55433230, 4, 4, "GR_FORMAT_P_8 is deprecated"},
        {0x58455441, 0x55433031, 4, 4, "unsupported ATEX pixel size"},  // 8-byte pixels
        {0x58455441, 0x55433131, 4, 4, "unsupported ATEX pixel size"},
        {0x58455441, ImgAtexFormatCode(GR_FORMAT_DXT1), 0, 4, "invalid ATEX image size"},
        {0x58455441, ImgAtexFormatCode(GR_FORMAT_DXT1), 4, 0, "invalid ATEX image size"},
    };
    for (const Case& c : cases) {
        CAtexFileWriter w(c.signature, c.code, c.width, c.height);
        w.Level(0, std::vector<u8>(64));
        const DecodeResult r = Decode(w.File(), 1);
        EXPECT_EQ(r.last, u32(IMG_DECODE_ERROR)) << c.error;
        EXPECT_EQ(r.error, c.error);
    }
    CAtexFileWriter w(0x58455441, ImgAtexFormatCode(GR_FORMAT_L_8), 4, 4);
    w.Level(0, std::vector<u8>(16), 7);
    EXPECT_EQ(Decode(w.File()).error, "byte count for AtexLevel is too small");
    // Called directly, the reader checks the signature itself; every later call fails again.
    {
        ImgDecoder d{};
        d.fileSize = 16;
        d.platform = TARGET_PLATFORM_WIN32;
        ImgDecodeInit(&d);
        d.fileType = 0;
        ImgAtexDecodeStart(&d);
        const u8 bad[4] = {'B', 'T', 'E', 'X'};
        d.in = bad;
        d.inAvail = 4;
        EXPECT_EQ(ImgAtexDecode(&d), u32(IMG_DECODE_ERROR));
        EXPECT_STREQ(d.error, "invalid ATEX file signature");
        EXPECT_EQ(ImgAtexDecode(&d), u32(IMG_DECODE_ERROR));
        ImgDecodeRelease(&d);
    }
    // No format code: RG 1616F, D24, SHADOWMAP.
    for (u32 f : {GR_FORMAT_RG_1616F, GR_FORMAT_D24, GR_FORMAT_SHADOWMAP})
        EXPECT_EQ(ImgAtexFormatCode(f), 0u);
}

TEST_F(AtexFixture, WriterRefusalsLeaveTheOutputUntouched) {
    const std::vector<u8> pixels(8 * 8 * 8, 1);
    const u8* levels[1] = {pixels.data()};
    struct Case {
        u32 format;
        ImgDims dims;
        u32 count;
    } cases[] = {{GR_FORMAT_RG_1616F, {4, 4}, 1}, {GR_FORMAT_D24, {4, 4}, 1},   {GR_FORMAT_P_8, {4, 4}, 1},
                 {GR_FORMAT_ARGB_8888, {65536, 4}, 1}, {GR_FORMAT_ARGB_8888, {4, 0}, 1},
                 {GR_FORMAT_ARGB_8888, {4, 4}, 0}};
    for (const Case& c : cases) {
        TArray<u8> out;
        out.Add(0xEE);
        EXPECT_FALSE(ImgAtexWrite(levels, c.format, c.dims, c.count, out, TARGET_PLATFORM_WIN32, 0));
        ASSERT_EQ(out.Count(), 1u);
        EXPECT_EQ(out[0], 0xEE);
    }
}

TEST_F(AtexFixture, SmallDxtLevelsEndTheFile) {
    std::mt19937 rng(3);
    // 2 x 2: finished at once, no level read.
    {
        const Levels levels = MakeLevels(GR_FORMAT_DXT1, ImgDims{2, 2}, 2, rng);
        const DecodeResult r = Decode(AtexWrite(levels, GR_FORMAT_DXT1, ImgDims{2, 2}));
        EXPECT_EQ(r.last, u32(IMG_DECODE_DONE));
        EXPECT_EQ(r.LevelResults(), 0u);
    }
    // 8 x 8 with four levels stored: two are read.
    {
        const Levels levels = MakeLevels(GR_FORMAT_DXT5, ImgDims{8, 8}, 4, rng);
        const DecodeResult r = Decode(AtexWrite(levels, GR_FORMAT_DXT5, ImgDims{8, 8}));
        EXPECT_EQ(r.last, u32(IMG_DECODE_DONE));
        EXPECT_EQ(r.LevelResults(), 2u);
        EXPECT_EQ(r.levels, 2u);
        EXPECT_EQ(r.Level(1), levels[1]);
    }
}

// A loader that asks for one level gets one, and nothing is written past its buffers.
TEST_F(AtexFixture, ReaderStopsAtTheLevelCountAsked) {
    std::mt19937 rng(13);
    const Levels levels = MakeLevels(GR_FORMAT_ARGB_8888, ImgDims{16, 16}, 5, rng);
    const DecodeResult r = Decode(AtexWrite(levels, GR_FORMAT_ARGB_8888, ImgDims{16, 16}), 0, 1);
    EXPECT_EQ(r.last, u32(IMG_DECODE_DONE));
    EXPECT_EQ(r.LevelResults(), 1u);
    EXPECT_EQ(r.levels, 1u);
    EXPECT_EQ(r.Level(0), levels[0]);
}

TEST_F(AtexFixture, LevelWithFlagsZeroHasItsRawDataRightAfterItsHeader) {
    std::vector<u8> block(16);
    for (u32 i = 0; i < 16; ++i)
        block[i] = u8(0xA0 + i);
    CAtexFileWriter w(ATEX_SIGNATURE_ATEX, ImgAtexFormatCode(GR_FORMAT_DXT5), 4, 4);
    // Parts A, then the first and the second halves of parts B.
    w.Level(0, block);
    const DecodeResult r = Decode(w.File());
    ASSERT_EQ(r.LevelResults(), 1u);
    EXPECT_EQ(r.Level(0), block);
}

TEST_F(AtexFixture, BigEndianTargetSwapsTheHeaderWordsAndPixels) {
    std::vector<u8> pixels(2 * 2 * 4);
    for (u32 i = 0; i < pixels.size(); ++i)
        pixels[i] = u8(i + 1);
    const std::vector<u8> file = AtexWrite({pixels}, GR_FORMAT_ARGB_8888, ImgDims{2, 2}, 4);
    EXPECT_EQ(0, std::memcmp(file.data(), "XETA", 4));
    EXPECT_EQ(ImgStream::Le32(file.data() + 4), ByteSwap32(ImgAtexFormatCode(GR_FORMAT_ARGB_8888)));
    EXPECT_EQ(file[8], 0);
    EXPECT_EQ(file[9], 2);
    EXPECT_EQ(ImgStream::Le32(file.data() + 12), ByteSwap32(24));
    std::vector<u8> swapped = pixels;
    ByteSwapArray32(4, swapped.data());
    EXPECT_EQ(std::vector<u8>(file.begin() + 20, file.begin() + 36), swapped);
    const DecodeResult r = Decode(file, 0, 0, 4);
    ASSERT_EQ(r.last, u32(IMG_DECODE_DONE)) << r.error;
    EXPECT_EQ(r.dims.x, 2u);
    EXPECT_EQ(r.Level(0), swapped);  // the reader swaps header words only
    EXPECT_EQ(Decode(file).error, "Unknown image file format");
}

// A bit section that ends at the end of the file: the last run starts 2 bits before it.
TEST_F(AtexFixture, BitSectionAtTheEndOfTheFileDoesNotWaitForMore) {
    CAtexBits bits;
    for (u32 i = 0; i < 16; ++i) {
        bits.Run(1);
        bits.Put(1, 1);
    }
    CAtexFileWriter w(ATEX_SIGNATURE_ATEX, ImgAtexFormatCode(GR_FORMAT_DXT1), 64, 4);
    w.Level(ATEX_LEVEL_TRANSPARENT, bits.Bytes());
    for (u32 chunk : {0u, 1u}) {
        const DecodeResult r = Decode(w.File(), chunk);
        EXPECT_EQ(r.last, u32(IMG_DECODE_DONE));
        ASSERT_EQ(r.LevelResults(), 1u);
        for (u32 i = 0; i < 16; ++i)
            EXPECT_EQ(0, std::memcmp(r.Level(0).data() + 8 * i, TRANSPARENT_BLOCK, 8));
    }
}

namespace {

std::vector<u8> Part(u8 seed) {
    std::vector<u8> p(8);
    for (u32 i = 0; i < 8; ++i)
        p[i] = u8(seed + i);
    return p;
}

// An 8 x 8 DXT1 level of four blocks, byte-coded: one set of commons, a common run of two and a
// literal run of two.
std::vector<u8> RleDxt1File(u8 firstCode = 0) {
    CAtexRleStream s;
    for (u8 c = 0; c < 4; ++c)
        s.Bytes(Part(u8(0x10 * (c + 1))).data(), 8);
    s.Byte(firstCode ? firstCode : CAtexRleStream::Code(false, 0, 2, 2));
    s.Byte(CAtexRleStream::Code(true, 0, 0, 2));
    s.Bytes(Part(0xA0).data(), 8);
    s.Bytes(Part(0xB0).data(), 8);
    CAtexFileWriter w(ATEX_SIGNATURE_ATEX, ImgAtexFormatCode(GR_FORMAT_DXT1), 8, 8);
    w.Level(ATEX_LEVEL_RLE, s.Stored());
    return w.File();
}

}  // namespace

TEST_F(AtexFixture, ByteCodedDxt1LevelHasOneSetOfCommons) {
    const std::vector<u8> file = RleDxt1File();
    EXPECT_EQ(file.size(), 12 + 8 + 32 + 20u);  // 2 code bytes + 16 literal bytes, padded to 20
    std::vector<u8> expected;
    for (u8 seed : {0x30, 0x30, 0xA0, 0xB0}) {
        const std::vector<u8> p = Part(seed);
        expected.insert(expected.end(), p.begin(), p.end());
    }
    for (u32 chunk : {0u, 1u, 3u}) {
        const DecodeResult r = Decode(file, chunk);
        ASSERT_EQ(r.last, u32(IMG_DECODE_DONE)) << r.error;
        ASSERT_EQ(r.LevelResults(), 1u);
        EXPECT_EQ(r.Level(0), expected);
    }
}

// Both parts of DXT5 blocks, interleaved codes, long common runs; run through the job manager.
TEST_F(AtexFixture, ByteCodedTwoPartLevelThroughAJob) {
    JmStartup(nullptr);
    const u32 blocks = 64 * 2;  // 256 x 8
    // Part 1: 64 blocks of common 3, one literal, then 32 + 16 + 8 + 7 blocks of common 0;
    // part 0: all 128 blocks of common 1, between them.
    CAtexRleStream t;
    for (u32 part = 0; part < 2; ++part)
        for (u8 c = 0; c < 4; ++c)
            t.Bytes(Part(u8(0x40 * part + 0x10 * c)).data(), 8);
    t.Byte(CAtexRleStream::Code(false, 1, 3, 64));
    t.Byte(CAtexRleStream::Code(false, 0, 1, 128));
    t.Byte(CAtexRleStream::Code(true, 1, 0, 1));
    t.Bytes(Part(0xEE).data(), 8);
    for (u32 n : {32u, 16u, 8u, 7u})
        t.Byte(CAtexRleStream::Code(false, 1, 0, n));
    CAtexFileWriter w(ATEX_SIGNATURE_ATEX, ImgAtexFormatCode(GR_FORMAT_DXT5), 256, 8);
    w.Level(ATEX_LEVEL_RLE, t.Stored());
    const DecodeResult r = Decode(w.File(), 5);
    ASSERT_EQ(r.last, u32(IMG_DECODE_DONE)) << r.error;
    ASSERT_EQ(r.LevelResults(), 1u);
    const std::vector<u8>& level = r.Level(0);
    for (u32 b = 0; b < blocks; ++b) {
        const u8 part1Seed = b < 64 ? 0x70 : b == 64 ? 0xEE : 0x40;
        EXPECT_EQ(std::vector<u8>(level.begin() + 16 * b, level.begin() + 16 * b + 8), Part(0x10)) << b;
        EXPECT_EQ(std::vector<u8>(level.begin() + 16 * b + 8, level.begin() + 16 * b + 16), Part(part1Seed)) << b;
    }
    JmShutdown();
}

// On a job worker the byte-coded level runs inline: with one worker, waiting on a job of its
// own would never end.
TEST_F(AtexFixture, ByteCodedLevelOnAJobWorkerRunsInline) {
    JmSetupData setup;
    JmSetupDataInitDefault(&setup);
    setup.jobThreads = 1;
    JmStartup(&setup);
    struct Args {
        std::vector<u8> file;
        DecodeResult result;
    };
    auto* args = new Args{RleDxt1File(), {}};
    JmGroup* group = JmGroupCreate();
    JmJob* job = JmJobAlloc();
    JmJobReset(job, [](JmJob* j) -> u32 {
        Args* a;
        std::memcpy(&a, j->data, sizeof(a));
        EXPECT_TRUE(JmIsWorkerThread());
        a->result = Decode(a->file, 7);
        return 0;
    });
    std::memcpy(job->data, &args, sizeof(args));
    JmGroupAddJob(group, job);
    JmGroupWaitAndDestroy(group);
    JmJobFree(job);
    EXPECT_FALSE(JmIsWorkerThread());
    EXPECT_EQ(args->result.last, u32(IMG_DECODE_DONE)) << args->result.error;
    EXPECT_EQ(args->result.LevelResults(), 1u);
    delete args;
    JmShutdown();
}

TEST_F(AtexFixture, BadByteCodesFailWithoutWritingOutsideTheLevel) {
    const u8 codes[] = {
        0xFF,                                    // not a code
        CAtexRleStream::Code(false, 0, 0, 1024),  // 1024 blocks of four
        CAtexRleStream::Code(true, 0, 1, 2),     // literal naming a common value
        CAtexRleStream::Code(false, 1, 0, 1),    // part 1 of a one-part format
        CAtexRleStream::Code(false, 0, 0, 5),    // five of four blocks
    };
    for (u8 code : codes) {
        const DecodeResult r = Decode(RleDxt1File(code));
        EXPECT_EQ(r.last, u32(IMG_DECODE_ERROR)) << int(code);
        EXPECT_EQ(r.error, "invalid byte-coded ATEX level");
    }
}

namespace {

// The 16 pixels of a DXT3 block, alpha included.
std::vector<u32> Dxt3Pixels(const u8* block) {
    std::vector<u32> p(16);
    ImgDxtDecodeBlock(p.data(), block, IMG_DXT_ALPHA_EXPLICIT, IMG_DXT_COLOR_STRAIGHT);
    return p;
}

}  // namespace

// Border blocks are rebuilt mirrored from the block three positions inwards.
TEST_F(AtexFixture, TerrainBordersAreMirroredFromInnerBlocks) {
    std::mt19937 rng(11);
    std::vector<u8> blocks(64 * 64 * 16);
    for (u8& b : blocks)
        b = u8(rng());
    CAtexFileWriter w(ATEX_SIGNATURE_ATEX, ImgAtexFormatCode(GR_FORMAT_DXT3), 256, 256);
    w.Level(ATEX_LEVEL_TERRAIN_BORDERS, CAtexFileWriter::TerrainLevelData(blocks.data()));
    const DecodeResult r = Decode(w.File(), 97);
    ASSERT_EQ(r.last, u32(IMG_DECODE_DONE)) << r.error;
    ASSERT_GE(r.LevelResults(), 1u);
    const u8* out = r.Level(0).data();
    auto block = [&](const u8* base, u32 x, u32 y) { return base + 16 * (y * 64 + x); };
    // Inner blocks as stored.
    EXPECT_EQ(0, std::memcmp(block(out, 5, 7), block(blocks.data(), 5, 7), 16));
    // x = 31 from x = 28, left to right.
    {
        const std::vector<u32> got = Dxt3Pixels(block(out, 31, 10)), src = Dxt3Pixels(block(out, 28, 10));
        for (u32 y = 0; y < 4; ++y)
            for (u32 x = 0; x < 4; ++x)
                EXPECT_EQ(got[y * 4 + x], src[y * 4 + 3 - x]);
    }
    // (0, 0) from (3, 3), both ways; (40, 62) from (40, 61) top to bottom.
    {
        const std::vector<u32> got = Dxt3Pixels(block(out, 0, 0)), src = Dxt3Pixels(block(out, 3, 3));
        for (u32 y = 0; y < 4; ++y)
            for (u32 x = 0; x < 4; ++x)
                EXPECT_EQ(got[y * 4 + x], src[(3 - y) * 4 + 3 - x]);
        const std::vector<u32> got2 = Dxt3Pixels(block(out, 40, 62)), src2 = Dxt3Pixels(block(out, 40, 61));
        for (u32 y = 0; y < 4; ++y)
            for (u32 x = 0; x < 4; ++x)
                EXPECT_EQ(got2[y * 4 + x], src2[(3 - y) * 4 + x]);
    }
}

TEST_F(AtexFixture, TruncatedFilesAskForMoreAndNeverFail) {
    std::mt19937 rng(9);
    const Levels levels = MakeLevels(GR_FORMAT_DXT5, ImgDims{32, 16}, 3, rng);
    const std::vector<u8> file = AtexWrite(levels, GR_FORMAT_DXT5, ImgDims{32, 16});
    for (size_t cut = 1; cut < file.size(); cut += 7) {
        const std::vector<u8> part(file.begin(), file.begin() + cut);
        const DecodeResult r = Decode(part, 0, 0, TARGET_PLATFORM_WIN32, u32(file.size()));
        EXPECT_EQ(r.last, u32(IMG_DECODE_NEED_INPUT)) << cut;
    }
}

TEST(AtexByteSwapTest, Routines) {
    EXPECT_EQ(ByteSwap64(0x0102030405060708ull), 0x0807060504030201ull);
    u8 data[16];
    for (u32 i = 0; i < 16; ++i)
        data[i] = u8(i);
    ByteSwapArray16(8, data);
    EXPECT_EQ(data[0], 1);
    EXPECT_EQ(data[1], 0);
    ByteSwapArray16(8, data);
    ByteSwapArray64(2, data);
    EXPECT_EQ(data[0], 7);
    EXPECT_EQ(data[8], 15);
    ByteSwapArray64(2, data);
    ByteSwapArray32(4, data + 0);
    EXPECT_EQ(data[0], 3);
    EXPECT_EQ(data[4], 7);
}
