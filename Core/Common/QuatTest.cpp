#include "Core/Common/Quat.h"

#include "Core/Common/Testing/MathTestUtil.h"
#include "Core/Common/Matrix.h"
#include "Testing/Testing.h"

#include <cmath>

namespace {

using Eigen::AngleAxisd;
using Eigen::Quaterniond;
using Eigen::Vector3d;
using MathTest::CRng;
using MathTest::Near;
using MathTest::SameRotation;
using MathTest::ToEigen;

// About z by c, then x by a, then y by b.
Quaterniond ReferenceEulerQuat(const Vector3& angles) {
    return AngleAxisd(angles.y, Vector3d::UnitY()) * AngleAxisd(angles.x, Vector3d::UnitX()) *
           AngleAxisd(angles.z, Vector3d::UnitZ());
}


TEST(QuatTest, ProductMatchesEigen) {
    CRng rng(41);
    for (int i = 0; i < 300; ++i) {
        const Quaternion a = rng.UnitQuat(), b = rng.UnitQuat();
        EXPECT_TRUE(Near(ToEigen(MathQuatMultiply(a, b)).coeffs(),
                         (ToEigen(a) * ToEigen(b)).coeffs(), 1e-6));
    }
}

TEST(QuatTest, FromAxisAngleMatchesEigen) {
    CRng rng(42);
    for (int i = 0; i < 300; ++i) {
        const Vector3 axis = rng.Vec3(-3, 3);  // any length: the axis is divided by it
        const f32 angle = rng.Uniform(-6.3f, 6.3f);
        Quaternion q;
        MathQuatFromAxisAngle(&q, axis, angle);
        const Quaterniond ref(AngleAxisd(angle, ToEigen(axis).normalized()));
        EXPECT_TRUE(Near(ToEigen(q).coeffs(), ref.coeffs(), 1e-6));
    }
    Quaternion q;
    MathQuatFromAxisAngle(&q, {1e-7f, 0, 0}, 1);
    EXPECT_TRUE(Near(ToEigen(q).coeffs(), Quaterniond::Identity().coeffs(), 0));
    MathQuatFromAxisAngle(&q, {2e-7f, 0, 0}, 1);
    EXPECT_TRUE(
        Near(ToEigen(q).coeffs(), Quaterniond(AngleAxisd(1, Vector3d::UnitX())).coeffs(), 1e-6));
}

TEST(QuatTest, FromEulerMatchesEigenAndInvertsTheEulerMatrix) {
    CRng rng(43);
    for (int i = 0; i < 300; ++i) {
        const Vector3 angles = rng.Angles();
        Quaternion q, composed;
        MathQuatFromEuler(&q, angles);
        MathQuatFromEuler(&composed, angles.x, angles.y, angles.z);
        EXPECT_TRUE(Near(ToEigen(q).coeffs(), ReferenceEulerQuat(angles).coeffs(), 1e-7));
        EXPECT_TRUE(Near(ToEigen(composed).coeffs(), ReferenceEulerQuat(angles).coeffs(), 1e-6));

        // The matrix form of the same angles turns the other way.
        Matrix34 fromQuat, fromEuler;
        MathQuatFromEuler(&q, -angles);
        MathMatrixFromQuaternion(&fromQuat, q);
        MathMatrixFromEuler(&fromEuler, angles);
        EXPECT_TRUE(Near(ToEigen(fromQuat), ToEigen(fromEuler), 1e-6));
    }
}

TEST(QuatTest, ToEulerRoundTrips) {
    CRng rng(44);
    for (int i = 0; i < 300; ++i) {
        const Vector3 angles = rng.Angles();
        Quaternion q;
        MathQuatFromEuler(&q, angles);
        Vector3 back;
        MathQuatToEuler(&back, q);
        EXPECT_TRUE(Near(ToEigen(back), ToEigen(angles), 2e-5));
    }
}

TEST(QuatTest, ToEulerAtAndNearThePolesKeepsTheRotation) {
    // At a pole only the sum or difference of b and c is defined; what matters is that the angles
    // give the same rotation back, also when rounding leaves the quaternion a hair off the pole.
    for (f32 a : {MATH_HALF_PI, -MATH_HALF_PI, MATH_HALF_PI - 1e-4f, -MATH_HALF_PI + 3e-6f}) {
        for (f32 b : {0.0f, 0.8f, -2.5f}) {
            for (f32 c : {0.0f, 0.3f, 3.0f}) {
                Quaternion q;
                MathQuatFromEuler(&q, Vector3{a, b, c});
                Vector3 back;
                MathQuatToEuler(&back, q);
                EXPECT_TRUE(SameRotation(q, ReferenceEulerQuat(back), 2e-6))
                    << a << " " << b << " " << c;
                EXPECT_NEAR(back.x, a, 2e-3);
            }
        }
    }
    // Exactly at the pole the first angle is fixed and b is 0.
    const f32 h = std::sqrt(0.5f);
    Vector3 back;
    MathQuatToEuler(&back, {h, 0, 0, h});
    EXPECT_FLOAT_EQ(back.x, MATH_HALF_PI);
    EXPECT_EQ(back.y, 0);
    EXPECT_NEAR(back.z, 0, 1e-7);
    MathQuatToEuler(&back, {-h, 0, 0, h});
    EXPECT_FLOAT_EQ(back.x, -MATH_HALF_PI);
    EXPECT_EQ(back.y, 0);
}

TEST(QuatTest, BetweenTwoVectorsMatchesEigen) {
    CRng rng(45);
    for (int i = 0; i < 300; ++i) {
        const Vector3 from = rng.Vec3(-5, 5), to = rng.Vec3(-5, 5);
        if (ToEigen(from).norm() < 0.1 || ToEigen(to).norm() < 0.1)
            continue;
        Quaternion q;
        MathQuatBetween(&q, from, to);
        EXPECT_TRUE(SameRotation(q, Quaterniond::FromTwoVectors(ToEigen(from), ToEigen(to)), 2e-6));
    }
    Quaternion q;
    MathQuatBetween(&q, {0, 0, 2}, {0, 0, 7});
    EXPECT_TRUE(Near(ToEigen(q).coeffs(), Quaterniond::Identity().coeffs(), 0));
    MathQuatBetween(&q, {1, 0, 0}, {-1, 0, 0});
    EXPECT_TRUE(SameRotation(q, Quaterniond(AngleAxisd(M_PI, Vector3d::UnitZ())), 1e-7));
}

TEST(QuatTest, ToAxisAngleMatchesEigenWithinMinusPiToPi) {
    CRng rng(46);
    for (int i = 0; i < 300; ++i) {
        const Quaternion q = rng.UnitQuat();
        Vector3 axis;
        f32 angle;
        MathQuatToAxisAngle(q, &axis, &angle);
        EXPECT_GE(angle, -MATH_PI);
        EXPECT_LT(angle, MATH_PI);
        // Wrapping turns the other way round the same axis: the rotation is unchanged.
        EXPECT_TRUE(SameRotation(q, Quaterniond(AngleAxisd(angle, ToEigen(axis))), 1e-6));
        // Eigen keeps the angle in [0, pi] and turns the axis round for w < 0; 2 acos w then
        // lies beyond pi, and wrapping it gives the negated angle about the unturned axis.
        const AngleAxisd ref(ToEigen(q));
        const double sign = q.w < 0 ? -1 : 1;
        EXPECT_NEAR(angle, sign * ref.angle(), 1e-6);
        EXPECT_TRUE(Near(ToEigen(axis), Vector3d(sign * ref.axis()), 1e-6));
    }
    struct Case {
        const char* what;
        Quaternion q;
        Vector3 axis;
        f32 angle;
    };
    const Case cases[] = {
        {"identity", {0, 0, 0, 1}, {1, 0, 0}, 0},
        {"half turn wraps", {0, 0, 1, 0}, {0, 0, 1}, -MATH_PI},
        {"w a hair over 1", {0, 0, 0, 1.0000001f}, {1, 0, 0}, 0},
        {"small angle", {0, 5e-6f, 0, 1}, {0, 1, 0}, 1e-5f},
    };
    for (const Case& c : cases) {
        Vector3 axis;
        f32 angle;
        MathQuatToAxisAngle(c.q, &axis, &angle);
        EXPECT_TRUE(Near(ToEigen(axis), ToEigen(c.axis), 1e-7)) << c.what;
        EXPECT_NEAR(angle, c.angle, 1e-10) << c.what;
    }
}

TEST(QuatTest, SlerpMatchesEigen) {
    CRng rng(47);
    for (int i = 0; i < 500; ++i) {
        const Quaternion a = rng.UnitQuat();
        // Every fourth pair is close together, where the linear blend takes over.
        Quaternion b = rng.UnitQuat();
        if (i % 4 == 0)
            MathQuatNlerp(&b, a, b, rng.Uniform(0, 0.02f));
        const f32 t = rng.Uniform(-0.2f, 1.2f);
        Quaternion q;
        MathQuatSlerp(&q, a, b, t);
        const Quaterniond ref = ToEigen(a).slerp(t, ToEigen(b));
        const double cosine = std::fabs(ToEigen(a).dot(ToEigen(b)));
        EXPECT_TRUE(Near(ToEigen(q).coeffs(), ref.coeffs(), cosine < 0.9995 ? 2e-6 : 2e-4))
            << cosine;
    }
}

TEST(QuatTest, InterpolationsTakeTheShortWay) {
    CRng rng(48);
    const Quaternion q = rng.UnitQuat();
    const Quaternion minus = {-q.x, -q.y, -q.z, -q.w};
    Quaternion r;
    MathQuatSlerp(&r, q, minus, 0.5f);
    EXPECT_TRUE(Near(ToEigen(r).coeffs(), ToEigen(q).coeffs(), 1e-7));
    MathQuatNlerp(&r, q, minus, 0.5f);
    EXPECT_TRUE(Near(ToEigen(r).coeffs(), ToEigen(q).coeffs(), 1e-6));

    // A quarter turn and its negation interpolate to the same eighth turn.
    Quaternion quarter, eighth;
    MathQuatFromAxisAngle(&quarter, {0, 0, 1}, MATH_HALF_PI);
    MathQuatFromAxisAngle(&eighth, {0, 0, 1}, MATH_HALF_PI / 2);
    const Quaternion identity = {0, 0, 0, 1};
    const Quaternion negated = {-quarter.x, -quarter.y, -quarter.z, -quarter.w};
    for (const Quaternion& to : {quarter, negated}) {
        MathQuatSlerp(&r, identity, to, 0.5f);
        EXPECT_TRUE(SameRotation(r, ToEigen(eighth), 1e-7));
        MathQuatNlerp(&r, identity, to, 0.5f);
        EXPECT_TRUE(SameRotation(r, ToEigen(eighth), 1e-7));
    }
}

TEST(QuatTest, NlerpIsTheNormalisedBlend) {
    CRng rng(49);
    for (int i = 0; i < 300; ++i) {
        const Quaternion a = rng.UnitQuat(), b = rng.UnitQuat();
        const f32 t = rng.Uniform(0, 1);
        Quaternion q;
        MathQuatNlerp(&q, a, b, t);
        const Eigen::Vector4d ea = ToEigen(a).coeffs();
        Eigen::Vector4d eb = ToEigen(b).coeffs();
        if (ea.dot(eb) < 0)
            eb = -eb;
        EXPECT_TRUE(
            Near(ToEigen(q).coeffs(), Eigen::Vector4d(((1 - t) * ea + t * eb).normalized()), 2e-7));
    }
}

}  // namespace
