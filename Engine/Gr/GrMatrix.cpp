// Engine/Gr/GrMatrix.cpp
#include "Engine/Gr/GrMatrix.h"

#include "Core/Basics/Assert.h"

#include <cmath>
#include <cstring>

namespace {

constexpr f32 SHAPE_EPSILON = 0.01f;

f32 RowLengthSq(const f32 row[4]) {
    return row[0] * row[0] + row[1] * row[1] + row[2] * row[2];
}

// r = a∘b over raw rows: b applied first.
void Compose(const f32 a[3][4], const f32 b[3][4], f32 r[3][4]) {
    f32 out[3][4];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
        out[i][3] = a[i][0] * b[0][3] + a[i][1] * b[1][3] + a[i][2] * b[2][3] + a[i][3];
    }
    std::memcpy(r, out, sizeof(out));
}

}  // namespace

u32 GrMatrixClassify(const f32 rows[3][4]) {
    u32 flags = 0;
    // A NaN off the diagonal counts as not 0.
    if (!(rows[0][1] == 0.0f) || !(rows[0][2] == 0.0f) || !(rows[1][0] == 0.0f) ||
        !(rows[1][2] == 0.0f) || !(rows[2][0] == 0.0f) || !(rows[2][1] == 0.0f))
        flags |= GR_MATRIX_ROTATION;
    f32 l0 = RowLengthSq(rows[0]);
    f32 l1 = RowLengthSq(rows[1]);
    f32 l2 = RowLengthSq(rows[2]);
    if (std::fabs(l0 - 1.0f) <= SHAPE_EPSILON && std::fabs(l1 - 1.0f) <= SHAPE_EPSILON &&
        std::fabs(l2 - 1.0f) <= SHAPE_EPSILON)
        return flags;
    flags |= GR_MATRIX_SCALE;
    if (std::fabs(l0) <= SHAPE_EPSILON)
        return flags;
    if (std::fabs(std::fabs(l1 / l0) - 1.0f) <= SHAPE_EPSILON &&
        std::fabs(std::fabs(l2 / l0) - 1.0f) <= SHAPE_EPSILON)
        return flags;
    return flags | GR_MATRIX_NON_UNIFORM_SCALE;
}

void GrMatrix43::SetIdentity() {
    static constexpr f32 identity[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    std::memcpy(m, identity, sizeof(m));
    flags = 0;
}

void GrMatrix43::Set(const f32 rows[3][4]) {
    std::memcpy(m, rows, sizeof(m));
    flags = GrMatrixClassify(rows);
}

void GrMatrix43::SetWithFlags(const f32 rows[3][4], u32 shapeFlags) {
    std::memcpy(m, rows, sizeof(m));
    flags = shapeFlags;
}

void GrMatrix43::Copy(f32 dst[12]) const {
    std::memcpy(dst, m, sizeof(m));
}

void GrMatrix43::Multiply(const GrMatrix43& a, const GrMatrix43& b) {
    u32 f = a.flags | b.flags;
    Compose(a.m, b.m, m);
    flags = f;
}

void GrMatrix43::MultiplyRows(const f32 rows[3][4], u32 rowFlags, const GrMatrix43& mat) {
    u32 f = mat.flags | rowFlags;
    Compose(rows, mat.m, m);
    flags = f;
}

void GrMatrix43::MultiplyByRows(const GrMatrix43& mat, const f32 rows[3][4], u32 rowFlags) {
    u32 f = mat.flags | rowFlags;
    Compose(mat.m, rows, m);
    flags = f;
}

void GrMatrix43::SetTranslated(const f32 v[3], const GrMatrix43& mat) {
    *this = mat;
    for (int i = 0; i < 3; ++i)
        m[i][3] += v[i];
}

void GrMatrix43::SetPreTranslated(const GrMatrix43& mat, const f32 v[3]) {
    f32 t[3];
    mat.TransformPoint(v, t);
    *this = mat;
    for (int i = 0; i < 3; ++i)
        m[i][3] = t[i];
}

void GrMatrix43::InvertOrthogonal() {
    ASSERT(!(flags & (GR_MATRIX_NON_UNIFORM_SCALE | GR_MATRIX_SHEAR)));
    f32 s = RowLengthSq(m[0]);
    f32 r[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i][j] = m[j][i];
    f32 t[3] = {m[0][3], m[1][3], m[2][3]};
    f32 inv = 1.0f / s;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            m[i][j] = r[i][j] * inv;
        m[i][3] = -(r[i][0] * t[0] + r[i][1] * t[1] + r[i][2] * t[2]) * inv;
    }
}

bool GrMatrix43::IsValid() const {
    ASSERT(!(flags & GR_MATRIX_SHEAR));
    for (int i = 0; i < 3; ++i) {
        f32 l = RowLengthSq(m[i]);
        if (!(l < INFINITY))
            return false;
        if (!(std::fabs(m[i][3]) < 1e6f))
            return false;
    }
    return true;
}

f32 GrMatrix43::GetMaxScale() const {
    if (!(flags & GR_MATRIX_SCALE))
        return 1.0f;
    f32 s = RowLengthSq(m[0]);
    if (flags & GR_MATRIX_NON_UNIFORM_SCALE) {
        f32 l1 = RowLengthSq(m[1]);
        f32 l2 = RowLengthSq(m[2]);
        if (l1 > s)
            s = l1;
        if (l2 > s)
            s = l2;
    }
    return std::sqrt(s);
}

GrVector4 GrMatrix43::RotateVector(const GrVector4& v) const {
    f32 r0 = m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z;
    f32 r1 = m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z;
    f32 r2 = m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z;
    return {r0, r1, r2, r2};
}

void GrMatrix43::TransformPoint(const f32 p[3], f32 out[3]) const {
    f32 r[3];
    for (int i = 0; i < 3; ++i)
        r[i] = m[i][0] * p[0] + m[i][1] * p[1] + m[i][2] * p[2] + m[i][3];
    out[0] = r[0];
    out[1] = r[1];
    out[2] = r[2];
}
