// Core/Common/ColorPack.h
// Colours between bytes and floats, and unit normals packed into 32 bits. Stateless; any thread.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Common/MathTypes.h"

// rgbaOut = (r, g, b, a) / 255.
void MathColorToFloat(f32 rgbaOut[4], const ColorBgra& colour);
// Each of (r, g, b, a) times 255, truncated; values outside 0 .. 1 (and NaN, as 0) hold at the
// byte's limits instead of wrapping.
void MathColorFromFloat(ColorBgra* out, const f32 rgba[4]);
inline void MathColorCopy(ColorBgra* dst, const ColorBgra& src) {
    *dst = src;
}

// Components in -1 .. 1 as bytes of about (c + 1) * 128: x in bits 16-23, y in 8-15, z in 0-7
// (the red, green and blue bytes of a colour word); bits 24-31 are 0.
u32 MathPackNormal8(const Vector3& n);
// Each byte b of red, green and blue as b * 2/255 - 1.
void MathUnpackNormal8(Vector3* out, u32 colour);
// Components clamped to -1 .. 1 as two's complement fields: x * 1023 in bits 0-10, y * 1023 in
// bits 11-21, z * 511 in bits 22-31, truncated toward zero.
u32 MathPackNormal11_11_10(const Vector3& n);
void MathUnpackNormal11_11_10(Vector3* out, u32 packed);
