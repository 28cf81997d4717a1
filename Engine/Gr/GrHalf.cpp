// Engine/Gr/GrHalf.cpp
#include "Engine/Gr/GrHalf.h"

u16 MathFloatToHalf(f32 value) {
    u32 bits = __builtin_bit_cast(u32, value);
    const u32 sign = (bits & 0x80000000u) >> 16;
    bits &= 0x7FFFFFFFu;
    u32 result;
    if (bits > 0x47FFEFFFu) {
        result = 0x7FFF;
    } else {
        if (bits < 0x38800000u) {
            // Below 2^-14: a subnormal; every bit goes once the shift reaches 32.
            const u32 shift = 113u - (bits >> 23);
            bits = shift < 32 ? (0x800000u | (bits & 0x7FFFFFu)) >> shift : 0;
        } else {
            bits += 0xC8000000u;  // rebias the exponent
        }
        result = ((bits + 0x0FFFu + ((bits >> 13) & 1u)) >> 13) & 0x7FFFu;
    }
    return u16(result | sign);
}

f32 MathHalfToFloat(u16 half) {
    const u32 sign = u32(half & 0x8000u) << 16;
    const u32 exponent = (half >> 10) & 0x1F;
    const u32 mantissa = half & 0x3FFu;
    if (!exponent) {
        // Zero or a subnormal: m * 2^-24 is exact in a float.
        const f32 magnitude = f32(mantissa) * (1.0f / 16777216.0f);
        return sign ? -magnitude : magnitude;
    }
    return __builtin_bit_cast(f32, sign | ((exponent + 112) << 23) | (mantissa << 13));
}
