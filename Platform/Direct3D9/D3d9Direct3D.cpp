// IDirect3D9: the adapters of the installed profile, their formats, modes and caps, and device
// creation with the checks the platform makes before it hands out a device.
#include "Platform/Direct3D9/D3d9Device.h"

#include "Core/Basics/Str.h"

#include <cstring>

namespace {

// Reads the profile under its lock for the length of a call.
struct ProfileScope {
    ProfileScope() { D3d9ProfileLock(); }
    ~ProfileScope() { D3d9ProfileUnlock(); }
    const D3d9Profile& profile = D3d9ProfileLocked();
    const D3d9AdapterProfile* Adapter(UINT adapter) const {
        return adapter < profile.adapters.size() ? &profile.adapters[adapter] : nullptr;
    }
};

bool Traced(ED3d9Call call, const D3d9CallArgs& args, HRESULT* faulted) {
    D3d9TraceCall(call, args.index);
    const u64 enclosing = D3d9TraceLogBegin(call, args);
    const D3d9FaultOutcome f = D3d9FaultCheck(call, args);
    if (f.hit && f.effect == D3D9_FAULT_RESULT)
        D3d9TraceLogResult(f.result);
    D3d9TraceLogEnd(enclosing);
    if (f.hit && f.effect == D3D9_FAULT_THROW)
        throw CD3d9FaultException(call);
    if (f.hit && f.effect == D3D9_FAULT_RESULT) {
        *faulted = f.result;
        return true;
    }
    return false;
}

}  // namespace

u32 D3d9FormatSupportOf(const D3d9AdapterProfile& adapter, D3DFORMAT format) {
    for (const auto& f : adapter.formats)
        if (f.format == format)
            return f.support;
    return 0;
}

bool D3d9IsDisplayFormat(D3DFORMAT format) {
    return format == D3DFMT_X8R8G8B8 || format == D3DFMT_A8R8G8B8 || format == D3DFMT_R5G6B5 ||
           format == D3DFMT_X1R5G5B5 || format == D3DFMT_A1R5G5B5 || format == D3DFMT_A2R10G10B10;
}

IDirect3D9* Direct3DCreate9(UINT sdkVersion) {
    D3d9TraceCall(D3D9_CALL_CREATE9, D3D9_ANY);
    const D3d9FaultOutcome f = D3d9FaultCheck(D3D9_CALL_CREATE9, {});
    if (f.hit && f.effect == D3D9_FAULT_THROW)
        throw CD3d9FaultException(D3D9_CALL_CREATE9);
    if ((f.hit && f.effect == D3D9_FAULT_RESULT) || sdkVersion != D3D_SDK_VERSION)
        return nullptr;
    return new CSoftDirect3D;
}

ULONG CSoftDirect3D::AddRef() {
    std::lock_guard<std::mutex> g(m_lock);
    return ++m_refs;
}

ULONG CSoftDirect3D::Release() {
    u32 left;
    {
        std::lock_guard<std::mutex> g(m_lock);
        left = --m_refs;
    }
    if (left == 0)
        delete this;
    return left;
}

UINT CSoftDirect3D::GetAdapterCount() {
    HRESULT hr;
    if (Traced(D3D9_CALL_GET_ADAPTER_COUNT, {}, &hr))
        return 0;
    ProfileScope p;
    return UINT(p.profile.adapters.size());
}

HRESULT CSoftDirect3D::GetAdapterIdentifier(UINT adapter, DWORD, D3DADAPTER_IDENTIFIER9* out) {
    HRESULT hr;
    if (Traced(D3D9_CALL_GET_ADAPTER_IDENTIFIER, {D3D9_ANY, 0, D3D9_ANY, adapter}, &hr))
        return hr;
    ProfileScope p;
    const D3d9AdapterProfile* a = p.Adapter(adapter);
    if (!a || !out)
        return D3DERR_INVALIDCALL;
    std::memset(out, 0, sizeof *out);
    StrCopy(out->Driver, a->driver.c_str(), sizeof out->Driver);
    StrCopy(out->Description, a->description.c_str(), sizeof out->Description);
    StrCopy(out->DeviceName, a->deviceName.c_str(), sizeof out->DeviceName);
    out->DriverVersion = a->driverVersion;
    out->VendorId = a->vendorId;
    out->DeviceId = a->deviceId;
    out->SubSysId = a->subSysId;
    out->Revision = a->revision;
    for (u32 i = 0; i < 16; ++i)
        out->DeviceIdentifier[i] = u8(a->deviceId >> (i % 4 * 8)) ^ u8(i * 37 + adapter);
    out->WHQLLevel = 1;
    return D3D_OK;
}

UINT CSoftDirect3D::GetAdapterModeCount(UINT adapter, D3DFORMAT format) {
    HRESULT hr;
    if (Traced(D3D9_CALL_GET_ADAPTER_MODE_COUNT, {format, 0, D3D9_ANY, adapter}, &hr))
        return 0;
    ProfileScope p;
    const D3d9AdapterProfile* a = p.Adapter(adapter);
    if (!a)
        return 0;
    UINT n = 0;
    for (const auto& m : a->modes)
        n += m.Format == format;
    return n;
}

HRESULT CSoftDirect3D::EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* out) {
    HRESULT hr;
    if (Traced(D3D9_CALL_ENUM_ADAPTER_MODES, {format, 0, D3D9_ANY, adapter}, &hr))
        return hr;
    ProfileScope p;
    const D3d9AdapterProfile* a = p.Adapter(adapter);
    if (!a || !out)
        return D3DERR_INVALIDCALL;
    UINT n = 0;
    for (const auto& m : a->modes)
        if (m.Format == format && n++ == mode) {
            *out = m;
            return D3D_OK;
        }
    return D3DERR_INVALIDCALL;
}

HRESULT CSoftDirect3D::GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* out) {
    HRESULT hr;
    if (Traced(D3D9_CALL_GET_ADAPTER_DISPLAY_MODE, {D3D9_ANY, 0, D3D9_ANY, adapter}, &hr))
        return hr;
    ProfileScope p;
    const D3d9AdapterProfile* a = p.Adapter(adapter);
    if (!a || !out)
        return D3DERR_INVALIDCALL;
    *out = a->desktop;
    return D3D_OK;
}

HRESULT CSoftDirect3D::CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                       D3DFORMAT backBufferFormat, BOOL windowed) {
    HRESULT hr;
    if (Traced(D3D9_CALL_CHECK_DEVICE_TYPE, {backBufferFormat, 0, D3D9_ANY, adapter}, &hr))
        return hr;
    ProfileScope p;
    const D3d9AdapterProfile* a = p.Adapter(adapter);
    if (!a)
        return D3DERR_INVALIDCALL;
    if (type != D3DDEVTYPE_HAL || !D3d9IsDisplayFormat(adapterFormat))
        return D3DERR_NOTAVAILABLE;
    if (backBufferFormat == D3DFMT_UNKNOWN && windowed)
        return D3D_OK;
    return D3d9IsDisplayFormat(backBufferFormat) &&
                   (D3d9FormatSupportOf(*a, backBufferFormat) & D3D9_SUPPORT_RENDERTARGET)
               ? D3D_OK
               : D3DERR_NOTAVAILABLE;
}

HRESULT CSoftDirect3D::CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                         DWORD usage, D3DRESOURCETYPE resourceType,
                                         D3DFORMAT checkFormat) {
    HRESULT hr;
    if (Traced(D3D9_CALL_CHECK_DEVICE_FORMAT, {checkFormat, usage, D3D9_ANY, checkFormat}, &hr))
        return hr;
    ProfileScope p;
    const D3d9AdapterProfile* a = p.Adapter(adapter);
    if (!a)
        return D3DERR_INVALIDCALL;
    if (type != D3DDEVTYPE_HAL || !D3d9IsDisplayFormat(adapterFormat))
        return D3DERR_NOTAVAILABLE;
    const u32 s = D3d9FormatSupportOf(*a, checkFormat);
    u32 need = 0;
    switch (resourceType) {
    case D3DRTYPE_SURFACE:
        need = (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) ? 0u : u32(D3D9_SUPPORT_SURFACE);
        break;
    case D3DRTYPE_TEXTURE:
        need = D3D9_SUPPORT_TEXTURE;
        break;
    case D3DRTYPE_CUBETEXTURE:
        need = D3D9_SUPPORT_CUBE;
        break;
    case D3DRTYPE_VOLUMETEXTURE:
    case D3DRTYPE_VOLUME:
        need = D3D9_SUPPORT_VOLUME;
        break;
    case D3DRTYPE_VERTEXBUFFER:
        return checkFormat == D3DFMT_VERTEXDATA ? D3D_OK : D3DERR_NOTAVAILABLE;
    case D3DRTYPE_INDEXBUFFER:
        return checkFormat == D3DFMT_INDEX16 || checkFormat == D3DFMT_INDEX32 ? D3D_OK
                                                                                : D3DERR_NOTAVAILABLE;
    default:
        return D3DERR_NOTAVAILABLE;
    }
    if (usage & D3DUSAGE_RENDERTARGET)
        need |= D3D9_SUPPORT_RENDERTARGET;
    if (usage & D3DUSAGE_DEPTHSTENCIL)
        need |= D3D9_SUPPORT_DEPTHSTENCIL;
    if (usage & D3DUSAGE_AUTOGENMIPMAP)
        need |= D3D9_SUPPORT_AUTOGENMIPMAP;
    if (usage & D3DUSAGE_QUERY_VERTEXTEXTURE)
        need |= D3D9_SUPPORT_VERTEXTEXTURE;
    if (usage & D3DUSAGE_QUERY_FILTER)
        need |= D3D9_SUPPORT_FILTER;
    if (usage & D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING)
        need |= D3D9_SUPPORT_POSTBLEND;
    if (usage & D3DUSAGE_QUERY_SRGBREAD)
        need |= D3D9_SUPPORT_SRGBREAD;
    if (usage & D3DUSAGE_QUERY_SRGBWRITE)
        need |= D3D9_SUPPORT_SRGBWRITE;
    if (usage & D3DUSAGE_QUERY_WRAPANDMIP)
        need |= D3D9_SUPPORT_WRAPANDMIP;
    // A render-target or depth usage on a surface needs nothing more than that usage.
    return need != 0 && (s & need) == need ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT CSoftDirect3D::CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT format,
                                                  BOOL, D3DMULTISAMPLE_TYPE multiSample,
                                                  DWORD* qualityLevels) {
    HRESULT hr;
    if (Traced(D3D9_CALL_CHECK_MULTISAMPLE, {format, 0, D3D9_ANY, multiSample}, &hr))
        return hr;
    ProfileScope p;
    const D3d9AdapterProfile* a = p.Adapter(adapter);
    if (!a)
        return D3DERR_INVALIDCALL;
    if (qualityLevels)
        *qualityLevels = 0;
    if (type != D3DDEVTYPE_HAL)
        return D3DERR_NOTAVAILABLE;
    const u32 s = D3d9FormatSupportOf(*a, format);
    if (!(s & (D3D9_SUPPORT_RENDERTARGET | D3D9_SUPPORT_DEPTHSTENCIL)))
        return D3DERR_NOTAVAILABLE;
    if (multiSample == D3DMULTISAMPLE_NONE) {
        if (qualityLevels)
            *qualityLevels = 1;
        return D3D_OK;
    }
    for (const auto& m : a->multiSamples)
        if (m.type == multiSample) {
            if (qualityLevels)
                *qualityLevels = m.qualityLevels;
            return D3D_OK;
        }
    return D3DERR_NOTAVAILABLE;
}

HRESULT CSoftDirect3D::CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                              D3DFORMAT renderTargetFormat,
                                              D3DFORMAT depthStencilFormat) {
    HRESULT hr;
    if (Traced(D3D9_CALL_CHECK_DEPTH_STENCIL_MATCH, {depthStencilFormat, 0, D3D9_ANY, renderTargetFormat}, &hr))
        return hr;
    ProfileScope p;
    const D3d9AdapterProfile* a = p.Adapter(adapter);
    if (!a)
        return D3DERR_INVALIDCALL;
    if (type != D3DDEVTYPE_HAL || !D3d9IsDisplayFormat(adapterFormat))
        return D3DERR_NOTAVAILABLE;
    const bool rt = (D3d9FormatSupportOf(*a, renderTargetFormat) & D3D9_SUPPORT_RENDERTARGET) != 0;
    const bool ds = (D3d9FormatSupportOf(*a, depthStencilFormat) & D3D9_SUPPORT_DEPTHSTENCIL) != 0;
    return rt && ds ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT CSoftDirect3D::GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) {
    HRESULT hr;
    if (Traced(D3D9_CALL_GET_DEVICE_CAPS, {D3D9_ANY, 0, D3D9_ANY, adapter}, &hr))
        return hr;
    ProfileScope p;
    const D3d9AdapterProfile* a = p.Adapter(adapter);
    if (!a || !caps)
        return D3DERR_INVALIDCALL;
    if (type != D3DDEVTYPE_HAL)
        return D3DERR_NOTAVAILABLE;
    *caps = a->caps;
    caps->AdapterOrdinal = adapter;
    if (!a->hardwareRasterization)
        caps->DevCaps &= ~DWORD(D3DDEVCAPS_HWRASTERIZATION);
    return D3D_OK;
}

HRESULT CSoftDirect3D::CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behavior,
                                    D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** device) {
    HRESULT hr;
    const DWORD format = params ? DWORD(params->AutoDepthStencilFormat) : D3D9_ANY;
    if (Traced(D3D9_CALL_CREATE_DEVICE, {format, behavior, D3D9_ANY, adapter}, &hr))
        return hr;
    if (!device || !params)
        return D3DERR_INVALIDCALL;
    *device = nullptr;
    D3d9AdapterProfile profile;
    {
        ProfileScope p;
        const D3d9AdapterProfile* a = p.Adapter(adapter);
        if (!a)
            return D3DERR_INVALIDCALL;
        profile = *a;
    }
    if (type != D3DDEVTYPE_HAL)
        return D3DERR_NOTAVAILABLE;
    HWND window = params->hDeviceWindow ? params->hDeviceWindow : focusWindow;
    if (!window)
        return D3DERR_INVALIDCALL;
    // Exactly one way of vertex processing, and only the ways the caps allow.
    const DWORD processing = behavior & (D3DCREATE_SOFTWARE_VERTEXPROCESSING |
                                         D3DCREATE_HARDWARE_VERTEXPROCESSING |
                                         D3DCREATE_MIXED_VERTEXPROCESSING);
    if (processing != D3DCREATE_SOFTWARE_VERTEXPROCESSING && processing != D3DCREATE_HARDWARE_VERTEXPROCESSING &&
        processing != D3DCREATE_MIXED_VERTEXPROCESSING)
        return D3DERR_INVALIDCALL;
    if ((processing & (D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MIXED_VERTEXPROCESSING)) &&
        !(profile.caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT))
        return D3DERR_INVALIDCALL;
    if ((behavior & D3DCREATE_PUREDEVICE) &&
        (!(profile.caps.DevCaps & D3DDEVCAPS_PUREDEVICE) || processing != D3DCREATE_HARDWARE_VERTEXPROCESSING))
        return D3DERR_INVALIDCALL;
    auto* d = new CSoftDevice(this, adapter, focusWindow ? focusWindow : window, behavior, *params);
    hr = d->Init(params);
    if (FAILED(hr)) {
        d->Release();
        return hr;
    }
    *device = d;
    return D3D_OK;
}
