// Platform/Direct3D9/VendorApi.h
// The probe stand-ins: what the in-process modules of the GPU vendors' libraries, the DirectX
// diagnostics provider and DirectDraw export, registered with Platform/System's module registry by
// D3d9RegisterModules (SoftDevice.h). Callers load a module with SysLoadLibrary, look exports up by
// name with SysGetProcAddress and call them through the pointer types below. Every answer comes
// from the installed profile (D3d9NvApiAnswers, D3d9AdlAnswers, D3d9DxDiagAnswers,
// D3d9DDrawAnswers), which tests edit during a run.
//
// Index: vendor driver interface ("nvapi64.dll") - vendor display library ("atiadlxx.dll",
// "atiadlxy.dll") - diagnostics provider ("dxdiagn.dll") - DirectDraw ("ddraw.dll") - counters.
//
// Threads: any; each module's state has its own lock, never held while a caller's allocator runs.
// Structures are in-memory call arguments of this process only (never bytes on disk or the wire);
// their layouts are ours beyond the fields named. Failures are the libraries' own result codes; no
// call throws, except the diagnostics provider's property read when the profile says so
// (CD3d9ProbeException, standing for the structured exception the caller guards against).
#pragma once

#include "Core/Basics/Guid.h"
#include "Core/Basics/Types.h"
#include "Platform/Direct3D9/D3d9.h"

#include <exception>

// ---------------------------------------------------------------------------------------------
// Vendor driver interface
// ---------------------------------------------------------------------------------------------
using NvStatus = i32;
constexpr NvStatus NVAPI_OK = 0;
constexpr NvStatus NVAPI_ERROR = -1;
constexpr NvStatus NVAPI_API_NOT_INITIALIZED = -4;
constexpr NvStatus NVAPI_INVALID_ARGUMENT = -5;
constexpr NvStatus NVAPI_NVIDIA_DEVICE_NOT_FOUND = -6;
constexpr NvStatus NVAPI_INCOMPATIBLE_STRUCT_VERSION = -9;

constexpr u32 NVAPI_MAX_PHYSICAL_GPUS = 64;
constexpr u32 NVAPI_MAX_VIEWPORTS = 8;

struct NvGpuObject;
struct NvDisplayObject;
struct NvStereoObject;
using NvPhysicalGpuHandle = NvGpuObject*;
using NvDisplayHandle = NvDisplayObject*;
using NvStereoHandle = NvStereoObject*;

// The display driver's memory information: version NV_DISPLAY_MEMORY_INFO_VERSION (size 16 in the
// low word, version 1 in the high word); the first field after it is the dedicated memory in KB.
struct NvDisplayMemoryInfo {
    u32 version;
    u32 dedicatedVideoMemoryKb;
    u32 availableDedicatedVideoMemoryKb;
    u32 systemVideoMemoryKb;
};
static_assert(sizeof(NvDisplayMemoryInfo) == 16);
constexpr u32 NV_DISPLAY_MEMORY_INFO_VERSION = 0x10010;

struct NvRect {
    u32 left, top, right, bottom;
};

using PFN_NvAPI_Initialize = NvStatus (*)();
using PFN_NvAPI_Unload = NvStatus (*)();
using PFN_NvAPI_EnumPhysicalGPUs = NvStatus (*)(NvPhysicalGpuHandle gpus[NVAPI_MAX_PHYSICAL_GPUS], u32* count);
using PFN_NvAPI_EnumNvidiaDisplayHandle = NvStatus (*)(u32 index, NvDisplayHandle* display);
using PFN_NvAPI_GetDisplayDriverMemoryInfo = NvStatus (*)(NvDisplayHandle display, NvDisplayMemoryInfo* info);
using PFN_NvAPI_Stereo_IsEnabled = NvStatus (*)(u8* enabled);
// The stereo call the back end makes with the single argument 1 before creating its device.
using PFN_NvAPI_Stereo_SetDriverMode = NvStatus (*)(u32 mode);
using PFN_NvAPI_Stereo_CreateHandleFromIUnknown = NvStatus (*)(IUnknown9* device, NvStereoHandle* stereo);
using PFN_NvAPI_Stereo_DestroyHandle = NvStatus (*)(NvStereoHandle stereo);
using PFN_NvAPI_Stereo_IsActivated = NvStatus (*)(NvStereoHandle stereo, u8* activated);
using PFN_NvAPI_Stereo_GetFloat = NvStatus (*)(NvStereoHandle stereo, f32* value);  // the three value reads
using PFN_NvAPI_Stereo_Call = NvStatus (*)(NvStereoHandle stereo);  // activate, deactivate, capture
using PFN_NvAPI_DISP_GetGDIPrimaryDisplayId = NvStatus (*)(u32* displayId);
using PFN_NvAPI_Mosaic_GetDisplayViewportsByResolution =
    NvStatus (*)(u32 displayId, u32 width, u32 height, NvRect viewports[NVAPI_MAX_VIEWPORTS], u8* bezelCorrected);

// Export names: "NvAPI_Initialize", "NvAPI_Unload", "NvAPI_EnumPhysicalGPUs",
// "NvAPI_EnumNvidiaDisplayHandle", "NvAPI_GetDisplayDriverMemoryInfo", "NvAPI_Stereo_IsEnabled",
// "NvAPI_Stereo_SetDriverMode", "NvAPI_Stereo_CreateHandleFromIUnknown", "NvAPI_Stereo_DestroyHandle",
// "NvAPI_Stereo_IsActivated", "NvAPI_Stereo_GetEyeSeparation", "NvAPI_Stereo_GetSeparation",
// "NvAPI_Stereo_GetConvergence", "NvAPI_Stereo_Activate", "NvAPI_Stereo_Deactivate",
// "NvAPI_Stereo_CapturePngImage", "NvAPI_DISP_GetGDIPrimaryDisplayId",
// "NvAPI_Mosaic_GetDisplayViewportsByResolution". Every call but NvAPI_Initialize answers
// NVAPI_API_NOT_INITIALIZED until NvAPI_Initialize succeeded (and again after NvAPI_Unload), and
// NVAPI_INVALID_ARGUMENT for a null out pointer or a handle it did not hand out. Activate and
// Deactivate change the profile's activation state when they succeed.

// ---------------------------------------------------------------------------------------------
// Vendor display library
// ---------------------------------------------------------------------------------------------
constexpr i32 ADL_OK = 0;
constexpr i32 ADL_ERR = -1;
constexpr i32 ADL_ERR_NOT_INIT = -2;
constexpr i32 ADL_ERR_INVALID_PARAM = -3;
constexpr i32 ADL_ERR_INVALID_PARAM_SIZE = -4;

// The arrays the library returns are allocated with the caller's allocator (given to
// ADL_Main_Control_Create); the caller frees them with its own matching free.
using AdlMalloc = void* (*)(i32 bytes);

constexpr u32 ADL_MAX_PATH = 256;

// One adapter record: 1572 bytes, as the library's callers allocate them.
struct AdlAdapterInfo {
    i32 size;
    i32 adapterIndex;
    char udid[ADL_MAX_PATH];
    i32 busNumber, deviceNumber, functionNumber;
    i32 vendorId;
    char adapterName[ADL_MAX_PATH];
    char displayName[ADL_MAX_PATH];
    i32 present;
    i32 exist;
    char driverPath[ADL_MAX_PATH];
    char driverPathExt[ADL_MAX_PATH];
    char pnpString[ADL_MAX_PATH];
    i32 osDisplayIndex;
};
static_assert(sizeof(AdlAdapterInfo) == 1572);

struct AdlVersionsInfo {
    char driverVersion[ADL_MAX_PATH];
    char catalystVersion[ADL_MAX_PATH];
    char catalystWebLink[ADL_MAX_PATH];
};

// A display target of an adapter: its logical display index.
struct AdlDisplayTarget {
    i32 displayIndex;
};
// A display's current mode.
struct AdlMode {
    i32 displayIndex;
    i32 xRes, yRes;
    i32 orientation;  // 0, 90, 180, 270
};
// The spanned surface's grid.
struct AdlSlsMap {
    i32 mapIndex;
    i32 rows, columns;
};
struct AdlSlsTarget {
    i32 displayIndex;
    i32 column, row;
};
// A mode of the spanned surface (native or bezel-compensated).
struct AdlSlsMode {
    i32 xRes, yRes;
};
// The visible part of a display in a bezel-compensated mode.
struct AdlSlsOffset {
    i32 displayIndex;
    i32 bezelModeIndex;
    i32 x, y, width, height;
};

using PFN_ADL_Main_Control_Create = i32 (*)(AdlMalloc allocate, i32 enumConnectedAdapters);
using PFN_ADL_Main_Control_Destroy = i32 (*)();
using PFN_ADL_Adapter_NumberOfAdapters_Get = i32 (*)(i32* count);
// info: count records; bytes: their size in bytes (count * 1572).
using PFN_ADL_Adapter_AdapterInfo_Get = i32 (*)(AdlAdapterInfo* info, i32 bytes);
using PFN_ADL_Graphics_Versions_Get = i32 (*)(AdlVersionsInfo* versions);
using PFN_ADL_Display_DisplayMapConfig_Get = i32 (*)(i32 adapter, i32* targetCount, AdlDisplayTarget** targets,
                                                     i32 options);
using PFN_ADL_Display_SLSMapIndex_Get = i32 (*)(i32 adapter, i32 targetCount, const AdlDisplayTarget* targets,
                                                i32* mapIndex);
using PFN_ADL_Display_SLSMapConfig_Get = i32 (*)(i32 adapter, i32 mapIndex, AdlSlsMap* map, i32* targetCount,
                                                 AdlSlsTarget** targets, i32* nativeCount, AdlSlsMode** native,
                                                 i32* bezelCount, AdlSlsMode** bezel, i32* offsetCount,
                                                 AdlSlsOffset** offsets, i32 option);
// The current mode of one logical display (one record).
using PFN_ADL_Display_Modes_Get = i32 (*)(i32 adapter, i32 displayIndex, i32* modeCount, AdlMode** modes);

// Export names: the "ADL_..." names of the types above. Calls other than ADL_Main_Control_Create
// answer ADL_ERR_NOT_INIT before it and after ADL_Main_Control_Destroy.

// ---------------------------------------------------------------------------------------------
// Diagnostics provider
// ---------------------------------------------------------------------------------------------
constexpr u16 VT_EMPTY = 0;
constexpr u16 VT_BSTR = 8;
constexpr u16 VT_UI4 = 19;

// A property value. A VT_BSTR text belongs to the variant until DxVariantClear.
struct DxVariant {
    u16 vt = VT_EMPTY;
    u32 ulVal = 0;
    wchar* bstrVal = nullptr;
};

struct DxDiagInitParams {
    DWORD size;            // sizeof(DxDiagInitParams)
    DWORD headerVersion;   // DXDIAG_DX9_SDK_VERSION
    BOOL allowWhqlChecks;
    void* reserved;
};
constexpr DWORD DXDIAG_DX9_SDK_VERSION = 111;

class IDxDiagContainer : public IUnknown9 {
public:
    // E_INVALIDARG for a name it does not hold.
    virtual HRESULT GetChildContainer(const wchar* name, IDxDiagContainer** child) = 0;
    virtual HRESULT GetProp(const wchar* name, DxVariant* value) = 0;

protected:
    ~IDxDiagContainer() = default;
};

class IDxDiagProvider : public IUnknown9 {
public:
    virtual HRESULT Initialize(const DxDiagInitParams* params) = 0;
    // E_FAIL before a successful Initialize.
    virtual HRESULT GetRootContainer(IDxDiagContainer** root) = 0;

protected:
    ~IDxDiagProvider() = default;
};

// "DxDiagCreateProvider" stands for creating the provider's class object in process.
using PFN_DxDiagCreateProvider = HRESULT (*)(IDxDiagProvider** provider);
// "VariantClear": frees a variant's text and empties it.
using PFN_DxVariantClear = HRESULT (*)(DxVariant* value);

// What a guarded call of the stand-ins throws when the profile asks for it.
class CD3d9ProbeException : public std::exception {
public:
    explicit CD3d9ProbeException(const char* what) : m_what(what) {}
    const char* what() const noexcept override { return m_what; }

private:
    const char* m_what;
};

// ---------------------------------------------------------------------------------------------
// DirectDraw
// ---------------------------------------------------------------------------------------------
struct DDSCAPS2 {
    DWORD caps;
    DWORD caps2;
    DWORD caps3;
    DWORD caps4;
};
constexpr DWORD DDSCAPS_3DDEVICE = 0x00002000;
constexpr DWORD DDSCAPS_LOCALVIDMEM = 0x10000000;

constexpr GUID IID_IDirectDraw7 = {0x15E65EC0, 0x3B9C, 0x11D2, {0xB9, 0x2F, 0x00, 0x60, 0x97, 0x97, 0xEA, 0x5B}};

class IDirectDraw7 : public IUnknown9 {
public:
    virtual HRESULT GetAvailableVidMem(const DDSCAPS2* caps, DWORD* total, DWORD* free) = 0;

protected:
    ~IDirectDraw7() = default;
};

class IDirectDraw : public IUnknown9 {
public:
    // IID_IDirectDraw7 gives an IDirectDraw7 (one reference); E_NOINTERFACE otherwise.
    virtual HRESULT QueryInterface(const GUID& iid, void** object) = 0;

protected:
    ~IDirectDraw() = default;
};

// "DirectDrawCreate"(driver GUID or null, out object, outer object (must be null)).
using PFN_DirectDrawCreate = HRESULT (*)(const GUID* driver, IDirectDraw** object, void* outer);

// ---------------------------------------------------------------------------------------------
// Counters
// ---------------------------------------------------------------------------------------------
// How often an export of the stand-ins was called since the process began or the last reset
// ("NvAPI_Stereo_Activate", "ADL_Main_Control_Create", "DirectDrawCreate", ...).
u64 D3d9ProbeCalls(const char* exportName);
void D3d9ProbeCallsReset();
// Objects of the diagnostics provider and DirectDraw still alive (0 when callers released all).
u32 D3d9ProbeLiveObjects();
