// Services/Color/Color.h
// Colour-space conversions between RGB, HSL and HSV in floats, and between float colours and
// packed colours. Stateless; any thread.
//
// Channels are fractions in 0 .. 1, hue included (a fraction of the full circle, not degrees).
// Values outside 0 .. 1 go through the formulas unchecked; only the rounding into bytes asserts
// its range (MathRoundToUnsigned), and it keeps the low 8 bits of the rounded value.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Common/MathTypes.h"

// One RGB channel of an HSL colour, from p, q and the channel's hue t.
f32 ColorHueToChannel(f32 p, f32 q, f32 t);
void ColorHslToRgb(f32 h, f32 s, f32 l, f32* r, f32* g, f32* b);
void ColorHsvToRgb(f32 h, f32 s, f32 v, f32* r, f32* g, f32* b);
void ColorRgbToHsl(f32 r, f32 g, f32 b, f32* h, f32* s, f32* l);
void ColorRgbToHsv(f32 r, f32 g, f32 b, f32* h, f32* s, f32* v);

// Each channel times 255, rounded to the nearest byte (ties to even).
ColorBgra ColorHslaToBgra(f32 h, f32 s, f32 l, f32 a);
ColorBgra ColorRgbaToBgra(f32 r, f32 g, f32 b, f32 a);
// Each byte / 255, then RGB to HSL; alpha passes through.
void ColorBgraToHsla(const ColorBgra& colour, f32* h, f32* s, f32* l, f32* a);
