// Engine/Gr/Dx9/Dx9Bind.cpp
// Run-time binding of Direct3D 9 and the vendor library probes, plus the adapter table built once
// per binding.
#include "Engine/Gr/Dx9/Dx9Bind.h"

#include "Core/Basics/Assert.h"
#include "Core/Platform/Log.h"
#include "Platform/Direct3D9/D3d9.h"
#include "Platform/Direct3D9/VendorApi.h"
#include "Platform/System/System.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr UINT kSdkVersion = 32;

struct Binding {
    IDirect3D9* d3d = nullptr;
    SysModuleHandle module = nullptr;
    u32 amdPresent = 0;
    u32 nvapiLoaded = 0;
    u32 m_refCount = 0;
    SysModuleHandle nvapiModule = nullptr;
};
Binding s_bind;

using PFN_Direct3DCreate9 = IDirect3D9* (*)(UINT);

template <class F>
F Export(SysModuleHandle module, const char* name) {
    return reinterpret_cast<F>(SysGetProcAddress(module, name));
}

void UnloadNvApi() {
    if (!s_bind.nvapiModule)
        return;
    if (auto unload = Export<PFN_NvAPI_Unload>(s_bind.nvapiModule, "NvAPI_Unload"))
        unload();
    SysFreeLibrary(s_bind.nvapiModule);
    s_bind.nvapiModule = nullptr;
    s_bind.nvapiLoaded = 0;
}

void ProbeVendors() {
    if (!s_bind.nvapiModule)
        s_bind.nvapiModule = SysLoadLibrary("nvapi64.dll");
    s_bind.nvapiLoaded = 0;
    if (s_bind.nvapiModule) {
        auto initialize = Export<PFN_NvAPI_Initialize>(s_bind.nvapiModule, "NvAPI_Initialize");
        s_bind.nvapiLoaded = initialize && initialize() == NVAPI_OK;
        auto enumGpus = Export<PFN_NvAPI_EnumPhysicalGPUs>(s_bind.nvapiModule, "NvAPI_EnumPhysicalGPUs");
        NvPhysicalGpuHandle gpus[NVAPI_MAX_PHYSICAL_GPUS] = {};
        u32 count = 0;
        if (s_bind.nvapiLoaded && enumGpus && enumGpus(gpus, &count) == NVAPI_NVIDIA_DEVICE_NOT_FOUND)
            UnloadNvApi();
        else if (!s_bind.nvapiLoaded) {
            SysFreeLibrary(s_bind.nvapiModule);
            s_bind.nvapiModule = nullptr;
        }
    }
    if (!s_bind.nvapiLoaded) {
        char driver[256], catalyst[256], link[256];
        s_bind.amdPresent = AdlProbe(driver, catalyst, link) == 1;
    }
}

bool Bind(u32 flags) {
    try {
        if (!s_bind.module) {
            s_bind.module = SysLoadLibrary("d3d9.dll");
            if (!s_bind.module)
                return false;
        }
        if (!s_bind.d3d) {
            auto create = Export<PFN_Direct3DCreate9>(s_bind.module, "Direct3DCreate9");
            if (!create)
                return false;
            s_bind.d3d = create(kSdkVersion);
            if (!s_bind.d3d)
                return false;
        }
        if (!(flags & DX_BIND_SKIP_VENDOR_PROBES))
            ProbeVendors();
        IDxEnumDevices(s_bind.d3d);
        return true;
    } catch (...) {
        LogWrite(LOG_ERROR, "Direct3D9 initialization exception caught");
        // A C++ exception unwinds cleanly, so what was made is whole and is let go rather than
        // leaked; the next bind starts over.
        IDxEnumFree();
        if (s_bind.d3d)
            s_bind.d3d->Release();
        if (s_bind.module)
            SysFreeLibrary(s_bind.module);
        s_bind.d3d = nullptr;
        s_bind.module = nullptr;
        return false;
    }
}

}  // namespace

IDirect3D9* IDxBindGet() {
    if (!s_bind.d3d)
        Bind(0);
    return s_bind.d3d;
}

bool IDxBindAcquire(u32 flags) {
    const bool bound = s_bind.d3d ? true : Bind(flags);
    ++s_bind.m_refCount;
    return bound;
}

void IDxBindRelease() {
    ASSERT_TEXT(s_bind.m_refCount, "m_refCount");
    if (!s_bind.m_refCount || --s_bind.m_refCount)
        return;
    IDxEnumFree();
    if (s_bind.d3d) {
        s_bind.d3d->Release();
        s_bind.d3d = nullptr;
    }
    if (s_bind.module) {
        SysFreeLibrary(s_bind.module);
        s_bind.module = nullptr;
    }
    if (s_bind.nvapiLoaded)
        UnloadNvApi();
    // The next bind probes again; an answer from this one would be stale.
    s_bind.amdPresent = 0;
}

bool IDxBindIsAmd() { return s_bind.amdPresent != 0; }
bool IDxBindIsNvApiLoaded() { return s_bind.nvapiLoaded != 0; }

namespace {
void* AdlAllocate(i32 bytes) { return bytes > 0 ? std::malloc(size_t(bytes)) : nullptr; }

void CopyText(char* out, const char* in) {
    std::strncpy(out, in, ADL_MAX_PATH - 1);
    out[ADL_MAX_PATH - 1] = 0;
}
}  // namespace

i32 AdlProbe(char* driverVersion, char* catalystVersion, char* webLink) {
    if (!driverVersion || !catalystVersion || !webLink)
        return 0;
    SysModuleHandle module = SysLoadLibrary("atiadlxx.dll");
    if (!module)
        module = SysLoadLibrary("atiadlxy.dll");
    if (!module)
        return -2;
    auto create = Export<PFN_ADL_Main_Control_Create>(module, "ADL_Main_Control_Create");
    auto destroy = Export<PFN_ADL_Main_Control_Destroy>(module, "ADL_Main_Control_Destroy");
    auto versions = Export<PFN_ADL_Graphics_Versions_Get>(module, "ADL_Graphics_Versions_Get");
    i32 result = -1;
    if (create && destroy && versions) {
        result = 0;
        if (create(AdlAllocate, 1) == ADL_OK) {
            AdlVersionsInfo info{};
            if (versions(&info) == ADL_OK) {
                CopyText(driverVersion, info.driverVersion);
                CopyText(catalystVersion, info.catalystVersion);
                CopyText(webLink, info.catalystWebLink);
                result = 1;
            }
            destroy();
        }
    }
    // Every path frees the library: the probe keeps nothing loaded.
    SysFreeLibrary(module);
    return result;
}
