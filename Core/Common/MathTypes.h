// Core/Common/MathTypes.h
// The math value types shared by every module: plain single-precision records owned by the
// caller, with no constructors, so that they sit in arrays and records as they are.
//
// - Matrix34: three rows of four; each row is three linear coefficients and one translation
//   component, and a point p maps to (row0 . (p, 1), row1 . (p, 1), row2 . (p, 1)).
// - Matrix44: four rows of four, row by column products.
// - Quaternion: (x, y, z, w), identity (0, 0, 0, 1).
// - ColorBgra: bytes blue, green, red, alpha in memory (the little-endian word 0xAARRGGBB).
// - TRect: left, top, right, bottom; valid when right >= left and bottom >= top, empty when it
//   has no area. Functions taking a rectangle assert "MathRectIsValid(rect)".
#pragma once

#include "Core/Basics/Types.h"

struct Vector2 {
    f32 x, y;
};

struct Vector3 {
    f32 x, y, z;
};

// a x + b y + c z + d = 0
struct Plane {
    f32 a, b, c, d;
};

struct Matrix34 {
    f32 m[3][4];
};

struct Matrix44 {
    f32 m[4][4];
};

struct Quaternion {
    f32 x, y, z, w;
};

struct ColorBgra {
    u8 b, g, r, a;
};

static_assert(sizeof(Vector2) == 8 && sizeof(Vector3) == 12 && sizeof(Plane) == 16);
static_assert(sizeof(Matrix34) == 48 && sizeof(Matrix44) == 64 && sizeof(Quaternion) == 16);
static_assert(sizeof(ColorBgra) == 4);

template <typename T>
struct TRect {
    T left, top, right, bottom;
};

template <typename T>
inline bool MathRectIsValid(const TRect<T>& rect) {
    return rect.right >= rect.left && rect.bottom >= rect.top;
}

template <typename T>
inline bool MathRectIsEmpty(const TRect<T>& rect) {
    return rect.right <= rect.left || rect.bottom <= rect.top;
}
