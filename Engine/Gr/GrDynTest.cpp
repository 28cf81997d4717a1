#include "Engine/Gr/GrDyn.h"

#include "Core/Platform/Log.h"
#include "Engine/Gr/GrFvf.h"
#include "Engine/Gr/GrHalf.h"
#include "Engine/Gr/Testing/GrTesting.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

class CPointSet final : public CIGrDynaset {
public:
    using CIGrDynaset::CIGrDynaset;
    u32 GetFvf() const override { return GR_FVF_POSITION; }
    bool NeedsGroupTransform(u32) const override { return false; }
    void Fill(u32 vertexCount, void* vertices, u32, u32, u16*, const u32*, u32, const Matrix34*, const void* block0,
              bool* baked, u32, const void*, bool cameraFlag) override {
        std::memset(vertices, 0, 12 * size_t(vertexCount));
        m_block0 = block0;
        m_flag = cameraFlag;
        if (baked)
            *baked = false;
        ++m_fills;
    }
    u32 GetVertexCount() const override { return 2; }
    const void* m_block0 = nullptr;
    bool m_flag = false;
    u32 m_fills = 0;
};

struct GrDynTest : ::testing::Test {
    void SetUp() override { IGrIdResetState(); }
    void TearDown() override { IGrIdResetState(); }
};

struct BoundsCalls {
    u32 calls = 0;
    u32 worldSpace = 99;
};
void CountBounds(void* object, void*, u32 worldSpace) {
    auto* calls = static_cast<BoundsCalls*>(object);
    ++calls->calls;
    calls->worldSpace = worldSpace;
}

TEST_F(GrDynTest, BoundsAreCenteredRaisedAndReported) {
    CPointSet set(7u, 3);
    EXPECT_EQ(1u, set.m_groupCount);
    EXPECT_EQ(8u, set.m_transformRange);
    EXPECT_EQ(0.0f, set.m_extents[0]);
    BoundsCalls calls;
    set.SetBoundsCallback(CountBounds, nullptr, &calls);
    const f32 min[4] = {-2, 0, 0, 0}, max[4] = {2, 0, 6, 0};
    set.SetBoundsMinMax(min, max, true);
    EXPECT_EQ(0.0f, set.m_center[0]);
    EXPECT_EQ(3.0f, set.m_center[2]);
    EXPECT_EQ(2.0f, set.m_extents[0]);
    EXPECT_EQ(1.0f, set.m_extents[1]);
    EXPECT_EQ(3.0f, set.m_extents[2]);
    EXPECT_EQ(1u, calls.worldSpace);
    set.ClearBounds();
    EXPECT_EQ(2u, calls.calls);
    EXPECT_EQ(0u, calls.worldSpace);
    EXPECT_EQ(1.0f, set.m_extents[2]);
    EXPECT_EQ(0.0f, set.m_center[2]);
}

TEST_F(GrDynTest, InvalidBoundsAreLoggedOnceAndReplaced) {
    Testing::CFakeClock clock;
    Testing::CLogCapture log;
    CPointSet set(0u, 12);
    const f32 edge[4] = {1e6f, 0, 0, 0}, ext[4] = {5, 5, 5, 0};
    set.SetBounds(edge, ext, true);
    EXPECT_EQ(1e6f, set.m_center[0]);
    EXPECT_EQ(1u, set.m_worldSpace);
    const f32 past[4] = {1000000.125f, 0, 0, 0};
    set.SetBounds(past, ext, true);
    EXPECT_TRUE(log.Has(LOG_ERROR, u"Invalid dynaset (of type 12) bounds (world space=true)"));
    EXPECT_EQ(0.0f, set.m_center[0]);
    EXPECT_EQ(1.0f, set.m_extents[0]);
    EXPECT_EQ(0u, set.m_worldSpace);
    const f32 nan[4] = {0, NAN, 0, 0};
    set.SetBounds(ext, nan, true);
    EXPECT_EQ(0.0f, set.m_center[0]);
    EXPECT_EQ(1u, log.Lines(LOG_ERROR).size());
    clock.AdvanceMs(10000);
    set.SetBounds(past, ext, true);
    EXPECT_EQ(2u, log.Lines(LOG_ERROR).size());
}

TEST_F(GrDynTest, GroupsFollowTransformsAndShareOneBox) {
    CPointSet set(0u, nullptr, 3u, nullptr, 1);
    EXPECT_EQ(3u, set.m_groupCount);
    EXPECT_EQ(1u, set.m_groupTransformCount[2]);
    EXPECT_EQ(1u, set.m_transformRange);
    const u32 transforms[4] = {0, 1, 2, 9};
    CPointSet four(4u, nullptr, 4u, transforms, 1);
    const f32 c[4] = {1, 2, 3, 0}, e[4] = {4, 5, 6, 0};
    four.SetBounds(c, e, false);
    u16 out[4][6];
    EXPECT_FALSE(four.GetGroupBounds(out));
    for (u32 g = 0; g < 4; ++g) {
        EXPECT_EQ(MathFloatToHalf(2.0f), out[g][1]);
        EXPECT_EQ(MathFloatToHalf(6.0f), out[g][5]);
    }
    EXPECT_EQ(10u, four.m_transformRange);
    const u32 zeroCount[1] = {0};
    EXPECT_ASSERT_RETURNS(CPointSet bad(1u, zeroCount, 1u, nullptr, 1), "m_groupTransformCount[group]");
}

TEST_F(GrDynTest, FillRunsPrepareThenTheKindByItsId) {
    CPointSet* set = new CPointSet(0u, 1);
    set->AddRef();
    u32 prepared = 0;
    set->SetPrepareCallback([](void* object) { ++*static_cast<u32*>(object); }, &prepared);
    const u32 id = set->GetId();
    EXPECT_EQ(GR_FVF_POSITION, GrDynGetFvf(id));
    EXPECT_EQ(2u, GrDynGetVertexCount(id));
    EXPECT_EQ(0u, GrDynGetIndexCount(id));
    EXPECT_EQ(&set->Lock(), GrDynGetLock(id));
    f32 vertices[6] = {9, 9, 9, 9, 9, 9};
    const int block = 0;
    GrDynCamera camera{&block, nullptr, true};
    bool baked = true;
    GrDynFill(2, vertices, GR_FVF_POSITION, 0, nullptr, id, &camera, nullptr, 0, nullptr, &baked, 0);
    EXPECT_EQ(1u, prepared);
    EXPECT_EQ(1u, set->m_fills);
    EXPECT_EQ(&block, set->m_block0);
    EXPECT_FALSE(set->m_flag);
    EXPECT_FALSE(baked);
    EXPECT_EQ(0.0f, vertices[5]);
    set->Release();
    EXPECT_ASSERT(GrDynGetFvf(id), "ptr");
}

}  // namespace
