#include "Engine/Gr/Img/Composite/ImgComposite.h"

#include "Engine/Gr/Img/Img.h"
#include "Engine/Gr/Img/ImgDxt.h"

#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

void ColorBlock(u8* b, u16 c0, u16 c1, u32 indices) {
    b[0] = u8(c0);
    b[1] = u8(c0 >> 8);
    b[2] = u8(c1);
    b[3] = u8(c1 >> 8);
    std::memcpy(b + 4, &indices, 4);
}

void AlphaBlock(u8* b, u8 a0, u8 a1, u32 index) {
    b[0] = a0;
    b[1] = a1;
    u64 bits = 0;
    for (u32 t = 0; t < 16; ++t)
        bits |= u64(index) << (3 * t);
    for (u32 i = 0; i < 6; ++i)
        b[2 + i] = u8(bits >> (8 * i));
}

std::vector<u32> DecodeDxt5(const u8* block) {
    std::vector<u32> out(16);
    ImgDxtDecodeBlock(out.data(), block, IMG_DXT_ALPHA_INTERPOLATED, IMG_DXT_COLOR_STRAIGHT);
    return out;
}

// One 4x4 composite of a single block with the given passes.
bool OneBlock(u8 dest[16], const u8 source[16], u32 passCount, const u8* const* masks, const f32 (*params)[5],
              const u32* flags) {
    return ImgComposite(dest, source, {0, 0}, {4, 4}, {0, 0, 4, 4}, {4, 4}, passCount, masks, params, flags);
}

TEST(ImgCompositeTest, NeutralParametersGiveTheIdentity) {
    ImgCompositeMatrix m;
    ImgCompositePassMatrix(&m, 0, 1, 0, 1, 1);
    for (u32 r = 0; r < 3; ++r)
        for (u32 c = 0; c < 4; ++c)
            EXPECT_NEAR(r == c ? 1.0 : 0.0, m.m[r][c], 1e-5) << r << "," << c;
    // Contrast -1 inverts every channel: x -> 1 - x.
    ImgCompositePassMatrix(&m, 0, -1, 0, 1, 1);
    for (u32 r = 0; r < 3; ++r) {
        EXPECT_NEAR(-1.0, m.m[r][r], 1e-5);
        EXPECT_NEAR(1.0, m.m[r][3], 1e-5);
    }
}

TEST(ImgCompositeTest, OpaqueMaskTransformsEndpoints) {
    u8 source[16], dest[16], mask[8];
    AlphaBlock(source, 255, 0, 0);
    ColorBlock(source + 8, 0xF800, 0x001F, 0x1B1B1B1B);  // red over blue, four-colour
    std::memset(dest, 0x33, 16);
    AlphaBlock(mask, 255, 0, 0);
    const u8* masks[1] = {mask};
    const f32 identity[1][5] = {{0, 1, 0, 1, 1}};
    u32 flags[1] = {0x80};
    ASSERT_TRUE(OneBlock(dest, source, 1, masks, identity, flags));
    EXPECT_EQ(0, std::memcmp(dest + 8, source + 8, 8));
    EXPECT_EQ(0x33, dest[0]);  // no merge mark: the alpha block stays
    // Inverting swaps the endpoints' order: they come back swapped, indices XOR 0x55555555.
    const f32 invert[1][5] = {{0, -1, 0, 1, 1}};
    ASSERT_TRUE(OneBlock(dest, source, 1, masks, invert, flags));
    const u32 c0 = u32(dest[8]) | u32(dest[9]) << 8, c1 = u32(dest[10]) | u32(dest[11]) << 8;
    EXPECT_EQ(0xFFE0u, c0);  // inverted blue: yellow
    EXPECT_EQ(0x07FFu, c1);  // inverted red: cyan
    u32 indices;
    std::memcpy(&indices, dest + 12, 4);
    EXPECT_EQ(0x1B1B1B1Bu ^ 0x55555555u, indices);
    // Endpoints that meet make every index 0.
    ColorBlock(source + 8, 0x8410, 0x8410, 0xE4E4E4E4);
    ASSERT_TRUE(OneBlock(dest, source, 1, masks, invert, flags));
    std::memcpy(&indices, dest + 12, 4);
    EXPECT_EQ(0u, indices);
    // Without the transform bit, an opaque mask copies the colour block.
    flags[0] = 0;
    ColorBlock(source + 8, 0x1234, 0x0123, 0xABCDEF01);
    ASSERT_TRUE(OneBlock(dest, source, 1, masks, identity, flags));
    EXPECT_EQ(0, std::memcmp(dest + 8, source + 8, 8));
}

TEST(ImgCompositeTest, TransparentMasksAndWhiteModulationLeaveTheBlock) {
    std::mt19937 random(2);
    u8 source[16], dest[16], before[16], clear[8], opaque[8];
    for (u8& b : source)
        b = u8(random());
    for (u8& b : dest)
        b = u8(random());
    std::memcpy(before, dest, 16);
    AlphaBlock(clear, 0, 0, 5);
    AlphaBlock(opaque, 255, 255, 3);
    const f32 params[2][5] = {{0, 1, 0, 1, 1}, {0, 1, 0, 1, 1}};
    // A mask all 0 leaves the block; a 130 pass in it sets no merge mark.
    const u8* masks[2] = {clear, clear};
    const u32 flags[2] = {130, 0x80};
    ASSERT_TRUE(OneBlock(dest, source, 2, masks, params, flags));
    EXPECT_EQ(0, std::memcmp(dest, before, 16));
    // Pass 0 modulating by a pure white source (endpoint0 0xFFFF, indices 0) does nothing.
    ColorBlock(source + 8, 0xFFFF, 0x1234, 0);
    const u8* none[1] = {nullptr};
    const u32 modulate[1] = {80};
    ASSERT_TRUE(OneBlock(dest, source, 1, none, params, modulate));
    EXPECT_EQ(0, std::memcmp(dest, before, 16));
    // An opaque later pass replaces the earlier ones: only its colour block is left.
    const u8* both[2] = {opaque, opaque};
    const u32 copy[2] = {0x80, 0};
    ColorBlock(source + 8, 0x4321, 0x1234, 0x99999999);
    ASSERT_TRUE(OneBlock(dest, source, 2, both, params, copy));
    EXPECT_EQ(0, std::memcmp(dest + 8, source + 8, 8));
    // Pass 0 replacing takes the source's alpha block and colours.
    const u32 replace[1] = {200};
    std::memcpy(dest, before, 16);
    ASSERT_TRUE(OneBlock(dest, source, 1, none, params, replace));
    EXPECT_EQ(0, std::memcmp(dest, source, 16));
}

TEST(ImgCompositeTest, AlphaMergeTable) {
    struct Case {
        u8 s, d, want;
    };
    const Case cases[] = {
        {200, 10, 200}, {128, 250, 128}, {127, 128, 128}, {0, 200, 200},
        {100, 100, 100 + 155 * 100 / 255}, {0, 0, 0}, {127, 0, 127}, {64, 127, 127 + 128 * 64 / 255},
    };
    u8 mask[8];
    AlphaBlock(mask, 255, 0, 0);
    const u8* masks[2] = {nullptr, mask};
    const f32 params[2][5] = {{0, 1, 0, 1, 1}, {0, 1, 0, 1, 1}};
    for (const Case& c : cases) {
        u8 source[16], dest[16];
        AlphaBlock(source, c.s, c.s, 0);
        ColorBlock(source + 8, 0xF800, 0x001F, 0);
        AlphaBlock(dest, c.d, c.d, 0);
        ColorBlock(dest + 8, 0x07E0, 0x001F, 0);
        // Pass 0 modulates (no merge), pass 1 merges through an opaque mask.
        const u32 flags[2] = {80, 130};
        ASSERT_TRUE(OneBlock(dest, source, 2, masks, params, flags));
        for (u32 v : DecodeDxt5(dest))
            EXPECT_EQ(u32(c.want), v >> 24) << u32(c.s) << " over " << u32(c.d);
    }
}

TEST(ImgCompositeTest, ClipsAtTheDestinationsRightEdge) {
    std::mt19937 random(3);
    // An 8x4 source at x = 4 of an 8x4 destination: one block composed, the rest untouched.
    std::vector<u8> source(32), dest(32), before;
    for (u8& b : source)
        b = u8(random());
    for (u8& b : dest)
        b = u8(random());
    before = dest;
    u8 mask[16];
    AlphaBlock(mask, 255, 0, 0);
    AlphaBlock(mask + 8, 255, 0, 0);
    const u8* masks[1] = {mask};
    const f32 params[1][5] = {{0, 1, 0, 1, 1}};
    const u32 flags[1] = {0};
    ASSERT_TRUE(ImgComposite(dest.data(), source.data(), {4, 0}, {8, 4}, {0, 0, 8, 4}, {8, 4}, 1, masks, params, flags));
    EXPECT_EQ(0, std::memcmp(dest.data(), before.data(), 16));
    EXPECT_EQ(0, std::memcmp(dest.data() + 16, before.data() + 16, 8));  // the alpha block stays
    EXPECT_EQ(0, std::memcmp(dest.data() + 24, source.data() + 8, 8));
}

TEST(ImgCompositeTest, GeometryOffTheGridIsRefused) {
    std::vector<u8> source(64, 1), dest(64, 2), before = dest;
    u8 mask[32] = {};
    const u8* masks[1] = {mask};
    const f32 params[1][5] = {{0, 1, 0, 1, 1}};
    const u32 flags[1] = {0};
    struct Case {
        ImgPos pos;
        ImgDims destDims;
        ImgRect rect;
        ImgDims sourceDims;
        u32 passes;
    };
    const Case cases[] = {
        {{2, 0}, {8, 8}, {0, 0, 4, 4}, {8, 8}, 1},   // destination position
        {{0, 0}, {6, 8}, {0, 0, 4, 4}, {8, 8}, 1},   // destination width
        {{0, 0}, {8, 8}, {0, 1, 4, 4}, {8, 8}, 1},   // source rectangle
        {{0, 0}, {8, 8}, {0, 0, 4, 6}, {8, 8}, 1},   // source rectangle end
        {{0, 0}, {8, 8}, {0, 0, 4, 4}, {8, 10}, 1},  // source height
        {{12, 0}, {8, 8}, {0, 0, 4, 4}, {8, 8}, 1},  // past the destination
        {{0, 0}, {8, 8}, {0, 0, 12, 4}, {8, 8}, 1},  // past the source
        {{0, 0}, {8, 8}, {0, 0, 4, 4}, {8, 8}, 0},   // no pass
        {{0, 0}, {8, 8}, {0, 0, 4, 4}, {8, 8}, 6},   // too many
    };
    for (const Case& c : cases) {
        Testing::CLogCapture log;
        const u8* many[6] = {mask, mask, mask, mask, mask, mask};
        const f32 p6[6][5] = {};
        const u32 f6[6] = {};
        EXPECT_FALSE(ImgComposite(dest.data(), source.data(), c.pos, c.destDims, c.rect, c.sourceDims, c.passes,
                                  c.passes > 1 ? many : masks, c.passes > 1 ? p6 : params, c.passes > 1 ? f6 : flags));
        EXPECT_EQ(before, dest);
        EXPECT_EQ(1u, log.Lines(LOG_ERROR).size());
    }
    // A pass that reads its mask must have one.
    const u8* none[1] = {nullptr};
    Testing::CLogCapture log;
    EXPECT_FALSE(ImgComposite(dest.data(), source.data(), {0, 0}, {8, 8}, {0, 0, 8, 8}, {8, 8}, 1, none, params, flags));
    EXPECT_EQ(before, dest);
}

// The image layer's composite service: colour shifts are the parameters' float bits and the
// two 16-bit options the source's dimensions.
TEST(ImgCompositeTest, ServiceEntryCarriesTheJobRecord) {
    ImgCompositeStartup();
    std::vector<u8> source(32), dest(32, 0x11);
    for (u32 i = 0; i < 32; ++i)
        source[i] = u8(i * 7);
    ColorBlock(source.data() + 8, 0xF800, 0x001F, 0x1B1B1B1B);
    u8 mask[16];
    AlphaBlock(mask, 255, 0, 0);
    AlphaBlock(mask + 8, 0, 0, 0);
    ImgCompositeArgs args = {};
    args.destBits = dest.data();
    args.destDims[0] = 8;
    args.destDims[1] = 4;
    args.sourceBits = source.data();
    args.sourceRect = {0, 0, 8, 4};
    args.option1 = 8;
    args.option2 = 4;
    args.passCount = 1;
    args.masks[0] = mask;
    // Contrast -1 inverts: red and blue become cyan and yellow, swapped into order.
    const f32 invert[5] = {0, -1, 0, 1, 1};
    std::memcpy(args.colorShifts[0], invert, sizeof(invert));
    args.passFlags[0] = 0x80;
    ImgComposite(args);
    u8 want[8];
    ColorBlock(want, 0xFFE0, 0x07FF, 0x1B1B1B1B ^ 0x55555555);
    EXPECT_EQ(0, std::memcmp(dest.data() + 8, want, 8));  // opaque mask
    EXPECT_EQ(0x11, dest[24]);                            // clear mask: untouched
    ImgServiceSetComposite(nullptr);
}

}  // namespace
