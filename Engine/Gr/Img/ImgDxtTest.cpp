#include "Engine/Gr/Img/Img.h"
#include "Engine/Gr/Img/ImgDxt.h"
#include "Engine/Gr/Img/ImgDxtFit.h"

#include "Testing/Testing.h"

#include <gtest/gtest.h>
#include <squish.h>

#include <cstring>
#include <random>

namespace {

u32 Endpoint(const u8* b, u32 i) {
    return u32(b[2 * i]) | u32(b[2 * i + 1]) << 8;
}
u32 Indices(const u8* b) {
    return u32(b[4]) | u32(b[5]) << 8 | u32(b[6]) << 16 | u32(b[7]) << 24;
}
void Fill(u32 pixels[16], u32 v) {
    for (u32 i = 0; i < 16; ++i)
        pixels[i] = v;
}
// The colour palette a block decodes to, per the four/three-colour rules, alpha left 0.
void Palette(u32 e0, u32 e1, u32 pal[4]) {
    const u32 a = ImgBlt565ToArgb(e0), b = ImgBlt565ToArgb(e1);
    pal[0] = a;
    pal[1] = b;
    pal[2] = pal[3] = 0;
    for (u32 s = 0; s < 24; s += 8) {
        const u32 x = (a >> s) & 255, y = (b >> s) & 255;
        if (e0 > e1) {
            pal[2] |= ((2 * x + y + 1) / 3) << s;
            pal[3] |= ((x + 2 * y + 1) / 3) << s;
        } else {
            pal[2] |= ((x + y + 1) / 2) << s;
        }
    }
    if (e0 <= e1)
        pal[3] = pal[2];
}

}  // namespace

TEST(ImgDxtTablesTest, StartupChecksAndEdgeValues) {
    ImgTablesCheck();
    EXPECT_EQ(31u, g_imgPrecTable[592 + 255]);
    EXPECT_EQ(1u, g_imgPrecTable[592 + 4]);
    EXPECT_EQ(0u, g_imgPrecTable[592 + 3]);
    EXPECT_EQ(1u, g_imgPrecTable[848 + 2]);
    EXPECT_EQ(255u, g_imgPrecTable[112 + 31]);
    EXPECT_EQ(255u, g_imgPrecTable[272 + 63]);
    for (u32 v = 0; v < 256; ++v) {
        EXPECT_EQ(v, g_alphaBlendTable[15][v]);
        EXPECT_EQ(0u, g_alphaBlendTable[0][v]);
    }
}

TEST(ImgDxtTablesTest, AlphaHalvesOnArgb) {
    ImgAlphaHalfStartup();
    const u32 in[] = {0, 127, 128, 255};
    const u32 lower[] = {0, 254, 255, 255};
    const u32 upper[] = {0, 0, 0, 254};
    for (u32 flag = 0; flag < 2; ++flag) {
        u8 data[16];
        for (u32 i = 0; i < 4; ++i) {
            data[4 * i] = u8(i);
            data[4 * i + 1] = 0x11;
            data[4 * i + 2] = 0x22;
            data[4 * i + 3] = u8(in[i]);
        }
        ASSERT_TRUE(ImgAlphaHalfApply(GR_FORMAT_ARGB_8888, flag, data, 2, 2));
        for (u32 i = 0; i < 4; ++i) {
            EXPECT_EQ(flag ? lower[i] : upper[i], data[4 * i + 3]) << flag << " " << i;
            EXPECT_EQ(i, data[4 * i]);
            EXPECT_EQ(0x22, data[4 * i + 2]);
        }
    }
    u8 byte = 0;
    Testing::CLogCapture log;
    EXPECT_FALSE(ImgAlphaHalfApply(GR_FORMAT_DXT3, 0, &byte, 1, 1));
}

TEST(ImgDxtTablesTest, AlphaHalvesOnDxt5) {
    ImgAlphaHalfStartup();
    // Block 0: alpha0 0, untouched. Block 1: alphas 128 and 255 in six-value form.
    u8 blocks[32];
    std::mt19937 random(3);
    for (u8& b : blocks)
        b = u8(random());
    blocks[0] = 0;
    u32 pixels[16];
    for (u32 i = 0; i < 16; ++i)
        pixels[i] = (i < 8 ? 128u : 255u) << 24;
    ImgDxtEncodeAlphaInterp(blocks + 16, pixels);
    u8 original[32];
    std::memcpy(original, blocks, 32);
    ASSERT_TRUE(ImgAlphaHalfApply(GR_FORMAT_DXT5, 0, blocks, 5, 4));
    EXPECT_EQ(0, std::memcmp(blocks, original, 16));
    EXPECT_EQ(0, std::memcmp(blocks + 24, original + 24, 8));  // colour untouched
    u32 out[16] = {};
    ImgDxtDecodeAlphaInterp(out, blocks + 16);
    for (u32 i = 0; i < 16; ++i)
        EXPECT_EQ(i < 8 ? 0u : 254u, out[i] >> 24) << i;
    // Flag 1: 127 -> 254, 128 -> 255.
    for (u32 i = 0; i < 16; ++i)
        pixels[i] = (i < 8 ? 127u : 128u) << 24;
    ImgDxtEncodeAlphaInterp(blocks + 16, pixels);
    ASSERT_TRUE(ImgAlphaHalfApply(GR_FORMAT_DXT5, 1, blocks, 8, 4));
    ImgDxtDecodeAlphaInterp(out, blocks + 16);
    for (u32 i = 0; i < 16; ++i)
        EXPECT_EQ(i < 8 ? 254u : 255u, out[i] >> 24) << i;
}

// ---- Decoder --------------------------------------------------------------------------------

TEST(ImgDxtDecodeTest, AgreesWithLibsquish) {
    std::mt19937 random(21);
    for (u32 round = 0; round < 3000; ++round) {
        u8 block[16];
        for (u8& b : block)
            b = u8(random());
        struct Case {
            u32 alphaEnc;
            int flags;
            const u8* color;
        } cases[] = {{1, squish::kDxt1, block}, {2, squish::kDxt3, block + 8}, {3, squish::kDxt5, block + 8}};
        for (const Case& c : cases) {
            const u32 e0 = Endpoint(c.color, 0), e1 = Endpoint(c.color, 1);
            // libsquish decodes colour after an alpha block in four-colour form only.
            if (c.alphaEnc != 1 && e0 <= e1)
                continue;
            u8 rgba[64];
            squish::Decompress(rgba, block, c.flags);
            u32 pixels[16];
            ASSERT_TRUE(ImgDxtDecodeBlock(pixels, block, c.alphaEnc, 0));
            u32 pal[4];
            Palette(e0, e1, pal);
            for (u32 t = 0; t < 16; ++t) {
                const u32 index = (Indices(c.color) >> (2 * t)) & 3;
                const u32 alpha = pixels[t] >> 24;
                // libsquish truncates interpolated alphas too: exact on the end codes only.
                const u32 code = c.alphaEnc == 3 ? ImgBltAlphaIndex(block, t) : 0;
                const bool end = code < 2 || (block[0] <= block[1] && code >= 6);
                if (end) {
                    EXPECT_EQ(rgba[4 * t + 3], alpha) << c.alphaEnc << " texel " << t;
                } else {
                    EXPECT_LE(std::abs(int(rgba[4 * t + 3]) - int(alpha)), 1) << " texel " << t;
                    const u32 a0 = block[0], a1 = block[1];
                    const u32 want = a0 > a1 ? ((8 - code) * a0 + (code - 1) * a1 + 3) / 7
                                             : ((6 - code) * a0 + (code - 1) * a1 + 2) / 5;
                    EXPECT_EQ(want, alpha);
                }
                if (c.alphaEnc == 1 && e0 <= e1 && index == 3) {
                    EXPECT_EQ(pal[2] | 0u, pixels[t]);  // the midpoint, alpha 0
                    continue;
                }
                // Endpoints byte for byte; interpolants round with +1, libsquish truncates.
                EXPECT_EQ(pal[index] & 0xFFFFFF, pixels[t] & 0xFFFFFF);
                for (u32 ch = 0; ch < 3; ++ch) {
                    const int diff = int((pixels[t] >> (16 - 8 * ch)) & 255) - int(rgba[4 * t + ch]);
                    if (index < 2)
                        EXPECT_EQ(0, diff);
                    else
                        EXPECT_LE(std::abs(diff), 1);
                }
            }
        }
    }
}

TEST(ImgDxtDecodeTest, ThreeColourOrderAfterAlphaBlockAndColourModes) {
    u8 block[16] = {255, 0, 0, 0, 0, 0, 0, 0};  // alpha0 255, alpha1 0, codes 0 -> 255
    // Colour: e0 = 0x0000 (black) <= e1 = 0xF800 (red): three colours; indices 2 then 3.
    block[8] = 0x00;
    block[9] = 0x00;
    block[10] = 0x00;
    block[11] = 0xF8;
    const u32 idx = 0xFFFFAAAAu;  // texels 0-7 index 2, 8-15 index 3
    for (u32 i = 0; i < 4; ++i)
        block[12 + i] = u8(idx >> (8 * i));
    u32 px[16];
    ASSERT_TRUE(ImgDxtDecodeBlock(px, block, 3, 0));
    EXPECT_EQ(0xFF800000u, px[0]);   // midpoint of 0 and 255 is 128
    EXPECT_EQ(0xFF800000u, px[15]);  // index 3 repeats the midpoint, alpha from the alpha block
    // Premultiplied: alpha 255 leaves colour; set alpha 128 by a six-value code 2..5.
    ASSERT_TRUE(ImgDxtDecodeBlock(px, block, 3, 3));
    for (u32 p : px)
        EXPECT_EQ(0xFF000000u, p);
    // Max-in-alpha: channel c becomes (c * a + 128) / 255, alpha 255.
    u8 half[16];
    std::memcpy(half, block, 16);
    half[0] = 128;
    half[1] = 128;
    ASSERT_TRUE(ImgDxtDecodeBlock(px, half, 3, 2));
    EXPECT_EQ(0xFF000000u | ((128u * 128 + 128) / 255) << 16, px[0]);
    ASSERT_TRUE(ImgDxtDecodeBlock(px, half, 3, 1));
    EXPECT_EQ(0x80000000u | 255u << 16, px[0]);  // 128 * 255 / 128 clamps at 255
    half[0] = half[1] = 0;
    ASSERT_TRUE(ImgDxtDecodeBlock(px, half, 3, 1));
    EXPECT_EQ(0x00800000u, px[0]);  // alpha 0 stays as it is
    // Explicit alpha block.
    u8 ex[16] = {0x21, 0xF0};
    std::memcpy(ex + 8, block + 8, 8);
    ASSERT_TRUE(ImgDxtDecodeBlock(px, ex, 2, 0));
    EXPECT_EQ(17u, px[0] >> 24);
    EXPECT_EQ(34u, px[1] >> 24);
    EXPECT_EQ(0u, px[2] >> 24);
    EXPECT_EQ(255u, px[3] >> 24);
    // Refused options.
    Testing::CLogCapture log;
    EXPECT_FALSE(ImgDxtDecodeBlock(px, ex, 0, 0));
    EXPECT_FALSE(ImgDxtDecodeBlock(px, ex, 3, 4));
}

TEST(ImgDxtDecodeTest, Box2x2) {
    EXPECT_EQ(0x3FC80000u, ImgDxtBox2x2(0x00123456, 0x00FFFFFF, 0x00ABCDEF, 0xFFC80000));
    EXPECT_EQ(0x80020304u, ImgDxtBox2x2(0x80010203, 0x80020304, 0x80030405, 0x80020304));
    // Unequal weights: red 100 at alpha 255 and red 200 at alpha 85.
    const u32 box = ImgDxtBox2x2(0xFF640000, 0x55C80000, 0xFF640000, 0x55C80000);
    EXPECT_EQ((2u * 255 + 2 * 85) / 4, box >> 24);
    EXPECT_EQ((2u * 100 * 255 + 2 * 200 * 85) / (2 * 255 + 2 * 85), (box >> 16) & 255);
}

// ---- Encoder --------------------------------------------------------------------------------

TEST(ImgDxtEncodeTest, EdgeCases) {
    u32 ep[2], idx;
    u32 px[16];
    // No passing pixel: (c - 1, c) or (0, 1), indices all 3.
    Fill(px, 0x00FF0000);
    ImgDxtEncodeColor(ep, &idx, px, 128);
    EXPECT_EQ(0xF7FFu, ep[0]);
    EXPECT_EQ(0xF800u, ep[1]);
    EXPECT_EQ(0xFFFFFFFFu, idx);
    Fill(px, 0x10000000);
    ImgDxtEncodeColor(ep, &idx, px, 128);
    EXPECT_EQ(0u, ep[0]);
    EXPECT_EQ(1u, ep[1]);
    EXPECT_EQ(0xFFFFFFFFu, idx);
    // Random blocks: some pixels below 128 -> three-colour with them at index 3; all passing ->
    // four-colour.
    std::mt19937 random(5);
    for (u32 round = 0; round < 500; ++round) {
        u32 mask = random() & 0xFFFF;
        for (u32 i = 0; i < 16; ++i)
            px[i] = (random() & 0xFFFFFF) | ((mask >> i) & 1 ? 200u : 50u) << 24;
        ImgDxtEncodeColor(ep, &idx, px, 128);
        if (mask == 0xFFFF) {
            EXPECT_GT(ep[0], ep[1]);
        } else if (mask) {
            EXPECT_LT(ep[0], ep[1]);
        }
        for (u32 i = 0; i < 16; ++i) {
            if (!((mask >> i) & 1)) {
                EXPECT_EQ(3u, (idx >> (2 * i)) & 3);
            }
        }
        ImgDxtEncodeColor(ep, &idx, px, 0);
        EXPECT_GT(ep[0], ep[1]);
    }
    // Flat block: two endpoints from the quality encoder, equal ones from the fast one.
    Fill(px, 0xFF336699);
    ImgDxtEncodeColor(ep, &idx, px, 0);
    EXPECT_NE(ep[0], ep[1]);
    u8 fast[8];
    ImgDxtEncodeColorFast(fast, px);
    EXPECT_EQ(Endpoint(fast, 0), Endpoint(fast, 1));
    EXPECT_EQ(0u, Indices(fast));
    // White solid colour without three-colour use.
    u8 solid[8];
    ImgDxtEncodeSolidColor(solid, 0xFFFFFFFF, false);
    EXPECT_EQ(0xFFFFu, Endpoint(solid, 0));
    EXPECT_EQ(0xFFFEu, Endpoint(solid, 1));
    EXPECT_EQ(0u, Indices(solid));
    // colorMode 2 with a pixel of alpha 0 (max channel 0 means black already; a dark pixel
    // whose coded alpha comes out 0 turns black).
    Fill(px, 0xFFFFFFFF);
    px[0] = 0x00000000;
    u32 words[4], count;
    ImgDxtEncodeBlock(words, &count, px, 3, 2);
    EXPECT_EQ(4u, count);
    EXPECT_EQ(0u, px[0]);
}

TEST(ImgDxtEncodeTest, YccRoundTripWithinOne) {
    auto check = [](u32 r, u32 g, u32 b) {
        u32 rgb[3];
        ImgDxtFromYcc(ImgDxtToYcc(r, g, b), rgb);
        const u32 in[3] = {r, g, b};
        for (u32 c = 0; c < 3; ++c) {
            const i32 d = i32(rgb[c]) - i32(in[c]);
            if (d < -1 || d > 1)
                return ::testing::AssertionFailure() << r << "," << g << "," << b << " channel " << c << " -> " << rgb[c];
        }
        return ::testing::AssertionSuccess();
    };
    for (u32 v = 0; v < 256; ++v)
        ASSERT_TRUE(check(v, v, v));
    // The corners of the cube are the extremes of the fixed-point ranges.
    for (u32 corner = 0; corner < 8; ++corner)
        ASSERT_TRUE(check(corner & 1 ? 255 : 0, corner & 2 ? 255 : 0, corner & 4 ? 255 : 0));
    std::mt19937 random(41);
    for (u32 i = 0; i < 200000; ++i) {
        const u32 v = random();
        ASSERT_TRUE(check(v & 255, (v >> 8) & 255, (v >> 16) & 255));
    }
}

TEST(ImgDxtEncodeTest, RefinementNeverWorseThanEstimate) {
    std::mt19937 random(43);
    u32 improved = 0;
    for (u32 n = 0; n < 20000; ++n) {
        u32 px[16];
        const u32 kind = n % 3;
        const u32 c0 = random(), c1 = random();
        for (u32 i = 0; i < 16; ++i) {
            if (kind == 0) {
                px[i] = random();  // noise, mixed alpha
            } else {
                // A gradient with noise, some pixels under the threshold in every other block.
                u32 v = 0;
                for (u32 s = 0; s < 24; s += 8) {
                    const i32 a = i32((c0 >> s) & 255), b = i32((c1 >> s) & 255);
                    const i32 x = a + (b - a) * i32(i) / 15 + i32(random() % 17) - 8;
                    v |= u32(x < 0 ? 0 : x > 255 ? 255 : x) << s;
                }
                px[i] = v | (kind == 2 && (random() & 3) == 0 ? 0x10u : 0xFFu) << 24;
            }
        }
        const u32 threshold = kind == 1 ? 0 : 128;
        u32 ep[2], idx, estimate, chosen;
        ImgDxtEncodeColorFit(ep, &idx, px, threshold, &estimate, &chosen);
        ASSERT_LE(chosen, estimate) << "block " << n;
        improved += chosen < estimate;
        u32 ep2[2], idx2;
        ImgDxtEncodeColor(ep2, &idx2, px, threshold);
        ASSERT_EQ(ep[0], ep2[0]);
        ASSERT_EQ(ep[1], ep2[1]);
        ASSERT_EQ(idx, idx2);
    }
    EXPECT_GT(improved, 0u);
}

TEST(ImgDxtEncodeTest, InterpolatedAlphaEdges) {
    struct Row {
        u32 a, b;  // first half, second half
        u32 alpha0, alpha1, code;
    } rows[] = {{255, 255, 254, 255, 7}, {0, 0, 254, 255, 6}};
    u32 px[16];
    u8 block[8];
    for (const Row& r : rows) {
        Fill(px, r.a << 24);
        ImgDxtEncodeAlphaInterp(block, px);
        EXPECT_EQ(r.alpha0, block[0]);
        EXPECT_EQ(r.alpha1, block[1]);
        for (u32 t = 0; t < 16; ++t)
            EXPECT_EQ(r.code, ImgBltAlphaIndex(block, t));
    }
    for (u32 i = 0; i < 16; ++i)
        px[i] = (i & 1 ? 255u : 0u) << 24;
    ImgDxtEncodeAlphaInterp(block, px);
    EXPECT_LE(block[0], block[1]);
    // Round trip of random alphas: six- and eight-value blocks decode close to the input.
    std::mt19937 random(9);
    for (u32 round = 0; round < 1000; ++round) {
        const u32 lo = random() & 255, span = random() % (256 - lo);
        for (u32& p : px)
            p = (lo + (span ? random() % (span + 1) : 0)) << 24;
        ImgDxtEncodeAlphaInterp(block, px);
        u32 out[16];
        std::memcpy(out, px, sizeof out);
        ImgDxtDecodeAlphaInterp(out, block);
        for (u32 i = 0; i < 16; ++i)
            EXPECT_LE(std::abs(int(out[i] >> 24) - int(px[i] >> 24)), int(span / 7 + 2)) << round;
    }
}

TEST(ImgDxtEncodeTest, ExplicitAlphaKeepsWidenedValues) {
    u32 px[16];
    for (u32 v = 0; v < 16; ++v)
        px[v] = (v * 17) << 24;
    u8 block[8];
    ImgDxtEncodeAlphaExplicit(block, px);
    u32 out[16] = {};
    ImgDxtDecodeAlphaExplicit(out, block);
    for (u32 v = 0; v < 16; ++v)
        EXPECT_EQ(v * 17, out[v] >> 24);
}

TEST(ImgDxtEncodeTest, EveryOptionPairRoundTrips) {
    const u32 pairs[][2] = {{1, 0}, {0, 0}, {0, 1}, {2, 0}, {2, 1}, {3, 0}, {3, 1}, {3, 2}, {3, 3}};
    std::mt19937 random(17);
    for (const auto& pair : pairs) {
        for (u32 round = 0; round < 200; ++round) {
            // A smooth block: a gradient between two random colours, with alpha. Premultiplied
            // blocks keep one alpha and max-in-alpha ones start at black, so that the adjusted
            // colours stay on a line as well.
            u32 c0 = random(), c1 = random();
            if (pair[1] == 1)
                c1 = (c1 & 0xFFFFFF) | (c0 & 0xFF000000u);
            if (pair[1] == 2)
                c0 &= 0xFF000000u;
            u32 px[16], orig[16];
            for (u32 i = 0; i < 16; ++i) {
                u32 v = 0;
                for (u32 s = 0; s < 32; s += 8)
                    v |= ((((c0 >> s) & 255) * (15 - i) + ((c1 >> s) & 255) * i) / 15) << s;
                px[i] = orig[i] = v;
            }
            u32 words[4], count = 99;
            ImgDxtEncodeBlock(words, &count, px, pair[0], pair[1]);
            const u32 expected = (pair[0] >= 2 ? 2 : 0) + (pair[1] == 3 ? 0 : 2);
            ASSERT_EQ(expected, count);
            if (pair[1] == 3 || pair[0] == 0) {
                continue;
            }
            u8 bytes[16];
            for (u32 w = 0; w < count; ++w)
                for (u32 b = 0; b < 4; ++b)
                    bytes[4 * w + b] = u8(words[w] >> (8 * b));
            u32 out[16];
            ASSERT_TRUE(ImgDxtDecodeBlock(out, bytes, pair[0], pair[1]));
            for (u32 i = 0; i < 16; ++i) {
                const u32 a = orig[i] >> 24, aOut = out[i] >> 24;
                if (pair[1] == 2) {
                    EXPECT_EQ(255u, aOut);  // the alpha carried the brightness
                } else if (pair[0] == 1) {
                    EXPECT_EQ(a >= 128 ? 255u : 0u, aOut);
                    if (a < 128)
                        continue;
                } else {
                    EXPECT_LE(std::abs(int(aOut) - int(a)), 20);
                }
                // Premultiplied blocks are compared premultiplied: dark texels carry little colour.
                const u32 weight = pair[1] == 1 ? aOut : 255;
                for (u32 s = 0; s < 24; s += 8) {
                    const int got = int(((out[i] >> s) & 255) * weight / 255);
                    const int want = int(((orig[i] >> s) & 255) * weight / 255);
                    // Max-in-alpha divides dark texels' colours by small alphas: they scatter.
                    EXPECT_LE(std::abs(got - want), pair[1] == 2 ? 96 : 48) << pair[0] << "," << pair[1] << " round " << round << " px " << i;
                }
            }
        }
    }
}

TEST(ImgDxtEncodeTest, QualityBeatsFastOnAverage) {
    std::mt19937 random(23);
    u64 errQuality = 0, errFast = 0, errRange = 0;
    for (u32 round = 0; round < 300; ++round) {
        const u32 c0 = random(), c1 = random();
        u32 px[16];
        for (u32 i = 0; i < 16; ++i) {
            u32 v = 0xFF000000u;
            for (u32 s = 0; s < 24; s += 8) {
                const int noise = int(random() % 9) - 4;
                int c = int((((c0 >> s) & 255) * (15 - i) + ((c1 >> s) & 255) * i) / 15) + noise;
                v |= u32(c < 0 ? 0 : c > 255 ? 255 : c) << s;
            }
            px[i] = v;
        }
        u32 ep[2], idx;
        ImgDxtEncodeColor(ep, &idx, px, 0);
        u8 fast[8];
        ImgDxtEncodeColorFast(fast, px);
        u8 rgba[64], ref[8];
        for (u32 i = 0; i < 16; ++i) {
            rgba[4 * i] = u8(px[i] >> 16);
            rgba[4 * i + 1] = u8(px[i] >> 8);
            rgba[4 * i + 2] = u8(px[i]);
            rgba[4 * i + 3] = 255;
        }
        squish::Compress(rgba, ref, squish::kDxt1 | squish::kColourRangeFit);
        u32 palR[4];
        Palette(Endpoint(ref, 0), Endpoint(ref, 1), palR);
        u32 palQ[4], palF[4];
        Palette(ep[0], ep[1], palQ);
        Palette(Endpoint(fast, 0), Endpoint(fast, 1), palF);
        for (u32 i = 0; i < 16; ++i) {
            const u32 q = palQ[(idx >> (2 * i)) & 3], f = palF[(Indices(fast) >> (2 * i)) & 3];
            const u32 r = palR[(Indices(ref) >> (2 * i)) & 3];
            for (u32 s = 0; s < 24; s += 8) {
                const int dq = int((q >> s) & 255) - int((px[i] >> s) & 255);
                const int df = int((f >> s) & 255) - int((px[i] >> s) & 255);
                errQuality += u64(dq * dq);
                errFast += u64(df * df);
                const int dr = int((r >> s) & 255) - int((px[i] >> s) & 255);
                errRange += u64(dr * dr);
            }
        }
    }
    // Squared error against libsquish's range fit: the fast encoder is of its class, the
    // refined one better.
    EXPECT_LE(errFast, errRange + errRange / 4);
    EXPECT_LT(errQuality, errRange);
    EXPECT_LE(errQuality, errFast);
}

TEST(ImgDxtEncodeTest, SolidColourDecodesNear) {
    std::mt19937 random(31);
    for (u32 round = 0; round < 2000; ++round) {
        const u32 color = random() & 0xFFFFFF;
        for (bool three : {false, true}) {
            u8 b[8];
            ImgDxtEncodeSolidColor(b, color, three);
            const u32 e0 = Endpoint(b, 0), e1 = Endpoint(b, 1);
            if (!three) {
                EXPECT_GT(e0, e1);
            }
            u32 pal[4];
            Palette(e0, e1, pal);
            const u32 index = Indices(b) & 3;
            EXPECT_EQ(index * 0x55555555u, Indices(b));
            if (e0 <= e1) {
                EXPECT_NE(3u, index);
            }
            for (u32 s = 0; s < 24; s += 8)
                EXPECT_LE(std::abs(int((pal[index] >> s) & 255) - int((color >> s) & 255)), 6)
                    << std::hex << color;
        }
    }
    u8 b[8];
    ImgDxtEncodeSolidAlpha(b, 77);
    EXPECT_EQ(77, b[0]);
    EXPECT_EQ(77, b[1]);
    for (u32 i = 2; i < 8; ++i)
        EXPECT_EQ(0, b[i]);
}
