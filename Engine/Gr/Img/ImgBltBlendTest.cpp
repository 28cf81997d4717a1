// Blend, encoding and transcoding kernels on hand-made pixels and blocks.
#include "Engine/Gr/Img/Img.h"
#include "Engine/Gr/Img/ImgBltKernel.h"
#include "Engine/Gr/Img/ImgDxt.h"

#include "Core/Platform/PlatformInfo.h"

#include "Testing/Testing.h"

#include <gtest/gtest.h>
#include <squish.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

const ImgBltKernel* Kernel(u32 d, u32 s, u32 f) {
    ImgBltStartup();
    const ImgBltKernel* k = ImgBltFindKernel(d, s, f);
    EXPECT_NE(nullptr, k) << d << "," << s << "," << f;
    return k;
}

// One kernel over one area; tight pitches from the formats.
void BlitBlock(u32 d, u32 s, u32 f, u8* dest, const u8* source, ImgDims dims) {
    if (const ImgBltKernel* k = Kernel(d, s, f))
        ImgBltKernelBlit(k, dest, i32(ImgCalcLevelPitch(d, dims.x, 0)), source, i32(ImgCalcLevelPitch(s, dims.x, 0)),
                         dims);
}

u32 Pixel(u32 d, u32 s, u32 f, u32 dest, u32 source) {
    u8 db[4], sb[4];
    std::memcpy(db, &dest, 4);
    std::memcpy(sb, &source, 4);
    BlitBlock(d, s, f, db, sb, {1, 1});
    u32 out;
    std::memcpy(&out, db, 4);
    return out;
}

void ColorBlockBytes(u8* b, u16 c0, u16 c1, u32 indices) {
    b[0] = u8(c0);
    b[1] = u8(c0 >> 8);
    b[2] = u8(c1);
    b[3] = u8(c1 >> 8);
    std::memcpy(b + 4, &indices, 4);
}

void AlphaBlockBytes(u8* b, u8 a0, u8 a1, u64 indices48) {
    b[0] = a0;
    b[1] = a1;
    for (u32 i = 0; i < 6; ++i)
        b[2 + i] = u8(indices48 >> (8 * i));
}

u64 AllIndices(u32 index) {
    u64 bits = 0;
    for (u32 t = 0; t < 16; ++t)
        bits |= u64(index) << (3 * t);
    return bits;
}

std::vector<u32> DecodeArgb(u32 format, const u8* bits, ImgDims dims) {
    std::vector<u32> out(dims.x * dims.y);
    BlitBlock(GR_FORMAT_ARGB_8888, format, 0, reinterpret_cast<u8*>(out.data()), bits, dims);
    return out;
}

// ---- Packed blends -------------------------------------------------------------------------
TEST(ImgBltBlendTest, PackedWorkedValues) {
    // A 8 takes the larger alpha.
    EXPECT_EQ(0x80u, Pixel(18, 18, 1, 0x80, 0x40) & 0xFF);
    EXPECT_EQ(0xC0u, Pixel(18, 18, 1, 0x80, 0xC0) & 0xFF);
    EXPECT_EQ(0x90u, Pixel(18, 2, 1, 0x90, 0x7F00FF00) & 0xFF);
    // Pure green onto L 8: (255 * 46649) >> 16; white gives 255.
    EXPECT_EQ(181u, Pixel(17, 2, 1, 0x12, 0xFF00FF00) & 0xFF);
    EXPECT_EQ(255u, Pixel(17, 2, 1, 0x12, 0xFFFFFFFF) & 0xFF);
    // ARGB 1555 with the alpha bit clear leaves the destination bit for bit; set, the source.
    EXPECT_EQ(0x7ABCu, Pixel(5, 5, 1, 0x7ABC, 0x1234) & 0xFFFF);
    EXPECT_EQ(0xFABCu, Pixel(5, 5, 1, 0xFABC, 0x1234) & 0xFFFF);
    EXPECT_EQ(0x9234u, Pixel(5, 5, 1, 0x7ABC, 0x9234) & 0xFFFF);
    // XRGB's fourth byte is the larger one, also from an ARGB source.
    EXPECT_EQ(0xC0u, Pixel(3, 3, 1, 0xC0102030, 0x40FFFFFF) >> 24);
    EXPECT_EQ(0xF0u, Pixel(3, 2, 1, 0x20102030, 0xF0FFFFFF) >> 24);
    // Alpha 0 to 8 leaves the colour but raises the alpha; 247 and above gives the source colour.
    for (u32 a : {0u, 5u, 8u})
        EXPECT_EQ((a > 3 ? a : 3) << 24 | 0x102030u, Pixel(2, 2, 1, 0x03102030, a << 24 | 0xFFFFFF));
    for (u32 a : {247u, 250u, 255u})
        EXPECT_EQ(a << 24 | 0xA0B0C0u, Pixel(2, 2, 1, 0x03102030, a << 24 | 0xA0B0C0));
    // AL 8 onto AL 8: table[w][V] + table[15 - w][D].
    const u32 v = 0x99, d = 0x20, w = (v * 15 + 128) / 255;
    EXPECT_EQ(g_alphaBlendTable[w][v] + g_alphaBlendTable[15 - w][d], Pixel(16, 16, 1, d, v) & 0xFF);
}

TEST(ImgBltBlendTest, PackedBlendsLeaveTheBytesOutsideTheAreaAlone) {
    // A 3x2 area inside a 5x4 XRGB image: 4 bytes a pixel are written, nothing else.
    std::vector<u8> dest(5 * 4 * 4, 0x5A), source(3 * 2 * 4, 0xC3);
    const ImgBltKernel* k = Kernel(3, 2, 1);
    ASSERT_NE(nullptr, k);
    ImgBltKernelBlit(k, dest.data() + 5 * 4 + 4, 5 * 4, source.data(), 3 * 4, {3, 2});
    for (u32 y = 0; y < 4; ++y)
        for (u32 x = 0; x < 5; ++x) {
            const bool inside = x >= 1 && x < 4 && y >= 1 && y < 3;
            for (u32 b = 0; b < 4; ++b)
                if (!inside) {
                    EXPECT_EQ(0x5A, dest[(y * 5 + x) * 4 + b]) << x << "," << y;
                }
        }
    // A zero area touches nothing.
    std::vector<u8> before = dest;
    ImgBltKernelBlit(k, dest.data(), 5 * 4, source.data(), 3 * 4, {0, 2});
    EXPECT_EQ(before, dest);
}

// Every packed blend against a numpy implementation of the rule: all 256 source alphas, random
// colours, byte for byte.
TEST(ImgBltBlendTest, PackedBlendsMatchNumpy) {
    ImgBltStartup();
    struct Key {
        u32 dest, source, destBytes, sourceBytes;
    };
    const Key keys[] = {{2, 2, 4, 4},   {3, 3, 4, 4},   {4, 4, 2, 2},   {5, 5, 2, 2},   {14, 14, 2, 2},
                        {15, 15, 1, 1}, {16, 16, 1, 1}, {18, 18, 1, 1}, {3, 2, 4, 4},   {4, 2, 2, 4},
                        {5, 2, 2, 4},   {6, 2, 3, 4},   {7, 2, 2, 4},   {8, 2, 2, 4},   {14, 2, 2, 4},
                        {15, 2, 1, 4},  {16, 2, 1, 4},  {17, 2, 1, 4},  {18, 2, 1, 4}};
    constexpr u32 N = 256 * 8;
    Testing::CTempDir dir;
    std::mt19937 random(3);
    std::vector<std::vector<u8>> results;
    {
        FILE* in = std::fopen(dir.File("in.bin").c_str(), "wb");
        ASSERT_NE(nullptr, in);
        for (const Key& key : keys) {
            std::vector<u8> src(N * key.sourceBytes), dst(N * key.destBytes);
            for (u8& b : src)
                b = u8(random());
            for (u8& b : dst)
                b = u8(random());
            // The alpha of pixel i is i mod 256 wherever the source has a byte of alpha.
            for (u32 i = 0; i < N; ++i) {
                if (key.source == 2 || key.source == 3)
                    src[4 * i + 3] = u8(i);
                else if (key.source == 14)
                    src[2 * i + 1] = u8(i);
                else if (key.source == 16 || key.source == 18)
                    src[i] = u8(i);
            }
            std::fwrite(src.data(), 1, src.size(), in);
            std::fwrite(dst.data(), 1, dst.size(), in);
            const ImgBltKernel* k = ImgBltFindKernel(key.dest, key.source, 1);
            ASSERT_NE(nullptr, k);
            ImgBltKernelBlit(k, dst.data(), i32(N * key.destBytes), src.data(), i32(N * key.sourceBytes), {N, 1});
            results.push_back(dst);
        }
        std::fclose(in);
    }
    FILE* script = std::fopen(dir.File("blend.py").c_str(), "w");
    ASSERT_NE(nullptr, script);
    std::fputs(R"PY(
import sys
import numpy as np
N = 256 * 8
keys = [(2,2,4,4),(3,3,4,4),(4,4,2,2),(5,5,2,2),(14,14,2,2),(15,15,1,1),(16,16,1,1),(18,18,1,1),
        (3,2,4,4),(4,2,2,4),(5,2,2,4),(6,2,3,4),(7,2,2,4),(8,2,2,4),(14,2,2,4),(15,2,1,4),(16,2,1,4),
        (17,2,1,4),(18,2,1,4)]
w_ = np.arange(16)[:, None]; v_ = np.arange(256)[None, :]
T = np.zeros((16, 256), dtype=np.int64)
T[:8] = (v_ * w_[:8] + 8) // 15
T[8:] = v_ - T[7::-1]
up5 = lambda a: 8 * a + (a >> 2)
up6 = lambda a: 4 * a + (a >> 4)
dn = lambda n, a: (a - (a >> n) + (1 << (7 - n))) >> (8 - n)
lum = lambda r, g, b: (r * 14443 + g * 46649 + b * 4701) >> 16
def widen(fmt, raw):
    if fmt in (2, 3):
        p = raw.reshape(-1, 4).astype(np.int64); return p[:, 3], p[:, 2], p[:, 1], p[:, 0]
    if fmt in (4, 5, 7, 8, 14):
        v = raw.reshape(-1, 2).astype(np.int64); v = v[:, 0] | v[:, 1] << 8
    if fmt == 4:
        return ((v >> 12) & 15) * 17, ((v >> 8) & 15) * 17, ((v >> 4) & 15) * 17, (v & 15) * 17
    if fmt == 5:
        return np.where(v & 0x8000, 255, 0), up5((v >> 10) & 31), up5((v >> 5) & 31), up5(v & 31)
    if fmt == 6:
        p = raw.reshape(-1, 3).astype(np.int64); return np.full(len(p), 255), p[:, 2], p[:, 1], p[:, 0]
    if fmt == 7:
        return np.full(len(v), 255), up5(v >> 11), up6((v >> 5) & 63), up5(v & 31)
    if fmt == 8:
        return np.full(len(v), 255), up5((v >> 10) & 31), up5((v >> 5) & 31), up5(v & 31)
    if fmt == 14:
        l = v & 255; return v >> 8, l, l, l
    b = raw.astype(np.int64)
    if fmt == 15:
        l = (b & 15) * 17; return (b >> 4) * 17, l, l, l
    if fmt == 16:
        return b, b, b, b
    if fmt == 17:
        return np.full(len(b), 255), b, b, b
    if fmt == 18:
        f = np.full(len(b), 255); return b, f, f, f
def narrow(fmt, a, r, g, b):
    if fmt in (2, 3):
        return np.stack([b, g, r, a], 1).astype(np.uint8).ravel()
    if fmt == 6:
        return np.stack([b, g, r], 1).astype(np.uint8).ravel()
    if fmt == 4:
        v = dn(4, a) << 12 | dn(4, r) << 8 | dn(4, g) << 4 | dn(4, b)
    elif fmt == 5:
        v = (a >> 7) << 15 | dn(5, r) << 10 | dn(5, g) << 5 | dn(5, b)
    elif fmt == 7:
        v = dn(5, r) << 11 | dn(6, g) << 5 | dn(5, b)
    elif fmt == 8:
        v = dn(5, r) << 10 | dn(5, g) << 5 | dn(5, b)
    elif fmt == 14:
        v = lum(r, g, b) | a << 8
    else:
        if fmt == 15:
            out = dn(4, a) << 4 | dn(4, lum(r, g, b))
        elif fmt in (16, 17):
            out = lum(r, g, b)
        else:
            out = a
        return out.astype(np.uint8)
    return np.stack([v & 255, v >> 8], 1).astype(np.uint8).ravel()
data = open(sys.argv[1], 'rb').read(); pos = 0
out = open(sys.argv[2], 'wb')
for d, s, db, sb in keys:
    src = np.frombuffer(data, np.uint8, N * sb, pos); pos += N * sb
    dst = np.frombuffer(data, np.uint8, N * db, pos); pos += N * db
    sa, sr, sg, sbl = widen(s, src)
    da, dr, dg, dbl = widen(d, dst)
    w = (sa * 15 + 128) // 255
    r = T[w, sr] + T[15 - w, dr]; g = T[w, sg] + T[15 - w, dg]; b = T[w, sbl] + T[15 - w, dbl]
    a = np.maximum(sa, da)
    if d == 5 and s == 5:
        res = np.where(np.repeat(src.reshape(-1, 2)[:, 1] & 0x80, 2).astype(bool), src, dst).astype(np.uint8)
    else:
        res = narrow(d, a, r, g, b)
    out.write(res.tobytes())
)PY",
               script);
    std::fclose(script);
    const std::string command = std::string(Testing::Python3()) + " '" + dir.File("blend.py") + "' '" +
                                dir.File("in.bin") + "' '" + dir.File("out.bin") + "'";
    ASSERT_EQ(0, std::system(command.c_str()));
    FILE* out = std::fopen(dir.File("out.bin").c_str(), "rb");
    ASSERT_NE(nullptr, out);
    for (u32 i = 0; i < sizeof(keys) / sizeof(keys[0]); ++i) {
        std::vector<u8> expected(results[i].size());
        ASSERT_EQ(expected.size(), std::fread(expected.data(), 1, expected.size(), out));
        u32 mismatches = 0;
        for (u32 b = 0; b < expected.size(); ++b)
            if (expected[b] != results[i][b] && ++mismatches < 4)
                ADD_FAILURE() << "(" << keys[i].dest << "," << keys[i].source << ") byte " << b << ": "
                              << u32(results[i][b]) << " vs numpy " << u32(expected[b]);
        EXPECT_EQ(0u, mismatches);
    }
    std::fclose(out);
}

// ---- Shared block operations -----------------------------------------------------------------
TEST(ImgBltBlendTest, SharedBlockOperations) {
    EXPECT_EQ(0xFFFF30u, ImgBltAddSat(0x80FF10, 0x900020));
    EXPECT_EQ(0x80808080u, ImgBltUnpremultiply(0x80404040));
    EXPECT_EQ(0x00123456u, ImgBltUnpremultiply(0x00123456));
    // Three-colour palettes: the DXT1 way entry 3 is transparent with entry 2's colour; the
    // colour-only way entries 2 and 3 are equal. c0 = c1 is three-colour too.
    for (u16 c : {u16(0x001F), u16(0x07E0)}) {
        u8 block[8];
        ColorBlockBytes(block, c, 0xF800 | c, 0);
        u32 dxt1[4], plain[4];
        EXPECT_FALSE(ImgBltDecodeColorPalette(block, true, dxt1));
        EXPECT_FALSE(ImgBltDecodeColorPalette(block, false, plain));
        EXPECT_EQ(dxt1[2] & 0xFFFFFF, dxt1[3]);
        EXPECT_EQ(0xFFu, dxt1[2] >> 24);
        EXPECT_EQ(plain[2], plain[3]);
        EXPECT_EQ(0u, plain[3] >> 24);
        ColorBlockBytes(block, c, c, 0);
        EXPECT_FALSE(ImgBltDecodeColorPalette(block, true, dxt1));
    }
}

TEST(ImgBltBlendTest, Dxt1OntoDxt1Shortcuts) {
    u8 dest[8], before[8], src[8];
    ColorBlockBytes(dest, 0x1234, 0x8765, 0x9C9C9C9C);  // three-colour, some transparent texels
    std::memcpy(before, dest, 8);
    // A four-colour source replaces the block byte for byte, even with all indices 3.
    ColorBlockBytes(src, 0xF800, 0x001F, 0xFFFFFFFF);
    BlitBlock(21, 21, 1, dest, src, {4, 4});
    EXPECT_EQ(0, std::memcmp(dest, src, 8));
    // A three-colour source with every index 3 leaves the destination under both flag sets.
    ColorBlockBytes(src, 0x001F, 0xF800, 0xFFFFFFFF);
    for (u32 f : {1u, 3u}) {
        std::memcpy(dest, before, 8);
        BlitBlock(21, 21, f, dest, src, {4, 4});
        EXPECT_EQ(0, std::memcmp(dest, before, 8)) << f;
    }
    // Keeping the destination's alpha, transparent texels stay transparent, opaque ones opaque.
    std::memcpy(dest, before, 8);
    ColorBlockBytes(src, 0xF800, 0x001F, 0);
    BlitBlock(21, 21, 3, dest, src, {4, 4});
    const std::vector<u32> was = DecodeArgb(21, before, {4, 4}), now = DecodeArgb(21, dest, {4, 4});
    for (u32 t = 0; t < 16; ++t) {
        EXPECT_EQ(was[t] >> 24, now[t] >> 24) << t;
        if (now[t] >> 24) {
            EXPECT_EQ(0xFF0000u, now[t] & 0xFFFFFF) << t;
        }
    }
}

// ---- Block classification -------------------------------------------------------------------
TEST(ImgBltBlendTest, InterpolatedAlphaClassification) {
    struct Case {
        u8 a0, a1;
        u64 indices;
        i32 kind;  // 1 opaque, 0 transparent, -1 merged
        const char* what;
    };
    u64 one6 = AllIndices(0) | u64(6) << 9;
    u64 one7 = AllIndices(0) | u64(7) << 30;
    const Case cases[] = {
        {255, 0, AllIndices(0), 1, "a0 255, indices 0"},
        {10, 200, AllIndices(7), 1, "a0 <= a1, indices 7"},
        {200, 200, AllIndices(7), 1, "a0 = a1 (<=), indices 7"},
        {255, 255, AllIndices(3), 1, "a0 = a1 = 255, no 6"},
        {255, 255, one6, -1, "a0 = a1 = 255, one 6: that texel is 0"},
        {0, 50, AllIndices(0), 0, "a0 0, indices 0"},
        {90, 0, AllIndices(1), 0, "a1 0, indices 1"},
        {30, 40, AllIndices(6), 0, "a0 <= a1, indices 6"},
        {0, 0, AllIndices(5), 0, "a0 = a1 = 0, no 7"},
        {0, 0, one7, -1, "a0 = a1 = 0, one 7: that texel is 255"},
        {200, 255, AllIndices(1), -1, "all 255 through a1: merged"},
        {255, 0, AllIndices(1), 0, "a1 0, indices 1, whatever a0"},
        {128, 0, AllIndices(0), -1, "a0 128"},
        {255, 255, AllIndices(6), 0, "a0 = a1 = 255 (<=), all 6"},
        {255, 254, AllIndices(6), -1, "eight-value mode, all 6"},
    };
    for (const Case& c : cases) {
        u8 block[8];
        AlphaBlockBytes(block, c.a0, c.a1, c.indices);
        EXPECT_EQ(c.kind, ImgBltClassifyAlphaBlock(block)) << c.what;
    }
}

// Explicit-alpha shortcuts and the merge that keeps the destination's alphas exactly.
TEST(ImgBltBlendTest, ExplicitAlphaShortcutsAndPreservedAlpha) {
    std::mt19937 random(5);
    u8 dest[16], before[16], src[16];
    for (u8& b : dest)
        b = u8(random());
    std::memcpy(before, dest, 16);
    for (u8& b : src)
        b = u8(random());
    // All alphas 0: unchanged under every flag set and destination.
    std::memset(src, 0, 8);
    for (u32 f : {1u, 3u}) {
        BlitBlock(23, 23, f, dest, src, {4, 4});
        EXPECT_EQ(0, std::memcmp(dest, before, 16));
        BlitBlock(22, 22, f, dest, src, {4, 4});
        EXPECT_EQ(0, std::memcmp(dest, before, 16));
    }
    // All alphas 15: the whole block, or only the colour half keeping the destination's alpha.
    std::memset(src, 0xFF, 8);
    BlitBlock(23, 23, 1, dest, src, {4, 4});
    EXPECT_EQ(0, std::memcmp(dest, src, 16));
    std::memcpy(dest, before, 16);
    BlitBlock(23, 23, 3, dest, src, {4, 4});
    EXPECT_EQ(0, std::memcmp(dest, before, 8));
    EXPECT_EQ(0, std::memcmp(dest + 8, src + 8, 8));
    // A mixed source with the destination's alpha kept: its 16 alphas survive the re-encoding.
    for (u32 round = 0; round < 200; ++round) {
        for (u8& b : dest)
            b = u8(random());
        for (u8& b : src)
            b = u8(random());
        std::memcpy(before, dest, 16);
        BlitBlock(23, 23, 3, dest, src, {4, 4});
        ASSERT_EQ(0, std::memcmp(dest, before, 8)) << round;
    }
    // A texel of source alpha 0 merges to the destination's colour and alpha.
    std::memcpy(dest, before, 16);
    std::memset(src, 0, 8);
    src[0] = 0xF0;  // texel 1 opaque, the rest clear
    BlitBlock(23, 23, 1, dest, src, {4, 4});
    const std::vector<u32> was = DecodeArgb(23, before, {4, 4}), now = DecodeArgb(23, dest, {4, 4});
    for (u32 t : {0u, 2u, 15u}) {
        EXPECT_EQ(was[t] >> 24, now[t] >> 24);
        for (u32 shift : {0u, 8u, 16u})
            EXPECT_LE(std::abs(i32((was[t] >> shift) & 255) - i32((now[t] >> shift) & 255)), 40) << t;
    }
}

// An opaque source whose colour block is in three-colour order with index-3 texels is merged, not
// copied, onto DXT1: those texels stay opaque. Four-colour blocks are still copied byte for byte.
TEST(ImgBltBlendTest, OpaqueThreeColourBlocksStayOpaqueInDxt1) {
    u8 src[16], dest[8];
    std::memset(src, 0xFF, 8);
    ColorBlockBytes(src + 8, 0x001F, 0xF800, 0xFFFFFFFF);  // c0 < c1, every index 3
    struct Key {
        u32 dest, source, flags;
    };
    for (const Key& key : {Key{21, 23, 1}, Key{21, 22, 1}}) {
        ColorBlockBytes(dest, 0xFFFF, 0, 0);
        BlitBlock(key.dest, key.source, key.flags, dest, src, {4, 4});
        for (u32 v : DecodeArgb(21, dest, {4, 4}))
            EXPECT_EQ(0xFFu, v >> 24) << key.source;
    }
    // DXT5 onto a four-colour DXT1 keeping its alpha; DXT1 from an opaque DXT3 or a bright DXTL.
    AlphaBlockBytes(src, 255, 0, 0);
    ColorBlockBytes(dest, 0xFFFF, 0, 0);
    BlitBlock(21, 25, 3, dest, src, {4, 4});
    for (u32 v : DecodeArgb(21, dest, {4, 4}))
        EXPECT_EQ(0xFFu, v >> 24);
    BlitBlock(21, 27, 0, dest, src, {4, 4});
    for (u32 v : DecodeArgb(21, dest, {4, 4}))
        EXPECT_EQ(0xFFu, v >> 24);
    std::memset(src, 0xFF, 8);
    BlitBlock(21, 23, 0, dest, src, {4, 4});
    for (u32 v : DecodeArgb(21, dest, {4, 4}))
        EXPECT_EQ(0xFFu, v >> 24);
    ColorBlockBytes(src + 8, 0xF800, 0x001F, 0xFFFFFFFF);
    BlitBlock(21, 23, 0, dest, src, {4, 4});
    EXPECT_EQ(0, std::memcmp(dest, src + 8, 8));
}

TEST(ImgBltBlendTest, InterpolatedAlphaShortcutsAndColourPath) {
    std::mt19937 random(8);
    u8 dest[16], before[16], src[16];
    for (u32 round = 0; round < 300; ++round) {
        for (u8& b : dest)
            b = u8(random());
        for (u8& b : src)
            b = u8(random());
        std::memcpy(before, dest, 16);
        // The colour path keeps bytes 0-7; keeping the colour, the alpha becomes max(sA, dA).
        BlitBlock(25, 25, 3, dest, src, {4, 4});
        ASSERT_EQ(0, std::memcmp(dest, before, 8));
        std::memcpy(dest, before, 16);
        BlitBlock(25, 25, 5, dest, src, {4, 4});
        const std::vector<u32> s = DecodeArgb(25, src, {4, 4}), d = DecodeArgb(25, before, {4, 4}),
                               r = DecodeArgb(25, dest, {4, 4});
        for (u32 t = 0; t < 16; ++t) {
            const i32 want = i32(std::max(s[t] >> 24, d[t] >> 24));
            ASSERT_LE(std::abs(want - i32(r[t] >> 24)), 18) << round << " texel " << t;
        }
    }
    // Transparent forms leave the block; opaque forms copy as the key says.
    AlphaBlockBytes(src, 0, 0, AllIndices(3));
    std::memcpy(dest, before, 16);
    for (u32 f : {1u, 3u, 5u}) {
        BlitBlock(25, 25, f, dest, src, {4, 4});
        EXPECT_EQ(0, std::memcmp(dest, before, 16)) << f;
    }
    AlphaBlockBytes(src, 255, 255, AllIndices(2));
    BlitBlock(25, 25, 1, dest, src, {4, 4});
    EXPECT_EQ(0, std::memcmp(dest, src, 16));
    std::memcpy(dest, before, 16);
    BlitBlock(25, 25, 5, dest, src, {4, 4});
    EXPECT_EQ(0, std::memcmp(dest, src, 8));
    EXPECT_EQ(0, std::memcmp(dest + 8, before + 8, 8));
    std::memcpy(dest, before, 16);
    BlitBlock(25, 25, 3, dest, src, {4, 4});
    EXPECT_EQ(0, std::memcmp(dest, before, 8));
    EXPECT_EQ(0, std::memcmp(dest + 8, src + 8, 8));
}

TEST(ImgBltBlendTest, Avx2Blend8888EqualsSse2) {
    if (!(PlatformGetInstructionSets() & PLATFORM_INSTRSET_AVX2))
        GTEST_SKIP() << "no AVX2 on this processor";
    std::mt19937 random(14);
    // Widths around the eight-pixel step; rows mixing random alphas with runs of opaque and clear
    // pixels so both shortcuts and the blend run, and a guard column after each row.
    for (u32 w = 1; w <= 37; ++w) {
        const u32 h = 5, pitch = 4 * (w + 1);
        std::vector<u8> src(pitch * h), d1(pitch * h), d2;
        for (u32 i = 0; i < src.size(); i += 4) {
            const u32 v = random(), mode = (i / 32) % 4;
            std::memcpy(&src[i], &v, 4);
            if (mode == 1)
                src[i + 3] = u8(247 + v % 9);
            else if (mode == 2)
                src[i + 3] = u8(v % 9);
        }
        for (u8& b : d1)
            b = u8(random());
        d2 = d1;
        ImgBltBlend8888Sse2(d1.data(), i32(pitch), src.data(), i32(pitch), {w, h});
        ImgBltBlend8888Avx2(d2.data(), i32(pitch), src.data(), i32(pitch), {w, h});
        ASSERT_EQ(d1, d2) << "width " << w;
    }
    // Every source alpha against random colours.
    std::vector<u8> src(256 * 4), d1(256 * 4), d2;
    for (u32 i = 0; i < 256; ++i) {
        const u32 v = (random() & 0xFFFFFF) | i << 24;
        std::memcpy(&src[4 * i], &v, 4);
    }
    for (u8& b : d1)
        b = u8(random());
    d2 = d1;
    ImgBltBlend8888Sse2(d1.data(), 0, src.data(), 0, {256, 1});
    ImgBltBlend8888Avx2(d2.data(), 0, src.data(), 0, {256, 1});
    EXPECT_EQ(d1, d2);
}

TEST(ImgBltBlendTest, Avx2Reduce565EqualsSse2) {
    if (!(PlatformGetInstructionSets() & PLATFORM_INSTRSET_AVX2))
        GTEST_SKIP() << "no AVX2 on this processor";
    std::mt19937 random(15);
    for (u32 w = 1; w <= 49; ++w) {
        const u32 h = 3, spitch = 4 * w + 4, dpitch = 2 * w + 6;
        std::vector<u8> src(spitch * h), d1(dpitch * h), d2;
        for (u8& b : src)
            b = u8(random());
        for (u8& b : d1)
            b = u8(random());
        d2 = d1;
        ImgBltReduce565Sse2(d1.data(), i32(dpitch), src.data(), i32(spitch), {w, h});
        ImgBltReduce565Avx2(d2.data(), i32(dpitch), src.data(), i32(spitch), {w, h});
        ASSERT_EQ(d1, d2) << "width " << w;
    }
}

TEST(ImgBltBlendTest, Sse2LerpEqualsPortableOrOneMore) {
    std::mt19937 random(12);
    for (u32 round = 0; round < 20000; ++round) {
        u32 s[4], d[4], a[4], b[4];
        for (u32 i = 0; i < 4; ++i) {
            s[i] = random();
            d[i] = random();
        }
        ImgBltLerp4(a, s, d);
        ImgBltLerp4Sse2(b, s, d);
        for (u32 i = 0; i < 4; ++i)
            for (u32 shift : {0u, 8u, 16u}) {
                const i32 diff = i32((b[i] >> shift) & 255) - i32((a[i] >> shift) & 255);
                ASSERT_TRUE(diff == 0 || diff == 1) << round;
            }
    }
    // Whole blocks: the two kernels of the key give the same alpha half and near colours.
    const ImgBltKernel* sse2 = ImgBltBlendKernel(25, 25, 3, true);
    const ImgBltKernel* plain = ImgBltBlendKernel(25, 25, 3, false);
    ASSERT_TRUE(sse2 && plain && sse2 != plain);
    for (u32 round = 0; round < 200; ++round) {
        u8 src[16], d1[16], d2[16];
        for (u8& v : src)
            v = u8(random());
        for (u8& v : d1)
            v = u8(random());
        std::memcpy(d2, d1, 16);
        ImgBltKernelBlit(sse2, d1, 16, src, 16, {4, 4});
        ImgBltKernelBlit(plain, d2, 16, src, 16, {4, 4});
        ASSERT_EQ(0, std::memcmp(d1, d2, 8));
    }
}

// Premultiplied destinations: un-premultiplied before the blend, premultiplied after.
TEST(ImgBltBlendTest, PremultipliedDestinationsAgainstAFloatReference) {
    std::mt19937 random(21);
    struct Pair {
        u32 format, source;
    };
    // Packed sources, and the premultiplied block sources onto their own format.
    for (Pair pair : {Pair{22, 2}, Pair{24, 2}, Pair{22, 22}, Pair{24, 24}}) {
        const u32 format = pair.format;
        for (u32 round = 0; round < 100; ++round) {
            u32 pixels[16], src[16];
            const u32 base = random() & 0xFFFFFF, alpha = 160 + random() % 96;
            for (u32 t = 0; t < 16; ++t) {
                pixels[t] = alpha << 24 | base;
                src[t] = (random() % 256) << 24 | 0x4080C0;
            }
            u8 dest[16];
            BlitBlock(format, 2, 0, dest, reinterpret_cast<const u8*>(pixels), {4, 4});
            const std::vector<u32> before = DecodeArgb(format, dest, {4, 4});
            if (pair.source == 2) {
                BlitBlock(format, 2, 1, dest, reinterpret_cast<const u8*>(src), {4, 4});
            } else {
                // The source as its block format holds it: the reference blends what it decodes to.
                u8 block[16];
                BlitBlock(pair.source, 2, 0, block, reinterpret_cast<const u8*>(src), {4, 4});
                const std::vector<u32> decoded = DecodeArgb(pair.source, block, {4, 4});
                std::memcpy(src, decoded.data(), sizeof(src));
                BlitBlock(format, pair.source, 1, dest, block, {4, 4});
            }
            const std::vector<u32> after = DecodeArgb(format, dest, {4, 4});
            // The reference, and the same reference through the encoder: the kernel's mean error
            // stays within the encoder's own.
            f64 ref[16][4];
            u32 refPixels[16];
            for (u32 t = 0; t < 16; ++t) {
                const f64 sa = (src[t] >> 24) / 255.0;
                ref[t][3] = std::max(src[t] >> 24, before[t] >> 24);
                refPixels[t] = u32(ref[t][3]) << 24;
                for (u32 c = 0; c < 3; ++c) {
                    ref[t][c] = ((src[t] >> (8 * c)) & 255) * sa + ((before[t] >> (8 * c)) & 255) * (1 - sa);
                    refPixels[t] |= u32(ref[t][c] + 0.5) << (8 * c);
                }
            }
            u8 encoded[16];
            BlitBlock(format, 2, 0, encoded, reinterpret_cast<const u8*>(refPixels), {4, 4});
            const std::vector<u32> refBack = DecodeArgb(format, encoded, {4, 4});
            f64 kernelError = 0, encoderError = 0;
            for (u32 t = 0; t < 16; ++t)
                for (u32 c = 0; c < 4; ++c) {
                    kernelError += std::abs(f64((after[t] >> (8 * c)) & 255) - ref[t][c]);
                    encoderError += std::abs(f64((refBack[t] >> (8 * c)) & 255) - ref[t][c]);
                }
            ASSERT_LE(kernelError / 64, encoderError / 64 + 6) << format << " from " << pair.source << " round " << round;
        }
    }
}

// ---- Packed onto blocks ---------------------------------------------------------------------
TEST(ImgBltBlendTest, SmallLevelsBlendOnlyTheirTexels) {
    std::mt19937 random(4);
    for (ImgDims dims : {ImgDims{1, 1}, ImgDims{2, 2}, ImgDims{4, 2}}) {
        u32 pixels[16];
        for (u32& p : pixels)
            p = 0xFF000000u | (random() & 0xFFFFFF);
        u8 dest[16];
        // A solid block is held exactly by the encoder.
        AlphaBlockBytes(dest, 255, 0, 0);
        ColorBlockBytes(dest + 8, 0x07E0, 0x07E0, 0);
        const u32 source[8] = {0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u,
                               0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u};
        if (const ImgBltKernel* k = Kernel(25, 2, 1))
            ImgBltKernelBlit(k, dest, 16, reinterpret_cast<const u8*>(source), i32(dims.x * 4), dims);
        const std::vector<u32> out = DecodeArgb(25, dest, {4, 4});
        for (u32 t = 0; t < 16; ++t) {
            const bool inside = t % 4 < dims.x && t / 4 < dims.y;
            EXPECT_EQ(inside ? 0xFFFF0000u : 0xFF00FF00u, out[t]) << dims.x << "x" << dims.y << " texel " << t;
        }
    }
}

TEST(ImgBltBlendTest, OntoDxtaAndDxtl) {
    // DXTA keeps the larger alpha.
    u8 block[8];
    AlphaBlockBytes(block, 128, 128, 0);
    u32 source[16];
    for (u32 t = 0; t < 16; ++t)
        source[t] = (t < 8 ? 64u : 200u) << 24 | 0x123456;
    BlitBlock(26, 2, 1, block, reinterpret_cast<const u8*>(source), {4, 4});
    const std::vector<u32> a = DecodeArgb(26, block, {4, 4});
    for (u32 t = 0; t < 16; ++t)
        EXPECT_LE(std::abs(i32(a[t] >> 24) - (t < 8 ? 128 : 200)), 2) << t;
    // DXTL: the destination decodes opaque and is stored again by its brightest channel.
    u8 dxtl[16];
    u32 grey[16];
    for (u32& p : grey)
        p = 0xFF808080u;
    BlitBlock(27, 2, 0, dxtl, reinterpret_cast<const u8*>(grey), {4, 4});
    for (u32& p : source)
        p = 0x80FF0000u;  // half-transparent red
    BlitBlock(27, 2, 1, dxtl, reinterpret_cast<const u8*>(source), {4, 4});
    for (u32 v : DecodeArgb(27, dxtl, {4, 4})) {
        EXPECT_EQ(0xFFu, v >> 24);
        EXPECT_LE(std::abs(i32((v >> 16) & 255) - 0xC0), 8);
        EXPECT_LE(std::abs(i32(v & 255) - 0x40), 8);
    }
}

// ---- Encoding -------------------------------------------------------------------------------
TEST(ImgBltBlendTest, EncodingRepeatsTheLastTexelOfPartialBlocks) {
    std::mt19937 random(6);
    for (u32 format : {21u, 23u, 25u, 26u, 27u}) {
        const u32 p00 = random(), p01 = random(), p10 = random(), p11 = random();
        const u32 level[4] = {p00, p01, p10, p11};
        const u32 full[16] = {p00, p01, p01, p01, p10, p11, p11, p11, p11, p11, p11, p11, p11, p11, p11, p11};
        u8 a[16], b[16];
        BlitBlock(format, 2, 0, a, reinterpret_cast<const u8*>(level), {2, 2});
        BlitBlock(format, 2, 0, b, reinterpret_cast<const u8*>(full), {4, 4});
        EXPECT_EQ(0, std::memcmp(a, b, format == 21 || format == 26 ? 8 : 16)) << format;
    }
}

TEST(ImgBltBlendTest, EncodingMergesAndSpecialForms) {
    std::mt19937 random(7);
    u32 pixels[16];
    for (u32& p : pixels)
        p = random();
    // Keeping the colour on DXT3 and DXT5 writes bytes 0-7 only.
    for (u32 format : {23u, 25u}) {
        u8 dest[16], before[16];
        for (u8& b : dest)
            b = u8(random());
        std::memcpy(before, dest, 16);
        BlitBlock(format, 2, 4, dest, reinterpret_cast<const u8*>(pixels), {4, 4});
        EXPECT_EQ(0, std::memcmp(dest + 8, before + 8, 8)) << format;
        EXPECT_NE(0, std::memcmp(dest, before, 8)) << format;
    }
    // DXT1 keeping the alpha over an all-transparent block stays all transparent.
    u8 dxt1[8];
    ColorBlockBytes(dxt1, 0x1000, 0x2000, 0xFFFFFFFF);
    for (u32& p : pixels)
        p |= 0xFF000000u;
    BlitBlock(21, 2, 2, dxt1, reinterpret_cast<const u8*>(pixels), {4, 4});
    for (u32 v : DecodeArgb(21, dxt1, {4, 4}))
        EXPECT_EQ(0u, v >> 24);
    // DXTN stores the red in the alpha block and the green in the colour block.
    u32 normal[16];
    for (u32& p : normal)
        p = 0xFF000000u | 200u << 16 | 100u << 8 | 77u;
    u8 dxtn[16];
    BlitBlock(28, 2, 0, dxtn, reinterpret_cast<const u8*>(normal), {4, 4});
    u32 texels[16];
    ImgDxtDecodeBlock(texels, dxtn, IMG_DXT_ALPHA_INTERPOLATED, IMG_DXT_COLOR_STRAIGHT);
    EXPECT_EQ(200u, texels[5] >> 24);
    EXPECT_LE(std::abs(i32((texels[5] >> 8) & 255) - 100), 2);
    // 3DC round-trips red and green within the alpha blocks' precision.
    u32 grad[16];
    for (u32 t = 0; t < 16; ++t)
        grad[t] = 0xFF000000u | (40 + 12 * t) << 16 | (200 - 9 * t) << 8;
    u8 ati2[16];
    BlitBlock(29, 2, 0, ati2, reinterpret_cast<const u8*>(grad), {4, 4});
    const std::vector<u32> back = DecodeArgb(29, ati2, {4, 4});
    for (u32 t = 0; t < 16; ++t) {
        // Eight levels over the range: within half a step.
        EXPECT_LE(std::abs(i32((back[t] >> 16) & 255) - i32(40 + 12 * t)), 13) << t;
        EXPECT_LE(std::abs(i32((back[t] >> 8) & 255) - i32(200 - 9 * t)), 10) << t;
    }
}

// ---- Transcoding ----------------------------------------------------------------------------
TEST(ImgBltBlendTest, TranscodingRowsOnHandBlocks) {
    u8 dxt1[8], out[16];
    // DXT1 to DXT3: four-colour gives all-ones alpha; three-colour clears index-3 nibbles.
    ColorBlockBytes(dxt1, 0xF800, 0x001F, 0x12345678);
    BlitBlock(23, 21, 0, out, dxt1, {4, 4});
    EXPECT_EQ(0, std::memcmp(out + 8, dxt1, 8));
    for (u32 i = 0; i < 8; ++i)
        EXPECT_EQ(0xFF, out[i]);
    ColorBlockBytes(dxt1, 0x001F, 0xF800, 0x3);  // texel 0 index 3
    BlitBlock(23, 21, 0, out, dxt1, {4, 4});
    EXPECT_EQ(0xF0, out[0]);
    EXPECT_EQ(0xFF, out[1]);
    // DXT1 to DXT5: four-colour alpha words are all ones; three-colour encodes the alphas.
    ColorBlockBytes(dxt1, 0xF800, 0x001F, 0);
    BlitBlock(25, 21, 0, out, dxt1, {4, 4});
    for (u32 i = 0; i < 8; ++i)
        EXPECT_EQ(0xFF, out[i]);
    ColorBlockBytes(dxt1, 0x001F, 0xF800, 0xC0000003);
    BlitBlock(25, 21, 0, out, dxt1, {4, 4});
    const std::vector<u32> five = DecodeArgb(25, out, {4, 4});
    for (u32 t = 0; t < 16; ++t)
        EXPECT_EQ(t == 0 || t == 15 ? 0u : 255u, five[t] >> 24) << t;
    // DXT3 to DXT1 with all alpha nibbles 0: both colours the source's c0, indices all 3.
    u8 dxt3[16];
    std::memset(dxt3, 0, 8);
    ColorBlockBytes(dxt3 + 8, 0x4321, 0x1111, 0);
    BlitBlock(21, 23, 0, out, dxt3, {4, 4});
    const u8 clear[8] = {0x21, 0x43, 0x21, 0x43, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(0, std::memcmp(out, clear, 8));
    // DXTL to DXT1 fully dark: 01 00 00 00 55 55 55 55.
    u8 dxtl[16];
    AlphaBlockBytes(dxtl, 0, 9, 0);
    ColorBlockBytes(dxtl + 8, 0xFFFF, 0, 0);
    BlitBlock(21, 27, 0, out, dxtl, {4, 4});
    const u8 dark[8] = {1, 0, 0, 0, 0x55, 0x55, 0x55, 0x55};
    EXPECT_EQ(0, std::memcmp(out, dark, 8));
    // DXT5 from DXTA without flags: opaque white carrying the DXTA alpha.
    u8 dxta[8];
    AlphaBlockBytes(dxta, 200, 20, AllIndices(1) ^ 0x7);
    BlitBlock(25, 26, 0, out, dxta, {4, 4});
    const std::vector<u32> white = DecodeArgb(25, out, {4, 4}), alphas = DecodeArgb(26, dxta, {4, 4});
    for (u32 t = 0; t < 16; ++t)
        EXPECT_EQ(alphas[t], white[t]) << t;
    // DXT5 from DXTA keeping the colour, and DXT3 from it (alpha requantised to 4 bits).
    u8 keep[16];
    std::memset(keep, 0x3C, 16);
    BlitBlock(25, 26, 4, keep, dxta, {4, 4});
    EXPECT_EQ(0, std::memcmp(keep, dxta, 8));
    EXPECT_EQ(0x3C, keep[15]);
    std::memset(keep, 0x3C, 16);
    BlitBlock(23, 26, 4, keep, dxta, {4, 4});
    for (u32 t = 0; t < 16; ++t)
        EXPECT_EQ(((alphas[t] >> 24) * 15 + 128) / 255, u32(keep[t / 2] >> (4 * (t & 1))) & 15) << t;
    EXPECT_EQ(0x3C, keep[8]);
    // DXT1 onto DXT1 keeping the colour: a four-colour source over a three-colour destination
    // makes every texel index 0.
    u8 d1[8];
    ColorBlockBytes(d1, 0x0100, 0x0200, 0xFFFF0000);
    ColorBlockBytes(dxt1, 0xF800, 0x001F, 0xFFFFFFFF);
    BlitBlock(21, 21, 4, d1, dxt1, {4, 4});
    const u8 opaque[8] = {0x00, 0x01, 0x00, 0x02, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(d1, opaque, 8));
    // Both four-colour: the destination stays; both all-transparent three-colour: stays.
    ColorBlockBytes(d1, 0x0300, 0x0200, 0x12345678);
    u8 keepD1[8];
    std::memcpy(keepD1, d1, 8);
    BlitBlock(21, 21, 4, d1, dxt1, {4, 4});
    EXPECT_EQ(0, std::memcmp(d1, keepD1, 8));
    // Three-colour source with a transparent texel over a four-colour destination: ascending
    // colours, index 3 there.
    ColorBlockBytes(dxt1, 0x001F, 0xF800, 0x3 << 10);  // texel 5 index 3
    BlitBlock(21, 21, 4, d1, dxt1, {4, 4});
    const u8 moved[8] = {0x00, 0x02, 0x00, 0x03, 0x00, 0x0C, 0, 0};
    EXPECT_EQ(0, std::memcmp(d1, moved, 8));
    // DXT5 from DXT5 keeping the colour changes bytes 0-7 only; DXT3 likewise.
    u8 a5[16], b5[16];
    std::memset(a5, 0x11, 16);
    std::memset(b5, 0x99, 16);
    BlitBlock(25, 25, 4, b5, a5, {4, 4});
    EXPECT_EQ(0, std::memcmp(b5, a5, 8));
    EXPECT_EQ(0x99, b5[8]);
    // DXT3 from DXT5: requantised alphas, the colour half copied.
    BlitBlock(23, 25, 0, out, a5, {4, 4});
    EXPECT_EQ(0, std::memcmp(out + 8, a5 + 8, 8));
}

TEST(ImgBltBlendTest, DxtnFrom3dcKeepsTheNormal) {
    u32 normals[16];
    for (u32 t = 0; t < 16; ++t)
        normals[t] = 0xFF000000u | (60 + 8 * t) << 16 | (190 - 5 * t) << 8;
    u8 ati2[16], dxtn[16];
    BlitBlock(29, 2, 0, ati2, reinterpret_cast<const u8*>(normals), {4, 4});
    BlitBlock(28, 29, 0, dxtn, ati2, {4, 4});
    const std::vector<u32> a = DecodeArgb(29, ati2, {4, 4}), n = DecodeArgb(28, dxtn, {4, 4});
    for (u32 t = 0; t < 16; ++t) {
        // x moves into an alpha block of its own (eight levels); y into the colour block's green.
        EXPECT_LE(std::abs(i32((a[t] >> 16) & 255) - i32((n[t] >> 16) & 255)), 10) << t;
        EXPECT_LE(std::abs(i32((a[t] >> 8) & 255) - i32((n[t] >> 8) & 255)), 12) << t;
    }
}

// The re-encoding rows against libsquish's decoding of what they write.
TEST(ImgBltBlendTest, ReencodedDxt1MatchesLibsquishDecoding) {
    std::mt19937 random(9);
    for (u32 round = 0; round < 200; ++round) {
        u32 pixels[16];
        const u32 base = random();
        for (u32 t = 0; t < 16; ++t)
            pixels[t] = (t % 3 ? 0xFF000000u : 0x20000000u) | ((base & 0x3F3F3F) + t * 0x030507u);
        u8 dxt3[16], out[8];
        BlitBlock(23, 2, 0, dxt3, reinterpret_cast<const u8*>(pixels), {4, 4});
        BlitBlock(21, 23, 0, out, dxt3, {4, 4});
        u8 rgba[64];
        squish::Decompress(rgba, out, squish::kDxt1);
        const std::vector<u32> src = DecodeArgb(23, dxt3, {4, 4});
        for (u32 t = 0; t < 16; ++t) {
            const bool opaque = (src[t] >> 24) >= 128;
            ASSERT_EQ(opaque ? 255 : 0, rgba[4 * t + 3]) << round;
            if (opaque) {
                ASSERT_LE(std::abs(i32(rgba[4 * t]) - i32((src[t] >> 16) & 255)), 32) << round;
                ASSERT_LE(std::abs(i32(rgba[4 * t + 1]) - i32((src[t] >> 8) & 255)), 32) << round;
            }
        }
        // DXTL to DXT1: opaque colours times the brightness.
        u8 dxtl[16];
        for (u32 t = 0; t < 16; ++t)
            pixels[t] = 0xFF000000u | ((base & 0x3F3F3F) + t * 0x040506u);
        BlitBlock(27, 2, 0, dxtl, reinterpret_cast<const u8*>(pixels), {4, 4});
        BlitBlock(21, 27, 0, out, dxtl, {4, 4});
        squish::Decompress(rgba, out, squish::kDxt1);
        const std::vector<u32> lit = DecodeArgb(27, dxtl, {4, 4});
        for (u32 t = 0; t < 16; ++t) {
            ASSERT_EQ(255, rgba[4 * t + 3]);
            ASSERT_LE(std::abs(i32(rgba[4 * t + 2]) - i32(lit[t] & 255)), 32) << round;
        }
    }
}

}  // namespace
