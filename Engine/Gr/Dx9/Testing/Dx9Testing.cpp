// Engine/Gr/Dx9/Testing/Dx9Testing.cpp
#include "Engine/Gr/Dx9/Testing/Dx9Testing.h"

#include "Engine/Gr/Dx9/Dx9Fvf.h"
#include "Engine/Gr/GrDdi.h"
#include "Engine/Gr/Img/Img.h"
#include "Platform/Direct3D9/SoftDevice.h"
#include "Platform/Window/Testing/WndTesting.h"
#include "Platform/Window/Window.h"

namespace {
CDxTestDevice* s_created = nullptr;
}  // namespace

CDxTestDevice::CDxTestDevice(const DxTestDeviceOptions& options) {
    WndResetForTests();
    D3d9FaultClear();
    D3d9InstallProfile(*D3d9FindProfile(options.profile));
    WndCreateInfo info{u"device", 0, 0, options.width, options.height, WND_STYLE_VISIBLE, nullptr, WndDefProc,
                       nullptr};
    WndHandle window = WndCreate(info);
    if (!window)
        return;
    m_d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!m_d3d)
        return;
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = options.width;
    pp.BackBufferHeight = options.height;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferCount = 1;
    pp.MultiSampleType = options.multisample;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = window;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = options.depthFormat;
    IDirect3DDevice9* device = nullptr;
    if (m_d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, options.behavior, &pp, &device) < 0)
        return;
    m_context.device = device;
    m_context.devWindow = window;
    m_context.frame = 1;
    m_context.compatFlags = options.compatFlags;
    m_context.desc.compatFlags = options.compatFlags;
    m_context.desc.devCaps = options.devCaps;
    m_context.desc.vendorId = 0x4F56;
    m_context.desc.driverVersionHigh = 0x00090001;
    m_context.desc.driverVersionLow = 0x00000001;
    m_context.backBufferWidth = options.width;
    m_context.backBufferHeight = options.height;
    D3DDISPLAYMODE mode{};
    device->GetDisplayMode(0, &mode);
    m_context.displayFormat = mode.Format;
    m_context.displayWidth = mode.Width;
    m_context.displayHeight = mode.Height;
    m_context.multisampleType = options.multisample;
    m_context.hasStencil = options.depthFormat == D3DFMT_D24S8;
    m_context.clipFrustum = DDI_INVALID_ID;
}

CDxTestDevice::~CDxTestDevice() {
    if (s_created == this)
        s_created = nullptr;
    IDxFrameReleaseSurfaces(&m_context);
    IDxFreeVertexDecls(&m_context);
    if (m_context.device)
        m_context.device->Release();
    if (m_d3d)
        m_d3d->Release();
    D3d9FaultClear();
    WndResetForTests();
}

namespace {

u32 AdoptOnCreate(DxContext* context, const DdiCmd*) {
    if (!s_created)
        return DDI_CREATE_FAILED;
    *context = *s_created->context();
    return DDI_OK;
}

u32 DropOnDestroy(DxContext* context, const DdiCmd*) {
    if (context) {
        IDxFrameReleaseSurfaces(context);
        IDxFreeVertexDecls(context);
        context->device = nullptr;
    }
    return DDI_OK;
}

D3DFORMAT DeviceFormat(u32 grFormat) {
    switch (grFormat) {
    case GR_FORMAT_ARGB_8888:
        return D3DFMT_A8R8G8B8;
    case GR_FORMAT_R_16F:
        return D3DFMT_R16F;
    case GR_FORMAT_R_32F:
        return D3DFMT_R32F;
    case GR_FORMAT_D24:
        return D3DFMT_INTZ;
    default:
        return D3DFMT_UNKNOWN;
    }
}

}  // namespace

void CDxTestDevice::InstallAsCreated() {
    s_created = this;
    IDxDdiSetHandler(DDI_CMD_CREATE, AdoptOnCreate);
    IDxDdiSetHandler(DDI_CMD_DESTROY, DropOnDestroy);
}

CDxTestTextures::CDxTestTextures(IDirect3DDevice9* device) : m_device(device) {
    IDxSetTextureAccess(this);
}

CDxTestTextures::~CDxTestTextures() {
    IDxSetTextureAccess(nullptr);
    // The software device does not keep bound surfaces alive: unbind ours before they go.
    IDirect3DSurface9* backBuffer = nullptr;
    if (m_device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer) >= 0) {
        m_device->SetRenderTarget(0, backBuffer);
        backBuffer->Release();
    }
    for (DWORD i = 1; i < 4; ++i)
        m_device->SetRenderTarget(i, nullptr);
    m_device->SetDepthStencilSurface(nullptr);
    for (DWORD i = 0; i < 16; ++i)
        m_device->SetTexture(i, nullptr);
    for (auto& [id, entry] : m_textures) {
        entry.texture->Release();
        if (entry.staging)
            entry.staging->Release();
    }
}

bool CDxTestTextures::Add(u32 id, u32 width, u32 height, u32 grFormat, u32 flags) {
    const D3DFORMAT format = DeviceFormat(grFormat);
    const DWORD usage = grFormat == GR_FORMAT_D24 ? D3DUSAGE_DEPTHSTENCIL : D3DUSAGE_RENDERTARGET;
    IDirect3DTexture9* texture = nullptr;
    if (format == D3DFMT_UNKNOWN ||
        m_device->CreateTexture(width, height, 1, usage, format, D3DPOOL_DEFAULT, &texture, nullptr) < 0)
        return false;
    m_textures[id] = Entry{texture, nullptr, width, height, grFormat, flags};
    m_memory += width * height * 4;
    return true;
}

IDirect3DTexture9* CDxTestTextures::Texture(u32 id) {
    auto it = m_textures.find(id);
    return it == m_textures.end() ? nullptr : it->second.texture;
}

u32 CDxTestTextures::GetSurfaceForCopy(DxContext*, u32 texture, bool forLocking, bool, u32* format, u32* width,
                                       u32* height, IDirect3DSurface9** surface) {
    auto it = m_textures.find(texture);
    if (it == m_textures.end())
        return DDI_NO_SURFACE;
    Entry& entry = it->second;
    *format = entry.format;
    *width = entry.width;
    *height = entry.height;
    IDirect3DSurface9* level = nullptr;
    if (entry.texture->GetSurfaceLevel(0, &level) < 0)
        return DDI_NO_SURFACE;
    if (!forLocking) {
        *surface = level;
        return DDI_OK;
    }
    if (!entry.staging &&
        m_device->CreateTexture(entry.width, entry.height, 1, 0, DeviceFormat(entry.format), D3DPOOL_SYSTEMMEM,
                                &entry.staging, nullptr) < 0) {
        level->Release();
        return DDI_NO_SURFACE;
    }
    IDirect3DSurface9* staging = nullptr;
    entry.staging->GetSurfaceLevel(0, &staging);
    const HRESULT hr = m_device->GetRenderTargetData(level, staging);
    level->Release();
    if (hr < 0) {
        staging->Release();
        return hr == D3DERR_DEVICELOST ? u32(DDI_DEVICE_LOST) : u32(DDI_FAILED);
    }
    *surface = staging;
    return DDI_OK;
}

u32 CDxTestTextures::GetRenderSurface(DxContext*, u32 texture, IDirect3DSurface9** surface, u32* width,
                                      u32* height, u32* flags) {
    auto it = m_textures.find(texture);
    if (it == m_textures.end())
        return DDI_NO_SURFACE;
    *width = it->second.width;
    *height = it->second.height;
    *flags = it->second.flags;
    return it->second.texture->GetSurfaceLevel(0, surface) < 0 ? u32(DDI_NO_SURFACE) : u32(DDI_OK);
}

u32 CDxTestTextures::GetDepthSurface(DxContext* context, u32 texture, IDirect3DSurface9** surface, u32* width,
                                     u32* height) {
    u32 flags = 0;
    return GetRenderSurface(context, texture, surface, width, height, &flags);
}

bool CDxTestTextures::GetDims(u32 texture, u32* width, u32* height) {
    auto it = m_textures.find(texture);
    if (it == m_textures.end())
        return false;
    *width = it->second.width;
    *height = it->second.height;
    return true;
}

void CDxTestTextures::BindSampler(DxContext*, u32 sampler, u32 texture) {
    ++bindCalls;
    m_device->SetTexture(sampler, Texture(texture));
}

void CDxTestTextures::SetTexture(DxContext*, u32 texture, u32 slot) {
    pixelSets[texture] = slot;
}

void CDxTestTextures::SetVertexTexture(DxContext*, u32 texture, u32 slot) {
    vertexSets[texture] = slot;
}
