// Core/Common/Matrix.h
// Affine 3 x 4 and general 4 x 4 matrices in single precision. Free functions on caller-owned
// values; any thread. Outputs are pointers and come first.
//
// A Matrix34's columns 0 to 2 are the images of the x, y and z axes and column 3 the
// translation: a point p maps to (row0 . (p, 1), row1 . (p, 1), row2 . (p, 1)). Scale lives in
// the column lengths.
//
// Euler angles (a, b, c) name the rotation whose row 1 is (-sin c cos a, cos c cos a, sin a)
// (see MathMatrixFromEuler); MathMatrixToEuler is its inverse. Note that MathQuatFromEuler of the
// same angles gives the inverse rotation.
//
// A singular matrix inverts to the identity and writes "Matrix is not invertible." to the log as
// an error, at most once per ten seconds from each of the two inverses.
#pragma once

#include "Core/Basics/Assert.h"
#include "Core/Basics/Types.h"
#include "Core/Common/MathTypes.h"
#include "Core/Common/Vector.h"

#include <emmintrin.h>

// ---- Construction ----------------------------------------------------------------------------

// The shared identity constant.
const Matrix34& MathMatrixGetIdentity();
const Matrix44& MathMatrix44GetIdentity();

inline void MathMatrixIdentity(Matrix34* m) {
    *m = MathMatrixGetIdentity();
}

inline void MathMatrix44Identity(Matrix44* m) {
    *m = MathMatrix44GetIdentity();
}

inline void MathMatrixFromTranslation(Matrix34* m, const Vector3& t) {
    *m = {{{1, 0, 0, t.x}, {0, 1, 0, t.y}, {0, 0, 1, t.z}}};
}

inline void MathMatrixFromScale(Matrix34* m, const Vector3& s) {
    *m = {{{s.x, 0, 0, 0}, {0, s.y, 0, 0}, {0, 0, s.z, 0}}};
}

void MathMatrixFromEuler(Matrix34* m, const Vector3& angles);
void MathMatrixFromEuler(Matrix34* m, f32 a, f32 b, f32 c);
// The Euler rotation with column j multiplied by the scale (or scale[j]), then the translation.
void MathMatrixFromEulerScaleTranslation(Matrix34* m, const Vector3& translation, f32 scale,
                                         const Vector3& angles);
void MathMatrixFromEulerScaleTranslation(Matrix34* m, const Vector3& translation,
                                         const Vector3& scale, const Vector3& angles);
// The rotation of a unit quaternion; the forms add a translation and scale column j by the
// scale (or scale[j]).
void MathMatrixFromQuaternion(Matrix34* m, const Quaternion& q);
void MathMatrixFromQuaternion(Matrix34* m, const Quaternion& q, const Vector3& translation);
void MathMatrixFromQuaternion(Matrix34* m, const Quaternion& q, const Vector3& translation,
                              f32 scale);
void MathMatrixFromQuaternion(Matrix34* m, const Quaternion& q, const Vector3& translation,
                              const Vector3& scale);
// Rotation by angle (radians, counter-clockwise looking down the axis) about a unit axis.
void MathMatrixFromAxisAngle(Matrix34* m, const Vector3& axis, f32 angle);
// Columns 0 = normalised direction x axis, 1 = axis, 2 = normalised column 0 x axis.
void MathMatrixFromBasis(Matrix34* m, const Vector3& position, const Vector3& axis,
                         const Vector3& direction);
// Column 2 = the normalised direction, columns 0 and 1 a perpendicular pair; zero translation.
void MathMatrixFromDirection(Matrix34* m, const Vector3& direction);
// The transpose: row i of m34 becomes column i of m44, the translation the last row, and the last
// column is (0, 0, 0, 1).
void MathMatrix44FromMatrix34(Matrix44* m44, const Matrix34& m34);

// ---- Transforms ------------------------------------------------------------------------------

// Each row is ((m0 x + m1 y) + m2 z) + m3, rounded step by step as the plain scalar expression
// would be; the three rows run side by side in SSE2 lanes. Rows are
// multiplied by (x, y, z, 1) (m3 * 1 is exact), and the products transposed so that one lane
// holds one row's terms.
inline Vector3 MathMatrixTransformPoint(const Matrix34& m, const Vector3& p) {
    // __m64 may alias the floats.
    const __m128 xy = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(&p.x));
    const __m128 z1 = _mm_or_ps(_mm_load_ss(&p.z), _mm_castsi128_ps(_mm_set_epi32(0, 0, 0x3F800000, 0)));
    const __m128 v = _mm_movelh_ps(xy, z1);
    const __m128 p0 = _mm_mul_ps(_mm_loadu_ps(m.m[0]), v);
    const __m128 p1 = _mm_mul_ps(_mm_loadu_ps(m.m[1]), v);
    const __m128 p2 = _mm_mul_ps(_mm_loadu_ps(m.m[2]), v);
    const __m128 lo = _mm_unpacklo_ps(p0, p1);  // x0 x1 y0 y1
    const __m128 hi = _mm_unpackhi_ps(p0, p1);  // z0 z1 t0 t1
    const __m128 tx = _mm_shuffle_ps(lo, p2, _MM_SHUFFLE(0, 0, 1, 0));
    const __m128 ty = _mm_shuffle_ps(lo, p2, _MM_SHUFFLE(1, 1, 3, 2));
    const __m128 tz = _mm_shuffle_ps(hi, p2, _MM_SHUFFLE(2, 2, 1, 0));
    const __m128 tt = _mm_shuffle_ps(hi, p2, _MM_SHUFFLE(3, 3, 3, 2));
    const __m128 r = _mm_add_ps(_mm_add_ps(_mm_add_ps(tx, ty), tz), tt);
    return {_mm_cvtss_f32(r), _mm_cvtss_f32(_mm_shuffle_ps(r, r, _MM_SHUFFLE(1, 1, 1, 1))),
            _mm_cvtss_f32(_mm_movehl_ps(r, r))};
}

// The linear part only.
inline Vector3 MathMatrixTransformVector(const Matrix34& m, const Vector3& v) {
    return {m.m[0][0] * v.x + m.m[0][1] * v.y + m.m[0][2] * v.z,
            m.m[1][0] * v.x + m.m[1][1] * v.y + m.m[1][2] * v.z,
            m.m[2][0] * v.x + m.m[2][1] * v.y + m.m[2][2] * v.z};
}

inline Vector3 MathMatrixGetColumn(const Matrix34& m, u32 column) {
    ASSERT(column < 4);
    column &= 3;
    return {m.m[0][column], m.m[1][column], m.m[2][column]};
}

inline Vector3 MathMatrixGetTranslation(const Matrix34& m) {
    return {m.m[0][3], m.m[1][3], m.m[2][3]};
}

// m = b . a: the transform a followed by b. Asserts "m != &a" and "m != &b".
void MathMatrixMultiply(Matrix34* m, const Matrix34& a, const Matrix34& b);
// m = a . b, row by column. Asserts "m != &a" and "m != &b".
void MathMatrix44Multiply(Matrix44* m, const Matrix44& a, const Matrix44& b);

// ---- Scale, inverse and decomposition --------------------------------------------------------

void MathMatrixScaleColumns(Matrix34* m, const Vector3& s);
// scaleOut[j] = the length of column j (of the linear part), and the column is divided by it.
// A zero column stays zero.
void MathMatrixExtractScale(Matrix34* m, Vector3* scaleOut);
void MathMatrixGetScale(const Matrix34& m, Vector3* scaleOut);
// The column scales, the translation and the rotation of the unscaled columns.
void MathMatrixDecompose(const Matrix34& m, Vector3* scaleOut, Vector3* translationOut,
                         Quaternion* rotationOut);
// As above with Euler angles; false where they are not unique (see MathMatrixToEuler).
bool MathMatrixDecompose(const Matrix34& m, Vector3* scaleOut, Vector3* translationOut,
                         Vector3* anglesOut);
// As above with a quaternion; returns the average of the three column scales.
f32 MathMatrixDecompose(const Matrix34& m, Vector3* translationOut, Quaternion* rotationOut);
// The Euler angles of a rotation part; false at the poles (sin a = +-1), where b is set to 0.
bool MathMatrixToEuler(Vector3* angles, const Matrix34& m);

f32 MathMatrixDeterminant3x3(const Matrix34& m);
// abs(determinant of the linear part) > 1e-16 and squared translation length < 1e20.
bool MathMatrixIsValid(const Matrix34& m);
// In place; a singular matrix becomes the identity (see above).
void MathMatrixInvert(Matrix34* m);
void MathMatrix44Invert(Matrix44* m);
void MathMatrixTranspose3x3(Matrix34* m);
// In double precision: row 2 normalised, row 0 = normalised row 1 x row 2, row 1 = row 2 x row 0;
// a row too short to normalise becomes zero. The translation stays.
void MathMatrixOrthonormalize(Matrix34* m);
