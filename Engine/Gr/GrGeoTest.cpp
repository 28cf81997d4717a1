#include "Engine/Gr/GrGeo.h"

#include "Engine/Gr/GrFvf.h"
#include "Engine/Gr/Testing/GrTesting.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

struct GrGeoTest : ::testing::Test {
    void SetUp() override { IGrIdResetState(); }
    void TearDown() override { IGrIdResetState(); }
};

const u16 kTriangle[3] = {0, 1, 2};

TEST_F(GrGeoTest, CreateCopiesDataAndCountsOneGroup) {
    const f32 vertices[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    CIGrGeoset* geo = GrGeoCreate(3, GR_FVF_POSITION, vertices, 3, kTriangle, 0, 0);
    ASSERT_NE(nullptr, geo);
    EXPECT_EQ(1u, geo->GetRefCount());
    EXPECT_EQ(GR_FVF_POSITION, GrGeoGetFvf(geo));
    EXPECT_EQ(3u, GrGeoGetVertexCount(geo));
    EXPECT_EQ(3u, GrGeoGetIndexCount(geo));
    EXPECT_EQ(1u, geo->m_groupCount);
    EXPECT_EQ(3u, geo->m_groupVertexCount[0]);
    EXPECT_EQ(0u, geo->m_transform[0]);
    EXPECT_EQ(1u, geo->m_transformRange);
    u32 count = 0, fvf = 0, indexCount = 0, vertexCount = 0;
    const u8* data = GrGeoGetVertices(geo->GetId(), &count, &fvf);
    EXPECT_EQ(0, std::memcmp(vertices, data, sizeof(vertices)));
    const u16* indices = GrGeoGetIndices(geo->GetId(), &indexCount, &vertexCount);
    EXPECT_EQ(0, std::memcmp(kTriangle, indices, 6));
    EXPECT_EQ(1u, GrGeoGetGroupCount(geo->GetId()));
    // Created buffers lock freely, twice.
    u8* v;
    u16* i;
    GrGeoLock(geo, &v, &fvf, &i);
    GrGeoLock(geo, &v, &fvf, &i);
    GrGeoUnlock(geo);
    geo->Release();
}

TEST_F(GrGeoTest, GroupsAreCountedFromWeightsAndGroupFields) {
    // pwi: weights (255, 0, 7, 0), indices (3, 9, 4, 1) count groups 3 and 4 only.
    u8 weighted[2][20] = {};
    const u8 wi[8] = {255, 0, 7, 0, 3, 9, 4, 1};
    std::memcpy(weighted[0] + 12, wi, 8);
    const u8 wi2[8] = {1, 0, 0, 0, 4, 0, 0, 0};
    std::memcpy(weighted[1] + 12, wi2, 8);
    CIGrVertexBuffer* vb = GrGeoVertexBufferCreate(0x7, 2, weighted, 0, 0);
    CIGrIndexBuffer* ib = GrGeoIndexBufferCreate(3, kTriangle, 0, 0);
    const u32 transforms[3] = {0, 5, 2};
    CIGrGeoset* geo = GrGeoCreateFromBuffersEx(1, &vb, ib, 5, nullptr, 3, transforms, 0);
    EXPECT_EQ(0u, geo->m_groupVertexCount[0]);
    EXPECT_EQ(1u, geo->m_groupVertexCount[3]);
    EXPECT_EQ(2u, geo->m_groupVertexCount[4]);
    EXPECT_EQ(5u, geo->m_transformCount);
    EXPECT_EQ(6u, geo->m_transformRange);
    EXPECT_EQ(1u, geo->m_groupTransformCount[4]);
    EXPECT_EQ(2u, vb->GetRefCount());
    vb->Release();
    ib->Release();
    geo->Release();

    // pi: the group field's first byte; an index past the groups asserts and is not counted.
    u8 grouped[3][16] = {};
    grouped[0][12] = 1;
    grouped[1][12] = 1;
    grouped[2][12] = 7;
    CIGrVertexBuffer* vb2 = GrGeoVertexBufferCreate(0x5, 3, grouped, 0, 0);
    CIGrGeoset* geo2 = nullptr;
    EXPECT_ASSERT_RETURNS(geo2 = GrGeoCreateFromBuffersEx(1, &vb2, nullptr, 2, nullptr, 7, nullptr, 0),
                          "index < m_count");
    EXPECT_EQ(2u, geo2->m_groupVertexCount[1]);
    EXPECT_EQ(0u, geo2->m_groupVertexCount[0]);
    EXPECT_EQ(7u, geo2->m_transformCount);
    vb2->Release();
    geo2->Release();
}

TEST_F(GrGeoTest, CreationLockCatchesDoubleLocksAndLockedAttachments) {
    CIGrVertexBuffer* vb = GrGeoVertexBufferCreate(GR_FVF_POSITION, 3, nullptr, 0, 0);
    ASSERT_NE(nullptr, vb);
    GrGeoVertexBufferLock(vb);
    EXPECT_ASSERT_RETURNS(GrGeoVertexBufferLock(vb), "!m_creationLock");
    CIGrGeoset* geo = nullptr;
    EXPECT_ASSERT_RETURNS(geo = GrGeoCreateFromBuffers(1, &vb, nullptr, 0), "!m_creationLock");
    vb->Release();
    geo->Release();
    CIGrIndexBuffer* ib = GrGeoIndexBufferCreate(3, nullptr, 0, 0);
    EXPECT_ASSERT_RETURNS(GrGeoIndexBufferUnlock(ib), "m_creationLock");
    ib->Release();
}

TEST_F(GrGeoTest, FromMemoryNeitherCopiesNorFrees) {
    std::vector<f32> vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    std::vector<u16> indices = {2, 1, 0};
    const std::vector<f32> keptVertices = vertices;
    const u32 transforms[1] = {4};
    CIGrGeoset* geo = GrGeoCreateFromMemory(vertices.data(), GR_FVF_POSITION, 3, 3, indices.data(), 1, transforms);
    EXPECT_EQ(5u, geo->m_transformRange);
    EXPECT_EQ(reinterpret_cast<u8*>(vertices.data()), geo->m_vertex[0]->m_data);
    geo->Release();
    EXPECT_EQ(keptVertices, vertices);
    EXPECT_EQ(2u, indices[0]);
}

TEST_F(GrGeoTest, OversizedBuffersAreRefused) {
    // 2^28 vertices of 32 bytes do not fit a 32-bit size.
    EXPECT_EQ(nullptr, GrGeoVertexBufferCreate(0x109, 1u << 28, nullptr, 0, 0));
    EXPECT_ASSERT_RETURNS(EXPECT_EQ(nullptr, GrGeoCreate(1u << 28, 0x109, nullptr, 3, nullptr, 0, 0)),
                          "Out of memory: VertexBuffer allocation failed.");
}

TEST_F(GrGeoTest, AccessorContracts) {
    CIGrVertexBuffer* buffers[2] = {GrGeoVertexBufferCreate(GR_FVF_POSITION, 3, nullptr, 0, 0),
                                    GrGeoVertexBufferCreate(GR_FVF_NORMAL, 3, nullptr, 0, 0)};
    CIGrGeoset* geo = GrGeoCreateFromBuffers(2, buffers, nullptr, 0);
    u32 count, fvf;
    EXPECT_ASSERT_RETURNS(GrGeoGetVertices(geo->GetId(), &count, &fvf), "1 == count");
    EXPECT_ASSERT(GrGeoIndexBufferGetCount(nullptr), "buf");
    buffers[0]->Release();
    buffers[1]->Release();
    geo->Release();
}

}  // namespace
