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
#include "Core/Collections/Array.h"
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

    // --- Device facts: device creation and reset fill them, the commands read them --------
    // `lost` above is the device-lost flag: 1 while the device is lost or could not be made.
    DxDeviceDesc desc;         // the selected adapter's record
    WndObject* devWindow;      // null: present does nothing
    u32 backBufferWidth;       // back buffer 0 after the last create or reset
    u32 backBufferHeight;
    u32 backBufferFormat;
    u32 depthFormat;           // D3DFMT_D24S8 or D3DFMT_D16
    u32 displayFormat;         // the device's display mode after the last create or reset
    u32 displayWidth;
    u32 displayHeight;
    u32 displayRefresh;
    u32 multisampleType;       // 0: not multisampled
    u32 multisampleQuality;
    bool hasStencil;
    u32 dialogBoxMode;         // the value last given to SetDialogBoxMode
    u32 videoMemoryBudget;     // bytes, copied from desc at every create or reset
    u32 boneCapacity;
    u32 softwareVertexProcessing;
    u32 shaderLevel;
    u32 bestFiltering;
    u32 desktopMode[4];        // width, height, refresh rate, format
    u32 initFlags;
    u32 devMode;               // GR_MODE_*
    u32 initialWidth;          // 0, 0: the desktop size
    u32 initialHeight;
    // --- The device window (Dx9Window.cpp) ---
    i32 clientRect[4];         // left, top, right, bottom in screen coordinates
    i32 frameMargins[4];       // window minus client rectangle: left, top, right, bottom
    i32 workArea[4];
    u32 windowStyle;           // the device window's style word (WS_* values)
    u32 windowTopmost;
    u32 windowShown;
    u32 windowMinimized;
    u32 stickyKeys;            // the user's sticky-keys flags saved while the window is active

    // --- Frame, render targets and device state (Dx9Frame.h) ---------------------------------
    // Cached surfaces, released before every reset and at destruction (IDxFrameReleaseSurfaces).
    IDirect3DSurface9* backBuffer;
    IDirect3DSurface9* depthSurface;
    IDirect3DSurface9* nullTarget;
    u32 nullTargetWidth;
    u32 nullTargetHeight;
    IDirect3DSurface9* readback;
    u32 readbackWidth;
    u32 readbackHeight;
    u32 readbackFormat;
    u32 renderTarget;  // texture id of target 0; 0 is the back buffer
    bool noDepth;
    f32 viewport[4] = {0.0f, 0.0f, 1.0f, 1.0f};  // x0, y0, x1, y1; y from the bottom
    bool viewportEmpty;  // draws and depth copies are skipped while set
    f32 vsConstCache[16];  // vertex constants 0-3 as last sent
    f32 psConstCache[4];   // pixel constant 0 as last sent by the depth copy
    f32 queryTime;         // seconds, modulo 8 hours, taken at each present
    u32 frameBytes;        // reset at every present
    // Device state commands.
    f32 clipPlaneArray[6][4];
    u32 clipPlaneCount;  // planes stored
    u32 clipPlanes;      // planes applied
    u32 clipFrustum;     // DDI_INVALID_ID while the planes are untransformed
    f32 slopeScaleDepthBias;
    u32 modeWord;
    u32 drawValues[3];
    u32 shaderInput;
    u32 hazeMode;
    f32 haze[6][4];  // vertex constants 55-60
    f32 windVector[3];
    f32 windLength;
    f32 windScaled[3];  // unit vector times strength
    f32 windStrength;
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

// --- Frame, target and state records ----------------------------------------------------------
// Commands 0 and 1.
struct DdiCmdSetTexture {
    DdiCmd header;
    u32 texture;
    u32 slot;
};
// Command 2: DDI_CLEAR_* flags and an A8R8G8B8 colour.
struct DdiCmdClear {
    DdiCmd header;
    u32 flags;
    u32 color;
};
constexpr u32 DDI_CLEAR_COLOR = 0x1;
constexpr u32 DDI_CLEAR_DEPTH = 0x2;
constexpr u32 DDI_CLEAR_STENCIL = 0x4;
// Command 3.
constexpr u32 DDI_MAX_CLIP_PLANES = 6;
struct DdiCmdSetClipPlanes {
    DdiCmd header;
    u32 apply;
    u32 count;
    f32 planes[DDI_MAX_CLIP_PLANES][4];
};
// Command 4: texture ids, 0 is the back buffer.
struct DdiCmdCopy {
    DdiCmd header;
    u32 source;
    u32 dest;
};
// Command 5: texture ids, 0 is the back buffer; the two values go to c0.zw of the copy shader.
struct DdiCmdDepthCopy {
    DdiCmd header;
    u32 restoreTarget;
    u32 depthTexture;
    u32 destTexture;
    f32 values[2];
    u32 reserved;
};
// Command 8.
struct DdiCmdSetDepthBias {
    DdiCmd header;
    f32 slopeScale;
    u32 reserved;
};
// Command 10: the haze mode, then fields 2 to 20 of the haze record.
struct DdiCmdSetHaze {
    DdiCmd header;
    u32 mode;
    f32 values[19];
};
// Command 11.
struct DdiCmdGetIdentity {
    DdiCmd header;
    u32* vendorIdOut;
    i64* driverVersionOut;
};
// Commands 15 and 26.
struct DdiCmdWord {
    DdiCmd header;
    u32 value;
    u32 reserved;
};
// Command 19.
struct DdiCmdSetDrawValues {
    DdiCmd header;
    u32 values[3];
    u32 reserved;
};
// Command 20.
struct DdiCmdPresent {
    DdiCmd header;
    u32 skipPresent;
    u32 reserved;
};
// Command 21: the callback gets the record's own data area, valid for the call only, and the
// pixels (null when they could not be read), an image format (GR_FORMAT_*), the size and pitch.
struct DdiReadBackData {
    u32 format;
    u32 width;
    u32 height;
    u32 reserved;
    void* buffer;
};
using DdiReadBackCallback = void (*)(const DdiReadBackData* data, const void* bits, u32 format,
                                     u32 width, u32 height, u32 pitch);
struct DdiCmdReadBack {
    DdiCmd header;
    DdiReadBackCallback callback;
    u32 unused;
    u32 reserved;
    DdiReadBackData data;
};
// Command 23: up to 4 texture ids (0 is the back buffer), a depth texture id (0 none).
struct DdiCmdSetRenderTargets {
    DdiCmd header;
    u32 count;
    u32 textures[4];
    u32 depthTexture;
    u32 useDepth;
    u32 reserved;
};
// Command 24: all four -1 turns the scissor test off.
struct DdiCmdSetScissor {
    DdiCmd header;
    i32 left;
    i32 top;
    i32 right;
    i32 bottom;
};
// Command 27: fractions of the target, y from the bottom.
struct DdiCmdSetViewport {
    DdiCmd header;
    f32 x0;
    f32 y0;
    f32 x1;
    f32 y1;
    u32 apply;
    u32 reserved;
};
// Command 25: built on the caller's stack and submitted at once.
struct DdiCmdSetGlobalConstant {
    DdiCmd header;
    f32 value[4];
    u32 nameHash;
    u32 reserved;
};
// Commands 55 and 56: the precache image to load, or the array the save fills. Pointers, not
// 32-bit words, so the records hold on a 64-bit process; the caller waits for them to run.
struct DdiCmdShaderCacheLoad {
    DdiCmd header;
    const void* image;
    u32 bytes;
    u32 reserved;
};
struct DdiCmdShaderCacheSave {
    DdiCmd header;
    TArray<u8>* out;
};
// Command 28.
struct DdiCmdSetWindVector {
    DdiCmd header;
    f32 x;
    f32 y;
    f32 z;
    f32 strength;
};
static_assert(sizeof(DdiCmdSetClipPlanes) % 8 == 0 && sizeof(DdiCmdDepthCopy) % 8 == 0 &&
              sizeof(DdiCmdSetHaze) % 8 == 0 && sizeof(DdiCmdReadBack) % 8 == 0 &&
              sizeof(DdiCmdSetRenderTargets) % 8 == 0 && sizeof(DdiCmdSetViewport) % 8 == 0 &&
              sizeof(DdiCmdSetGlobalConstant) % 8 == 0 && sizeof(DdiCmdSetHaze) == 8 + 20 * 4);

// Commands 47-51: the query slot stays at its address for the interface object's life.
struct DdiCmdQuery {
    DdiCmd header;
    IDirect3DQuery9** slot;
    f32* timeOut;   // command 50: the query time, when not null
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
