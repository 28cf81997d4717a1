#include "Core/Basics/Math.h"
#include "Testing/Testing.h"

#include <cfenv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace {

// Every value the fast signed forms accept: steps of a quarter near zero, the range ends and the
// neighbours of every half, and random floats of every exponent in range.
std::vector<f32> SignedSamples() {
    std::vector<f32> v;
    for (int i = -40000; i <= 40000; ++i)
        v.push_back(f32(i) * 0.25f);
    for (f32 base : {-2097151.0f, 2097151.0f, -1048576.5f, 1048575.5f, -0.5f, 0.5f}) {
        v.push_back(base);
        v.push_back(std::nextafter(base, 0.0f));
        v.push_back(std::nextafter(base, base * 2));
    }
    std::mt19937 rng(11);
    std::uniform_real_distribution<f32> exponent(-20.0f, 21.0f);
    for (int i = 0; i < 200000; ++i) {
        f32 x = std::exp2(exponent(rng)) * ((rng() & 1) ? 1.0f : -1.0f);
        if (std::fabs(x) <= 2097151.0f) {
            v.push_back(x);
            // The halves around it, where ties decide.
            f32 half = std::floor(x) + 0.5f;
            v.push_back(half);
        }
    }
    std::erase_if(v, [](f32 x) { return std::fabs(x) > 2097151.0f; });
    return v;
}

struct CAssertCase {
    const char* name;
    std::function<void()> call;
    const char* text;
};

}  // namespace

TEST(Math, DocumentedEdgeCases) {
    EXPECT_EQ(MathRoundToInt(2.5f), 2);
    EXPECT_EQ(MathRoundToInt(3.5f), 4);
    EXPECT_EQ(MathRoundToInt(-2.5f), -2);
    EXPECT_EQ(MathFloorToInt(-0.5f), -1);
    EXPECT_EQ(MathCeilToInt(-0.5f), 0);
    EXPECT_EQ(MathRoundToUnsigned(-0.5f), 0u);
    EXPECT_EQ(MathCeilToUnsigned(4194303.0f), 4194303u);
    EXPECT_EQ(MathRoundToUnsignedFull(2.5f), 3u);
    EXPECT_EQ(MathRoundToUnsigned(2.5f), 2u);
    EXPECT_EQ(MathRoundFast(-1.5f), -1);
    EXPECT_EQ(MathBitScanReverse(1), 0u);
    EXPECT_EQ(MathBitScanReverse(0), 0u);
    EXPECT_EQ(MathBitScanForward(0), 32u);
}

TEST(Math, FastSignedFormsMatchTheLibraryOverTheirRange) {
    ASSERT_EQ(std::fegetround(), FE_TONEAREST);
    for (f32 x : SignedSamples()) {
        ASSERT_EQ(MathRoundToInt(x), i32(std::nearbyint(x))) << x;
        ASSERT_EQ(MathFloorToInt(x), i32(std::floor(x))) << x;
        ASSERT_EQ(MathCeilToInt(x), i32(std::ceil(x))) << x;
        ASSERT_EQ(MathRound(x), std::nearbyint(x)) << x;
        ASSERT_EQ(MathFloor(x), std::floor(x)) << x;
        ASSERT_EQ(MathCeil(x), std::ceil(x)) << x;
    }
}

TEST(Math, FastUnsignedFormsMatchTheLibraryOverTheirRange) {
    std::vector<f32> samples;
    for (f32 x : SignedSamples())
        samples.push_back(std::fabs(x) * 2.0f);  // up to 4194302
    for (f32 x : {-0.5f, -0.25f, 0.0f, 4194302.5f, 4194303.0f, std::nextafter(4194303.0f, 0.0f)})
        samples.push_back(x);
    for (f32 x : samples) {
        ASSERT_EQ(MathRoundToUnsigned(x), u32(std::nearbyint(x))) << x;
        ASSERT_EQ(MathCeilToUnsigned(x), u32(std::ceil(x))) << x;
        if (x >= 0) {
            ASSERT_EQ(MathFloorToUnsigned(x), u32(std::floor(x))) << x;
        }
    }
}

TEST(Math, FullFormsCoverTheWholeIntegerRange) {
    struct Case {
        f32 val;
        u32 ceil, floor, round;
    };
    const Case cases[] = {
        {-0.5f, 0, 0, 0},
        {-0.25f, 0, 0, 0},
        {0.49999997f, 1, 0, 0},  // the half-up sum must not round the float up
        {2.5f, 3, 2, 3},
        {8388609.0f, 8388609, 8388609, 8388609},  // odd, above 2^23: no float sum
        {16777216.0f, 16777216, 16777216, 16777216},
        {3000000000.0f, 3000000000u, 3000000000u, 3000000000u},
        {4294967040.0f, 4294967040u, 4294967040u, 4294967040u},  // the last float below 2^32
        // Past the type: held at its limit.
        {4294967296.0f, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
        {1e30f, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MathCeilToUnsignedFull(c.val), c.ceil) << c.val;
        if (c.val >= 0) {
            EXPECT_EQ(MathFloorToUnsignedFull(c.val), c.floor) << c.val;
        }
        EXPECT_EQ(MathRoundToUnsignedFull(c.val), c.round) << c.val;
    }
    struct SignedCase {
        f32 val;
        i32 floor, roundFast;
    };
    const SignedCase signedCases[] = {
        {-1.5f, -2, -1},
        {-0.7f, -1, 0},
        {0.49999997f, 0, 0},
        {2.5f, 2, 3},
        {-3000000.5f, -3000001, -3000000},
        {2147483520.0f, 2147483520, 2147483520},  // the last float below 2^31
        {-2147483648.0f, i32(-2147483647 - 1), -2147483647},
        {3e9f, 2147483647, 2147483647},
        {-3e9f, i32(-2147483647 - 1), i32(-2147483647 - 1)},
        {std::numeric_limits<f32>::quiet_NaN(), 0, 0},
    };
    for (const SignedCase& c : signedCases) {
        EXPECT_EQ(MathFloorToIntFull(c.val), c.floor) << c.val;
        EXPECT_EQ(MathRoundFast(c.val), c.roundFast) << c.val;
    }
    // NaN fails the check; where the assertion returns the result is still defined.
    u32 fromNan = 1;
    EXPECT_ASSERT_RETURNS(fromNan = MathCeilToUnsignedFull(std::numeric_limits<f32>::quiet_NaN()),
                          "val > -1");
    EXPECT_EQ(fromNan, 0u);
    EXPECT_EQ(MathCeilFull(-1.5f), -1.0f);
    EXPECT_EQ(MathFloorFull(-1.5f), -2.0f);
    EXPECT_EQ(MathFloorFull(1e20f), 1e20f);
    EXPECT_EQ(MathRoundHalfUp(-2.5f), -2.0f);
    EXPECT_EQ(MathRoundHalfUp(2.5f), 3.0f);
    EXPECT_EQ(MathRoundHalfUp(0.49999997f), 0.0f);
}

TEST(Math, OutOfRangeInputsAssertWithTheirCondition) {
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    const CAssertCase cases[] = {
        {"RoundToInt high", [] { MathRoundToInt(2097152.0f); }, "val <= 0x001FFFFF"},
        {"FloorToInt low", [] { MathFloorToInt(-2097152.0f); }, "val >= -0x001FFFFF"},
        {"CeilToInt NaN", [nan] { MathCeilToInt(nan); }, "val >= -0x001FFFFF"},
        {"Round high", [] { MathRound(3e6f); }, "val <= 0x001FFFFF"},
        {"RoundToUnsigned high", [] { MathRoundToUnsigned(4194304.0f); }, "val <= 0x003FFFFF"},
        {"RoundToUnsigned low", [] { MathRoundToUnsigned(-0.75f); }, "val >= -0.5f"},
        {"CeilToUnsigned low", [] { MathCeilToUnsigned(-0.51f); }, "val >= -0.5f"},
        {"FloorToUnsigned low", [] { MathFloorToUnsigned(-0.25f); }, "val >= 0"},
        {"CeilToUnsignedFull low", [] { MathCeilToUnsignedFull(-1.0f); }, "val > -1"},
        {"FloorToUnsignedFull low", [] { MathFloorToUnsignedFull(-0.5f); }, "val >= 0"},
        {"RoundToUnsignedFull low", [] { MathRoundToUnsignedFull(-0.75f); }, "val >= -0.5f"},
    };
    for (const CAssertCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_ASSERT(c.call(), c.text);
    }
}

TEST(Math, FastFormsStayBoundedWhenTheAssertionReturns) {
    const f32 inf = std::numeric_limits<f32>::infinity();
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    for (f32 x : {2097152.0f, -2097152.5f, 1e9f, -1e9f, inf, -inf}) {
        i32 r = 0, f = 0, c = 0;
        EXPECT_ASSERT_RETURNS(r = MathRoundToInt(x), x > 0 ? "val <= 0x001FFFFF" : "val >= -0x001FFFFF");
        EXPECT_ASSERT_RETURNS(f = MathFloorToInt(x), x > 0 ? "val <= 0x001FFFFF" : "val >= -0x001FFFFF");
        EXPECT_ASSERT_RETURNS(c = MathCeilToInt(x), x > 0 ? "val <= 0x001FFFFF" : "val >= -0x001FFFFF");
        for (i32 v : {r, f, c}) {
            EXPECT_GE(v, -0x200001) << x;
            EXPECT_LE(v, 0x200000) << x;
        }
    }
    for (f32 x : {4194304.0f, -1.0f, 1e12f, inf}) {
        u32 r = 0;
        EXPECT_ASSERT_RETURNS(r = MathRoundToUnsigned(x), x > 0 ? "val <= 0x003FFFFF" : "val >= -0.5f");
        EXPECT_LE(r, 0x3FFFFFu) << x;
    }
    // NaN fails both bounds.
    i32 r = 0;
    u32 u = 0;
    {
        Testing::CAssertReturns returns;
        r = MathRoundToInt(nan);
        u = MathFloorToUnsigned(nan);
    }
    EXPECT_EQ(Testing::TakeReports().size(), 4u);
    EXPECT_GE(r, -0x200000);
    EXPECT_LE(r, 0x1FFFFF);
    EXPECT_LE(u, 0x3FFFFFu);
}

TEST(Math, BitScansFindTheHighestAndLowestSetBit) {
    for (u32 bit = 0; bit < 32; ++bit) {
        u32 single = 1u << bit;
        EXPECT_EQ(MathBitScanReverse(single), bit);
        EXPECT_EQ(MathBitScanForward(single), bit);
        // Bits below do not move the highest, bits above do not move the lowest.
        EXPECT_EQ(MathBitScanReverse(single | (single - 1)), bit);
        EXPECT_EQ(MathBitScanForward(single | ~(single | (single - 1))), bit);
    }
    EXPECT_EQ(MathBitScanReverse(0xFFFFFFFF), 31u);
    EXPECT_EQ(MathBitScanForward(0x80000000), 31u);
}

TEST(Math, SqrtIsTheSinglePrecisionRoot) {
    for (f32 x : {0.0f, 1.0f, 2.0f, 144.0f, 1e-30f, 3.0e38f})
        EXPECT_EQ(MathSqrt(x), std::sqrt(x)) << x;
    EXPECT_EQ(MathSqrt(16777216.0f), 4096.0f);
}
