#include "Engine/Gr/GrId.h"

#include "Engine/Gr/Testing/GrTesting.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

class CTestIdObject final : public CIGrIdObject {
public:
    explicit CTestIdObject(u32 type) : CIGrIdObject(type) {}
    CTestIdObject() = default;
    ~CTestIdObject() override { ++s_deleted; }
    static inline u32 s_deleted = 0;
};

struct GrIdTest : ::testing::Test {
    void SetUp() override { IGrIdResetState(); }
    void TearDown() override { IGrIdResetState(); }
};

TEST_F(GrIdTest, IdsAreReusedLastFreedFirst) {
    auto* a = new CTestIdObject(DDI_ID_GEOSET);
    auto* b = new CTestIdObject(DDI_ID_GEOSET);
    auto* c = new CTestIdObject(DDI_ID_GEOSET);
    EXPECT_EQ(0u, a->GetId());
    EXPECT_EQ(1u, b->GetId());
    EXPECT_EQ(2u, c->GetId());
    // Another type counts its own ids.
    auto* other = new CTestIdObject(DDI_ID_MODEL);
    EXPECT_EQ(0u, other->GetId());
    delete b;
    delete a;
    EXPECT_EQ(nullptr, IGrIdFind(DDI_ID_GEOSET, 0));
    auto* d = new CTestIdObject(DDI_ID_GEOSET);
    auto* e = new CTestIdObject(DDI_ID_GEOSET);
    EXPECT_EQ(0u, d->GetId());
    EXPECT_EQ(1u, e->GetId());
    EXPECT_EQ(d, IGrIdGet(DDI_ID_GEOSET, 0));
    EXPECT_EQ(c, IGrIdGet(DDI_ID_GEOSET, 2));
    for (CTestIdObject* object : {c, d, e, other})
        delete object;
}

TEST_F(GrIdTest, TheLastReleaseDeletesAndFreesTheId) {
    CTestIdObject::s_deleted = 0;
    auto* object = new CTestIdObject(DDI_ID_SHADER);
    object->AddRef();
    object->AddRef();
    object->Release();
    EXPECT_EQ(0u, CTestIdObject::s_deleted);
    EXPECT_EQ(object, IGrIdGet(DDI_ID_SHADER, 0));
    object->Release();
    EXPECT_EQ(1u, CTestIdObject::s_deleted);
    EXPECT_EQ(nullptr, IGrIdFind(DDI_ID_SHADER, 0));
}

TEST_F(GrIdTest, ReleaseIsQueuedOnlyForLiveIds) {
    CGrRecordingLink link;
    auto* quiet = new CTestIdObject(DDI_ID_PERF_GRAPH);
    auto* live = new CTestIdObject(DDI_ID_PERF_GRAPH);
    IGrIdMarkLive(DDI_ID_PERF_GRAPH, live->GetId());
    delete quiet;
    EXPECT_TRUE(link.m_records.empty());
    u32 liveId = live->GetId();
    delete live;
    ASSERT_EQ(1u, link.m_records.size());
    auto cmd = link.As<DdiCmdReleaseId>(0);
    EXPECT_EQ(sizeof(DdiCmdReleaseId), cmd.header.size);
    EXPECT_EQ(u32(DDI_CMD_RELEASE_ID), cmd.header.type);
    EXPECT_EQ(u32(DDI_ID_PERF_GRAPH), cmd.idType);
    EXPECT_EQ(liveId, cmd.id);
    EXPECT_FALSE(IGrIdIsLive(DDI_ID_PERF_GRAPH, liveId));
    // A cleared id queues nothing either.
    auto* cleared = new CTestIdObject(DDI_ID_PERF_GRAPH);
    IGrIdMarkLive(DDI_ID_PERF_GRAPH, cleared->GetId());
    IGrIdClearLive(DDI_ID_PERF_GRAPH, cleared->GetId());
    delete cleared;
    EXPECT_EQ(1u, link.m_records.size());
}

TEST_F(GrIdTest, TypedDereferenceReportsNullAndForeignObjects) {
    Testing::CLogCapture log;
    EXPECT_ASSERT(IGrIdGet(DDI_ID_TEXTURE, 5), "ptr");
    EXPECT_TRUE(log.Has(LOG_ERROR, u"Dereferenced id object of type 13 is null.\n"));
    CTestIdObject model(DDI_ID_MODEL);
    EXPECT_ASSERT(IGrIdCheck(&model, DDI_ID_GEOSET), "ptr->m_type == type");
    EXPECT_TRUE(log.Has(LOG_ERROR, u"Unexpected type on id object.  Expected 4, got 9.\n"));
    EXPECT_EQ(&model, IGrIdCheck(&model, DDI_ID_MODEL));
}

TEST_F(GrIdTest, AnObjectWithoutAnIdPassesItsInvariant) {
    {
        CTestIdObject plain;
        EXPECT_EQ(DDI_INVALID_ID, plain.GetId());
        EXPECT_EQ(u32(DDI_IDS), plain.GetType());
    }
    CTestIdObject late;
    late.SetId(DDI_ID_FRUSTUM);
    EXPECT_EQ(0u, late.GetId());
    EXPECT_EQ(&late, IGrIdGet(DDI_ID_FRUSTUM, 0));
    EXPECT_ASSERT(late.SetId(DDI_ID_FRUSTUM), "m_ddiId == DDI_INVALID_ID");
}

TEST_F(GrIdTest, MarkingId100GrowsTheSetToFourZeroWords) {
    IGrIdMarkLive(DDI_ID_BUFFER, 100);
    EXPECT_EQ(4u, IGrIdLiveWords(DDI_ID_BUFFER));
    for (u32 id = 0; id < 128; ++id)
        EXPECT_EQ(id == 100, IGrIdIsLive(DDI_ID_BUFFER, id)) << id;
    IGrIdClearLive(DDI_ID_BUFFER, 200);  // grows too
    EXPECT_EQ(7u, IGrIdLiveWords(DDI_ID_BUFFER));
    EXPECT_ASSERT(IGrIdMarkLive(DDI_IDS, 0), "type < DDI_IDS");
    IGrIdClearAll();
    EXPECT_EQ(0u, IGrIdLiveWords(DDI_ID_BUFFER));
}

TEST_F(GrIdTest, LookupsFromAnotherThreadMeetRegistration) {
    // Registration on this thread while another looks ids up under the read lock.
    std::atomic<bool> stop{false};
    std::atomic<u32> found{0};
    std::thread reader([&] {
        while (!stop) {
            for (u32 id = 0; id < 64; ++id)
                if (IGrIdFind(DDI_ID_DYNASET, id))
                    ++found;
        }
    });
    std::vector<CTestIdObject*> objects;
    for (int round = 0; round < 200; ++round) {
        for (int i = 0; i < 32; ++i)
            objects.push_back(new CTestIdObject(DDI_ID_DYNASET));
        for (CTestIdObject* object : objects)
            delete object;
        objects.clear();
    }
    stop = true;
    reader.join();
    EXPECT_EQ(nullptr, IGrIdFind(DDI_ID_DYNASET, 0));
}

}  // namespace
