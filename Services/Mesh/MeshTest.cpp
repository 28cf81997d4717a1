#include "Services/Mesh/Mesh.h"

#include "Testing/Testing.h"

#include <cmath>
#include <vector>

namespace {

// A corner of a box: v0 at the origin, v1 on x, v2 on y, v3 on z, and three faces round v0.
const f32 POSITIONS[] = {0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4};
// Two coordinate sets per vertex; the second is noise that must not be read.
const f32 UVS[] = {0, 0, 9, 9, 1, 0, 9, 9, 0, 1, 9, 9, 1, 1, 9, 9};
const u32 FACES[][3] = {{0, 1, 2}, {0, 2, 3}, {0, 3, 1}};

void ExpectSums(const std::vector<f32>& actual, const std::vector<f32>& expected, f32 tolerance) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance)
            << "vertex " << i / 3 << " component " << i % 3;
}

TEST(MeshTest, FaceNormalsAccumulatePerVertex) {
    // Face normals by hand: (0, 0, 6), (12, 0, 0), (0, 8, 0): twice each face's area.
    std::vector<f32> normals(12, 0);
    normals[0] = 1;  // sums add to what is there
    for (const auto& f : FACES)
        MeshAddFaceNormal(f[0], f[1], f[2], POSITIONS, normals.data());
    ExpectSums(normals, {13, 8, 6, 0, 8, 6, 12, 0, 6, 12, 8, 0}, 0);
}

TEST(MeshTest, FaceTangentsAccumulatePerVertex) {
    // By hand, tangent = dP/du and bitangent = dP/dv of each face:
    //   face 0: T (2, 0, 0),  B (0, 3, 0),  det 1
    //   face 1: T (0, -3, 4), B (0, 3, 0),  det -1
    //   face 2: T (2, 0, 0),  B (-2, 0, 4), det -1
    const std::vector<f32> tangents = {4, -3, 4, 4, 0, 0, 2, -3, 4, 2, -3, 4};
    const std::vector<f32> bitangents = {-2, 6, 4, -2, 3, 4, 0, 6, 0, -2, 3, 4};

    std::vector<f32> t(12, 0), b(12, 0);
    for (const auto& f : FACES)
        MeshAddFaceTangentsExact(f[0], f[1], f[2], POSITIONS, 2, UVS, t.data(), b.data());
    ExpectSums(t, tangents, 0);
    ExpectSums(b, bitangents, 0);

    // The guarded form adds 1e-6 to each determinant: the same sums to about a millionth.
    std::fill(t.begin(), t.end(), 0.0f);
    std::fill(b.begin(), b.end(), 0.0f);
    for (const auto& f : FACES)
        MeshAddFaceTangents(f[0], f[1], f[2], POSITIONS, 2, UVS, t.data(), b.data());
    ExpectSums(t, tangents, 2e-5f);
    ExpectSums(b, bitangents, 2e-5f);
    EXPECT_LT(t[6], 2.0f);  // the guard is really there: 2 / 1.000001
}

TEST(MeshTest, CollinearTextureCoordinates) {
    const f32 uvs[] = {0, 0, 1, 1, 2, 2, 3, 3};  // on one line: determinant 0
    std::vector<f32> t(12, 0), b(12, 0);
    MeshAddFaceTangentsExact(0, 1, 2, POSITIONS, 1, uvs, t.data(), b.data());
    // T = (2 e1 - e2) / 0 = (4, -3, 0) / 0 and B = (e2 - 2 e1) / 0 at each of the three vertices.
    for (u32 v = 0; v < 3; ++v) {
        EXPECT_EQ(t[3 * v], INFINITY) << v;
        EXPECT_EQ(t[3 * v + 1], -INFINITY) << v;
        EXPECT_TRUE(std::isnan(t[3 * v + 2])) << v;
        EXPECT_EQ(b[3 * v], -INFINITY) << v;
        EXPECT_EQ(b[3 * v + 1], INFINITY) << v;
        EXPECT_TRUE(std::isnan(b[3 * v + 2])) << v;
    }
    EXPECT_EQ(t[9], 0);  // vertex 3 is not in the face

    std::fill(t.begin(), t.end(), 0.0f);
    std::fill(b.begin(), b.end(), 0.0f);
    MeshAddFaceTangents(0, 1, 2, POSITIONS, 1, uvs, t.data(), b.data());
    // T = (2 e1 - e2) / 1e-6 = (4, -3, 0) * 1e6; B = (e2 - 2 e1) / 1e-6.
    const f32 expectedT[3] = {4e6f, -3e6f, 0};
    const f32 expectedB[3] = {-4e6f, 3e6f, 0};
    for (u32 v = 0; v < 3; ++v) {
        for (u32 k = 0; k < 3; ++k) {
            EXPECT_NEAR(t[3 * v + k], expectedT[k], 1.0f) << v;
            EXPECT_NEAR(b[3 * v + k], expectedB[k], 1.0f) << v;
        }
    }
}

}  // namespace
