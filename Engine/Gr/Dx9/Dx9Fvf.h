// Engine/Gr/Dx9/Dx9Fvf.h
// Vertex formats on the device: the engine's GR_FVF_* flags become a 32-bit device vertex format
// (FVF-style bits plus the engine's own), and each distinct format becomes one vertex declaration,
// made once per device and cached in the context until the next reset.
//
// Threads: the thread that owns the device (the render thread while it runs). Ownership: the
// context's cache owns the declarations. Failures: contradictory flag sets assert; a declaration
// the device refuses leaves the current one in place.
#pragma once

#include "Core/Basics/Types.h"
#include "Engine/Gr/GrFvf.h"

class IDirect3DDevice9;
class IDirect3DVertexDeclaration9;
struct DxContext;

// Device vertex format bits beyond the FVF ones.
constexpr u32 D3DFVF_TANGENT = 0x10000;
constexpr u32 D3DFVF_BITANGENT = 0x20000;
constexpr u32 D3DFVF_TANGENT_FRAME = 0x40000;
constexpr u32 D3DFVF_BLENDWEIGHTS = 0x80000;
constexpr u32 D3DFVF_INSTANCE_TRANSFORM = 0x200000;
constexpr u32 D3DFVF_INSTANCE_COLOR = 0x400000;
constexpr u32 DX_FVF_TEXCOUNT_MASK = 0xF00;
constexpr u32 DX_FVF_TEXCOUNT_SHIFT = 8;
constexpr u32 DX_FVF_TEXCOUNT_F16_MASK = 0xF000000;
constexpr u32 DX_FVF_TEXCOUNT_F16_SHIFT = 24;

u32 IDxFvfFromGrFvf(u32 grfvf);
// A new declaration for the format (one reference for the caller), or null when refused.
IDirect3DVertexDeclaration9* IDxBuildVertexDecl(IDirect3DDevice9* device, u32 fvf);
// Makes the format's declaration current on the context's device, building it on first use.
void IDxSetVertexFormat(DxContext* context, u32 fvf);
// Releases every cached declaration (before a reset and at destruction).
void IDxFreeVertexDecls(DxContext* context);
