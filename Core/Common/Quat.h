// Core/Common/Quat.h
// Rotation quaternions (x, y, z, w) in single precision. Free functions on caller-owned values;
// any thread. Outputs are pointers and come first.
//
// A quaternion and its negation are the same rotation; the interpolations take the shorter way.
// The product a . b is the rotation b followed by a, as with matrices.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Common/MathTypes.h"
#include "Core/Common/Vector.h"

inline void MathQuatIdentity(Quaternion* q) {
    *q = {0, 0, 0, 1};
}

inline f32 MathQuatDot(const Quaternion& a, const Quaternion& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

inline Quaternion MathQuatMultiply(const Quaternion& a, const Quaternion& b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
            a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// (axis sin(angle / 2) / |axis|, cos(angle / 2)); the identity when |axis| <= 1e-7.
void MathQuatFromAxisAngle(Quaternion* q, const Vector3& axis, f32 angle);
// Euler angles (a, b, c): the rotation about z by c, then about x by a, then about y by b.
// Computed in double precision; the form with three angles composes the three axis rotations
// in single precision. See Matrix.h on how these angles relate to MathMatrixFromEuler.
void MathQuatFromEuler(Quaternion* q, const Vector3& angles);
void MathQuatFromEuler(Quaternion* q, f32 a, f32 b, f32 c);
// The inverse of MathQuatFromEuler. At the poles (a = +-pi/2) b is 0.
void MathQuatToEuler(Vector3* angles, const Quaternion& q);
// The rotation of a linear part whose columns have unit length.
void MathQuatFromMatrix(Quaternion* q, const Matrix34& m);
// The shortest rotation turning from onto to (see MathRotationBetween).
void MathQuatBetween(Quaternion* q, const Vector3& from, const Vector3& to);
// The angle 2 acos w wrapped into [-pi, pi) (a half turn gives -pi); the axis is a unit vector,
// (1, 0, 0) for the identity.
void MathQuatToAxisAngle(const Quaternion& q, Vector3* axisOut, f32* angleOut);
// Normalised linear blend, shortest path.
void MathQuatNlerp(Quaternion* q, const Quaternion& a, const Quaternion& b, f32 t);
// Spherical blend, shortest path; nearly equal rotations take the (unnormalised) linear blend.
void MathQuatSlerp(Quaternion* q, const Quaternion& a, const Quaternion& b, f32 t);
