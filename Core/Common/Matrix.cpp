#include "Core/Common/Matrix.h"

#include "Core/Common/Quat.h"
#include "Core/Platform/Log.h"

#include <emmintrin.h>

#include <cmath>
#include <utility>

// Index:
//   [Construction]  identity, Euler, quaternion, axis-angle, basis, direction
//   [Products]      the two multiplies (SSE2, same summation order as the scalar forms)
//   [Scale]         column scales and decomposition
//   [Inverse]       determinant, validity, the two inverses, transpose, orthonormalisation

namespace {

const Matrix34 s_identity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
const Matrix44 s_identity44 = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

void SetColumn(Matrix34* m, u32 column, const Vector3& v) {
    m->m[0][column] = v.x;
    m->m[1][column] = v.y;
    m->m[2][column] = v.z;
}

struct Vec3d {
    f64 x, y, z;
};

Vec3d Cross(const Vec3d& a, const Vec3d& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Unit length, or zero when the squared length is below 1e-12.
Vec3d Normalized(const Vec3d& v) {
    const f64 lengthSq = v.x * v.x + v.y * v.y + v.z * v.z;
    if (lengthSq < 1e-12)
        return {0, 0, 0};
    const f64 inv = 1.0 / std::sqrt(lengthSq);
    return {v.x * inv, v.y * inv, v.z * inv};
}

}  // namespace

// ---- [Construction] --------------------------------------------------------------------------

const Matrix34& MathMatrixGetIdentity() {
    return s_identity;
}

const Matrix44& MathMatrix44GetIdentity() {
    return s_identity44;
}

void MathMatrixFromEuler(Matrix34* m, f32 a, f32 b, f32 c) {
    const f32 ca = std::cos(a), sa = std::sin(a);
    const f32 cb = std::cos(b), sb = std::sin(b);
    const f32 cc = std::cos(c), sc = std::sin(c);
    *m = {{{cc * cb - sb * sa * sc, cc * sa * sb + sc * cb, -sb * ca, 0},
           {-sc * ca, cc * ca, sa, 0},
           {cb * sa * sc + cc * sb, sc * sb - cc * cb * sa, cb * ca, 0}}};
}

void MathMatrixFromEuler(Matrix34* m, const Vector3& angles) {
    MathMatrixFromEuler(m, angles.x, angles.y, angles.z);
}

void MathMatrixFromEulerScaleTranslation(Matrix34* m, const Vector3& translation,
                                         const Vector3& scale, const Vector3& angles) {
    MathMatrixFromEuler(m, angles);
    MathMatrixScaleColumns(m, scale);
    SetColumn(m, 3, translation);
}

void MathMatrixFromEulerScaleTranslation(Matrix34* m, const Vector3& translation, f32 scale,
                                         const Vector3& angles) {
    MathMatrixFromEulerScaleTranslation(m, translation, Vector3{scale, scale, scale}, angles);
}

void MathMatrixFromQuaternion(Matrix34* m, const Quaternion& q) {
    const f32 x = q.x, y = q.y, z = q.z, w = q.w;
    *m = {{{1 - 2 * y * y - 2 * z * z, 2 * x * y - 2 * z * w, 2 * x * z + 2 * y * w, 0},
           {2 * x * y + 2 * z * w, 1 - 2 * x * x - 2 * z * z, 2 * y * z - 2 * x * w, 0},
           {2 * x * z - 2 * y * w, 2 * y * z + 2 * x * w, 1 - 2 * x * x - 2 * y * y, 0}}};
}

void MathMatrixFromQuaternion(Matrix34* m, const Quaternion& q, const Vector3& translation) {
    MathMatrixFromQuaternion(m, q);
    SetColumn(m, 3, translation);
}

void MathMatrixFromQuaternion(Matrix34* m, const Quaternion& q, const Vector3& translation,
                              f32 scale) {
    MathMatrixFromQuaternion(m, q, translation, Vector3{scale, scale, scale});
}

void MathMatrixFromQuaternion(Matrix34* m, const Quaternion& q, const Vector3& translation,
                              const Vector3& scale) {
    MathMatrixFromQuaternion(m, q);
    MathMatrixScaleColumns(m, scale);
    SetColumn(m, 3, translation);
}

void MathMatrixFromAxisAngle(Matrix34* m, const Vector3& axis, f32 angle) {
    const f32 c = std::cos(angle), s = std::sin(angle), t = 1 - c;
    const f32 x = axis.x, y = axis.y, z = axis.z;
    *m = {{{t * x * x + c, t * x * y - s * z, t * x * z + s * y, 0},
           {t * x * y + s * z, t * y * y + c, t * y * z - s * x, 0},
           {t * x * z - s * y, t * y * z + s * x, t * z * z + c, 0}}};
}

void MathMatrixFromBasis(Matrix34* m, const Vector3& position, const Vector3& axis,
                         const Vector3& direction) {
    const Vector3 column0 = MathNormalizeFast(MathCross(direction, axis));
    const Vector3 column2 = MathNormalizeFast(MathCross(column0, axis));
    SetColumn(m, 0, column0);
    SetColumn(m, 1, axis);
    SetColumn(m, 2, column2);
    SetColumn(m, 3, position);
}

void MathMatrixFromDirection(Matrix34* m, const Vector3& direction) {
    const Vec3d d = Normalized({direction.x, direction.y, direction.z});
    const f64 ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
    Vec3d perpendicular;
    if (ax < ay && ax < az)
        perpendicular = {0, d.z, -d.y};
    else if (az > ay)
        perpendicular = {d.z, 0, -d.x};
    else
        perpendicular = {d.y, -d.x, 0};
    const Vec3d column1 = Normalized(perpendicular);
    const Vec3d column0 = Cross(column1, d);
    SetColumn(m, 0, {f32(column0.x), f32(column0.y), f32(column0.z)});
    SetColumn(m, 1, {f32(column1.x), f32(column1.y), f32(column1.z)});
    SetColumn(m, 2, {f32(d.x), f32(d.y), f32(d.z)});
    SetColumn(m, 3, {0, 0, 0});
}

void MathMatrix44FromMatrix34(Matrix44* m44, const Matrix34& m34) {
    const Matrix34 src = m34;
    for (u32 i = 0; i < 3; ++i) {
        for (u32 j = 0; j < 4; ++j)
            m44->m[j][i] = src.m[i][j];
    }
    m44->m[0][3] = 0;
    m44->m[1][3] = 0;
    m44->m[2][3] = 0;
    m44->m[3][3] = 1;
}

// ---- [Products] ------------------------------------------------------------------------------
// Every input row is loaded before the first store, so the result stays right even when the
// assertion against aliasing returns.

// The lane k of v in all four lanes.
#define OV_SPLAT(v, k) _mm_shuffle_ps((v), (v), _MM_SHUFFLE(k, k, k, k))

void MathMatrixMultiply(Matrix34* m, const Matrix34& a, const Matrix34& b) {
    ASSERT(m != &a);
    ASSERT(m != &b);
    const __m128 a0 = _mm_loadu_ps(a.m[0]);
    const __m128 a1 = _mm_loadu_ps(a.m[1]);
    const __m128 a2 = _mm_loadu_ps(a.m[2]);
    // The implied fourth row of a is (0, 0, 0, 1): it adds b's translation to the last lane.
    const __m128 lastLane = _mm_castsi128_ps(_mm_set_epi32(-1, 0, 0, 0));
    __m128 rows[3];
    for (u32 i = 0; i < 3; ++i) {
        const __m128 row = _mm_loadu_ps(b.m[i]);
        const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_mul_ps(OV_SPLAT(row, 0), a0),
                                                 _mm_mul_ps(OV_SPLAT(row, 1), a1)),
                                      _mm_mul_ps(OV_SPLAT(row, 2), a2));
        rows[i] = _mm_add_ps(sum, _mm_and_ps(OV_SPLAT(row, 3), lastLane));
    }
    for (u32 i = 0; i < 3; ++i)
        _mm_storeu_ps(m->m[i], rows[i]);
}

void MathMatrix44Multiply(Matrix44* m, const Matrix44& a, const Matrix44& b) {
    ASSERT(m != &a);
    ASSERT(m != &b);
    const __m128 b0 = _mm_loadu_ps(b.m[0]);
    const __m128 b1 = _mm_loadu_ps(b.m[1]);
    const __m128 b2 = _mm_loadu_ps(b.m[2]);
    const __m128 b3 = _mm_loadu_ps(b.m[3]);
    __m128 rows[4];
    for (u32 i = 0; i < 4; ++i) {
        const __m128 row = _mm_loadu_ps(a.m[i]);
        const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_mul_ps(OV_SPLAT(row, 0), b0),
                                                 _mm_mul_ps(OV_SPLAT(row, 1), b1)),
                                      _mm_mul_ps(OV_SPLAT(row, 2), b2));
        rows[i] = _mm_add_ps(sum, _mm_mul_ps(OV_SPLAT(row, 3), b3));
    }
    for (u32 i = 0; i < 4; ++i)
        _mm_storeu_ps(m->m[i], rows[i]);
}

#undef OV_SPLAT

// ---- [Scale] ---------------------------------------------------------------------------------

void MathMatrixScaleColumns(Matrix34* m, const Vector3& s) {
    const f32 scale[3] = {s.x, s.y, s.z};
    for (u32 i = 0; i < 3; ++i) {
        for (u32 j = 0; j < 3; ++j)
            m->m[i][j] *= scale[j];
    }
}

void MathMatrixGetScale(const Matrix34& m, Vector3* scaleOut) {
    *scaleOut = {MathMagnitude(MathMatrixGetColumn(m, 0)), MathMagnitude(MathMatrixGetColumn(m, 1)),
                 MathMagnitude(MathMatrixGetColumn(m, 2))};
}

void MathMatrixExtractScale(Matrix34* m, Vector3* scaleOut) {
    Vector3 scale;
    MathMatrixGetScale(*m, &scale);
    const f32 lengths[3] = {scale.x, scale.y, scale.z};
    for (u32 j = 0; j < 3; ++j) {
        // A zero column has no direction to keep; dividing would fill it with NaN.
        if (lengths[j] == 0)
            continue;
        const f32 inv = MathReciprocal(lengths[j]);
        for (u32 i = 0; i < 3; ++i)
            m->m[i][j] *= inv;
    }
    *scaleOut = scale;
}

void MathMatrixDecompose(const Matrix34& m, Vector3* scaleOut, Vector3* translationOut,
                         Quaternion* rotationOut) {
    Matrix34 rotation = m;
    MathMatrixExtractScale(&rotation, scaleOut);
    *translationOut = MathMatrixGetTranslation(m);
    MathQuatFromMatrix(rotationOut, rotation);
}

bool MathMatrixDecompose(const Matrix34& m, Vector3* scaleOut, Vector3* translationOut,
                         Vector3* anglesOut) {
    Matrix34 rotation = m;
    MathMatrixExtractScale(&rotation, scaleOut);
    *translationOut = MathMatrixGetTranslation(m);
    return MathMatrixToEuler(anglesOut, rotation);
}

f32 MathMatrixDecompose(const Matrix34& m, Vector3* translationOut, Quaternion* rotationOut) {
    Vector3 scale;
    MathMatrixDecompose(m, &scale, translationOut, rotationOut);
    return (scale.x + scale.y + scale.z) * (1.0f / 3.0f);
}

bool MathMatrixToEuler(Vector3* angles, const Matrix34& m) {
    const f32 m12 = m.m[1][2];
    if (m12 < 1 && m12 > -1) {
        *angles = {std::asin(m12), std::atan2(-m.m[0][2], m.m[2][2]),
                   std::atan2(-m.m[1][0], m.m[1][1])};
        return true;
    }
    if (m12 >= 1)
        *angles = {MATH_HALF_PI, 0, std::atan2(m.m[2][0], m.m[0][0])};
    else
        *angles = {-MATH_HALF_PI, 0, -std::atan2(m.m[2][0], m.m[0][0])};
    return false;
}

// ---- [Inverse] -------------------------------------------------------------------------------

f32 MathMatrixDeterminant3x3(const Matrix34& m) {
    const auto& a = m.m;
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) +
           a[0][1] * (a[1][2] * a[2][0] - a[1][0] * a[2][2]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
}

bool MathMatrixIsValid(const Matrix34& m) {
    const Vector3 t = MathMatrixGetTranslation(m);
    return std::fabs(MathMatrixDeterminant3x3(m)) > 1e-16f && MathMagnitudeSq(t) < 1e20f;
}

void MathMatrixInvert(Matrix34* m) {
    const auto& a = m->m;
    const f32 c00 = a[1][1] * a[2][2] - a[1][2] * a[2][1];
    const f32 c01 = a[1][2] * a[2][0] - a[1][0] * a[2][2];
    const f32 c02 = a[1][0] * a[2][1] - a[1][1] * a[2][0];
    const f32 det = a[0][0] * c00 + a[0][1] * c01 + a[0][2] * c02;
    // Written so that a NaN determinant takes this path too.
    if (!(std::fabs(det) >= 1e-16f)) {
        LogWriteThrottled(LOG_ERROR, __FILE__, __LINE__, "Matrix is not invertible.");
        *m = s_identity;
        return;
    }
    const f32 inv = 1.0f / det;
    Matrix34 r;
    r.m[0][0] = c00 * inv;
    r.m[1][0] = c01 * inv;
    r.m[2][0] = c02 * inv;
    r.m[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) * inv;
    r.m[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) * inv;
    r.m[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) * inv;
    r.m[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) * inv;
    r.m[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) * inv;
    r.m[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) * inv;
    const Vector3 t = MathMatrixGetTranslation(*m);
    for (u32 i = 0; i < 3; ++i)
        r.m[i][3] = -(r.m[i][0] * t.x + r.m[i][1] * t.y + r.m[i][2] * t.z);
    *m = r;
}

void MathMatrix44Invert(Matrix44* m) {
    const auto& a = m->m;
    const f32 s0 = a[0][0] * a[1][1] - a[1][0] * a[0][1];
    const f32 s1 = a[0][0] * a[1][2] - a[1][0] * a[0][2];
    const f32 s2 = a[0][0] * a[1][3] - a[1][0] * a[0][3];
    const f32 s3 = a[0][1] * a[1][2] - a[1][1] * a[0][2];
    const f32 s4 = a[0][1] * a[1][3] - a[1][1] * a[0][3];
    const f32 s5 = a[0][2] * a[1][3] - a[1][2] * a[0][3];
    const f32 c5 = a[2][2] * a[3][3] - a[3][2] * a[2][3];
    const f32 c4 = a[2][1] * a[3][3] - a[3][1] * a[2][3];
    const f32 c3 = a[2][1] * a[3][2] - a[3][1] * a[2][2];
    const f32 c2 = a[2][0] * a[3][3] - a[3][0] * a[2][3];
    const f32 c1 = a[2][0] * a[3][2] - a[3][0] * a[2][2];
    const f32 c0 = a[2][0] * a[3][1] - a[3][0] * a[2][1];
    const f32 det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
    if (!(std::fabs(det) >= 1e-16f)) {
        LogWriteThrottled(LOG_ERROR, __FILE__, __LINE__, "Matrix is not invertible.");
        *m = s_identity44;
        return;
    }
    const f32 inv = 1.0f / det;
    Matrix44 r;
    r.m[0][0] = (a[1][1] * c5 - a[1][2] * c4 + a[1][3] * c3) * inv;
    r.m[0][1] = (-a[0][1] * c5 + a[0][2] * c4 - a[0][3] * c3) * inv;
    r.m[0][2] = (a[3][1] * s5 - a[3][2] * s4 + a[3][3] * s3) * inv;
    r.m[0][3] = (-a[2][1] * s5 + a[2][2] * s4 - a[2][3] * s3) * inv;
    r.m[1][0] = (-a[1][0] * c5 + a[1][2] * c2 - a[1][3] * c1) * inv;
    r.m[1][1] = (a[0][0] * c5 - a[0][2] * c2 + a[0][3] * c1) * inv;
    r.m[1][2] = (-a[3][0] * s5 + a[3][2] * s2 - a[3][3] * s1) * inv;
    r.m[1][3] = (a[2][0] * s5 - a[2][2] * s2 + a[2][3] * s1) * inv;
    r.m[2][0] = (a[1][0] * c4 - a[1][1] * c2 + a[1][3] * c0) * inv;
    r.m[2][1] = (-a[0][0] * c4 + a[0][1] * c2 - a[0][3] * c0) * inv;
    r.m[2][2] = (a[3][0] * s4 - a[3][1] * s2 + a[3][3] * s0) * inv;
    r.m[2][3] = (-a[2][0] * s4 + a[2][1] * s2 - a[2][3] * s0) * inv;
    r.m[3][0] = (-a[1][0] * c3 + a[1][1] * c1 - a[1][2] * c0) * inv;
    r.m[3][1] = (a[0][0] * c3 - a[0][1] * c1 + a[0][2] * c0) * inv;
    r.m[3][2] = (-a[3][0] * s3 + a[3][1] * s1 - a[3][2] * s0) * inv;
    r.m[3][3] = (a[2][0] * s3 - a[2][1] * s1 + a[2][2] * s0) * inv;
    *m = r;
}

void MathMatrixTranspose3x3(Matrix34* m) {
    auto& a = m->m;
    std::swap(a[0][1], a[1][0]);
    std::swap(a[0][2], a[2][0]);
    std::swap(a[1][2], a[2][1]);
}

void MathMatrixOrthonormalize(Matrix34* m) {
    auto& a = m->m;
    const Vec3d row1 = {a[1][0], a[1][1], a[1][2]};
    const Vec3d row2 = Normalized({a[2][0], a[2][1], a[2][2]});
    const Vec3d row0 = Normalized(Cross(row1, row2));
    const Vec3d newRow1 = Cross(row2, row0);
    const Vec3d rows[3] = {row0, newRow1, row2};
    for (u32 i = 0; i < 3; ++i) {
        a[i][0] = f32(rows[i].x);
        a[i][1] = f32(rows[i].y);
        a[i][2] = f32(rows[i].z);
    }
}
