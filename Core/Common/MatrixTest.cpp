#include "Core/Common/Matrix.h"

#include "Core/Common/Testing/MathTestUtil.h"
#include "Core/Common/Quat.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Testing/PlatformTesting.h"
#include "Testing/Testing.h"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace {

using Eigen::AngleAxisd;
using Eigen::Matrix3d;
using Eigen::Matrix4d;
using Eigen::Vector3d;
using MathTest::CRng;
using MathTest::Linear;
using MathTest::Near;
using MathTest::ToEigen;

Matrix3d AxisRotation(int axis, double angle) {
    return AngleAxisd(angle, Vector3d::Unit(axis)).toRotationMatrix();
}

// The Euler rotation: about z by -c, then x by -a, then y by -b.
Matrix3d ReferenceEulerMatrix(const Vector3& angles) {
    return AxisRotation(1, -angles.y) * AxisRotation(0, -angles.x) * AxisRotation(2, -angles.z);
}

Matrix4d Affine(const Matrix3d& linear, const Vector3d& translation) {
    Matrix4d r = Matrix4d::Identity();
    r.topLeftCorner<3, 3>() = linear;
    r.topRightCorner<3, 1>() = translation;
    return r;
}


// ---- Construction ----------------------------------------------------------------------------

TEST(MatrixTest, EulerMatrixIsTheComposedAxisRotations) {
    CRng rng(21);
    for (int i = 0; i < 300; ++i) {
        const Vector3 angles = rng.Angles();
        Matrix34 m;
        MathMatrixFromEuler(&m, angles);
        EXPECT_TRUE(Near(ToEigen(m), Affine(ReferenceEulerMatrix(angles), Vector3d::Zero()), 1e-6));
        Matrix34 separate;
        MathMatrixFromEuler(&separate, angles.x, angles.y, angles.z);
        EXPECT_EQ(ToEigen(separate), ToEigen(m));

        const Vector3 scale = rng.Vec3(0.1f, 3), translation = rng.Vec3(-50, 50);
        MathMatrixFromEulerScaleTranslation(&m, translation, scale, angles);
        const Matrix4d expected =
            Affine(ReferenceEulerMatrix(angles) * ToEigen(scale).asDiagonal(), ToEigen(translation));
        EXPECT_TRUE(Near(ToEigen(m), expected, 1e-6));
        MathMatrixFromEulerScaleTranslation(&m, translation, scale.x, angles);
        EXPECT_TRUE(
            Near(ToEigen(m), Affine(ReferenceEulerMatrix(angles) * scale.x, ToEigen(translation)), 1e-6));
    }
}

TEST(MatrixTest, QuaternionAndAxisAngleMatricesMatchEigen) {
    CRng rng(22);
    for (int i = 0; i < 300; ++i) {
        const Quaternion q = rng.UnitQuat();
        const Matrix3d r = ToEigen(q).toRotationMatrix();
        const Vector3 translation = rng.Vec3(-50, 50), scale = rng.Vec3(0.1f, 3);
        Matrix34 m;
        MathMatrixFromQuaternion(&m, q);
        EXPECT_TRUE(Near(ToEigen(m), Affine(r, Vector3d::Zero()), 1e-6));
        MathMatrixFromQuaternion(&m, q, translation);
        EXPECT_TRUE(Near(ToEigen(m), Affine(r, ToEigen(translation)), 1e-6));
        MathMatrixFromQuaternion(&m, q, translation, scale.y);
        EXPECT_TRUE(Near(ToEigen(m), Affine(r * scale.y, ToEigen(translation)), 1e-6));
        MathMatrixFromQuaternion(&m, q, translation, scale);
        EXPECT_TRUE(
            Near(ToEigen(m), Affine(r * ToEigen(scale).asDiagonal(), ToEigen(translation)), 1e-6));

        const Vector3 axis = rng.UnitVec3();
        const f32 angle = rng.Uniform(-6.3f, 6.3f);
        MathMatrixFromAxisAngle(&m, axis, angle);
        EXPECT_TRUE(Near(
            ToEigen(m),
            Affine(AngleAxisd(angle, ToEigen(axis)).toRotationMatrix(), Vector3d::Zero()), 1e-6));
    }
}

TEST(MatrixTest, SimpleConstructorsAndTransforms) {
    Matrix34 m;
    MathMatrixIdentity(&m);
    EXPECT_EQ(ToEigen(m), Matrix4d::Identity());
    Matrix44 m44;
    MathMatrix44Identity(&m44);
    EXPECT_EQ(ToEigen(m44), Matrix4d::Identity());
    MathMatrixFromTranslation(&m, {1, 2, 3});
    EXPECT_EQ(ToEigen(m), Affine(Matrix3d::Identity(), Vector3d(1, 2, 3)));
    MathMatrixFromScale(&m, {2, 3, 4});
    EXPECT_EQ(ToEigen(m), Affine(Vector3d(2, 3, 4).asDiagonal(), Vector3d::Zero()));

    CRng rng(23);
    for (int i = 0; i < 300; ++i) {
        const Matrix34 a = rng.Affine();
        const Vector3 p = rng.Vec3(-100, 100);
        const Eigen::Vector4d ref = ToEigen(a) * Eigen::Vector4d(p.x, p.y, p.z, 1);
        EXPECT_TRUE(Near(ToEigen(MathMatrixTransformPoint(a, p)), ref.head<3>(), 1e-6));
        EXPECT_TRUE(Near(ToEigen(MathMatrixTransformVector(a, p)), Linear(a) * ToEigen(p), 1e-6));
    }
}

TEST(MatrixTest, BasisAndDirectionMatrices) {
    CRng rng(24);
    for (int i = 0; i < 300; ++i) {
        const Vector3 position = rng.Vec3(-10, 10), axis = rng.UnitVec3(),
                      direction = rng.Vec3(-3, 3);
        Matrix34 m;
        MathMatrixFromBasis(&m, position, axis, direction);
        const Vector3d column0 = ToEigen(direction).cross(ToEigen(axis)).normalized();
        Matrix4d expected = Matrix4d::Identity();
        expected.block<3, 1>(0, 0) = column0;
        expected.block<3, 1>(0, 1) = ToEigen(axis);
        expected.block<3, 1>(0, 2) = column0.cross(ToEigen(axis)).normalized();
        expected.block<3, 1>(0, 3) = ToEigen(position);
        EXPECT_TRUE(Near(ToEigen(m), expected, 1e-5));

        MathMatrixFromDirection(&m, direction);
        const Matrix3d r = Linear(m);
        EXPECT_TRUE(Near(Vector3d(r.col(2)), ToEigen(direction).normalized(), 1e-6));
        EXPECT_TRUE(Near(Matrix3d(r * r.transpose()), Matrix3d::Identity(), 1e-6));
        EXPECT_NEAR(r.determinant(), 1, 1e-6);
        EXPECT_EQ(MathMatrixGetTranslation(m).x, 0);
    }

    struct Case {
        Vector3 direction;
        Vector3 column1;  // the perpendicular the choice rules pick
    };
    const Case cases[] = {
        {{1, 0, 0}, {0, -1, 0}},                 // x largest, y and z tied: (dy, -dx, 0)
        {{0, 1, 0}, {1, 0, 0}},                  // (dy, -dx, 0)
        {{0, 0, 2}, {1, 0, 0}},                  // z beats y: (dz, 0, -dx)
        {{0.1f, 0.6f, 0.8f}, {0, 0.8f, -0.6f}},  // x smallest: (0, dz, -dy)
    };
    for (const Case& c : cases) {
        Matrix34 m;
        MathMatrixFromDirection(&m, c.direction);
        const Vector3 column1 = MathMatrixGetColumn(m, 1);
        Vector3 expected;
        MathNormalize(&expected, c.column1, 0);
        EXPECT_TRUE(Near(ToEigen(column1), ToEigen(expected), 1e-6)) << c.direction.x;
    }
    // Too short to have a direction: column 2 is zero.
    Matrix34 m;
    MathMatrixFromDirection(&m, {1e-7f, 0, 0});
    EXPECT_EQ(ToEigen(MathMatrixGetColumn(m, 2)), Vector3d::Zero());
}

// ---- Products --------------------------------------------------------------------------------

TEST(MatrixTest, ProductsMatchEigen) {
    CRng rng(25);
    for (int i = 0; i < 300; ++i) {
        const Matrix34 a = rng.Affine(), b = rng.Affine();
        Matrix34 m;
        MathMatrixMultiply(&m, a, b);
        EXPECT_TRUE(Near(ToEigen(m), Matrix4d(ToEigen(b) * ToEigen(a)), 1e-6));

        const Matrix44 c = rng.General44(), d = rng.General44();
        Matrix44 m44;
        MathMatrix44Multiply(&m44, c, d);
        EXPECT_TRUE(Near(ToEigen(m44), Matrix4d(ToEigen(c) * ToEigen(d)), 1e-6));
    }
}

TEST(MatrixTest, MultiplyAppliesTheFirstMatrixFirst) {
    Matrix34 translate, rotate, m;
    MathMatrixFromTranslation(&translate, {1, 0, 0});
    MathMatrixFromAxisAngle(&rotate, {0, 0, 1}, MATH_HALF_PI);
    MathMatrixMultiply(&m, translate, rotate);
    EXPECT_TRUE(Near(ToEigen(MathMatrixTransformPoint(m, {0, 0, 0})), Vector3d(0, 1, 0), 1e-7));
}

TEST(MatrixTest, MultiplyRefusesAnOutputThatIsAnInput) {
    Matrix34 a = MathMatrixGetIdentity(), b = MathMatrixGetIdentity();
    EXPECT_ASSERT(MathMatrixMultiply(&a, a, b), "m != &a");
    EXPECT_ASSERT(MathMatrixMultiply(&b, a, b), "m != &b");
    Matrix44 c = MathMatrix44GetIdentity(), d = MathMatrix44GetIdentity();
    EXPECT_ASSERT(MathMatrix44Multiply(&c, c, d), "m != &a");
    EXPECT_ASSERT(MathMatrix44Multiply(&d, c, d), "m != &b");
}

TEST(MatrixTest, Matrix44FromMatrix34IsTheTranspose) {
    CRng rng(26);
    const Matrix34 a = rng.Affine();
    Matrix44 m44;
    MathMatrix44FromMatrix34(&m44, a);
    EXPECT_EQ(ToEigen(m44), Matrix4d(ToEigen(a).transpose()));
    Matrix34 t = a;
    MathMatrixTranspose3x3(&t);
    EXPECT_EQ(Linear(t), Matrix3d(Linear(a).transpose()));
    EXPECT_EQ(ToEigen(MathMatrixGetTranslation(t)), ToEigen(MathMatrixGetTranslation(a)));
}

// ---- Scale and decomposition -----------------------------------------------------------------

TEST(MatrixTest, ScaleExtractionAndDecompositionMatchEigen) {
    CRng rng(27);
    for (int i = 0; i < 300; ++i) {
        const Matrix34 a = rng.Affine();
        const Vector3d norms = Linear(a).colwise().norm();
        Vector3 scale;
        MathMatrixGetScale(a, &scale);
        EXPECT_TRUE(Near(ToEigen(scale), norms, 1e-6));
        Matrix34 unscaled = a;
        MathMatrixExtractScale(&unscaled, &scale);
        EXPECT_TRUE(Near(ToEigen(scale), norms, 1e-6));
        EXPECT_TRUE(
            Near(Linear(unscaled), Matrix3d(Linear(a) * norms.cwiseInverse().asDiagonal()), 1e-6));

        Matrix34 rescaled = unscaled;
        MathMatrixScaleColumns(&rescaled, scale);
        EXPECT_TRUE(Near(ToEigen(rescaled), ToEigen(a), 1e-5));

        Vector3 translation;
        Quaternion rotation;
        MathMatrixDecompose(a, &scale, &translation, &rotation);
        const Eigen::Quaterniond ref(Matrix3d(Linear(a) * norms.cwiseInverse().asDiagonal()));
        EXPECT_TRUE(MathTest::SameRotation(rotation, ref, 1e-6));
        EXPECT_TRUE(Near(ToEigen(scale), norms, 1e-6));
        EXPECT_TRUE(Near(ToEigen(translation), Vector3d(ToEigen(a).topRightCorner<3, 1>()), 0));
        EXPECT_NEAR(MathMatrixDecompose(a, &translation, &rotation), norms.mean(), 1e-6);
        EXPECT_TRUE(MathTest::SameRotation(rotation, ref, 1e-6));

        Vector3 angles;
        EXPECT_TRUE(MathMatrixDecompose(a, &scale, &translation, &angles));
        EXPECT_TRUE(Near(ReferenceEulerMatrix(angles), Matrix3d(ref.toRotationMatrix()), 1e-5));
    }
    // A flattened matrix keeps its zero column instead of filling it with NaN.
    Matrix34 flat;
    MathMatrixFromScale(&flat, {2, 0, 3});
    Vector3 scale;
    MathMatrixExtractScale(&flat, &scale);
    EXPECT_EQ(ToEigen(scale), Vector3d(2, 0, 3));
    EXPECT_EQ(Linear(flat), Matrix3d(Vector3d(1, 0, 1).asDiagonal()));
}

TEST(MatrixTest, QuaternionFromEveryBranchOfTheTraceTest) {
    // Rotations whose largest diagonal element is the trace, m00, m11 and m22 in turn.
    const Eigen::Quaterniond cases[] = {
        Eigen::Quaterniond(AngleAxisd(0.3, Vector3d(1, 2, 3).normalized())),
        Eigen::Quaterniond(AngleAxisd(3.0, Vector3d(1, 0.1, 0.2).normalized())),
        Eigen::Quaterniond(AngleAxisd(3.0, Vector3d(0.1, 1, 0.2).normalized())),
        Eigen::Quaterniond(AngleAxisd(3.0, Vector3d(0.1, 0.2, 1).normalized())),
        Eigen::Quaterniond(AngleAxisd(M_PI, Vector3d(0, 0, 1))),
    };
    for (const Eigen::Quaterniond& ref : cases) {
        const Matrix34 m = MathTest::FromEigen34(Affine(ref.toRotationMatrix(), Vector3d::Zero()));
        Quaternion q;
        MathQuatFromMatrix(&q, m);
        EXPECT_TRUE(MathTest::SameRotation(q, ref, 1e-6)) << ref.coeffs().transpose();
    }
}

TEST(MatrixTest, EulerAnglesRoundTripAndStopAtThePoles) {
    CRng rng(28);
    for (int i = 0; i < 300; ++i) {
        const Vector3 angles = rng.Angles();
        Matrix34 m;
        MathMatrixFromEuler(&m, angles);
        Vector3 back;
        EXPECT_TRUE(MathMatrixToEuler(&back, m));
        EXPECT_TRUE(Near(ToEigen(back), ToEigen(angles), 1e-5));
    }
    for (f32 a : {MATH_HALF_PI, -MATH_HALF_PI}) {
        Matrix34 m;
        MathMatrixFromEuler(&m, a, 0.7f, -0.4f);
        // Rounding may leave sin a a hair short of 1; build the pole exactly.
        m.m[1][2] = a > 0 ? 1.0f : -1.0f;
        Vector3 back;
        EXPECT_FALSE(MathMatrixToEuler(&back, m));
        EXPECT_FLOAT_EQ(back.x, a);
        EXPECT_EQ(back.y, 0);
        EXPECT_TRUE(Near(ReferenceEulerMatrix(back), Linear(m), 1e-6)) << a;
    }
}

// ---- Inverse and orthonormalisation ----------------------------------------------------------

TEST(MatrixTest, InversesMatchEigen) {
    CRng rng(29);
    for (int i = 0; i < 300; ++i) {
        const Matrix34 a = rng.Affine();
        Matrix34 inv = a;
        MathMatrixInvert(&inv);
        EXPECT_TRUE(Near(ToEigen(inv), Matrix4d(ToEigen(a).inverse()), 1e-5));

        const Matrix44 b = rng.General44();
        Matrix44 inv44 = b;
        MathMatrix44Invert(&inv44);
        EXPECT_TRUE(Near(ToEigen(inv44), Matrix4d(ToEigen(b).inverse()), 1e-5));
    }
}

TEST(MatrixTest, ValidityTable) {
    struct Case {
        const char* what;
        Matrix34 m;
        bool valid;
    };
    const Case cases[] = {
        {"identity", {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}}, true},
        {"zero", {}, false},
        {"flat", {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 0}}}, false},
        {"small but invertible", {{{1e-6f, 0, 0, 0}, {0, 1e-6f, 0, 0}, {0, 0, 1e-3f, 0}}}, true},
        {"determinant 1e-17", {{{1e-6f, 0, 0, 0}, {0, 1e-6f, 0, 0}, {0, 0, 1e-5f, 0}}}, false},
        {"far translation", {{{1, 0, 0, 1e10f}, {0, 1, 0, 0}, {0, 0, 1, 0}}}, false},
        {"translation within 1e10", {{{1, 0, 0, 9e9f}, {0, 1, 0, 0}, {0, 0, 1, 0}}}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MathMatrixIsValid(c.m), c.valid) << c.what;
}

class MatrixSingularTest : public ::testing::Test {
protected:
    // The log's reset drops every callback: the capture comes after it and goes before the next.
    void SetUp() override {
        LogResetForTests();
        m_log.emplace();
    }
    void TearDown() override {
        m_log.reset();
        LogResetForTests();
    }
    std::vector<std::u16string> TakeLogged() { return m_log->Take(LOG_ERROR); }

    std::optional<Testing::CLogCapture> m_log;
};

TEST_F(MatrixSingularTest, SingularMatricesBecomeTheIdentity) {
    const Matrix34 singular34[] = {
        {},                                                        // zero
        {{{1, 2, 3, 4}, {2, 4, 6, 5}, {0, 1, 0, 6}}},              // two rows in line
        {{{1e-6f, 0, 0, 1}, {0, 1e-6f, 0, 2}, {0, 0, 1e-5f, 3}}},  // determinant 1e-17
        {{{NAN, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}},            // not a number
    };
    for (const Matrix34& s : singular34) {
        Matrix34 m = s;
        MathMatrixInvert(&m);
        EXPECT_EQ(ToEigen(m), Matrix4d::Identity());
    }
    const Matrix44 singular44[] = {
        {},
        {{{1, 2, 3, 4}, {2, 4, 6, 8}, {0, 1, 0, 6}, {0, 0, 1, 0}}},
        {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, INFINITY}}},
    };
    for (const Matrix44& s : singular44) {
        Matrix44 m = s;
        MathMatrix44Invert(&m);
        EXPECT_EQ(ToEigen(m), Matrix4d::Identity());
    }
}

TEST_F(MatrixSingularTest, SingularInverseLogsOncePerTenSecondsFromEachInverse) {
    Testing::CFakeClock clock;
    const std::u16string text = u"Matrix is not invertible.";
    auto invert34 = [] {
        Matrix34 m = {};
        MathMatrixInvert(&m);
    };
    auto invert44 = [] {
        Matrix44 m = {};
        MathMatrix44Invert(&m);
    };

    invert34();
    EXPECT_EQ(TakeLogged(), std::vector<std::u16string>{text});
    invert34();
    clock.AdvanceMs(9999);
    invert34();
    EXPECT_TRUE(TakeLogged().empty());
    // The 4 x 4 inverse has its own throttle.
    invert44();
    EXPECT_EQ(TakeLogged(), std::vector<std::u16string>{text});
    clock.AdvanceMs(1);
    invert34();
    EXPECT_EQ(TakeLogged(), std::vector<std::u16string>{text});
    invert44();
    EXPECT_TRUE(TakeLogged().empty());
    clock.AdvanceMs(10000);
    invert44();
    EXPECT_EQ(TakeLogged(), std::vector<std::u16string>{text});
    // An invertible matrix logs nothing.
    Matrix34 fine = MathMatrixGetIdentity();
    clock.AdvanceMs(20000);
    MathMatrixInvert(&fine);
    EXPECT_TRUE(TakeLogged().empty());
}

TEST(MatrixTest, OrthonormalizeKeepsRowTwoAndTheTranslation) {
    CRng rng(30);
    for (int i = 0; i < 300; ++i) {
        Matrix34 m;
        MathMatrixFromQuaternion(&m, rng.UnitQuat(), rng.Vec3(-10, 10));
        // Drift and scale it.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                m.m[r][c] = m.m[r][c] * 1.5f + rng.Uniform(-0.05f, 0.05f);
        const Matrix34 before = m;
        MathMatrixOrthonormalize(&m);
        const Matrix3d r = Linear(m);
        EXPECT_TRUE(Near(Matrix3d(r * r.transpose()), Matrix3d::Identity(), 2e-7));
        EXPECT_NEAR(r.determinant(), 1, 1e-6);
        const Vector3d row2 = Linear(before).row(2).transpose();
        const Vector3d row1 = Linear(before).row(1).transpose();
        EXPECT_TRUE(Near(Vector3d(r.row(2).transpose()), row2.normalized(), 1e-7));
        EXPECT_TRUE(Near(Vector3d(r.row(0).transpose()), row1.cross(row2).normalized(), 1e-6));
        EXPECT_EQ(ToEigen(MathMatrixGetTranslation(m)), ToEigen(MathMatrixGetTranslation(before)));
    }
    // Rows that cannot be normalised become zero rather than NaN.
    Matrix34 m = {{{1, 0, 0, 7}, {0, 1, 0, 8}, {0, 0, 0, 9}}};
    MathMatrixOrthonormalize(&m);
    EXPECT_EQ(Linear(m), Matrix3d::Zero());
    EXPECT_EQ(ToEigen(MathMatrixGetTranslation(m)), Vector3d(7, 8, 9));
}

}  // namespace
