// Engine/Gr/Dx9/Dx9Ddi.h
// The device driver interface: the seam between the engine and the Direct3D 9 back end. Records
// (DdiCmd, Engine/Gr/GrDdi.h) are queued through the 3 MB command ring and executed in order on
// the render thread "RenderThread", or executed at once on the calling (main) thread. Each record
// is dispatched by type to the handler installed for it; modules that own commands install their
// handlers at start-up (tests install their own).
//
// Threads: every operation but the executor and the thread body belongs to the main thread and
// asserts it ("(IDx9::s_mainThreadId == ThreadGetCurrentId()) || !IDx9::s_mainThreadId"); the
// check passes while the id is not set. Handlers of queued commands run on the render thread.
// Memory named by pointer inside a record (out values, query slots) must stay valid until the
// record has executed. Failures: handlers return EDdiResult codes; misuse asserts.
#pragma once

#include "Core/Basics/Types.h"
#include "Engine/Gr/Dx9/Dx9Bind.h"
#include "Engine/Gr/GrDdi.h"

#include <atomic>

class IDirect3DDevice9;
class IDirect3DQuery9;
class IDirect3DSurface9;
struct WndObject;
class GrRingBuffer;

struct IDx9 {
    static std::atomic<u32> s_mainThreadId;
    static std::atomic<u32> s_renderThreadId;
};

// The back end's context: the fields this interface reads. Device creation and reset own them.
struct DxContext {
    IDirect3DDevice9* device;
    u32 frame;           // current frame number
    u32 compatFlags;     // Direct3D compatibility flags
    bool lost;           // the device is lost
    bool driverError;    // a driver internal error is pending
    bool sceneOpen;      // a scene is open on the device
    struct DxVertexDeclCache* vertexDecls;  // device vertex format -> declaration (Dx9Fvf.h)
    u32 vertexFormat;                        // the device vertex format last set

    // --- Device creation, reset and the device window (Dx9Device.cpp, Dx9Window.cpp) ---------
    // `lost` above is the device-lost flag: 1 while the device is lost or could not be made.
    DxDeviceDesc desc;         // the selected adapter's record
    u32 clipPlanes;            // active user clip planes
    u32 dialogBoxMode;         // the value last given to SetDialogBoxMode
    u32 multisampleType;
    u32 multisampleQuality;
    u32 videoMemoryBudget;     // bytes, copied from desc at every create or reset
    u32 boneCapacity;
    u32 softwareVertexProcessing;
    u32 hasStencil;
    u32 shaderLevel;
    u32 bestFiltering;
    IDirect3DSurface9* backBuffer;    // cached, released before every reset
    IDirect3DSurface9* depthSurface;  // cached, released before every reset
    u32 backBufferWidth;       // back buffer 0 after the last create or reset
    u32 backBufferHeight;
    u32 backBufferFormat;
    u32 depthFormat;           // D3DFMT_D24S8 or D3DFMT_D16
    u32 desktopMode[4];        // width, height, refresh rate, format
    u32 displayMode[4];        // the device's display mode after the last create or reset
    u32 initFlags;
    u32 devMode;               // GR_MODE_*
    u32 initialWidth;          // 0, 0: the desktop size
    u32 initialHeight;
    i32 clientRect[4];         // left, top, right, bottom in screen coordinates
    i32 frameMargins[4];       // window minus client rectangle: left, top, right, bottom
    i32 workArea[4];
    WndObject* devWindow;
    u32 windowStyle;           // the device window's style word (WS_* values)
    u32 windowTopmost;
    u32 windowShown;
    u32 windowMinimized;
    u32 stickyKeys;            // the user's sticky-keys flags saved while the window is active
    void* hardwareCursor;      // made by the cursor commands; null when none
    void* perfGraphs;
    void* devStereoManager;
    u32 clipFrustumId;
    f32 viewportFractions[4];
};

constexpr u32 DDI_RING_BYTES = 0x300000;
constexpr u32 DDI_INIT_SINGLE_THREAD = 0x4;  // creation flag: no render thread
constexpr u32 DDI_QUERY_GROW_STEP = 64;
constexpr u32 DDI_QUERY_MAX = 64 * 1024;

// Handlers: (context, record) -> result. The context is null before creation.
using DxCmdHandler = u32 (*)(DxContext* context, const DdiCmd* cmd);
// Replaces the handler of a command type (null removes it). For DDI_CMD_CREATE the handler creates
// the device in the new context; for DDI_CMD_DESTROY it destroys it. Before any records flow.
void IDxDdiSetHandler(u32 type, DxCmdHandler handler);
bool IDxDdiHasHandler(u32 type);
// Back-end release of an id's objects (command 43), per id type.
using DxReleaseIdHandler = void (*)(DxContext* context, u32 idType, u32 id);
void IDxDdiSetReleaseHandler(u32 idType, DxReleaseIdHandler handler);

// Command 14.
struct DdiCmdCreate {
    DdiCmd header;
    u32 adapter;
    u32 mode;
    u32 initFlags;
    u32 width;
    u32 height;
    u32 reserved;
    void* surfaceOut;
};
static_assert(sizeof(DdiCmdCreate) % 8 == 0);

// Commands 47-51: the query slot stays at its address for the interface object's life.
struct DdiCmdQuery {
    DdiCmd header;
    IDirect3DQuery9** slot;
    u32 timeOut;  // command 50
    u32 reserved;
    u32* countOut;  // command 50
};
static_assert(sizeof(DdiCmdQuery) % 8 == 0);

// Command 9.
struct DdiCmdOcclusionGeometry {
    DdiCmd header;
    f32 matrix[16];
    u32 vertexCount;
    u32 indexCount;
    const void* vertices;
    const void* indices;
};
static_assert(sizeof(DdiCmdOcclusionGeometry) % 8 == 0);

// Light and wind records: a slot and the record's words.
template <u32 WORDS>
struct alignas(8) DdiCmdSlotRecord {
    DdiCmd header;
    u32 slot;
    u32 words[WORDS];
};
using DdiCmdPointLight = DdiCmdSlotRecord<8>;
using DdiCmdShLight = DdiCmdSlotRecord<24>;
using DdiCmdSpotLight = DdiCmdSlotRecord<17>;
using DdiCmdEffectWind = DdiCmdSlotRecord<6>;
static_assert(sizeof(DdiCmdPointLight) % 8 == 0 && sizeof(DdiCmdSpotLight) % 8 == 0);

class CDxDdi;

// --- Free operations --------------------------------------------------------------------------
CDxDdi* IDxGetDdi();
// Queues records (bytes in all); executes them at once with the render thread off.
void IDxDdiSubmit(const void* records, u32 bytes);
// Executes records on the calling thread; the last record's result (2 and 3 count as 0).
u32 IDxDdiExecute(u32 bytes, const void* records);
// Returns once the render thread has executed everything queued.
void IDxDdiWaitIdle();
// A record of bytes reserved in the ring (a draw batch), or null without an interface object.
void* IDxDdiReserveBatch(u32 bytes);
void IDxDdiCommitBatch(void* batch);
void IDxAssertMainThread();
void IDxAssertRenderThread();
// Read when the interface object is made.
void IDxSetRenderThreadEnabled(bool enabled);
bool IDxIsRenderThreadEnabled();
DxContext* IDxGetContext();
IDirect3DDevice9* IDxGetDevice();
// Null without an interface object, for index -1 or past the added queries.
IDirect3DQuery9** IDxGetQuerySlot(i32 index);
// Waits, then releases every query object and empties its slot.
void IDxReleaseQueries();
bool IDxSupportsFlag12();
void* IDxAllocOrUse(u32 bytes, void* buffer);

// --- Device-driver operations (the engine calls them on the main thread) --------------------
void IDxDdiClearLights();
void IDxDdiSetPointLight(u32 slot, const u32 record[8]);
void IDxDdiSetShLight(u32 slot, const u32 record[24]);
void IDxDdiSetSpotLight(u32 slot, const u32 record[17]);
void IDxDdiSetEffectWind(u32 slot, const u32 record[6]);
void IDxDdiQueryBegin(i32 index);
i32 IDxDdiQueryAdd();
i32 IDxDdiQueryCreate();
void IDxDdiQueryReleaseQueued(i32 index);
void IDxDdiQueryRelease(i32 index);
void IDxDdiDrawOcclusionGeometry(u32 vertexCount, const void* vertices, u32 indexCount,
                                 const void* indices);
void IDxDdiQueryEnd(i32 index);
void IDxDdiQueryGetQueued(i32 index, u32* countOut);
// At most one query per frame waits the full second; later pending ones of that frame answer 0.
bool IDxDdiQueryGetResult(i32 index, u32* out, bool wait);
void IDxDdiSetDebugMatrix(const f32 a[16], const f32 b[16]);
const f32* IDxDdiGetDebugMatrix();
u32 IDxDdiFinish();

// The device-driver operations in table order. The slots whose operations belong to the draw,
// shader, texture and cursor modules are null until those modules fill them at start-up.
struct DdiFunctions {
    u32 (*DrawLines)(u32 lineCount, const void* vertices);
    void (*ClearLights)();
    void (*SetPointLight)(u32 slot, const u32 record[8]);
    void (*SetShLight)(u32 slot, const u32 record[24]);
    void (*SetSpotLight)(u32 slot, const u32 record[17]);
    void (*SetEffectWind)(u32 slot, const u32 record[6]);
    void (*QueryBegin)(i32 index);
    i32 (*QueryAdd)();
    i32 (*QueryCreate)();
    void (*QueryReleaseQueued)(i32 index);
    void (*QueryRelease)(i32 index);
    void (*DrawOcclusionGeometry)(u32 vertexCount, const void* vertices, u32 indexCount,
                                  const void* indices);
    void (*QueryEnd)(i32 index);
    void (*QueryGetQueued)(i32 index, u32* countOut);
    bool (*QueryGetResult)(i32 index, u32* out, bool wait);
    void (*SetDebugMatrix)(const f32 a[16], const f32 b[16]);
    u32 (*GetShaderCost)(const void* shader);
    u32 (*GetTextureInfo)(const void* texture, u32 word0, u32 word1);
    u32 (*TextureOp)(u32 word0, u32 word1, u32 word2, u32 word3);
    u32 (*SetCursorImage)(const void* bits, u32 format, u32 width, u32 height);
    void (*SetCursorHotSpot)(u32 x, u32 y);
    u32 (*Finish)();
};
// The table; modules that own the null slots set them at start-up, before any call.
DdiFunctions* IDxDdiGetFunctions();
