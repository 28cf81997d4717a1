#include "Engine/Gr/Dx9/Dx9Ddi.h"

#include "Core/Platform/Thread.h"
#include "Engine/Gr/GrRingBuffer.h"
#include "Platform/Direct3D9/D3d9.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace {

// Records built into one byte block.
struct CmdBlock {
    std::vector<u8> bytes;
    void Add(u32 type, u32 value = 0, u32 size = 16) {
        size_t at = bytes.size();
        bytes.resize(at + size);
        u32 words[4] = {size, type, value, 0};
        std::memcpy(bytes.data() + at, words, size < 16 ? size : 16);
    }
    u32 Size() const { return u32(bytes.size()); }
};

struct HandlerLog {
    std::vector<std::pair<u32, u32>> calls;  // type, value
    std::vector<u32> threads;
    std::atomic<u32> count{0};
};
HandlerLog* s_handlerLog = nullptr;

u32 LoggingHandler(DxContext*, const DdiCmd* cmd) {
    u32 value;
    std::memcpy(&value, reinterpret_cast<const u8*>(cmd) + 8, 4);
    s_handlerLog->calls.push_back({cmd->type, value});
    s_handlerLog->threads.push_back(ThreadGetCurrentId());
    s_handlerLog->count++;
    return value;  // the record's word is its result
}

struct DdiTest : ::testing::Test {
    HandlerLog log;
    void SetUp() override {
        s_handlerLog = &log;
        for (u32 type : {2u, 20u, 24u, 29u, 53u})
            IDxDdiSetHandler(type, LoggingHandler);
        IDxSetRenderThreadEnabled(true);
    }
    void TearDown() override {
        if (IDxGetContext())
            Destroy();
        for (u32 type = 0; type < DDI_CMDS; ++type)
            IDxDdiSetHandler(type, nullptr);
        for (u32 type = 0; type < DDI_IDS; ++type)
            IDxDdiSetReleaseHandler(type, nullptr);
        IDxSetRenderThreadEnabled(true);
        s_handlerLog = nullptr;
    }
    u32 Create(u32 initFlags) {
        DdiCmdCreate create{};
        create.header = {sizeof(create), DDI_CMD_CREATE};
        create.initFlags = initFlags;
        return IDxDdiExecute(sizeof(create), &create);
    }
    u32 Destroy() {
        DdiCmd destroy{8, DDI_CMD_DESTROY};
        return IDxDdiExecute(sizeof(destroy), &destroy);
    }
};

TEST_F(DdiTest, UnknownTypesReturn10AndTheNextRecordStillRuns) {
    CmdBlock block;
    block.Add(57);
    block.Add(2, 0);
    EXPECT_EQ(0u, IDxDdiExecute(block.Size(), block.bytes.data()));
    ASSERT_EQ(1u, log.calls.size());
    EXPECT_EQ(2u, log.calls[0].first);
    for (u32 unknown : {6u, 57u, 1000u}) {
        CmdBlock tail;
        tail.Add(2, 7);
        tail.Add(unknown);
        EXPECT_EQ(u32(DDI_UNKNOWN_COMMAND), IDxDdiExecute(tail.Size(), tail.bytes.data()))
            << unknown;
    }
    // Device loss and driver errors are no failure of the loop.
    CmdBlock lost;
    lost.Add(2, DDI_DEVICE_LOST);
    EXPECT_EQ(0u, IDxDdiExecute(lost.Size(), lost.bytes.data()));
    lost.Add(2, DDI_FAILED);
    EXPECT_EQ(u32(DDI_FAILED), IDxDdiExecute(lost.Size(), lost.bytes.data()));
}

TEST_F(DdiTest, DrawRecordsOutsideABatchAssertAndABatchSkipsItsSpan) {
    for (u32 type = DDI_CMD_BATCH_FIRST; type <= DDI_CMD_BATCH_LAST; ++type) {
        CmdBlock block;
        block.Add(type, 5);
        u32 result = 99;
        EXPECT_ASSERT_RETURNS(result = IDxDdiExecute(block.Size(), block.bytes.data()),
                              "Encountered draw command outside of draw batch");
        EXPECT_EQ(0u, result) << type;
    }
    EXPECT_TRUE(log.calls.empty());

    ASSERT_EQ(0u, Create(DDI_INIT_SINGLE_THREAD));
    // A batch of 16 + 2 x 16 bytes whose inner records (a draw record and a clear) are the
    // batch handler's, then a record behind it.
    CmdBlock block;
    block.Add(DDI_CMD_DRAW_BATCH, 3, 48);
    std::vector<u8> inner;
    CmdBlock innerBlock;
    innerBlock.Add(31, 0);
    innerBlock.Add(2, 0);
    std::memcpy(block.bytes.data() + 16, innerBlock.bytes.data(), 32);
    block.Add(24, 4);
    EXPECT_EQ(4u, IDxDdiExecute(block.Size(), block.bytes.data()));
    ASSERT_EQ(2u, log.calls.size());
    EXPECT_EQ(std::make_pair(29u, 3u), log.calls[0]);
    EXPECT_EQ(std::make_pair(24u, 4u), log.calls[1]);
    // A lost device skips the batch unexecuted, unless a scene is open.
    IDxGetContext()->lost = true;
    EXPECT_EQ(4u, IDxDdiExecute(block.Size(), block.bytes.data()));
    EXPECT_EQ(3u, log.calls.size());
    IDxGetContext()->sceneOpen = true;
    IDxDdiExecute(block.Size(), block.bytes.data());
    EXPECT_EQ(5u, log.calls.size());
}

TEST_F(DdiTest, WithTheRenderThreadOffBothIdsAreTheMainThread) {
    EXPECT_EQ(0u, Create(DDI_INIT_SINGLE_THREAD));
    EXPECT_FALSE(IDxIsRenderThreadEnabled());
    EXPECT_EQ(ThreadGetCurrentId(), IDx9::s_mainThreadId.load());
    EXPECT_EQ(IDx9::s_mainThreadId.load(), IDx9::s_renderThreadId.load());
    IDxAssertRenderThread();
    IDxAssertMainThread();
    // Queued records run at once.
    CmdBlock block;
    block.Add(2, 0);
    IDxDdiSubmit(block.bytes.data(), block.Size());
    EXPECT_EQ(1u, log.calls.size());
    // A reserved batch runs at its commit.
    auto* batch = static_cast<u8*>(IDxDdiReserveBatch(16));
    ASSERT_NE(nullptr, batch);
    std::memcpy(batch, block.bytes.data(), 16);
    IDxDdiCommitBatch(batch);
    EXPECT_EQ(2u, log.calls.size());
    EXPECT_EQ(0u, Destroy());
    EXPECT_EQ(0u, IDx9::s_mainThreadId.load());
    EXPECT_EQ(0u, IDx9::s_renderThreadId.load());
    EXPECT_EQ(nullptr, IDxGetContext());
    // Without an interface object nothing is queued.
    IDxDdiSubmit(block.bytes.data(), block.Size());
    EXPECT_EQ(nullptr, IDxDdiReserveBatch(16));
    EXPECT_EQ(2u, log.calls.size());
}

TEST_F(DdiTest, TheRenderThreadRunsQueuedRecordsInOrder) {
    ASSERT_EQ(0u, Create(0));
    const u32 mainId = ThreadGetCurrentId();
    const u32 renderId = IDx9::s_renderThreadId;
    EXPECT_NE(0u, renderId);
    EXPECT_NE(mainId, renderId);
    EXPECT_EQ(renderId, Testing::FindThread("RenderThread"));
    EXPECT_ASSERT(IDxAssertRenderThread(),
                  "(IDx9::s_renderThreadId == ThreadGetCurrentId()) || !IDx9::s_renderThreadId");
    constexpr u32 COUNT = 20000;
    for (u32 n = 0; n < COUNT; ++n) {
        CmdBlock block;
        block.Add(2, 0);
        block.Add(24, n % 2 ? 0 : 0);
        std::memcpy(block.bytes.data() + 12, &n, 4);  // the sequence in the spare word
        IDxDdiSubmit(block.bytes.data(), block.Size());
    }
    IDxDdiWaitIdle();
    ASSERT_EQ(2 * COUNT, log.calls.size());
    for (u32 i = 0; i < log.calls.size(); ++i) {
        EXPECT_EQ(i % 2 ? 24u : 2u, log.calls[i].first);
        EXPECT_EQ(renderId, log.threads[i]);
    }
    // Another thread may not submit.
    std::thread other([] {
        CmdBlock block;
        block.Add(2, 0);
        EXPECT_ASSERT(IDxDdiSubmit(block.bytes.data(), block.Size()),
                      "(IDx9::s_mainThreadId == ThreadGetCurrentId()) || !IDx9::s_mainThreadId");
    });
    other.join();
    EXPECT_EQ(0u, Destroy());
    // The joined thread leaves the system's list as it finishes exiting.
    EXPECT_TRUE(Testing::WaitUntil([] { return Testing::FindThread("RenderThread") == 0; }));
}

TEST_F(DdiTest, ReleaseIdGoesToTheTypesHandler) {
    static std::vector<std::pair<u32, u32>> released;
    released.clear();
    for (u32 type : {4u, 6u, 10u, 11u})
        IDxDdiSetReleaseHandler(type, [](DxContext*, u32 idType, u32 id) {
            released.push_back({idType, id});
        });
    for (u32 type : {4u, 6u, 10u, 11u}) {
        DdiCmdReleaseId cmd{{sizeof(DdiCmdReleaseId), DDI_CMD_RELEASE_ID}, type, type + 100};
        EXPECT_EQ(0u, IDxDdiExecute(sizeof(cmd), &cmd));
    }
    ASSERT_EQ(4u, released.size());
    EXPECT_EQ(std::make_pair(10u, 110u), released[2]);
    DdiCmdReleaseId texture{{sizeof(DdiCmdReleaseId), DDI_CMD_RELEASE_ID}, DDI_ID_TEXTURE, 1};
    EXPECT_ASSERT_RETURNS(IDxDdiExecute(sizeof(texture), &texture),
                          "release.idType != DDI_ID_TEXTURE");
    DdiCmdReleaseId model{{sizeof(DdiCmdReleaseId), DDI_CMD_RELEASE_ID}, DDI_ID_MODEL, 1};
    EXPECT_ASSERT_RETURNS(IDxDdiExecute(sizeof(model), &model),
                          "No valid case for switch variable 'cmd.type'");
    EXPECT_EQ(4u, released.size());
}

TEST_F(DdiTest, AFailedCreationLeavesNothingBehind) {
    IDxDdiSetHandler(DDI_CMD_CREATE, [](DxContext*, const DdiCmd*) { return u32(DDI_NOT_AVAILABLE); });
    EXPECT_EQ(u32(DDI_NOT_AVAILABLE), Create(0));
    EXPECT_EQ(nullptr, IDxGetContext());
    EXPECT_EQ(0u, IDx9::s_mainThreadId.load());
    EXPECT_EQ(0u, IDx9::s_renderThreadId.load());
}

// A query that stays pending; each poll moves the fake clock on.
class CPendingQuery final : public IDirect3DQuery9 {
public:
    explicit CPendingQuery(Testing::CFakeClock* clock, u32 readyAfter = 0xFFFFFFFF, u32 value = 0)
        : m_clock(clock), m_readyAfter(readyAfter), m_value(value) {}
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override { return --m_refs; }
    D3DQUERYTYPE GetType() override { return D3DQUERYTYPE_OCCLUSION; }
    DWORD GetDataSize() override { return 4; }
    HRESULT Issue(DWORD) override { return D3D_OK; }
    HRESULT GetData(void* data, DWORD size, DWORD) override {
        ++m_polls;
        m_clock->AdvanceMs(10);
        if (m_polls < m_readyAfter)
            return S_FALSE;
        if (size == 4)
            std::memcpy(data, &m_value, 4);
        return S_OK;
    }
    Testing::CFakeClock* m_clock;
    u32 m_readyAfter;
    u32 m_value;
    u32 m_polls = 0;
    u32 m_refs = 1;
};

TEST_F(DdiTest, AFrameWaitsAtMostOneSecondForItsPendingQueries) {
    Testing::CFakeClock clock;
    ASSERT_EQ(0u, Create(DDI_INIT_SINGLE_THREAD));
    IDxGetContext()->frame = 5;
    CPendingQuery first(&clock), second(&clock), ready(&clock, 3, 42);
    i32 a = IDxDdiQueryAdd(), b = IDxDdiQueryAdd(), c = IDxDdiQueryAdd(), empty = IDxDdiQueryAdd();
    EXPECT_EQ(1, a) << "entry 0 is reserved";
    *IDxGetQuerySlot(a) = &first;
    *IDxGetQuerySlot(b) = &second;
    *IDxGetQuerySlot(c) = &ready;

    u32 out = 7;
    EXPECT_FALSE(IDxDdiQueryGetResult(-1, &out, true));
    EXPECT_EQ(7u, out);
    EXPECT_FALSE(IDxDdiQueryGetResult(empty, &out, true));
    EXPECT_EQ(0xFFFFFFFFu, out);
    // Not waiting: a pending query answers 0 at once.
    EXPECT_FALSE(IDxDdiQueryGetResult(a, &out, false));
    EXPECT_EQ(0u, out);
    EXPECT_EQ(1u, first.m_polls);
    // A ready query answers its value.
    EXPECT_TRUE(IDxDdiQueryGetResult(c, &out, true));
    EXPECT_EQ(42u, out);

    // The first pending query of the frame waits a full second of the clock, then fails.
    first.m_polls = 0;
    out = 7;
    EXPECT_FALSE(IDxDdiQueryGetResult(a, &out, true));
    EXPECT_EQ(100u, first.m_polls);
    EXPECT_EQ(7u, out);
    // The next one in the same frame answers 0 at once.
    EXPECT_TRUE(IDxDdiQueryGetResult(b, &out, true));
    EXPECT_EQ(0u, out);
    EXPECT_EQ(1u, second.m_polls);
    // So does a query that becomes ready in that frame.
    ready.m_polls = 0;
    EXPECT_TRUE(IDxDdiQueryGetResult(c, &out, true));
    EXPECT_EQ(0u, out);
    // The next frame waits again.
    IDxGetContext()->frame = 6;
    second.m_polls = 0;
    EXPECT_FALSE(IDxDdiQueryGetResult(b, &out, true));
    EXPECT_EQ(100u, second.m_polls);
    for (i32 index : {a, b, c})
        *IDxGetQuerySlot(index) = nullptr;
}

struct PayloadLog {
    std::vector<DdiCmdPointLight> lights;
    std::vector<DdiCmdQuery> queries;
};
PayloadLog* s_payloads = nullptr;

TEST_F(DdiTest, LightAndQueryRecordsCarryTheirPayloadsToTheRenderThread) {
    PayloadLog payloads;
    s_payloads = &payloads;
    IDxDdiSetHandler(DDI_CMD_SET_POINT_LIGHT, [](DxContext*, const DdiCmd* cmd) {
        DdiCmdPointLight light;
        std::memcpy(&light, cmd, sizeof(light));
        s_payloads->lights.push_back(light);
        return u32(DDI_OK);
    });
    for (u32 type : {u32(DDI_CMD_QUERY_BEGIN), u32(DDI_CMD_QUERY_GET)}) {
        IDxDdiSetHandler(type, [](DxContext*, const DdiCmd* cmd) {
            DdiCmdQuery query;
            std::memcpy(&query, cmd, sizeof(query));
            s_payloads->queries.push_back(query);
            if (cmd->type == DDI_CMD_QUERY_GET)
                *query.countOut = 77;
            return u32(DDI_OK);
        });
    }
    ASSERT_EQ(0u, Create(0));
    const u32 record[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    IDxDdiGetFunctions()->SetPointLight(3, record);
    i32 index = IDxDdiQueryAdd();
    IDxDdiQueryBegin(index);  // an empty slot: 48 (no effect) goes first
    IDxDdiQueryBegin(-1);     // nothing
    u32 count = 0;
    IDxDdiQueryGetQueued(index, &count);
    IDxDdiWaitIdle();
    ASSERT_EQ(1u, payloads.lights.size());
    EXPECT_EQ(sizeof(DdiCmdPointLight), payloads.lights[0].header.size);
    EXPECT_EQ(3u, payloads.lights[0].slot);
    EXPECT_EQ(8u, payloads.lights[0].words[7]);
    ASSERT_EQ(2u, payloads.queries.size());
    EXPECT_EQ(IDxGetQuerySlot(index), payloads.queries[0].slot);
    EXPECT_EQ(u32(DDI_CMD_QUERY_GET), payloads.queries[1].header.type);
    EXPECT_EQ(77u, count);
    s_payloads = nullptr;
}

DdiCmdOcclusionGeometry s_geometry;

TEST_F(DdiTest, OcclusionGeometryCarriesTheDebugMatrixAndWaits) {
    IDxDdiSetHandler(DDI_CMD_OCCLUSION_GEOMETRY, [](DxContext*, const DdiCmd* cmd) {
        std::memcpy(&s_geometry, cmd, sizeof(s_geometry));
        return u32(DDI_OK);
    });
    ASSERT_EQ(0u, Create(0));
    f32 a[16] = {}, b[16] = {};
    for (int i = 0; i < 4; ++i) {
        a[i * 5] = 2.0f;
        b[i * 5] = 3.0f;
    }
    b[12] = 1.0f;  // a translation row
    IDxDdiGetFunctions()->SetDebugMatrix(a, b);
    const f32* m = IDxDdiGetDebugMatrix();
    EXPECT_EQ(6.0f, m[0]);
    EXPECT_EQ(2.0f, m[12]);
    const u32 indices[3] = {0, 1, 2};
    const f32 vertices[9] = {};
    IDxDdiDrawOcclusionGeometry(3, vertices, 3, indices);
    // Executed before the call returned.
    EXPECT_EQ(vertices, s_geometry.vertices);
    EXPECT_EQ(indices, s_geometry.indices);
    EXPECT_EQ(3u, s_geometry.indexCount);
    EXPECT_EQ(6.0f, s_geometry.matrix[0]);
    EXPECT_EQ(nullptr, IDxDdiGetFunctions()->DrawLines) << "the draw module's slot";
}

TEST_F(DdiTest, QuerySlotsStayPutWhileQueriesAreAdded) {
    ASSERT_EQ(0u, Create(DDI_INIT_SINGLE_THREAD));
    i32 first = IDxDdiQueryAdd();
    IDirect3DQuery9** slot = IDxGetQuerySlot(first);
    for (int i = 0; i < 500; ++i)
        IDxDdiQueryAdd();
    EXPECT_EQ(slot, IDxGetQuerySlot(first));
    EXPECT_EQ(nullptr, IDxGetQuerySlot(-1));
    EXPECT_EQ(nullptr, IDxGetQuerySlot(100000));
}

}  // namespace
