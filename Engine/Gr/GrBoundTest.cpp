#include "Engine/Gr/GrBound.h"

#include "Engine/Gr/Testing/GrTesting.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

struct BoundRandom {
    std::mt19937 engine{2024};
    f32 Uniform(f32 lo, f32 hi) { return std::uniform_real_distribution<f32>(lo, hi)(engine); }
    void Unit(f32 out[3]) {
        f64 x, y, z, l;
        do {
            x = Uniform(-1, 1);
            y = Uniform(-1, 1);
            z = Uniform(-1, 1);
            l = std::sqrt(x * x + y * y + z * z);
        } while (l < 0.1 || l > 1.0);
        out[0] = f32(x / l);
        out[1] = f32(y / l);
        out[2] = f32(z / l);
    }
    GrBound Box() {
        f32 lo[3], hi[3];
        for (int i = 0; i < 3; ++i) {
            lo[i] = Uniform(-10, 10);
            hi[i] = lo[i] + Uniform(0.1f, 8);
        }
        GrBound b;
        b.SetMinMax(lo, hi);
        return b;
    }
};

f64 PointRayDistance(const f32 c[3], const f32 o[3], const f32 d[3]) {
    f64 v[3] = {f64(c[0]) - o[0], f64(c[1]) - o[1], f64(c[2]) - o[2]};
    f64 t = v[0] * d[0] + v[1] * d[1] + v[2] * d[2];
    if (t < 0)
        t = 0;
    f64 dx = v[0] - t * d[0], dy = v[1] - t * d[1], dz = v[2] - t * d[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

TEST(GrBoundTest, SetPointsMatchesABruteForceBoxAndSphere) {
    GrBound b;
    b.SetPoints(0, nullptr, 12);
    for (f32 v : {b.m_boxExtent[0], b.m_center[1], b.m_sphereRadius})
        EXPECT_EQ(0.0f, v);
    const f32 one[4] = {3, 4, 5, 99};
    b.SetPoints(1, one, 16);
    EXPECT_EQ(3.0f, b.m_center[0]);
    EXPECT_EQ(0.0f, b.m_boxExtent[2]);
    EXPECT_EQ(0.0f, b.m_sphereRadius);

    BoundRandom random;
    for (int round = 0; round < 100; ++round) {
        u32 count = 1 + random.engine() % 40;
        std::vector<f32> data(count * 5);  // stride 20: three floats and two of padding
        for (f32& v : data)
            v = random.Uniform(-50, 50);
        b.SetPoints(count, data.data(), 20);
        f64 lo[3] = {1e9, 1e9, 1e9}, hi[3] = {-1e9, -1e9, -1e9};
        for (u32 n = 0; n < count; ++n)
            for (int i = 0; i < 3; ++i) {
                lo[i] = std::fmin(lo[i], data[n * 5 + i]);
                hi[i] = std::fmax(hi[i], data[n * 5 + i]);
            }
        f64 far = 0;
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR((lo[i] + hi[i]) / 2, b.m_center[i], 1e-4);
            EXPECT_NEAR((hi[i] - lo[i]) / 2, b.m_boxExtent[i], 1e-4);
        }
        for (u32 n = 0; n < count; ++n) {
            f64 dx = data[n * 5] - f64(b.m_center[0]), dy = data[n * 5 + 1] - f64(b.m_center[1]),
                dz = data[n * 5 + 2] - f64(b.m_center[2]);
            far = std::fmax(far, std::sqrt(dx * dx + dy * dy + dz * dz));
        }
        EXPECT_NEAR(far, b.m_sphereRadius, 1e-3);
    }
}

TEST(GrBoundTest, SpheresAndTheToleranceCheck) {
    const f32 spheres[2][4] = {{0, 0, 0, 1}, {4, 0, 0, 2}};
    GrBound b;
    b.SetSpheres(2, spheres);
    EXPECT_FLOAT_EQ(2.5f, b.m_center[0]);
    EXPECT_FLOAT_EQ(3.5f, b.m_boxExtent[0]);
    EXPECT_FLOAT_EQ(2.0f, b.m_boxExtent[1]);
    EXPECT_ASSERT(b.SetSpheres(0, spheres), "count");
    b.SetSphere(spheres[1]);
    EXPECT_EQ(2.0f, b.m_boxExtent[2]);
    EXPECT_EQ(2.0f, b.m_sphereRadius);
    Testing::CLogCapture log;
    const f32 lo[3] = {0, 0, 0}, hi[3] = {INFINITY, INFINITY, INFINITY};
    // Infinite extents give an infinite radius: no report. The check fires only when the radius
    // falls short of every extent: points at both infinities leave the centre NaN, so no point
    // widens the sphere.
    b.SetMinMax(lo, hi);
    EXPECT_TRUE(log.Lines(LOG_ERROR).empty());
    const f32 infinite[2][3] = {{-INFINITY, -INFINITY, -INFINITY}, {INFINITY, INFINITY, INFINITY}};
    EXPECT_ASSERT(b.SetPoints(2, infinite, 12),
                  "(m_sphereRadius + TOLERANCE >= m_boxExtent.x) || (m_sphereRadius + TOLERANCE "
                  ">= m_boxExtent.y) || (m_sphereRadius + TOLERANCE >= m_boxExtent.z)");
    EXPECT_TRUE(log.Contains(LOG_ERROR, "sphereRadius = "));
}

TEST(GrBoundTest, BoxSphereConeAndCapsuleTestsAgreeWithReferences) {
    BoundRandom random;
    for (int round = 0; round < 5000; ++round) {
        GrBound b = random.Box();
        // Box against box: overlap of open intervals on every axis.
        f32 lo[3], hi[3];
        bool overlap = true;
        for (int i = 0; i < 3; ++i) {
            lo[i] = random.Uniform(-12, 12);
            hi[i] = lo[i] + random.Uniform(0, 6);
            f64 blo = f64(b.m_center[i]) - b.m_boxExtent[i], bhi = f64(b.m_center[i]) + b.m_boxExtent[i];
            overlap = overlap && lo[i] < bhi && blo < hi[i];
        }
        EXPECT_EQ(overlap, b.IntersectsBox(lo, hi));

        // Sphere against the box: the box point nearest the centre lies strictly inside.
        f32 s[4] = {random.Uniform(-15, 15), random.Uniform(-15, 15), random.Uniform(-15, 15),
                    random.Uniform(0.1f, 5)};
        f64 sq = 0;
        for (int i = 0; i < 3; ++i) {
            f64 blo = f64(b.m_center[i]) - b.m_boxExtent[i], bhi = f64(b.m_center[i]) + b.m_boxExtent[i];
            f64 q = std::fmin(std::fmax(f64(s[i]), blo), bhi);
            sq += (s[i] - q) * (s[i] - q);
        }
        f64 margin = f64(s[3]) * s[3] - sq;
        if (std::fabs(margin) > 1e-3) {
            EXPECT_EQ(margin > 0, b.IntersectsSphere(s)) << round;
        }

        // Capsule: the distance from the centre to the half-infinite ray.
        f32 o[3] = {random.Uniform(-15, 15), random.Uniform(-15, 15), random.Uniform(-15, 15)};
        f32 d[3];
        random.Unit(d);
        f32 thick = random.Uniform(0, 3);
        f64 dist = PointRayDistance(b.m_center, o, d);
        f64 capsule = f64(b.m_sphereRadius) + thick - dist;
        if (std::fabs(capsule) > 1e-3) {
            EXPECT_EQ(capsule > 0, b.IntersectsCapsule(o, d, thick)) << round;
        }

        // Cone: the cone's radius at the centre's depth along the axis (0 behind the apex).
        f32 spread = random.Uniform(0, 1);
        f64 t = 0;
        for (int i = 0; i < 3; ++i)
            t += (f64(b.m_center[i]) - o[i]) * d[i];
        f64 cone = std::fmax(t, 0.0) * spread + b.m_sphereRadius - dist;
        if (std::fabs(cone) > 1e-3) {
            EXPECT_EQ(cone > 0, b.IntersectsCone(o, d, spread)) << round;
        }

        // Ray entry distance: a point at that distance lies on the sphere.
        f32 enter = b.RayDistance(o, d);
        if (dist > b.m_sphereRadius + 1e-3) {
            EXPECT_TRUE(std::isinf(enter));
        } else if (enter > 0 && dist < b.m_sphereRadius - 1e-3) {
            f64 p[3], r2 = 0;
            for (int i = 0; i < 3; ++i) {
                p[i] = o[i] + d[i] * f64(enter);
                r2 += (p[i] - b.m_center[i]) * (p[i] - b.m_center[i]);
            }
            EXPECT_NEAR(b.m_sphereRadius, std::sqrt(r2), 2e-3) << round;
        }
    }
}

TEST(GrBoundTest, EdgeCasesOfTheOverlapTests) {
    GrBound b;
    const f32 lo[3] = {0, 0, 0}, hi[3] = {2, 2, 2};
    b.SetMinMax(lo, hi);
    const f32 faceLo[3] = {2, 0, 0}, faceHi[3] = {4, 2, 2};
    EXPECT_FALSE(b.IntersectsBox(faceLo, faceHi)) << "sharing a face only";
    const f32 touching[4] = {3, 1, 1, 1};
    EXPECT_FALSE(b.IntersectsSphere(touching)) << "touching a face only";
    // Behind the apex only the apex counts: the spread does not widen it.
    const f32 origin[3] = {5, 1, 1}, away[3] = {1, 0, 0};
    EXPECT_FALSE(b.IntersectsCone(origin, away, 100.0f));
    const f32 inside[3] = {1, 1, 1};
    EXPECT_EQ(0.0f, b.RayDistance(inside, away));
    const f32 beside[3] = {-10, 10, 1};
    EXPECT_TRUE(std::isinf(b.RayDistance(beside, away)));
}

// A pyramid frustum looking down -z from the origin, with planes (n, d), outside positive.
void Frustum(f32 planes[5][4], f32 slope, f32 nearZ) {
    f32 k = 1.0f / std::sqrt(1 + slope * slope);
    f32 rows[5][4] = {{k, 0, slope * k, 0},   // x <= slope * -z
                      {0, k, slope * k, 0},   // y
                      {-k, 0, slope * k, 0},  // -x
                      {0, -k, slope * k, 0},  // -y
                      {0, 0, 1, nearZ}};      // z <= -nearZ
    std::memcpy(planes, rows, sizeof(rows));
}

bool PointVisible(const f32 planes[5][4], f32 range, const f64 p[3]) {
    for (int i = 0; i < 5; ++i) {
        f64 d = planes[i][0] * p[0] + planes[i][1] * p[1] + planes[i][2] * p[2] + planes[i][3];
        if (d > 0 || (i == 4 && d < -range))
            return false;
    }
    return true;
}

TEST(GrBoundTest, CullFrustumNeverCullsAVisibleBoxAndPassesItsCentre) {
    BoundRandom random;
    f32 planes[5][4];
    u32 culled = 0, visible = 0;
    for (int round = 0; round < 4000; ++round) {
        Frustum(planes, random.Uniform(0.3f, 1.5f), random.Uniform(0.5f, 3));
        f32 range = random.Uniform(5, 40);
        f32 lo[3], hi[3];
        for (int i = 0; i < 3; ++i) {
            lo[i] = random.Uniform(-30, 30);
            hi[i] = lo[i] + random.Uniform(0.1f, 6);
        }
        lo[2] -= 20;
        hi[2] -= 20;
        GrBound b;
        b.SetMinMax(lo, hi);
        f32 fade = -99;
        bool seen = b.CullFrustum(planes, range, &fade);
        seen ? ++visible : ++culled;
        // Sampled points of the box: any visible one forbids culling.
        bool anyVisible = false;
        for (int n = 0; n < 200 && !anyVisible; ++n) {
            f64 p[3];
            for (int i = 0; i < 3; ++i)
                p[i] = n < 8 ? ((n >> i & 1) ? hi[i] : lo[i]) : random.Uniform(lo[i], hi[i]);
            anyVisible = PointVisible(planes, range, p);
        }
        if (anyVisible) {
            EXPECT_TRUE(seen) << round;
        }
        if (seen) {
            f64 d4 = planes[4][2] * f64(b.m_center[2]) + planes[4][3];
            EXPECT_NEAR((d4 + range - b.m_sphereRadius) / range, fade, 1e-3) << round;
        }
    }
    EXPECT_GT(culled, 100u);
    EXPECT_GT(visible, 100u);
}

TEST(GrBoundTest, CullFrustumEdgeCases) {
    // Planes along the axes: plane 0 x <= 0, plane 2 x >= -10, plane 1 y <= 0, plane 3 y >= -10,
    // plane 4 z <= 0.
    const f32 planes[5][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {-1, 0, 0, -10}, {0, -1, 0, -10},
                              {0, 0, 1, 0}};
    GrBound b;
    const f32 lo[3] = {-6, -6, -6}, hi[3] = {-4, -4, -4};  // m = 1, R = sqrt(3)
    b.SetMinMax(lo, hi);
    EXPECT_TRUE(b.CullFrustum(planes, 10, nullptr));
    // Centre exactly m outside plane 0: no box test, visible.
    const f32 lo2[3] = {0, -6, -6}, hi2[3] = {2, -4, -4};
    b.SetMinMax(lo2, hi2);
    EXPECT_TRUE(b.CullFrustum(planes, 10, nullptr));
    // Depth exactly -range - R (extents 1, 2, 2: R = 3): visible with fade -2R / range.
    const f32 lo3[3] = {-6, -7, -15}, hi3[3] = {-4, -3, -11};
    b.SetMinMax(lo3, hi3);
    ASSERT_EQ(3.0f, b.m_sphereRadius);
    f32 fade = 0;
    EXPECT_TRUE(b.CullFrustum(planes, 10, &fade));
    EXPECT_FLOAT_EQ(-0.6f, fade);
    const f32 lo3b[3] = {-6, -7, -15.5f}, hi3b[3] = {-4, -3, -11.5f};
    b.SetMinMax(lo3b, hi3b);
    EXPECT_FALSE(b.CullFrustum(planes, 10, &fade)) << "half a unit deeper";
    // A sphere straddling plane 0 is never tested against plane 2: this box lies wholly outside
    // plane 2 (x >= -0.1) yet is reported visible.
    const f32 planes2[5][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {-1, 0, 0, -0.1f}, {0, -1, 0, -10},
                               {0, 0, 1, 0}};
    const f32 lo4[3] = {-3, -8, -1}, hi4[3] = {-0.2f, -2, 0};
    b.SetMinMax(lo4, hi4);
    EXPECT_TRUE(b.CullFrustum(planes2, 10, nullptr));
}

class CBoxModel final : public CIGrModel {
public:
    explicit CBoxModel(GrModelBox box) : m_box(box) {}
    void GetModelBox(GrModelBox* out) const override { *out = m_box; }
    GrModelBox m_box;
};

struct GrBoundModelTest : ::testing::Test {
    void SetUp() override { IGrIdResetState(); }
    void TearDown() override { IGrIdResetState(); }
};

TEST_F(GrBoundModelTest, ModelBoxesMergeSkippingEmptyOnes) {
    CBoxModel empty({{5, 5, 5, 0}, {0, 0, 0, 0}});
    CBoxModel a({{0, 0, 0, 0}, {1, 1, 1, 0}});
    CBoxModel b({{4, 0, 0, 0}, {1, 2, 1, 0}});
    u32 none[] = {empty.GetId()};
    GrModelBox merged = GrBoundCalcModelBox(1, none);
    EXPECT_EQ(0.0f, merged.center.x);
    EXPECT_EQ(0.0f, merged.extent.y);
    u32 only[] = {empty.GetId(), b.GetId()};
    merged = GrBoundCalcModelBox(2, only);
    EXPECT_EQ(4.0f, merged.center.x);
    EXPECT_EQ(0.0f, merged.center.w) << "the first box is taken unchanged";
    u32 all[] = {a.GetId(), empty.GetId(), b.GetId()};
    merged = GrBoundCalcModelBox(3, all);
    EXPECT_FLOAT_EQ(2.0f, merged.center.x);
    EXPECT_FLOAT_EQ(3.0f, merged.extent.x);
    EXPECT_FLOAT_EQ(2.0f, merged.extent.y);
    EXPECT_FLOAT_EQ(1.0f, merged.extent.z);
    EXPECT_FLOAT_EQ(1.0f, merged.center.w);

    f32 R = std::sqrt(9.0f + 4.0f + 1.0f);
    f32 point[3], reach = 0;
    GrBoundGetModelReachAtCenter(3, all, point, &reach);
    EXPECT_FLOAT_EQ(2.0f, point[0]);
    EXPECT_NEAR(std::sqrt(3.0f) * R, reach, 1e-4);
    f32 radius = 0, heights[2];
    const f32 at[3] = {2, 3, 0};
    GrBoundGetModelCylinder(3, all, at, &radius, heights);
    EXPECT_NEAR(3 + R, radius, 1e-4);
    EXPECT_NEAR(-R, heights[0], 1e-4);
    f32 centre[3], extent[3];
    GrBoundGetModelCenter(3, all, centre, extent);
    EXPECT_FLOAT_EQ(3.0f, extent[0]);

    // Another type is refused by the typed access.
    class CNotModel final : public CIGrIdObject {
    public:
        CNotModel() : CIGrIdObject(DDI_ID_GEOSET) {}
    } other;
    u32 wrong[] = {7};
    EXPECT_ASSERT(GrBoundCalcModelBox(1, wrong), "ptr");
}

}  // namespace
