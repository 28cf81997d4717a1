#include "Core/Common/MathScalar.h"

namespace {

// Ease in with a slight dip below zero and an overshoot before settling at 1.
f32 Curve2(f32 t) {
    const f32 t2 = t * t;
    return 21.174f * t2 - 1.0347f * t - 40.278f * t2 * t + 20.139f * t2 * t2;
}

// A gentler overshoot.
f32 Curve11(f32 t) {
    const f32 t2 = t * t;
    return 4.8f * t2 - 0.6f * t - 3.2f * t2 * t;
}

// A tent: 0 at both ends, 1 in the middle.
f32 Tent(f32 t) {
    return 1.0f - MathAbs(2.0f * t - 1.0f);
}

}  // namespace

f32 MathCurveEvaluate(u32 curve, f32 t) {
    const f32 t2 = t * t;
    switch (curve) {
        case 0:
            return 1.0f;
        case 1:
            return t;
        case 2:
            return Curve2(t);
        case 3:
            return 0.75f * Curve2(t) + 0.25f;
        case 4:
            return 0.5f * Curve2(t) + 0.5f;
        case 5:
            return 0.25f * Curve2(t) + 0.75f;
        case 6:
            return 16.354f * t2 * t + 8.0606f * t - 20.059f * t2 - 4.3561f * t2 * t2;
        case 7:
            return 42.667f * t2 * t + 9.3333f * t - 30.667f * t2 - 21.333f * t2 * t2;
        case 8:
            return 6.3333f * t - 11.4f * t2 + 5.0667f * t2 * t;
        case 9:
            return t2;
        case 10:
            return t2 * t2;
        case 11:
            return Curve11(t);
        case 12:
            return 0.75f * Curve11(t) + 0.25f;
        case 13:
            return 0.5f * Curve11(t) + 0.5f;
        case 14:
            return 0.25f * Curve11(t) + 0.75f;
        case 15: {
            const f32 v = Tent(t);
            return v * v;
        }
        case 16: {
            const f32 v = Tent(t);
            return v * v * v * v;
        }
        case 17:
            return Tent(t);
        default:
            ASSERT_UNREACHABLE_SWITCH(curve);
            return 0.0f;
    }
}
