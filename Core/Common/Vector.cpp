#include "Core/Common/Vector.h"

#include <cmath>

namespace {

// Normalises count floats by a length taken in double precision.
bool NormalizeComponents(f32* dst, const f32* src, u32 count, f32 epsilon, f32* lengthOut) {
    f64 lengthSq = 0;
    for (u32 i = 0; i < count; ++i)
        lengthSq += f64(src[i]) * f64(src[i]);
    const f64 length = std::sqrt(lengthSq);
    if (lengthOut)
        *lengthOut = f32(length);
    if (lengthSq < f64(epsilon) * f64(epsilon) || length == 0) {
        for (u32 i = 0; i < count; ++i)
            dst[i] = 0;
        return false;
    }
    for (u32 i = 0; i < count; ++i)
        dst[i] = f32(f64(src[i]) / length);
    return true;
}

}  // namespace

// ---- Normalisation ---------------------------------------------------------------------------

bool MathNormalize(Vector2* dst, const Vector2& v, f32 epsilon) {
    const Vector2 in = v;
    return NormalizeComponents(&dst->x, &in.x, 2, epsilon, nullptr);
}

bool MathNormalize(Vector3* dst, const Vector3& v, f32 epsilon) {
    const Vector3 in = v;
    return NormalizeComponents(&dst->x, &in.x, 3, epsilon, nullptr);
}

bool MathNormalizeInPlace(Vector2* v, f32 epsilon) {
    return MathNormalize(v, *v, epsilon);
}

bool MathNormalizeInPlace(Vector3* v, f32 epsilon) {
    return MathNormalize(v, *v, epsilon);
}

bool MathNormalizeInPlace(Vector2* v, f32 epsilon, f32* lengthOut) {
    const Vector2 in = *v;
    return NormalizeComponents(&v->x, &in.x, 2, epsilon, lengthOut);
}

bool MathNormalizeInPlace(Vector3* v, f32 epsilon, f32* lengthOut) {
    const Vector3 in = *v;
    return NormalizeComponents(&v->x, &in.x, 3, epsilon, lengthOut);
}

// ---- Points, lines and segments --------------------------------------------------------------

namespace {

template <typename V>
void ClosestPointOnSegment(V* out, const V& p, const V& a, const V& b) {
    const V d = b - a;
    const f32 proj = MathDot(p - a, d);
    if (proj <= 0) {
        *out = a;
        return;
    }
    const f32 lengthSq = MathDot(d, d);
    if (proj >= lengthSq) {
        *out = b;
        return;
    }
    *out = a + d * (proj / lengthSq);
}

template <typename V>
f32 DistSqPointSegment(const V& p, const V& a, const V& b, f32* tOut) {
    const V d = b - a;
    const f32 lengthSq = MathDot(d, d);
    f32 t = 0;
    if (lengthSq > 0)
        t = MathClamp(MathDot(p - a, d) / lengthSq, 0.0f, 1.0f);
    if (tOut)
        *tOut = t;
    const V offset = p - (a + d * t);
    return MathDot(offset, offset);
}

}  // namespace

void MathClosestPointOnSegment(Vector2* out, const Vector2& p, const Vector2& a, const Vector2& b) {
    ClosestPointOnSegment(out, p, a, b);
}

void MathClosestPointOnSegment(Vector3* out, const Vector3& p, const Vector3& a, const Vector3& b) {
    ClosestPointOnSegment(out, p, a, b);
}

f32 MathDistSqPointLine(const Vector2& p, const Vector2& origin, const Vector2& dir) {
    const Vector2 offset = p - origin;
    const f32 dirSq = MathDot(dir, dir);
    if (dirSq <= 0)
        return MathDot(offset, offset);
    const f32 cross = MathCross(dir, offset);
    return cross * cross / dirSq;
}

f32 MathDistSqPointSegment(const Vector2& p, const Vector2& a, const Vector2& b) {
    return DistSqPointSegment(p, a, b, nullptr);
}

f32 MathDistSqPointSegment(const Vector2& p, const Vector2& a, const Vector2& b, f32* tOut) {
    return DistSqPointSegment(p, a, b, tOut);
}

f32 MathDistSqPointSegment(const Vector3& p, const Vector3& a, const Vector3& b) {
    return DistSqPointSegment(p, a, b, nullptr);
}

f32 MathDistSqPointSegment(const Vector3& p, const Vector3& a, const Vector3& b, f32* tOut) {
    return DistSqPointSegment(p, a, b, tOut);
}

bool MathRayCircle(const Vector2& origin, const Vector2& dir, const Vector2& centre, f32 radius,
                   f32* t0, f32* t1) {
    const f64 dx = dir.x, dy = dir.y;
    const f64 ox = f64(origin.x) - centre.x, oy = f64(origin.y) - centre.y;
    const f64 a = dx * dx + dy * dy;
    if (a == 0)
        return false;
    const f64 b = 2 * (dx * ox + dy * oy);
    const f64 c = ox * ox + oy * oy - f64(radius) * radius;
    const f64 disc = b * b - 4 * a * c;
    if (disc < 0)
        return false;
    const f64 root = std::sqrt(disc);
    *t0 = f32((-b - root) / (2 * a));
    *t1 = f32((-b + root) / (2 * a));
    return true;
}

bool MathRayPlane(const Vector3& origin, const Vector3& dir, const Plane& plane, f32* tOut) {
    const Vector3 normal = {plane.a, plane.b, plane.c};
    const f32 denom = MathDot(dir, normal);
    if (MathAbs(denom) <= 0.01f)
        return false;
    *tOut = -(MathDot(origin, normal) + plane.d) / denom;
    return true;
}

bool MathLineLine2D(const Vector2& p, const Vector2& dp, const Vector2& q, const Vector2& dq,
                    f32* s, f32* t) {
    const f32 cross = MathCross(dp, dq);
    if (cross == 0)
        return false;
    const Vector2 w = q - p;
    *s = MathCross(w, dq) / cross;
    *t = MathCross(w, dp) / cross;
    return true;
}

bool MathLineLine3D(const Vector3& p, const Vector3& dp, const Vector3& q, const Vector3& dq,
                    f32* s, f32* t) {
    const Vector3 n = MathCross(dp, dq);
    const f32 nSq = MathDot(n, n);
    if (nSq < 1e-6f)
        return false;
    const Vector3 w = q - p;
    *s = MathDot(MathCross(w, dq), n) / nSq;
    *t = MathDot(MathCross(w, dp), n) / nSq;
    return true;
}

bool MathSegmentIntersection2D(const Vector2& a0, const Vector2& a1, const Vector2& b0,
                               const Vector2& b1, f32* s, f32* t) {
    if (!MathLineLine2D(a0, a1 - a0, b0, b1 - b0, s, t))
        return false;
    return *s >= 0 && *s <= 1 && *t >= 0 && *t <= 1;
}

bool MathSegmentsIntersect2D(const Vector2& a0, const Vector2& a1, const Vector2& b0,
                             const Vector2& b1) {
    f32 s, t;
    return MathSegmentIntersection2D(a0, a1, b0, b1, &s, &t);
}

// ---- Planes, spheres, curves and rotations ---------------------------------------------------

void MathPlaneFromPoints(Plane* out, const Vector3& p0, const Vector3& p1, const Vector3& p2) {
    const Vector3 n = MathNormalizeFast(MathCross(p2 - p1, p0 - p1));
    const f32 d = -MathDot(n, p0);
    *out = {n.x, n.y, n.z, d};
}

void MathBoundingSphereMerge(const Vector3& c0, const Vector3& c1, f32 r0, f32 r1,
                             Vector3* centreOut, f32* radiusOut) {
    // The outputs may be the first sphere (a running merge), so work on copies.
    const Vector3 a = c0, b = c1;
    const Vector3 delta = b - a;
    const f32 distSq = MathDot(delta, delta);
    if (distSq == 0) {
        *centreOut = a;
        *radiusOut = r0 > r1 ? r0 : r1;
        return;
    }
    const f32 dist = __builtin_sqrtf(distSq);
    if (r0 >= dist + r1) {
        *centreOut = a;
        *radiusOut = r0;
        return;
    }
    if (r1 >= dist + r0) {
        *centreOut = b;
        *radiusOut = r1;
        return;
    }
    const Vector3 u = delta * (1.0f / dist);
    const Vector3 nearEnd = a - u * r0;
    const Vector3 farEnd = b + u * r1;
    *centreOut = (nearEnd + farEnd) * 0.5f;
    *radiusOut = (dist + r0 + r1) * 0.5f;
}

void MathArcTangent(const Vector3& a, const Vector3& b, const Vector3& c, Vector3* out) {
    const Vector3 ab = a - b;
    const Vector3 bc = b - c;
    const f32 abSq = MathDot(ab, ab);
    const f32 bcSq = MathDot(bc, bc);
    if (abSq < 1e-6f || bcSq < 1e-6f) {
        *out = ab;
        return;
    }
    const f32 cosine = MathDot(ab, bc) / __builtin_sqrtf(abSq * bcSq);
    if (MathAbs(cosine) > 0.9998476f) {
        *out = ab;
        return;
    }
    // The circle's centre is where the perpendicular bisectors of a-b and b-c meet, in the
    // points' plane. Unit directions keep the parallel test of MathLineLine3D independent of
    // the points' spacing.
    const Vector3 normal = MathCross(ab, bc);
    const Vector3 mid0 = (a + b) * 0.5f;
    const Vector3 mid1 = (b + c) * 0.5f;
    const Vector3 dir0 = MathNormalizeFast(MathCross(normal, ab));
    const Vector3 dir1 = MathNormalizeFast(MathCross(normal, bc));
    f32 s, t;
    if (!MathLineLine3D(mid0, dir0, mid1, dir1, &s, &t)) {
        *out = ab;
        return;
    }
    const Vector3 centre = mid0 + dir0 * s;
    Vector3 tangent = MathNormalizeFast(MathCross(normal, a - centre));
    if (MathDot(tangent, ab) < 0)
        tangent = -tangent;
    *out = tangent * __builtin_sqrtf(abSq);
}

void MathRotationBetween(const Vector3& from, const Vector3& to, Vector3* axisOut, f32* angleOut) {
    const Vector3 f = MathNormalizeFast(from);
    const Vector3 t = MathNormalizeFast(to);
    if (MathMagnitudeSq(f) == 0 || MathMagnitudeSq(t) == 0) {
        *axisOut = {1, 0, 0};
        *angleOut = 0;
        return;
    }
    const Vector3 axis = MathCross(f, t);
    f32 sine = MathMagnitude(axis);
    if (sine > 1)
        sine = 1;
    const f32 cosine = MathDot(f, t);
    if (sine < 1e-6f) {
        if (cosine >= 0) {
            *axisOut = {1, 0, 0};
            *angleOut = 0;
        } else {
            *angleOut = MATH_PI;
            if (MathAbs(f.x) > 0.999f)
                *axisOut = {0, 0, 1};
            else
                *axisOut = MathNormalizeFast(Vector3{0, f.z, -f.y});
        }
        return;
    }
    // asin of the sine, mirrored past pi/2 for a negative cosine; atan2 gives the same angle
    // without asin's loss of precision near a right angle.
    *angleOut = __builtin_atan2f(sine, cosine);
    *axisOut = axis * (1.0f / sine);
}
