// Engine/Gr/GrHalf.h
// 16-bit half floats of the graphics layer. Pure; any thread.
//
// MathFloatToHalf has no infinities or NaN: magnitudes past the largest half give 0x7FFF with the
// sign, the smallest magnitudes go to subnormals or zero, the mantissa rounds to nearest even.
// MathHalfToFloat reads exponent 31 as an ordinary exponent (the inverse of that encoding).
#pragma once

#include "Core/Basics/Types.h"

u16 MathFloatToHalf(f32 value);
f32 MathHalfToFloat(u16 half);
