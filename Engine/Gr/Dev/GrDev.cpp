// Engine/Gr/Dev/GrDev.cpp
// Sections: globals and hook lists; the back end's view of the front end; creation and
// destruction; recording and holding; frames (sub-frames, flush, finish, present, frame time);
// drawing state; synchronous queries; read-back; driver check.
#include "Engine/Gr/Dev/GrDevice.h"

#include "Core/Basics/Assert.h"
#include "Core/Platform/Time.h"
#include "Engine/Gr/Dx9/Dx9Bind.h"
#include "Engine/Gr/Dx9/Dx9Ddi.h"
#include "Engine/Gr/Dx9/Dx9Device.h"
#include "Engine/Gr/GrHookList.h"
#include "Engine/Gr/GrPerf.h"
#include "Engine/Gr/Img/Composite/ImgComposite.h"
#include "Engine/Gr/Img/Img.h"
#include "Engine/Gr/Img/ImgCodec.h"
#include "Engine/Gr/Img/ImgDxt.h"

#include <cstring>

namespace {

constexpr u32 MAX_HOOK_STEPS = 16;
constexpr u32 DESCRIPTION_CHARS = 128;

TGrHookList<GrDeviceHook, MAX_HOOK_STEPS> s_hooks[GR_HOOKS];
u32 s_access = GR_ACCESS_PREPARE;
wchar s_description[DESCRIPTION_CHARS];
std::vector<CIGrIdObject*> s_held;
bool s_releasing = false;
void (*s_updateCallback)() = nullptr;
GrFrameTimeSink s_frameTimeSink = nullptr;
void* s_backBufferSurfaces[3];
CGrPerfGraph* s_frameTimeGraph = nullptr;

void MakeFrameTimeGraph() {
    static const wchar* const kSeries[2] = {u"Time", u"Smooth time"};
    static const u32 kColours[2] = {0xFFFF4040, 0xFF40FF40};
    static const f32 kRange[2] = {0.0f, 100.0f};
    s_frameTimeGraph = GrPerfGraphCreate(u"Frame Time (ms)", 2, kSeries, kColours, kRange, 0, nullptr);
    if (s_frameTimeGraph)
        GrPerfGraphSetDefault(s_frameTimeGraph, 1);
}

void RunHooks(EGrDeviceHook hook) {
    for (GrDeviceHook step : s_hooks[hook].steps) {
        if (!step)
            break;
        step();
    }
}

CIGrDevice* Active() {
    CIGrDevice* device = GrDeviceGetActive();
    ASSERT_TEXT(device, "s_activeDevice");
    return device;
}

template <class T>
T MakeCmd(u32 type) {
    T cmd{};
    cmd.header = {u32(sizeof(T)), type};
    return cmd;
}

template <class T>
void Record(const T& cmd) {
    IDxDdiSubmit(&cmd, sizeof(T));
}

// Waits for the render thread, then runs the record on this thread.
template <class T>
u32 RunSync(const T& cmd) {
    IDxDdiWaitIdle();
    return IDxDdiExecute(sizeof(T), &cmd);
}

void Wait() {
    IDxDdiWaitIdle();
    IGrDeviceReleaseHeld();
}

// The back end reads and writes metrics of the active device through this.
class CBackEndView final : public IDxFrontEnd {
public:
    bool GetMetric(u32 metric, u32* out) override { return IGrDeviceGetMetric(metric, out); }
    bool GetModeMetric(u32 mode, u32 metric, u32* out) override {
        CIGrDevice* device = GrDeviceGetActive();
        if (!device || mode >= GR_MODES || metric >= GR_METRICS || !(device->m_metricSet[mode] >> metric & 1))
            return false;
        *out = device->m_metric[mode][metric];
        return true;
    }
    void SetModeMetric(u32 mode, u32 metric, u32 value, bool raise) override {
        IGrDeviceSetModeMetric(mode, metric, value, raise);
    }
    void SetMetricAll(u32 metric, u32 value) override { IGrDeviceSetMetricAll(metric, value, false); }
    u32 GetMode() override {
        CIGrDevice* device = GrDeviceGetActive();
        return device ? device->m_mode : u32(GR_MODE_HIDDEN);
    }
    void SetMode(u32 mode) override { IGrDeviceSetMode(mode, false); }
    const wchar* GetTitle() override { return IGrDeviceGetTitle(); }
    void SetWindowRect(const i32 rect[4]) override { IGrDeviceSetWindowRect(rect); }
    void SetDescription(const char* description) override { IGrDeviceSetDescription(description); }
    void NotifyReset() override { IGrDeviceNotifyReset(); }
    WndObject* GetParentWindow() override {
        CIGrDevice* device = GrDeviceGetActive();
        return device ? device->m_parentWindow : nullptr;
    }
};
CBackEndView s_backEndView;

CIGrDevice* Fail(CIGrDevice* device, u32* error, u32 code) {
    if (error)
        *error = code;
    const bool created = device->m_created;
    device->Release();  // a created device tears the back end down with its last release
    if (!created) {
        if (s_frameTimeGraph) {
            s_frameTimeGraph->Release();
            s_frameTimeGraph = nullptr;
        }
        IDxSetFrontEnd(nullptr);
        s_access = GR_ACCESS_DESTROYED;
    }
    if (GrDeviceGetActive() == device)
        GrDeviceSetActive(nullptr);
    return nullptr;
}

struct DriverRow {
    u32 vendorId;
    u64 driverVersion;
    const char* vendor;
    const char* current;
    const char* recommended;
};
const DriverRow kBadDrivers[] = {
    {0x10DE, 0x00080011000C1F5Aull, "Nvidia", "280.26", "310.90"},
    {0x10DE, 0x00080011000D008Eull, "Nvidia", "301.42", "310.90"},
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Hook lists and small accessors
// ---------------------------------------------------------------------------------------------
void GrDeviceHookAdd(EGrDeviceHook hook, GrDeviceHook step) {
    ASSERT(hook < GR_HOOKS && step);
    if (hook >= GR_HOOKS || !step)
        return;
    if (!s_hooks[hook].Add(step))
        ASSERT_TEXT(false, "hook list full");
}

void GrDeviceHookRemove(EGrDeviceHook hook, GrDeviceHook step) {
    if (hook < GR_HOOKS)
        s_hooks[hook].Remove(step);
}

void GrDeviceSetFrameTimeSink(GrFrameTimeSink sink) {
    s_frameTimeSink = sink;
}

bool GrDeviceIsAvailable() {
    return GrDeviceGetActive() != nullptr;
}

u32 GrDeviceGetAccess() {
    return s_access;
}

void GrDeviceSetAccess(u32 access) {
    s_access = access;
}

const wchar* GrDeviceGetDescription() {
    Active();
    return s_description;
}

i32 GrDeviceGetClass() {
    CIGrDevice* device = Active();
    return device ? device->m_class : -1;
}

void GrDeviceGetWindowRect(i32 out[4]) {
    CIGrDevice* device = Active();
    for (u32 i = 0; i < 4; ++i)
        out[i] = device ? device->m_windowRect[i] : 0;
}

u32 GrDeviceGetResetCount() {
    CIGrDevice* device = Active();
    return device ? device->m_resetCount : 0;
}

u32 GrDeviceGetDebugMode() {
    CIGrDevice* device = Active();
    return device ? device->m_debugMode : 0;
}

void GrDeviceSetTitle(const wchar* title) {
    CIGrDevice* device = Active();
    ASSERT_TEXT(title, "title");
    if (!device || !title)
        return;
    device->m_title = title;
    device->m_changeFlags |= GR_CHANGE_TITLE;
}

u32 GrDeviceGetRenderFlags() {
    CIGrDevice* device = Active();
    return device ? device->m_renderFlags : 0;
}

void GrDeviceClearRenderFlags() {
    if (CIGrDevice* device = Active())
        device->m_renderFlags = 0;
}

void IGrDeviceAddRenderFlags(u32 bits) {
    if (CIGrDevice* device = Active())
        device->m_renderFlags |= bits;
}

void GrDeviceSetUpdateCallback(void (*callback)()) {
    s_updateCallback = callback;
}

void GrDeviceUpdate() {
    RunHooks(GR_HOOK_UPDATE_BEGIN);
    if (s_updateCallback)
        s_updateCallback();
    RunHooks(GR_HOOK_UPDATE_END);
}

// ---------------------------------------------------------------------------------------------
// Back-end facing
// ---------------------------------------------------------------------------------------------
void IGrDeviceSetDescription(const char* description) {
    u32 i = 0;
    for (; description && description[i] && i + 1 < DESCRIPTION_CHARS; ++i)
        s_description[i] = wchar(u8(description[i]));
    s_description[i] = 0;
}

const wchar* IGrDeviceGetTitle() {
    CIGrDevice* device = GrDeviceGetActive();
    return device && !device->m_title.empty() ? device->m_title.c_str() : u"Untitled";
}

void IGrDeviceSetWindowRect(const i32 rect[4]) {
    if (CIGrDevice* device = GrDeviceGetActive())
        std::memcpy(device->m_windowRect, rect, sizeof(device->m_windowRect));
}

void IGrDeviceNotifyReset() {
    if (CIGrDevice* device = GrDeviceGetActive()) {
        ++device->m_resetCount;
        device->m_skipPresent = 1;
    }
}

void IGrDeviceSetParentWindow(WndObject* parent) {
    if (CIGrDevice* device = Active())
        device->m_parentWindow = parent;
}

// ---------------------------------------------------------------------------------------------
// Creation and destruction
// ---------------------------------------------------------------------------------------------
CIGrDevice* GrDeviceCreate(i32 deviceClass, u32 adapter, u32 mode, u32* error, u32 initFlags,
                           const u32 initialSize[2]) {
    ASSERT_TEXT(!GrDeviceGetActive(), "!s_activeDevice");
    if (GrDeviceGetActive()) {
        if (error)
            *error = GR_CREATE_ERROR_BACK_END;
        return nullptr;
    }
    auto* device = new CIGrDevice;
    device->AddRef();
    device->m_staging.reserve(256);
    // Each start-up only registers kernels and services, so a second device creation repeats it
    // harmlessly.
    ImgBltStartup();
    ImgMipStartup();
    ImgAlphaHalfStartup();
    ImgCodecStartup();
    ImgCompositeStartup();
    MakeFrameTimeGraph();
    RunHooks(GR_HOOK_STARTUP);
    GrDeviceSetActive(device);
    s_access = GR_ACCESS_PREPARE;
    IDxSetFrontEnd(&s_backEndView);
    IDxDeviceInstallHandlers();

    device->m_class = deviceClass ? deviceClass : 2;
    auto create = MakeCmd<DdiCmdCreate>(DDI_CMD_CREATE);
    create.adapter = adapter;
    create.mode = mode == 3 ? u32(GR_MODE_WINDOWED) : mode;
    create.initFlags = initFlags;
    create.width = initialSize ? initialSize[0] : 0;
    create.height = initialSize ? initialSize[1] : 0;
    create.surfaceOut = s_backBufferSurfaces;
    // The mode the device is made in is the front end's current (pending) mode.
    device->m_mode = create.mode < GR_MODES ? create.mode : u32(GR_MODE_WINDOWED);
    if (IDxDdiExecute(sizeof(create), &create) != DDI_OK)
        return Fail(device, error, GR_CREATE_ERROR_BACK_END);
    device->m_created = true;
    RunHooks(GR_HOOK_CREATED);

    GrDeviceFlush();
    GrDeviceApplyChanges();
    u32 caps = 0;
    const bool capsKnown = IGrDeviceGetMetric(GR_METRIC_DEV_CAPS, &caps);
    const bool shaderModel3 = (caps & GR_DEVCAP_PS30) && (caps & GR_DEVCAP_VS30);
    // A device without shader model 3 fails the update as well: that is still error 0.
    if (device->m_changeFlags)
        return Fail(device, error, capsKnown && !shaderModel3 ? GR_CREATE_ERROR_CAPS : GR_CREATE_ERROR_SETTINGS);
    if (!capsKnown)
        return Fail(device, error, GR_CREATE_ERROR_SETTINGS);
    if (!shaderModel3)
        return Fail(device, error, GR_CREATE_ERROR_CAPS);

    static const f32 kHalf[4] = {0.0f, 0.5f, 1.0f, 0.0f};
    static const f32 kX[4] = {1.0f, 0.0f, 0.0f, 0.0f};
    static const f32 kZero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    GrDeviceSetShaderConstant(0xBE40D849, kHalf);
    GrDeviceSetShaderConstant(0xC04DF0F8, kX);
    for (u32 hash : {0x8D43A284u, 0x3482C79Bu, 0x3D55A0CCu, 0x462879FDu, 0x368BB955u, 0x60DCCD5Eu})
        GrDeviceSetShaderConstant(hash, kZero);
    RunHooks(GR_HOOK_SHADER_CONSTANTS);
    if (GrDeviceFinish())
        RunHooks(GR_HOOK_FINISHED);
    return device;
}

// The last release of a device that GrDeviceCreate made.
void IGrDeviceTeardown(CIGrDevice* device) {
    RunHooks(GR_HOOK_DESTROY);
    if (s_frameTimeGraph) {
        s_frameTimeGraph->Release();
        s_frameTimeGraph = nullptr;
    }
    Wait();
    DdiCmd destroy{sizeof(DdiCmd), DDI_CMD_DESTROY};
    IDxDdiExecute(sizeof(destroy), &destroy);
    CIGrDevice* active = GrDeviceGetActive();
    ASSERT_TEXT(active == device || !active, "s_activeDevice == this || !s_activeDevice");
    GrDeviceSetActive(nullptr);
    IDxSetFrontEnd(nullptr);
    s_access = GR_ACCESS_DESTROYED;
    s_description[0] = 0;
}

// ---------------------------------------------------------------------------------------------
// Recording and holding
// ---------------------------------------------------------------------------------------------
void* IGrDeviceAllocCmd(u32 bytes) {
    CIGrDevice* device = Active();
    ASSERT(bytes >= sizeof(DdiCmd));
    if (!device || bytes < sizeof(DdiCmd))
        return nullptr;
    const u32 size = DdiCmdRoundSize(bytes);
    const size_t at = device->m_staging.size();
    device->m_staging.resize(at + size);
    u8* record = device->m_staging.data() + at;
    std::memset(record, 0, size);
    std::memcpy(record, &size, sizeof(size));
    return record;
}

void IGrDeviceSubmitCmds() {
    CIGrDevice* device = Active();
    if (!device || device->m_staging.empty())
        return;
    IDxDdiSubmit(device->m_staging.data(), u32(device->m_staging.size()));
    device->m_staging.clear();
}

u32 IGrDeviceExecuteCmd(const DdiCmd* cmd) {
    IDxDdiWaitIdle();
    return IDxDdiExecute(cmd->size, cmd);
}

void IGrDeviceHold(CIGrIdObject* object) {
    if (!object)
        return;
    object->AddRef();
    s_held.push_back(object);
}

void IGrDeviceReleaseHeld() {
    if (s_releasing)
        return;
    s_releasing = true;
    // A release may hold or release again; work on the list as it stands.
    std::vector<CIGrIdObject*> held;
    held.swap(s_held);
    for (CIGrIdObject* object : held)
        object->Release();
    s_releasing = false;
}

u32 IGrDeviceHeldCount() {
    return u32(s_held.size());
}

// ---------------------------------------------------------------------------------------------
// Frames
// ---------------------------------------------------------------------------------------------
void IGrDeviceBeginSubFrame() {
    CIGrDevice* device = Active();
    if (!device)
        return;
    device->m_frameOpen = true;
    if (!device->m_inSubFrame) {
        if (device->m_changeFlags) {
            Wait();
            GrDeviceApplyChanges();
        }
        device->m_inSubFrame = true;
    }
}

void IGrDeviceEndSubFrame() {
    CIGrDevice* device = Active();
    ASSERT_TEXT(device && device->m_inSubFrame, "InSubFrame()");
    if (device)
        device->m_inSubFrame = false;
}

void GrDeviceFlush() {
    CIGrDevice* device = Active();
    if (!device)
        return;
    IGrDeviceBeginSubFrame();
    IGrDeviceEndSubFrame();
    Wait();
}

bool GrDeviceFinish() {
    CIGrDevice* device = GrDeviceGetActive();
    if (!device)
        return false;
    GrDeviceFlush();
    GrDeviceApplyChanges();
    return device->m_changeFlags == 0;
}

f64 GrFrameSmoother::Add(f64 seconds) {
    if (seconds < 0.25) {
        average += (seconds - average) * 0.125;
        const f64 out = average + carry * 0.125;
        carry = seconds - out + carry;
        return out;
    }
    const f64 out = carry + seconds;
    carry = 0.0;
    return out;
}

void GrDevicePresent() {
    CIGrDevice* device = Active();
    if (!device)
        return;
    RunHooks(GR_HOOK_PRESENT_BEGIN);
    IGrDeviceBeginSubFrame();
    ASSERT_TEXT(device->m_frameOpen, "InFrame()");

    const u64 now = TimeGetFileTime();
    if (device->m_lastPresentTime) {
        const f64 rawMs = f64(now - device->m_lastPresentTime) / 10000.0;
        const f64 smooth = device->m_smoother.Add(rawMs / 1000.0);
        const f32 values[2] = {f32(rawMs), f32(smooth * 1000.0)};
        if (s_frameTimeGraph)
            GrPerfGraphSetValues(s_frameTimeGraph, values);
        if (s_frameTimeSink)
            s_frameTimeSink(values[0], values[1]);
    }
    device->m_lastPresentTime = now;

    for (u32 slot = 0; slot < 7; ++slot) {
        device->m_boundTextures[slot] = -2;
        auto cmd = MakeCmd<DdiCmdSetTexture>(DDI_CMD_SET_TEXTURE);
        cmd.slot = slot;
        Record(cmd);
    }
    for (u32 slot = 0; slot < 2; ++slot) {
        device->m_boundVertexTextures[slot] = -2;
        auto cmd = MakeCmd<DdiCmdSetTexture>(DDI_CMD_SET_VERTEX_TEXTURE);
        cmd.slot = slot;
        Record(cmd);
    }
    auto present = MakeCmd<DdiCmdPresent>(DDI_CMD_PRESENT);
    present.skipPresent = device->m_skipPresent;
    device->m_skipPresent = 0;
    Record(present);
    if (device->m_inSubFrame)
        IGrDeviceEndSubFrame();
    device->m_frameOpen = false;
    RunHooks(GR_HOOK_PRESENT_FRAME);
    RunHooks(GR_HOOK_CHECK_PENDING);
    IDxCheckLost();
    IGrDeviceReleaseHeld();
    RunHooks(GR_HOOK_PRESENT_END);
}

// ---------------------------------------------------------------------------------------------
// Drawing state
// ---------------------------------------------------------------------------------------------
void GrDeviceClear(u32 flags, const u32* colour) {
    if (!Active())
        return;
    IGrDeviceBeginSubFrame();
    auto cmd = MakeCmd<DdiCmdClear>(DDI_CMD_CLEAR);
    cmd.flags = flags;
    cmd.color = colour ? *colour : 0;
    Record(cmd);
}

namespace {

void Bind(u32 type, i32* bound, u32 slots, CIGrIdObject* texture, u32 slot) {
    ASSERT(slot < slots);
    if (slot >= slots)
        return;
    const i32 id = texture ? i32(texture->GetId()) : 0;
    if (bound[slot] == id)
        return;
    bound[slot] = id;
    auto cmd = MakeCmd<DdiCmdSetTexture>(type);
    cmd.texture = u32(id);
    cmd.slot = slot;
    Record(cmd);
    IGrDeviceHold(texture);
}

}  // namespace

void GrDeviceSetTexture(CIGrIdObject* texture, u32 slot) {
    if (CIGrDevice* device = Active())
        Bind(DDI_CMD_SET_TEXTURE, device->m_boundTextures, 7, texture, slot);
}

void GrDeviceSetVertexTexture(CIGrIdObject* texture, u32 slot) {
    if (CIGrDevice* device = Active())
        Bind(DDI_CMD_SET_VERTEX_TEXTURE, device->m_boundVertexTextures, 2, texture, slot);
}

void GrDeviceSetClipPlanes(u32 count, const f32 (*planes)[4]) {
    CIGrDevice* device = Active();
    ASSERT_TEXT(count <= GR_MAX_CLIP_PLANES, "count <= GR_MAX_CLIP_PLANES");
    if (!device)
        return;
    if (count > GR_MAX_CLIP_PLANES)
        count = GR_MAX_CLIP_PLANES;
    auto cmd = MakeCmd<DdiCmdSetClipPlanes>(DDI_CMD_SET_CLIP_PLANES);
    cmd.apply = device->m_frameOpen;
    cmd.count = count;
    for (u32 i = 0; i < count && planes; ++i)
        std::memcpy(cmd.planes[i], planes[i], sizeof(cmd.planes[i]));
    Record(cmd);
    if (!device->m_frameOpen)
        device->m_changeFlags |= GR_CHANGE_CLIP_PLANES;
}

void GrDeviceSetViewport(f32 x0, f32 y0, f32 x1, f32 y1) {
    CIGrDevice* device = Active();
    ASSERT_TEXT(x0 >= 0, "viewport.x0 >= 0");
    ASSERT_TEXT(y0 >= 0, "viewport.y0 >= 0");
    ASSERT_TEXT(x1 >= x0, "viewport.x1 >= viewport.x0");
    ASSERT_TEXT(y1 >= y0, "viewport.y1 >= viewport.y0");
    ASSERT_TEXT(x1 <= 1, "viewport.x1 <= 1");
    ASSERT_TEXT(y1 <= 1, "viewport.y1 <= 1");
    if (!device)
        return;
    auto cmd = MakeCmd<DdiCmdSetViewport>(DDI_CMD_SET_VIEWPORT);
    cmd.x0 = x0;
    cmd.y0 = y0;
    cmd.x1 = x1;
    cmd.y1 = y1;
    cmd.apply = device->m_frameOpen;
    Record(cmd);
    if (!device->m_frameOpen)
        device->m_changeFlags |= GR_CHANGE_VIEWPORT;
}

void GrDeviceSetScissor(const i32 rect[4]) {
    if (!Active())
        return;
    auto cmd = MakeCmd<DdiCmdSetScissor>(DDI_CMD_SET_SCISSOR);
    cmd.left = rect[0];
    cmd.top = rect[1];
    cmd.right = rect[2];
    cmd.bottom = rect[3];
    Record(cmd);
}

void GrDeviceSetShaderConstant(u32 nameHash, const f32 value[4]) {
    auto cmd = MakeCmd<DdiCmdSetGlobalConstant>(DDI_CMD_SET_GLOBAL_CONSTANT);
    std::memcpy(cmd.value, value, sizeof(cmd.value));
    cmd.nameHash = nameHash;
    Record(cmd);
}

// ---------------------------------------------------------------------------------------------
// Synchronous commands and queries
// ---------------------------------------------------------------------------------------------
WndObject* GrDeviceGetWindow() {
    if (!Active())
        return nullptr;
    GrDeviceApplyChanges();
    WndObject* window = nullptr;
    auto cmd = MakeCmd<DdiCmdGetWindow>(DDI_CMD_GET_WINDOW);
    cmd.windowOut = &window;
    Record(cmd);
    Wait();
    return window;
}

void GrDeviceMinimize() {
    if (!Active())
        return;
    GrDeviceApplyChanges();
    RunSync(DdiCmd{sizeof(DdiCmd), DDI_CMD_MINIMIZE});
}

u32 GrDeviceForceReset() {
    if (!Active())
        return DDI_CREATE_FAILED;
    Wait();
    return RunSync(DdiCmd{sizeof(DdiCmd), DDI_CMD_FORCE_RESET});
}

u32 GrDeviceWindowCommand(u32 selector, u32 argument, u32) {
    CIGrDevice* device = Active();
    if (!device)
        return DDI_CREATE_FAILED;
    ASSERT_TEXT(!device->m_inSubFrame, "!s_activeDevice->InSubFrame()");
    auto cmd = MakeCmd<DdiCmdWindow>(DDI_CMD_WINDOW);
    cmd.selector = selector;
    cmd.argument = argument;
    return RunSync(cmd);
}

void GrDeviceGetAdapterIdentifier(u32* vendorId, u64* driverVersion) {
    if (!Active())
        return;
    auto cmd = MakeCmd<DdiCmdGetIdentity>(DDI_CMD_GET_IDENTITY);
    cmd.vendorIdOut = vendorId;
    // Signed and unsigned forms of one type may alias.
    cmd.driverVersionOut = reinterpret_cast<i64*>(driverVersion);
    Record(cmd);
    Wait();
}

bool GrDeviceEnumAdapter(u32 adapter, u32 nameChars, wchar* name, u32* devCaps, u32* videoMemory) {
    if (!Active())
        return false;
    if (name && nameChars)
        name[0] = 0;
    if (devCaps)
        *devCaps = 0;
    if (videoMemory)
        *videoMemory = 0;
    auto cmd = MakeCmd<DdiCmdGetAdapter>(DDI_CMD_GET_ADAPTER);
    cmd.device = adapter;
    cmd.nameChars = nameChars;
    cmd.name = name;
    cmd.devCapsOut = devCaps;
    cmd.videoMemoryOut = videoMemory;
    return RunSync(cmd) == DDI_OK;
}

bool GrDeviceEnumDisplayMode(u32 adapter, u32 mode, u32* width, u32* height, u32* colorBits,
                             u32* refreshRate) {
    ASSERT_TEXT(width, "width");
    ASSERT_TEXT(height, "height");
    ASSERT_TEXT(refreshRate, "refreshRate");
    ASSERT_TEXT(colorBits, "colorBits");
    if (!width || !height || !refreshRate || !colorBits || !Active())
        return false;
    *width = *height = *colorBits = *refreshRate = 0;
    auto cmd = MakeCmd<DdiCmdGetDisplayMode>(DDI_CMD_GET_DISPLAY_MODE);
    cmd.device = adapter;
    cmd.mode = mode;
    cmd.widthOut = width;
    cmd.heightOut = height;
    cmd.depthOut = colorBits;
    cmd.refreshOut = refreshRate;
    return RunSync(cmd) == DDI_OK;
}

bool GrDeviceCheckDriver(const char** vendorText, const char** currentDriverText,
                         const char** recommendedDriverText) {
    ASSERT_TEXT(vendorText && currentDriverText && recommendedDriverText,
                "vendorText && currentDriverText && recommendedDriverText");
    if (!vendorText || !currentDriverText || !recommendedDriverText)
        return false;
    *vendorText = *currentDriverText = *recommendedDriverText = nullptr;
    u32 vendorId = 0;
    u64 version = 0;
    GrDeviceGetAdapterIdentifier(&vendorId, &version);
    for (const DriverRow& row : kBadDrivers) {
        if (row.vendorId == vendorId && row.driverVersion == version) {
            *vendorText = row.vendor;
            *currentDriverText = row.current;
            *recommendedDriverText = row.recommended;
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Read-back
// ---------------------------------------------------------------------------------------------
void IGrDeviceReadBackConvert(void* bits, u32 format, const u32 size[2], const void* source,
                              u32 sourceFormat, const u32 sourceSize[2], u32 sourcePitch) {
    if (!source) {
        std::memset(bits, 0, size_t(size[0]) * size[1] * 4);
        return;
    }
    const u32 width = size[0] < sourceSize[0] ? size[0] : sourceSize[0];
    const u32 height = size[1] < sourceSize[1] ? size[1] : sourceSize[1];
    const u32 pitch = ImgFmtGetBitsPerPixel(format) * size[0] / 8;
    if (const ImgBltKernel* kernel = ImgBltFindKernel(format, sourceFormat, 0)) {
        ImgBltKernelBlit(kernel, static_cast<u8*>(bits), i32(pitch), static_cast<const u8*>(source),
                         i32(sourcePitch), ImgDims{width, height});
        return;
    }
    if (format == sourceFormat) {
        const u32 rowBytes = ImgFmtGetBitsPerPixel(format) * width / 8;
        for (u32 y = 0; y < height; ++y)
            std::memcpy(static_cast<u8*>(bits) + size_t(y) * pitch,
                        static_cast<const u8*>(source) + size_t(y) * sourcePitch, rowBytes);
        return;
    }
    std::memset(bits, 0, size_t(pitch) * size[1]);
}

namespace {

void ReadBackDone(const DdiReadBackData* data, const void* bits, u32 format, u32 width, u32 height,
                  u32 pitch) {
    const u32 size[2] = {data->width, data->height};
    const u32 sourceSize[2] = {width, height};
    IGrDeviceReadBackConvert(data->buffer, data->format, size, bits, format, sourceSize, pitch);
}

}  // namespace

void GrDeviceReadBack(u32 format, const u32 size[2], void* bits) {
    CIGrDevice* device = Active();
    ASSERT_TEXT(bits, "bits");
    const u32 flags = format < GR_FORMATS ? ImgFmtClassify(format) : IMG_FMT_COMPRESSED;
    ASSERT_TEXT(!(flags & IMG_FMT_COMPRESSED), "!(flags & IMG_FMT_COMPRESSED)");
    if (!device || !bits || (flags & IMG_FMT_COMPRESSED))
        return;
    if (device->m_inSubFrame)
        IGrDeviceEndSubFrame();
    auto cmd = MakeCmd<DdiCmdReadBack>(DDI_CMD_READ_BACK);
    cmd.callback = ReadBackDone;
    cmd.data.format = format;
    cmd.data.width = size[0];
    cmd.data.height = size[1];
    cmd.data.buffer = bits;
    Record(cmd);
    Wait();
}

// ---------------------------------------------------------------------------------------------
// Further drawing state
// ---------------------------------------------------------------------------------------------
namespace {

u32 IdOf(const CIGrIdObject* object) {
    return object ? object->GetId() : 0;
}

template <class T>
T Words(u32 type) {
    return MakeCmd<T>(type);
}

}  // namespace

void GrDeviceSetDebugMode(u32 mode) {
    CIGrDevice* device = Active();
    ASSERT_TEXT(mode < GR_DEBUGS, "debugMode < GR_DEBUGS");
    if (!device || mode >= GR_DEBUGS)
        return;
    // The debug visualisers of each mode come with the debug-drawing module.
    device->m_debugMode = mode;
}

f32 GrDeviceGetStereoValue() {
    CIGrDevice* device = GrDeviceGetActive();
    return device ? device->m_stereoValue : 0.0f;
}

void IGrDeviceSetStereoValue(f32 value) {
    if (CIGrDevice* device = GrDeviceGetActive())
        device->m_stereoValue = value;
}

void GrDeviceCopyTexture(CIGrIdObject* source, CIGrIdObject* destination) {
    if (!Active())
        return;
    auto cmd = MakeCmd<DdiCmdCopy>(DDI_CMD_COPY);
    cmd.source = IdOf(source);
    cmd.dest = IdOf(destination);
    Record(cmd);
    IGrDeviceHold(source);
    IGrDeviceHold(destination);
}

void GrDeviceCopyDepth(CIGrIdObject* colour, CIGrIdObject* destination, CIGrIdObject* depth,
                       const u32 words[2]) {
    if (!Active())
        return;
    auto cmd = MakeCmd<DdiCmdDepthCopy>(DDI_CMD_DEPTH_COPY);
    cmd.restoreTarget = IdOf(colour);
    cmd.depthTexture = IdOf(depth);
    cmd.destTexture = IdOf(destination);
    // The two words are the depth range floats' bits.
    if (words)
        std::memcpy(cmd.values, words, sizeof(cmd.values));
    Record(cmd);
    IGrDeviceHold(colour);
    IGrDeviceHold(destination);
    IGrDeviceHold(depth);
}

void GrDeviceSetRenderTarget(CIGrIdObject* texture, bool useDepthBuffer) {
    CIGrDevice* device = Active();
    ASSERT_TEXT(texture || useDepthBuffer, "texture || useDepthBuffer");
    if (!device)
        return;
    IGrDeviceBeginSubFrame();
    auto cmd = MakeCmd<DdiCmdSetRenderTargets>(DDI_CMD_SET_RENDER_TARGETS);
    cmd.count = texture ? 1 : 0;
    cmd.textures[0] = IdOf(texture);
    cmd.depthTexture = 0;
    cmd.useDepth = useDepthBuffer;
    Record(cmd);
    IGrDeviceHold(texture);
    if (!texture)
        IGrDeviceEndSubFrame();
}

void GrDeviceSetRenderTargets(u32 count, CIGrIdObject* const* textures, CIGrIdObject* depth) {
    CIGrDevice* device = Active();
    ASSERT_TEXT(count || depth, "count || depth");
    ASSERT(count <= 4);
    if (!device)
        return;
    if (count > 4)
        count = 4;
    IGrDeviceBeginSubFrame();
    auto cmd = MakeCmd<DdiCmdSetRenderTargets>(DDI_CMD_SET_RENDER_TARGETS);
    cmd.count = count;
    for (u32 i = 0; i < count; ++i) {
        cmd.textures[i] = IdOf(textures ? textures[i] : nullptr);
        IGrDeviceHold(textures ? textures[i] : nullptr);
    }
    cmd.depthTexture = IdOf(depth);
    cmd.useDepth = depth != nullptr;
    Record(cmd);
    IGrDeviceHold(depth);
}

void GrDeviceSetDepthBias(f32 slopeScaledBias) {
    if (!Active())
        return;
    auto cmd = MakeCmd<DdiCmdSetDepthBias>(DDI_CMD_SET_DEPTH_BIAS);
    cmd.slopeScale = slopeScaledBias;
    Record(cmd);
}

void GrDeviceSetHaze(const f32 colourA[4], const f32 colourB[4], const f32 rangeP[2],
                     const f32 colourC[4], const f32 rangeQ[2], f32 factor) {
    if (!Active())
        return;
    auto cmd = MakeCmd<DdiCmdSetHaze>(DDI_CMD_SET_HAZE);
    cmd.mode = 1;
    // A, B, C, P, Q, P again, factor.
    std::memcpy(cmd.values, colourA, 4 * sizeof(f32));
    std::memcpy(cmd.values + 4, colourB, 4 * sizeof(f32));
    std::memcpy(cmd.values + 8, colourC, 4 * sizeof(f32));
    std::memcpy(cmd.values + 12, rangeP, 2 * sizeof(f32));
    std::memcpy(cmd.values + 14, rangeQ, 2 * sizeof(f32));
    std::memcpy(cmd.values + 16, rangeP, 2 * sizeof(f32));
    cmd.values[18] = factor;
    Record(cmd);
}

void GrDeviceClearHaze() {
    if (!Active())
        return;
    Record(MakeCmd<DdiCmdSetHaze>(DDI_CMD_SET_HAZE));
}

void GrDeviceSetWindVector(const f32 vector[3], f32 strength) {
    if (!Active())
        return;
    auto cmd = MakeCmd<DdiCmdSetWindVector>(DDI_CMD_SET_WIND_VECTOR);
    cmd.x = vector[0];
    cmd.y = vector[1];
    cmd.z = vector[2];
    cmd.strength = strength;
    Record(cmd);
}

void GrDeviceLoadShaderCache(const void* image, u32 bytes) {
    if (!Active())
        return;
    auto cmd = MakeCmd<DdiCmdShaderCacheLoad>(DDI_CMD_SHADER_CACHE_LOAD);
    cmd.image = image;
    cmd.bytes = image ? bytes : 0;
    Record(cmd);
    Wait();
}

void GrDeviceSaveShaderCache(TArray<u8>* out) {
    if (!Active() || !out)
        return;
    auto cmd = MakeCmd<DdiCmdShaderCacheSave>(DDI_CMD_SHADER_CACHE_SAVE);
    cmd.out = out;
    Record(cmd);
    Wait();
}

i32 GrDeviceQueryCreate() {
    return Active() ? IDxDdiQueryCreate() : -1;
}

void GrDeviceQueryRelease(i32 query) {
    if (Active())
        IDxDdiQueryRelease(query);
}

void IGrDeviceSetModeWord(u32 word) {
    auto cmd = MakeCmd<DdiCmdWord>(DDI_CMD_SET_MODE_WORD);
    cmd.value = word;
    Record(cmd);
}

void IGrDeviceSetShaderInput(u32 word) {
    auto cmd = MakeCmd<DdiCmdWord>(DDI_CMD_SET_SHADER_INPUT);
    cmd.value = word;
    Record(cmd);
}

void IGrDeviceSetDrawValues(u32 a, u32 b, u32 c) {
    auto cmd = MakeCmd<DdiCmdSetDrawValues>(DDI_CMD_SET_DRAW_VALUES);
    cmd.values[0] = a;
    cmd.values[1] = b;
    cmd.values[2] = c;
    Record(cmd);
}

void IGrDeviceReleaseId(u32 idType, u32 id) {
    DdiCmdReleaseId cmd{{sizeof(DdiCmdReleaseId), DDI_CMD_RELEASE_ID}, idType, id};
    Record(cmd);
}
