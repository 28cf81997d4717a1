// Services/Curve/CurveTest.cpp
#include "Services/Curve/Curve.h"

#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

void ExpectNear(const Vector3& got, const Vector3& want, f64 tolerance) {
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
}

TEST(Curve, HermiteSegmentMeetsItsEndsAndTangents) {
    const Vector3 p0{1, -2, 3}, p1{4, 5, -6}, m0{0.5f, 0, -1}, m1{2, -3, 0.25f};
    const CHermiteSegment3 segment(p0, p1, m0, m1);
    const Vector3 start = segment.Evaluate(0);
    EXPECT_EQ(start.x, p0.x);  // t = 0 is c0 itself
    EXPECT_EQ(start.y, p0.y);
    EXPECT_EQ(start.z, p0.z);
    ExpectNear(segment.Evaluate(1), p1, 1e-5);
    const Vector3 startTangent = segment.EvaluateDerivative(0);
    EXPECT_EQ(startTangent.x, m0.x);
    EXPECT_EQ(startTangent.z, m0.z);
    ExpectNear(segment.EvaluateDerivative(1), m1, 1e-5);

    // A straight segment with tangents p1 - p0 is the line itself.
    const Vector3 a{0, 0, 0}, b{3, 6, 9}, d{3, 6, 9};
    const CHermiteSegment3 line(a, b, d, d);
    ExpectNear(line.Evaluate(0.5f), Vector3{1.5f, 3, 4.5f}, 1e-6);
    ExpectNear(line.Evaluate(0.25f), Vector3{0.75f, 1.5f, 2.25f}, 1e-6);
}

// Against the Hermite basis functions evaluated directly in double precision.
TEST(Curve, HermiteSegmentAgainstTheBasisPolynomials) {
    std::mt19937 rng(4);
    std::uniform_real_distribution<f32> coord(-100, 100);
    std::uniform_real_distribution<f32> param(-0.5f, 1.5f);
    for (u32 round = 0; round < 500; ++round) {
        const Vector3 p0{coord(rng), coord(rng), coord(rng)};
        const Vector3 p1{coord(rng), coord(rng), coord(rng)};
        const Vector3 m0{coord(rng), coord(rng), coord(rng)};
        const Vector3 m1{coord(rng), coord(rng), coord(rng)};
        const CHermiteSegment3 segment(p0, p1, m0, m1);
        const f32 t = param(rng);
        const f64 s = t;
        const f64 h00 = 2 * s * s * s - 3 * s * s + 1, h10 = s * s * s - 2 * s * s + s;
        const f64 h01 = -2 * s * s * s + 3 * s * s, h11 = s * s * s - s * s;
        const f64 d00 = 6 * s * s - 6 * s, d10 = 3 * s * s - 4 * s + 1;
        const f64 d01 = -6 * s * s + 6 * s, d11 = 3 * s * s - 2 * s;
        auto point = [&](f32 a, f32 b, f32 ma, f32 mb) { return h00 * a + h10 * ma + h01 * b + h11 * mb; };
        auto tangent = [&](f32 a, f32 b, f32 ma, f32 mb) { return d00 * a + d10 * ma + d01 * b + d11 * mb; };
        const Vector3 got = segment.Evaluate(t);
        const Vector3 gotTangent = segment.EvaluateDerivative(t);
        // Single precision against double; a wrong coefficient is off by the size of the values.
        const f64 tolerance = 1e-2;
        EXPECT_NEAR(got.x, point(p0.x, p1.x, m0.x, m1.x), tolerance) << round;
        EXPECT_NEAR(got.y, point(p0.y, p1.y, m0.y, m1.y), tolerance) << round;
        EXPECT_NEAR(got.z, point(p0.z, p1.z, m0.z, m1.z), tolerance) << round;
        EXPECT_NEAR(gotTangent.x, tangent(p0.x, p1.x, m0.x, m1.x), tolerance) << round;
        EXPECT_NEAR(gotTangent.y, tangent(p0.y, p1.y, m0.y, m1.y), tolerance) << round;
        EXPECT_NEAR(gotTangent.z, tangent(p0.z, p1.z, m0.z, m1.z), tolerance) << round;
    }
}

TEST(Curve, LinearTableLookups) {
    CLinearTable table;
    table.Add(0, 0);
    table.Add(1, 0.5f);
    struct Row {
        f32 x, y;
    };
    const Row rows[] = {
        {-1, 0}, {0, 0}, {0.5f, 0.25f}, {0.25f, 0.125f}, {1, 0.5f}, {1.0001f, 1}, {1.5f, 1}, {1e30f, 1},
    };
    for (const Row& row : rows)
        EXPECT_FLOAT_EQ(table.Lookup(row.x), row.y) << row.x;

    // Inputs give their own outputs exactly, whatever the rounding of the interpolation.
    CLinearTable steps;
    const f32 xs[] = {-0.5f, 0.1f, 0.3f, 0.7f, 0.9f};
    const f32 ys[] = {0.3f, 0.1f, 0.7f, 0.2f, 0.9f};
    for (u32 i = 0; i < 5; ++i)
        steps.Add(xs[i], ys[i]);
    for (u32 i = 1; i < 5; ++i)
        EXPECT_EQ(steps.Lookup(xs[i]), ys[i]) << i;
    EXPECT_EQ(steps.Count(), 5u);
}

// Random tables against linear interpolation in double precision.
TEST(Curve, LinearTableAgainstAReference) {
    std::mt19937 rng(8);
    std::uniform_real_distribution<f32> unit(0, 1);
    for (u32 round = 0; round < 50; ++round) {
        CLinearTable table;
        std::vector<f32> xs{0}, ys{unit(rng)};
        const u32 points = 2 + rng() % 200;  // past the growth step
        for (u32 i = 1; i < points; ++i) {
            xs.push_back(xs.back() + 0.01f + unit(rng));
            ys.push_back(unit(rng));
        }
        for (u32 i = 0; i < points; ++i)
            table.Add(xs[i], ys[i]);
        for (u32 k = 0; k < 100; ++k) {
            const f32 x = unit(rng) * xs.back() * 1.1f;
            f64 want;
            if (x <= 0) {
                want = 0;
            } else if (x > xs.back()) {
                want = 1;
            } else {
                u32 i = 1;
                while (xs[i] < x)
                    ++i;
                want = ys[i - 1] + (f64(x) - xs[i - 1]) / (f64(xs[i]) - xs[i - 1]) * (f64(ys[i]) - ys[i - 1]);
            }
            EXPECT_NEAR(table.Lookup(x), want, 1e-5) << round << " " << x;
        }
    }
}

TEST(Curve, LinearTableContracts) {
    CLinearTable empty;
    EXPECT_EQ(empty.Lookup(0), 0.0f);  // x of 0 or less never reaches the check
    EXPECT_ASSERT(empty.Lookup(0.5f), "m_count");

    CLinearTable table;
    table.Add(0.5f, 0.2f);
    table.Add(1, 0.4f);
    EXPECT_ASSERT(table.Add(1, 0.6f), "x > m_inputs.Top()");
    EXPECT_ASSERT(table.Add(0.75f, 0.6f), "x > m_inputs.Top()");
    EXPECT_EQ(table.Count(), 2u);
    // A first input above 0 has no point before it: x below it gives its output, not a read
    // before the table.
    EXPECT_EQ(table.Lookup(0.25f), 0.2f);
    EXPECT_FLOAT_EQ(table.Lookup(0.75f), 0.3f);
}

}  // namespace
