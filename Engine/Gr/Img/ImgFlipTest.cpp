#include "Engine/Gr/Img/Img.h"
#include "Engine/Gr/Img/ImgBltKernel.h"
#include "Engine/Gr/Img/ImgOps.h"

#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

// An image block of random bytes with its level table.
struct FlipImage {
    std::vector<std::vector<u8>> levels;
    std::vector<u8*> table;
    u32 format;
    ImgDims dims;

    FlipImage(u32 fmt, ImgDims d, u32 count, std::mt19937& random) : format(fmt), dims(d) {
        for (u32 n = 0; n < count; ++n) {
            levels.emplace_back(ImgCalcLevelBytes(fmt, d, n));
            for (u8& b : levels.back())
                b = u8(random());
        }
        for (auto& l : levels)
            table.push_back(l.data());
    }
    ImgDims Level(u32 n) const { return {(dims.x >> n) ? dims.x >> n : 1, (dims.y >> n) ? dims.y >> n : 1}; }
    // The levels flipped without decoding: block-aligned in the flipped directions, or single
    // blocks, up to the first level that is neither.
    u32 ExactLevels(u32 fx, u32 fy) const {
        const ImgDims block = ImgFmtGetBlockDims(format);
        u32 n = 0;
        for (; n < levels.size(); ++n) {
            const ImgDims d = Level(n);
            const bool aligned = !(fx && d.x % block.x) && !(fy && d.y % block.y);
            if (!aligned && (d.x > block.x || d.y > block.y))
                break;
        }
        return n;
    }
    bool Flip(u32 fx, u32 fy) { return ImgFlip(table.data(), format, dims.x, dims.y, u32(table.size()), fx, fy); }
};

std::vector<u32> Decoded(u32 format, const u8* bits, ImgDims dims) {
    ImgBltStartup();
    std::vector<u32> out(dims.x * dims.y);
    if (format == GR_FORMAT_ARGB_8888) {
        std::memcpy(out.data(), bits, out.size() * 4);
        return out;
    }
    const ImgBltKernel* k = ImgBltFindKernel(GR_FORMAT_ARGB_8888, format, 0);
    EXPECT_NE(nullptr, k);
    if (k)
        ImgBltKernelBlit(k, reinterpret_cast<u8*>(out.data()), i32(dims.x * 4), bits,
                         i32(ImgCalcLevelPitch(format, dims.x, 0)), dims);
    return out;
}

std::vector<u32> Mirrored(const std::vector<u32>& px, ImgDims dims, bool fx, bool fy) {
    std::vector<u32> out(px.size());
    for (u32 y = 0; y < dims.y; ++y)
        for (u32 x = 0; x < dims.x; ++x)
            out[(fy ? dims.y - 1 - y : y) * dims.x + (fx ? dims.x - 1 - x : x)] = px[y * dims.x + x];
    return out;
}

const u32 FLIP_FORMATS[] = {GR_FORMAT_L_8,  GR_FORMAT_RGB_565, GR_FORMAT_RGB_888, GR_FORMAT_ARGB_8888,
                            GR_FORMAT_DXT1, GR_FORMAT_DXT3,    GR_FORMAT_DXT5,    GR_FORMAT_DXTA,
                            GR_FORMAT_DXTL, GR_FORMAT_DXT2,    GR_FORMAT_DXT4};

TEST(ImgFlipTest, TwiceRestoresEveryAlignedLevel) {
    std::mt19937 random(1);
    const ImgDims sizes[] = {{16, 16}, {8, 4}, {4, 16}, {32, 8}, {12, 8}};
    for (u32 format : FLIP_FORMATS)
        for (ImgDims dims : sizes)
            for (u32 f = 1; f < 4; ++f) {
                FlipImage image(format, dims, ImgCalcLevelCount(format, dims), random);
                const auto before = image.levels;
                ASSERT_TRUE(image.Flip(f & 1, f >> 1)) << format << " " << dims.x << "x" << dims.y;
                ASSERT_TRUE(image.Flip(f & 1, f >> 1)) << format << " " << dims.x << "x" << dims.y;
                const u32 exact = image.ExactLevels(f & 1, f >> 1);
                EXPECT_GT(exact, 0u);
                for (u32 n = 0; n < exact; ++n)
                    EXPECT_TRUE(before[n] == image.levels[n])
                        << format << " " << dims.x << "x" << dims.y << " level " << n << " flags " << f;
            }
}

TEST(ImgFlipTest, DecodingAFlippedLevelEqualsFlippingTheDecodedPixels) {
    std::mt19937 random(2);
    const ImgDims sizes[] = {{8, 8}, {12, 4}, {5, 3}};
    for (u32 format : FLIP_FORMATS)
        for (ImgDims dims : sizes) {
            if ((ImgFmtClassify(format) & IMG_FMT_COMPRESSED) && (dims.x % 4 || dims.y % 4))
                continue;
            for (u32 f = 1; f < 4; ++f) {
                // Every level of the chain: whole-level moves and the single-block flips.
                FlipImage image(format, dims, ImgCalcLevelCount(format, dims), random);
                std::vector<std::vector<u32>> want;
                for (u32 n = 0; n < image.levels.size(); ++n)
                    want.push_back(Mirrored(Decoded(format, image.table[n], image.Level(n)), image.Level(n), f & 1, f >> 1));
                ASSERT_TRUE(image.Flip(f & 1, f >> 1)) << format << " " << dims.x << "x" << dims.y;
                for (u32 n = 0; n < image.ExactLevels(f & 1, f >> 1); ++n)
                    EXPECT_EQ(want[n], Decoded(format, image.table[n], image.Level(n)))
                        << format << " " << dims.x << "x" << dims.y << " level " << n << " flags " << f;
            }
        }
}

TEST(ImgFlipTest, WorkedBlocks) {
    std::mt19937 random(3);
    // 4x4 DXT1 flipped vertically: index bytes reversed, endpoints kept.
    FlipImage one(GR_FORMAT_DXT1, {4, 4}, 1, random);
    const std::vector<u8> was = one.levels[0];
    ASSERT_TRUE(one.Flip(0, 1));
    EXPECT_EQ(0, std::memcmp(was.data(), one.levels[0].data(), 4));
    for (u32 i = 0; i < 4; ++i)
        EXPECT_EQ(was[4 + i], one.levels[0][7 - i]);
    // 12x8 DXT5 flipped horizontally: the middle block column stays, its rows reversed.
    FlipImage wide(GR_FORMAT_DXT5, {12, 8}, 1, random);
    const std::vector<u8> before = wide.levels[0];
    ASSERT_TRUE(wide.Flip(1, 0));
    for (u32 row = 0; row < 2; ++row) {
        const u8* a = before.data() + row * 48 + 16;
        const u8* b = wide.levels[0].data() + row * 48 + 16;
        EXPECT_EQ(0, std::memcmp(a, b, 2));        // alpha endpoints
        EXPECT_EQ(0, std::memcmp(a + 8, b + 8, 4));  // colour endpoints
        for (u32 i = 0; i < 4; ++i)
            for (u32 x = 0; x < 4; ++x)
                EXPECT_EQ((a[12 + i] >> (2 * x)) & 3, (b[12 + i] >> (2 * (3 - x))) & 3);
        // The outer blocks exchanged places.
        EXPECT_EQ(0, std::memcmp(before.data() + row * 48, wide.levels[0].data() + row * 48 + 32, 2));
    }
    // Single-block levels move only the pixels inside the level: a 2x1 level flipped
    // horizontally exchanges texels 0 and 1 and leaves the other 14.
    FlipImage tiny(GR_FORMAT_DXT1, {2, 1}, 1, random);
    const u32 idx = u32(tiny.levels[0][4]) | u32(tiny.levels[0][5]) << 8 | u32(tiny.levels[0][6]) << 16 |
                    u32(tiny.levels[0][7]) << 24;
    ASSERT_TRUE(tiny.Flip(1, 1));
    const u32 now = u32(tiny.levels[0][4]) | u32(tiny.levels[0][5]) << 8 | u32(tiny.levels[0][6]) << 16 |
                    u32(tiny.levels[0][7]) << 24;
    EXPECT_EQ((idx & ~15u) | (idx & 3) << 2 | (idx >> 2 & 3), now);
    // An RGB 888 image of odd height flipped both ways keeps its centre pixel and reverses its
    // middle row.
    FlipImage odd(GR_FORMAT_RGB_888, {5, 3}, 1, random);
    const std::vector<u8> o = odd.levels[0];
    ASSERT_TRUE(odd.Flip(1, 1));
    for (u32 x = 0; x < 5; ++x)
        EXPECT_EQ(0, std::memcmp(o.data() + 15 + 3 * x, odd.levels[0].data() + 15 + 3 * (4 - x), 3));
    // No flag: nothing done.
    const auto keep = odd.levels;
    EXPECT_TRUE(odd.Flip(0, 0));
    EXPECT_EQ(keep, odd.levels);
}

// 12x6 DXT1 flipped vertically: every level goes through ARGB 8888 and is re-encoded.
TEST(ImgFlipTest, LevelsOffTheBlockGridGoThroughArgb) {
    // A smooth image, so that re-encoding is close.
    const ImgDims dims{12, 6};
    std::vector<u32> argb(12 * 6);
    for (u32 y = 0; y < 6; ++y)
        for (u32 x = 0; x < 12; ++x)
            argb[y * 12 + x] = 0xFF000000u | (8 * y) << 16 | (6 * x) << 8 | 0x40;
    std::mt19937 random(4);
    FlipImage image(GR_FORMAT_DXT1, dims, 4, random);
    // Level 0 from the image; smaller levels stay random bytes (decoded, flipped, re-encoded).
    ImgBltStartup();
    ImgBltKernelBlit(ImgBltFindKernel(GR_FORMAT_DXT1, GR_FORMAT_ARGB_8888, 0), image.table[0], 24,
                     reinterpret_cast<const u8*>(argb.data()), 48, dims);
    const std::vector<u32> before = Decoded(GR_FORMAT_DXT1, image.table[0], dims);
    ASSERT_TRUE(image.Flip(0, 1));
    const std::vector<u32> after = Decoded(GR_FORMAT_DXT1, image.table[0], dims);
    const std::vector<u32> want = Mirrored(before, dims, false, true);
    for (u32 i = 0; i < want.size(); ++i)
        for (u32 shift : {0u, 8u, 16u, 24u})
            EXPECT_LE(std::abs(i32((want[i] >> shift) & 255) - i32((after[i] >> shift) & 255)), 24) << i;
    // The 8x4 chain takes the whole-level path at level 0 and single blocks below: byte moves.
    FlipImage chain(GR_FORMAT_DXT1, {8, 4}, 4, random);
    const auto was = chain.levels;
    ASSERT_TRUE(chain.Flip(0, 1));
    ASSERT_TRUE(chain.Flip(0, 1));
    EXPECT_EQ(was, chain.levels);
}

TEST(ImgFlipTest, FormatsWithoutAFlipAreRefused) {
    std::mt19937 random(5);
    for (u32 format : {u32(GR_FORMAT_DXTN), u32(GR_FORMAT_3DC), u32(GR_FORMAT_ARGB_16161616F), u32(GR_FORMAT_RG_3232F), 40u}) {
        const u32 f = format < GR_FORMATS ? format : GR_FORMAT_DXT5;
        FlipImage image(f, {8, 8}, 2, random);
        image.format = format;
        const auto before = image.levels;
        Testing::CLogCapture log;
        EXPECT_FALSE(image.Flip(1, 0)) << format;
        EXPECT_EQ(before, image.levels);
        EXPECT_EQ(1u, log.Lines(LOG_ERROR).size());
    }
    // A missing level refuses before touching any.
    FlipImage image(GR_FORMAT_DXT5, {8, 8}, 3, random);
    const auto before = image.levels;
    image.table[2] = nullptr;
    Testing::CLogCapture log;
    EXPECT_FALSE(image.Flip(1, 1));
    EXPECT_EQ(before, image.levels);
    EXPECT_EQ(1u, log.Lines(LOG_ERROR).size());
}

}  // namespace
