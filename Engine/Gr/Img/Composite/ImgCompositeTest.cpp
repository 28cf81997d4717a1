#include "Engine/Gr/Img/Composite/ImgComposite.h"

#include "Engine/Gr/Img/Img.h"
#include "Engine/Gr/Img/ImgDxt.h"

#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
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

// Whole composites of random DXT5 sources and DXTA masks against a numpy float reference of the
// passes, applied one after the other per pixel; the result is judged against the encoder's own
// error on the reference.
TEST(ImgCompositeTest, WholeCompositesMatchAFloatReference) {
    constexpr u32 SCENARIOS = 40, SIZE = 16, BLOCKS = 16;
    std::mt19937 random(31);
    struct Scenario {
        u32 passCount;
        u32 flags[5];
        f32 params[5][5];
        u8 dest[BLOCKS * 16], source[BLOCKS * 16], masks[5][BLOCKS * 8];
    };
    std::vector<Scenario> scenarios(SCENARIOS);
    auto fourColour = [](u8* b) {
        u32 c0 = u32(b[0]) | u32(b[1]) << 8, c1 = u32(b[2]) | u32(b[3]) << 8;
        if (c0 < c1)
            std::swap(c0, c1);
        if (c0 == c1)
            c0 == 0xFFFF ? --c1 : ++c0;
        b[0] = u8(c0), b[1] = u8(c0 >> 8), b[2] = u8(c1), b[3] = u8(c1 >> 8);
    };
    for (Scenario& sc : scenarios) {
        sc.passCount = 1 + random() % 5;
        for (u8& b : sc.dest)
            b = u8(random());
        for (u8& b : sc.source)
            b = u8(random());
        for (u32 k = 0; k < BLOCKS; ++k) {
            fourColour(sc.dest + 16 * k + 8);
            fourColour(sc.source + 16 * k + 8);
        }
        for (u32 i = 0; i < 5; ++i) {
            const u32 choice = random() % 4;
            sc.flags[i] = choice == 0 ? 0 : choice == 1 ? 0x80 : choice == 2 ? 130 : 0x80;
            const f32 p[5] = {f32(i32(random() % 61) - 30) / 100.0f, 0.6f + f32(random() % 80) / 100.0f,
                              f32(random() % 628) / 100.0f, f32(random() % 150) / 100.0f, 0.5f + f32(random() % 100) / 100.0f};
            std::memcpy(sc.params[i], p, sizeof(p));
            for (u32 k = 0; k < BLOCKS; ++k) {
                u8* m = sc.masks[i] + 8 * k;
                const u32 form = random() % 6;
                if (form == 0)
                    AlphaBlock(m, 255, 0, 0);  // opaque
                else if (form == 1)
                    AlphaBlock(m, 0, 0, 3);  // transparent
                else
                    for (u32 b = 0; b < 8; ++b)
                        m[b] = u8(random());
            }
        }
        const u32 first = random() % 4;
        if (first == 0)
            sc.flags[0] = 200;
        else if (first == 1)
            sc.flags[0] = 80;
    }
    Testing::CTempDir dir;
    {
        FILE* in = std::fopen(dir.File("in.bin").c_str(), "wb");
        ASSERT_NE(nullptr, in);
        for (const Scenario& sc : scenarios) {
            std::fwrite(&sc.passCount, 4, 1, in);
            std::fwrite(sc.flags, 4, 5, in);
            std::fwrite(sc.params, 4, 25, in);
            std::fwrite(sc.dest, 1, sizeof(sc.dest), in);
            std::fwrite(sc.source, 1, sizeof(sc.source), in);
            std::fwrite(sc.masks, 1, sizeof(sc.masks), in);
        }
        std::fclose(in);
    }
    FILE* script = std::fopen(dir.File("ref.py").c_str(), "w");
    ASSERT_NE(nullptr, script);
    std::fputs(R"PY(
import sys, struct
import numpy as np
B = 16
def color_palette(blk):
    c = [blk[0] | blk[1] << 8, blk[2] | blk[3] << 8]
    e = [np.array([(v & 31) / 31.0, ((v >> 5) & 63) / 63.0, (v >> 11) / 31.0], np.float32) for v in c]
    d = e[0] - e[1]
    pal = [e[0], e[1], e[1] + d * np.float32(2.0 / 3.0), e[1] + d * np.float32(1.0 / 3.0)]
    idx = int.from_bytes(bytes(blk[4:8]), 'little')
    return np.array([pal[(idx >> (2 * t)) & 3] for t in range(16)], np.float64)
def codes(blk):
    bits = int.from_bytes(bytes(blk[2:8]), 'little')
    return [(bits >> (3 * t)) & 7 for t in range(16)]
def alpha_int(blk):
    a0, a1 = blk[0], blk[1]
    if a0 > a1:
        pal = [a0, a1] + [((7 - i) * a0 + i * a1 + 3) // 7 for i in range(1, 7)]
    else:
        pal = [a0, a1] + [((5 - i) * a0 + i * a1 + 2) // 5 for i in range(1, 5)] + [0, 255]
    return [pal[c] for c in codes(blk)]
def mask_float(blk):
    a0, a1 = float(blk[0]), float(blk[1])
    if a0 > a1:
        pal = [a0, a1] + [((7 - i) * a0 + i * a1) / 7.0 for i in range(1, 7)]
    else:
        pal = [a0, a1] + [((5 - i) * a0 + i * a1) / 5.0 for i in range(1, 5)] + [0.0, 255.0]
    return np.array([pal[c] / 255.0 for c in codes(blk)])[:, None]
def classify(blk):
    a0, a1, c = blk[0], blk[1], codes(blk)
    if (a0 == 255 and all(x == 0 for x in c)) or (a0 <= a1 and all(x == 7 for x in c)) or (a0 == a1 == 255 and 6 not in c):
        return 1
    if (a0 == 0 and all(x == 0 for x in c)) or (a1 == 0 and all(x == 1 for x in c)) or (a0 <= a1 and all(x == 6 for x in c)) or (a0 == a1 == 0 and 7 not in c):
        return 0
    return -1
R = np.array([[0.707107, 0, -0.707107], [-0.408248, 0.816497, -0.408248], [0.57735, 0.57735, 0.57735]])
def matrix(p):
    b, c, h, s, l = p
    H = np.array([[s * np.cos(h), s * np.sin(h), 0], [-s * np.sin(h), s * np.cos(h), 0], [0, 0, l]])
    M = R.T @ H @ R
    return M * c, M @ np.full(3, b + (1 - c) / 2)
def colour(src, flags, p):
    if not flags & 0x80:
        return src
    lin, off = matrix(p)
    return np.clip(src @ lin.T + off, 0, 1)
data = open(sys.argv[1], 'rb').read(); out = open(sys.argv[2], 'wb'); pos = 0
rec = 4 + 20 + 100 + 256 + 256 + 640
while pos < len(data):
    n = struct.unpack_from('<I', data, pos)[0]
    flags = struct.unpack_from('<5I', data, pos + 4)
    params = np.array(struct.unpack_from('<25f', data, pos + 24), np.float64).reshape(5, 5)
    dest = data[pos + 124:pos + 380]; src = data[pos + 380:pos + 636]; masks = data[pos + 636:pos + 1276]
    pos += rec
    res = np.zeros((16, 16, 4), np.uint8)
    for k in range(B):
        d = dest[16 * k:16 * k + 16]; s = src[16 * k:16 * k + 16]
        S = color_palette(s[8:]); px = color_palette(d[8:])
        dalpha = alpha_int(d[:8]); salpha = alpha_int(s[:8])
        start = 0; merge = False; full = False; active = []
        if flags[0] == 200:
            px = colour(S, flags[0], params[0]); dalpha = salpha; start = 1; full = True; active = [0]
        elif flags[0] == 80:
            px = px * S; start = 1
            if not (s[8] == 0xFF and s[9] == 0xFF and not any(s[12:16])):
                active = [0]
        for i in range(start, n):
            mb = masks[128 * i + 8 * k:128 * i + 8 * k + 8]
            cls = classify(mb)
            if cls == 0:
                continue
            if cls == 1:
                full = True; active = [i]
            else:
                active.append(i)
            m = mask_float(mb)
            px = (1 - m) * px + m * colour(S, flags[i], params[i])
            if flags[i] == 130:
                merge = True
        # One pass covering the block alone is applied to the endpoints, clamped and quantised.
        if full and len(active) == 1 and flags[active[0]] & 0x80:
            c = [s[8] | s[9] << 8, s[10] | s[11] << 8]
            e = [np.array([(v & 31) / 31.0, ((v >> 5) & 63) / 63.0, (v >> 11) / 31.0]) for v in c]
            q = [np.rint(colour(x[None, :], flags[active[0]], params[active[0]])[0] * [31, 63, 31]) / [31, 63, 31] for x in e]
            if np.array_equal(q[0], q[1]):
                px = np.tile(q[0], (16, 1))
            else:
                pal = [q[0], q[1], q[1] + (q[0] - q[1]) * 2 / 3, q[1] + (q[0] - q[1]) / 3]
                idx = int.from_bytes(bytes(s[12:16]), 'little')
                px = np.array([pal[(idx >> (2 * t)) & 3] for t in range(16)])
        alpha = [sa if sa >= 128 else da if da >= 128 else da + (255 - da) * sa // 255 for sa, da in zip(salpha, dalpha)] if merge else dalpha
        by, bx = divmod(k, 4)
        for t in range(16):
            y, x = 4 * by + t // 4, 4 * bx + t % 4
            res[y, x, :3] = np.rint(np.clip(px[t], 0, 1) * 255)
            res[y, x, 3] = alpha[t]
    out.write(res.tobytes())
)PY",
               script);
    std::fclose(script);
    const std::string command = std::string(Testing::Python3()) + " '" + dir.File("ref.py") + "' '" +
                                dir.File("in.bin") + "' '" + dir.File("out.bin") + "'";
    ASSERT_EQ(0, std::system(command.c_str()));
    FILE* out = std::fopen(dir.File("out.bin").c_str(), "rb");
    ASSERT_NE(nullptr, out);
    for (u32 n = 0; n < SCENARIOS; ++n) {
        Scenario& sc = scenarios[n];
        std::vector<u8> ref(SIZE * SIZE * 4);
        ASSERT_EQ(ref.size(), std::fread(ref.data(), 1, ref.size(), out));
        const u8* masks[5] = {sc.masks[0], sc.masks[1], sc.masks[2], sc.masks[3], sc.masks[4]};
        ASSERT_TRUE(ImgComposite(sc.dest, sc.source, {0, 0}, {SIZE, SIZE}, {0, 0, SIZE, SIZE}, {SIZE, SIZE},
                                 sc.passCount, masks, sc.params, sc.flags));
        for (u32 k = 0; k < BLOCKS; ++k) {
            const std::vector<u32> got = DecodeDxt5(sc.dest + 16 * k);
            u32 want[16];
            for (u32 t = 0; t < 16; ++t) {
                const u32 y = 4 * (k / 4) + t / 4, x = 4 * (k % 4) + t % 4;
                std::memcpy(&want[t], ref.data() + 4 * (y * SIZE + x), 4);
            }
            u32 encoded[16];
            std::memcpy(encoded, want, sizeof(want));
            u32 words[4], count = 0;
            ImgDxtEncodeBlock(words, &count, encoded, IMG_DXT_ALPHA_INTERPOLATED, IMG_DXT_COLOR_STRAIGHT);
            u8 block[16];
            std::memcpy(block, words, 16);
            const std::vector<u32> encoderBack = DecodeDxt5(block);
            f64 kernelError = 0, encoderError = 0;
            for (u32 t = 0; t < 16; ++t)
                for (u32 shift : {0u, 8u, 16u, 24u}) {
                    const i32 w = i32((want[t] >> shift) & 255);
                    kernelError += std::abs(i32((got[t] >> shift) & 255) - w);
                    encoderError += std::abs(i32((encoderBack[t] >> shift) & 255) - w);
                }
            EXPECT_LE(kernelError / 64, encoderError / 64 + 4) << "scenario " << n << " block " << k;
        }
    }
    std::fclose(out);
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
