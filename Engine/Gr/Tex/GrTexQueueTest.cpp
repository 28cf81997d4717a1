#include "Engine/Gr/Tex/GrTex.h"
#include "Engine/Gr/Tex/Testing/GrTexTesting.h"

#include "Engine/Gr/Testing/GrTesting.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

using GrTexTesting::CFakeDeviceTextures;

// An operation that records what happens to it.
struct OpLog {
    std::string events;
};
class CRecordingOp final : public CGrTexOp {
public:
    CRecordingOp(OpLog* log, char name, GrDevRect rect, bool ready = true)
        : CGrTexOp(rect), m_log(log), m_name(name), m_ready(ready) {}
    ~CRecordingOp() override { m_log->events += std::string("~") + m_name; }
    bool Process() override {
        m_log->events += m_name;
        return m_finish;
    }
    bool IsReady() const override { return m_ready; }
    void Cancel() override { m_log->events += std::string("c") + m_name; }
    OpLog* m_log;
    char m_name;
    bool m_ready;
    bool m_finish = true;
};

class GrTexQueueTest : public ::testing::Test {
protected:
    void SetUp() override { ImgBltStartup(); }
    void TearDown() override {
        EXPECT_EQ(GrTex2dGetTextureCount(), 0u);
        for (size_t i = 0; i < link.m_records.size(); ++i)
            EXPECT_NE(link.TypeAt(i), u32(DDI_CMD_RELEASE_ID)) << "a release command was queued";
    }
    CGrRecordingLink link;
    CFakeDeviceTextures device;
    Testing::CLogCapture log;
};

TEST_F(GrTexQueueTest, ReadyOnlyWithAnEmptyQueue) {
    CIGrTexture* tex = GrTex2dCreateCpu(GR_FORMAT_ARGB_8888, ImgDims{16, 16}, 0, GR_TEXTURE_CPU_ONLY, 0, 0);
    CIGrTexture2dData* data = GrTex2dGetData(tex);
    OpLog ops;
    data->AddOp(new CRecordingOp(&ops, 'a', GrDevRect{0, 0, 4, 4}));
    EXPECT_TRUE(data->GetFlags() & GR_TEXTURE_INT_READY);
    EXPECT_FALSE(GrTexIsReady(tex));
    ASSERT_EQ(GrTex2dGetOpTargets().size(), 1u);
    GrTex2dProcessOps(data);
    EXPECT_EQ(ops.events, "a~a");
    EXPECT_TRUE(GrTexIsReady(tex));
    EXPECT_TRUE(GrTex2dGetOpTargets().empty());
    tex->Release();
}

TEST_F(GrTexQueueTest, OldestFirstAndOverlapHoldsBack) {
    struct Case {
        const char* name;
        GrDevRect second;
        const char* firstPass;
    };
    // The first operation is not ready; the second runs only when it does not overlap it.
    const Case cases[] = {
        {"disjoint", {8, 8, 12, 12}, "b~b"},
        {"touching right", {4, 0, 8, 4}, "b~b"},
        {"touching below", {0, 4, 4, 8}, "b~b"},
        {"overlapping", {3, 3, 8, 8}, ""},
        {"inside", {1, 1, 2, 2}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CIGrTexture* tex = GrTex2dCreateCpu(GR_FORMAT_ARGB_8888, ImgDims{16, 16}, 0, GR_TEXTURE_CPU_ONLY, 0, 0);
        CIGrTexture2dData* data = GrTex2dGetData(tex);
        OpLog ops;
        auto* a = new CRecordingOp(&ops, 'a', GrDevRect{0, 0, 4, 4}, false);
        data->AddOp(a);
        data->AddOp(new CRecordingOp(&ops, 'b', c.second));
        GrTex2dProcessOps(data);
        EXPECT_EQ(ops.events, c.firstPass);
        a->m_ready = true;
        ops.events.clear();
        GrTex2dProcessOps(data);
        EXPECT_EQ(ops.events, std::string(c.firstPass).empty() ? "a~ab~b" : "a~a");
        EXPECT_TRUE(GrTexIsReady(tex));
        tex->Release();
    }
}

TEST_F(GrTexQueueTest, DestructionCancelsEachOperationOnce) {
    CIGrTexture* tex = GrTex2dCreateCpu(GR_FORMAT_ARGB_8888, ImgDims{16, 16}, 0, GR_TEXTURE_CPU_ONLY, 0, 0);
    OpLog ops;
    auto* a = new CRecordingOp(&ops, 'a', GrDevRect{0, 0, 4, 4});
    a->m_finish = false;
    GrTex2dGetData(tex)->AddOp(a);
    GrTex2dGetData(tex)->AddOp(new CRecordingOp(&ops, 'b', GrDevRect{0, 0, 4, 4}));
    GrTex2dProcessOps(GrTex2dGetData(tex));
    EXPECT_EQ(ops.events, "a");
    tex->Release();
    EXPECT_EQ(ops.events, "aca~acb~b");
    EXPECT_TRUE(GrTex2dGetOpTargets().empty());
}

TEST_F(GrTexQueueTest, OpTargetsMoveToTheEnd) {
    CIGrTexture* t1 = GrTex2dCreateCpu(GR_FORMAT_ARGB_8888, ImgDims{8, 8}, 0, GR_TEXTURE_CPU_ONLY, 0, 0);
    CIGrTexture* t2 = GrTex2dCreateCpu(GR_FORMAT_ARGB_8888, ImgDims{8, 8}, 0, GR_TEXTURE_CPU_ONLY, 0, 0);
    OpLog ops;
    GrTex2dGetData(t1)->AddOp(new CRecordingOp(&ops, 'a', GrDevRect{0, 0, 1, 1}));
    GrTex2dGetData(t2)->AddOp(new CRecordingOp(&ops, 'b', GrDevRect{0, 0, 1, 1}));
    GrTex2dGetData(t1)->AddOp(new CRecordingOp(&ops, 'c', GrDevRect{2, 2, 3, 3}));
    const auto& targets = GrTex2dGetOpTargets();
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0], GrTex2dGetData(t2));
    EXPECT_EQ(targets[1], GrTex2dGetData(t1));
    t1->Release();
    t2->Release();
}

TEST_F(GrTexQueueTest, ActiveHookFollowsTheRemainingCount) {
    static std::vector<std::pair<CIGrTexture2dData*, bool>> s_events;
    s_events.clear();
    GrTex2dSetActiveHook([](CIGrTexture2dData* d, bool active) { s_events.push_back({d, active}); });
    device.refuseUploads = 2;
    u8** bits = static_cast<u8**>(ImgMemAlloc(GR_FORMAT_ARGB_8888, ImgDims{8, 8}, 4));
    CIGrTexture* tex = GrTex2dCreateFromLevels(bits, GR_FORMAT_ARGB_8888, ImgDims{8, 8}, 4, 0, 0, 0);
    GrTex2dUpload(tex, bits, 0, 0, GR_FORMAT_ARGB_8888, GrDevRect{0, 0, 8, 8}, ImgDims{8, 8}, 4);
    CIGrTexture2dData* data = GrTex2dGetData(tex);
    EXPECT_EQ(data->GetRemainingCount(), 2u);
    ASSERT_EQ(s_events.size(), 1u);
    EXPECT_TRUE(s_events[0].second);
    GrTex2dProcessOps(data);
    EXPECT_EQ(data->GetRemainingCount(), 0u);
    ASSERT_EQ(s_events.size(), 2u);
    EXPECT_FALSE(s_events[1].second);
    GrTex2dSetActiveHook(nullptr);
    tex->Release();
    ImgMemFree(bits);
}

TEST_F(GrTexQueueTest, PendingCursorAppliedWhenStorageArrives) {
    // A device texture stands in for one still loading: it is not ready until its upload.
    CIGrTexture* loading = GrTex2dCreate(GR_FORMAT_ARGB_8888, ImgDims{32, 32}, 0, GR_TEXTURE_NOT_READY_ON_CREATE, 0, 0);
    (void)loading;
    loading->Release();

    u8** bits = static_cast<u8**>(ImgMemAlloc(GR_FORMAT_ARGB_8888, ImgDims{32, 32}, 1));
    for (u32 i = 0; i < 32 * 32 * 4; ++i)
        bits[0][i] = u8(i * 3);
    CIGrTexture* cursor = GrTex2dCreateCpu(GR_FORMAT_ARGB_8888, ImgDims{32, 32}, 1,
                                           GR_TEXTURE_CURSOR | GR_TEXTURE_CPU_ONLY | GR_TEXTURE_DISABLE_MIP_MAPPING | GR_TEXTURE_NOT_READY_ON_CREATE, 0, 0);
    EXPECT_FALSE(GrTexIsReady(cursor));
    GrTex2dSetCursor(cursor, 5, 6);
    EXPECT_EQ(device.Count("SetCursor"), 0u);
    // Storage arrives through the CPU path of the cursor texture.
    CIGrTexture2dData* data = GrTex2dGetData(cursor);
    u8** own = data->GetBits();
    data->m_bits = nullptr;
    bool rejected = false;
    ASSERT_TRUE(data->Init(bits, GR_FORMAT_ARGB_8888, ImgDims{32, 32}, 1, 1, true, &rejected, 0, 0));
    ImgMemFree(own);
    EXPECT_EQ(device.Count("SetCursor"), 1u);
    EXPECT_EQ(device.cursorW, 32u);
    EXPECT_EQ(device.hotX, 5u);
    EXPECT_EQ(device.hotY, 6u);
    EXPECT_EQ(std::memcmp(device.cursorPixels.data(), bits[0], 4096), 0);
    // Cleared at once with no texture.
    GrTex2dSetCursor(nullptr, 9, 9);
    EXPECT_TRUE(device.cursorPixels.empty());
    EXPECT_EQ(device.cursorFormat, u32(GR_FORMATS));
    EXPECT_EQ(device.cursorW + device.cursorH + device.hotX + device.hotY, 0u);
    cursor->Release();
}

TEST_F(GrTexQueueTest, DestructorClearsThePendingCursor) {
    CIGrTexture* cursor = GrTex2dCreateCpu(GR_FORMAT_ARGB_8888, ImgDims{32, 32}, 1,
                                           GR_TEXTURE_CURSOR | GR_TEXTURE_CPU_ONLY | GR_TEXTURE_DISABLE_MIP_MAPPING | GR_TEXTURE_NOT_READY_ON_CREATE, 0, 0);
    GrTex2dSetCursor(cursor, 1, 1);
    cursor->Release();
    // A new texture at the same address must not be taken for the pending cursor.
    CIGrTexture* next = GrTex2dCreateFromLevels(nullptr, GR_FORMAT_ARGB_8888, ImgDims{32, 32}, 1,
                                                GR_TEXTURE_CURSOR, 0, 0);
    EXPECT_EQ(device.Count("SetCursor"), 0u);
    next->Release();
}

TEST_F(GrTexQueueTest, HandleLifeAndOwners) {
    CIGrTexture* tex = GrTex2dCreate(GR_FORMAT_ARGB_8888, ImgDims{8, 8}, 0, 0, 0, 0);
    CIGrTexture2dData* data = GrTex2dGetData(tex);
    EXPECT_EQ(data->GetOwnerCount(), 1u);
    EXPECT_EQ(data->GetSharedHandle(), tex);
    EXPECT_ASSERT(GrTexCreateHandle(data, true), "!m_readOnlyTexture");
    // The failed second shared owner still counted; give it back.
    data->RemoveOwner(nullptr);
    CIGrTexture* second = GrTexCreateHandle(data, false);
    second->AddRef();
    EXPECT_EQ(data->GetOwnerCount(), 2u);
    EXPECT_EQ(GrTexGetStamp(), 0u);
    EXPECT_EQ(IGrTextureGetType(tex), u32(DDI_TEXTURE_2D));
    EXPECT_TRUE(GrTex2dSameData(tex, second));

    static std::vector<std::pair<void*, u32>> s_calls;
    s_calls.clear();
    int marker = 0;
    GrTexSetReleaseCallback(second, [](void* c) { s_calls.push_back({c, 0}); }, &marker);
    second->Release();
    ASSERT_EQ(s_calls.size(), 1u);
    EXPECT_EQ(s_calls[0].first, &marker);
    EXPECT_EQ(data->GetOwnerCount(), 1u);

    const u32 id = GrTexGetId(tex);
    GrDevTexture* dev = GrTexGetDeviceTexture(tex);
    tex->Release();
    EXPECT_EQ(GrTex2dGetTextureCount(), 0u);
    EXPECT_EQ(device.Last("Release")->args[0], u64(reinterpret_cast<uintptr_t>(dev)));
    EXPECT_EQ(device.Last("Unbind")->args[0], id);
    EXPECT_FALSE(IGrIdIsLive(DDI_ID_TEXTURE, id));
    EXPECT_EQ(IGrIdFind(DDI_ID_TEXTURE, id), nullptr);
    // The id and the handle object are reused.
    CIGrTexture* again = GrTex2dCreate(GR_FORMAT_ARGB_8888, ImgDims{8, 8}, 0, 0, 0, 0);
    EXPECT_EQ(GrTexGetId(again), id);
    EXPECT_EQ(again, tex);  // last freed, first reused
    again->Release();
}

TEST_F(GrTexQueueTest, ReleaseCallbackRunsBeforeTheDataLosesItsOwner) {
    CIGrTexture* tex = GrTex2dCreate(GR_FORMAT_ARGB_8888, ImgDims{8, 8}, 0, 0, 0, 0);
    static u32 s_countAtCallback = 99;
    static int s_runs = 0;
    GrTexSetReleaseCallback(tex, [](void*) {
        s_countAtCallback = GrTex2dGetTextureCount();
        ++s_runs;
    }, nullptr);
    tex->Release();
    EXPECT_EQ(s_runs, 1);
    EXPECT_EQ(s_countAtCallback, 1u);
}

TEST_F(GrTexQueueTest, DimsQueries) {
    CIGrTexture* tex = GrTex2dCreate(GR_FORMAT_ARGB_8888, ImgDims{16, 8}, 0, 0x200, 0, 0);
    const ImgDims fb = GrTexGetDimsOr(tex, ImgDims{3, 5});
    EXPECT_EQ(fb.x, 3u);
    EXPECT_EQ(fb.y, 5u);
    CIGrTexture* plain = GrTex2dCreate(GR_FORMAT_ARGB_8888, ImgDims{16, 8}, 0, 0, 0, 0);
    EXPECT_EQ(GrTexGetDimsOr(plain, ImgDims{3, 5}).x, 16u);
    ImgDims d;
    EXPECT_TRUE(GrTexGetDims(plain, &d));
    EXPECT_EQ(d.y, 8u);
    EXPECT_ASSERT(GrTexGetDims(nullptr, &d), "texturePtr");
    EXPECT_ASSERT(GrTexCreateHandle(nullptr, false), "data");
    tex->Release();
    plain->Release();
}

// Texture data of the other kinds, as the shared interface sees them.
class CKindData final : public CIGrTextureData {
public:
    explicit CKindData(u32 kind) : m_kind(kind) {}
    void AddOwner(CIGrTexture*, bool) override { AddRef(); }
    void RemoveOwner(CIGrTexture*) override { Release(); }
    void GetDims(u32 dims[3]) const override { dims[0] = dims[1] = dims[2] = 4; }
    bool GetName(wchar*, u32) const override { return false; }
    u32 GetFlags() const override { return 0; }
    u32 GetFormat() const override { return GR_FORMAT_ARGB_8888; }
    u32 GetKind() const override { return m_kind; }
    bool IsReady() const override { return true; }
    bool IsLocked() const override { return false; }
    u8* Lock(u32*, GrTexLockCallback, void*) override { return nullptr; }
    void CopyToImage(void**, u32*, ImgDims*, u32*) const override {}
    void InvokeLockCallback() override {}
    void Unlock(const GrDevRect*, u32) override {}
    u32 m_kind;
};

TEST_F(GrTexQueueTest, KindOfEachDataKind) {
    for (u32 kind : {u32(DDI_TEXTURE_CUBE), u32(DDI_TEXTURE_3D)}) {
        auto* data = new CKindData(kind);
        CIGrTexture* h = GrTexCreateHandle(data, false);
        h->AddRef();
        EXPECT_EQ(IGrTextureGetType(h), kind);
        EXPECT_EQ(GrTexGetDeviceTexture(h), nullptr);
        EXPECT_ASSERT(GrTex2dIsPlaceholder(h), "IGrTextureGetType(texturePtr) == DDI_TEXTURE_2D");
        h->Release();
    }
}

TEST_F(GrTexQueueTest, FanOutInKindOrder) {
    static std::string s_order;
    s_order.clear();
    static const GrTexKindHooks k2d{[] { s_order += "i2"; }, [] { s_order += "u2"; }, [] { s_order += "s2"; }};
    static const GrTexKindHooks kVol{[] { s_order += "iv"; }, [] { s_order += "uv"; }, [] { s_order += "sv"; }};
    static const GrTexKindHooks kCube{[] { s_order += "ic"; }, [] { s_order += "uc"; }, [] { s_order += "sc"; }};
    // Registered out of order; run in kind order.
    GrTexSetKindHooks(GR_TEX_KIND_CUBE, &kCube);
    GrTexSetKindHooks(GR_TEX_KIND_2D, &k2d);
    GrTexSetKindHooks(GR_TEX_KIND_VOLUME, &kVol);
    GrTexInit();
    GrTexUpdateFiles();
    GrTexShutdown();
    EXPECT_EQ(s_order, "i2ivicu2uvucs2svsc");
    for (u32 k = 0; k < GR_TEX_KINDS; ++k)
        GrTexSetKindHooks(k, nullptr);
}

TEST_F(GrTexQueueTest, LockCallbackRacedByTheRenderThreadRunsOnce) {
    CIGrTexture* tex = GrTex2dCreate(GR_FORMAT_ARGB_8888, ImgDims{8, 8}, 0, 0, 0, 0);
    const u32 id = GrTexGetId(tex);
    constexpr int ROUNDS = 200;
    std::vector<std::atomic<int>> runs(2 * ROUNDS);
    auto callback = [](void* c) { static_cast<std::atomic<int>*>(c)->fetch_add(1); };
    for (int round = 0; round < ROUNDS; ++round) {
        // The render thread's notification against the main thread's own invocation: exactly once.
        u32 pitch;
        ASSERT_NE(GrTexLock(tex, &pitch, callback, &runs[2 * round]), nullptr);
        std::atomic<bool> go{false};
        std::thread render([&] {
            while (!go.load())
                ;
            GrTexInvokeLockCallbackById(id);
        });
        go.store(true);
        GrTex2dGetData(tex)->InvokeLockCallback();
        render.join();
        EXPECT_EQ(runs[2 * round].load(), 1) << round;
        GrTexUnlock(tex, nullptr, 0);

        // Against the unlock, which forgets it: at most once, never after the unlock returned.
        ASSERT_NE(GrTexLock(tex, &pitch, callback, &runs[2 * round + 1]), nullptr);
        std::thread render2([&] { GrTexInvokeLockCallbackById(id); });
        GrTexUnlock(tex, nullptr, 0);
        render2.join();
        const int seen = runs[2 * round + 1].load();
        EXPECT_LE(seen, 1) << round;
        GrTex2dGetData(tex)->InvokeLockCallback();
        EXPECT_EQ(runs[2 * round + 1].load(), seen);
    }
    tex->Release();
}

}  // namespace
