#include "Services/Color/Color.h"

#include "Core/Basics/Math.h"

namespace {

// Just below 1/3 and 2/3: the HSL conversions keep the six-digit constants.
constexpr f32 HSL_THIRD = 0.333333f;
constexpr f32 HSL_TWO_THIRDS = 0.666666f;
constexpr f32 HSV_THIRD = 1.0f / 3.0f;
constexpr f32 HSV_TWO_THIRDS = 2.0f / 3.0f;

f32 Max3(f32 a, f32 b, f32 c) {
    const f32 ab = a > b ? a : b;
    return ab > c ? ab : c;
}

f32 Min3(f32 a, f32 b, f32 c) {
    const f32 ab = a < b ? a : b;
    return ab < c ? ab : c;
}

// The hue of a colour with max > min, ties favouring red, then green.
f32 Hue(f32 r, f32 g, f32 b, f32 max, f32 d, f32 third, f32 twoThirds) {
    const f32 half = d / 2;
    const f32 dR = ((max - r) / 6 + half) / d;
    const f32 dG = ((max - g) / 6 + half) / d;
    const f32 dB = ((max - b) / 6 + half) / d;
    f32 h;
    if (r == max)
        h = dB - dG;
    else if (g == max)
        h = dR + third - dB;
    else
        h = dG + twoThirds - dR;
    if (h < 0)
        h += 1;
    else if (h > 1)
        h -= 1;
    return h;
}

u8 ToByte(f32 channel) {
    return u8(MathRoundToUnsigned(channel * 255.0f) & 0xFF);
}

}  // namespace

f32 ColorHueToChannel(f32 p, f32 q, f32 t) {
    if (t < 0)
        t += 1;
    else if (t > 1)
        t -= 1;
    f32 c;
    if (6 * t < 1)
        c = p + (q - p) * 6 * t;
    else if (2 * t < 1)
        c = q;
    else if (3 * t < 2)
        c = p + (q - p) * (HSL_TWO_THIRDS - t) * 6;
    else
        c = p;
    if (c >= 1)
        return 1;
    if (c <= 0)
        return 0;
    return c;
}

void ColorHslToRgb(f32 h, f32 s, f32 l, f32* r, f32* g, f32* b) {
    if (s == 0) {
        *r = *g = *b = l;
        return;
    }
    const f32 q = l < 0.5f ? l * (1 + s) : l + s - l * s;
    const f32 p = 2 * l - q;
    *r = ColorHueToChannel(p, q, h + HSL_THIRD);
    *g = ColorHueToChannel(p, q, h);
    *b = ColorHueToChannel(p, q, h - HSL_THIRD);
}

void ColorHsvToRgb(f32 h, f32 s, f32 v, f32* r, f32* g, f32* b) {
    if (s == 0) {
        *r = *g = *b = v;
        return;
    }
    f32 x = h * 6;
    if (x >= 6)
        x = 0;
    const i32 i = MathFloorToInt(x);
    const f32 f = x - f32(i);
    const f32 p = (1 - s) * v;
    const f32 q = (1 - f * s) * v;
    const f32 t = (1 - (1 - f) * s) * v;
    switch (i) {
        case 0:
            *r = v, *g = t, *b = p;
            break;
        case 1:
            *r = q, *g = v, *b = p;
            break;
        case 2:
            *r = p, *g = v, *b = t;
            break;
        case 3:
            *r = p, *g = q, *b = v;
            break;
        case 4:
            *r = t, *g = p, *b = v;
            break;
        default:  // 5, or a negative hue
            *r = v, *g = p, *b = q;
            break;
    }
}

void ColorRgbToHsl(f32 r, f32 g, f32 b, f32* h, f32* s, f32* l) {
    const f32 max = Max3(r, g, b);
    const f32 min = Min3(r, g, b);
    const f32 d = max - min;
    *l = (max + min) * 0.5f;
    if (d == 0) {
        *h = *s = 0;
        return;
    }
    *s = *l < 0.5f ? d / (max + min) : d / (2 - max - min);
    *h = Hue(r, g, b, max, d, HSL_THIRD, HSL_TWO_THIRDS);
}

void ColorRgbToHsv(f32 r, f32 g, f32 b, f32* h, f32* s, f32* v) {
    const f32 max = Max3(r, g, b);
    const f32 d = max - Min3(r, g, b);
    *v = max;
    if (d == 0) {
        *h = *s = 0;
        return;
    }
    *s = d / max;
    *h = Hue(r, g, b, max, d, HSV_THIRD, HSV_TWO_THIRDS);
}

ColorBgra ColorHslaToBgra(f32 h, f32 s, f32 l, f32 a) {
    f32 r, g, b;
    ColorHslToRgb(h, s, l, &r, &g, &b);
    return ColorRgbaToBgra(r, g, b, a);
}

ColorBgra ColorRgbaToBgra(f32 r, f32 g, f32 b, f32 a) {
    return {ToByte(b), ToByte(g), ToByte(r), ToByte(a)};
}

void ColorBgraToHsla(const ColorBgra& colour, f32* h, f32* s, f32* l, f32* a) {
    const ColorBgra c = colour;
    ColorRgbToHsl(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, h, s, l);
    *a = c.a / 255.0f;
}
