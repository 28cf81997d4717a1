// Services/Curve/Curve.h
// Two small curve value types for the graphics layer and debug shapes:
// - CHermiteSegment3: a cubic Hermite segment in three dimensions, from its end points and the
//   tangents there, evaluated for t in [0, 1] (any t gives the cubic's value).
// - CLinearTable: a piecewise-linear map of positive inputs that saturates at 1: 0 for x <= 0,
//   1 past the last input, linear between the points otherwise. Tables are built with inputs in
//   strictly ascending order, the first at 0 or below.
// Plain values in single precision, owned by the caller; not shared between threads.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Core/Common/MathTypes.h"

class CHermiteSegment3 {
public:
    // From start point p0, end point p1 and the tangents m0 at the start and m1 at the end.
    CHermiteSegment3(const Vector3& p0, const Vector3& p1, const Vector3& m0, const Vector3& m1);

    // ((c3 t + c2) t + c1) t + c0 per component.
    Vector3 Evaluate(f32 t) const;
    // The tangent: (d2 t + d1) t + d0 per component.
    Vector3 EvaluateDerivative(f32 t) const;

private:
    f32 m_coeff[3][4];  // x, y, z: c0, c1, c2, c3
    f32 m_deriv[3][3];  // x, y, z: d0 = c1, d1 = 2 c2, d2 = 3 c3
};

class CLinearTable {
public:
    static constexpr u32 GROW_STEP = 64;

    CLinearTable() : m_inputs(GROW_STEP), m_outputs(GROW_STEP) {}

    // Appends a point; x must lie above the last input ("x > m_inputs.Top()").
    void Add(f32 x, f32 y);
    // Asserts "m_count" on an empty table (for x above 0).
    f32 Lookup(f32 x) const;
    u32 Count() const { return m_inputs.Count(); }

private:
    TArray<f32> m_inputs;
    TArray<f32> m_outputs;
};
