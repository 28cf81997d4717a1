// Core/Common/MathScalar.h
// Scalar helpers of the math core and the table of response curves used by animation and UI.
// Stateless; any thread.
//
// The reciprocal and reciprocal square root estimates are taken as the correctly rounded values
// rather than from the processor's estimate instructions, whose low bits differ between makers:
// results must be the same bytes on every machine. The Newton step stays, so the values match
// what the refined estimate gives.
#pragma once

#include "Core/Basics/Assert.h"
#include "Core/Basics/Types.h"

#include <concepts>

constexpr f32 MATH_PI = 3.14159265358979323846f;
constexpr f32 MATH_TWO_PI = 6.28318530717958647692f;
constexpr f32 MATH_HALF_PI = 1.57079632679489661923f;

// Response curves of MathCurveEvaluate: ids 0 .. MATH_CURVES - 1.
constexpr u32 MATH_CURVES = 18;

inline f32 MathAbs(f32 v) {
    return __builtin_fabsf(v);
}

inline bool MathEquals(f32 a, f32 b, f32 epsilon) {
    return MathAbs(a - b) <= epsilon;
}

template <std::unsigned_integral T>
inline bool MathIsPow2(T value) {
    return value && !(value & (value - 1));
}

// The next multiple of a power of two at or above value.
template <std::unsigned_integral T>
inline T MathRoundUpToMultiple(T value, T multiple) {
    ASSERT(multiple);
    ASSERT(MathIsPow2(multiple));
    return (value + multiple - 1) & ~(multiple - 1);
}

inline f32 MathClamp(f32 v, f32 lo, f32 hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// 3 u^2 - 2 u^3 over u = (x - edge0) / (edge1 - edge0); 0 below edge0, 1 from edge1 on.
inline f32 MathSmoothStep(f32 x, f32 edge0, f32 edge1) {
    if (x < edge0)
        return 0.0f;
    if (x >= edge1)
        return 1.0f;
    const f32 u = (x - edge0) / (edge1 - edge0);
    return u * u * (3.0f - 2.0f * u);
}

// The cubic ease 3 (1 - t) t^2 + t^3, unclamped.
inline f32 MathSmoothStepUnit(f32 t) {
    return 3.0f * (1.0f - t) * t * t + t * t * t;
}

inline f32 MathAcosClamped(f32 v) {
    return __builtin_acosf(MathClamp(v, -1.0f, 1.0f));
}

inline f32 MathAsinClamped(f32 v) {
    return __builtin_asinf(MathClamp(v, -1.0f, 1.0f));
}

// Logarithm of x to the given base.
inline f32 MathLog(f32 x, f32 base) {
    ASSERT(x > 1.0e-10f);
    ASSERT(base > 0);
    ASSERT(!MathEquals(base, 1.0f, 0.001f));
    return __builtin_logf(x) / __builtin_logf(base);
}

// 1 / x refined by one Newton step.
inline f32 MathReciprocal(f32 x) {
    const f32 r = 1.0f / x;
    return (2.0f - r * x) * r;
}

// 1 / sqrt(x) refined by one Newton step; x must be positive.
inline f32 MathRsqrt(f32 x) {
    const f32 r = 1.0f / __builtin_sqrtf(x);
    return (3.0f - r * r * x) * 0.5f * r;
}

// The value of a response curve at t (normally 0 .. 1). An unknown id asserts and gives 0.
f32 MathCurveEvaluate(u32 curve, f32 t);
