// Engine/Gr/Dx9/Dx9Ddi.cpp
// Sections: thread identities and handler tables; the interface object (query slots, ring,
// render thread); execution and dispatch; queued and synchronous submission; queries.
//
// Query slots live in chunks of 64 that never move, so the slot pointers carried by queued
// records stay valid while the main thread adds queries; the chunk table is fixed in size.
#include "Engine/Gr/Dx9/Dx9Ddi.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Thread.h"
#include "Core/Platform/Time.h"
#include "Engine/Gr/GrRingBuffer.h"
#include "Platform/Direct3D9/D3d9.h"

#include <cstring>

std::atomic<u32> IDx9::s_mainThreadId{0};
std::atomic<u32> IDx9::s_renderThreadId{0};

namespace {

constexpr u32 QUERY_CHUNKS = DDI_QUERY_MAX / DDI_QUERY_GROW_STEP;
constexpr u32 QUERY_POLLS = 1000000;
constexpr u32 NO_FRAME = 0xFFFFFFFF;

DxCmdHandler s_handlers[DDI_CMDS];
DxReleaseIdHandler s_releaseHandlers[DDI_IDS];
std::atomic<bool> s_renderThreadEnabled{true};
DxContext* s_dxContext = nullptr;
CDxDdi* s_ddi = nullptr;

}  // namespace

class CDxDdi {
public:
    CDxDdi() {
        std::memset(m_debugMatrix, 0, sizeof(m_debugMatrix));
        for (int i = 0; i < 4; ++i)
            m_debugMatrix[i * 5] = 1.0f;
        m_secondsPerTick = 1.0 / f64(TimeGetPerfFrequency());
        m_queryCount = 1;  // entry 0 is reserved
        m_ring = GrRingBufferCreate(DDI_RING_BYTES);
    }
    ~CDxDdi() {
        for (auto& chunk : m_chunks)
            delete[] chunk.load(std::memory_order_relaxed);
    }

    IDirect3DQuery9** Slot(i32 index) {
        if (index < 0 || u32(index) >= m_queryCount.load(std::memory_order_acquire))
            return nullptr;
        IDirect3DQuery9** chunk = m_chunks[u32(index) / DDI_QUERY_GROW_STEP].load(
            std::memory_order_acquire);
        return chunk ? &chunk[u32(index) % DDI_QUERY_GROW_STEP] : nullptr;
    }

    i32 AddSlot() {
        u32 index = m_queryCount.load(std::memory_order_relaxed);
        ASSERT(index < DDI_QUERY_MAX);
        if (index >= DDI_QUERY_MAX)
            return -1;
        auto& chunk = m_chunks[index / DDI_QUERY_GROW_STEP];
        if (!chunk.load(std::memory_order_relaxed))
            chunk.store(new IDirect3DQuery9*[DDI_QUERY_GROW_STEP](), std::memory_order_release);
        m_queryCount.store(index + 1, std::memory_order_release);
        return i32(index);
    }

    u32 QueryCount() const { return m_queryCount.load(std::memory_order_relaxed); }

    f64 m_secondsPerTick;
    u32 m_timedOutFrame = NO_FRAME;
    f32 m_debugMatrix[16];
    i32 m_finishQuery = -1;
    GrRingBuffer* m_ring;
    CThread* m_thread = nullptr;

private:
    std::atomic<IDirect3DQuery9**> m_chunks[QUERY_CHUNKS] = {};
    std::atomic<u32> m_queryCount{0};
};

namespace {

u32 RenderThreadProc(IThreadContext* context, void* param) {
    auto* ddi = static_cast<CDxDdi*>(param);
    ASSERT(!IDx9::s_renderThreadId);
    IDx9::s_renderThreadId = ThreadGetCurrentId();
    for (;;) {
        u32 wake = context->WaitForWake(SYNC_INFINITE);
        while (ddi->m_ring->Poll()) {
            u32 bytes = 0;
            void* data = ddi->m_ring->Peek(&bytes);
            if (bytes)
                IDxDdiExecute(bytes, data);
            ddi->m_ring->Consume();
        }
        if (wake == THREAD_WAKE_STOP)
            break;
    }
    return 0;
}

void MakeDdi() {
    auto* ddi = new CDxDdi;
    s_ddi = ddi;
    if (s_renderThreadEnabled) {
        CThread* thread = nullptr;
        if (ThreadCreate(RenderThreadProc, ddi, u"RenderThread", &thread)) {
            ddi->m_thread = thread;
            ThreadRoleSet(THREAD_ROLE_RENDER, thread->GetThreadId());
            // The thread records its own id first thing; the creator waits for nothing else.
            while (!IDx9::s_renderThreadId)
                ThreadSleep(0);
            return;
        }
        s_renderThreadEnabled = false;
    }
    ASSERT(!IDx9::s_renderThreadId);
    IDx9::s_renderThreadId = ThreadGetCurrentId();
}

void ReleaseQuery(IDirect3DQuery9** slot) {
    if (slot && *slot) {
        (*slot)->Release();
        *slot = nullptr;
    }
}

void DeleteDdi() {
    CDxDdi* ddi = s_ddi;
    IDxDdiWaitIdle();
    for (u32 i = ddi->QueryCount(); i-- > 0;)
        ReleaseQuery(ddi->Slot(i32(i)));
    if (ddi->m_thread) {
        ddi->m_thread->StopAndJoin();
        ddi->m_thread->Release();
        ddi->m_thread = nullptr;
        ThreadRoleSet(THREAD_ROLE_RENDER, 0);
    }
    ddi->m_ring->Release();
    s_ddi = nullptr;
    delete ddi;
}

u32 CallHandler(u32 type, const DdiCmd* cmd) {
    DxCmdHandler handler = s_handlers[type];
    return handler ? handler(s_dxContext, cmd) : u32(DDI_UNKNOWN_COMMAND);
}

u32 Create(const DdiCmd* cmd) {
    ASSERT(!s_dxContext);
    if (s_dxContext)
        return DDI_CREATE_FAILED;
    ASSERT(!IDx9::s_mainThreadId);
    IDx9::s_mainThreadId = ThreadGetCurrentId();
    DdiCmdCreate create{};
    std::memcpy(&create, cmd, cmd->size < sizeof(create) ? cmd->size : sizeof(create));
    if (create.initFlags & DDI_INIT_SINGLE_THREAD)
        s_renderThreadEnabled = false;
    s_dxContext = new DxContext{};
    u32 result = s_handlers[DDI_CMD_CREATE] ? s_handlers[DDI_CMD_CREATE](s_dxContext, cmd) : DDI_OK;
    if (result != DDI_OK) {
        delete s_dxContext;
        s_dxContext = nullptr;
        IDx9::s_mainThreadId = 0;
        return result;
    }
    MakeDdi();
    return DDI_OK;
}

u32 Destroy(const DdiCmd* cmd) {
    if (s_ddi)
        DeleteDdi();
    u32 result = s_handlers[DDI_CMD_DESTROY] ? s_handlers[DDI_CMD_DESTROY](s_dxContext, cmd) : DDI_OK;
    ASSERT(s_dxContext);
    delete s_dxContext;
    s_dxContext = nullptr;
    IDx9::s_mainThreadId = 0;
    IDx9::s_renderThreadId = 0;
    return result;
}

u32 ReleaseId(const DdiCmd* cmd) {
    DdiCmdReleaseId release{};
    std::memcpy(&release, cmd, cmd->size < sizeof(release) ? cmd->size : sizeof(release));
    switch (release.idType) {
    case DDI_ID_GEOSET:
    case DDI_ID_BUFFER:
    case DDI_ID_PERF_GRAPH:
    case DDI_ID_SHADER:
        if (DxReleaseIdHandler handler = s_releaseHandlers[release.idType])
            handler(s_dxContext, release.idType, release.id);
        break;
    case DDI_ID_TEXTURE:
        // Textures are released through their own path.
        ASSERT(release.idType != DDI_ID_TEXTURE);
        break;
    default:
        ASSERT_TEXT(false, "No valid case for switch variable 'cmd.type'");
        break;
    }
    return DDI_OK;
}

// One record: its result, and the bytes to skip in *skip.
u32 Dispatch(const DdiCmd* cmd, u32* skip) {
    *skip = cmd->size;
    const u32 type = cmd->type;
    if (type >= DDI_CMDS || type == DDI_CMD_RESERVED_6)
        return DDI_UNKNOWN_COMMAND;
    switch (type) {
    case DDI_CMD_DESTROY:
        return Destroy(cmd);
    case DDI_CMD_CREATE:
        return Create(cmd);
    case DDI_CMD_DRAW_BATCH: {
        DxContext* context = s_dxContext;
        if (context && ((!context->lost && !context->driverError) || context->sceneOpen))
            return CallHandler(type, cmd);
        return DDI_OK;
    }
    case DDI_CMD_RELEASE_ID:
        return ReleaseId(cmd);
    case DDI_CMD_PERF_BEGIN:
    case DDI_CMD_PERF_END:
    case DDI_CMD_QUERY_NONE:
        return DDI_OK;
    case DDI_CMD_SHADER_QUERY:
        if (!s_dxContext || !s_dxContext->device)
            return DDI_CREATE_FAILED;
        if (s_dxContext->lost)
            return DDI_DEVICE_LOST;
        return CallHandler(type, cmd);
    default:
        if (type >= DDI_CMD_BATCH_FIRST && type <= DDI_CMD_BATCH_LAST) {
            ASSERT_TEXT(false, "Encountered draw command outside of draw batch");
            return DDI_OK;
        }
        return CallHandler(type, cmd);
    }
}

template <class T>
void Queue(const T& cmd) {
    IDxDdiSubmit(&cmd, sizeof(T));
}

template <class T>
T MakeCmd(u32 type) {
    T cmd{};
    cmd.header = {u32(sizeof(T)), type};
    return cmd;
}

template <u32 WORDS>
void QueueSlotRecord(u32 type, u32 slot, const u32* record) {
    auto cmd = MakeCmd<DdiCmdSlotRecord<WORDS>>(type);
    cmd.slot = slot;
    std::memcpy(cmd.words, record, sizeof(cmd.words));
    Queue(cmd);
}

void QueueQuery(u32 type, i32 index, u32* countOut = nullptr) {
    auto cmd = MakeCmd<DdiCmdQuery>(type);
    cmd.slot = IDxGetQuerySlot(index);
    cmd.countOut = countOut;
    Queue(cmd);
}

}  // namespace

void IDxDdiSetHandler(u32 type, DxCmdHandler handler) {
    ASSERT(type < DDI_CMDS);
    if (type < DDI_CMDS)
        s_handlers[type] = handler;
}

// Test view of the handler table (declared in Testing/Dx9Testing.h).
DxCmdHandler IDxDdiGetHandlerForTests(u32 type) {
    return type < DDI_CMDS ? s_handlers[type] : nullptr;
}

bool IDxDdiHasHandler(u32 type) {
    return type < DDI_CMDS && s_handlers[type] != nullptr;
}

void IDxDdiSetReleaseHandler(u32 idType, DxReleaseIdHandler handler) {
    ASSERT(idType < DDI_IDS);
    if (idType < DDI_IDS)
        s_releaseHandlers[idType] = handler;
}

void IDxAssertMainThread() {
    ASSERT_TEXT((IDx9::s_mainThreadId == ThreadGetCurrentId()) || !IDx9::s_mainThreadId,
                "(IDx9::s_mainThreadId == ThreadGetCurrentId()) || !IDx9::s_mainThreadId");
}

void IDxAssertRenderThread() {
    ASSERT_TEXT((IDx9::s_renderThreadId == ThreadGetCurrentId()) || !IDx9::s_renderThreadId,
                "(IDx9::s_renderThreadId == ThreadGetCurrentId()) || !IDx9::s_renderThreadId");
}

CDxDdi* IDxGetDdi() {
    IDxAssertMainThread();
    return s_ddi;
}

u32 IDxDdiExecute(u32 bytes, const void* records) {
    const u8* at = static_cast<const u8*>(records);
    u32 result = DDI_OK;
    while (bytes >= sizeof(DdiCmd)) {
        DdiCmd header;
        std::memcpy(&header, at, sizeof(header));
        // A record shorter than its header or longer than what is left would walk off the
        // records; the producers never make one.
        ASSERT(header.size >= sizeof(DdiCmd) && header.size <= bytes);
        if (header.size < sizeof(DdiCmd) || header.size > bytes)
            break;
        u32 skip = 0;
        result = Dispatch(reinterpret_cast<const DdiCmd*>(at), &skip);
        if (result == DDI_DEVICE_LOST || result == DDI_DRIVER_INTERNAL_ERROR)
            result = DDI_OK;
        if (skip < sizeof(DdiCmd) || bytes <= skip)
            break;
        bytes -= skip;
        at += skip;
    }
    return result;
}

void IDxDdiSubmit(const void* records, u32 bytes) {
    IDxAssertMainThread();
    CDxDdi* ddi = s_ddi;
    if (!ddi)
        return;
    if (!ddi->m_thread) {
        IDxDdiExecute(bytes, records);
        return;
    }
    if (!bytes)
        return;
    void* data = ddi->m_ring->Reserve(bytes);
    if (!data)
        return;
    std::memcpy(data, records, bytes);
    ddi->m_ring->Commit(data);
    ddi->m_thread->Wake();
}

void IDxDdiWaitIdle() {
    IDxAssertMainThread();
    if (s_ddi)
        s_ddi->m_ring->WaitEmpty();
}

void* IDxDdiReserveBatch(u32 bytes) {
    IDxAssertMainThread();
    return s_ddi ? s_ddi->m_ring->Reserve(bytes) : nullptr;
}

void IDxDdiCommitBatch(void* batch) {
    IDxAssertMainThread();
    CDxDdi* ddi = s_ddi;
    if (!ddi)
        return;
    ddi->m_ring->Commit(batch);
    if (ddi->m_thread) {
        ddi->m_thread->Wake();
        return;
    }
    if (!ddi->m_ring->Poll()) {
        ASSERT(false);
        return;
    }
    u32 bytes = 0;
    void* data = ddi->m_ring->Peek(&bytes);
    IDxDdiExecute(bytes, data);
    if (s_ddi == ddi)
        ddi->m_ring->Consume();
}

void IDxSetRenderThreadEnabled(bool enabled) {
    s_renderThreadEnabled = enabled;
}

bool IDxIsRenderThreadEnabled() {
    return s_renderThreadEnabled;
}

DxContext* IDxGetContext() {
    return s_dxContext;
}

IDirect3DDevice9* IDxGetDevice() {
    return s_dxContext ? s_dxContext->device : nullptr;
}

IDirect3DQuery9** IDxGetQuerySlot(i32 index) {
    return s_ddi && index != -1 ? s_ddi->Slot(index) : nullptr;
}

void IDxReleaseQueries() {
    IDxDdiWaitIdle();
    if (!s_ddi)
        return;
    for (u32 i = 0; i < s_ddi->QueryCount(); ++i)
        ReleaseQuery(s_ddi->Slot(i32(i)));
}

bool IDxSupportsFlag12() {
    ASSERT(s_dxContext);
    return !s_dxContext || !(s_dxContext->compatFlags & 0x1000);
}

void* IDxAllocOrUse(u32 bytes, void* buffer) {
    return buffer ? buffer : MemAlloc(bytes);
}

void IDxDdiClearLights() {
    IDxAssertMainThread();
    Queue(DdiCmd{sizeof(DdiCmd), DDI_CMD_CLEAR_LIGHTS});
}

void IDxDdiSetPointLight(u32 slot, const u32 record[8]) {
    IDxAssertMainThread();
    QueueSlotRecord<8>(DDI_CMD_SET_POINT_LIGHT, slot, record);
}

void IDxDdiSetShLight(u32 slot, const u32 record[24]) {
    IDxAssertMainThread();
    QueueSlotRecord<24>(DDI_CMD_SET_SH_LIGHT, slot, record);
}

void IDxDdiSetSpotLight(u32 slot, const u32 record[17]) {
    IDxAssertMainThread();
    QueueSlotRecord<17>(DDI_CMD_SET_SPOT_LIGHT, slot, record);
}

void IDxDdiSetEffectWind(u32 slot, const u32 record[6]) {
    IDxAssertMainThread();
    QueueSlotRecord<6>(DDI_CMD_SET_EFFECT_WIND, slot, record);
}

void IDxDdiQueryBegin(i32 index) {
    IDxAssertMainThread();
    if (index == -1)
        return;
    IDirect3DQuery9** slot = IDxGetQuerySlot(index);
    if (slot && !*slot)
        QueueQuery(DDI_CMD_QUERY_NONE, index);
    QueueQuery(DDI_CMD_QUERY_BEGIN, index);
}

i32 IDxDdiQueryAdd() {
    IDxAssertMainThread();
    return s_ddi ? s_ddi->AddSlot() : -1;
}

i32 IDxDdiQueryCreate() {
    IDxAssertMainThread();
    IDxDdiWaitIdle();
    IDirect3DDevice9* device = IDxGetDevice();
    if (!s_ddi || !device)
        return -1;
    IDirect3DQuery9* query = nullptr;
    if (device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query) < 0 || !query)
        return -1;
    i32 index = s_ddi->AddSlot();
    IDirect3DQuery9** slot = s_ddi->Slot(index);
    ASSERT_TEXT(slot, "m_queries[newIdx]");
    if (!slot) {
        query->Release();
        return -1;
    }
    *slot = query;
    return index;
}

void IDxDdiQueryReleaseQueued(i32 index) {
    IDxAssertMainThread();
    if (index != -1)
        QueueQuery(DDI_CMD_QUERY_RELEASE, index);
}

void IDxDdiQueryRelease(i32 index) {
    IDxAssertMainThread();
    IDxDdiWaitIdle();
    ReleaseQuery(IDxGetQuerySlot(index));
}

void IDxDdiDrawOcclusionGeometry(u32 vertexCount, const void* vertices, u32 indexCount,
                                 const void* indices) {
    IDxAssertMainThread();
    if (!s_ddi)
        return;
    auto cmd = MakeCmd<DdiCmdOcclusionGeometry>(DDI_CMD_OCCLUSION_GEOMETRY);
    std::memcpy(cmd.matrix, s_ddi->m_debugMatrix, sizeof(cmd.matrix));
    cmd.vertexCount = vertexCount;
    cmd.indexCount = indexCount;
    cmd.vertices = vertices;
    cmd.indices = indices;
    Queue(cmd);
    // The geometry is the caller's: it must outlive the command.
    IDxDdiWaitIdle();
}

void IDxDdiQueryEnd(i32 index) {
    IDxAssertMainThread();
    QueueQuery(DDI_CMD_QUERY_END, index);
}

void IDxDdiQueryGetQueued(i32 index, u32* countOut) {
    IDxAssertMainThread();
    QueueQuery(DDI_CMD_QUERY_GET, index, countOut);
}

bool IDxDdiQueryGetResult(i32 index, u32* out, bool wait) {
    IDxAssertMainThread();
    if (index == -1 || !s_ddi)
        return false;
    IDirect3DQuery9** slot = IDxGetQuerySlot(index);
    if (!slot || !*slot) {
        *out = 0xFFFFFFFF;
        return false;
    }
    CDxDdi* ddi = s_ddi;
    const u32 frame = s_dxContext ? s_dxContext->frame : 0;
    const u64 start = TimeGetPerfCounter();
    for (u32 poll = 0; poll < QUERY_POLLS; ++poll) {
        u32 value = 0xFFFFFFFF;
        HRESULT hr = (*slot)->GetData(&value, sizeof(value), D3DGETDATA_FLUSH);
        if (hr != S_FALSE) {
            *out = frame == ddi->m_timedOutFrame ? 0 : value;
            return true;
        }
        if (frame == ddi->m_timedOutFrame) {
            *out = 0;
            return true;
        }
        if (!wait) {
            *out = 0;
            return false;
        }
        if (f64(TimeGetPerfCounter() - start) * ddi->m_secondsPerTick >= 1.0) {
            ddi->m_timedOutFrame = frame;
            return false;
        }
    }
    if (frame == ddi->m_timedOutFrame)
        *out = 0;
    return true;
}

void IDxDdiSetDebugMatrix(const f32 a[16], const f32 b[16]) {
    IDxAssertMainThread();
    IDxDdiWaitIdle();
    if (!s_ddi)
        return;
    f32 r[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r[i * 4 + j] = a[i * 4 + 0] * b[0 * 4 + j] + a[i * 4 + 1] * b[1 * 4 + j] +
                           a[i * 4 + 2] * b[2 * 4 + j] + a[i * 4 + 3] * b[3 * 4 + j];
    std::memcpy(s_ddi->m_debugMatrix, r, sizeof(r));
}

const f32* IDxDdiGetDebugMatrix() {
    return s_ddi ? s_ddi->m_debugMatrix : nullptr;
}

u32 IDxDdiFinish() {
    IDxAssertMainThread();
    IDxDdiWaitIdle();
    IDirect3DDevice9* device = IDxGetDevice();
    if (!s_ddi || !device)
        return DDI_CREATE_FAILED;
    if (s_ddi->m_finishQuery < 0) {
        IDirect3DQuery9* query = nullptr;
        if (device->CreateQuery(D3DQUERYTYPE_EVENT, &query) < 0 || !query)
            return DDI_FAILED;
        i32 index = s_ddi->AddSlot();
        IDirect3DQuery9** slot = s_ddi->Slot(index);
        if (!slot) {
            query->Release();
            return DDI_FAILED;
        }
        *slot = query;
        s_ddi->m_finishQuery = index;
    }
    IDirect3DQuery9** pQuery = s_ddi->Slot(s_ddi->m_finishQuery);
    ASSERT(pQuery);
    if (!pQuery)
        return DDI_FAILED;
    ASSERT(*pQuery);
    if (!*pQuery)
        return DDI_FAILED;
    (*pQuery)->Issue(D3DISSUE_END);
    HRESULT hr;
    do {
        BOOL done = 0;
        hr = (*pQuery)->GetData(&done, sizeof(done), D3DGETDATA_FLUSH);
    } while (hr == S_FALSE);
    return u32(hr);
}

DdiFunctions* IDxDdiGetFunctions() {
    static DdiFunctions functions = {
        nullptr,
        IDxDdiClearLights,
        IDxDdiSetPointLight,
        IDxDdiSetShLight,
        IDxDdiSetSpotLight,
        IDxDdiSetEffectWind,
        IDxDdiQueryBegin,
        IDxDdiQueryAdd,
        IDxDdiQueryCreate,
        IDxDdiQueryReleaseQueued,
        IDxDdiQueryRelease,
        IDxDdiDrawOcclusionGeometry,
        IDxDdiQueryEnd,
        IDxDdiQueryGetQueued,
        IDxDdiQueryGetResult,
        IDxDdiSetDebugMatrix,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        IDxDdiFinish,
    };
    static_assert(sizeof(DdiFunctions) == 22 * sizeof(void*));
    return &functions;
}
