// The probe stand-ins: the exports of the vendor driver interface, the vendor display library, the
// diagnostics provider and DirectDraw (VendorApi.h), answering from the profile in force.
// Index: shared helpers - vendor driver interface - vendor display library - diagnostics
// provider - DirectDraw - export tables.
#include "Platform/Direct3D9/D3d9ProbesPriv.h"

#include "Platform/Direct3D9/D3d9Priv.h"
#include "Platform/Direct3D9/VendorApi.h"

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

struct NvGpuObject {
    u32 index;
};
struct NvDisplayObject {
    u32 index;
};
struct NvStereoObject {
    IUnknown9* device;
};

namespace {

// ---- Shared helpers ----------------------------------------------------------------------------
std::mutex s_countLock;
std::map<std::string, u64>& Counts() {
    static auto* counts = new std::map<std::string, u64>;  // outlives every static user
    return *counts;
}

void Count(const char* name) {
    std::lock_guard<std::mutex> guard(s_countLock);
    ++Counts()[name];
}

std::atomic<u32> s_liveObjects{0};

template <class T>
T Answers(T D3d9Profile::*member) {
    D3d9ProfileLock();
    T copy = D3d9ProfileLocked().*member;
    D3d9ProfileUnlock();
    return copy;
}

// A counted object of the diagnostics provider or DirectDraw.
template <class Base>
class TCounted : public Base {
public:
    TCounted() { ++s_liveObjects; }
    virtual ~TCounted() { --s_liveObjects; }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override {
        const ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }

private:
    std::atomic<ULONG> m_refs{1};
};

// ---- Vendor driver interface -------------------------------------------------------------------
constexpr NvStatus NVAPI_END_ENUMERATION = -7;

struct NvState {
    std::mutex lock;
    bool initialized = false;
    std::set<NvStereoObject*> handles;
};
NvState& Nv() {
    static auto* state = new NvState;
    return *state;
}

NvGpuObject s_gpus[NVAPI_MAX_PHYSICAL_GPUS];
NvDisplayObject s_display{0};

bool NvReady() {
    std::lock_guard<std::mutex> guard(Nv().lock);
    return Nv().initialized;
}

bool NvKnown(NvStereoHandle stereo) {
    std::lock_guard<std::mutex> guard(Nv().lock);
    return Nv().handles.count(stereo) != 0;
}

NvStatus NvInitialize() {
    Count("NvAPI_Initialize");
    const NvStatus r = Answers(&D3d9Profile::nvapi).initialize;
    if (r == NVAPI_OK) {
        std::lock_guard<std::mutex> guard(Nv().lock);
        Nv().initialized = true;
    }
    return r;
}

NvStatus NvUnload() {
    Count("NvAPI_Unload");
    if (!NvReady())
        return NVAPI_API_NOT_INITIALIZED;
    const NvStatus r = Answers(&D3d9Profile::nvapi).unload;
    if (r == NVAPI_OK) {
        std::lock_guard<std::mutex> guard(Nv().lock);
        Nv().initialized = false;
    }
    return r;
}

NvStatus NvEnumPhysicalGpus(NvPhysicalGpuHandle gpus[NVAPI_MAX_PHYSICAL_GPUS], u32* count) {
    Count("NvAPI_EnumPhysicalGPUs");
    if (!NvReady())
        return NVAPI_API_NOT_INITIALIZED;
    if (!gpus || !count)
        return NVAPI_INVALID_ARGUMENT;
    const D3d9NvApiAnswers a = Answers(&D3d9Profile::nvapi);
    if (a.enumPhysicalGpus != NVAPI_OK)
        return a.enumPhysicalGpus;
    *count = a.physicalGpuCount < NVAPI_MAX_PHYSICAL_GPUS ? a.physicalGpuCount : NVAPI_MAX_PHYSICAL_GPUS;
    for (u32 i = 0; i < *count; ++i) {
        s_gpus[i].index = i;
        gpus[i] = &s_gpus[i];
    }
    return NVAPI_OK;
}

NvStatus NvEnumDisplayHandle(u32 index, NvDisplayHandle* display) {
    Count("NvAPI_EnumNvidiaDisplayHandle");
    if (!NvReady())
        return NVAPI_API_NOT_INITIALIZED;
    if (!display)
        return NVAPI_INVALID_ARGUMENT;
    const NvStatus r = Answers(&D3d9Profile::nvapi).enumDisplayHandle;
    if (r != NVAPI_OK)
        return r;
    if (index != 0)
        return NVAPI_END_ENUMERATION;
    *display = &s_display;
    return NVAPI_OK;
}

NvStatus NvGetMemoryInfo(NvDisplayHandle display, NvDisplayMemoryInfo* info) {
    Count("NvAPI_GetDisplayDriverMemoryInfo");
    if (!NvReady())
        return NVAPI_API_NOT_INITIALIZED;
    if (display != &s_display || !info)
        return NVAPI_INVALID_ARGUMENT;
    if (info->version != NV_DISPLAY_MEMORY_INFO_VERSION)
        return NVAPI_INCOMPATIBLE_STRUCT_VERSION;
    const D3d9NvApiAnswers a = Answers(&D3d9Profile::nvapi);
    if (a.memoryInfo != NVAPI_OK)
        return a.memoryInfo;
    info->dedicatedVideoMemoryKb = a.dedicatedVideoMemoryKb;
    info->availableDedicatedVideoMemoryKb = a.dedicatedVideoMemoryKb;
    info->systemVideoMemoryKb = 0;
    return NVAPI_OK;
}

NvStatus NvStereoIsEnabled(u8* enabled) {
    Count("NvAPI_Stereo_IsEnabled");
    if (!NvReady())
        return NVAPI_API_NOT_INITIALIZED;
    if (!enabled)
        return NVAPI_INVALID_ARGUMENT;
    const D3d9NvApiAnswers a = Answers(&D3d9Profile::nvapi);
    if (a.stereoIsEnabled == NVAPI_OK)
        *enabled = a.stereoEnabled ? 1 : 0;
    return a.stereoIsEnabled;
}

NvStatus NvStereoSetDriverMode(u32) {
    Count("NvAPI_Stereo_SetDriverMode");
    if (!NvReady())
        return NVAPI_API_NOT_INITIALIZED;
    return Answers(&D3d9Profile::nvapi).stereoCall;
}

NvStatus NvStereoCreateHandle(IUnknown9* device, NvStereoHandle* stereo) {
    Count("NvAPI_Stereo_CreateHandleFromIUnknown");
    if (!NvReady())
        return NVAPI_API_NOT_INITIALIZED;
    if (!device || !stereo)
        return NVAPI_INVALID_ARGUMENT;
    const NvStatus r = Answers(&D3d9Profile::nvapi).stereoCall;
    if (r != NVAPI_OK)
        return r;
    auto* handle = new NvStereoObject{device};
    std::lock_guard<std::mutex> guard(Nv().lock);
    Nv().handles.insert(handle);
    *stereo = handle;
    return NVAPI_OK;
}

NvStatus NvStereoDestroyHandle(NvStereoHandle stereo) {
    Count("NvAPI_Stereo_DestroyHandle");
    std::lock_guard<std::mutex> guard(Nv().lock);
    if (!Nv().initialized)
        return NVAPI_API_NOT_INITIALIZED;
    if (!Nv().handles.erase(stereo))
        return NVAPI_INVALID_ARGUMENT;
    delete stereo;
    return NVAPI_OK;
}

NvStatus NvStereoIsActivated(NvStereoHandle stereo, u8* activated) {
    Count("NvAPI_Stereo_IsActivated");
    if (!NvReady())
        return NVAPI_API_NOT_INITIALIZED;
    if (!NvKnown(stereo) || !activated)
        return NVAPI_INVALID_ARGUMENT;
    const D3d9NvApiAnswers a = Answers(&D3d9Profile::nvapi);
    if (a.stereoIsActivated == NVAPI_OK)
        *activated = a.stereoActivated ? 1 : 0;
    return a.stereoIsActivated;
}

template <f32 D3d9NvApiAnswers::*Field>
NvStatus NvStereoGet(const char* name, NvStereoHandle stereo, f32* value) {
    Count(name);
    if (!NvReady())
        return NVAPI_API_NOT_INITIALIZED;
    if (!NvKnown(stereo) || !value)
        return NVAPI_INVALID_ARGUMENT;
    const D3d9NvApiAnswers a = Answers(&D3d9Profile::nvapi);
    if (a.stereoGetValues == NVAPI_OK)
        *value = a.*Field;
    return a.stereoGetValues;
}
NvStatus NvStereoGetEyeSeparation(NvStereoHandle stereo, f32* value) {
    return NvStereoGet<&D3d9NvApiAnswers::eyeSeparation>("NvAPI_Stereo_GetEyeSeparation", stereo, value);
}
NvStatus NvStereoGetSeparation(NvStereoHandle stereo, f32* value) {
    return NvStereoGet<&D3d9NvApiAnswers::separation>("NvAPI_Stereo_GetSeparation", stereo, value);
}
NvStatus NvStereoGetConvergence(NvStereoHandle stereo, f32* value) {
    return NvStereoGet<&D3d9NvApiAnswers::convergence>("NvAPI_Stereo_GetConvergence", stereo, value);
}

NvStatus NvStereoSwitch(const char* name, NvStereoHandle stereo, int activate) {
    Count(name);
    if (!NvReady())
        return NVAPI_API_NOT_INITIALIZED;
    if (!NvKnown(stereo))
        return NVAPI_INVALID_ARGUMENT;
    const NvStatus r = Answers(&D3d9Profile::nvapi).stereoCall;
    if (r == NVAPI_OK && activate >= 0)
        D3d9EditProfile([&](D3d9Profile& p) { p.nvapi.stereoActivated = u32(activate); });
    return r;
}
NvStatus NvStereoActivate(NvStereoHandle stereo) {
    return NvStereoSwitch("NvAPI_Stereo_Activate", stereo, 1);
}
NvStatus NvStereoDeactivate(NvStereoHandle stereo) {
    return NvStereoSwitch("NvAPI_Stereo_Deactivate", stereo, 0);
}
NvStatus NvStereoCapture(NvStereoHandle stereo) {
    return NvStereoSwitch("NvAPI_Stereo_CapturePngImage", stereo, -1);
}

NvStatus NvPrimaryDisplayId(u32* displayId) {
    Count("NvAPI_DISP_GetGDIPrimaryDisplayId");
    if (!NvReady())
        return NVAPI_API_NOT_INITIALIZED;
    if (!displayId)
        return NVAPI_INVALID_ARGUMENT;
    const D3d9NvApiAnswers a = Answers(&D3d9Profile::nvapi);
    if (a.primaryDisplay == NVAPI_OK)
        *displayId = a.primaryDisplayId;
    return a.primaryDisplay;
}

NvStatus NvMosaicViewports(u32 displayId, u32 width, u32 height, NvRect viewports[NVAPI_MAX_VIEWPORTS],
                           u8* bezelCorrected) {
    Count("NvAPI_Mosaic_GetDisplayViewportsByResolution");
    if (!NvReady())
        return NVAPI_API_NOT_INITIALIZED;
    if (!viewports)
        return NVAPI_INVALID_ARGUMENT;
    const D3d9NvApiAnswers a = Answers(&D3d9Profile::nvapi);
    if (a.mosaicViewports != NVAPI_OK)
        return a.mosaicViewports;
    if (displayId != a.primaryDisplayId || width == 0 || height == 0)
        return NVAPI_INVALID_ARGUMENT;
    for (u32 i = 0; i < NVAPI_MAX_VIEWPORTS; ++i) {
        const RECT r = i < a.viewports.size() ? a.viewports[i] : RECT{0, 0, 0, 0};
        viewports[i] = {u32(r.left), u32(r.top), u32(r.right), u32(r.bottom)};
    }
    if (bezelCorrected)
        *bezelCorrected = 0;
    return NVAPI_OK;
}

// ---- Vendor display library --------------------------------------------------------------------
struct AdlState {
    std::mutex lock;
    bool initialized = false;
    AdlMalloc allocate = nullptr;
};
AdlState& Adl() {
    static auto* state = new AdlState;
    return *state;
}

// The caller's allocator while the library is initialised; null otherwise.
AdlMalloc AdlAllocator() {
    std::lock_guard<std::mutex> guard(Adl().lock);
    return Adl().initialized ? Adl().allocate : nullptr;
}

// An array of n records from the caller's allocator, zeroed; null for n = 0 or a failed allocation.
template <class T>
T* AdlArray(AdlMalloc allocate, size_t n, bool* failed) {
    if (n == 0)
        return nullptr;
    void* p = allocate(i32(n * sizeof(T)));
    if (!p) {
        *failed = true;
        return nullptr;
    }
    std::memset(p, 0, n * sizeof(T));
    return static_cast<T*>(p);
}

void CopyText(char* dst, const std::string& src) {
    const size_t n = src.size() < ADL_MAX_PATH - 1 ? src.size() : ADL_MAX_PATH - 1;
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

i32 AdlCreate(AdlMalloc allocate, i32) {
    Count("ADL_Main_Control_Create");
    if (!allocate)
        return ADL_ERR_INVALID_PARAM;
    const i32 r = Answers(&D3d9Profile::adl).mainControlCreate;
    if (r == ADL_OK) {
        std::lock_guard<std::mutex> guard(Adl().lock);
        Adl().initialized = true;
        Adl().allocate = allocate;
    }
    return r;
}

i32 AdlDestroy() {
    Count("ADL_Main_Control_Destroy");
    std::lock_guard<std::mutex> guard(Adl().lock);
    if (!Adl().initialized)
        return ADL_ERR_NOT_INIT;
    Adl().initialized = false;
    Adl().allocate = nullptr;
    return ADL_OK;
}

i32 AdlAdapterCount(i32* count) {
    Count("ADL_Adapter_NumberOfAdapters_Get");
    if (!AdlAllocator())
        return ADL_ERR_NOT_INIT;
    if (!count)
        return ADL_ERR_INVALID_PARAM;
    const D3d9AdlAnswers a = Answers(&D3d9Profile::adl);
    if (a.numberOfAdapters == ADL_OK)
        *count = i32(a.adapterCount);
    return a.numberOfAdapters;
}

i32 AdlAdapterInfoGet(AdlAdapterInfo* info, i32 bytes) {
    Count("ADL_Adapter_AdapterInfo_Get");
    if (!AdlAllocator())
        return ADL_ERR_NOT_INIT;
    if (!info)
        return ADL_ERR_INVALID_PARAM;
    const D3d9AdlAnswers a = Answers(&D3d9Profile::adl);
    if (bytes < 0 || u64(bytes) != u64(a.adapterCount) * sizeof(AdlAdapterInfo))
        return ADL_ERR_INVALID_PARAM_SIZE;
    if (a.adapterInfo != ADL_OK)
        return a.adapterInfo;
    for (u32 i = 0; i < a.adapterCount; ++i) {
        AdlAdapterInfo& r = info[i];
        std::memset(&r, 0, sizeof r);
        r.size = i32(sizeof r);
        r.adapterIndex = i32(i);
        r.vendorId = 0x1002;
        CopyText(r.adapterName, "Ov Display Adapter");
        CopyText(r.displayName, "\\\\.\\DISPLAY" + std::to_string(a.osDisplayIndex + i32(i) + 1));
        r.present = i == 0 ? (a.adapterPresent ? 1 : 0) : 1;
        r.exist = 1;
        r.osDisplayIndex = a.osDisplayIndex + i32(i);
    }
    return ADL_OK;
}

i32 AdlVersions(AdlVersionsInfo* versions) {
    Count("ADL_Graphics_Versions_Get");
    if (!AdlAllocator())
        return ADL_ERR_NOT_INIT;
    if (!versions)
        return ADL_ERR_INVALID_PARAM;
    const D3d9AdlAnswers a = Answers(&D3d9Profile::adl);
    if (a.versionsGet != ADL_OK)
        return a.versionsGet;
    CopyText(versions->driverVersion, a.driverVersion);
    CopyText(versions->catalystVersion, a.catalystVersion);
    CopyText(versions->catalystWebLink, a.catalystWebLink);
    return ADL_OK;
}

bool AdlAdapterValid(const D3d9AdlAnswers& a, i32 adapter) {
    return adapter >= 0 && u32(adapter) < a.adapterCount;
}

i32 AdlDisplayMapConfig(i32 adapter, i32* targetCount, AdlDisplayTarget** targets, i32) {
    Count("ADL_Display_DisplayMapConfig_Get");
    const AdlMalloc allocate = AdlAllocator();
    if (!allocate)
        return ADL_ERR_NOT_INIT;
    const D3d9AdlAnswers a = Answers(&D3d9Profile::adl);
    if (!targetCount || !targets || !AdlAdapterValid(a, adapter))
        return ADL_ERR_INVALID_PARAM;
    if (a.displayMapConfig != ADL_OK)
        return a.displayMapConfig;
    bool failed = false;
    *targets = AdlArray<AdlDisplayTarget>(allocate, a.displays.size(), &failed);
    if (failed)
        return ADL_ERR;
    *targetCount = i32(a.displays.size());
    for (size_t i = 0; i < a.displays.size(); ++i)
        (*targets)[i].displayIndex = i32(i);
    return ADL_OK;
}

i32 AdlSlsMapIndex(i32 adapter, i32 targetCount, const AdlDisplayTarget* targets, i32* mapIndex) {
    Count("ADL_Display_SLSMapIndex_Get");
    if (!AdlAllocator())
        return ADL_ERR_NOT_INIT;
    const D3d9AdlAnswers a = Answers(&D3d9Profile::adl);
    if (!mapIndex || !AdlAdapterValid(a, adapter) || targetCount < 0 || (targetCount > 0 && !targets))
        return ADL_ERR_INVALID_PARAM;
    if (a.slsMapIndex != ADL_OK)
        return a.slsMapIndex;
    *mapIndex = 0;
    return ADL_OK;
}

i32 AdlSlsMapConfig(i32 adapter, i32 mapIndex, AdlSlsMap* map, i32* targetCount, AdlSlsTarget** targets,
                    i32* nativeCount, AdlSlsMode** native, i32* bezelCount, AdlSlsMode** bezel,
                    i32* offsetCount, AdlSlsOffset** offsets, i32) {
    Count("ADL_Display_SLSMapConfig_Get");
    const AdlMalloc allocate = AdlAllocator();
    if (!allocate)
        return ADL_ERR_NOT_INIT;
    const D3d9AdlAnswers a = Answers(&D3d9Profile::adl);
    if (!map || !targetCount || !targets || !nativeCount || !native || !bezelCount || !bezel || !offsetCount ||
        !offsets || !AdlAdapterValid(a, adapter) || mapIndex != 0)
        return ADL_ERR_INVALID_PARAM;
    if (a.slsMapConfig != ADL_OK)
        return a.slsMapConfig;
    const size_t n = a.displays.size();
    const size_t modes = 1;
    bool failed = false;
    // Every array is handed out even when one allocation fails, so the caller frees them all.
    *targets = AdlArray<AdlSlsTarget>(allocate, n, &failed);
    *native = AdlArray<AdlSlsMode>(allocate, a.bezelModes ? 0 : modes, &failed);
    *bezel = AdlArray<AdlSlsMode>(allocate, a.bezelModes ? modes : 0, &failed);
    *offsets = AdlArray<AdlSlsOffset>(allocate, a.bezelModes ? n : 0, &failed);
    *targetCount = *targets ? i32(n) : 0;
    *nativeCount = *native ? 1 : 0;
    *bezelCount = *bezel ? 1 : 0;
    *offsetCount = *offsets ? i32(n) : 0;
    if (failed)
        return ADL_ERR;
    *map = {0, a.gridRows, a.gridColumns};
    for (size_t i = 0; i < n; ++i)
        (*targets)[i] = {i32(i), a.displays[i].column, a.displays[i].row};
    AdlSlsMode* surface = a.bezelModes ? *bezel : *native;
    *surface = {a.slsWidth, a.slsHeight};
    if (a.bezelModes)
        for (size_t i = 0; i < n; ++i) {
            const D3d9AdlDisplay& d = a.displays[i];
            (*offsets)[i] = {i32(i), 0, d.visibleX, d.visibleY, d.visibleWidth, d.visibleHeight};
        }
    return ADL_OK;
}

i32 AdlModes(i32 adapter, i32 displayIndex, i32* modeCount, AdlMode** modes) {
    Count("ADL_Display_Modes_Get");
    const AdlMalloc allocate = AdlAllocator();
    if (!allocate)
        return ADL_ERR_NOT_INIT;
    const D3d9AdlAnswers a = Answers(&D3d9Profile::adl);
    if (!modeCount || !modes || !AdlAdapterValid(a, adapter) || displayIndex < 0 ||
        size_t(displayIndex) >= a.displays.size())
        return ADL_ERR_INVALID_PARAM;
    const D3d9AdlDisplay& d = a.displays[size_t(displayIndex)];
    if (d.modeQueryFails)
        return ADL_ERR;
    bool failed = false;
    *modes = AdlArray<AdlMode>(allocate, 1, &failed);
    if (failed)
        return ADL_ERR;
    **modes = {displayIndex, d.width, d.height, d.orientation};
    *modeCount = 1;
    return ADL_OK;
}

// ---- Diagnostics provider ----------------------------------------------------------------------
enum class EDxLevel { ROOT, DISPLAY_DEVICES, DEVICE0 };

bool WideEquals(const wchar* a, const char16_t* b) {
    if (!a)
        return false;
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

class CDxContainer final : public TCounted<IDxDiagContainer> {
public:
    explicit CDxContainer(EDxLevel level) : m_level(level) {}

    HRESULT GetChildContainer(const wchar* name, IDxDiagContainer** child) override {
        Count("IDxDiagContainer::GetChildContainer");
        if (!child)
            return E_INVALIDARG;
        *child = nullptr;
        const D3d9DxDiagAnswers a = Answers(&D3d9Profile::dxdiag);
        if (m_level == EDxLevel::ROOT && a.hasDisplayDevices && WideEquals(name, u"DxDiag_DisplayDevices")) {
            *child = new CDxContainer(EDxLevel::DISPLAY_DEVICES);
            return S_OK;
        }
        if (m_level == EDxLevel::DISPLAY_DEVICES && a.hasDevice0 && WideEquals(name, u"0")) {
            *child = new CDxContainer(EDxLevel::DEVICE0);
            return S_OK;
        }
        return E_INVALIDARG;
    }

    HRESULT GetProp(const wchar* name, DxVariant* value) override {
        Count("IDxDiagContainer::GetProp");
        if (!value)
            return E_INVALIDARG;
        const D3d9DxDiagAnswers a = Answers(&D3d9Profile::dxdiag);
        if (m_level != EDxLevel::DEVICE0 || !WideEquals(name, u"szDisplayMemoryEnglish"))
            return E_INVALIDARG;
        switch (a.memory) {
        case D3D9_DXDIAG_TEXT: {
            value->vt = VT_BSTR;
            value->bstrVal = new wchar[a.memoryText.size() + 1];
            for (size_t i = 0; i < a.memoryText.size(); ++i)
                value->bstrVal[i] = wchar(u8(a.memoryText[i]));
            value->bstrVal[a.memoryText.size()] = 0;
            return S_OK;
        }
        case D3D9_DXDIAG_OTHER_TYPE:
            value->vt = VT_UI4;
            value->ulVal = 512;
            return S_OK;
        case D3D9_DXDIAG_THROW:
            throw CD3d9ProbeException("IDxDiagContainer::GetProp");
        case D3D9_DXDIAG_MISSING:
        default:
            return E_INVALIDARG;
        }
    }

private:
    EDxLevel m_level;
};

class CDxProvider final : public TCounted<IDxDiagProvider> {
public:
    HRESULT Initialize(const DxDiagInitParams* params) override {
        Count("IDxDiagProvider::Initialize");
        if (!params || params->size != sizeof(DxDiagInitParams) || params->headerVersion != DXDIAG_DX9_SDK_VERSION)
            return E_INVALIDARG;
        const HRESULT r = Answers(&D3d9Profile::dxdiag).initialize;
        if (SUCCEEDED(r))
            m_initialized = true;
        return r;
    }
    HRESULT GetRootContainer(IDxDiagContainer** root) override {
        Count("IDxDiagProvider::GetRootContainer");
        if (!root)
            return E_INVALIDARG;
        *root = nullptr;
        if (!m_initialized)
            return E_FAIL;
        *root = new CDxContainer(EDxLevel::ROOT);
        return S_OK;
    }

private:
    bool m_initialized = false;
};

HRESULT DxDiagCreateProvider(IDxDiagProvider** provider) {
    Count("DxDiagCreateProvider");
    if (!provider)
        return E_INVALIDARG;
    *provider = nullptr;
    const HRESULT r = Answers(&D3d9Profile::dxdiag).createProvider;
    if (FAILED(r))
        return r;
    *provider = new CDxProvider;
    return S_OK;
}

HRESULT DxVariantClear(DxVariant* value) {
    Count("VariantClear");
    if (!value)
        return E_INVALIDARG;
    if (value->vt == VT_BSTR)
        delete[] value->bstrVal;
    *value = DxVariant{};
    return S_OK;
}

// ---- DirectDraw --------------------------------------------------------------------------------
class CDirectDraw7 final : public TCounted<IDirectDraw7> {
public:
    HRESULT GetAvailableVidMem(const DDSCAPS2* caps, DWORD* total, DWORD* free) override {
        Count("IDirectDraw7::GetAvailableVidMem");
        if (!caps || (!total && !free))
            return E_INVALIDARG;
        const D3d9DDrawAnswers a = Answers(&D3d9Profile::ddraw);
        if (FAILED(a.availableVidMem))
            return a.availableVidMem;
        if (total)
            *total = a.totalVideoMemory;
        if (free)
            *free = a.freeVideoMemory;
        return a.availableVidMem;
    }
};

class CDirectDraw final : public TCounted<IDirectDraw> {
public:
    HRESULT QueryInterface(const GUID& iid, void** object) override {
        Count("IDirectDraw::QueryInterface");
        if (!object)
            return E_INVALIDARG;
        *object = nullptr;
        if (!(iid == IID_IDirectDraw7))
            return E_NOINTERFACE;
        const HRESULT r = Answers(&D3d9Profile::ddraw).queryInterface7;
        if (FAILED(r))
            return r;
        *object = static_cast<IDirectDraw7*>(new CDirectDraw7);
        return S_OK;
    }
};

HRESULT DDrawCreate(const GUID*, IDirectDraw** object, void* outer) {
    Count("DirectDrawCreate");
    if (!object || outer)
        return E_INVALIDARG;
    *object = nullptr;
    const HRESULT r = Answers(&D3d9Profile::ddraw).create;
    if (FAILED(r))
        return r;
    *object = new CDirectDraw;
    return S_OK;
}

template <class F>
void* Proc(F* f) {
    return reinterpret_cast<void*>(f);
}

}  // namespace

// ---- Export tables ---------------------------------------------------------------------------
const std::vector<D3d9ProbeExport>& D3d9NvApiExports() {
    static const std::vector<D3d9ProbeExport> exports = {
        {"NvAPI_Initialize", Proc(&NvInitialize)},
        {"NvAPI_Unload", Proc(&NvUnload)},
        {"NvAPI_EnumPhysicalGPUs", Proc(&NvEnumPhysicalGpus)},
        {"NvAPI_EnumNvidiaDisplayHandle", Proc(&NvEnumDisplayHandle)},
        {"NvAPI_GetDisplayDriverMemoryInfo", Proc(&NvGetMemoryInfo)},
        {"NvAPI_Stereo_IsEnabled", Proc(&NvStereoIsEnabled)},
        {"NvAPI_Stereo_SetDriverMode", Proc(&NvStereoSetDriverMode)},
        {"NvAPI_Stereo_CreateHandleFromIUnknown", Proc(&NvStereoCreateHandle)},
        {"NvAPI_Stereo_DestroyHandle", Proc(&NvStereoDestroyHandle)},
        {"NvAPI_Stereo_IsActivated", Proc(&NvStereoIsActivated)},
        {"NvAPI_Stereo_GetEyeSeparation", Proc(&NvStereoGetEyeSeparation)},
        {"NvAPI_Stereo_GetSeparation", Proc(&NvStereoGetSeparation)},
        {"NvAPI_Stereo_GetConvergence", Proc(&NvStereoGetConvergence)},
        {"NvAPI_Stereo_Activate", Proc(&NvStereoActivate)},
        {"NvAPI_Stereo_Deactivate", Proc(&NvStereoDeactivate)},
        {"NvAPI_Stereo_CapturePngImage", Proc(&NvStereoCapture)},
        {"NvAPI_DISP_GetGDIPrimaryDisplayId", Proc(&NvPrimaryDisplayId)},
        {"NvAPI_Mosaic_GetDisplayViewportsByResolution", Proc(&NvMosaicViewports)},
    };
    return exports;
}

const std::vector<D3d9ProbeExport>& D3d9AdlExports() {
    static const std::vector<D3d9ProbeExport> exports = {
        {"ADL_Main_Control_Create", Proc(&AdlCreate)},
        {"ADL_Main_Control_Destroy", Proc(&AdlDestroy)},
        {"ADL_Adapter_NumberOfAdapters_Get", Proc(&AdlAdapterCount)},
        {"ADL_Adapter_AdapterInfo_Get", Proc(&AdlAdapterInfoGet)},
        {"ADL_Graphics_Versions_Get", Proc(&AdlVersions)},
        {"ADL_Display_DisplayMapConfig_Get", Proc(&AdlDisplayMapConfig)},
        {"ADL_Display_SLSMapIndex_Get", Proc(&AdlSlsMapIndex)},
        {"ADL_Display_SLSMapConfig_Get", Proc(&AdlSlsMapConfig)},
        {"ADL_Display_Modes_Get", Proc(&AdlModes)},
    };
    return exports;
}

const std::vector<D3d9ProbeExport>& D3d9DxDiagExports() {
    static const std::vector<D3d9ProbeExport> exports = {
        {"DxDiagCreateProvider", Proc(&DxDiagCreateProvider)},
        {"VariantClear", Proc(&DxVariantClear)},
    };
    return exports;
}

const std::vector<D3d9ProbeExport>& D3d9DDrawExports() {
    static const std::vector<D3d9ProbeExport> exports = {
        {"DirectDrawCreate", Proc(&DDrawCreate)},
    };
    return exports;
}

// The libraries' own state ends with their last free, as a process's copy of a library would.
void D3d9NvApiUnloaded() {
    std::lock_guard<std::mutex> guard(Nv().lock);
    Nv().initialized = false;
    for (NvStereoObject* h : Nv().handles)
        delete h;
    Nv().handles.clear();
}

void D3d9AdlUnloaded() {
    std::lock_guard<std::mutex> guard(Adl().lock);
    Adl().initialized = false;
    Adl().allocate = nullptr;
}

u64 D3d9ProbeCalls(const char* exportName) {
    std::lock_guard<std::mutex> guard(s_countLock);
    auto it = Counts().find(exportName ? exportName : "");
    return it == Counts().end() ? 0 : it->second;
}

void D3d9ProbeCallsReset() {
    std::lock_guard<std::mutex> guard(s_countLock);
    Counts().clear();
}

u32 D3d9ProbeLiveObjects() {
    return s_liveObjects.load();
}
