// Services/Curve/Curve.cpp
#include "Services/Curve/Curve.h"

#include "Core/Basics/Assert.h"

CHermiteSegment3::CHermiteSegment3(const Vector3& p0, const Vector3& p1, const Vector3& m0,
                                   const Vector3& m1) {
    const f32 start[3] = {p0.x, p0.y, p0.z};
    const f32 end[3] = {p1.x, p1.y, p1.z};
    const f32 startTangent[3] = {m0.x, m0.y, m0.z};
    const f32 endTangent[3] = {m1.x, m1.y, m1.z};
    for (u32 k = 0; k < 3; ++k) {
        f32* c = m_coeff[k];
        c[0] = start[k];
        c[1] = startTangent[k];
        c[2] = 3 * end[k] - 3 * start[k] - 2 * startTangent[k] - endTangent[k];
        c[3] = 2 * start[k] - 2 * end[k] + startTangent[k] + endTangent[k];
        m_deriv[k][0] = c[1];
        m_deriv[k][1] = 2 * c[2];
        m_deriv[k][2] = 3 * c[3];
    }
}

Vector3 CHermiteSegment3::Evaluate(f32 t) const {
    f32 v[3];
    for (u32 k = 0; k < 3; ++k) {
        const f32* c = m_coeff[k];
        v[k] = ((c[3] * t + c[2]) * t + c[1]) * t + c[0];
    }
    return {v[0], v[1], v[2]};
}

Vector3 CHermiteSegment3::EvaluateDerivative(f32 t) const {
    f32 v[3];
    for (u32 k = 0; k < 3; ++k) {
        const f32* d = m_deriv[k];
        v[k] = (d[2] * t + d[1]) * t + d[0];
    }
    return {v[0], v[1], v[2]};
}

void CLinearTable::Add(f32 x, f32 y) {
    // Equal inputs would divide by zero in Lookup.
    ASSERT_TEXT(m_inputs.Empty() || x > m_inputs.Top(), "x > m_inputs.Top()");
    if (!m_inputs.Empty() && !(x > m_inputs.Top()))
        return;
    m_inputs.Add(x);
    m_outputs.Add(y);
}

f32 CLinearTable::Lookup(f32 x) const {
    if (x <= 0)
        return 0.0f;
    const u32 count = m_inputs.Count();
    ASSERT_TEXT(count, "m_count");
    if (!count)
        return 0.0f;
    const f32* xs = m_inputs.Ptr();
    const f32* ys = m_outputs.Ptr();
    if (x > xs[count - 1])
        return 1.0f;
    // The first index with xs[i] >= x.
    u32 low = 0, high = count - 1;
    while (low < high) {
        const u32 mid = low + (high - low) / 2;
        if (xs[mid] >= x)
            high = mid;
        else
            low = mid + 1;
    }
    const u32 i = low;
    // An input point gives its own output exactly; a table whose first input lies above x has
    // no point before it to interpolate from.
    if (xs[i] == x || i == 0)
        return ys[i];
    return (x - xs[i - 1]) / (xs[i] - xs[i - 1]) * (ys[i] - ys[i - 1]) + ys[i - 1];
}
