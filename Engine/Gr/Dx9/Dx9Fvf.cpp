// Engine/Gr/Dx9/Dx9Fvf.cpp
// Engine vertex flags to device vertex formats, and the per-device declaration cache.
#include "Engine/Gr/Dx9/Dx9Fvf.h"

#include "Core/Basics/Assert.h"
#include "Engine/Gr/Dx9/Dx9Bind.h"
#include "Engine/Gr/Dx9/Dx9Ddi.h"
#include "Platform/Direct3D9/D3d9.h"

#include <bit>
#include <unordered_map>

struct DxVertexDeclCache {
    std::unordered_map<u32, IDirect3DVertexDeclaration9*> entries;
};

namespace {

constexpr u32 kXyzB1 = 0x6;
constexpr u32 kXyzB1Mask = 0x400E;

struct FlagRow {
    u32 engine;
    u32 device;
};
constexpr FlagRow kFlagMap[] = {
    {GR_FVF_POSITION | GR_FVF_GROUP, 0x8006},
    {GR_FVF_POSITION, 0x2},
    {GR_FVF_NORMAL, D3DFVF_NORMAL},
    {GR_FVF_TANGENT, D3DFVF_TANGENT},
    {GR_FVF_BITANGENT, D3DFVF_BITANGENT},
    {GR_FVF_DIFFUSE, D3DFVF_DIFFUSE},
    {GR_FVF_WEIGHTS, D3DFVF_BLENDWEIGHTS},
    {GR_FVF_TANGENT_FRAME, D3DFVF_TANGENT_FRAME},
};

// Index of the highest set bit.
u32 HighBit(u32 bits) { return 31 - u32(std::countl_zero(bits)); }

struct ElementList {
    D3DVERTEXELEMENT9 items[32];
    u32 count = 0;
    void Add(WORD stream, u32 offset, D3DDECLTYPE type, D3DDECLUSAGE usage, u32 index) {
        items[count++] = {stream, WORD(offset), BYTE(type), D3DDECLMETHOD_DEFAULT, BYTE(usage), BYTE(index)};
    }
};

}  // namespace

u32 IDxFvfFromGrFvf(u32 grfvf) {
    if (grfvf & GR_FVF_TANGENT_FRAME)
        ASSERT(!(grfvf & (GR_FVF_NORMAL | GR_FVF_TANGENT | GR_FVF_BITANGENT)));
    ASSERT(!(grfvf & GR_FVF_TEXCOORD_BITS && grfvf & GR_FVF_TEXCOORD_F16_BITS));
    u32 fvf = 0;
    if (grfvf & GR_FVF_TEXCOORD_BITS) {
        fvf |= (HighBit(grfvf & GR_FVF_TEXCOORD_BITS) - 7) << DX_FVF_TEXCOUNT_SHIFT;
        grfvf &= ~u32(GR_FVF_TEXCOORD_BITS);
    }
    if (grfvf & GR_FVF_TEXCOORD_F16_BITS) {
        fvf |= (HighBit(grfvf & GR_FVF_TEXCOORD_F16_BITS) - 15) << DX_FVF_TEXCOUNT_F16_SHIFT;
        grfvf &= ~u32(GR_FVF_TEXCOORD_F16_BITS);
    }
    u32 currFlag = grfvf;
    for (const FlagRow& row : kFlagMap) {
        if (!currFlag)
            break;
        if ((currFlag & row.engine) == row.engine) {
            fvf |= row.device;
            currFlag &= ~row.engine;
        }
    }
    ASSERT(!currFlag);
    return fvf;
}

IDirect3DVertexDeclaration9* IDxBuildVertexDecl(IDirect3DDevice9* device, u32 fvf) {
    ElementList e;
    u32 offset = 0;
    e.Add(0, offset, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0);
    offset = 12;
    if (fvf & D3DFVF_BLENDWEIGHTS) {
        e.Add(0, offset, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_BLENDWEIGHT, 0);
        offset += 4;
    }
    if ((fvf & kXyzB1Mask) == kXyzB1) {
        e.Add(0, offset, D3DDECLTYPE_UBYTE4, D3DDECLUSAGE_BLENDINDICES, 0);
        offset += 4;
    }
    if (fvf & D3DFVF_NORMAL) {
        e.Add(0, offset, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0);
        offset += 12;
    }
    if (fvf & D3DFVF_DIFFUSE) {
        e.Add(0, offset, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0);
        offset += 4;
    }
    if (fvf & D3DFVF_TANGENT) {
        e.Add(0, offset, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_TANGENT, 0);
        offset += 12;
    }
    if (fvf & D3DFVF_BITANGENT) {
        e.Add(0, offset, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_BINORMAL, 0);
        offset += 12;
    }
    if (fvf & D3DFVF_TANGENT_FRAME) {
        for (D3DDECLUSAGE usage : {D3DDECLUSAGE_NORMAL, D3DDECLUSAGE_TANGENT, D3DDECLUSAGE_BINORMAL}) {
            e.Add(0, offset, D3DDECLTYPE_D3DCOLOR, usage, 0);
            offset += 4;
        }
    }
    const u32 sets = (fvf & DX_FVF_TEXCOUNT_MASK) >> DX_FVF_TEXCOUNT_SHIFT;
    for (u32 i = 0; i < sets; ++i) {
        e.Add(0, offset & 0xFFFF, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, i);
        offset += 8;
    }
    const u32 halfSets = (fvf & DX_FVF_TEXCOUNT_F16_MASK) >> DX_FVF_TEXCOUNT_F16_SHIFT;
    for (u32 j = 0; j < halfSets; ++j) {
        e.Add(0, offset & 0xFFFF, D3DDECLTYPE_FLOAT16_2, D3DDECLUSAGE_TEXCOORD, sets + j);
        offset += 4;
    }
    if (fvf & D3DFVF_INSTANCE_TRANSFORM) {
        for (u32 k = 0; k < 3; ++k)
            e.Add(1, 16 * k, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_TEXCOORD, sets + halfSets + k);
        if (fvf & D3DFVF_INSTANCE_COLOR)
            e.Add(1, 48, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1);
    }
    e.items[e.count++] = D3DDECL_END();

    IDirect3DVertexDeclaration9* decl = nullptr;
    if (!device || FAILED(device->CreateVertexDeclaration(e.items, &decl)))
        return nullptr;
    return decl;
}

void IDxSetVertexFormat(DxContext* context, u32 fvf) {
    ASSERT(!(fvf & D3DFVF_TANGENT_FRAME) || !(fvf & (D3DFVF_NORMAL | D3DFVF_TANGENT | D3DFVF_BITANGENT)));
    if (!context->vertexDecls)
        context->vertexDecls = new DxVertexDeclCache;
    auto& entries = context->vertexDecls->entries;
    auto it = entries.find(fvf);
    if (it == entries.end()) {
        IDirect3DVertexDeclaration9* decl = IDxBuildVertexDecl(context->device, fvf);
        if (!decl)
            return;
        it = entries.emplace(fvf, decl).first;
    }
    context->vertexFormat = fvf;
    DX_CHECK(context->device->SetVertexDeclaration(it->second));
}

void IDxFreeVertexDecls(DxContext* context) {
    if (!context->vertexDecls)
        return;
    for (auto& [format, decl] : context->vertexDecls->entries)
        decl->Release();
    delete context->vertexDecls;
    context->vertexDecls = nullptr;
}
