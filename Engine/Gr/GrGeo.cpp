// Engine/Gr/GrGeo.cpp
// Geosets, index buffers and vertex buffers.
#include "Engine/Gr/GrGeo.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Engine/Gr/GrFvf.h"

#include <cstring>

// ---- Index buffers ------------------------------------------------------------------------------
CIGrIndexBuffer::CIGrIndexBuffer() : CIGrIdObject(DDI_ID_BUFFER) {}

CIGrIndexBuffer::~CIGrIndexBuffer() {
    if (m_data && !(m_flags & GEO_BUFFER_FLAG_EXTERNAL))
        MemFree(m_data);
}

bool CIGrIndexBuffer::Create(u32 indexCount, const u16* indices) {
    ASSERT(!(m_flags & GEO_BUFFER_FLAG_CREATED));
    ASSERT(indexCount > 0);
    // Two bytes per index must still fit the 32-bit size.
    if (indexCount == 0 || indexCount > 0x7FFFFFFFu)
        return false;
    m_count = indexCount;
    m_byteSize = 2 * indexCount;
    m_flags &= ~GEO_BUFFER_FLAG_EXTERNAL;
    m_data = static_cast<u16*>(MemAlloc(m_byteSize));
    if (!m_data)
        return false;
    if (indices)
        std::memcpy(m_data, indices, m_byteSize);
    return true;
}

void CIGrIndexBuffer::CreateExternal(u32 indexCount, u16* indices) {
    ASSERT(!(m_flags & GEO_BUFFER_FLAG_CREATED));
    ASSERT(indexCount > 0);
    m_count = indexCount;
    m_byteSize = indexCount <= 0x7FFFFFFFu ? 2 * indexCount : 0;
    m_data = indices;
    m_flags |= GEO_BUFFER_FLAG_EXTERNAL;
}

u16* CIGrIndexBuffer::Lock() {
    if (!(m_flags & GEO_BUFFER_FLAG_CREATED)) {
        ASSERT_TEXT(!(m_flags & GEO_BUFFER_FLAG_CREATION_LOCK), "!m_creationLock");
        m_flags |= GEO_BUFFER_FLAG_CREATION_LOCK;
    }
    return m_data;
}

void CIGrIndexBuffer::Unlock() {
    if (!(m_flags & GEO_BUFFER_FLAG_CREATED)) {
        ASSERT_TEXT(m_flags & GEO_BUFFER_FLAG_CREATION_LOCK, "m_creationLock");
        m_flags &= ~GEO_BUFFER_FLAG_CREATION_LOCK;
    }
}

void CIGrIndexBuffer::MarkCreated() {
    ASSERT_TEXT(!(m_flags & GEO_BUFFER_FLAG_CREATION_LOCK), "!m_creationLock");
    m_flags |= GEO_BUFFER_FLAG_CREATED;
}

// ---- Vertex buffers -----------------------------------------------------------------------------
CIGrVertexBuffer::CIGrVertexBuffer() : CIGrIdObject(DDI_ID_BUFFER) {}

CIGrVertexBuffer::~CIGrVertexBuffer() {
    if (m_data && !(m_flags & GEO_BUFFER_FLAG_EXTERNAL))
        MemFree(m_data);
}

namespace {

// count × stride as a 32-bit size; false when it does not fit.
bool BufferBytes(u32 count, u32 stride, u32* bytes) {
    const u64 size = u64(count) * stride;
    if (size > 0xFFFFFFFFu)
        return false;
    *bytes = u32(size);
    return true;
}

}  // namespace

bool CIGrVertexBuffer::Create(u32 fvf, u32 vertexCount, const void* vertices) {
    ASSERT(vertexCount > 0);
    ASSERT(!(m_flags & GEO_BUFFER_FLAG_CREATED));
    m_count = vertexCount;
    m_fvf = fvf;
    m_stride = GrFvfCalcStride(fvf);
    if (vertexCount == 0 || !BufferBytes(vertexCount, m_stride, &m_byteSize))
        return false;
    m_flags &= ~GEO_BUFFER_FLAG_EXTERNAL;
    m_data = static_cast<u8*>(MemAlloc(m_byteSize));
    if (!m_data)
        return false;
    if (vertices)
        ConvertFvf(m_data, fvf, vertices, fvf, vertexCount);
    return true;
}

bool CIGrVertexBuffer::CreateExternal(u32 fvf, u32 vertexCount, void* vertices) {
    ASSERT(vertexCount > 0);
    ASSERT(!(m_flags & GEO_BUFFER_FLAG_CREATED));
    ASSERT(vertices);
    m_fvf = fvf;
    m_count = vertexCount;
    m_stride = GrFvfCalcStride(fvf);
    if (!BufferBytes(vertexCount, m_stride, &m_byteSize))
        return false;
    m_data = static_cast<u8*>(vertices);
    m_flags |= GEO_BUFFER_FLAG_EXTERNAL;
    return true;
}

u8* CIGrVertexBuffer::Lock() {
    if (!(m_flags & GEO_BUFFER_FLAG_CREATED)) {
        ASSERT_TEXT(!(m_flags & GEO_BUFFER_FLAG_CREATION_LOCK), "!m_creationLock");
        m_flags |= GEO_BUFFER_FLAG_CREATION_LOCK;
    }
    return m_data;
}

void CIGrVertexBuffer::Unlock() {
    if (!(m_flags & GEO_BUFFER_FLAG_CREATED)) {
        ASSERT_TEXT(m_flags & GEO_BUFFER_FLAG_CREATION_LOCK, "m_creationLock");
        m_flags &= ~GEO_BUFFER_FLAG_CREATION_LOCK;
    }
}

void CIGrVertexBuffer::MarkCreated() {
    ASSERT_TEXT(!(m_flags & GEO_BUFFER_FLAG_CREATION_LOCK), "!m_creationLock");
    m_flags |= GEO_BUFFER_FLAG_CREATED;
}

// ---- Geosets ------------------------------------------------------------------------------------
CIGrGeoset::CIGrGeoset(u32 vertexBufferCount, CIGrVertexBuffer* const* vertexBuffers, CIGrIndexBuffer* index,
                       u32 groupCount, const u32* groupTransformCount, u32 transformCount, const u32* transform)
    : CIGrIdObject(DDI_ID_GEOSET) {
    ASSERT(!transform || transformCount);
    ASSERT(vertexBufferCount > 0);
    ASSERT(vertexBufferCount < GR_GEOSET_MAX_VERTEX_BUFFERS);
    if (vertexBufferCount >= GR_GEOSET_MAX_VERTEX_BUFFERS)
        vertexBufferCount = GR_GEOSET_MAX_VERTEX_BUFFERS - 1;
    m_groupCount = groupCount ? groupCount : 1;
    m_groupVertexCount = static_cast<u32*>(MemAlloc(4 * m_groupCount, true));
    m_index = index;
    if (m_index)
        m_index->AddRef();
    m_vertexBufferCount = vertexBufferCount;
    for (u32 i = 0; i < vertexBufferCount; ++i) {
        m_vertex[i] = vertexBuffers[i];
        if (m_vertex[i])
            m_vertex[i]->AddRef();
    }
    bool hasGroup = false;
    for (u32 i = 0; i < vertexBufferCount; ++i) {
        CIGrVertexBuffer* vb = m_vertex[i];
        if (!vb || !(vb->m_fvf & GR_FVF_GROUP))
            continue;
        const u8* data = vb->Lock();
        if (data && vb->m_count) {
            ASSERT(hasGroup == false);
            hasGroup = true;
            const u32 fvf = vb->m_fvf;
            const u32 groupAt = GrFvfCalcOffset(fvf, GR_FVF_GROUP);
            const u32 weightAt = (fvf & GR_FVF_WEIGHTS) ? GrFvfCalcOffset(fvf, GR_FVF_WEIGHTS) : 0;
            const u32 m_count = m_groupCount;
            for (u32 v = 0; v < vb->m_count; ++v) {
                const u8* vertex = data + size_t(v) * vb->m_stride;
                if (fvf & GR_FVF_WEIGHTS) {
                    for (u32 k = 0; k < 4; ++k) {
                        if (!vertex[weightAt + k])
                            continue;
                        const u32 index = vertex[groupAt + k];
                        ASSERT(index < m_count);
                        if (index < m_count)
                            ++m_groupVertexCount[index];
                    }
                } else {
                    // The group field's first byte names the group, as the conversion reads it.
                    const u32 index = vertex[groupAt];
                    ASSERT(index < m_count);
                    if (index < m_count)
                        ++m_groupVertexCount[index];
                }
            }
        }
        vb->Unlock();
    }
    if (!hasGroup) {
        ASSERT((groupCount <= 1) || (hasGroup));
        ASSERT_TEXT(m_groupCount == 1, "groupCount == 1");
        m_groupVertexCount[0] = m_vertex[0] ? m_vertex[0]->m_count : 0;
    }
    m_groupTransformCount = static_cast<u32*>(MemAlloc(4 * m_groupCount));
    for (u32 g = 0; g < m_groupCount; ++g) {
        if (groupTransformCount) {
            m_groupTransformCount[g] = groupTransformCount[g];
            ASSERT_TEXT(m_groupTransformCount[g], "m_groupTransformCount[group]");
        } else {
            m_groupTransformCount[g] = 1;
        }
    }
    m_transformCount = transformCount > m_groupCount ? transformCount : m_groupCount;
    m_transform = static_cast<u32*>(MemAlloc(4 * m_transformCount, true));
    if (transform)
        std::memcpy(m_transform, transform, 4 * size_t(transformCount < m_transformCount ? transformCount : m_transformCount));
    m_transformRange = 0;
    for (u32 t = 0; t < m_transformCount; ++t)
        if (m_transform[t] + 1 > m_transformRange)
            m_transformRange = m_transform[t] + 1;
}

CIGrGeoset::~CIGrGeoset() {
    for (CIGrVertexBuffer*& vb : m_vertex)
        if (vb) {
            vb->Release();
            vb = nullptr;
        }
    if (m_index)
        m_index->Release();
    MemFree(m_groupVertexCount);
    MemFree(m_groupTransformCount);
    MemFree(m_transform);
}

namespace {

CIGrGeoset* Finish(CIGrGeoset* geo) {
    for (u32 i = 0; i < geo->m_vertexBufferCount; ++i)
        if (geo->m_vertex[i])
            geo->m_vertex[i]->MarkCreated();
    if (geo->m_index)
        geo->m_index->MarkCreated();
    geo->AddRef();
    return geo;
}

// A new buffer holding one reference, or null (the half-made buffer destroyed).
CIGrVertexBuffer* NewVertexBuffer(u32 fvf, u32 vertexCount, const void* vertices) {
    CIGrVertexBuffer* vb = new CIGrVertexBuffer;
    if (!vb->Create(fvf, vertexCount, vertices)) {
        delete vb;
        return nullptr;
    }
    vb->AddRef();
    return vb;
}

CIGrIndexBuffer* NewIndexBuffer(u32 indexCount, const u16* indices) {
    CIGrIndexBuffer* ib = new CIGrIndexBuffer;
    if (!ib->Create(indexCount, indices)) {
        delete ib;
        return nullptr;
    }
    ib->AddRef();
    return ib;
}

}  // namespace

CIGrGeoset* GrGeoCreateMulti(u32 fvfCount, const u32* fvf, u32 vertexCount, u32, const void* vertices,
                             u32 indexCount, const u16* indices, u32, u32) {
    ASSERT(fvfCount > 0 && fvfCount < GR_GEOSET_MAX_VERTEX_BUFFERS);
    if (fvfCount == 0 || fvfCount >= GR_GEOSET_MAX_VERTEX_BUFFERS)
        return nullptr;
    CIGrVertexBuffer* buffers[GR_GEOSET_MAX_VERTEX_BUFFERS] = {};
    bool ok = true;
    for (u32 i = 0; i < fvfCount && ok; ++i) {
        buffers[i] = NewVertexBuffer(fvf[i], vertexCount, vertices);
        ASSERT_TEXT(buffers[i], "Out of memory: VertexBuffer allocation failed.");
        ok = buffers[i] != nullptr;
    }
    CIGrIndexBuffer* index = ok ? NewIndexBuffer(indexCount, indices) : nullptr;
    if (ok) {
        ASSERT_TEXT(index, "Out of memory: IndexBuffer allocation failed.");
        ok = index != nullptr;
    }
    CIGrGeoset* geo = nullptr;
    if (ok)
        geo = Finish(new CIGrGeoset(fvfCount, buffers, index, 1, nullptr, 0, nullptr));
    // The geoset holds its own references now.
    for (CIGrVertexBuffer* vb : buffers)
        if (vb)
            vb->Release();
    if (index)
        index->Release();
    return geo;
}

CIGrGeoset* GrGeoCreate(u32 vertexCount, u32 fvf, const void* vertices, u32 indexCount, const u16* indices,
                        u32 usage, u32 flags) {
    return GrGeoCreateMulti(1, &fvf, vertexCount, 0, vertices, indexCount, indices, usage, flags);
}

CIGrGeoset* GrGeoCreateSingle(u32 fvf, u32 vertexCount, const void* vertices, u32 indexCount,
                              const u16* indices, u32 usage, u32 flags) {
    return GrGeoCreate(vertexCount, fvf, vertices, indexCount, indices, usage, flags);
}

CIGrGeoset* GrGeoCreateFromMemory(void* vertices, u32 fvf, u32 vertexCount, u32 indexCount, u16* indices,
                                  u32 groupCount, const u32* transform) {
    CIGrVertexBuffer* vb = new CIGrVertexBuffer;
    if (!vb->CreateExternal(fvf, vertexCount, vertices)) {
        delete vb;
        return nullptr;
    }
    CIGrIndexBuffer* ib = new CIGrIndexBuffer;
    ib->CreateExternal(indexCount, indices);
    CIGrGeoset* geo = Finish(new CIGrGeoset(1, &vb, ib, groupCount, nullptr, groupCount, transform));
    return geo;
}

CIGrGeoset* GrGeoCreateFromBuffers(u32 vertexBufferCount, CIGrVertexBuffer* const* vertexBuffers,
                                   CIGrIndexBuffer* index, u32) {
    return Finish(new CIGrGeoset(vertexBufferCount, vertexBuffers, index, 1, nullptr, 0, nullptr));
}

CIGrGeoset* GrGeoCreateFromBuffersEx(u32 vertexBufferCount, CIGrVertexBuffer* const* vertexBuffers,
                                     CIGrIndexBuffer* index, u32 groupCount, const u32* groupTransformCount,
                                     u32 transformCount, const u32* transform, u32) {
    return Finish(new CIGrGeoset(vertexBufferCount, vertexBuffers, index, groupCount, groupTransformCount,
                                 transformCount, transform));
}

CIGrIndexBuffer* GrGeoIndexBufferCreate(u32 indexCount, const u16* indices, u32, u32) {
    return NewIndexBuffer(indexCount, indices);
}

CIGrVertexBuffer* GrGeoVertexBufferCreate(u32 fvf, u32 vertexCount, const void* vertices, u32, u32) {
    return NewVertexBuffer(fvf, vertexCount, vertices);
}

u32 GrGeoIndexBufferGetCount(CIGrIndexBuffer* buf) {
    ASSERT(buf);
    return buf ? buf->m_count : 0;
}
u32 GrGeoVertexBufferGetCount(CIGrVertexBuffer* buf) {
    ASSERT(buf);
    return buf ? buf->m_count : 0;
}
u16* GrGeoIndexBufferLock(CIGrIndexBuffer* buf) {
    ASSERT(buf);
    return buf ? buf->Lock() : nullptr;
}
u8* GrGeoVertexBufferLock(CIGrVertexBuffer* buf) {
    ASSERT(buf);
    return buf ? buf->Lock() : nullptr;
}
void GrGeoIndexBufferUnlock(CIGrIndexBuffer* buf) {
    ASSERT(buf);
    if (buf)
        buf->Unlock();
}
void GrGeoVertexBufferUnlock(CIGrVertexBuffer* buf) {
    ASSERT(buf);
    if (buf)
        buf->Unlock();
}

void GrGeoLock(CIGrGeoset* geo, u8** vertices, u32* fvf, u16** indices) {
    CIGrVertexBuffer* vb = geo->m_vertex[0];
    *vertices = vb ? vb->Lock() : nullptr;
    *fvf = vb ? vb->m_fvf : 0;
    *indices = geo->m_index ? geo->m_index->Lock() : nullptr;
}

void GrGeoUnlock(CIGrGeoset* geo) {
    if (geo->m_vertex[0])
        geo->m_vertex[0]->Unlock();
    if (geo->m_index)
        geo->m_index->Unlock();
}

u32 GrGeoGetFvf(CIGrGeoset* ptr) {
    ASSERT(ptr);
    if (!ptr)
        return 0;
    ASSERT(ptr->GetType() == DDI_ID_GEOSET);
    return ptr->m_vertex[0] ? ptr->m_vertex[0]->m_fvf : 0;
}

u32 GrGeoGetVertexCount(CIGrGeoset* geo) { return geo->m_vertex[0] ? geo->m_vertex[0]->m_count : 0; }
u32 GrGeoGetIndexCount(CIGrGeoset* geo) { return geo->m_index ? geo->m_index->m_count : 0; }

void GrGeoGetGroupTransforms(CIGrGeoset* geo, u32* groupCount, const u32** transform) {
    *groupCount = geo->m_groupCount;
    *transform = geo->m_transform;
}

void GrGeoGetDdiIds(CIGrGeoset* geo, u32* geosetId, u32* vertexBufferId) {
    *geosetId = geo->GetId();
    *vertexBufferId = geo->m_vertex[0] ? geo->m_vertex[0]->GetId() : DDI_INVALID_ID;
}

const u16* GrGeoGetIndices(u32 id, u32* indexCount, u32* vertexCount) {
    CIGrGeoset* geo = IGrIdGetTyped<CIGrGeoset>(DDI_ID_GEOSET, id);
    if (!geo) {
        *indexCount = *vertexCount = 0;
        return nullptr;
    }
    *indexCount = GrGeoGetIndexCount(geo);
    *vertexCount = GrGeoGetVertexCount(geo);
    return geo->m_index ? geo->m_index->m_data : nullptr;
}

u32 GrGeoGetGroupCount(u32 id) {
    CIGrGeoset* geo = IGrIdGetTyped<CIGrGeoset>(DDI_ID_GEOSET, id);
    return geo ? geo->m_groupCount : 0;
}

const u8* GrGeoGetVertices(u32 id, u32* vertexCount, u32* fvf) {
    CIGrGeoset* geo = IGrIdGetTyped<CIGrGeoset>(DDI_ID_GEOSET, id);
    const u32 count = geo ? geo->m_vertexBufferCount : 0;
    ASSERT(1 == count);
    if (!geo || !geo->m_vertex[0]) {
        *vertexCount = 0;
        *fvf = 0;
        return nullptr;
    }
    *vertexCount = geo->m_vertex[0]->m_count;
    *fvf = geo->m_vertex[0]->m_fvf;
    return geo->m_vertex[0]->m_data;
}
