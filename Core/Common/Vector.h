// Core/Common/Vector.h
// Vector operations and 2D/3D geometry in single precision. Free functions on caller-owned
// values; nothing allocates or keeps state; any thread. Outputs are pointers and come first,
// and an output may be one of the inputs.
//
// Normalisation comes in two kinds: MathNormalize* take the length in double precision and a
// caller's epsilon; MathNormalizeFast takes a refined reciprocal square root and zeroes vectors
// whose squared length is below 1e-12.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Common/MathScalar.h"
#include "Core/Common/MathTypes.h"

// ---- Small inline operations -----------------------------------------------------------------

inline Vector2 operator+(const Vector2& a, const Vector2& b) {
    return {a.x + b.x, a.y + b.y};
}
inline Vector2 operator-(const Vector2& a, const Vector2& b) {
    return {a.x - b.x, a.y - b.y};
}
inline Vector2 operator-(const Vector2& a) {
    return {-a.x, -a.y};
}
inline Vector2 operator*(const Vector2& a, f32 s) {
    return {a.x * s, a.y * s};
}
inline Vector3 operator+(const Vector3& a, const Vector3& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline Vector3 operator-(const Vector3& a, const Vector3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline Vector3 operator-(const Vector3& a) {
    return {-a.x, -a.y, -a.z};
}
inline Vector3 operator*(const Vector3& a, f32 s) {
    return {a.x * s, a.y * s, a.z * s};
}

inline f32 MathDot(const Vector2& a, const Vector2& b) {
    return a.x * b.x + a.y * b.y;
}
inline f32 MathDot(const Vector3& a, const Vector3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
// The z of the 3D cross product of (a, 0) and (b, 0).
inline f32 MathCross(const Vector2& a, const Vector2& b) {
    return a.x * b.y - a.y * b.x;
}
inline Vector3 MathCross(const Vector3& a, const Vector3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline f32 MathMagnitudeSq(const Vector2& v) {
    return MathDot(v, v);
}
inline f32 MathMagnitudeSq(const Vector3& v) {
    return MathDot(v, v);
}
inline f32 MathMagnitude(const Vector2& v) {
    return __builtin_sqrtf(MathDot(v, v));
}
inline f32 MathMagnitude(const Vector3& v) {
    return __builtin_sqrtf(MathDot(v, v));
}
inline f32 MathDistSq(const Vector3& a, const Vector3& b) {
    return MathMagnitudeSq(a - b);
}

inline Vector2 MathNormalizeFast(const Vector2& v) {
    const f32 lengthSq = MathMagnitudeSq(v);
    if (lengthSq < 1e-12f)
        return {0, 0};
    return v * MathRsqrt(lengthSq);
}
inline Vector3 MathNormalizeFast(const Vector3& v) {
    const f32 lengthSq = MathMagnitudeSq(v);
    if (lengthSq < 1e-12f)
        return {0, 0, 0};
    return v * MathRsqrt(lengthSq);
}

// ---- Normalisation ---------------------------------------------------------------------------

// dst = v / length, or the zero vector (and false) when length^2 < epsilon^2.
bool MathNormalize(Vector2* dst, const Vector2& v, f32 epsilon);
bool MathNormalize(Vector3* dst, const Vector3& v, f32 epsilon);
// In place; a vector too short is zeroed and gives false. The forms with lengthOut give the
// length before normalisation.
bool MathNormalizeInPlace(Vector2* v, f32 epsilon);
bool MathNormalizeInPlace(Vector3* v, f32 epsilon);
bool MathNormalizeInPlace(Vector2* v, f32 epsilon, f32* lengthOut);
bool MathNormalizeInPlace(Vector3* v, f32 epsilon, f32* lengthOut);

// ---- Points, lines and segments --------------------------------------------------------------

void MathClosestPointOnSegment(Vector2* out, const Vector2& p, const Vector2& a, const Vector2& b);
void MathClosestPointOnSegment(Vector3* out, const Vector3& p, const Vector3& a, const Vector3& b);
// Squared distance from p to the infinite line origin + s dir (to origin when dir is zero).
f32 MathDistSqPointLine(const Vector2& p, const Vector2& origin, const Vector2& dir);
// Squared distance from p to the segment a-b; tOut gets the parameter of the closest point.
f32 MathDistSqPointSegment(const Vector2& p, const Vector2& a, const Vector2& b);
f32 MathDistSqPointSegment(const Vector2& p, const Vector2& a, const Vector2& b, f32* tOut);
f32 MathDistSqPointSegment(const Vector3& p, const Vector3& a, const Vector3& b);
f32 MathDistSqPointSegment(const Vector3& p, const Vector3& a, const Vector3& b, f32* tOut);

// origin + t dir on the circle: false when dir is zero or the ray's line misses; t0 <= t1.
bool MathRayCircle(const Vector2& origin, const Vector2& dir, const Vector2& centre, f32 radius,
                   f32* t0, f32* t1);
// origin + t dir on the plane: false when abs(dir . normal) <= 0.01.
bool MathRayPlane(const Vector3& origin, const Vector3& dir, const Plane& plane, f32* tOut);
// p + s dp = q + t dq: false when the lines are parallel.
bool MathLineLine2D(const Vector2& p, const Vector2& dp, const Vector2& q, const Vector2& dq,
                    f32* s, f32* t);
// Closest approach of p + s dp and q + t dq: false when the squared cross product of the
// directions is below 1e-6.
bool MathLineLine3D(const Vector3& p, const Vector3& dp, const Vector3& q, const Vector3& dq,
                    f32* s, f32* t);
// Segments a0-a1 and b0-b1 cross; s and t are the parameters on each (0 .. 1). Parallel
// segments never cross.
bool MathSegmentsIntersect2D(const Vector2& a0, const Vector2& a1, const Vector2& b0,
                             const Vector2& b1);
bool MathSegmentIntersection2D(const Vector2& a0, const Vector2& a1, const Vector2& b0,
                               const Vector2& b1, f32* s, f32* t);

// ---- Planes, spheres, curves and rotations ---------------------------------------------------

// Unit normal of (p2 - p1) x (p0 - p1) (zero for a degenerate triangle), d = -(normal . p0).
void MathPlaneFromPoints(Plane* out, const Vector3& p0, const Vector3& p1, const Vector3& p2);
// The smallest sphere holding both spheres.
void MathBoundingSphereMerge(const Vector3& c0, const Vector3& c1, f32 r0, f32 r1,
                             Vector3* centreOut, f32* radiusOut);
// The tangent at curve point a, given its neighbour b and the point c beyond: the tangent of the
// circle through the three points, with the length of a - b; a - b itself when the points are too
// close or nearly in line.
void MathArcTangent(const Vector3& a, const Vector3& b, const Vector3& c, Vector3* out);
// Unit axis and angle (0 .. pi) turning from onto to. A zero input gives axis (1, 0, 0) and
// angle 0; opposite inputs give angle pi about an axis perpendicular to from.
void MathRotationBetween(const Vector3& from, const Vector3& to, Vector3* axisOut, f32* angleOut);
