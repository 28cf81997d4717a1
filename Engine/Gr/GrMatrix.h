// Engine/Gr/GrMatrix.h
// GrMatrix43: the affine transform of the graphics layer, three rows of four floats (3x3 linear
// part and translation in the fourth column) and shape flags that say what kind of transform it
// is. A point p maps to p'_i = m[i][0]·x + m[i][1]·y + m[i][2]·z + m[i][3].
// Plain value; any thread. Misuse (inverting a non-uniform scale, validating a shear) asserts and
// the operation goes on with the values it has.
#pragma once

#include "Core/Basics/Types.h"

enum : u32 {
    GR_MATRIX_ROTATION = 0x1,
    GR_MATRIX_SCALE = 0x2,
    GR_MATRIX_NON_UNIFORM_SCALE = 0x4,
    GR_MATRIX_SHEAR = 0x8,
};

struct alignas(16) GrVector4 {
    f32 x, y, z, w;
};

struct alignas(16) GrMatrix43 {
    f32 m[3][4];
    u32 flags;

    void SetIdentity();
    // Copies the rows and classifies them.
    void Set(const f32 rows[3][4]);
    void SetWithFlags(const f32 rows[3][4], u32 shapeFlags);
    // The twelve values, not the flags.
    void Copy(f32 dst[12]) const;
    // this = a∘b (b first); flags of both.
    void Multiply(const GrMatrix43& a, const GrMatrix43& b);
    // this = rows∘mat (mat first).
    void MultiplyRows(const f32 rows[3][4], u32 rowFlags, const GrMatrix43& mat);
    // this = mat∘rows (rows first).
    void MultiplyByRows(const GrMatrix43& mat, const f32 rows[3][4], u32 rowFlags);
    // mat with v added to its translation.
    void SetTranslated(const f32 v[3], const GrMatrix43& mat);
    // mat applied after a move by v.
    void SetPreTranslated(const GrMatrix43& mat, const f32 v[3]);
    // In place, for a rotation with uniform scale and a translation.
    void InvertOrthogonal();
    bool IsValid() const;
    f32 GetMaxScale() const;
    // (row0·v, row1·v, row2·v, row2·v) over the first three components.
    GrVector4 RotateVector(const GrVector4& v) const;
    // The point transformed (translation included).
    void TransformPoint(const f32 p[3], f32 out[3]) const;
};

// The shape flags Set gives for these rows.
u32 GrMatrixClassify(const f32 rows[3][4]);
