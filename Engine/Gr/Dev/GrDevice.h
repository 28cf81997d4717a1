// Engine/Gr/Dev/GrDevice.h
// The device front end's metric table: 37 metrics for each of the 3 device modes, each set or not
// set, and the change flags that record which settings changed since the back end last applied
// them (command DDI_CMD_APPLY_CHANGES, run synchronously at the next opportunity).
//
// Threads: main thread only; every operation asserts "s_activeDevice". Failures: out-of-range
// modes and metrics, and the back end's own metrics given to a public setter, assert and the
// operation goes on as far as it can; a failed application keeps the flags for the next attempt.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Engine/Gr/GrDdi.h"
#include "Engine/Gr/GrId.h"
#include "Engine/Gr/GrMetric.h"

#include <string>
#include <vector>

struct WndObject;

// The frame-time smoothing of the performance graph: frames under 0.25 s move a running average
// by an eighth and carry the remainder; a longer frame resets the carry.
struct GrFrameSmoother {
    f64 average = 0.03;
    f64 carry = 0.0;
    // The smoothed value for a frame of seconds.
    f64 Add(f64 seconds);
};

// Change flags raised by events rather than metrics.
enum : u32 {
    GR_CHANGE_CLIP_PLANES = 0x2,
    GR_CHANGE_TITLE = 0x10000,
    GR_CHANGE_VIEWPORT = 0x40000,
    GR_CHANGE_ALL = 0xFFFFFFFF,
};

// The change flag a metric raises (0: none).
u32 GrDeviceMetricChangeFlag(u32 metric);

// The device object: the metric table, frame state and what the front end keeps for the back end.
class CIGrDevice : public CIGrIdObject {
public:
    CIGrDevice();
    ~CIGrDevice() override;

    u32 m_metric[GR_MODES][GR_METRICS] = {};
    u64 m_metricSet[GR_MODES] = {};
    u32 m_mode = GR_MODE_FULLSCREEN;
    u32 m_changeFlags = GR_CHANGE_ALL;
    bool m_frameOpen = false;
    u32 m_sizeOverride[2] = {};

    // --- The rest of the front end (GrDev.cpp) ---
    bool m_created = false;       // made by GrDeviceCreate: its last release destroys the back end
    bool m_inSubFrame = false;
    i32 m_class = -1;
    u32 m_skipPresent = 0;
    i32 m_windowRect[4] = {};
    WndObject* m_parentWindow = nullptr;  // the back-end word: a window to live in
    i32 m_boundTextures[7] = {-2, -2, -2, -2, -2, -2, -2};
    i32 m_boundVertexTextures[2] = {-2, -2};
    u32 m_resetCount = 0;
    u32 m_renderFlags = 0;
    u32 m_debugMode = 0;
    f32 m_stereoValue = 0.0f;
    std::u16string m_title;
    std::vector<u8> m_staging;
    u64 m_lastPresentTime = 0;
    GrFrameSmoother m_smoother;
};

// The active device (one at a time); the link to the back end follows it.
void GrDeviceSetActive(CIGrDevice* device);
CIGrDevice* GrDeviceGetActive();

// Metrics 20-22 set in the current mode go to the texture module at once.
using GrTextureMetricSink = void (*)(u32 metric, u32 value);
void GrDeviceSetTextureMetricSink(GrTextureMetricSink sink);

bool GrDeviceGetMetric(u32 metric, u32* out, bool begin);
u32 GrDeviceGetMetricValue(u32 metric, bool begin);
u32 GrDeviceGetModeMetric(u32 mode, u32 metric, bool begin);
bool GrDeviceQueryModeMetric(u32 mode, u32 metric, u32* out, bool begin);
void GrDeviceSetModeMetric(u32 mode, u32 metric, u32 value);
void GrDeviceSetMetric(u32 metric, u32 value);
void GrDeviceSetMode(u32 mode);
u32 GrDeviceGetMode();
void GrDeviceGetTargetSize(u32 out[2]);
f32 GrDeviceGetAspectRatio();
// Raises event flags (clip planes, title, viewport).
void GrDeviceRaiseChange(u32 flags);
// Applies the raised flags with command 22 when any are raised; clears them on success.
void GrDeviceApplyChanges();

// Back-end facing.
bool IGrDeviceGetMetric(u32 metric, u32* out);
bool IGrDeviceGetMode();
void IGrDeviceSetModeMetric(u32 mode, u32 metric, u32 value, bool raise);
void IGrDeviceSetMetricAll(u32 metric, u32 value, bool raise);
void IGrDeviceSetMode(u32 mode, bool markAllChanged);

// ---------------------------------------------------------------------------------------------
// The front end: creation, frames and drawing state (GrDev.cpp)
// ---------------------------------------------------------------------------------------------
constexpr u32 GR_MAX_CLIP_PLANES = 1;
constexpr u32 GR_DEBUGS = 11;
constexpr u32 GR_ACCESS_PREPARE = 0;
constexpr u32 GR_ACCESS_DESTROYED = 2;

// Creation errors.
enum : u32 {
    GR_CREATE_ERROR_CAPS = 0,      // the device lacks shader model 3
    GR_CREATE_ERROR_BACK_END = 1,  // the back end could not create the device
    GR_CREATE_ERROR_SETTINGS = 2,  // the settings could not be applied or the caps are unknown
};

// Steps of later modules that the front end runs at fixed points. Each list runs in order.
enum EGrDeviceHook : u32 {
    GR_HOOK_STARTUP,          // model, texture-set and font start-up; transforms
    GR_HOOK_CREATED,          // compute support, texture file managers
    GR_HOOK_SHADER_CONSTANTS, // after the eight named constants
    GR_HOOK_FINISHED,         // occlusion allocator and commander
    GR_HOOK_PRESENT_BEGIN,    // models and clouds end their frame
    GR_HOOK_PRESENT_FRAME,    // compute frame end, compute objects, fonts, textures
    GR_HOOK_CHECK_PENDING,    // material loads
    GR_HOOK_PRESENT_END,      // font colour cache, performance frame
    GR_HOOK_DESTROY,          // shutdown of models, occlusion, built geometry, fonts
    GR_HOOK_UPDATE_BEGIN,
    GR_HOOK_UPDATE_END,
    GR_HOOKS
};
using GrDeviceHook = void (*)();
void GrDeviceHookAdd(EGrDeviceHook hook, GrDeviceHook step);
void GrDeviceHookRemove(EGrDeviceHook hook, GrDeviceHook step);

// The frame time graph's sample sink (raw and smoothed milliseconds); null: none.
using GrFrameTimeSink = void (*)(f32 rawMs, f32 smoothMs);
void GrDeviceSetFrameTimeSink(GrFrameTimeSink sink);

// Asserts "!s_activeDevice". Null on failure with *error set (when given).
CIGrDevice* GrDeviceCreate(i32 deviceClass, u32 adapter, u32 mode, u32* error, u32 initFlags,
                           const u32 initialSize[2]);
bool GrDeviceIsAvailable();
u32 GrDeviceGetAccess();
void GrDeviceSetAccess(u32 access);
const wchar* GrDeviceGetDescription();
i32 GrDeviceGetClass();
void GrDeviceGetWindowRect(i32 out[4]);
u32 GrDeviceGetResetCount();
u32 GrDeviceGetDebugMode();
void GrDeviceSetTitle(const wchar* title);
u32 GrDeviceGetRenderFlags();
void GrDeviceClearRenderFlags();
void GrDeviceSetUpdateCallback(void (*callback)());
void GrDeviceUpdate();

// Colour is 0xAARRGGBB; flags are the clear flags of the back end (target 1, depth 2, stencil 4).
void GrDeviceClear(u32 flags, const u32* colour);
void GrDeviceSetTexture(CIGrIdObject* texture, u32 slot);
void GrDeviceSetVertexTexture(CIGrIdObject* texture, u32 slot);
void GrDeviceSetClipPlanes(u32 count, const f32 (*planes)[4]);
void GrDeviceSetViewport(f32 x0, f32 y0, f32 x1, f32 y1);
void GrDeviceSetScissor(const i32 rect[4]);
void GrDeviceFlush();
bool GrDeviceFinish();
void GrDevicePresent();
// Reads the back buffer into bits (format: GR_FORMAT_*, not compressed; size: width, height).
void GrDeviceReadBack(u32 format, const u32 size[2], void* bits);
WndObject* GrDeviceGetWindow();
void GrDeviceMinimize();
u32 GrDeviceForceReset();
u32 GrDeviceWindowCommand(u32 selector, u32 argument, u32 reserved);
void GrDeviceGetAdapterIdentifier(u32* vendorId, u64* driverVersion);
bool GrDeviceCheckDriver(const char** vendorText, const char** currentDriverText,
                         const char** recommendedDriverText);
bool GrDeviceEnumAdapter(u32 adapter, u32 nameChars, wchar* name, u32* devCaps, u32* videoMemory);
bool GrDeviceEnumDisplayMode(u32 adapter, u32 mode, u32* width, u32* height, u32* colorBits,
                             u32* refreshRate);
void GrDeviceSetShaderConstant(u32 nameHash, const f32 value[4]);
// Asserts "debugMode < GR_DEBUGS".
void GrDeviceSetDebugMode(u32 mode);
f32 GrDeviceGetStereoValue();
// Id 0 (a null source or destination) stands for the back buffer.
void GrDeviceCopyTexture(CIGrIdObject* source, CIGrIdObject* destination);
void GrDeviceCopyDepth(CIGrIdObject* colour, CIGrIdObject* destination, CIGrIdObject* depth,
                       const u32 words[2]);
// Asserts "texture || useDepthBuffer"; with no texture the sub-frame is closed afterwards.
void GrDeviceSetRenderTarget(CIGrIdObject* texture, bool useDepthBuffer);
// Asserts "count || depth" and at most 4 targets.
void GrDeviceSetRenderTargets(u32 count, CIGrIdObject* const* textures, CIGrIdObject* depth);
void GrDeviceSetDepthBias(f32 slopeScaledBias);
void GrDeviceSetHaze(const f32 colourA[4], const f32 colourB[4], const f32 rangeP[2],
                     const f32 colourC[4], const f32 rangeQ[2], f32 factor);
void GrDeviceClearHaze();
void GrDeviceSetWindVector(const f32 vector[3], f32 strength);
// Generates every vertex shader of a "CDHS" precache image (null empties the cache); returns once
// it has run, so the caller may free the image.
void GrDeviceLoadShaderCache(const void* image, u32 bytes);
// Appends the precache image of the generated vertex shaders to *out; returns once it has run.
void GrDeviceSaveShaderCache(TArray<u8>* out);
i32 GrDeviceQueryCreate();
void GrDeviceQueryRelease(i32 query);
void IGrDeviceSetModeWord(u32 word);
void IGrDeviceSetShaderInput(u32 word);
void IGrDeviceSetDrawValues(u32 a, u32 b, u32 c);
void IGrDeviceReleaseId(u32 idType, u32 id);
void IGrDeviceSetStereoValue(f32 value);

// Internal operations of the engine.
void* IGrDeviceAllocCmd(u32 bytes);
void IGrDeviceSubmitCmds();
u32 IGrDeviceExecuteCmd(const DdiCmd* cmd);
void IGrDeviceHold(CIGrIdObject* object);
void IGrDeviceReleaseHeld();
u32 IGrDeviceHeldCount();
void IGrDeviceBeginSubFrame();
void IGrDeviceEndSubFrame();
void IGrDeviceAddRenderFlags(u32 bits);
// The last release of a device GrDeviceCreate made: the back end is destroyed.
void IGrDeviceTeardown(CIGrDevice* device);
// Back-end facing.
void IGrDeviceSetDescription(const char* description);
const wchar* IGrDeviceGetTitle();
void IGrDeviceSetWindowRect(const i32 rect[4]);
void IGrDeviceNotifyReset();
void IGrDeviceSetParentWindow(WndObject* parent);

// The read-back conversion of command 21: the caller's buffer, its format and size, and the back
// buffer's pixels (null when none could be read), their format (GR_FORMAT_*), size and pitch.
void IGrDeviceReadBackConvert(void* bits, u32 format, const u32 size[2], const void* source,
                              u32 sourceFormat, const u32 sourceSize[2], u32 sourcePitch);
