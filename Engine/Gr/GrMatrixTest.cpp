#include "Engine/Gr/GrMatrix.h"

#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

struct ClassifyCase {
    const char* what;
    f32 rows[3][4];
    u32 flags;
};

const ClassifyCase s_classifyCases[] = {
    {"identity", {{1, 0, 0, 7}, {0, 1, 0, 8}, {0, 0, 1, 9}}, 0},
    {"uniform scale 2", {{2, 0, 0, 5}, {0, 2, 0, 0}, {0, 0, 2, 0}}, GR_MATRIX_SCALE},
    {"scales 2, 3, 2", {{2, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 2, 0}},
     GR_MATRIX_SCALE | GR_MATRIX_NON_UNIFORM_SCALE},
    {"90 degrees about z", {{0, -1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}}, GR_MATRIX_ROTATION},
    {"row lengths 1.004 count as 1", {{1.004f, 0, 0, 0}, {0, 1.004f, 0, 0}, {0, 0, 1, 0}}, 0},
    {"a zero row stops after scale", {{0, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 1, 0}}, GR_MATRIX_SCALE},
    {"NaN off the diagonal is a rotation", {{1, NAN, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}},
     GR_MATRIX_ROTATION | GR_MATRIX_SCALE | GR_MATRIX_NON_UNIFORM_SCALE},
    {"scale within 1% of row 0 is uniform", {{2, 0, 0, 0}, {0, 2.009f, 0, 0}, {0, 0, 2, 0}},
     GR_MATRIX_SCALE},
};

TEST(GrMatrixTest, SetClassifiesShapes) {
    for (const ClassifyCase& c : s_classifyCases) {
        GrMatrix43 m;
        m.Set(c.rows);
        EXPECT_EQ(c.flags, m.flags) << c.what;
    }
}

TEST(GrMatrixTest, MaxScale) {
    GrMatrix43 m;
    m.Set(s_classifyCases[1].rows);
    EXPECT_FLOAT_EQ(2.0f, m.GetMaxScale());
    const f32 rows[3][4] = {{1, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 2, 0}};
    m.Set(rows);
    EXPECT_EQ(u32(GR_MATRIX_SCALE | GR_MATRIX_NON_UNIFORM_SCALE), m.flags);
    EXPECT_FLOAT_EQ(3.0f, m.GetMaxScale());
    m.SetIdentity();
    EXPECT_FLOAT_EQ(1.0f, m.GetMaxScale());
}

void RandomRotation(std::mt19937& random, f32 scale, f32 out[3][4]) {
    std::uniform_real_distribution<f32> angle(-3.14159f, 3.14159f);
    f32 a = angle(random), b = angle(random), c = angle(random);
    f32 ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b), cc = std::cos(c),
        sc = std::sin(c);
    f32 r[3][3] = {{cb * cc, -cb * sc, sb},
                   {sa * sb * cc + ca * sc, -sa * sb * sc + ca * cc, -sa * cb},
                   {-ca * sb * cc + sa * sc, ca * sb * sc + sa * cc, ca * cb}};
    std::uniform_real_distribution<f32> move(-100.0f, 100.0f);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            out[i][j] = r[i][j] * scale;
        out[i][3] = move(random);
    }
}

TEST(GrMatrixTest, InvertOrthogonalUndoesRotationScaleAndTranslation) {
    GrMatrix43 m;
    const f32 rows[3][4] = {{2, 0, 0, 2}, {0, 2, 0, 0}, {0, 0, 2, 0}};
    m.Set(rows);
    m.InvertOrthogonal();
    EXPECT_FLOAT_EQ(0.5f, m.m[0][0]);
    EXPECT_FLOAT_EQ(-1.0f, m.m[0][3]);
    EXPECT_FLOAT_EQ(0.0f, m.m[1][3]);
    EXPECT_EQ(u32(GR_MATRIX_SCALE), m.flags);

    std::mt19937 random(7);
    for (int n = 0; n < 200; ++n) {
        f32 r[3][4];
        RandomRotation(random, 0.25f + n * 0.02f, r);
        GrMatrix43 a, inv, product;
        a.Set(r);
        inv = a;
        inv.InvertOrthogonal();
        product.Multiply(inv, a);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 4; ++j)
                EXPECT_NEAR(i == j ? 1.0f : 0.0f, product.m[i][j], 2e-3f) << n;
    }
    const f32 skew[3][4] = {{2, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 2, 0}};
    m.Set(skew);
    EXPECT_ASSERT(m.InvertOrthogonal(), "!(flags & (GR_MATRIX_NON_UNIFORM_SCALE | GR_MATRIX_SHEAR))");
}

TEST(GrMatrixTest, IsValidRefusesLargeTranslationsAndNonFiniteRows) {
    struct {
        f32 value;
        int row;
        int column;
        bool valid;
    } cases[] = {
        {999999.9f, 0, 3, true}, {1e6f, 0, 3, false}, {-1e6f, 2, 3, false},
        {INFINITY, 1, 1, false}, {NAN, 1, 0, false},  {1e18f, 2, 2, true},
    };
    for (const auto& c : cases) {
        GrMatrix43 m;
        m.SetIdentity();
        m.m[c.row][c.column] = c.value;
        EXPECT_EQ(c.valid, m.IsValid()) << c.value;
    }
    GrMatrix43 sheared;
    sheared.SetIdentity();
    sheared.flags = GR_MATRIX_SHEAR;
    EXPECT_ASSERT(sheared.IsValid(), "!(flags & GR_MATRIX_SHEAR)");
}

TEST(GrMatrixTest, ProductsApplyTheRightOperandFirst) {
    std::mt19937 random(3);
    std::uniform_real_distribution<f32> value(-3.0f, 3.0f);
    for (int n = 0; n < 50; ++n) {
        f32 ra[3][4], rb[3][4];
        for (auto* r : {ra, rb})
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 4; ++j)
                    r[i][j] = value(random);
        GrMatrix43 a, b, ab, rowsFirst, rowsLast;
        a.SetWithFlags(ra, GR_MATRIX_ROTATION);
        b.SetWithFlags(rb, GR_MATRIX_SCALE);
        ab.Multiply(a, b);
        rowsFirst.MultiplyByRows(a, rb, GR_MATRIX_SCALE);
        rowsLast.MultiplyRows(ra, GR_MATRIX_ROTATION, b);
        EXPECT_EQ(u32(GR_MATRIX_ROTATION | GR_MATRIX_SCALE), ab.flags);
        f32 p[3] = {value(random), value(random), value(random)};
        f32 viaB[3], expect[3], got[3];
        b.TransformPoint(p, viaB);
        a.TransformPoint(viaB, expect);
        for (const GrMatrix43* m : {&ab, &rowsFirst, &rowsLast}) {
            m->TransformPoint(p, got);
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(expect[i], got[i], 1e-3f);
        }
        // Translation before and after.
        f32 v[3] = {1, 2, 3};
        GrMatrix43 pre, post;
        pre.SetPreTranslated(a, v);
        post.SetTranslated(v, a);
        f32 moved[3] = {p[0] + 1, p[1] + 2, p[2] + 3};
        a.TransformPoint(moved, expect);
        pre.TransformPoint(p, got);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(expect[i], got[i], 1e-3f);
        a.TransformPoint(p, expect);
        post.TransformPoint(p, got);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(expect[i] + v[i], got[i], 1e-3f);
        GrVector4 r = a.RotateVector({p[0], p[1], p[2], 99.0f});
        EXPECT_NEAR(a.m[2][0] * p[0] + a.m[2][1] * p[1] + a.m[2][2] * p[2], r.w, 1e-4f);
        EXPECT_EQ(r.z, r.w);
    }
}

}  // namespace
