// Engine/Gr/Dx9/Dx9TexFormat.h
// Texture formats on the device: engine format to Direct3D format, the fallback order tried when
// a device lacks a format, the per-device format probe with the capability bits it sets, the
// depth texture format, and bits per pixel of Direct3D formats.
//
// Threads: the probe runs on the render thread at device creation and reset; the format choice
// only reads the masks. Ownership: the caller keeps the DxFormatSupport beside its context. The
// depth texture format is process-wide. Failures: probe answers other than "available" or "not
// available" assert; a format without a usable candidate gives 32.
#pragma once

#include "Core/Basics/Types.h"

class IDirect3DDevice9;

constexpr u32 DX_ENGINE_FORMATS = 32;
constexpr u32 DX_NO_FORMAT = 32;

// What the probe measures and the format choice reads.
struct DxFormatSupport {
    u32 textureFormats = 0;        // one bit per engine format
    u32 depthTextureFormats = 0;
    u32 renderTargetFormats = 0;
    u32 vertexTextureFormats = 0;
    u32 devCaps = 0;
    u32 compatFlags = 0;
    u32 backBufferFormat = 0;      // D3DFORMAT
};

// The fallback candidate at `index`, or 32 past the end.
u32 IDxTextureFallbackFormat(u32 format, u32 index);
// The first usable candidate for a texture (renderTarget / vertexTexture pick the mask), with its
// bits; 32 and bits 0 when none is usable.
u32 IDxTextureCompatibleFormat(const DxFormatSupport& support, u32 format, bool renderTarget, bool vertexTexture,
                               u32* bits);
// Direct3D format of an engine format (0: none; 30 is the probed depth texture format).
u32 IDxTextureD3dFormat(u32 format);
u32 IDxTextureFormatBits(u32 format);
void IDxTextureProbeFormats(IDirect3DDevice9* device, DxFormatSupport* support);
u32 IDxDepthTextureFormat();
u32 IDxFormatBits(u32 d3dFormat);
u32 IDxImageBytes(u32 d3dFormat, u32 width, u32 height);
