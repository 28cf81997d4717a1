#include "Core/Common/Quat.h"

#include <cmath>

namespace {

Quaternion Blend(const Quaternion& a, f32 sa, const Quaternion& b, f32 sb) {
    return {a.x * sa + b.x * sb, a.y * sa + b.y * sb, a.z * sa + b.z * sb, a.w * sa + b.w * sb};
}

Quaternion Negated(const Quaternion& q) {
    return {-q.x, -q.y, -q.z, -q.w};
}

}  // namespace

void MathQuatFromAxisAngle(Quaternion* q, const Vector3& axis, f32 angle) {
    const f32 length = MathMagnitude(axis);
    if (length <= 1e-7f) {
        MathQuatIdentity(q);
        return;
    }
    const f32 half = angle * 0.5f;
    const f32 s = std::sin(half) / length;
    *q = {axis.x * s, axis.y * s, axis.z * s, std::cos(half)};
}

void MathQuatFromEuler(Quaternion* q, const Vector3& angles) {
    const f64 ha = f64(angles.x) * 0.5, hb = f64(angles.y) * 0.5, hc = f64(angles.z) * 0.5;
    const f64 ca = std::cos(ha), sa = std::sin(ha);
    const f64 cb = std::cos(hb), sb = std::sin(hb);
    const f64 cc = std::cos(hc), sc = std::sin(hc);
    *q = {f32(cc * cb * sa + sc * sb * ca), f32(cc * sb * ca - sc * cb * sa),
          f32(sc * cb * ca - cc * sb * sa), f32(sc * sb * sa + cc * cb * ca)};
}

void MathQuatFromEuler(Quaternion* q, f32 a, f32 b, f32 c) {
    const Quaternion qx = {std::sin(a * 0.5f), 0, 0, std::cos(a * 0.5f)};
    const Quaternion qy = {0, std::sin(b * 0.5f), 0, std::cos(b * 0.5f)};
    const Quaternion qz = {0, 0, std::sin(c * 0.5f), std::cos(c * 0.5f)};
    *q = MathQuatMultiply(MathQuatMultiply(qy, qx), qz);
}

void MathQuatToEuler(Vector3* angles, const Quaternion& q) {
    // In double precision and in forms that hold for any length of q, so that a quaternion at a
    // pole is seen there: with the plain unit-length forms, rounding leaves w x - y z just short
    // of 0.5 and the other two angles come from rounding noise.
    const f64 x = q.x, y = q.y, z = q.z, w = q.w;
    const f64 norm = x * x + y * y + z * z + w * w;
    if (norm == 0) {
        *angles = {0, 0, 0};
        return;
    }
    const f64 sinA = 2 * (w * x - y * z) / norm;
    const f64 poleC = std::atan2(2 * (x * z - y * w), w * w + x * x - y * y - z * z);
    if (sinA >= 1 - 1e-14) {
        *angles = {MATH_HALF_PI, 0, f32(poleC)};
        return;
    }
    if (sinA <= -(1 - 1e-14)) {
        *angles = {-MATH_HALF_PI, 0, f32(-poleC)};
        return;
    }
    *angles = {f32(std::asin(sinA)),
               f32(std::atan2(2 * (x * z + y * w), w * w + z * z - x * x - y * y)),
               f32(std::atan2(2 * (x * y + z * w), w * w + y * y - x * x - z * z))};
}

void MathQuatFromMatrix(Quaternion* q, const Matrix34& matrix) {
    const auto& m = matrix.m;
    const f32 trace = m[0][0] + m[1][1] + m[2][2];
    if (trace > 0) {
        const f32 s = 0.5f * MathRsqrt(trace + 1);
        *q = {(m[2][1] - m[1][2]) * s, (m[0][2] - m[2][0]) * s, (m[1][0] - m[0][1]) * s, 0.25f / s};
    } else if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
        const f32 s = 2 * std::sqrt(std::fmax(1 + m[0][0] - m[1][1] - m[2][2], 1e-8f));
        *q = {s * 0.25f, (m[0][1] + m[1][0]) / s, (m[2][0] + m[0][2]) / s, (m[2][1] - m[1][2]) / s};
    } else if (m[1][1] > m[2][2]) {
        const f32 s = 2 * std::sqrt(std::fmax(1 + m[1][1] - m[0][0] - m[2][2], 1e-8f));
        *q = {(m[0][1] + m[1][0]) / s, s * 0.25f, (m[1][2] + m[2][1]) / s, (m[0][2] - m[2][0]) / s};
    } else {
        const f32 s = 2 * std::sqrt(std::fmax(1 + m[2][2] - m[0][0] - m[1][1], 1e-8f));
        *q = {(m[2][0] + m[0][2]) / s, (m[1][2] + m[2][1]) / s, s * 0.25f, (m[1][0] - m[0][1]) / s};
    }
}

void MathQuatBetween(Quaternion* q, const Vector3& from, const Vector3& to) {
    Vector3 axis;
    f32 angle;
    MathRotationBetween(from, to, &axis, &angle);
    MathQuatFromAxisAngle(q, axis, angle);
}

void MathQuatToAxisAngle(const Quaternion& q, Vector3* axisOut, f32* angleOut) {
    // 2 acos w, and the vector part divided by sqrt(1 - w^2), taken through the vector part's own
    // length: the same for a unit quaternion, but exact for small angles and never 0 / 0.
    const f32 w = MathClamp(q.w, -1, 1);
    const Vector3 v = {q.x, q.y, q.z};
    const f32 sine = MathMagnitude(v);
    f32 angle = 2 * std::atan2(sine, w);
    if (angle >= MATH_PI)
        angle -= MATH_TWO_PI;
    *angleOut = angle;
    if (sine > 0)
        *axisOut = v * (1.0f / sine);
    else
        *axisOut = {1, 0, 0};
}

void MathQuatNlerp(Quaternion* q, const Quaternion& a, const Quaternion& b, f32 t) {
    const Quaternion to = MathQuatDot(a, b) < 0 ? Negated(b) : b;
    const Quaternion r = Blend(a, 1 - t, to, t);
    const f32 lengthSq = MathQuatDot(r, r);
    if (lengthSq < 1e-12f) {
        *q = {0, 0, 0, 0};
        return;
    }
    const f32 inv = MathRsqrt(lengthSq);
    *q = {r.x * inv, r.y * inv, r.z * inv, r.w * inv};
}

void MathQuatSlerp(Quaternion* q, const Quaternion& a, const Quaternion& b, f32 t) {
    // Negating b's weight is the same, bit for bit, as blending with -b.
    f32 cosine = MathQuatDot(a, b);
    const bool flip = cosine <= 0;
    if (flip)
        cosine = -cosine;
    f32 sa = 1 - t, sb = t;
    if (cosine < 0.9995f) {
        const f32 omega = std::acos(cosine);
        const f32 inv = 1.0f / std::sin(omega);
        sa = std::sin((1 - t) * omega) * inv;
        sb = std::sin(t * omega) * inv;
    }
    *q = Blend(a, sa, b, flip ? -sb : sb);
}
