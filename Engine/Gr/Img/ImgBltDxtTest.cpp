#include "Engine/Gr/Img/Img.h"
#include "Engine/Gr/Img/ImgBltKernel.h"

#include "Testing/Testing.h"

#include <gtest/gtest.h>
#include <squish.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Decodes one block area of dims through the registered (dest, source) kernel into a buffer of
// `pitch` bytes a row, guarded by sentinels; returns the buffer.
std::vector<u8> Decode(u32 dest, u32 source, const u8* blocks, ImgDims dims, u32 blockPitch, u32 pitch, u32 rows) {
    ImgBltStartup();
    const ImgBltKernel* kernel = ImgBltFindKernel(dest, source, 0);
    EXPECT_NE(nullptr, kernel);
    std::vector<u8> out(pitch * rows, 0xA5);
    if (kernel)
        ImgBltKernelBlit(kernel, out.data(), i32(pitch), blocks, i32(blockPitch), dims);
    return out;
}

u32 Word(const std::vector<u8>& v, u32 offset) {
    u32 w;
    std::memcpy(&w, v.data() + offset, 4);
    return w;
}

u32 Half(const std::vector<u8>& v, u32 offset) {
    return u32(v[offset]) | u32(v[offset + 1]) << 8;
}

// A colour block: c0, c1 and one index for every texel.
void ColorBlock(u8* b, u16 c0, u16 c1, u32 index) {
    b[0] = u8(c0);
    b[1] = u8(c0 >> 8);
    b[2] = u8(c1);
    b[3] = u8(c1 >> 8);
    std::memset(b + 4, int(index * 0x55), 4);
}

// An interpolated alpha block with every index equal.
void AlphaBlock(u8* b, u8 a0, u8 a1, u32 index) {
    b[0] = a0;
    b[1] = a1;
    u64 bits = 0;
    for (u32 t = 0; t < 16; ++t)
        bits |= u64(index) << (3 * t);
    for (u32 i = 0; i < 6; ++i)
        b[2 + i] = u8(bits >> (8 * i));
}

TEST(ImgBltDxtTest, Dxt1ThreeColourTexels) {
    // c0 <= c1: three-colour mode; index 3 is the transparent texel.
    u8 block[8];
    ColorBlock(block, 0x001F, 0xF800, 3);  // blue, red
    const ImgDims d{4, 4};
    std::vector<u8> out = Decode(GR_FORMAT_ARGB_1555, GR_FORMAT_DXT1, block, d, 8, 8, 4);
    for (u32 t = 0; t < 16; ++t)
        EXPECT_EQ(0u, Half(out, 2 * t) & 0x8000);
    out = Decode(GR_FORMAT_RGB_565, GR_FORMAT_DXT1, block, d, 8, 8, 4);
    // The average of red and blue: (255 + 0 + 1) / 2 = 128 in both.
    EXPECT_EQ(0x8010u, Half(out, 0));
    out = Decode(GR_FORMAT_ARGB_8888, GR_FORMAT_DXT1, block, d, 8, 16, 4);
    EXPECT_EQ(0x00800080u, Word(out, 0));
    out = Decode(GR_FORMAT_A_8, GR_FORMAT_DXT1, block, d, 8, 4, 4);
    EXPECT_EQ(0, out[5]);
    ColorBlock(block, 0x001F, 0xF800, 2);
    out = Decode(GR_FORMAT_ARGB_1555, GR_FORMAT_DXT1, block, d, 8, 8, 4);
    EXPECT_EQ(0xC010u, Half(out, 0));
    out = Decode(GR_FORMAT_A_8, GR_FORMAT_DXT1, block, d, 8, 4, 4);
    EXPECT_EQ(255, out[15]);
    ColorBlock(block, 0xFFFF, 0, 1);
    out = Decode(GR_FORMAT_L_8, GR_FORMAT_DXT1, block, d, 8, 4, 4);
    EXPECT_EQ(0, out[0]);
    ColorBlock(block, 0xFFFF, 0, 0);
    out = Decode(GR_FORMAT_L_8, GR_FORMAT_DXT1, block, d, 8, 4, 4);
    EXPECT_EQ(ImgBltLuminance(0xFFFFFF), out[0]);
}

TEST(ImgBltDxtTest, WorkedTexelsOfTheOtherMembers) {
    const ImgDims d{4, 4};
    u8 block[16];
    // DXT5: a0 = 255, a1 = 0 and every index 1 gives alpha 0.
    AlphaBlock(block, 255, 0, 1);
    ColorBlock(block + 8, 0xFFFF, 0, 0);
    EXPECT_EQ(0x00FFFFFFu, Word(Decode(GR_FORMAT_ARGB_8888, GR_FORMAT_DXT5, block, d, 16, 16, 4), 0));
    EXPECT_EQ(0x0FFFu, Half(Decode(GR_FORMAT_ARGB_4444, GR_FORMAT_DXT5, block, d, 16, 8, 4), 0));
    // a0 <= a1: entries 6 and 7 are 0 and 255.
    AlphaBlock(block, 10, 20, 7);
    EXPECT_EQ(0xFFFFFFFFu, Word(Decode(GR_FORMAT_ARGB_8888, GR_FORMAT_DXT5, block, d, 16, 16, 4), 0));
    AlphaBlock(block, 10, 20, 6);
    EXPECT_EQ(0x00FFFFFFu, Word(Decode(GR_FORMAT_ARGB_8888, GR_FORMAT_DXT5, block, d, 16, 16, 4), 0));

    // DXT2: colour (64, 32, 0) premultiplied with alpha nibble 8 (136) gives (120, 60, 0). A
    // palette end of 5-bit red 8 reads 66, which gives 124.
    EXPECT_EQ(0x88783C00u, ImgBltUnpremultiply(0x88402000u));
    EXPECT_EQ(0x00402000u, ImgBltUnpremultiply(0x00402000u));
    EXPECT_EQ(0x10FFFF00u, ImgBltUnpremultiply(0x10804000u));
    std::memset(block, 0x88, 8);
    ColorBlock(block + 8, u16((64 >> 3) << 11 | (32 >> 2) << 5), 0, 0);
    EXPECT_EQ(0x887C3C00u, Word(Decode(GR_FORMAT_ARGB_8888, GR_FORMAT_DXT2, block, d, 16, 16, 4), 0));
    EXPECT_EQ(0x8740u, Half(Decode(GR_FORMAT_ARGB_4444, GR_FORMAT_DXT2, block, d, 16, 8, 4), 0));
    // DXT3 keeps its stored nibble.
    EXPECT_EQ(0x88422000u, Word(Decode(GR_FORMAT_ARGB_8888, GR_FORMAT_DXT3, block, d, 16, 16, 4), 0));
    EXPECT_EQ(0x8420u, Half(Decode(GR_FORMAT_ARGB_4444, GR_FORMAT_DXT3, block, d, 16, 8, 4), 0));
    // DXT4 un-premultiplies by the interpolated alpha.
    AlphaBlock(block, 136, 0, 0);
    EXPECT_EQ(0x887C3C00u, Word(Decode(GR_FORMAT_ARGB_8888, GR_FORMAT_DXT4, block, d, 16, 16, 4), 0));
    EXPECT_EQ(0x8740u, Half(Decode(GR_FORMAT_ARGB_4444, GR_FORMAT_DXT4, block, d, 16, 8, 4), 0));

    // DXTL: colour (255, 128, 0) with alpha 128 gives (128, 64, 0), opaque. Green 128 is the
    // four-colour entry 2 between 6-bit 32 (130) and 31 (125).
    AlphaBlock(block, 128, 0, 0);
    ColorBlock(block + 8, u16(31 << 11 | 32 << 5), u16(31 << 11 | 31 << 5), 2);
    EXPECT_EQ(0xFF804000u, Word(Decode(GR_FORMAT_ARGB_8888, GR_FORMAT_DXTL, block, d, 16, 16, 4), 0));
    EXPECT_EQ(u32(16 << 11 | 16 << 5), Half(Decode(GR_FORMAT_RGB_565, GR_FORMAT_DXTL, block, d, 16, 8, 4), 0));

    // DXTA: the alpha with white; 4444 keeps the alpha nibble.
    AlphaBlock(block, 0x44, 0, 0);
    EXPECT_EQ(0x44FFFFFFu, Word(Decode(GR_FORMAT_ARGB_8888, GR_FORMAT_DXTA, block, d, 8, 16, 4), 0));
    EXPECT_EQ(0x4FFFu, Half(Decode(GR_FORMAT_ARGB_4444, GR_FORMAT_DXTA, block, d, 8, 8, 4), 0));

    // Normals: bytes (128, 128) give blue 255; (255, 128) give 143.
    AlphaBlock(block, 128, 0, 0);
    AlphaBlock(block + 8, 128, 0, 0);
    EXPECT_EQ(0xFF8080FFu, Word(Decode(GR_FORMAT_ARGB_8888, GR_FORMAT_3DC, block, d, 16, 16, 4), 0));
    AlphaBlock(block, 128, 0, 0);
    AlphaBlock(block + 8, 255, 0, 0);
    EXPECT_EQ(0xFFFF808Fu, Word(Decode(GR_FORMAT_ARGB_8888, GR_FORMAT_3DC, block, d, 16, 16, 4), 0));
    // DXTN: x in the alpha block, y in the colour block's green (128 as above).
    AlphaBlock(block, 255, 0, 0);
    ColorBlock(block + 8, u16(32 << 5), u16(31 << 5), 2);
    EXPECT_EQ(0xFFFF808Fu, Word(Decode(GR_FORMAT_ARGB_8888, GR_FORMAT_DXTN, block, d, 16, 16, 4), 0));
    AlphaBlock(block, 128, 0, 0);
    EXPECT_EQ(0xFF8080FFu, Word(Decode(GR_FORMAT_ARGB_8888, GR_FORMAT_DXTN, block, d, 16, 16, 4), 0));
    // Green 130 (6-bit 32): y = 0.015625, z just below 1, blue 254 by truncation.
    ColorBlock(block + 8, u16(32 << 5), 0, 0);
    EXPECT_EQ(0xFF8082FEu, Word(Decode(GR_FORMAT_ARGB_8888, GR_FORMAT_DXTN, block, d, 16, 16, 4), 0));
}

TEST(ImgBltDxtTest, ColourOnlyBlocksWithC0NotAboveC1UseThreeColours) {
    // Kept as this path decodes it: a DXT5 colour block with c0 <= c1 in three-colour mode,
    // where a device would use four colours.
    u8 block[16];
    AlphaBlock(block, 255, 255, 0);
    ColorBlock(block + 8, 0x001F, 0xF800, 3);
    EXPECT_EQ(0xFF800080u, Word(Decode(GR_FORMAT_ARGB_8888, GR_FORMAT_DXT5, block, ImgDims{4, 4}, 16, 16, 4), 0));
}

TEST(ImgBltDxtTest, SmallAreasWriteOnlyTheirTexels) {
    u8 blocks[16 * 2];
    for (u32 i = 0; i < sizeof(blocks); ++i)
        blocks[i] = u8(i * 37 + 5);
    for (u32 w = 1; w <= 6; ++w) {
        for (u32 h = 1; h <= 3; ++h) {
            const u32 pitch = 40;
            std::vector<u8> out = Decode(GR_FORMAT_ARGB_8888, GR_FORMAT_DXT5, blocks, ImgDims{w, h}, 32, pitch, 5);
            for (u32 y = 0; y < 5; ++y)
                for (u32 x = 0; x < pitch; ++x)
                    if (y >= h || x >= 4 * w) {
                        ASSERT_EQ(0xA5, out[y * pitch + x]) << w << "x" << h << " at " << x << "," << y;
                    }
        }
    }
}

// Reference decodes through libsquish of one block: 16 RGBA texels.
void Squish(const u8* block, int flags, u8 rgba[64]) {
    squish::Decompress(rgba, block, flags);
}

// Compares one channel of our ARGB texel with the reference; interpolated entries may differ by 1.
void ExpectNear(u32 ours, u8 reference, u32 shift, bool endpoint, const char* what, u32 texel) {
    const int diff = int((ours >> shift) & 255) - int(reference);
    if (endpoint) {
        EXPECT_EQ(0, diff) << what << " texel " << texel;
    } else {
        EXPECT_LE(std::abs(diff), 1) << what << " texel " << texel;
    }
}

TEST(ImgBltDxtTest, AgreesWithLibsquishOnRandomBlocks) {
    std::mt19937 random(11);
    const ImgDims d{4, 4};
    for (u32 round = 0; round < 2000; ++round) {
        u8 block[16];
        for (u8& b : block)
            b = u8(random());
        u8 ref[64];
        // DXT1, both modes: alpha always, colour except the transparent texel.
        {
            Squish(block, squish::kDxt1, ref);
            const std::vector<u8> out = Decode(GR_FORMAT_ARGB_8888, GR_FORMAT_DXT1, block, d, 8, 16, 4);
            const u32 c0 = u32(block[0]) | u32(block[1]) << 8, c1 = u32(block[2]) | u32(block[3]) << 8;
            for (u32 t = 0; t < 16; ++t) {
                const u32 index = (block[4 + t / 4] >> (2 * (t & 3))) & 3;
                const u32 texel = Word(out, (t / 4) * 16 + (t % 4) * 4);
                ExpectNear(texel, ref[4 * t + 3], 24, true, "dxt1 alpha", t);
                if (c0 <= c1 && index == 3)
                    continue;
                for (u32 c = 0; c < 3; ++c)
                    ExpectNear(texel, ref[4 * t + c], 16 - 8 * c, index < 2, "dxt1 colour", t);
            }
        }
        // DXT3 and DXT5 colour on four-colour blocks, and their alphas.
        u8 four[16];
        std::memcpy(four, block, 16);
        u32 c0 = u32(four[8]) | u32(four[9]) << 8, c1 = u32(four[10]) | u32(four[11]) << 8;
        if (c0 == c1)
            continue;
        if (c0 < c1) {
            std::swap(four[8], four[10]);
            std::swap(four[9], four[11]);
        }
        for (u32 format : {GR_FORMAT_DXT3, GR_FORMAT_DXT5}) {
            Squish(four, format == GR_FORMAT_DXT3 ? squish::kDxt3 : squish::kDxt5, ref);
            const std::vector<u8> out = Decode(GR_FORMAT_ARGB_8888, format, four, d, 16, 16, 4);
            for (u32 t = 0; t < 16; ++t) {
                const u32 index = (four[12 + t / 4] >> (2 * (t & 3))) & 3;
                const u32 texel = Word(out, (t / 4) * 16 + (t % 4) * 4);
                for (u32 c = 0; c < 3; ++c)
                    ExpectNear(texel, ref[4 * t + c], 16 - 8 * c, index < 2, "colour", t);
                const bool alphaEndpoint = format == GR_FORMAT_DXT3 || ImgBltAlphaIndex(four, t) < 2 ||
                                           (four[0] <= four[1] && ImgBltAlphaIndex(four, t) >= 6);
                ExpectNear(texel, ref[4 * t + 3], 24, alphaEndpoint, "alpha", t);
            }
        }
        // The interpolated halves of DXTA, DXTL, DXTN and 3DC against a DXT5 block of the same
        // 8 bytes.
        Squish(four, squish::kDxt5, ref);
        const std::vector<u8> dxta = Decode(GR_FORMAT_ARGB_8888, GR_FORMAT_DXTA, four, d, 8, 16, 4);
        const std::vector<u8> dxtn = Decode(GR_FORMAT_ARGB_8888, GR_FORMAT_DXTN, four, d, 16, 16, 4);
        u8 swapped[16];
        std::memcpy(swapped, four + 8, 8);
        std::memcpy(swapped + 8, four, 8);
        const std::vector<u8> ati = Decode(GR_FORMAT_ARGB_8888, GR_FORMAT_3DC, four, d, 16, 16, 4);
        const std::vector<u8> atiSwapped = Decode(GR_FORMAT_ARGB_8888, GR_FORMAT_3DC, swapped, d, 16, 16, 4);
        u8 alphaOfSecond[16];
        std::memcpy(alphaOfSecond, four + 8, 8);
        std::memcpy(alphaOfSecond + 8, four + 8, 8);
        u8 ref2[64];
        Squish(alphaOfSecond, squish::kDxt5, ref2);
        const std::vector<u8> dxtl = Decode(GR_FORMAT_ARGB_8888, GR_FORMAT_DXTL, four, d, 16, 16, 4);
        for (u32 t = 0; t < 16; ++t) {
            const u32 o = (t / 4) * 16 + (t % 4) * 4;
            const bool endA = ImgBltAlphaIndex(four, t) < 2 || (four[0] <= four[1] && ImgBltAlphaIndex(four, t) >= 6);
            const bool endB = ImgBltAlphaIndex(four + 8, t) < 2 ||
                              (four[8] <= four[9] && ImgBltAlphaIndex(four + 8, t) >= 6);
            ExpectNear(Word(dxta, o), ref[4 * t + 3], 24, endA, "dxta", t);
            ExpectNear(Word(dxtn, o), ref[4 * t + 3], 16, endA, "dxtn x", t);
            ExpectNear(Word(ati, o), ref[4 * t + 3], 8, endA, "3dc y", t);
            ExpectNear(Word(ati, o), ref2[4 * t + 3], 16, endB, "3dc x", t);
            ExpectNear(Word(atiSwapped, o), ref2[4 * t + 3], 8, endB, "3dc y swapped", t);
            // DXTL's factor: recompute from the reference alpha and our colour palette.
            u32 palette[4];
            ImgBltDecodeColorPalette(four + 8, false, palette);
            const u32 colour = palette[(four[12 + t / 4] >> (2 * (t & 3))) & 3];
            const u32 a = (Word(dxtl, o) >> 16) & 255;
            const u32 expectFromRef = ((((colour >> 16) & 255) * ref[4 * t + 3]) + 128) / 255;
            EXPECT_LE(std::abs(int(a) - int(expectFromRef)), 1) << "dxtl texel " << t;
        }
    }
}

}  // namespace
