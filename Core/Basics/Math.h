// Core/Basics/Math.h
// Float-to-integer conversions that leave the processor's rounding mode alone, bit scans and a
// square root. Any thread.
//
// The fast forms add a magic constant so that the float unit's round-to-nearest (ties to even)
// leaves the integer in the low mantissa bits. They are exact only inside the range they assert;
// when an assertion returns, the result is wrong but bounded. The Full forms take any value the
// result type can hold and go through floor and ceiling.
#pragma once

#include "Core/Basics/Assert.h"
#include "Core/Basics/Types.h"

namespace MathDetail {

// 1.75 * 2^23 (0x4B600000): the sum's low 22 mantissa bits hold val + 0x200000.
constexpr f32 SIGNED_MAGIC = 14680064.0f;
// 1.5 * 2^23 (0x4B400000): the sum's low 22 mantissa bits hold val.
constexpr f32 UNSIGNED_MAGIC = 12582912.0f;

inline u32 LowBits(f32 sum) {
    return __builtin_bit_cast(u32, sum) & 0x3FFFFF;
}

inline i32 RoundSigned(f32 val) {
    return i32(LowBits(val + SIGNED_MAGIC)) - 0x200000;
}

inline u32 RoundUnsigned(f32 val) {
    return LowBits(val + UNSIGNED_MAGIC);
}

// Truncating conversions that hold at the type's limits (and give 0 for NaN) instead of leaving
// the result to the processor.
inline u32 TruncToU32(f64 v) {
    if (v >= 4294967295.0)
        return 0xFFFFFFFFu;
    return v > 0 ? u32(v) : 0u;
}

inline i32 TruncToI32(f64 v) {
    if (v >= 2147483647.0)
        return 0x7FFFFFFF;
    if (v <= -2147483648.0)
        return i32(-0x7FFFFFFF - 1);
    return v == v ? i32(v) : 0;
}

}  // namespace MathDetail

// ---- Fast signed forms: -2097151 <= val <= 2097151 -------------------------------------------

inline i32 MathRoundToInt(f32 val) {
    ASSERT(val >= -0x001FFFFF);
    ASSERT(val <= 0x001FFFFF);
    return MathDetail::RoundSigned(val);
}

inline i32 MathFloorToInt(f32 val) {
    ASSERT(val >= -0x001FFFFF);
    ASSERT(val <= 0x001FFFFF);
    i32 r = MathDetail::RoundSigned(val);
    return f32(r) > val ? r - 1 : r;
}

inline i32 MathCeilToInt(f32 val) {
    ASSERT(val >= -0x001FFFFF);
    ASSERT(val <= 0x001FFFFF);
    i32 r = MathDetail::RoundSigned(val);
    return val > f32(r) ? r + 1 : r;
}

inline f32 MathRound(f32 val) {
    return f32(MathRoundToInt(val));
}

inline f32 MathFloor(f32 val) {
    return f32(MathFloorToInt(val));
}

inline f32 MathCeil(f32 val) {
    return f32(MathCeilToInt(val));
}

// ---- Fast unsigned forms: val <= 4194303 -----------------------------------------------------

inline u32 MathRoundToUnsigned(f32 val) {
    ASSERT(val <= 0x003FFFFF);
    ASSERT(val >= -0.5f);
    return MathDetail::RoundUnsigned(val);
}

inline u32 MathCeilToUnsigned(f32 val) {
    ASSERT(val <= 0x003FFFFF);
    ASSERT(val >= -0.5f);
    u32 r = MathDetail::RoundUnsigned(val);
    return val > f32(r) ? r + 1 : r;
}

inline u32 MathFloorToUnsigned(f32 val) {
    ASSERT(val <= 0x003FFFFF);
    ASSERT(val >= 0);
    u32 r = MathDetail::RoundUnsigned(val);
    return f32(r) > val ? r - 1 : r;
}

// ---- Full-range forms ------------------------------------------------------------------------
// Results beyond the integer type hold at its limit; NaN gives 0.

inline u32 MathCeilToUnsignedFull(f32 val) {
    ASSERT(val > -1);
    return MathDetail::TruncToU32(__builtin_ceilf(val));
}

inline u32 MathFloorToUnsignedFull(f32 val) {
    ASSERT(val >= 0);
    return MathDetail::TruncToU32(__builtin_floorf(val));
}

// Halves go up (away from zero). The sum is taken in double, where it is exact.
inline u32 MathRoundToUnsignedFull(f32 val) {
    ASSERT(val >= -0.5f);
    return MathDetail::TruncToU32(f64(val) + 0.5);
}

inline i32 MathFloorToIntFull(f32 val) {
    return MathDetail::TruncToI32(__builtin_floorf(val));
}

inline f32 MathCeilFull(f32 val) {
    return __builtin_ceilf(val);
}

inline f32 MathFloorFull(f32 val) {
    return __builtin_floorf(val);
}

inline f32 MathRoundHalfUp(f32 val) {
    return f32(__builtin_floor(f64(val) + 0.5));
}

// No check; truncates toward zero, so negative halves go up too (-1.5 gives -1).
inline i32 MathRoundFast(f32 val) {
    return MathDetail::TruncToI32(f64(val) + 0.5);
}

// ---- Bits and roots --------------------------------------------------------------------------

// Index of the highest set bit; 0 for 0.
inline u32 MathBitScanReverse(u32 value) {
    return value ? 31u - u32(__builtin_clz(value)) : 0u;
}

// Index of the lowest set bit; 32 for 0.
inline u32 MathBitScanForward(u32 value) {
    return value ? u32(__builtin_ctz(value)) : 32u;
}

inline f32 MathSqrt(f32 val) {
    return __builtin_sqrtf(val);
}
