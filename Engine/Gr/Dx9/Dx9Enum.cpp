// Engine/Gr/Dx9/Dx9Enum.cpp
// Adapter enumeration, the video-memory probe chain and the adapter and display-mode commands.
#include "Engine/Gr/Dx9/Dx9Bind.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Log.h"
#include "Engine/Gr/Dx9/Dx9Ddi.h"
#include "Platform/Direct3D9/D3d9.h"
#include "Platform/Direct3D9/VendorApi.h"
#include "Platform/System/System.h"

#include <cstdlib>
#include <vector>

namespace {

std::vector<DxDeviceDesc> s_devices;

constexpr u64 kMinVideoMemory = 0x10000000;
constexpr u64 kMaxVideoMemory = 0xFFFFFFFF;

template <class F>
F Export(SysModuleHandle module, const char* name) {
    return reinterpret_cast<F>(SysGetProcAddress(module, name));
}

u64 VideoMemoryFromNvApi() {
    if (!IDxBindIsNvApiLoaded())
        return 0;
    SysModuleHandle module = SysLoadLibrary("nvapi64.dll");
    if (!module)
        return 0;
    u64 bytes = 0;
    auto enumDisplay = Export<PFN_NvAPI_EnumNvidiaDisplayHandle>(module, "NvAPI_EnumNvidiaDisplayHandle");
    auto memory = Export<PFN_NvAPI_GetDisplayDriverMemoryInfo>(module, "NvAPI_GetDisplayDriverMemoryInfo");
    NvDisplayHandle display = nullptr;
    if (enumDisplay && memory && enumDisplay(0, &display) == NVAPI_OK) {
        NvDisplayMemoryInfo info{};
        info.version = NV_DISPLAY_MEMORY_INFO_VERSION;
        if (memory(display, &info) == NVAPI_OK)
            bytes = u64(info.dedicatedVideoMemoryKb) * 1024;
    }
    SysFreeLibrary(module);
    return bytes;
}

template <class T>
void ReleaseCom(T*& object) {
    if (object)
        object->Release();
    object = nullptr;
}

u64 VideoMemoryFromDxDiag() {
    SysModuleHandle module = SysLoadLibrary("dxdiagn.dll");
    if (!module)
        return 0;
    u64 bytes = 0;
    IDxDiagProvider* provider = nullptr;
    IDxDiagContainer* root = nullptr;
    IDxDiagContainer* devices = nullptr;
    IDxDiagContainer* device = nullptr;
    DxVariant value;
    auto variantClear = Export<PFN_DxVariantClear>(module, "VariantClear");
    try {
        auto create = Export<PFN_DxDiagCreateProvider>(module, "DxDiagCreateProvider");
        DxDiagInitParams params{};
        params.size = sizeof(DxDiagInitParams);
        params.headerVersion = DXDIAG_DX9_SDK_VERSION;
        params.allowWhqlChecks = 0;
        if (create && variantClear && SUCCEEDED(create(&provider)) && provider &&
            SUCCEEDED(provider->Initialize(&params)) && SUCCEEDED(provider->GetRootContainer(&root)) &&
            SUCCEEDED(root->GetChildContainer(u"DxDiag_DisplayDevices", &devices)) &&
            SUCCEEDED(devices->GetChildContainer(u"0", &device)) &&
            SUCCEEDED(device->GetProp(u"szDisplayMemoryEnglish", &value)) && value.vt == VT_BSTR &&
            value.bstrVal) {
            // The leading integer, in C's base detection, is the size in MB.
            std::string text;
            for (const wchar* c = value.bstrVal; *c && *c < 128; ++c)
                text += char(*c);
            const long long mb = std::strtoll(text.c_str(), nullptr, 0);
            bytes = mb > 0 ? u64(mb) << 20 : 0;
        }
    } catch (...) {
        LogWrite(LOG_ERROR, "Exception while retrieving local video memory from dxdiag.");
        bytes = 0;
    }
    if (variantClear)
        variantClear(&value);
    ReleaseCom(device);
    ReleaseCom(devices);
    ReleaseCom(root);
    ReleaseCom(provider);
    SysFreeLibrary(module);
    return bytes;
}

u64 VideoMemoryFromDirectDraw() {
    SysModuleHandle module = SysLoadLibrary("ddraw.dll");
    if (!module)
        return 0;
    u64 bytes = 0;
    auto create = Export<PFN_DirectDrawCreate>(module, "DirectDrawCreate");
    IDirectDraw* draw = nullptr;
    if (create && SUCCEEDED(create(nullptr, &draw, nullptr)) && draw) {
        IDirectDraw7* draw7 = nullptr;
        if (SUCCEEDED(draw->QueryInterface(IID_IDirectDraw7, reinterpret_cast<void**>(&draw7))) && draw7) {
            DDSCAPS2 caps{};
            caps.caps = DDSCAPS_LOCALVIDMEM | DDSCAPS_3DDEVICE;
            DWORD total = 0, free = 0;
            if (SUCCEEDED(draw7->GetAvailableVidMem(&caps, &total, &free)))
                bytes = total;
            ReleaseCom(draw7);
        }
        ReleaseCom(draw);
    }
    SysFreeLibrary(module);
    return bytes;
}

bool SurfaceFormatSupported(IDirect3D9* d3d, u32 adapter, D3DFORMAT format) {
    return d3d->CheckDeviceFormat(adapter, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_SURFACE, format) == S_OK;
}

bool StereoEnabled() {
    if (!IDxBindIsNvApiLoaded())
        return false;
    SysModuleHandle module = SysLoadLibrary("nvapi64.dll");
    if (!module)
        return false;
    auto isEnabled = Export<PFN_NvAPI_Stereo_IsEnabled>(module, "NvAPI_Stereo_IsEnabled");
    u8 enabled = 0;
    const bool on = isEnabled && isEnabled(&enabled) == NVAPI_OK && enabled;
    SysFreeLibrary(module);
    return on;
}

void AddAdapter(IDirect3D9* d3d, u32 adapter, D3DDEVTYPE type) {
    D3DCAPS9 caps{};
    if (FAILED(d3d->GetDeviceCaps(adapter, type, &caps)))
        return;
    const bool hwRaster = (caps.DevCaps & D3DDEVCAPS_HWRASTERIZATION) != 0;
    if (hwRaster != (type == D3DDEVTYPE_HAL))
        return;
    DxDeviceDesc desc{};
    desc.adapter = adapter;
    desc.deviceType = type;
    desc.maxUserClipPlanes = caps.MaxUserClipPlanes;
    desc.pixelShaderVersion = caps.PixelShaderVersion;
    desc.maxSimultaneousTextures = caps.MaxTextureBlendStages < caps.MaxSimultaneousTextures
                                       ? caps.MaxTextureBlendStages
                                       : caps.MaxSimultaneousTextures;
    desc.vertexShaderVersion = caps.VertexShaderVersion;
    IDxCompatFlagsCompute(&desc);
    if (!caps.MaxUserClipPlanes)
        desc.compatFlags |= DX_COMPAT_NO_CLIP_PLANES;
    desc.videoMemory = IDxProbeVideoMemory();

    u32 bits = GR_DEVCAP_ALWAYS;
    if (type == D3DDEVTYPE_HAL)
        bits |= GR_DEVCAP_HAL;
    else if (type == D3DDEVTYPE_REF)
        bits |= GR_DEVCAP_REFERENCE;
    if (caps.Caps2 & D3DCAPS2_FULLSCREENGAMMA)
        bits |= GR_DEVCAP_GAMMA;
    if ((caps.TextureFilterCaps & D3DPTFILTERCAPS_MINFANISOTROPIC) && !(desc.compatFlags & DX_COMPAT_NO_ANISOTROPY)) {
        if (caps.MaxAnisotropy >= 4)
            bits |= GR_DEVCAP_ANISOTROPY_4;
        if (caps.MaxAnisotropy >= 8)
            bits |= GR_DEVCAP_ANISOTROPY_8;
        if (caps.MaxAnisotropy >= 16)
            bits |= GR_DEVCAP_ANISOTROPY_16;
    }
    if (caps.TextureFilterCaps & D3DPTFILTERCAPS_MIPFLINEAR)
        bits |= GR_DEVCAP_MIP_LINEAR;
    if (caps.CubeTextureFilterCaps & D3DPTFILTERCAPS_MIPFPOINT)
        bits |= GR_DEVCAP_CUBE_MIP_POINT;
    if (caps.PixelShaderVersion >= 0xFFFF0300)
        bits |= GR_DEVCAP_PS30;
    const bool vs30 = caps.VertexShaderVersion >= 0xFFFE0300;
    if (vs30)
        bits |= GR_DEVCAP_VS30;
    if ((caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) || !(caps.TextureCaps & D3DPTEXTURECAPS_POW2))
        bits |= GR_DEVCAP_NONPOW2;
    if (vs30) {
        desc.maxVertexShaderConsts = caps.MaxVertexShaderConst > 256 ? caps.MaxVertexShaderConst : 256;
        desc.maxVertexShaderInstructions =
            caps.MaxVertexShader30InstructionSlots > 512 ? caps.MaxVertexShader30InstructionSlots : 512;
    }
    if (!(desc.compatFlags & DX_COMPAT_NO_MULTISAMPLE)) {
        if (SUCCEEDED(d3d->CheckDeviceMultiSampleType(adapter, type, D3DFMT_X8R8G8B8, FALSE,
                                                      D3DMULTISAMPLE_2_SAMPLES, nullptr))) {
            bits |= GR_DEVCAP_MULTISAMPLE;
        } else if (SUCCEEDED(d3d->CheckDeviceMultiSampleType(adapter, type, D3DFMT_X8R8G8B8, FALSE,
                                                             D3DMULTISAMPLE_NONMASKABLE, nullptr))) {
            bits |= GR_DEVCAP_MULTISAMPLE;
            desc.nonMaskableMultisample = 1;
        }
    }
    // The format probes ask about the record's own adapter, not always the first one.
    if (desc.vendorId == 0x1002 ||
        (desc.vendorId == 0x10DE && SurfaceFormatSupported(d3d, adapter, D3DFMT_ATOC)))
        bits |= GR_DEVCAP_ALPHA_TO_COVERAGE;
    if (vs30 || SurfaceFormatSupported(d3d, adapter, D3DFMT_INST))
        bits |= GR_DEVCAP_INSTANCING;
    if (StereoEnabled())
        bits |= GR_DEVCAP_STEREO;
    desc.devCaps = bits;
    s_devices.push_back(desc);
}

u32 GetAdapter(DxContext*, const DdiCmd* cmd) {
    const auto* c = reinterpret_cast<const DdiCmdGetAdapter*>(cmd);
    IDirect3D9* d3d = IDxBindGet();
    if (!d3d)
        return DDI_NOT_AVAILABLE;
    if (c->device >= s_devices.size())
        return DDI_CREATE_FAILED;
    const DxDeviceDesc& desc = s_devices[c->device];
    D3DADAPTER_IDENTIFIER9 id{};
    const HRESULT hr = d3d->GetAdapterIdentifier(desc.adapter, 0, &id);
    ASSERT(!FAILED(hr));
    if (c->name && c->nameChars) {
        id.Description[sizeof(id.Description) - 1] = 0;
        StrAsciiToWide(c->name, id.Description, c->nameChars);
    }
    if (c->devCapsOut)
        *c->devCapsOut = desc.devCaps;
    if (c->videoMemoryOut)
        *c->videoMemoryOut = desc.videoMemory;
    return DDI_OK;
}

u32 GetDisplayMode(DxContext*, const DdiCmd* cmd) {
    const auto* c = reinterpret_cast<const DdiCmdGetDisplayMode*>(cmd);
    IDirect3D9* d3d = IDxBindGet();
    if (!d3d)
        return DDI_NOT_AVAILABLE;
    if (c->device >= s_devices.size())
        return DDI_CREATE_FAILED;
    const u32 adapter = s_devices[c->device].adapter;
    if (c->mode >= d3d->GetAdapterModeCount(adapter, D3DFMT_X8R8G8B8))
        return DDI_BAD_INDEX;
    D3DDISPLAYMODE mode{};
    const HRESULT hr = d3d->EnumAdapterModes(adapter, D3DFMT_X8R8G8B8, c->mode, &mode);
    ASSERT(!FAILED(hr));
    const bool deep = mode.Format == D3DFMT_R8G8B8 || mode.Format == D3DFMT_X8R8G8B8 ||
                      mode.Format == D3DFMT_A8R8G8B8;
    if (c->widthOut)
        *c->widthOut = mode.Width;
    if (c->heightOut)
        *c->heightOut = mode.Height;
    if (c->depthOut)
        *c->depthOut = deep ? 24 : 16;
    if (c->refreshOut)
        *c->refreshOut = mode.RefreshRate;
    return DDI_OK;
}

}  // namespace

u32 IDxEnumDevices(IDirect3D9* d3d) {
    ASSERT(d3d);
    s_devices.clear();
    if (!d3d)
        return 0;
    const UINT count = d3d->GetAdapterCount();
    for (UINT i = 0; i < count; ++i)
        AddAdapter(d3d, i, D3DDEVTYPE_HAL);
    return u32(s_devices.size());
}

void IDxEnumFree() {
    s_devices.clear();
    s_devices.shrink_to_fit();
}

u32 IDxEnumGetCount() { return u32(s_devices.size()); }

const DxDeviceDesc* IDxEnumGetDesc(u32 index) {
    ASSERT(index < s_devices.size());
    return index < s_devices.size() ? &s_devices[index] : nullptr;
}

bool IDxEnumGetDevice(u32 index, DxDeviceDesc* out) {
    if (index >= s_devices.size() || !out)
        return false;
    *out = s_devices[index];
    return true;
}

u32 IDxProbeVideoMemory() {
    u64 bytes = VideoMemoryFromNvApi();
    if (!bytes)
        bytes = VideoMemoryFromDxDiag();
    if (!bytes)
        bytes = VideoMemoryFromDirectDraw();
    if (bytes > kMaxVideoMemory) {
        LogWrite(LOG_PERF, "Reported video memory exceeds the maximum supported bytes: %u", u32(kMaxVideoMemory));
        return u32(kMaxVideoMemory);
    }
    if (bytes < kMinVideoMemory) {
        LogWrite(LOG_PERF, "Reported video memory is below the minimum supported bytes: %u", u32(kMinVideoMemory));
        return u32(kMinVideoMemory);
    }
    return u32(bytes);
}

void IDxEnumInstallHandlers() {
    IDxDdiSetHandler(DDI_CMD_GET_ADAPTER, GetAdapter);
    IDxDdiSetHandler(DDI_CMD_GET_DISPLAY_MODE, GetDisplayMode);
}
