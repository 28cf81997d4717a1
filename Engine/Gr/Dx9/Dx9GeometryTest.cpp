#include "Engine/Gr/Dx9/Dx9Geometry.h"

#include "Engine/Gr/Dx9/Testing/Dx9Testing.h"
#include "Engine/Gr/GrFvf.h"
#include "Engine/Gr/GrGeo.h"
#include "Engine/Gr/Testing/GrTesting.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

struct DxGeometryTest : ::testing::Test {
    void SetUp() override {
        IGrIdResetState();
        ASSERT_TRUE(dev.Ok());
        device.device = dev.device();
        upload.device = &device;
        upload.boneCapacity = 4;
    }
    void TearDown() override {
        IDxGeometryReleaseAll(&upload);
        if (geo)
            geo->Release();
        IGrIdResetState();
    }
    // Three vertices of position, normal, one set; or grouped (pin1) with `groups` transforms.
    void MakeGeoset(u32 groups) {
        const u32 fvf = groups ? 0x10D : 0x109;
        const u32 stride = GrFvfCalcStride(fvf);
        std::vector<u8> vertices(stride * 3, 0);
        for (u32 v = 0; v < 3; ++v) {
            const f32 p[3] = {f32(v), 1, 2};
            std::memcpy(&vertices[v * stride], p, 12);
        }
        const u16 indices[3] = {0, 1, 2};
        CIGrVertexBuffer* vb = GrGeoVertexBufferCreate(fvf, 3, vertices.data(), 0, 0);
        CIGrIndexBuffer* ib = GrGeoIndexBufferCreate(3, indices, 0, 0);
        std::vector<u32> transforms(groups ? groups : 1);
        for (u32 i = 0; i < transforms.size(); ++i)
            transforms[i] = i;
        geo = GrGeoCreateFromBuffersEx(1, &vb, ib, 1, nullptr, u32(transforms.size()), transforms.data(), 0);
        vb->Release();
        ib->Release();
        GrGeoGetDdiIds(geo, &geosetId, &bufferId);
    }
    bool Pending(DxBufferAlloc* alloc) const {
        const auto& p = upload.allocator->pending;
        return std::find(p.begin(), p.end(), alloc) != p.end();
    }
    CDxTestDevice dev;
    DxBufferDevice device;
    DxGeometryUpload upload;
    CIGrGeoset* geo = nullptr;
    u32 geosetId = 0, bufferId = 0;
};

TEST_F(DxGeometryTest, AdjustmentAddsDiffuseNormalAndFrame) {
    EXPECT_EQ(0x119u, IDxBufferAdjustFvf(0x109, 0x200, 0));
    EXPECT_EQ(0x109u, IDxBufferAdjustFvf(0x101, 0x800, 0));
    EXPECT_EQ(0x181u, IDxBufferAdjustFvf(0x169, 0x1000, 0));
    EXPECT_EQ(0x169u, IDxBufferAdjustFvf(0x169, 0x1000, 0x40000000));
    EXPECT_EQ(0x1A1u, IDxBufferAdjustFvf(0x1A1, 0x1000, 0));  // frame without all vectors stays
}

TEST_F(DxGeometryTest, AGeosetUploadsOnceAndAWiderFormatUploadsAgain) {
    MakeGeoset(0);
    DxGeometryOut first, second, wider;
    IDxGeosetPrepare(&upload, geosetId, nullptr, bufferId, 0, 0, &first);
    ASSERT_NE(nullptr, first.vertex);
    ASSERT_NE(nullptr, first.index);
    EXPECT_EQ(3u, first.vertexCount);
    EXPECT_TRUE(IGrIdIsLive(DDI_ID_BUFFER, bufferId));
    EXPECT_TRUE(IGrIdIsLive(DDI_ID_GEOSET, geosetId));
    IDxGeosetPrepare(&upload, geosetId, nullptr, bufferId, 0, 0, &second);
    EXPECT_EQ(first.vertex, second.vertex);
    EXPECT_EQ(first.index, second.index);
    EXPECT_EQ(first.deviceFvf, second.deviceFvf);
    IDxGeosetPrepare(&upload, geosetId, nullptr, bufferId, 0x200, 0, &wider);
    EXPECT_NE(first.vertex, wider.vertex);
    EXPECT_TRUE(Pending(first.vertex));
    EXPECT_EQ(0x119u, upload.vertexCache[bufferId].fvf);
    EXPECT_EQ(32u, first.vertex->stride);
    EXPECT_EQ(36u, wider.vertex->stride);
    // The narrower draw now reuses the wider upload.
    IDxGeosetPrepare(&upload, geosetId, nullptr, bufferId, 0, 0, &second);
    EXPECT_EQ(wider.vertex, second.vertex);
}

TEST_F(DxGeometryTest, AStolenOrReclaimedAllocationUploadsAgain) {
    MakeGeoset(0);
    DxGeometryOut first, again;
    IDxGeosetPrepare(&upload, geosetId, nullptr, bufferId, 0, 0, &first);
    for (u32 i = 0; i < 1802; ++i)
        IDxBufferAllocatorEndFrame(upload.allocator);
    EXPECT_EQ(nullptr, first.vertex->buffer);
    IDxGeosetPrepare(&upload, geosetId, nullptr, bufferId, 0, 0, &again);
    ASSERT_NE(nullptr, again.vertex);
    EXPECT_NE(nullptr, again.vertex->buffer);
    EXPECT_EQ(again.vertex, upload.vertexCache[bufferId].alloc);
}

TEST_F(DxGeometryTest, ProcessorSkinningPastTheBoneCapacityIsDynamicAndNeverCached) {
    MakeGeoset(6);  // six transforms, four bones in the shader
    alignas(16) Matrix34 bones[6] = {};
    for (Matrix34& m : bones)
        m = Matrix34{{{1, 0, 0, 5}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
    DxGeometryOut a, b;
    IDxGeosetPrepare(&upload, geosetId, bones, bufferId, 0, 0, &a);
    ASSERT_NE(nullptr, a.vertex);
    EXPECT_EQ(DX_UPLOAD_SKINNED | DX_UPLOAD_WORLD_SPACE, a.flags);
    EXPECT_TRUE(a.vertex->dynamic);
    EXPECT_EQ(32u, a.vertex->stride);  // without the group
    EXPECT_EQ(nullptr, upload.vertexCache[bufferId].alloc);
    EXPECT_EQ(nullptr, upload.indexCache[geosetId].alloc);
    IDxGeosetPrepare(&upload, geosetId, bones, bufferId, 0, 0, &b);
    EXPECT_NE(a.vertex, b.vertex);
    // Within the capacity the groups go to the shader and the upload is cached.
    upload.boneCapacity = 8;
    DxGeometryOut c;
    IDxGeosetPrepare(&upload, geosetId, bones, bufferId, 0, 0, &c);
    EXPECT_EQ(0u, c.flags);
    EXPECT_EQ(c.vertex, upload.vertexCache[bufferId].alloc);
}

TEST_F(DxGeometryTest, ReleasingAnIdFreesItsCacheEntryLater) {
    IDxGeosetReleaseIndices(&upload, 77);
    IDxGeosetReleaseVertices(&upload, 77);
    EXPECT_EQ(nullptr, upload.allocator);
    MakeGeoset(0);
    DxGeometryOut out;
    IDxGeosetPrepare(&upload, geosetId, nullptr, bufferId, 0, 0, &out);
    IDxGeosetReleaseVertices(&upload, 500);
    EXPECT_TRUE(upload.allocator->pending.empty());
    IDxGeosetReleaseVertices(&upload, bufferId);
    IDxGeosetReleaseIndices(&upload, geosetId);
    EXPECT_TRUE(Pending(out.vertex));
    EXPECT_TRUE(Pending(out.index));
    EXPECT_EQ(nullptr, upload.vertexCache[bufferId].alloc);
}

}  // namespace
