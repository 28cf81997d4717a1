// Engine/Gr/Dx9/Dx9TexFormat.cpp
// Format tables, the format choice and the device probe.
#include "Engine/Gr/Dx9/Dx9TexFormat.h"

#include "Core/Basics/Assert.h"
#include "Platform/Direct3D9/D3d9.h"

#include <atomic>

namespace {

struct FormatRow {
    u32 d3d;
    u32 bits;
    u8 fallback[9];  // terminated by 32
};

constexpr u8 E = 32;
const FormatRow kFormats[DX_ENGINE_FORMATS] = {
    {D3DFMT_A16B16G16R16F, 64, {0, 4, 2, E}},
    {D3DFMT_A2B10G10R10, 32, {1, 4, 2, E}},
    {D3DFMT_A8R8G8B8, 32, {2, 4, E}},
    {D3DFMT_X8R8G8B8, 32, {3, 7, 8, 4, 6, 2, E}},
    {D3DFMT_A4R4G4B4, 16, {4, 2, E}},
    {D3DFMT_A1R5G5B5, 16, {5, 4, 2, E}},
    {D3DFMT_R8G8B8, 24, {6, 2, 7, 8, 4, E}},
    {D3DFMT_R5G6B5, 16, {7, 8, 4, 6, 3, 2, E}},
    {D3DFMT_X1R5G5B5, 16, {8, 5, 7, 4, 6, 3, 2, E}},
    {D3DFMT_G16R16, 32, {9, 7, 8, 4, 6, 3, 2, E}},
    {D3DFMT_G16R16F, 32, {10, 7, 8, 4, 6, 3, 2, E}},
    {D3DFMT_G32R32F, 64, {11, 7, 8, 4, 6, 3, 2, E}},
    {D3DFMT_R16F, 16, {12, 7, 8, 4, 6, 3, 2, E}},
    {D3DFMT_R32F, 32, {13, 7, 8, 4, 6, 3, 2, E}},
    {D3DFMT_A8L8, 16, {14, 14, 4, 2, E}},
    {D3DFMT_A4L4, 8, {15, 14, 4, 2, E}},
    {0, 8, {16, 14, 4, 2, E}},
    {D3DFMT_L8, 8, {17, 14, 7, 8, 4, 6, 3, 2, E}},
    {D3DFMT_A8, 8, {18, 4, 2, E}},
    {0, 8, {19, 4, 2, E}},
    {D3DFMT_V8U8, 16, {20, E}},
    {D3DFMT_DXT1, 4, {21, 23, 4, 2, E}},
    {D3DFMT_DXT2, 8, {22, 4, 2, E}},
    {D3DFMT_DXT3, 8, {23, 4, 2, E}},
    {D3DFMT_DXT4, 8, {24, 4, 2, E}},
    {D3DFMT_DXT5, 8, {25, 4, 2, E}},
    {0, 4, {26, 25, 4, 2, E}},
    {D3DFMT_DXT5, 8, {27, 7, 8, 4, 6, 3, 2, E}},
    {D3DFMT_DXT5, 8, {28, 7, 8, 4, 6, 3, 2, E}},
    {D3DFMT_ATI2, 8, {29, 21, 7, 8, 4, 6, 3, 2, E}},
    {0, 32, {30, 7, 8, 4, 6, 3, 2, E}},
    {D3DFMT_D24X8, 32, {31, 7, 8, 4, 6, 3, 2, E}},
};

std::atomic<u32> s_depthTextureFormat{0};

constexpr u32 kAlphaTargets = 0x7FE0000u | (1u << 0) | (1u << 1) | (1u << 2) | (1u << 4) | (1u << 5) | (1u << 14) |
                              (1u << 15) | (1u << 18);

bool Is16BitBackBuffer(u32 format) {
    return format == D3DFMT_R5G6B5 || format == D3DFMT_X1R5G5B5 || format == D3DFMT_A1R5G5B5 ||
           format == D3DFMT_A4R4G4B4 || format == D3DFMT_X4R4G4B4;
}

}  // namespace

u32 IDxTextureFallbackFormat(u32 format, u32 index) {
    if (format >= DX_ENGINE_FORMATS || index >= 9)
        return DX_NO_FORMAT;
    return kFormats[format].fallback[index];
}

u32 IDxTextureD3dFormat(u32 format) {
    if (format >= DX_ENGINE_FORMATS)
        return 0;
    return format == 30 ? s_depthTextureFormat.load() : kFormats[format].d3d;
}

u32 IDxTextureFormatBits(u32 format) { return format < DX_ENGINE_FORMATS ? kFormats[format].bits : 0; }

u32 IDxTextureCompatibleFormat(const DxFormatSupport& support, u32 format, bool renderTarget, bool vertexTexture,
                               u32* bits) {
    const u32 mask = renderTarget    ? support.renderTargetFormats
                     : vertexTexture ? support.vertexTextureFormats
                                     : support.textureFormats;
    for (u32 i = 0;; ++i) {
        const u32 candidate = IDxTextureFallbackFormat(format, i);
        if (candidate >= DX_ENGINE_FORMATS)
            break;
        if (!(mask & (1u << candidate)))
            continue;
        if (renderTarget && kFormats[candidate].bits == 16 && (support.compatFlags & 0x4) &&
            !Is16BitBackBuffer(support.backBufferFormat))
            continue;
        if (bits)
            *bits = kFormats[candidate].bits;
        return candidate;
    }
    if (bits)
        *bits = 0;
    return DX_NO_FORMAT;
}

u32 IDxDepthTextureFormat() { return s_depthTextureFormat.load(); }

void IDxTextureProbeFormats(IDirect3DDevice9* device, DxFormatSupport* support) {
    IDirect3D9* d3d = nullptr;
    device->GetDirect3D(&d3d);
    ASSERT(d3d);
    if (!d3d)
        return;
    IDirect3DSurface9* depthBuffer = nullptr;
    device->GetDepthStencilSurface(&depthBuffer);
    ASSERT(depthBuffer);
    D3DSURFACE_DESC depthDesc{};
    if (depthBuffer) {
        depthBuffer->GetDesc(&depthDesc);
        depthBuffer->Release();
    }
    D3DDISPLAYMODE mode{};
    device->GetDisplayMode(0, &mode);
    const D3DFORMAT adapterFormat = mode.Format;
    auto check = [&](u32 usage, D3DRESOURCETYPE type, D3DFORMAT format) {
        const HRESULT result = d3d->CheckDeviceFormat(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, adapterFormat, usage, type,
                                                      format);
        ASSERT((result == D3D_OK) || (result == D3DERR_NOTAVAILABLE));
        return result == D3D_OK;
    };

    support->devCaps &= ~(0x1u | 0x8 | 0x10 | 0x20 | 0x8000 | 0x40000 | 0x80000 | 0x100000 | 0x800000 | 0x2000000 |
                          0x4000000 | 0x8000000);
    support->textureFormats = support->depthTextureFormats = support->renderTargetFormats = 0;
    support->vertexTextureFormats = 0;
    if (!(support->compatFlags & 0x1000))
        support->devCaps |= 0x800000;
    for (u32 f = 0; f < DX_ENGINE_FORMATS; ++f) {
        const D3DFORMAT format = D3DFORMAT(kFormats[f].d3d);
        if (!format || f == 30)
            continue;
        if ((support->compatFlags & 0x4000) && (f == 2 || f == 3 || f == 6))
            continue;
        if (check(0, D3DRTYPE_TEXTURE, format))
            support->textureFormats |= 1u << f;
        if (check(D3DUSAGE_QUERY_VERTEXTEXTURE, D3DRTYPE_TEXTURE, format)) {
            support->vertexTextureFormats |= 1u << f;
            support->devCaps |= f == 10 ? 0x2000000u : f == 11 ? 0x4000000u : f == 13 ? 0x8000000u : 0u;
        }
        if (!(support->compatFlags & 0x400) && check(D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, format)) {
            const HRESULT match = d3d->CheckDepthStencilMatch(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, adapterFormat,
                                                              format, depthDesc.Format);
            if (match == D3D_OK) {
                support->renderTargetFormats |= 1u << f;
                support->devCaps |= 0x40000;
                if (kAlphaTargets & (1u << f))
                    support->devCaps |= 0x80000;
            }
        }
    }
    if (check(D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING, D3DRTYPE_TEXTURE, D3DFORMAT(kFormats[0].d3d)))
        support->devCaps |= 0x8000;
    if (check(D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING, D3DRTYPE_TEXTURE, D3DFORMAT(kFormats[1].d3d)))
        support->devCaps |= 0x1;
    if (check(D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE, D3DFORMAT(kFormats[31].d3d)) &&
        check(D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE, D3DFMT_NULL))
        support->devCaps |= 0x100000;
    const D3DFORMAT depthFormats[] = {D3DFMT_INTZ, D3DFMT_RAWZ, D3DFMT_DF24, D3DFMT_DF16, D3DFMT_D24S8};
    s_depthTextureFormat = 0;
    for (D3DFORMAT format : depthFormats) {
        if (!check(D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE, format))
            continue;
        s_depthTextureFormat = u32(format);
        support->devCaps |= 0x10;
        support->textureFormats |= 1u << 30;
        support->depthTextureFormats |= 1u << 30;
        if (format == D3DFMT_RAWZ)
            support->devCaps |= 0x20;
        if (format == D3DFMT_D24S8)
            support->devCaps |= 0x8;
        break;
    }
    d3d->Release();
}

u32 IDxFormatBits(u32 format) {
    switch (format) {
    case D3DFMT_DXT1:
        return 4;
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
    case D3DFMT_DXT4:
    case D3DFMT_DXT5:
    case D3DFMT_ATI2:
    case D3DFMT_R3G3B2:
    case D3DFMT_A8:
    case D3DFMT_L8:
        return 8;
    case D3DFMT_R8G8B8:
        return 24;
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_A2B10G10R10:
    case D3DFMT_G16R16:
    case D3DFMT_V16U16:
    case D3DFMT_R32F:
        return 32;
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_A8R3G3B2:
    case D3DFMT_X4R4G4B4:
    case D3DFMT_A8P8:
    case D3DFMT_V8U8:
    case D3DFMT_R16F:
        return 16;
    case D3DFMT_A16B16G16R16F:
    case D3DFMT_G32R32F:
        return 64;
    default:
        return 0;
    }
}

u32 IDxImageBytes(u32 format, u32 width, u32 height) {
    return u32(u64(IDxFormatBits(format)) * width * height / 8);
}
