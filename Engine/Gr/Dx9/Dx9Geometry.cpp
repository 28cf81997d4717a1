// Engine/Gr/Dx9/Dx9Geometry.cpp
// Geoset upload and its caches.
#include "Engine/Gr/Dx9/Dx9Geometry.h"

#include "Core/Basics/Assert.h"
#include "Engine/Gr/Dx9/Dx9Fvf.h"
#include "Engine/Gr/GrFvf.h"
#include "Engine/Gr/GrGeo.h"
#include "Engine/Gr/GrId.h"
#include "Engine/Gr/GrPerf.h"

#include <cstring>

namespace {

constexpr u32 kRebuildIndices = 0x3800000;

bool Holds(u32 have, u32 want) { return (have & want) == want; }

// The allocation still lies inside its buffer and can take `bytes`.
bool Fits(const DxBufferAlloc* alloc, u64 bytes) {
    return alloc->buffer && bytes <= alloc->requested && u64(alloc->offset) + alloc->requested <= alloc->buffer->size;
}

}  // namespace

u32 IDxBufferAdjustFvf(u32 fvf, u32 itemFlags, u32 drawFlags) {
    if ((itemFlags & 0x200) && !(fvf & GR_FVF_DIFFUSE))
        fvf |= GR_FVF_DIFFUSE;
    if ((itemFlags & 0x800) && !(fvf & (GR_FVF_NORMAL | GR_FVF_TANGENT_FRAME)))
        fvf |= GR_FVF_NORMAL;
    if ((itemFlags & 0x1000) && !(drawFlags & 0x40000000)) {
        const bool frameWithoutVectors = (fvf & GR_FVF_TANGENT_FRAME) &&
                                         ((fvf & 0x68) != 0x68);
        if (!frameWithoutVectors)
            fvf = (fvf & ~0x68u) | GR_FVF_TANGENT_FRAME;
    }
    return fvf;
}

void IDxGeosetPrepare(DxGeometryUpload* upload, u32 geosetId, const Matrix34* bones, u32 bufferId, u32 itemFlags,
                      u32 drawFlags, DxGeometryOut* out) {
    *out = DxGeometryOut{};
    CIGrGeoset* geo = IGrIdGetTyped<CIGrGeoset>(DDI_ID_GEOSET, geosetId);
    if (!geo || !geo->m_vertex[0] || !geo->m_vertex[0]->m_data)
        return;
    const CIGrVertexBuffer* vb = geo->m_vertex[0];
    const u32 sourceFvf = vb->m_fvf;
    if (!upload->allocator)
        upload->allocator = IDxBufferAllocatorCreate(upload->device);
    DxBufferAllocator* allocator = upload->allocator;
    if (upload->indexCache.size() <= geosetId)
        upload->indexCache.resize(size_t(geosetId) + 1);
    if (upload->vertexCache.size() <= bufferId)
        upload->vertexCache.resize(size_t(bufferId) + 1);

    u32 target = IDxBufferAdjustFvf(sourceFvf, itemFlags, drawFlags);
    bool skinned = false;
    if ((sourceFvf & GR_FVF_GROUP) && (target & GR_FVF_GROUP)) {
        const u32 boneCount = geo->m_transformRange;
        if (upload->noShaderSkinning || boneCount > upload->boneCapacity) {
            skinned = true;
            target &= ~(GR_FVF_WEIGHTS | GR_FVF_GROUP);
        }
    }
    const bool dynamic = skinned;
    const u32 deviceFvf = IDxFvfFromGrFvf(target);

    DxVertexCacheEntry& vEntry = upload->vertexCache[bufferId];
    bool vertexValid = false;
    if (vEntry.alloc) {
        ASSERT_TEXT(vEntry.alloc->guardValue == BUFFER_GUARD_VALUE, "vbAlloc->guardValue == BUFFER_GUARD_VALUE");
        ASSERT_TEXT(vEntry.alloc->fvf != 0, "vbAlloc->fvf != 0");
        if (vEntry.alloc->buffer && Holds(vEntry.fvf, target) && !dynamic) {
            vertexValid = true;
            out->vertex = vEntry.alloc;
            out->deviceFvf = vEntry.deviceFvf;
            if (vEntry.skinned)
                out->flags |= DX_UPLOAD_WORLD_SPACE;
        } else {
            IDxBufferFreeDeferred(allocator, vEntry.alloc);
            vEntry = DxVertexCacheEntry{};
        }
    }
    DxIndexCacheEntry& iEntry = upload->indexCache[geosetId];
    if (iEntry.alloc) {
        ASSERT_TEXT(iEntry.alloc->guardValue == BUFFER_GUARD_VALUE, "ibAlloc->guardValue == BUFFER_GUARD_VALUE");
        ASSERT_TEXT(iEntry.alloc->fvf == 0, "ibAlloc->fvf == 0");
        if (iEntry.alloc->buffer && vertexValid && !(drawFlags & kRebuildIndices)) {
            out->index = iEntry.alloc;
            out->vertexCount = iEntry.vertexCount;
        } else {
            IDxBufferFreeDeferred(allocator, iEntry.alloc);
            iEntry = DxIndexCacheEntry{};
        }
    }

    const u32 vertexCountTotal = vb->m_count;
    const CIGrIndexBuffer* ib = geo->m_index;
    if (!out->vertex) {
        const u32 stride = GrFvfCalcStride(target);
        ASSERT(deviceFvf);
        DxBufferAlloc* alloc = IDxBufferAlloc(allocator, upload->device, true, stride, vertexCountTotal, dynamic);
        if (alloc) {
            alloc->fvf = deviceFvf ? deviceFvf : 0xFFFFFFFFu;
            allocator->liveBytes += alloc->requested;
            u8* data = IDxBufferLock(allocator, upload->device, alloc);
            bool copied = false;
            // Sizes are checked here instead of trusting the copy not to run past the lock.
            if (data && Fits(alloc, u64(stride) * vertexCountTotal) && (!skinned || bones)) {
                ConvertFvf(data, 0, target, vb->m_data, sourceFvf, vertexCountTotal, geo->m_transform, bones,
                           skinned, 0);
                copied = true;
            }
            if (data)
                IDxBufferUnlock(allocator, alloc);
            if (skinned)
                out->flags |= DX_UPLOAD_SKINNED | DX_UPLOAD_WORLD_SPACE;
            if (copied) {
                out->vertex = alloc;
                out->deviceFvf = deviceFvf;
                if (!dynamic) {
                    IGrIdMarkLive(DDI_ID_BUFFER, bufferId);
                    vEntry = DxVertexCacheEntry{alloc, deviceFvf, target, skinned};
                }
            } else {
                IDxBufferFree(allocator, alloc);
            }
        }
    }
    if (!out->index && ib && ib->m_data) {
        const bool indexDynamic = dynamic || (drawFlags & kRebuildIndices);
        DxBufferAlloc* alloc = IDxBufferAlloc(allocator, upload->device, false, 2, ib->m_count, indexDynamic);
        if (alloc) {
            u8* data = IDxBufferLock(allocator, upload->device, alloc);
            bool copied = false;
            if (data && Fits(alloc, u64(ib->m_count) * 2)) {
                std::memcpy(data, ib->m_data, size_t(ib->m_count) * 2);
                copied = true;
            }
            if (data)
                IDxBufferUnlock(allocator, alloc);
            if (copied) {
                out->index = alloc;
                out->vertexCount = vertexCountTotal;
                if (!indexDynamic) {
                    IGrIdMarkLive(DDI_ID_GEOSET, geosetId);
                    ASSERT(alloc->fvf == 0);
                    iEntry = DxIndexCacheEntry{alloc, vertexCountTotal};
                }
            } else {
                IDxBufferFree(allocator, alloc);
            }
        }
    }
    if (out->vertex) {
        const u32 count = out->vertex->stride ? out->vertex->requested / out->vertex->stride : 0;
        GrPerfCounterAdd((out->flags & DX_UPLOAD_WORLD_SPACE) ? 66 : 65, count);
        out->vertex->frame = allocator->frame;
        if (out->vertex->buffer)
            out->vertex->buffer->lastUsedFrame = allocator->frame;
    }
    if (out->index) {
        out->index->frame = allocator->frame;
        if (out->index->buffer)
            out->index->buffer->lastUsedFrame = allocator->frame;
    }
    if (out->index)
        ASSERT_TEXT(vertexCountTotal == out->vertexCount, "vertexCountTotal == *vertexCountUsed");
}

void IDxGeosetReleaseIndices(DxGeometryUpload* upload, u32 geosetId) {
    if (geosetId >= upload->indexCache.size() || !upload->indexCache[geosetId].alloc)
        return;
    IDxBufferFreeDeferred(upload->allocator, upload->indexCache[geosetId].alloc);
    upload->indexCache[geosetId] = DxIndexCacheEntry{};
}

void IDxGeosetReleaseVertices(DxGeometryUpload* upload, u32 bufferId) {
    if (bufferId >= upload->vertexCache.size() || !upload->vertexCache[bufferId].alloc)
        return;
    IDxBufferFreeDeferred(upload->allocator, upload->vertexCache[bufferId].alloc);
    upload->vertexCache[bufferId] = DxVertexCacheEntry{};
}

void IDxGeometryReleaseAll(DxGeometryUpload* upload) {
    IDxBufferAllocatorDestroy(upload->allocator);
    upload->allocator = nullptr;
    upload->indexCache.clear();
    upload->indexCache.shrink_to_fit();
    upload->vertexCache.clear();
    upload->vertexCache.shrink_to_fit();
}
