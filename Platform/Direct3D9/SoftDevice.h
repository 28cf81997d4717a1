// Platform/Direct3D9/SoftDevice.h
// What the software Direct3D 9 device is and what goes wrong with it: adapter profiles (the
// "hardware" and the vendor libraries' answers), the fault script, the call trace, and the
// registration of the in-process modules that stand for the platform's libraries ("d3d9.dll",
// the vendor driver interface, the vendor display library, the diagnostics provider, DirectDraw).
//
// Index: modules - profiles - fault script - call trace - capture.
//
// Threads: any thread. The installed profile, the script and the trace are process-wide and
// guarded by their own locks; a profile edited while a device lives takes effect at the next call
// that reads it. Everything here is deterministic: the same calls give the same answers.
#pragma once

#include "Platform/Direct3D9/D3d9.h"

#include <exception>
#include <functional>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Modules
// ---------------------------------------------------------------------------------------------
// Registers the stand-in modules with the module registry of Platform/System (once per process;
// later calls do nothing). Whether each counts as installed comes from the installed profile.
void D3d9RegisterModules();

constexpr const char* D3D9_MODULE_NAME = "d3d9.dll";
constexpr const char* D3D9_NVAPI_MODULE_NAME = "nvapi64.dll";
constexpr const char* D3D9_ADL_MODULE_NAME = "atiadlxx.dll";
constexpr const char* D3D9_ADL_MODULE_NAME_ALT = "atiadlxy.dll";
constexpr const char* D3D9_DXDIAG_MODULE_NAME = "dxdiagn.dll";
constexpr const char* D3D9_DDRAW_MODULE_NAME = "ddraw.dll";

// ---------------------------------------------------------------------------------------------
// Profiles
// ---------------------------------------------------------------------------------------------
// What a format supports on an adapter (CheckDeviceFormat answers from these bits).
enum : u32 {
    D3D9_SUPPORT_TEXTURE = 0x1,        // 2D textures
    D3D9_SUPPORT_CUBE = 0x2,
    D3D9_SUPPORT_VOLUME = 0x4,
    D3D9_SUPPORT_RENDERTARGET = 0x8,   // D3DUSAGE_RENDERTARGET (textures and surfaces)
    D3D9_SUPPORT_DEPTHSTENCIL = 0x10,  // D3DUSAGE_DEPTHSTENCIL
    D3D9_SUPPORT_VERTEXTEXTURE = 0x20,
    D3D9_SUPPORT_FILTER = 0x40,
    D3D9_SUPPORT_POSTBLEND = 0x80,     // D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING
    D3D9_SUPPORT_SRGBREAD = 0x100,
    D3D9_SUPPORT_SRGBWRITE = 0x200,
    D3D9_SUPPORT_AUTOGENMIPMAP = 0x400,
    D3D9_SUPPORT_SURFACE = 0x800,      // plain surfaces; also the vendor probe codes on surfaces
    D3D9_SUPPORT_WRAPANDMIP = 0x1000,
};

struct D3d9FormatSupport {
    D3DFORMAT format;
    u32 support;
};

struct D3d9MultiSampleSupport {
    D3DMULTISAMPLE_TYPE type;
    u32 qualityLevels;
};

// Vendor driver interface (the NVIDIA library) answers. Results are the library's status codes:
// 0 success, -6 no NVIDIA device, -5 invalid argument, -176 and others as scripted.
struct D3d9NvApiAnswers {
    bool installed = false;
    i32 initialize = 0;
    i32 enumPhysicalGpus = -6;
    u32 physicalGpuCount = 0;
    i32 unload = 0;
    i32 enumDisplayHandle = 0;
    i32 memoryInfo = 0;
    u32 dedicatedVideoMemoryKb = 0;
    i32 stereoIsEnabled = 0;
    u32 stereoEnabled = 0;
    i32 stereoIsActivated = 0;
    u32 stereoActivated = 0;
    i32 stereoGetValues = 0;  // eye separation, separation, convergence queries
    f32 eyeSeparation = 0, separation = 0, convergence = 0;
    i32 stereoCall = 0;       // create handle, activate, deactivate, the argument-1 call, capture
    i32 primaryDisplay = 0;
    u32 primaryDisplayId = 0x80061080;
    i32 mosaicViewports = 0;
    std::vector<RECT> viewports;  // the spanned display's viewports, in the library's order
};

// One display of a spanned grid of the vendor display library.
struct D3d9AdlDisplay {
    i32 column, row;
    i32 width, height;     // its current mode
    i32 orientation;       // 0, 90, 180, 270
    bool modeQueryFails;
    // Its visible part in the bezel-compensated mode (x, y, width, height).
    i32 visibleX = 0, visibleY = 0, visibleWidth = 0, visibleHeight = 0;
};

// Vendor display library (the AMD library) answers: 1 / ADL_OK-style 0 for success is the
// library's own convention (0 success, negative failure).
struct D3d9AdlAnswers {
    bool installedPrimary = false;    // "atiadlxx.dll"
    bool installedSecondary = false;  // "atiadlxy.dll"
    i32 mainControlCreate = 0;
    i32 versionsGet = 0;
    std::string driverVersion = "8.970.100.9001";
    std::string catalystVersion = "12.10";
    std::string catalystWebLink = "";
    i32 numberOfAdapters = 0;         // result of the count query
    u32 adapterCount = 1;
    i32 adapterInfo = 0;
    i32 osDisplayIndex = 0;           // of adapter 0
    bool adapterPresent = true;
    i32 displayMapConfig = 0;
    i32 slsMapIndex = 0;
    i32 slsMapConfig = 0;
    i32 gridColumns = 0, gridRows = 0;
    i32 slsWidth = 0, slsHeight = 0;
    bool bezelModes = false;          // the displays' modes match the bezel modes, not the native
    std::vector<D3d9AdlDisplay> displays;
};

// Diagnostics provider answers: the value of "szDisplayMemoryEnglish" under
// "DxDiag_DisplayDevices" / "0".
enum ED3d9DxDiagMemory : u32 {
    D3D9_DXDIAG_TEXT,        // a text property (memoryText)
    D3D9_DXDIAG_MISSING,     // no such property
    D3D9_DXDIAG_OTHER_TYPE,  // a 32-bit number, not text
    D3D9_DXDIAG_THROW,       // reading the property raises an exception
};
struct D3d9DxDiagAnswers {
    bool installed = true;
    i32 createProvider = 0;  // HRESULT of the creation
    i32 initialize = 0;
    bool hasDisplayDevices = true;
    bool hasDevice0 = true;
    ED3d9DxDiagMemory memory = D3D9_DXDIAG_TEXT;
    std::string memoryText = "512 MB";
};

// DirectDraw answers.
struct D3d9DDrawAnswers {
    bool installed = true;
    i32 create = 0;           // HRESULT of DirectDrawCreate
    i32 queryInterface7 = 0;  // E_NOINTERFACE: no version 7 interface
    i32 availableVidMem = 0;
    u32 totalVideoMemory = 0;
    u32 freeVideoMemory = 0;
};

struct D3d9AdapterProfile {
    // Identity
    std::string driver = "ovsoft.dll";
    std::string description = "Ov Software Rasterizer";
    std::string deviceName = "\\\\.\\DISPLAY1";
    u32 vendorId = 0x4F56;
    u32 deviceId = 0x0009;
    u32 subSysId = 0;
    u32 revision = 1;
    i64 driverVersion = 0x0009000100000001;
    D3DCAPS9 caps{};
    std::vector<D3d9FormatSupport> formats;
    std::vector<D3d9MultiSampleSupport> multiSamples;  // for render-target and depth formats
    std::vector<D3DDISPLAYMODE> modes;                 // every display mode, any format
    D3DDISPLAYMODE desktop{1280, 720, 60, D3DFMT_X8R8G8B8};
    u64 videoMemoryBytes = 512ull << 20;               // default-pool memory the device hands out
    bool hardwareRasterization = true;                 // GetDeviceCaps(HAL) answers
};

struct D3d9Profile {
    std::string name;
    std::vector<D3d9AdapterProfile> adapters;
    u32 windowsVersion = 0x0A280105;  // what GetVersion reports while the profile is installed
    D3d9NvApiAnswers nvapi;
    D3d9AdlAnswers adl;
    D3d9DxDiagAnswers dxdiag;
    D3d9DDrawAnswers ddraw;
};

// The ready-made profiles, by name: "generic" (shader model 3, a vendor no compatibility rule
// names), "sm2" (shader model 2 only), "desktop16" (16-bit desktop), "rawz" ("RAWZ" but no
// "INTZ"), "nodepthtex" (no depth texture format), "nvidia280" and "nvidia301" (the two known-bad
// driver rows), "noclip" (no user clip planes), "nonmaskable" (non-maskable multisampling only),
// "twoadapters", "tiny" (the smallest shader model 3 limits). Null for another name.
const D3d9Profile* D3d9FindProfile(const char* name);
std::vector<std::string> D3d9ProfileNames();

// Installs a copy of the profile (also sets the Windows version of Platform/System). Devices made
// afterwards answer from it. Without a call the profile OV_SOFTDEVICE_PROFILE names is used, else
// "generic" (an unknown name is logged once and "generic" used).
void D3d9InstallProfile(const D3d9Profile& profile);
// A copy of the profile in force.
D3d9Profile D3d9CurrentProfile();
// Changes the profile in force in place (under its lock; the edit must not call the device).
void D3d9EditProfile(const std::function<void(D3d9Profile&)>& edit);

// ---------------------------------------------------------------------------------------------
// Fault script
// ---------------------------------------------------------------------------------------------
// Every call of the interface, for the script and the trace.
enum ED3d9Call : u32 {
    D3D9_CALL_CREATE9,
    D3D9_CALL_GET_ADAPTER_COUNT,
    D3D9_CALL_GET_ADAPTER_IDENTIFIER,
    D3D9_CALL_GET_ADAPTER_MODE_COUNT,
    D3D9_CALL_ENUM_ADAPTER_MODES,
    D3D9_CALL_GET_ADAPTER_DISPLAY_MODE,
    D3D9_CALL_CHECK_DEVICE_TYPE,
    D3D9_CALL_CHECK_DEVICE_FORMAT,
    D3D9_CALL_CHECK_MULTISAMPLE,
    D3D9_CALL_CHECK_DEPTH_STENCIL_MATCH,
    D3D9_CALL_GET_DEVICE_CAPS,
    D3D9_CALL_CREATE_DEVICE,
    D3D9_CALL_TEST_COOPERATIVE_LEVEL,
    D3D9_CALL_EVICT_MANAGED,
    D3D9_CALL_GET_DISPLAY_MODE,
    D3D9_CALL_RESET,
    D3D9_CALL_PRESENT,
    D3D9_CALL_GET_BACK_BUFFER,
    D3D9_CALL_SET_DIALOG_BOX_MODE,
    D3D9_CALL_SET_GAMMA_RAMP,
    D3D9_CALL_GET_GAMMA_RAMP,
    D3D9_CALL_CREATE_TEXTURE,
    D3D9_CALL_CREATE_VOLUME_TEXTURE,
    D3D9_CALL_CREATE_CUBE_TEXTURE,
    D3D9_CALL_CREATE_VERTEX_BUFFER,
    D3D9_CALL_CREATE_INDEX_BUFFER,
    D3D9_CALL_CREATE_RENDER_TARGET,
    D3D9_CALL_CREATE_DEPTH_STENCIL,
    D3D9_CALL_CREATE_OFFSCREEN_PLAIN,
    D3D9_CALL_CREATE_VERTEX_DECLARATION,
    D3D9_CALL_CREATE_VERTEX_SHADER,
    D3D9_CALL_CREATE_PIXEL_SHADER,
    D3D9_CALL_CREATE_QUERY,
    D3D9_CALL_UPDATE_SURFACE,
    D3D9_CALL_GET_RENDER_TARGET_DATA,
    D3D9_CALL_STRETCH_RECT,
    D3D9_CALL_SET_RENDER_TARGET,
    D3D9_CALL_GET_RENDER_TARGET,
    D3D9_CALL_SET_DEPTH_STENCIL,
    D3D9_CALL_GET_DEPTH_STENCIL,
    D3D9_CALL_BEGIN_SCENE,
    D3D9_CALL_END_SCENE,
    D3D9_CALL_CLEAR,
    D3D9_CALL_SET_VIEWPORT,
    D3D9_CALL_SET_SCISSOR_RECT,
    D3D9_CALL_SET_MATERIAL,
    D3D9_CALL_SET_CLIP_PLANE,
    D3D9_CALL_SET_RENDER_STATE,
    D3D9_CALL_SET_SAMPLER_STATE,
    D3D9_CALL_SET_TEXTURE_STAGE_STATE,
    D3D9_CALL_CREATE_STATE_BLOCK,
    D3D9_CALL_BEGIN_STATE_BLOCK,
    D3D9_CALL_END_STATE_BLOCK,
    D3D9_CALL_STATE_BLOCK_CAPTURE,
    D3D9_CALL_STATE_BLOCK_APPLY,
    D3D9_CALL_SET_TEXTURE,
    D3D9_CALL_SET_FVF,
    D3D9_CALL_SET_VERTEX_DECLARATION,
    D3D9_CALL_SET_STREAM_SOURCE,
    D3D9_CALL_SET_STREAM_SOURCE_FREQ,
    D3D9_CALL_SET_INDICES,
    D3D9_CALL_SET_VERTEX_SHADER,
    D3D9_CALL_SET_VERTEX_SHADER_CONSTANT,
    D3D9_CALL_SET_PIXEL_SHADER,
    D3D9_CALL_SET_PIXEL_SHADER_CONSTANT,
    D3D9_CALL_DRAW_PRIMITIVE,
    D3D9_CALL_DRAW_INDEXED_PRIMITIVE,
    D3D9_CALL_DRAW_PRIMITIVE_UP,
    D3D9_CALL_DRAW_INDEXED_PRIMITIVE_UP,
    D3D9_CALL_LOCK,          // any lock: LockRect, LockBox, buffer Lock
    D3D9_CALL_UNLOCK,
    D3D9_CALL_ADD_DIRTY_RECT,
    D3D9_CALL_GET_SURFACE_LEVEL,
    D3D9_CALL_QUERY_ISSUE,
    D3D9_CALL_QUERY_GET_DATA,
    D3D9_CALL_RELEASE,       // a device's or object's last release
    D3D9_CALLS
};
const char* D3d9CallName(ED3d9Call call);

constexpr u32 D3D9_ANY = 0xFFFFFFFF;

enum ED3d9FaultEffect : u32 {
    D3D9_FAULT_RESULT,        // the call answers `result` and does nothing else
    D3D9_FAULT_THROW,         // the call throws CD3d9FaultException before it does anything
    D3D9_FAULT_LOSE_DEVICE,   // the call's device is lost for `count` frames (then not reset)
    D3D9_FAULT_QUERY_SLOW,    // a query issued by this call stays not ready for `count` polls
};

// A rule applies to the calls of `call` whose arguments match (D3D9_ANY matches everything;
// usage matches when all its bits are in the call's usage; index is the state, sampler, stage,
// register, stream or query type the call names). Of the matching calls, numbers first to last
// (1-based, inclusive) take the effect: first = last = n for the nth, 1 to D3D9_ANY for every.
struct D3d9FaultRule {
    ED3d9Call call = D3D9_CALLS;
    u32 format = D3D9_ANY;
    u32 usage = D3D9_ANY;
    u32 pool = D3D9_ANY;
    u32 index = D3D9_ANY;
    u32 first = 1;
    u32 last = D3D9_ANY;
    ED3d9FaultEffect effect = D3D9_FAULT_RESULT;
    HRESULT result = E_FAIL;
    u32 count = 0;
};

// What D3D9_FAULT_THROW throws.
class CD3d9FaultException : public std::exception {
public:
    explicit CD3d9FaultException(ED3d9Call call) : m_call(call) {}
    const char* what() const noexcept override { return D3d9CallName(m_call); }
    ED3d9Call Call() const { return m_call; }

private:
    ED3d9Call m_call;
};

void D3d9FaultAdd(const D3d9FaultRule& rule);
void D3d9FaultClear();
// How many calls a rule has taken effect on (rules numbered in the order added).
u32 D3d9FaultHits(u32 rule);

// ---------------------------------------------------------------------------------------------
// Call trace
// ---------------------------------------------------------------------------------------------
struct D3d9TraceEntry {
    ED3d9Call call;
    std::string arguments;
    HRESULT result;
    u32 thread;
};

// A snapshot of the counters, for differences.
struct D3d9TraceMark {
    u64 serial;
};

class ID3d9TraceObserver {
public:
    // Called for every counted call, inside the device's serialisation (one call at a time per
    // device made with D3DCREATE_MULTITHREADED).
    virtual void OnCall(ED3d9Call call, u32 index) = 0;

protected:
    ~ID3d9TraceObserver() = default;
};

// Calls of a method, and of a method with one state, slot or register index.
u64 D3d9TraceCount(ED3d9Call call);
u64 D3d9TraceCount(ED3d9Call call, u32 index);
D3d9TraceMark D3d9TraceMarkNow();
u64 D3d9TraceCountSince(const D3d9TraceMark& mark, ED3d9Call call);
u64 D3d9TraceCountSince(const D3d9TraceMark& mark, ED3d9Call call, u32 index);
// The optional log of every call {method, arguments, result, thread}; off by default. An entry's
// result is the fault script's answer, or D3DERR_INVALIDCALL when the call was reported as
// misuse; other calls show D3D_OK even when they refuse their arguments.
void D3d9TraceSetLogging(bool on);
std::vector<D3d9TraceEntry> D3d9TraceLog();
// Misuse reports (also written to the log at Error as "Direct3D9 misuse: <text>"), oldest first;
// Take empties the list.
std::vector<std::string> D3d9TraceMisuse();
std::vector<std::string> D3d9TraceTakeMisuse();
// The leak reports of released devices: one line per object alive at the device's release,
// naming it and the call that made it.
std::vector<std::string> D3d9TraceLeaks();
// Shader validation: the reason of every refused shader, oldest first.
std::vector<std::string> D3d9TraceShaderRefusals();
void D3d9TraceSetObserver(ID3d9TraceObserver* observer);
// Counters, marks, log, misuse, leaks and refusals back to empty.
void D3d9TraceReset();

// ---------------------------------------------------------------------------------------------
// Capture
// ---------------------------------------------------------------------------------------------
// What tests, tools and OV_SOFTDEVICE_DUMP=folder (every presented frame as
// folder/frameNNNNN.png) read. Pixels are rows of B, G, R, A bytes, top-down.
// The last presented image; false before the first Present.
bool D3d9GetPresentedImage(IDirect3DDevice9* device, std::vector<u8>* pixels, u32* width, u32* height);
// Any lockable surface's pixels decoded to 8 bits a channel (missing channels read 1).
bool D3d9GetSurfaceImage(IDirect3DSurface9* surface, std::vector<u8>* pixels, u32* width, u32* height);
// The same written as RGBA PNGs by the window layer's snapshot writer.
bool D3d9SavePresentedPng(IDirect3DDevice9* device, const char* path);
bool D3d9SaveSurfacePng(IDirect3DSurface9* surface, const char* path);
