#include "Core/Common/ColorPack.h"

#include "Core/Common/Testing/MathTestUtil.h"
#include "Testing/Testing.h"

#include <cmath>

namespace {

using MathTest::CRng;
using MathTest::Near;
using MathTest::ToEigen;

TEST(ColorPackTest, ColourToFloatDividesEachByteBy255) {
    for (u32 k = 0; k < 256; ++k) {
        const ColorBgra c = {u8(k), u8(255 - k), u8(k / 2), u8(k ^ 0x5A)};
        f32 rgba[4];
        MathColorToFloat(rgba, c);
        EXPECT_NEAR(rgba[0], c.r / 255.0, 1e-7);
        EXPECT_NEAR(rgba[1], c.g / 255.0, 1e-7);
        EXPECT_NEAR(rgba[2], c.b / 255.0, 1e-7);
        EXPECT_NEAR(rgba[3], c.a / 255.0, 1e-7);
        // The middle of each byte's interval truncates to that byte.
        const f32 middle[4] = {(c.r + 0.5f) / 255, (c.g + 0.5f) / 255, (c.b + 0.5f) / 255,
                               (c.a + 0.5f) / 255};
        ColorBgra back;
        MathColorFromFloat(&back, middle);
        EXPECT_EQ(back.r, c.r);
        EXPECT_EQ(back.g, c.g);
        EXPECT_EQ(back.b, c.b);
        EXPECT_EQ(back.a, c.a);
    }
}

TEST(ColorPackTest, ColourFromFloatTruncatesAndHoldsAtTheLimits) {
    struct Case {
        f32 rgba[4];
        ColorBgra expected;  // b, g, r, a
    };
    const Case cases[] = {
        {{1, 0.5f, 0, 0.999f}, {0, 127, 255, 254}},
        {{-0.5f, 1.5f, NAN, 1e9f}, {0, 255, 0, 255}},  // out of range: no wrap-around
        {{0.2f, 0.4f, 0.6f, 0.8f}, {153, 102, 51, 204}},
    };
    for (const Case& c : cases) {
        ColorBgra out;
        MathColorFromFloat(&out, c.rgba);
        EXPECT_EQ(out.b, c.expected.b);
        EXPECT_EQ(out.g, c.expected.g);
        EXPECT_EQ(out.r, c.expected.r);
        EXPECT_EQ(out.a, c.expected.a);
    }
    ColorBgra copy = {};
    MathColorCopy(&copy, {1, 2, 3, 4});
    EXPECT_EQ(copy.b + copy.g * 10 + copy.r * 100 + copy.a * 1000, 4321);
}

TEST(ColorPackTest, Normal8Bytes) {
    struct Case {
        Vector3 n;
        u32 packed;
    };
    const Case cases[] = {
        {{1, -1, 0}, 0x00FF0080},
        {{0, 0, 0}, 0x00808080},
        {{-1, 1, 1}, 0x0000FFFF},
        {{0.5f, -0.5f, 0.25f}, 0x00BF409F},  // 191.9999, 64.0001, 159.9999 truncated
    };
    for (const Case& c : cases)
        EXPECT_EQ(MathPackNormal8(c.n), c.packed) << std::hex << MathPackNormal8(c.n);

    CRng rng(61);
    for (int i = 0; i < 2000; ++i) {
        const Vector3 n = rng.Vec3(-1, 1);
        const u32 packed = MathPackNormal8(n);
        EXPECT_EQ(packed >> 24, 0u);
        const f32 components[3] = {n.x, n.y, n.z};
        for (u32 k = 0; k < 3; ++k) {
            const double exact = (components[k] + 1.0) * 128;
            const u32 byte = (packed >> (16 - 8 * k)) & 0xFF;
            EXPECT_LE(byte, exact + 1e-3);
            EXPECT_GT(byte, exact - 1.001);
        }
        Vector3 back;
        MathUnpackNormal8(&back, packed);
        EXPECT_TRUE(Near(ToEigen(back), ToEigen(n), 1.0 / 127));
    }
    Vector3 back;
    MathUnpackNormal8(&back, 0xAAFF0080);  // alpha is ignored
    EXPECT_TRUE(
        Near(ToEigen(back), Eigen::Vector3d(255 * 0.00784313 - 1, -1, 128 * 0.00784313 - 1), 1e-7));
}

TEST(ColorPackTest, Normal11_11_10Fields) {
    struct Case {
        const char* what;
        Vector3 n;
        u32 packed;
    };
    const Case cases[] = {
        {"+x", {1, 0, 0}, 1023},
        {"+y", {0, 1, 0}, 1023u << 11},
        {"+z", {0, 0, 1}, 511u << 22},
        {"-x", {-1, 0, 0}, 0x401},
        {"-z", {0, 0, -1}, 0x201u << 22},
        {"clamped", {2, -3, 0.5f}, 1023 | 0x401u << 11 | 255u << 22},
        {"truncated toward zero", {-0.0005f, 0.0009f, -0.0019f}, 0},
        {"not a number", {NAN, 0, 0}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MathPackNormal11_11_10(c.n), c.packed) << c.what;

    Vector3 back;
    MathUnpackNormal11_11_10(&back, MathPackNormal11_11_10({1, -1, 0}));
    EXPECT_EQ(ToEigen(back), Eigen::Vector3d(1, -1, 0));

    CRng rng(62);
    for (int i = 0; i < 2000; ++i) {
        const Vector3 n = rng.Vec3(-1, 1);
        MathUnpackNormal11_11_10(&back, MathPackNormal11_11_10(n));
        const f32 in[3] = {n.x, n.y, n.z}, out[3] = {back.x, back.y, back.z};
        const double step[3] = {1.0 / 1023, 1.0 / 1023, 1.0 / 511};
        for (u32 k = 0; k < 3; ++k) {
            EXPECT_LE(std::fabs(out[k]), std::fabs(in[k]) + 1e-7);  // toward zero
            EXPECT_LT(std::fabs(out[k] - in[k]), step[k] + 1e-7);
        }
    }
}

}  // namespace
