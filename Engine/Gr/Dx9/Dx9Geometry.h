// Engine/Gr/Dx9/Dx9Geometry.h
// Geometry upload: converts a geoset's vertices into the format a draw needs and copies them and
// its indices into pooled buffer allocations, caching both by id so that a static geoset is
// uploaded once; processor skinning (more bones than the shader holds) is dynamic and never
// cached.
//
// Threads: the render thread. Ownership: the caches hold their allocations until the id is
// released, the allocation loses its space, a draw needs more format bits, or
// IDxGeometryReleaseAll. Failures: a failed allocation or lock leaves its output null; sizes are
// checked before every copy into a locked buffer.
#pragma once

#include "Core/Basics/Types.h"
#include "Engine/Gr/Dx9/Dx9Buffer.h"

#include <vector>

struct Matrix34;

struct DxIndexCacheEntry {
    DxBufferAlloc* alloc = nullptr;
    u32 vertexCount = 0;
};

struct DxVertexCacheEntry {
    DxBufferAlloc* alloc = nullptr;
    u32 deviceFvf = 0;
    u32 fvf = 0;
    bool skinned = false;
};

// What the upload keeps beside the back-end context.
struct DxGeometryUpload {
    DxBufferDevice* device = nullptr;
    DxBufferAllocator* allocator = nullptr;  // made on first need
    std::vector<DxIndexCacheEntry> indexCache;    // by geoset id
    std::vector<DxVertexCacheEntry> vertexCache;  // by vertex buffer id
    u32 boneCapacity = 0;                         // bones the vertex shader holds
    bool noShaderSkinning = false;                // compatibility flag 0x8000
};

enum : u32 {
    DX_UPLOAD_SKINNED = 0x1,
    DX_UPLOAD_WORLD_SPACE = 0x2,
};

struct DxGeometryOut {
    u32 flags = 0;
    u32 deviceFvf = 0;
    DxBufferAlloc* vertex = nullptr;
    DxBufferAlloc* index = nullptr;
    u32 vertexCount = 0;
};

u32 IDxBufferAdjustFvf(u32 fvf, u32 itemFlags, u32 drawFlags);
// bones: the model's bone matrices for processor skinning (indexed through the geoset's
// transforms), or null.
void IDxGeosetPrepare(DxGeometryUpload* upload, u32 geosetId, const Matrix34* bones, u32 bufferId, u32 itemFlags,
                      u32 drawFlags, DxGeometryOut* out);
void IDxGeosetReleaseIndices(DxGeometryUpload* upload, u32 geosetId);
void IDxGeosetReleaseVertices(DxGeometryUpload* upload, u32 bufferId);
// Device reset or shutdown: the allocator and both caches go.
void IDxGeometryReleaseAll(DxGeometryUpload* upload);
