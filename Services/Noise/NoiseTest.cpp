// Services/Noise/NoiseTest.cpp
#include "Services/Noise/Noise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <tuple>

namespace {

struct SPointValue {
    f32 x, y, z;
    f64 value;
};

// Values of the published improved-noise algorithm over the reference permutation, computed in
// double precision by an independent Python implementation; (3.14, 42, 7) is the algorithm's
// well-known example value.
TEST(Noise, GradientMatchesReferenceValues) {
    const SPointValue cases[] = {
        {3.14f, 42.0f, 7.0f, 0.13691995878400012},
        {3.140625f, 42.0f, 7.0f, 0.137492843},
        {-1.25f, 2.75f, -3.5f, 0.400502682},
        {10.125f, -20.1875f, 30.3125f, 0.374908342},
        {255.875f, 256.0625f, -0.015625f, -0.153356966},
        {1000.375f, -513.625f, 77.125f, -0.228973450},
        {0.09375f, 0.203125f, 0.296875f, 0.343977719},
    };
    for (const SPointValue& c : cases)
        EXPECT_NEAR(c.value, NoiseGradient(c.x, c.y, c.z), 2e-6) << c.x << " " << c.y << " " << c.z;
}

TEST(Noise, QualitySelectsOctavesAndFlagsTakeAbsoluteValue) {
    const Vector3 p = {1.3125f, -2.5625f, 0.71875f};
    // Same reference: one, two and three octaves weighted 1, 1/2, 1/4 over their sum.
    const f64 expected[] = {0.106982884, -0.034073734, -0.035646426};
    for (u32 quality = 0; quality < NOISE_QUALITY_COUNT; ++quality) {
        SCOPED_TRACE(quality);
        EXPECT_NEAR(expected[quality], NoiseSample(quality, p, 0), 2e-6);
        EXPECT_NEAR(std::fabs(expected[quality]), NoiseSample(quality, p, NOISE_FLAG_ABS), 2e-6);
        EXPECT_EQ(NoiseSample(quality, p, 0), NoiseSample(quality, p, 0xFFFFFFFEu));
    }
    // A quality past the table reads as the highest.
    EXPECT_EQ(NoiseSample(2, p, 0), NoiseSample(9, p, 0));
}

TEST(Noise, ZeroOnTheLatticeAndBoundedElsewhere) {
    std::mt19937 gen(5);
    std::uniform_int_distribution<int> lattice(-600, 600);
    for (int i = 0; i < 1000; ++i) {
        const f32 x = f32(lattice(gen)), y = f32(lattice(gen)), z = f32(lattice(gen));
        ASSERT_EQ(0.0f, NoiseGradient(x, y, z)) << x << " " << y << " " << z;
    }
    std::uniform_real_distribution<f32> coord(-300, 300);
    f32 lo = 0, hi = 0;
    for (int i = 0; i < 200000; ++i) {
        const f32 n = NoiseGradient(coord(gen), coord(gen), coord(gen));
        lo = std::min(lo, n);
        hi = std::max(hi, n);
    }
    // The sum of eight corner terms of gradients of length sqrt 2 cannot pass sqrt(3/2).
    EXPECT_GE(lo, -1.2248f);
    EXPECT_LE(hi, 1.2248f);
    // And the range is used, not collapsed.
    EXPECT_LT(lo, -0.7f);
    EXPECT_GT(hi, 0.7f);
}

// Small steps give small changes everywhere, across cell boundaries too, for every quality.
TEST(Noise, ContinuousAcrossCells) {
    std::mt19937 gen(9);
    std::uniform_int_distribution<int> cell(-50, 50);
    std::uniform_real_distribution<f32> frac(0, 1);
    const f32 step = 1.0f / 1024;
    for (u32 quality = 0; quality < NOISE_QUALITY_COUNT; ++quality) {
        f64 steepest = 0;
        for (int i = 0; i < 3000; ++i) {
            // Walks across the boundary x = k (and at higher octaves across several).
            const f32 k = f32(cell(gen));
            const Vector3 p = {k - 4 * step, f32(cell(gen)) + frac(gen), f32(cell(gen)) + frac(gen)};
            f32 prev = NoiseSample(quality, p, 0);
            for (int s = 1; s <= 8; ++s) {
                const Vector3 q = {p.x + f32(s) * step, p.y, p.z};
                const f32 n = NoiseSample(quality, q, 0);
                steepest = std::max(steepest, std::fabs(f64(n) - prev) / step);
                prev = n;
            }
        }
        // Gradient noise's slope stays within a few units (more octaves, steeper).
        EXPECT_LT(steepest, 4.0 * (1 << quality)) << quality;
        EXPECT_GT(steepest, 0.5) << quality;
    }
}

Vector3 Curl(const Vector3& p, u32 quality, f32 scale = 1) {
    Vector3 out = {-1, -1, -1};
    EXPECT_EQ(&out, GrCloudCurlNoise(&out, &p, quality, 0, scale));
    return out;
}

// A curl has no divergence: the central-difference divergence of the field is tiny next to its
// own partial derivatives (a sign or component slip would make them comparable).
TEST(Noise, CurlIsDivergenceFree) {
    std::mt19937 gen(13);
    std::uniform_real_distribution<f32> coord(-40, 40);
    const f32 h = 1.0f / 256;
    for (u32 quality = 0; quality < NOISE_QUALITY_COUNT; ++quality) {
        f64 divergence = 0, partials = 0;
        for (int i = 0; i < 500; ++i) {
            const Vector3 p = {coord(gen), coord(gen), coord(gen)};
            const f64 dx = (f64(Curl({p.x + h, p.y, p.z}, quality).x) - Curl({p.x - h, p.y, p.z}, quality).x) / (2 * h);
            const f64 dy = (f64(Curl({p.x, p.y + h, p.z}, quality).y) - Curl({p.x, p.y - h, p.z}, quality).y) / (2 * h);
            const f64 dz = (f64(Curl({p.x, p.y, p.z + h}, quality).z) - Curl({p.x, p.y, p.z - h}, quality).z) / (2 * h);
            divergence += std::fabs(dx + dy + dz);
            partials += std::fabs(dx) + std::fabs(dy) + std::fabs(dz);
        }
        EXPECT_LT(divergence, partials * 0.01) << quality;
        EXPECT_GT(partials / 500, 1.0) << quality;
    }
}

TEST(Noise, CurlScalesWithTheFieldAndDependsOnQuality) {
    std::mt19937 gen(17);
    std::uniform_real_distribution<f32> coord(-100, 100);
    for (int i = 0; i < 200; ++i) {
        const Vector3 p = {coord(gen), coord(gen), coord(gen)};
        const Vector3 one = Curl(p, 1), scaled = Curl(p, 1, 2.5f), none = Curl(p, 1, 0);
        EXPECT_NEAR(2.5 * one.x, scaled.x, 1e-4 * (1 + std::fabs(one.x)));
        EXPECT_NEAR(2.5 * one.y, scaled.y, 1e-4 * (1 + std::fabs(one.y)));
        EXPECT_NEAR(2.5 * one.z, scaled.z, 1e-4 * (1 + std::fabs(one.z)));
        EXPECT_EQ(0.0f, std::fabs(none.x) + std::fabs(none.y) + std::fabs(none.z));
        const Vector3 q0 = Curl(p, 0);
        EXPECT_NE(std::make_tuple(q0.x, q0.y, q0.z), std::make_tuple(one.x, one.y, one.z));
        // Same point, same bits.
        const Vector3 again = Curl(p, 1);
        EXPECT_EQ(std::make_tuple(one.x, one.y, one.z), std::make_tuple(again.x, again.y, again.z));
    }
}

}  // namespace
