// Core/Common/Testing/MathTestUtil.h
// For the math tests: random inputs with a fixed seed, conversions to Eigen (the independent
// double-precision reference) and closeness checks that print what differed.
#pragma once

#include "Core/Common/MathTypes.h"

#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

namespace MathTest {

inline Eigen::Vector2d ToEigen(const Vector2& v) {
    return {v.x, v.y};
}
inline Eigen::Vector3d ToEigen(const Vector3& v) {
    return {v.x, v.y, v.z};
}
// (w, x, y, z) is Eigen's constructor order.
inline Eigen::Quaterniond ToEigen(const Quaternion& q) {
    return Eigen::Quaterniond(q.w, q.x, q.y, q.z);
}
// A Matrix34 as the 4 x 4 homogeneous matrix acting on column vectors (p, 1).
inline Eigen::Matrix4d ToEigen(const Matrix34& m) {
    Eigen::Matrix4d r = Eigen::Matrix4d::Identity();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j)
            r(i, j) = m.m[i][j];
    return r;
}
inline Eigen::Matrix4d ToEigen(const Matrix44& m) {
    Eigen::Matrix4d r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r(i, j) = m.m[i][j];
    return r;
}
inline Eigen::Matrix3d Linear(const Matrix34& m) {
    return ToEigen(m).topLeftCorner<3, 3>();
}

inline Vector3 FromEigen(const Eigen::Vector3d& v) {
    return {f32(v.x()), f32(v.y()), f32(v.z())};
}
inline Matrix34 FromEigen34(const Eigen::Matrix4d& e) {
    Matrix34 m;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j)
            m.m[i][j] = f32(e(i, j));
    return m;
}
inline Matrix44 FromEigen44(const Eigen::Matrix4d& e) {
    Matrix44 m;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            m.m[i][j] = f32(e(i, j));
    return m;
}

// Largest element difference, relative to max(1, largest element of the reference).
template <typename A, typename B>
::testing::AssertionResult Near(const A& actual, const B& expected, double tolerance) {
    const double scale = std::max(1.0, expected.cwiseAbs().maxCoeff());
    const double diff = (actual - expected).cwiseAbs().maxCoeff();
    if (diff <= tolerance * scale && diff == diff)
        return ::testing::AssertionSuccess();
    std::ostringstream out;
    out << "differs by " << diff << " (tolerance " << tolerance * scale << ")\nactual:\n"
        << actual << "\nexpected:\n"
        << expected;
    return ::testing::AssertionFailure() << out.str();
}

// Same rotation: q and -q are equal.
inline ::testing::AssertionResult SameRotation(const Quaternion& actual,
                                               const Eigen::Quaterniond& expected,
                                               double tolerance) {
    Eigen::Vector4d a = ToEigen(actual).coeffs();
    const Eigen::Vector4d e = expected.coeffs();
    if (a.dot(e) < 0)
        a = -a;
    return Near(a, e, tolerance);
}

class CRng {
public:
    explicit CRng(u32 seed) : m_gen(seed) {}

    f32 Uniform(f32 lo, f32 hi) { return std::uniform_real_distribution<f32>(lo, hi)(m_gen); }
    Vector2 Vec2(f32 lo, f32 hi) { return {Uniform(lo, hi), Uniform(lo, hi)}; }
    Vector3 Vec3(f32 lo, f32 hi) { return {Uniform(lo, hi), Uniform(lo, hi), Uniform(lo, hi)}; }
    // Euler angles away from the poles: pitch within 1.5, the others within 3.1.
    Vector3 Angles() { return {Uniform(-1.5f, 1.5f), Uniform(-3.1f, 3.1f), Uniform(-3.1f, 3.1f)}; }
    Vector3 UnitVec3() {
        for (;;) {
            const Eigen::Vector3d v = ToEigen(Vec3(-1, 1));
            if (v.norm() > 0.1 && v.norm() <= 1)
                return FromEigen(v.normalized());
        }
    }
    Quaternion UnitQuat() {
        for (;;) {
            Eigen::Vector4d v(Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1));
            if (v.norm() > 0.1 && v.norm() <= 1) {
                v.normalize();
                return {f32(v[0]), f32(v[1]), f32(v[2]), f32(v[3])};
            }
        }
    }
    // A rotation with column scales in [0.5, 2] and a translation within 100: well conditioned,
    // so a single-precision inverse stays close to the double one.
    Matrix34 Affine() {
        const Eigen::Matrix3d r = ToEigen(UnitQuat()).normalized().toRotationMatrix();
        const Eigen::Vector3d s(Uniform(0.5f, 2), Uniform(0.5f, 2), Uniform(0.5f, 2));
        Eigen::Matrix4d e = Eigen::Matrix4d::Identity();
        e.topLeftCorner<3, 3>() = r * s.asDiagonal();
        e.topRightCorner<3, 1>() = ToEigen(Vec3(-100, 100));
        return FromEigen34(e);
    }
    // Any matrix with elements in [-2, 2] whose inverse is not too large.
    Matrix44 General44() {
        for (;;) {
            Matrix44 m;
            for (auto& row : m.m)
                for (f32& v : row)
                    v = Uniform(-2, 2);
            const Eigen::JacobiSVD<Eigen::Matrix4d> svd(ToEigen(m));
            const Eigen::Vector4d sv = svd.singularValues();
            if (sv[3] > 0.2 * sv[0])
                return m;
        }
    }

private:
    std::mt19937 m_gen;
};

}  // namespace MathTest
