#include "Core/Common/MathScalar.h"

#include "Core/Common/Testing/MathTestUtil.h"
#include "Testing/Testing.h"

#include <cmath>

namespace {

// The curve table written out again in double precision, as the reference.
double ReferenceCurve(u32 curve, double t) {
    const double c2 =
        21.174 * t * t - 1.0347 * t - 40.278 * std::pow(t, 3) + 20.139 * std::pow(t, 4);
    const double c11 = 4.8 * t * t - 0.6 * t - 3.2 * std::pow(t, 3);
    const double tent = 1 - std::fabs(2 * t - 1);
    switch (curve) {
        case 0: return 1;
        case 1: return t;
        case 2: return c2;
        case 3: return 0.75 * c2 + 0.25;
        case 4: return 0.5 * c2 + 0.5;
        case 5: return 0.25 * c2 + 0.75;
        case 6:
            return 16.354 * std::pow(t, 3) + 8.0606 * t - 20.059 * t * t - 4.3561 * std::pow(t, 4);
        case 7:
            return 42.667 * std::pow(t, 3) + 9.3333 * t - 30.667 * t * t - 21.333 * std::pow(t, 4);
        case 8: return 6.3333 * t - 11.4 * t * t + 5.0667 * std::pow(t, 3);
        case 9: return t * t;
        case 10: return std::pow(t, 4);
        case 11: return c11;
        case 12: return 0.75 * c11 + 0.25;
        case 13: return 0.5 * c11 + 0.5;
        case 14: return 0.25 * c11 + 0.75;
        case 15: return tent * tent;
        case 16: return std::pow(tent, 4);
        case 17: return tent;
    }
    return NAN;
}

TEST(MathCurveTest, EveryCurveFollowsItsPolynomialAcrossTheUnitRange) {
    for (u32 curve = 0; curve < MATH_CURVES; ++curve) {
        for (int step = -2; step <= 42; ++step) {
            const f32 t = f32(step) / 40;
            EXPECT_NEAR(MathCurveEvaluate(curve, t), ReferenceCurve(curve, t), 2e-5)
                << "curve " << curve << " t " << t;
        }
    }
}

TEST(MathCurveTest, EndAndMiddleValues) {
    struct Case {
        u32 curve;
        f32 t;
        f32 expected;
    };
    const Case cases[] = {
        {11, 1, 1.0f}, {13, 0, 0.5f},                 // overshoot curves settle
        {15, 0, 0},    {15, 1, 0},    {15, 0.5f, 1},  // tents: 0 at the ends, 1 in the middle
        {16, 0, 0},    {16, 1, 0},    {16, 0.5f, 1},   {17, 0, 0},       {17, 1, 0},
        {17, 0.5f, 1}, {0, 0.3f, 1},  {1, 0.3f, 0.3f}, {9, 0.5f, 0.25f}, {10, 0.5f, 0.0625f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(MathCurveEvaluate(c.curve, c.t), c.expected, 1e-6f)
            << "curve " << c.curve << " t " << c.t;
}

TEST(MathCurveTest, UnknownCurveAsserts) {
    EXPECT_ASSERT(MathCurveEvaluate(MATH_CURVES, 0.5f),
                  "No valid case for switch variable 'curve'");
}

TEST(MathScalarTest, SmoothStep) {
    struct Case {
        f32 x, edge0, edge1, expected;
    };
    const Case cases[] = {
        {0.5f, 0, 1, 0.5f}, {2, 0, 1, 1},           {-1, 0, 1, 0},
        {1, 0, 1, 1},       {0, 0, 1, 0},           {0.25f, 0, 1, 0.15625f},
        {2, 1, 3, 0.5f},    {2.5f, 1, 3, 0.84375f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(MathSmoothStep(c.x, c.edge0, c.edge1), c.expected) << c.x;
    for (int i = 0; i <= 20; ++i) {
        const f32 t = f32(i) / 20;
        EXPECT_NEAR(MathSmoothStepUnit(t), MathSmoothStep(t, 0, 1), 1e-6f) << t;
    }
}

TEST(MathScalarTest, PowersOfTwoAndRoundingUpToThem) {
    EXPECT_FALSE(MathIsPow2(0u));
    EXPECT_TRUE(MathIsPow2(1u));
    EXPECT_TRUE(MathIsPow2(0x80000000u));
    EXPECT_FALSE(MathIsPow2(6u));
    EXPECT_TRUE(MathIsPow2(u64(1) << 40));
    EXPECT_FALSE(MathIsPow2((u64(1) << 40) + 1));

    struct Case {
        u32 value, multiple, expected;
    };
    const Case cases[] = {
        {0, 16, 0},   {1, 16, 16}, {16, 16, 16},
        {17, 16, 32}, {5, 1, 5},   {0x7FFFFFF0, 0x10, 0x7FFFFFF0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MathRoundUpToMultiple(c.value, c.multiple), c.expected) << c.value;

    EXPECT_ASSERT(MathRoundUpToMultiple(5u, 0u), "multiple");
    EXPECT_ASSERT(MathRoundUpToMultiple(5u, 12u), "MathIsPow2(multiple)");
}

TEST(MathScalarTest, LogToAnyBase) {
    EXPECT_NEAR(MathLog(8, 2), 3, 1e-6f);
    EXPECT_NEAR(MathLog(0.01f, 10), -2, 1e-6f);
    MathTest::CRng rng(7);
    for (int i = 0; i < 200; ++i) {
        const f32 x = rng.Uniform(1e-3f, 1e4f);
        const f32 base = rng.Uniform(1.01f, 20);
        EXPECT_NEAR(MathLog(x, base), std::log(double(x)) / std::log(double(base)),
                    1e-5 * (1 + std::fabs(std::log(double(x)) / std::log(double(base)))));
    }
    EXPECT_ASSERT(MathLog(0, 2), "x > 1.0e-10f");
    EXPECT_ASSERT(MathLog(4, -2), "base > 0");
    EXPECT_ASSERT(MathLog(4, 1.0005f), "!MathEquals(base, 1.0f, 0.001f)");
}

TEST(MathScalarTest, RefinedReciprocalsAreWithinAnUlpOfTheExactOnes) {
    MathTest::CRng rng(11);
    for (int i = 0; i < 1000; ++i) {
        const f32 x = std::ldexp(rng.Uniform(1, 2), int(rng.Uniform(-60, 60)));
        EXPECT_NEAR(MathReciprocal(x), 1.0 / x, 1.5e-7 / x) << x;
        EXPECT_NEAR(MathRsqrt(x), 1.0 / std::sqrt(double(x)), 2e-7 / std::sqrt(double(x))) << x;
    }
}

TEST(MathScalarTest, ClampedInverseTrigonometry) {
    EXPECT_FLOAT_EQ(MathAcosClamped(1.5f), 0);
    EXPECT_FLOAT_EQ(MathAcosClamped(-2), MATH_PI);
    EXPECT_FLOAT_EQ(MathAsinClamped(1.0001f), MATH_HALF_PI);
    EXPECT_FLOAT_EQ(MathAsinClamped(-7), -MATH_HALF_PI);
    EXPECT_FLOAT_EQ(MathAcosClamped(0.5f), std::acos(0.5f));
}

}  // namespace

namespace {

TEST(MathRectTest, ValidAndEmpty) {
    struct Case {
        TRect<f32> rect;
        bool valid, empty;
    };
    const Case cases[] = {
        {{0, 0, 2, 3}, true, false}, {{1, 1, 1, 5}, true, true},  // no width
        {{1, 1, 4, 1}, true, true},                               // no height
        {{3, 0, 2, 1}, false, true},                              // right left of left
        {{0, 4, 1, 2}, false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MathRectIsValid(c.rect), c.valid) << c.rect.left << " " << c.rect.top;
        EXPECT_EQ(MathRectIsEmpty(c.rect), c.empty) << c.rect.left << " " << c.rect.top;
    }
    const TRect<u32> box = {2, 2, 3, 2};
    EXPECT_TRUE(MathRectIsValid(box));
    EXPECT_TRUE(MathRectIsEmpty(box));
}

}  // namespace
