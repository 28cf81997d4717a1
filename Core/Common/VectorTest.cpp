#include "Core/Common/Vector.h"

#include "Core/Common/Testing/MathTestUtil.h"
#include "Testing/Testing.h"

#include <cmath>

namespace {

using MathTest::CRng;
using MathTest::Near;
using MathTest::ToEigen;

// ---- Normalisation ---------------------------------------------------------------------------

TEST(VectorTest, NormalizeMatchesEigen) {
    CRng rng(1);
    for (int i = 0; i < 500; ++i) {
        const Vector3 v = rng.Vec3(-1000, 1000);
        Vector3 out;
        ASSERT_TRUE(MathNormalize(&out, v, 1e-6f));
        EXPECT_TRUE(Near(ToEigen(out), ToEigen(v).normalized(), 1e-7));

        Vector3 inPlace = v;
        f32 length = 0;
        ASSERT_TRUE(MathNormalizeInPlace(&inPlace, 1e-6f, &length));
        EXPECT_TRUE(Near(ToEigen(inPlace), ToEigen(v).normalized(), 1e-7));
        EXPECT_NEAR(length, ToEigen(v).norm(), 1e-7 * ToEigen(v).norm());

        const Vector2 v2 = rng.Vec2(-1000, 1000);
        Vector2 out2;
        ASSERT_TRUE(MathNormalize(&out2, v2, 1e-6f));
        EXPECT_TRUE(Near(ToEigen(out2), ToEigen(v2).normalized(), 1e-7));
        Vector2 inPlace2 = v2;
        ASSERT_TRUE(MathNormalizeInPlace(&inPlace2, 1e-6f, &length));
        EXPECT_TRUE(Near(ToEigen(inPlace2), ToEigen(v2).normalized(), 1e-7));
        EXPECT_NEAR(length, ToEigen(v2).norm(), 1e-7 * ToEigen(v2).norm());
    }
}

TEST(VectorTest, NormalizeRefusesVectorsShorterThanEpsilon) {
    struct Case {
        Vector3 v;
        f32 epsilon;
        bool ok;
    };
    const Case cases[] = {
        {{0, 0, 0}, 0, false},          // zero length with no epsilon: no 0 / 0
        {{1e-4f, 0, 0}, 1e-3f, false},  // shorter than epsilon
        {{0, 3e-3f, 4e-3f}, 4e-3f, true},
        {{1e-30f, 0, 0}, 0, true},     // tiny but representable: the double length saves it
        {{3e20f, 4e20f, 0}, 1, true},  // a float length^2 would overflow
    };
    for (const Case& c : cases) {
        Vector3 out = {9, 9, 9};
        EXPECT_EQ(MathNormalize(&out, c.v, c.epsilon), c.ok) << c.v.x;
        Vector3 inPlace = c.v;
        EXPECT_EQ(MathNormalizeInPlace(&inPlace, c.epsilon), c.ok);
        if (c.ok) {
            EXPECT_TRUE(Near(ToEigen(out), ToEigen(c.v).normalized(), 1e-7));
            EXPECT_TRUE(Near(ToEigen(inPlace), ToEigen(c.v).normalized(), 1e-7));
        } else {
            EXPECT_EQ(ToEigen(out), Eigen::Vector3d::Zero());
            EXPECT_EQ(ToEigen(inPlace), Eigen::Vector3d::Zero());
        }
    }
    Vector2 v2 = {1e-4f, 0};
    f32 length = 0;
    EXPECT_FALSE(MathNormalizeInPlace(&v2, 1e-3f, &length));
    EXPECT_EQ(v2.x, 0);
    EXPECT_FLOAT_EQ(length, 1e-4f);
}

TEST(VectorTest, FastNormalizeMatchesEigenAndZeroesTinyVectors) {
    CRng rng(2);
    for (int i = 0; i < 500; ++i) {
        const Vector3 v = rng.Vec3(-50, 50);
        EXPECT_TRUE(Near(ToEigen(MathNormalizeFast(v)), ToEigen(v).normalized(), 2e-7));
        const Vector2 v2 = rng.Vec2(-50, 50);
        EXPECT_TRUE(Near(ToEigen(MathNormalizeFast(v2)), ToEigen(v2).normalized(), 2e-7));
    }
    // The cut is at a squared length of 1e-12.
    EXPECT_EQ(ToEigen(MathNormalizeFast(Vector3{9e-7f, 0, 0})), Eigen::Vector3d::Zero());
    EXPECT_TRUE(
        Near(ToEigen(MathNormalizeFast(Vector3{0, 1.1e-6f, 0})), Eigen::Vector3d(0, 1, 0), 1e-6));
    EXPECT_EQ(ToEigen(MathNormalizeFast(Vector2{0, -9e-7f})), Eigen::Vector2d::Zero());
}

// ---- Points, lines and segments --------------------------------------------------------------

// The closest point of a segment by the textbook clamped projection, in double.
template <typename E>
E ReferenceClosest(const E& p, const E& a, const E& b, double* tOut) {
    const E d = b - a;
    const double lengthSq = d.squaredNorm();
    const double t = lengthSq > 0 ? std::clamp((p - a).dot(d) / lengthSq, 0.0, 1.0) : 0.0;
    *tOut = t;
    return a + t * d;
}

TEST(VectorTest, ClosestPointAndDistanceToSegmentMatchTheClampedProjection) {
    CRng rng(3);
    for (int i = 0; i < 500; ++i) {
        const Vector3 p = rng.Vec3(-10, 10), a = rng.Vec3(-10, 10), b = rng.Vec3(-10, 10);
        double tRef;
        const Eigen::Vector3d ref = ReferenceClosest(ToEigen(p), ToEigen(a), ToEigen(b), &tRef);
        Vector3 closest;
        MathClosestPointOnSegment(&closest, p, a, b);
        EXPECT_TRUE(Near(ToEigen(closest), ref, 1e-5));
        f32 t;
        EXPECT_NEAR(MathDistSqPointSegment(p, a, b, &t), (ToEigen(p) - ref).squaredNorm(), 1e-4);
        EXPECT_NEAR(t, tRef, 1e-5);
        EXPECT_NEAR(MathDistSqPointSegment(p, a, b), (ToEigen(p) - ref).squaredNorm(), 1e-4);

        const Vector2 p2 = rng.Vec2(-10, 10), a2 = rng.Vec2(-10, 10), b2 = rng.Vec2(-10, 10);
        const Eigen::Vector2d ref2 = ReferenceClosest(ToEigen(p2), ToEigen(a2), ToEigen(b2), &tRef);
        Vector2 closest2;
        MathClosestPointOnSegment(&closest2, p2, a2, b2);
        EXPECT_TRUE(Near(ToEigen(closest2), ref2, 1e-5));
        EXPECT_NEAR(MathDistSqPointSegment(p2, a2, b2, &t), (ToEigen(p2) - ref2).squaredNorm(),
                    1e-4);
        EXPECT_NEAR(t, tRef, 1e-5);
        EXPECT_NEAR(MathDistSqPointSegment(p2, a2, b2), (ToEigen(p2) - ref2).squaredNorm(), 1e-4);
    }
}

TEST(VectorTest, SegmentEndsAndDegenerateSegments) {
    struct Case {
        Vector3 p;
        Vector3 expected;
        f32 t;
    };
    const Vector3 a = {1, 0, 0}, b = {3, 0, 0};
    const Case cases[] = {
        {{0, 1, 0}, {1, 0, 0}, 0},     // before a
        {{1, 5, 0}, {1, 0, 0}, 0},     // projection exactly at a
        {{2, 0, 7}, {2, 0, 0}, 0.5f},  // inside
        {{3, 2, 0}, {3, 0, 0}, 1},     // projection exactly at b
        {{9, 0, 0}, {3, 0, 0}, 1},     // beyond b
    };
    for (const Case& c : cases) {
        Vector3 out;
        MathClosestPointOnSegment(&out, c.p, a, b);
        EXPECT_EQ(ToEigen(out), ToEigen(c.expected)) << c.p.x << " " << c.p.y;
        f32 t = -1;
        EXPECT_FLOAT_EQ(MathDistSqPointSegment(c.p, a, b, &t), MathDistSq(c.p, c.expected));
        EXPECT_FLOAT_EQ(t, c.t);
    }
    // A segment of one point: that point, parameter 0, no NaN.
    Vector3 out;
    MathClosestPointOnSegment(&out, Vector3{5, 5, 5}, a, a);
    EXPECT_EQ(ToEigen(out), ToEigen(a));
    f32 t = -1;
    EXPECT_FLOAT_EQ(MathDistSqPointSegment(Vector3{1, 2, 0}, a, a, &t), 4);
    EXPECT_EQ(t, 0);
}

TEST(VectorTest, DistanceToLineMatchesEigen) {
    CRng rng(4);
    for (int i = 0; i < 500; ++i) {
        const Vector2 p = rng.Vec2(-10, 10), origin = rng.Vec2(-10, 10), dir = rng.Vec2(-3, 3);
        const Eigen::ParametrizedLine<double, 2> line(ToEigen(origin), ToEigen(dir).normalized());
        EXPECT_NEAR(MathDistSqPointLine(p, origin, dir), line.squaredDistance(ToEigen(p)), 1e-3);
    }
    EXPECT_FLOAT_EQ(MathDistSqPointLine({3, 4}, {0, 0}, {0, 0}), 25);
}

TEST(VectorTest, RayCircleRootsLieOnTheCircle) {
    CRng rng(5);
    int hits = 0, misses = 0;
    for (int i = 0; i < 1000; ++i) {
        const Vector2 origin = rng.Vec2(-10, 10), dir = rng.Vec2(-2, 2), centre = rng.Vec2(-5, 5);
        const f32 radius = rng.Uniform(0.1f, 6);
        const Eigen::ParametrizedLine<double, 2> line(ToEigen(origin), ToEigen(dir).normalized());
        const double lineDist = line.distance(ToEigen(centre));
        f32 t0 = 0, t1 = 0;
        const bool hit = MathRayCircle(origin, dir, centre, radius, &t0, &t1);
        if (std::fabs(lineDist - radius) < 1e-4)
            continue;  // grazing: either answer is right
        EXPECT_EQ(hit, lineDist < radius);
        if (!hit) {
            ++misses;
            continue;
        }
        ++hits;
        EXPECT_LE(t0, t1);
        for (f32 t : {t0, t1}) {
            const Eigen::Vector2d point = ToEigen(origin) + double(t) * ToEigen(dir);
            EXPECT_NEAR((point - ToEigen(centre)).norm(), radius, 1e-4 * (1 + radius));
        }
    }
    EXPECT_GT(hits, 100);
    EXPECT_GT(misses, 100);
    f32 t0, t1;
    EXPECT_FALSE(MathRayCircle({0, 0}, {0, 0}, {0, 0}, 1, &t0, &t1));
    ASSERT_TRUE(MathRayCircle({-5, 0}, {1, 0}, {0, 0}, 2, &t0, &t1));
    EXPECT_FLOAT_EQ(t0, 3);
    EXPECT_FLOAT_EQ(t1, 7);
}

TEST(VectorTest, RayPlaneMatchesEigenAndRefusesGrazingRays) {
    CRng rng(6);
    for (int i = 0; i < 500; ++i) {
        const Vector3 origin = rng.Vec3(-10, 10), dir = rng.Vec3(-1, 1);
        const Vector3 n = rng.UnitVec3();
        const Plane plane = {n.x, n.y, n.z, rng.Uniform(-5, 5)};
        const Eigen::Hyperplane<double, 3> ref(ToEigen(n), plane.d);
        const double dot = ToEigen(dir).dot(ToEigen(n));
        f32 t = 0;
        const bool hit = MathRayPlane(origin, dir, plane, &t);
        if (std::fabs(std::fabs(dot) - 0.01) < 1e-6)
            continue;
        ASSERT_EQ(hit, std::fabs(dot) > 0.01);
        if (hit) {
            const double tRef = Eigen::ParametrizedLine<double, 3>(ToEigen(origin), ToEigen(dir))
                                    .intersectionParameter(ref);
            EXPECT_NEAR(t, tRef, 1e-5 * (1 + std::fabs(tRef)) / std::fabs(dot));
        }
    }
    const Plane ground = {0, 0, 1, -2};  // z = 2
    f32 t = 0;
    EXPECT_FALSE(MathRayPlane({0, 0, 0}, {1, 0, 0.01f}, ground, &t));
    EXPECT_TRUE(MathRayPlane({0, 0, 0}, {1, 0, 0.0101f}, ground, &t));
    EXPECT_TRUE(MathRayPlane({0, 0, 5}, {0, 0, -2}, ground, &t));
    EXPECT_FLOAT_EQ(t, 1.5f);
}

TEST(VectorTest, LineLine2DMatchesALinearSolve) {
    CRng rng(7);
    for (int i = 0; i < 500; ++i) {
        const Vector2 p = rng.Vec2(-10, 10), dp = rng.Vec2(-2, 2), q = rng.Vec2(-10, 10),
                      dq = rng.Vec2(-2, 2);
        Eigen::Matrix2d a;
        a << ToEigen(dp), -ToEigen(dq);
        if (std::fabs(a.determinant()) < 0.05)
            continue;
        const Eigen::Vector2d st = a.fullPivLu().solve(ToEigen(q) - ToEigen(p));
        f32 s = 0, t = 0;
        ASSERT_TRUE(MathLineLine2D(p, dp, q, dq, &s, &t));
        EXPECT_NEAR(s, st[0], 1e-4 * (1 + std::fabs(st[0])));
        EXPECT_NEAR(t, st[1], 1e-4 * (1 + std::fabs(st[1])));
    }
    f32 s, t;
    EXPECT_FALSE(MathLineLine2D({0, 0}, {1, 2}, {5, 0}, {-2, -4}, &s, &t));
}

TEST(VectorTest, LineLine3DMatchesTheLeastSquaresApproach) {
    CRng rng(8);
    for (int i = 0; i < 500; ++i) {
        const Vector3 p = rng.Vec3(-10, 10), dp = rng.Vec3(-2, 2), q = rng.Vec3(-10, 10),
                      dq = rng.Vec3(-2, 2);
        if (ToEigen(dp).cross(ToEigen(dq)).squaredNorm() < 0.1)
            continue;
        // Minimise |p + s dp - (q + t dq)|.
        Eigen::Matrix<double, 3, 2> a;
        a << ToEigen(dp), -ToEigen(dq);
        const Eigen::Vector2d st = a.colPivHouseholderQr().solve(ToEigen(q) - ToEigen(p));
        f32 s = 0, t = 0;
        ASSERT_TRUE(MathLineLine3D(p, dp, q, dq, &s, &t));
        EXPECT_NEAR(s, st[0], 1e-4 * (1 + std::fabs(st[0])));
        EXPECT_NEAR(t, st[1], 1e-4 * (1 + std::fabs(st[1])));
    }
    f32 s, t;
    // |dp x dq|^2 just below and just above 1e-6.
    EXPECT_FALSE(MathLineLine3D({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0.00099f, 0}, &s, &t));
    EXPECT_TRUE(MathLineLine3D({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0.00101f, 0}, &s, &t));
    ASSERT_TRUE(MathLineLine3D({0, 0, 0}, {1, 0, 0}, {2, 1, 5}, {0, 0, 1}, &s, &t));
    EXPECT_FLOAT_EQ(s, 2);
    EXPECT_FLOAT_EQ(t, -5);
}

TEST(VectorTest, SegmentIntersection2D) {
    struct Case {
        const char* what;
        Vector2 a0, a1, b0, b1;
        bool crosses;
        f32 s, t;
    };
    const Case cases[] = {
        {"cross", {0, 0}, {2, 2}, {0, 2}, {2, 0}, true, 0.5f, 0.5f},
        {"touch at an end", {0, 0}, {2, 0}, {2, -1}, {2, 1}, true, 1, 0.5f},
        {"lines cross beyond a", {0, 0}, {1, 0}, {2, -1}, {2, 1}, false, 2, 0.5f},
        {"lines cross before b", {0, 0}, {4, 0}, {2, 1}, {2, 3}, false, 0.5f, -0.5f},
        {"parallel", {0, 0}, {2, 0}, {0, 1}, {2, 1}, false, 0, 0},
        {"collinear overlap", {0, 0}, {2, 0}, {1, 0}, {3, 0}, false, 0, 0},
    };
    for (const Case& c : cases) {
        f32 s = -9, t = -9;
        EXPECT_EQ(MathSegmentIntersection2D(c.a0, c.a1, c.b0, c.b1, &s, &t), c.crosses) << c.what;
        EXPECT_EQ(MathSegmentsIntersect2D(c.a0, c.a1, c.b0, c.b1), c.crosses) << c.what;
        if (c.s != 0 || c.t != 0) {
            EXPECT_FLOAT_EQ(s, c.s) << c.what;
            EXPECT_FLOAT_EQ(t, c.t) << c.what;
        }
    }
}

// ---- Planes, spheres, curves and rotations ---------------------------------------------------

TEST(VectorTest, PlaneFromPointsIsEigensPlaneFacingTheOtherWay) {
    CRng rng(9);
    for (int i = 0; i < 500; ++i) {
        const Vector3 p0 = rng.Vec3(-10, 10), p1 = rng.Vec3(-10, 10), p2 = rng.Vec3(-10, 10);
        const auto ref =
            Eigen::Hyperplane<double, 3>::Through(ToEigen(p0), ToEigen(p1), ToEigen(p2));
        if (((ToEigen(p2) - ToEigen(p0)).cross(ToEigen(p1) - ToEigen(p0))).norm() < 1e-2)
            continue;
        Plane plane;
        MathPlaneFromPoints(&plane, p0, p1, p2);
        EXPECT_TRUE(Near(Eigen::Vector4d(plane.a, plane.b, plane.c, plane.d), -ref.coeffs(), 1e-5));
    }
    // Counter-clockwise seen from +z: the normal points up.
    Plane plane;
    MathPlaneFromPoints(&plane, {0, 0, 3}, {1, 0, 3}, {0, 1, 3});
    EXPECT_TRUE(Near(Eigen::Vector4d(plane.a, plane.b, plane.c, plane.d),
                     Eigen::Vector4d(0, 0, 1, -3), 1e-6));
    MathPlaneFromPoints(&plane, {1, 1, 1}, {2, 2, 2}, {3, 3, 3});
    EXPECT_TRUE(
        Near(Eigen::Vector4d(plane.a, plane.b, plane.c, plane.d), Eigen::Vector4d::Zero(), 0));
}

TEST(VectorTest, BoundingSphereMerge) {
    struct Case {
        const char* what;
        Vector3 c0, c1;
        f32 r0, r1;
        Vector3 centre;
        f32 radius;
    };
    const Case cases[] = {
        {"same centre", {1, 2, 3}, {1, 2, 3}, 2, 5, {1, 2, 3}, 5},
        {"second inside first", {0, 0, 0}, {1, 0, 0}, 5, 2, {0, 0, 0}, 5},
        {"first inside second", {0, 0, 0}, {0, 1, 0}, 1, 4, {0, 1, 0}, 4},
        {"apart", {0, 0, 0}, {10, 0, 0}, 1, 3, {6, 0, 0}, 7},  // far ends -1 and 13
        {"touching inside", {0, 0, 0}, {2, 0, 0}, 3, 1, {0, 0, 0}, 3},
    };
    for (const Case& c : cases) {
        Vector3 centre;
        f32 radius;
        MathBoundingSphereMerge(c.c0, c.c1, c.r0, c.r1, &centre, &radius);
        EXPECT_TRUE(Near(ToEigen(centre), ToEigen(c.centre), 1e-6)) << c.what;
        EXPECT_FLOAT_EQ(radius, c.radius) << c.what;
    }
    // A running merge writes over its first sphere.
    CRng rng(10);
    for (int i = 0; i < 300; ++i) {
        Vector3 c0 = rng.Vec3(-10, 10);
        f32 r0 = rng.Uniform(0, 5);
        const Vector3 c1 = rng.Vec3(-10, 10);
        const f32 r1 = rng.Uniform(0, 5);
        const Vector3 first = c0;
        const f32 firstRadius = r0;
        MathBoundingSphereMerge(c0, c1, r0, r1, &c0, &r0);
        // Holds both, and is no larger than the two far ends need.
        const double d = (ToEigen(c1) - ToEigen(first)).norm();
        EXPECT_LE((ToEigen(first) - ToEigen(c0)).norm() + firstRadius, r0 + 1e-4);
        EXPECT_LE((ToEigen(c1) - ToEigen(c0)).norm() + r1, r0 + 1e-4);
        EXPECT_NEAR(r0, std::max({double(firstRadius), double(r1), (d + firstRadius + r1) / 2}),
                    1e-4);
    }
}

TEST(VectorTest, ArcTangentFollowsTheCircleThroughThePoints) {
    CRng rng(11);
    for (int i = 0; i < 300; ++i) {
        // Three points on a circle in a random plane, at least a few degrees apart.
        const Eigen::Vector3d centre = ToEigen(rng.Vec3(-10, 10));
        const Eigen::Vector3d u = ToEigen(rng.UnitVec3());
        const Eigen::Vector3d v = u.unitOrthogonal();
        const double radius = rng.Uniform(0.5f, 20);
        const double angleA = rng.Uniform(-3, 3);
        const double stepB = rng.Uniform(0.1f, 1.2f) * (i % 2 ? 1 : -1);
        const double stepC = stepB * rng.Uniform(0.5f, 2);
        auto onCircle = [&](double angle) {
            return MathTest::FromEigen(centre +
                                       radius * (std::cos(angle) * u + std::sin(angle) * v));
        };
        const Vector3 a = onCircle(angleA), b = onCircle(angleA + stepB),
                      c = onCircle(angleA + stepB + stepC);
        Vector3 out;
        MathArcTangent(a, b, c, &out);
        const Eigen::Vector3d ab = ToEigen(a) - ToEigen(b);
        // Tangent to the circle at a, with the length of a - b, pointing away from b.
        const Eigen::Vector3d radial = (ToEigen(a) - centre).normalized();
        const Eigen::Vector3d tangent = u.cross(v).cross(radial).normalized();
        const Eigen::Vector3d expected = (tangent.dot(ab) < 0 ? -tangent : tangent) * ab.norm();
        EXPECT_NEAR(ToEigen(out).norm(), ab.norm(), 1e-5 * ab.norm()) << i;
        // The chord a - b is at least 0.05 rad away from the tangent.
        EXPECT_TRUE(Near(ToEigen(out).normalized(), expected.normalized(), 1e-3)) << i;
    }
}

TEST(VectorTest, ArcTangentFallsBackToTheChord) {
    struct Case {
        const char* what;
        Vector3 a, b, c;
    };
    const Case cases[] = {
        {"a on b", {1, 1, 1}, {1, 1, 1.0005f}, {5, 0, 0}},
        {"b on c", {0, 0, 0}, {1, 0, 0}, {1, 0.0005f, 0}},
        {"in line", {0, 0, 0}, {1, 0, 0}, {2, 0, 0}},
        {"turning back", {0, 0, 0}, {1, 0, 0}, {0.5f, 0, 0}},
        {"under a degree", {0, 0, 0}, {1, 0, 0}, {2, 0.017f, 0}},
    };
    for (const Case& c : cases) {
        Vector3 out;
        MathArcTangent(c.a, c.b, c.c, &out);
        EXPECT_EQ(ToEigen(out), ToEigen(c.a - c.b)) << c.what;
    }
    // Just over a degree bends.
    Vector3 out;
    MathArcTangent({0, 0, 0}, {1, 0, 0}, {2, 0.0185f, 0}, &out);
    EXPECT_GT(std::fabs(out.y), 1e-3f);
}

TEST(VectorTest, RotationBetweenMatchesEigen) {
    CRng rng(12);
    for (int i = 0; i < 1000; ++i) {
        const Vector3 from = rng.Vec3(-5, 5), to = rng.Vec3(-5, 5);
        if (ToEigen(from).norm() < 0.1 || ToEigen(to).norm() < 0.1)
            continue;
        const Eigen::AngleAxisd ref(Eigen::Quaterniond::FromTwoVectors(ToEigen(from), ToEigen(to)));
        Vector3 axis;
        f32 angle;
        MathRotationBetween(from, to, &axis, &angle);
        EXPECT_NEAR(angle, ref.angle(), 2e-6);
        if (ref.angle() > 1e-3 && ref.angle() < M_PI - 1e-3) {
            EXPECT_TRUE(Near(ToEigen(axis), ref.axis(), 1e-5));
        }
    }
    // Right angles, where an arcsine of the sine loses half its digits.
    for (int i = 0; i < 200; ++i) {
        const Vector3 from = rng.UnitVec3();
        const Eigen::Vector3d perpendicular = ToEigen(from).unitOrthogonal();
        const double tilt = rng.Uniform(-1e-3f, 1e-3f);
        const Vector3 to = MathTest::FromEigen(perpendicular + tilt * ToEigen(from));
        Vector3 axis;
        f32 angle;
        MathRotationBetween(from, to, &axis, &angle);
        const Eigen::AngleAxisd ref(Eigen::Quaterniond::FromTwoVectors(ToEigen(from), ToEigen(to)));
        EXPECT_NEAR(angle, ref.angle(), 1e-6);
    }
}

TEST(VectorTest, RotationBetweenParallelAndDegenerateVectors) {
    struct Case {
        const char* what;
        Vector3 from, to;
        Vector3 axis;
        f32 angle;
    };
    const Case cases[] = {
        {"same direction", {0, 2, 0}, {0, 5, 0}, {1, 0, 0}, 0},
        {"opposite along x", {3, 0, 0}, {-1, 0, 0}, {0, 0, 1}, MATH_PI},
        {"opposite along y", {0, 1, 0}, {0, -2, 0}, {0, 0, -1}, MATH_PI},
        {"opposite, general", {0, 3, 4}, {0, -3, -4}, {0, 0.8f, -0.6f}, MATH_PI},
        {"zero from", {0, 0, 0}, {1, 0, 0}, {1, 0, 0}, 0},
        {"zero to", {0, 1, 0}, {0, 0, 0}, {1, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        Vector3 axis = {9, 9, 9};
        f32 angle = 9;
        MathRotationBetween(c.from, c.to, &axis, &angle);
        EXPECT_TRUE(Near(ToEigen(axis), ToEigen(c.axis), 1e-6)) << c.what;
        EXPECT_FLOAT_EQ(angle, c.angle) << c.what;
    }
}

}  // namespace
