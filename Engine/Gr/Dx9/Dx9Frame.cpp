// Engine/Gr/Dx9/Dx9Frame.cpp
// Frame and render-target commands: clear, present, render targets, viewport, scissor, copy,
// depth copy and read-back. The cached surfaces live in the context from first use until
// IDxFrameReleaseSurfaces (before a reset and at destruction).
#include "Engine/Gr/Dx9/Dx9Frame.h"

#include "Core/Basics/Assert.h"
#include "Core/Platform/Clock.h"
#include "Core/Platform/Log.h"
#include "Engine/Gr/Dx9/Dx9Bind.h"
#include "Engine/Gr/Dx9/Dx9Ddi.h"
#include "Engine/Gr/Dx9/Dx9FramePriv.h"
#include "Engine/Gr/Dx9/Dx9Fvf.h"
#include "Engine/Gr/Dx9/Dx9Resources.h"
#include "Engine/Gr/GrPerf.h"
#include "Engine/Gr/Img/Img.h"
#include "Platform/Direct3D9/D3d9.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace {

IDxTextureAccess* s_textures = nullptr;
DxFrameHooks s_hooks{};

constexpr u32 kFrameCounterOcclusion = 16;
constexpr u32 kFrameCounterFrameBytes = 67;
constexpr u32 kFrameCounterAllBytes = 68;
constexpr u64 kQueryTimeModulo = 288000000000ull;  // 8 hours in 100-ns units

void SafeRelease(IDirect3DSurface9** surface) {
    if (*surface) {
        (*surface)->Release();
        *surface = nullptr;
    }
}

u32 BitsPerPixel(D3DFORMAT format) {
    switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8:
    case D3DFMT_A2R10G10B10:
    case D3DFMT_A2B10G10R10:
    case D3DFMT_G16R16:
    case D3DFMT_G16R16F:
    case D3DFMT_R32F:
    case D3DFMT_D24S8:
    case D3DFMT_D24X8:
    case D3DFMT_D32:
        return 32;
    case D3DFMT_R8G8B8:
        return 24;
    case D3DFMT_A16B16G16R16F:
    case D3DFMT_A16B16G16R16:
    case D3DFMT_G32R32F:
        return 64;
    case D3DFMT_A32B32G32R32F:
        return 128;
    default:
        return 16;
    }
}

u32 SurfaceBytes(IDirect3DSurface9* surface) {
    D3DSURFACE_DESC desc{};
    if (!surface || FAILED(surface->GetDesc(&desc)))
        return 0;
    return u32(u64(BitsPerPixel(desc.Format)) * desc.Width * desc.Height / 8);
}

void LogAtLine(const char* file, u32 line, const char* message) {
    LogWrite(LOG_ERROR, "%s(%u): %s", file, line, message);
}

i32 RoundNearest(f32 value) {
    return i32(std::lround(value));
}

// Back buffer and default depth surface, cached until the next reset.
void CacheDefaultSurfaces(DxContext* context) {
    if (!context->backBuffer)
        DX_CHECK(context->device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &context->backBuffer));
    if (!context->depthSurface)
        context->device->GetDepthStencilSurface(&context->depthSurface);
}

void DrawPerfGraphs(DxContext* context) {
    if (s_hooks.HasPerfGraphs && s_hooks.DrawPerfGraphs && s_hooks.HasPerfGraphs(context))
        s_hooks.DrawPerfGraphs(context);
}

template <class T>
T ReadCmd(const DdiCmd* cmd) {
    T out{};
    std::memcpy(&out, cmd, cmd->size < sizeof(T) ? cmd->size : sizeof(T));
    return out;
}

// ---- Clear (2) ---------------------------------------------------------------------------------
u32 Clear(DxContext* context, const DdiCmd* record) {
    ASSERT_TEXT(context && context->device, "context->device");
    if (!context || !context->device)
        return DDI_CREATE_FAILED;
    const auto cmd = ReadCmd<DdiCmdClear>(record);
    if (u32 result = IDxBeginScene(context))
        return result;
    DWORD flags = 0;
    if ((cmd.flags & DDI_CLEAR_COLOR) || (context->renderTarget == 0 && (context->compatFlags & 0x20000)))
        flags |= D3DCLEAR_TARGET;
    if (cmd.flags & DDI_CLEAR_DEPTH)
        flags |= D3DCLEAR_ZBUFFER;
    if ((cmd.flags & DDI_CLEAR_STENCIL) && context->hasStencil)
        flags |= D3DCLEAR_STENCIL;
    DX_CHECK(context->device->Clear(0, nullptr, flags, cmd.color, 1.0f, 0));
    return DDI_OK;
}

// ---- Present (20) ------------------------------------------------------------------------------
u32 Present(DxContext* context, const DdiCmd* record) {
    ASSERT_TEXT(context && context->device, "context->device");
    if (!context || !context->device || !context->devWindow)
        return DDI_OK;
    const auto cmd = ReadCmd<DdiCmdPresent>(record);
    IDxFrameEndScene(context);

    // Three bytes a pixel for R8G8B8: it is a 24-bit format.
    u32 pixelBytes = 2;
    if (context->displayFormat == D3DFMT_R8G8B8)
        pixelBytes = 3;
    else if (context->displayFormat == D3DFMT_A8R8G8B8 || context->displayFormat == D3DFMT_X8R8G8B8)
        pixelBytes = 4;
    u32 surfaceBytes = pixelBytes * context->displayWidth * context->displayHeight;
    surfaceBytes += SurfaceBytes(context->backBuffer);
    surfaceBytes += SurfaceBytes(context->depthSurface);
    if (context->depthSurface)
        DX_CHECK(context->device->SetDepthStencilSurface(context->depthSurface));

    if (s_textures)
        GrPerfCounterAdd(GR_COUNTER_TEXTURE_MEMORY, s_textures->MemoryTotal());
    GrPerfCounterAdd(kFrameCounterFrameBytes, context->frameBytes);
    GrPerfCounterAdd(kFrameCounterAllBytes, context->frameBytes + surfaceBytes);
    if (s_hooks.OcclusionCounter)
        GrPerfCounterAdd(kFrameCounterOcclusion, s_hooks.OcclusionCounter());

    SafeRelease(&context->backBuffer);
    SafeRelease(&context->depthSurface);

    if (!context->lost)
        DrawPerfGraphs(context);
    if (!cmd.skipPresent && !context->lost) {
        const HRESULT hr = context->device->Present(nullptr, nullptr, nullptr, nullptr);
        if (hr == D3DERR_DEVICELOST)
            context->lost = true;
    }
    IDxResourcesFrameEnd(context);
    if (s_hooks.BufferFrameEnd)
        s_hooks.BufferFrameEnd(context);
    if (s_hooks.StereoFrameUpdate)
        s_hooks.StereoFrameUpdate(context);

    context->frame = context->frame + 1 ? context->frame + 1 : 1;
    context->frameBytes = 0;
    const u64 ticks = ClockMonotonicNs() / 100;
    context->queryTime = f32(f64(ticks % kQueryTimeModulo) / 10000000.0);
    return DDI_OK;
}

// ---- Render targets (23) -----------------------------------------------------------------------
u32 SetRenderTargets(DxContext* context, const DdiCmd* record) {
    ASSERT_TEXT(context && context->device, "context->device");
    if (!context || !context->device)
        return DDI_CREATE_FAILED;
    if (context->lost)
        return DDI_DEVICE_LOST;
    const auto cmd = ReadCmd<DdiCmdSetRenderTargets>(record);
    ASSERT(cmd.count <= 4);
    const u32 count = cmd.count <= 4 ? cmd.count : 4;
    IDirect3DDevice9* device = context->device;

    CacheDefaultSurfaces(context);
    const u32 previousTarget = context->renderTarget;
    context->renderTarget = count > 0 ? cmd.textures[0] : 0;

    IDirect3DSurface9* depth = nullptr;
    u32 depthWidth = 0, depthHeight = 0;
    if (cmd.depthTexture) {
        u32 result = s_textures ? s_textures->GetDepthSurface(context, cmd.depthTexture, &depth, &depthWidth, &depthHeight)
                                : u32(DDI_NO_SURFACE);
        if (result != DDI_OK) {
            SafeRelease(&depth);
            return result;
        }
    }
    context->noDepth = cmd.useDepth == 0;

    const bool depthOnly = cmd.depthTexture && count == 1 && cmd.textures[0] == cmd.depthTexture;
    const bool backBuffer = count == 0 || (count == 1 && cmd.textures[0] == 0);
    if (depthOnly || backBuffer) {
        if (depthOnly) {
            ASSERT_TEXT(context->desc.devCaps & GR_DEVCAP_SHADOWMAP,
                        "context->desc.devCaps & GR_DEVCAP_SHADOWMAP");
            if (context->nullTarget &&
                (context->nullTargetWidth != depthWidth || context->nullTargetHeight != depthHeight))
                SafeRelease(&context->nullTarget);
            if (!context->nullTarget) {
                const HRESULT hr = device->CreateRenderTarget(depthWidth, depthHeight, D3DFMT_NULL,
                                                              D3DMULTISAMPLE_NONE, 0, FALSE,
                                                              &context->nullTarget, nullptr);
                if (hr == D3DERR_OUTOFVIDEOMEMORY || hr == E_OUTOFMEMORY) {
                    context->nullTarget = nullptr;
                    SafeRelease(&depth);
                    return DDI_NO_SURFACE;
                }
                DX_CHECK(hr);
                if (FAILED(hr))
                    context->nullTarget = nullptr;
                context->nullTargetWidth = depthWidth;
                context->nullTargetHeight = depthHeight;
            }
            DX_CHECK(device->SetRenderTarget(0, context->nullTarget));
        } else {
            DX_CHECK(device->SetRenderTarget(0, context->backBuffer));
        }
        context->noDepth = false;
        DX_CHECK(device->SetDepthStencilSurface(depth ? depth : context->depthSurface));
        SafeRelease(&depth);
        IDxSetViewport(context);
        return DDI_OK;
    }

    u32 result = DDI_OK;
    bool failed = false;
    bool bound0 = false;
    for (u32 i = 0; i < count; ++i) {
        ASSERT_TEXT(cmd.textures[i] != 0, "cmd.texture[targetIndex] != NULL");
        IDirect3DSurface9* surface = nullptr;
        u32 width = 0, height = 0, flags = 0;
        result = s_textures ? s_textures->GetRenderSurface(context, cmd.textures[i], &surface, &width, &height, &flags)
                            : u32(DDI_NO_SURFACE);
        if (result != DDI_OK) {
            SafeRelease(&surface);
            failed = true;
            break;
        }
        const char* problem = nullptr;
        if (!cmd.depthTexture && cmd.useDepth &&
            (width > context->backBufferWidth || height > context->backBufferHeight))
            problem = "Render target dims must be less than depth buffer dims";
        else if (cmd.depthTexture && (width != depthWidth || height != depthHeight))
            problem = "Depth texture dims must match render target dims";
        else if (context->multisampleType && !(flags & DDI_TEXTURE_MULTISAMPLE))
            problem = "Render target multisample mode must match depth buffer multisample mode";
        if (problem) {
            LogAtLine(__FILE__, __LINE__, problem);
            SafeRelease(&surface);
            result = DDI_FAILED;
            failed = true;
            break;
        }
        const HRESULT hr = device->SetRenderTarget(i, surface);
        SafeRelease(&surface);
        bound0 = bound0 || (i == 0 && SUCCEEDED(hr));
        if (hr == D3DERR_DRIVERINTERNALERROR) {
            context->driverError = true;
            result = DDI_OK;
            break;
        }
        DX_CHECK(hr);
    }
    // Target 0 was not bound: the viewport stays that of the target still in place.
    if (failed && !bound0)
        context->renderTarget = previousTarget;
    if (!cmd.useDepth || failed)
        DX_CHECK(device->SetDepthStencilSurface(nullptr));
    else
        DX_CHECK(device->SetDepthStencilSurface(depth ? depth : context->depthSurface));
    SafeRelease(&depth);
    IDxSetViewport(context);
    return result;
}

// ---- Scissor (24) and viewport (27) ------------------------------------------------------------
u32 SetScissor(DxContext* context, const DdiCmd* record) {
    if (!context || !context->device)
        return DDI_OK;
    const auto cmd = ReadCmd<DdiCmdSetScissor>(record);
    if (cmd.left == -1 && cmd.top == -1 && cmd.right == -1 && cmd.bottom == -1) {
        DX_CHECK(context->device->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE));
        return DDI_OK;
    }
    const RECT rect{cmd.left, cmd.top, cmd.right, cmd.bottom};
    DX_CHECK(context->device->SetScissorRect(&rect));
    DX_CHECK(context->device->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE));
    return DDI_OK;
}

u32 SetViewportCmd(DxContext* context, const DdiCmd* record) {
    if (!context)
        return DDI_OK;
    const auto cmd = ReadCmd<DdiCmdSetViewport>(record);
    context->viewport[0] = cmd.x0;
    context->viewport[1] = cmd.y0;
    context->viewport[2] = cmd.x1;
    context->viewport[3] = cmd.y1;
    if (cmd.apply && context->device && !context->lost)
        IDxSetViewport(context);
    return DDI_OK;
}

// ---- Copy (4) ----------------------------------------------------------------------------------
const wchar* FormatName(u32 format) {
    const wchar* name = format < GR_FORMATS ? ImgFmtGetName(format) : nullptr;
    return name ? name : u"?";
}

u32 Copy(DxContext* context, const DdiCmd* record) {
    ASSERT_TEXT(context && context->device, "context->device");
    if (!context || !context->device)
        return DDI_CREATE_FAILED;
    if (context->lost)
        return DDI_DEVICE_LOST;
    const auto cmd = ReadCmd<DdiCmdCopy>(record);
    IDxFrameEndScene(context);
    IDirect3DDevice9* device = context->device;

    IDirect3DSurface9* source = nullptr;
    IDirect3DSurface9* dest = nullptr;
    u32 sourceFormat = GR_FORMAT_XRGB_8888, destFormat = GR_FORMAT_XRGB_8888;
    u32 width = 0, height = 0;
    u32 result = DDI_OK;
    auto obtain = [&](u32 texture, bool requireRenderTarget, u32* format, IDirect3DSurface9** out) -> u32 {
        if (texture == 0) {
            *format = GR_FORMAT_XRGB_8888;
            return FAILED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, out)) ? u32(DDI_NO_SURFACE) : u32(DDI_OK);
        }
        if (!s_textures)
            return DDI_NO_SURFACE;
        return s_textures->GetSurfaceForCopy(context, texture, false, requireRenderTarget, format, &width, &height, out);
    };
    result = obtain(cmd.source, true, &sourceFormat, &source);
    if (result == DDI_OK)
        result = obtain(cmd.dest, false, &destFormat, &dest);
    if (result == DDI_OK && source && dest) {
        const HRESULT hr = device->StretchRect(source, nullptr, dest, nullptr, D3DTEXF_NONE);
        if (hr == D3DERR_DEVICELOST) {
            result = DDI_DEVICE_LOST;
        } else if (FAILED(hr)) {
            LogWrite(LOG_ERROR, "Failed to copy %S to %S.\n", FormatName(sourceFormat), FormatName(destFormat));
            DX_CHECK(hr);
        }
    }
    SafeRelease(&source);
    SafeRelease(&dest);
    return result;
}

// ---- Depth copy (5) ----------------------------------------------------------------------------
struct SurfaceInfo {
    IDirect3DSurface9* surface = nullptr;
    u32 format = 0;
    u32 width = 0;
    u32 height = 0;
};

u32 TargetSurface(DxContext* context, u32 texture, bool requireRenderTarget, SurfaceInfo* out) {
    if (texture == 0) {
        out->format = GR_FORMAT_XRGB_8888;
        out->width = context->backBufferWidth;
        out->height = context->backBufferHeight;
        return FAILED(context->device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &out->surface))
                   ? u32(DDI_NO_SURFACE)
                   : u32(DDI_OK);
    }
    if (!s_textures)
        return DDI_NO_SURFACE;
    return s_textures->GetSurfaceForCopy(context, texture, false, requireRenderTarget, &out->format, &out->width,
                                         &out->height, &out->surface);
}

void CopyDepth(DxContext* context, const DdiCmdDepthCopy& cmd, const SurfaceInfo& dest, u32 width, u32 height) {
    if (context->viewportEmpty || IDxBeginScene(context) != DDI_OK)
        return;
    IDirect3DDevice9* device = context->device;
    if (s_hooks.SetDepthCopyState)
        s_hooks.SetDepthCopyState(context);
    const f32 c0[4] = {0.5f / f32(width), 0.5f / f32(height), cmd.values[0], cmd.values[1]};
    if (std::memcmp(c0, context->vsConstCache, sizeof(c0)) != 0) {
        DX_CHECK(device->SetVertexShaderConstantF(0, c0, 1));
        std::memcpy(context->vsConstCache, c0, sizeof(c0));
    }
    if (std::memcmp(c0, context->psConstCache, sizeof(c0)) != 0) {
        DX_CHECK(device->SetPixelShaderConstantF(0, c0, 1));
        std::memcpy(context->psConstCache, c0, sizeof(c0));
    }
    DX_CHECK(device->SetDepthStencilSurface(nullptr));
    if (s_textures)
        s_textures->BindSampler(context, 0, cmd.depthTexture);
    DX_CHECK(device->SetRenderTarget(0, dest.surface));
    IDxSetVertexFormat(context, D3DFVF_XYZ);
    const D3DVIEWPORT9 viewport{0, 0, width, height, 0.0f, 1.0f};
    DX_CHECK(device->SetViewport(&viewport));
    static const f32 kSquare[6][3] = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 0}, {1, 1, 0}, {1, 0, 0}};
    DX_CHECK(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, kSquare, 12));
    IDxFrameEndScene(context);
}

u32 DepthCopy(DxContext* context, const DdiCmd* record) {
    ASSERT_TEXT(context && context->device, "context->device");
    if (!context || !context->device)
        return DDI_CREATE_FAILED;
    if (context->lost)
        return DDI_DEVICE_LOST;
    const auto cmd = ReadCmd<DdiCmdDepthCopy>(record);
    IDxFrameEndScene(context);
    IDirect3DDevice9* device = context->device;

    SurfaceInfo source, dest, restore;
    u32 result = DDI_OK;
    if (cmd.depthTexture) {
        DX_CHECK(device->SetDepthStencilSurface(nullptr));
        result = s_textures ? s_textures->GetDepthSurface(context, cmd.depthTexture, &source.surface, &source.width,
                                                          &source.height)
                            : u32(DDI_NO_SURFACE);
        source.format = GR_FORMAT_D24;
    } else {
        result = TargetSurface(context, 0, false, &source);
    }
    if (result == DDI_OK)
        result = TargetSurface(context, cmd.destTexture, true, &dest);
    if (result == DDI_OK)
        result = TargetSurface(context, cmd.restoreTarget, false, &restore);
    if (result == DDI_OK) {
        const bool fits = dest.surface && dest.width == source.width && dest.height == source.height &&
                          source.format == GR_FORMAT_D24 &&
                          (dest.format == GR_FORMAT_R_16F || dest.format == GR_FORMAT_R_32F);
        if (fits) {
            CopyDepth(context, cmd, dest, source.width, source.height);
            DX_CHECK(device->SetRenderTarget(0, restore.surface));
            DX_CHECK(device->SetDepthStencilSurface(source.surface));
            IDxSetViewport(context);
        } else {
            result = DDI_FAILED;
        }
    }
    SafeRelease(&source.surface);
    SafeRelease(&dest.surface);
    SafeRelease(&restore.surface);
    return result;
}

// ---- Read back (21) ----------------------------------------------------------------------------
u32 DisplayImageFormat(u32 format) {
    switch (format) {
    case D3DFMT_R8G8B8:
        return GR_FORMAT_RGB_888;
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
        return GR_FORMAT_ARGB_8888;
    case D3DFMT_R5G6B5:
        return GR_FORMAT_RGB_565;
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
        return GR_FORMAT_ARGB_1555;
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
        return GR_FORMAT_ARGB_4444;
    default:
        ASSERT_TEXT(false, "No valid case for switch variable 'mode.Format'");
        return GR_FORMATS;
    }
}

// Copies the back buffer (resolved when multisampled) into the cached read-back surface.
u32 ReadBackBuffer(DxContext* context, u32 width, u32 height, IDirect3DSurface9** out) {
    IDirect3DDevice9* device = context->device;
    const D3DFORMAT format = D3DFORMAT(context->displayFormat);
    if (context->readback &&
        (context->readbackWidth != width || context->readbackHeight != height || context->readbackFormat != format))
        SafeRelease(&context->readback);
    if (!context->readback) {
        const HRESULT hr = device->CreateOffscreenPlainSurface(width, height, format, D3DPOOL_SYSTEMMEM,
                                                               &context->readback, nullptr);
        if (hr == D3DERR_INVALIDCALL)
            LogWrite(LOG_ERROR, "(%u, %u, %u)\n", width, height, u32(format));
        DX_CHECK(hr);
        if (FAILED(hr)) {
            context->readback = nullptr;
            return DDI_OK;  // no surface: the callback gets null bits
        }
        context->readbackWidth = width;
        context->readbackHeight = height;
        context->readbackFormat = format;
    }

    IDirect3DSurface9* backBuffer = nullptr;
    DX_CHECK(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer));
    IDirect3DSurface9* resolved = nullptr;
    if (backBuffer && context->multisampleType) {
        HRESULT hr = device->CreateRenderTarget(width, height, format, D3DMULTISAMPLE_NONE, 0, FALSE, &resolved, nullptr);
        if (FAILED(hr)) {
            DX_CHECK(device->EvictManagedResources());
            hr = device->CreateRenderTarget(width, height, format, D3DMULTISAMPLE_NONE, 0, FALSE, &resolved, nullptr);
        }
        if (FAILED(hr)) {
            resolved = nullptr;
            LogWrite(LOG_ERROR,
                     u"Unable to create temp resolving surface for anti-aliased back buffer. (%u, %u) %u 0x%08x",
                     width, height, u32(format), u32(hr));
        } else {
            hr = device->StretchRect(backBuffer, nullptr, resolved, nullptr, D3DTEXF_POINT);
            if (FAILED(hr)) {
                LogWrite(LOG_ERROR, u"StretchRect to resolve surface failed. (%u, %u) %u 0x%08x", width, height,
                         u32(format), u32(hr));
                SafeRelease(&resolved);
            }
        }
    }
    u32 result = DDI_OK;
    IDirect3DSurface9* from = resolved ? resolved : backBuffer;
    if (from) {
        const HRESULT hr = device->GetRenderTargetData(from, context->readback);
        if (hr == D3DERR_DEVICELOST)
            result = DDI_DEVICE_LOST;
        else if (hr == D3DERR_NOTAVAILABLE)
            result = DDI_FAILED;
        else if (FAILED(hr))
            result = DDI_UNKNOWN_COMMAND;
    }
    SafeRelease(&resolved);
    SafeRelease(&backBuffer);
    context->readback->AddRef();
    *out = context->readback;
    return result;
}

u32 ReadBack(DxContext* context, const DdiCmd* record) {
    ASSERT_TEXT(context && context->device, "context->device");
    if (!context || !context->device)
        return DDI_CREATE_FAILED;
    if (context->lost)
        return DDI_DEVICE_LOST;
    const auto cmd = ReadCmd<DdiCmdReadBack>(record);
    // The callback gets the record's own data area.
    const auto* data = reinterpret_cast<const DdiReadBackData*>(reinterpret_cast<const u8*>(record) +
                                                                offsetof(DdiCmdReadBack, data));
    IDxFrameEndScene(context);
    DrawPerfGraphs(context);

    IDirect3DSurface9* surface = nullptr;
    u32 format = 0, width = 0, height = 0;
    u32 result = DDI_OK;
    if (context->renderTarget) {
        result = s_textures ? s_textures->GetSurfaceForCopy(context, context->renderTarget, true, false, &format,
                                                            &width, &height, &surface)
                            : u32(DDI_NO_SURFACE);
        if (result != DDI_OK) {
            SafeRelease(&surface);
            return result;
        }
        if (!width || !height) {
            SafeRelease(&surface);
            return DDI_OK;
        }
    } else {
        width = context->backBufferWidth;
        height = context->backBufferHeight;
        if (!width || !height)
            return DDI_OK;
        format = DisplayImageFormat(context->displayFormat);
        result = ReadBackBuffer(context, width, height, &surface);
    }

    D3DLOCKED_RECT locked{};
    if (surface && SUCCEEDED(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY)) && locked.pBits) {
        if (cmd.callback)
            cmd.callback(data, locked.pBits, format, width, height, u32(locked.Pitch));
        DX_CHECK(surface->UnlockRect());
    } else if (cmd.callback) {
        cmd.callback(data, nullptr, format, width, height, 0);
    }
    SafeRelease(&surface);
    return result;
}

}  // namespace

// ---- Shared with the state commands ------------------------------------------------------------
IDxTextureAccess* IDxFrameTextures() {
    return s_textures;
}

const DxFrameHooks& IDxFrameGetHooks() {
    return s_hooks;
}

u32 IDxFrameReadWord(const DdiCmd* cmd, u32 index) {
    u32 value = 0;
    const size_t offset = sizeof(DdiCmd) + size_t(index) * 4;
    if (cmd->size >= offset + 4)
        std::memcpy(&value, reinterpret_cast<const u8*>(cmd) + offset, 4);
    return value;
}

void IDxSetTextureAccess(IDxTextureAccess* access) {
    s_textures = access;
}

void IDxSetFrameHooks(const DxFrameHooks& hooks) {
    s_hooks = hooks;
}

u32 IDxBeginScene(DxContext* context) {
    if (context->sceneOpen)
        return DDI_OK;
    if (!context->device || FAILED(context->device->BeginScene()))
        return DDI_DEVICE_LOST;
    context->sceneOpen = true;
    return DDI_OK;
}

void IDxFrameEndScene(DxContext* context) {
    if (!context->sceneOpen)
        return;
    context->sceneOpen = false;
    DX_CHECK(context->device->EndScene());
}

void IDxSetViewport(DxContext* context) {
    u32 width = context->backBufferWidth;
    u32 height = context->backBufferHeight;
    if (context->renderTarget && !(s_textures && s_textures->GetDims(context->renderTarget, &width, &height)))
        width = height = 0;
    if (i32(width) < 0 || i32(height) < 0) {
        LogWrite(LOG_ERROR, "rt 0x%x, width %u, height %u, bb width %u, bb height %u", context->renderTarget, width,
                 height, context->backBufferWidth, context->backBufferHeight);
        ASSERT_TEXT(i32(width) >= 0, "(int)width >= 0");
        ASSERT_TEXT(i32(height) >= 0, "(int)height >= 0");
        context->viewportEmpty = true;
        return;
    }
    const f32* v = context->viewport;
    const i32 x = RoundNearest(v[0] * f32(width));
    const i32 y = RoundNearest((1.0f - v[3]) * f32(height));
    const i32 w = RoundNearest(v[2] * f32(width)) - x;
    const i32 h = RoundNearest((1.0f - v[1]) * f32(height)) - y;
    // Negative spans (fractions out of order) are as empty as zero ones.
    if (w <= 0 || h <= 0 || x < 0 || y < 0) {
        context->viewportEmpty = true;
        return;
    }
    context->viewportEmpty = false;
    const D3DVIEWPORT9 viewport{u32(x), u32(y), u32(w), u32(h), 0.0f, 1.0f};
    DX_CHECK(context->device->SetViewport(&viewport));
}

void IDxFrameReleaseSurfaces(DxContext* context) {
    SafeRelease(&context->backBuffer);
    SafeRelease(&context->depthSurface);
    SafeRelease(&context->nullTarget);
    SafeRelease(&context->readback);
    context->nullTargetWidth = context->nullTargetHeight = 0;
    context->readbackWidth = context->readbackHeight = context->readbackFormat = 0;
}

void IDxFrameInstallHandlers() {
    IDxDdiSetHandler(DDI_CMD_CLEAR, Clear);
    IDxDdiSetHandler(DDI_CMD_COPY, Copy);
    IDxDdiSetHandler(DDI_CMD_DEPTH_COPY, DepthCopy);
    IDxDdiSetHandler(DDI_CMD_PRESENT, Present);
    IDxDdiSetHandler(DDI_CMD_READ_BACK, ReadBack);
    IDxDdiSetHandler(DDI_CMD_SET_RENDER_TARGETS, SetRenderTargets);
    IDxDdiSetHandler(DDI_CMD_SET_SCISSOR, SetScissor);
    IDxDdiSetHandler(DDI_CMD_SET_VIEWPORT, SetViewportCmd);
    IDxStateInstallHandlers();
}
