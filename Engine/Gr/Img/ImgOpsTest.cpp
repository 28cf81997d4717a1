#include "Engine/Gr/Img/ImgOps.h"

#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

std::vector<u8> RandomArgb(ImgDims d, u32 seed) {
    std::vector<u8> v(size_t(d.x) * d.y * 4);
    std::mt19937 random(seed);
    for (u8& b : v)
        b = u8(random());
    return v;
}

// A double-precision evaluation of the cubic filter with wrap-around, independent of the code.
std::vector<u8> ScaleReference(const std::vector<u8>& src, ImgDims sd, ImgDims dd, double s) {
    auto weights = [s](double t, double w[4]) {
        w[0] = s * (-t * t * t + 2 * t * t - t);
        w[1] = (2 - s) * t * t * t + (s - 3) * t * t + 1;
        w[2] = (s - 2) * t * t * t + (3 - 2 * s) * t * t + s * t;
        w[3] = s * (t * t * t - t * t);
    };
    auto wrap = [](long i, long n) { return ((i % n) + n) % n; };
    std::vector<u8> out(size_t(dd.x) * dd.y * 4);
    for (u32 y = 0; y < dd.y; ++y) {
        for (u32 x = 0; x < dd.x; ++x) {
            const double sy = (y + 0.5) * sd.y / dd.y - 0.5, sx = (x + 0.5) * sd.x / dd.x - 0.5;
            const double fy = std::floor(sy), fx = std::floor(sx);
            double wy[4], wx[4];
            weights(sy - fy, wy);
            weights(sx - fx, wx);
            double a = 0, c[3] = {}, ca[3] = {};
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i) {
                    const u8* p = &src[(size_t(wrap(long(fy) - 1 + j, sd.y)) * sd.x + wrap(long(fx) - 1 + i, sd.x)) * 4];
                    const double w = wy[j] * wx[i];
                    a += w * p[3];
                    for (int k = 0; k < 3; ++k) {
                        c[k] += w * p[k];
                        ca[k] += w * p[k] * p[3];
                    }
                }
            auto rc = [](double v) { return u8(v <= 0 ? 0 : v >= 255 ? 255 : std::floor(v + 0.5)); };
            const double ac = a <= 0 ? 0 : a > 255 ? 255 : a;
            u8* o = &out[(size_t(y) * dd.x + x) * 4];
            o[3] = rc(ac);
            for (int k = 0; k < 3; ++k)
                o[k] = rc(o[3] == 0 || o[3] == 255 ? c[k] : ca[k] / ac);
        }
    }
    return out;
}

}  // namespace

TEST(ImgScaleTest, AgainstDoubleReference) {
    struct Case {
        ImgDims sd, dd;
        f32 s;
    } cases[] = {{{16, 16}, {8, 8}, 0.5f}, {{16, 8}, {8, 4}, 0.0f}, {{13, 7}, {29, 5}, 0.5f},
                 {{8, 8}, {3, 12}, 0.75f}, {{5, 5}, {16, 16}, 0.5f}};
    for (const Case& c : cases) {
        const std::vector<u8> src = RandomArgb(c.sd, c.sd.x * 31 + c.dd.y);
        std::vector<u8> out(size_t(c.dd.x) * c.dd.y * 4);
        ASSERT_TRUE(ImgScale(out.data(), c.dd, src.data(), c.sd, c.s));
        const std::vector<u8> ref = ScaleReference(src, c.sd, c.dd, c.s);
        // Alpha-divided colours of nearly transparent texels amplify float rounding: compare
        // those within a wider margin.
        for (size_t i = 0; i < out.size(); ++i) {
            const u8 alpha = ref[i | 3];
            EXPECT_LE(std::abs(int(out[i]) - int(ref[i])), alpha < 8 && (i & 3) != 3 ? 8 : 1) << i;
        }
    }
}

TEST(ImgScaleTest, HalvingEdges) {
    // Sharpness 0 halving is the 2 x 2 mean (of colour weighted by alpha).
    const ImgDims sd{8, 8}, dd{4, 4};
    std::vector<u8> src = RandomArgb(sd, 3);
    for (size_t i = 3; i < src.size(); i += 4)
        src[i] = 255;
    std::vector<u8> out(64);
    ASSERT_TRUE(ImgScale(out.data(), dd, src.data(), sd, 0.0f));
    for (u32 y = 0; y < 4; ++y)
        for (u32 x = 0; x < 4; ++x)
            for (u32 k = 0; k < 4; ++k) {
                const u32 sum = src[((2 * y) * 8 + 2 * x) * 4 + k] + src[((2 * y) * 8 + 2 * x + 1) * 4 + k] +
                                src[((2 * y + 1) * 8 + 2 * x) * 4 + k] + src[((2 * y + 1) * 8 + 2 * x + 1) * 4 + k];
                EXPECT_NEAR(double(sum) / 4, out[(y * 4 + x) * 4 + k], 0.5 + 1e-3);
            }
    // 1 x 1 to 4 x 4: 16 copies.
    const u8 one[4] = {10, 20, 30, 40};
    ASSERT_TRUE(ImgScale(out.data(), {4, 4}, one, {1, 1}, 0.5f));
    for (u32 i = 0; i < 16; ++i)
        EXPECT_EQ(0, std::memcmp(one, &out[4 * i], 4));
    // The left column of a halved tiling texture takes in the right-most source column.
    std::vector<u8> stripe(8 * 8 * 4, 0);
    for (u32 y = 0; y < 8; ++y) {
        stripe[(y * 8 + 7) * 4 + 2] = 255;  // red in the last column
        for (u32 x = 0; x < 8; ++x)
            stripe[(y * 8 + x) * 4 + 3] = 255;
    }
    ASSERT_TRUE(ImgScale(out.data(), dd, stripe.data(), sd, 0.5f));
    EXPECT_EQ(0, out[2 + 0]);  // -1/16 of red clamps at 0... the outer tap is negative
    ASSERT_TRUE(ImgScale(out.data(), dd, stripe.data(), sd, -0.5f));
    EXPECT_GT(out[2], 0);  // a positive outer weight shows the wrapped column
    EXPECT_GT(out[(3) * 4 + 2], out[(1) * 4 + 2]);
    Testing::CLogCapture log;
    EXPECT_FALSE(ImgScale(out.data(), {0, 4}, one, {1, 1}, 0.5f));
}

TEST(ImgNormalMapTest, EdgeValuesAndReference) {
    const ImgDims d{16, 8};
    std::vector<u8> flat(16 * 8, 77), ramp(16 * 8), out(16 * 8 * 4);
    for (u32 y = 0; y < 8; ++y)
        for (u32 x = 0; x < 16; ++x)
            ramp[y * 16 + x] = u8(x);
    const u8* src[1] = {flat.data()};
    u8* dst[1] = {out.data()};
    ASSERT_TRUE(ImgNormalMapGenerate(src, dst, GR_FORMAT_L_8, GR_FORMAT_ARGB_8888, d, 1, 1.0f));
    for (u32 i = 0; i < 16 * 8; ++i) {
        EXPECT_EQ(127, out[4 * i + 2]);
        EXPECT_EQ(127, out[4 * i + 1]);
        EXPECT_EQ(255, out[4 * i]);
        EXPECT_EQ(255, out[4 * i + 3]);
    }
    src[0] = ramp.data();
    ASSERT_TRUE(ImgNormalMapGenerate(src, dst, GR_FORMAT_L_8, GR_FORMAT_XRGB_8888, d, 1, 1.0f));
    for (u32 y = 0; y < 8; ++y)
        for (u32 x = 2; x < 14; ++x) {
            const u8* p = &out[(y * 16 + x) * 4];
            EXPECT_EQ(231, p[2]);
            EXPECT_EQ(127, p[1]);
            EXPECT_EQ(201, p[0]);
        }
    // A 1 x 1 level.
    const u8 h = 9;
    const u8* one[1] = {&h};
    ASSERT_TRUE(ImgNormalMapGenerate(one, dst, GR_FORMAT_L_8, GR_FORMAT_ARGB_8888, {1, 1}, 1, 3.0f));
    EXPECT_EQ(127, out[2]);
    EXPECT_EQ(255, out[0]);
    // Random height fields against a double evaluation.
    std::mt19937 random(8);
    std::vector<u8> field(32 * 16);
    for (u8& b : field)
        b = u8(random());
    out.assign(32 * 16 * 4, 0);
    dst[0] = out.data();
    src[0] = field.data();
    ASSERT_TRUE(ImgNormalMapGenerate(src, dst, GR_FORMAT_L_8, GR_FORMAT_ARGB_8888, {32, 16}, 1, 1.0f / 64));
    for (u32 y = 0; y < 16; ++y)
        for (u32 x = 0; x < 32; ++x) {
            double gx = 0, gy = 0;
            for (int j = 0; j < 5; ++j)
                for (int i = 0; i < 5; ++i) {
                    static const int KX[5][5] = {{-1, -2, 0, 2, 1}, {-2, -3, 0, 3, 2}, {-3, -4, 0, 4, 3},
                                                 {-2, -3, 0, 3, 2}, {-1, -2, 0, 2, 1}};
                    const double v = field[((y + j - 2) & 15) * 32 + ((x + i - 2) & 31)];
                    gx += KX[j][i] * v;
                    gy += KX[i][j] * v;
                }
            gx = gx / 46 / 64;
            gy = gy / 46 / 64;
            const double len = std::sqrt(gx * gx + gy * gy + 1);
            const u8* p = &out[(y * 32 + x) * 4];
            EXPECT_NEAR(std::floor((gx / len + 1) * 127.5), p[2], 1);
            EXPECT_NEAR(std::floor((gy / len + 1) * 127.5), p[1], 1);
            EXPECT_NEAR(std::floor((1 / len + 1) * 127.5), p[0], 1);
        }
    Testing::CLogCapture log;
    EXPECT_FALSE(ImgNormalMapGenerate(src, dst, GR_FORMAT_A_8, GR_FORMAT_ARGB_8888, d, 1, 1.0f));
    EXPECT_FALSE(ImgNormalMapGenerate(src, dst, GR_FORMAT_L_8, GR_FORMAT_ARGB_8888, {12, 8}, 1, 1.0f));
}

TEST(ImgAdjTest, MatrixAndPackedFormats) {
    ImgAdjMatrix m;
    ImgAdjBuildMatrix(&m, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f);
    for (u32 i = 0; i < 3; ++i)
        for (u32 j = 0; j < 4; ++j)
            EXPECT_EQ(i == j ? 1.0f : 0.0f, m.m[i][j]);
    // Neutral parameters leave every byte; brightness 0.5 adds 128 and clamps; contrast 0 gives 128.
    std::mt19937 random(12);
    for (u32 format : {GR_FORMAT_ARGB_8888, GR_FORMAT_XRGB_8888, GR_FORMAT_RGB_888, GR_FORMAT_AL_88, GR_FORMAT_L_8,
                       GR_FORMAT_AL_8, GR_FORMAT_AL_44, GR_FORMAT_ARGB_4444, GR_FORMAT_ARGB_1555, GR_FORMAT_RGB_565,
                       GR_FORMAT_DXT1, GR_FORMAT_DXT2, GR_FORMAT_DXT3, GR_FORMAT_DXT4, GR_FORMAT_DXT5}) {
        std::vector<u8> level(64 * 4), copy;
        for (u8& b : level)
            b = u8(random());
        copy = level;
        u8* levels[1] = {level.data()};
        ASSERT_TRUE(ImgAdjApply(levels, format, {8, 8}, 1, m));
        EXPECT_EQ(copy, level) << format;
    }
    ImgAdjBuildMatrix(&m, 0.5f, 1.0f, 0.0f, 1.0f, 1.0f);
    u8 px[8] = {0, 100, 200, 7, 127, 128, 255, 9};
    u8* one[1] = {px};
    ASSERT_TRUE(ImgAdjApply(one, GR_FORMAT_ARGB_8888, {2, 1}, 1, m));
    const u8 bright[8] = {128, 228, 255, 7, 255, 255, 255, 9};
    EXPECT_EQ(0, std::memcmp(bright, px, 8));
    ImgAdjBuildMatrix(&m, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f);
    ASSERT_TRUE(ImgAdjApply(one, GR_FORMAT_ARGB_8888, {2, 1}, 1, m));
    for (u32 i : {0u, 1u, 2u, 4u, 5u, 6u})
        EXPECT_EQ(128, px[i]);
    EXPECT_EQ(7, px[3]);
    // Hue pi keeps greys (within the fixed-point truncation).
    ImgAdjBuildMatrix(&m, 0.0f, 1.0f, 3.14159265f, 1.0f, 1.0f);
    for (u32 g = 0; g < 256; g += 15) {
        u8 p[4] = {u8(g), u8(g), u8(g), 0};
        u8* l[1] = {p};
        ASSERT_TRUE(ImgAdjApply(l, GR_FORMAT_ARGB_8888, {1, 1}, 1, m));
        for (u32 k = 0; k < 3; ++k)
            EXPECT_NEAR(int(g), int(p[k]), 1) << g;
    }
    // A hue rotation against a double evaluation of T^-1 H T.
    ImgAdjBuildMatrix(&m, 0.1f, 1.2f, 1.0f, 0.8f, 1.1f);
    const double r2 = 1 / std::sqrt(2.0), r6 = 1 / std::sqrt(6.0), r3 = 1 / std::sqrt(3.0);
    const double t[3][3] = {{r2, 0, -r2}, {-r6, 2 * r6, -r6}, {r3, r3, r3}};
    const double c = std::cos(1.0), s = std::sin(1.0);
    const double h[3][3] = {{0.8 * c, 0.8 * s, 0}, {-0.8 * s, 0.8 * c, 0}, {0, 0, 1.1}};
    double mm[3][4] = {{1.2, 0, 0, (0.2 + 1 - 1.2) * 128}, {0, 1.2, 0, (0.2 + 1 - 1.2) * 128}, {0, 0, 1.2, (0.2 + 1 - 1.2) * 128}};
    auto mul = [](const double a[3][3], double b[3][4]) {
        double r[3][4];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 4; ++j)
                r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
        std::memcpy(b, r, sizeof r);
    };
    double ti[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            ti[i][j] = t[j][i];
    mul(t, mm);
    mul(h, mm);
    mul(ti, mm);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(mm[i][j], m.m[i][j], j == 3 ? 1e-3 : 1e-5);
    // DXT1 keeps its mode: a four-colour block whose endpoints meet gets indices 0; a
    // three-colour block keeps its transparent texels.
    ImgAdjBuildMatrix(&m, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f);
    u8 four[8] = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0xE4, 0xE4, 0xE4};  // red > blue
    u8 three[8] = {0x1F, 0x00, 0x00, 0xF8, 0xFF, 0x00, 0xE4, 0x1B};  // blue <= red
    u8* blocks[1] = {four};
    ASSERT_TRUE(ImgAdjApply(blocks, GR_FORMAT_DXT1, {4, 4}, 1, m));
    EXPECT_EQ(0u, u32(four[4] | four[5] | four[6] | four[7]));
    blocks[0] = three;
    ImgAdjBuildMatrix(&m, 0.0f, 1.0f, 3.14159265f, 1.0f, 1.0f);
    ASSERT_TRUE(ImgAdjApply(blocks, GR_FORMAT_DXT1, {4, 4}, 1, m));
    EXPECT_LE(u32(three[0] | three[1] << 8), u32(three[2] | three[3] << 8));
    EXPECT_EQ(0xFF, three[4]);  // index 3 texels stay index 3
    Testing::CLogCapture log;
    u8* none[1] = {px};
    EXPECT_FALSE(ImgAdjApply(none, GR_FORMAT_P_8, {1, 1}, 1, m));
}
