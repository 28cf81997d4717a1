// Engine/Gr/GrGeo.h
// Geosets: static indexed geometry (16-bit indices, one to three parallel vertex buffers, a group
// table) that the back end draws by DDI id and the scene core reads on the processor.
//
// Threads: made, filled and destroyed on the main thread; a created geoset is read from any
// thread without a lock. Ownership: counted id objects; creation calls hand back one reference.
// Buffers own their memory unless made over caller memory (GEO_BUFFER_FLAG_EXTERNAL). Failures:
// broken contracts assert with the condition's text; a buffer larger than 4 GB is refused like
// memory that cannot be had.
#pragma once

#include "Core/Basics/Types.h"
#include "Engine/Gr/GrId.h"

constexpr u32 GR_GEOSET_MAX_VERTEX_BUFFERS = 4;

enum : u32 {
    GEO_BUFFER_FLAG_CREATED = 0x1,
    GEO_BUFFER_FLAG_CREATION_LOCK = 0x2,
    GEO_BUFFER_FLAG_EXTERNAL = 0x4,
};

class CIGrIndexBuffer : public CIGrIdObject {
public:
    CIGrIndexBuffer();
    ~CIGrIndexBuffer() override;
    // Sizes and allocates (copying indices when given); false when the memory cannot be had.
    bool Create(u32 indexCount, const u16* indices);
    void CreateExternal(u32 indexCount, u16* indices);
    u16* Lock();
    void Unlock();
    void MarkCreated();

    u16* m_data = nullptr;
    u32 m_byteSize = 0;
    u32 m_count = 0;
    u32 m_flags = 0;
};

class CIGrVertexBuffer : public CIGrIdObject {
public:
    CIGrVertexBuffer();
    ~CIGrVertexBuffer() override;
    bool Create(u32 fvf, u32 vertexCount, const void* vertices);
    bool CreateExternal(u32 fvf, u32 vertexCount, void* vertices);
    u8* Lock();
    void Unlock();
    void MarkCreated();
    u32 GetFvf() const { return m_fvf; }

    u8* m_data = nullptr;
    u32 m_byteSize = 0;
    u32 m_count = 0;
    u32 m_fvf = 0;
    u32 m_stride = 0;
    u32 m_flags = 0;
};

class CIGrGeoset : public CIGrIdObject {
public:
    CIGrGeoset(u32 vertexBufferCount, CIGrVertexBuffer* const* vertexBuffers, CIGrIndexBuffer* index,
               u32 groupCount, const u32* groupTransformCount, u32 transformCount, const u32* transform);
    ~CIGrGeoset() override;

    CIGrIndexBuffer* m_index = nullptr;
    u32 m_groupCount = 1;
    CIGrVertexBuffer* m_vertex[GR_GEOSET_MAX_VERTEX_BUFFERS] = {};
    u32 m_vertexBufferCount = 0;
    u32* m_groupVertexCount = nullptr;
    u32* m_groupTransformCount = nullptr;
    u32* m_transform = nullptr;
    u32 m_transformCount = 0;
    u32 m_transformRange = 1;
};

CIGrGeoset* GrGeoCreate(u32 vertexCount, u32 fvf, const void* vertices, u32 indexCount, const u16* indices,
                        u32 usage, u32 flags);
CIGrGeoset* GrGeoCreateSingle(u32 fvf, u32 vertexCount, const void* vertices, u32 indexCount,
                              const u16* indices, u32 usage, u32 flags);
CIGrGeoset* GrGeoCreateMulti(u32 fvfCount, const u32* fvf, u32 vertexCount, u32 unused, const void* vertices,
                             u32 indexCount, const u16* indices, u32 usage, u32 flags);
CIGrGeoset* GrGeoCreateFromMemory(void* vertices, u32 fvf, u32 vertexCount, u32 indexCount, u16* indices,
                                  u32 groupCount, const u32* transform);
CIGrGeoset* GrGeoCreateFromBuffers(u32 vertexBufferCount, CIGrVertexBuffer* const* vertexBuffers,
                                   CIGrIndexBuffer* index, u32 unused);
CIGrGeoset* GrGeoCreateFromBuffersEx(u32 vertexBufferCount, CIGrVertexBuffer* const* vertexBuffers,
                                     CIGrIndexBuffer* index, u32 groupCount, const u32* groupTransformCount,
                                     u32 transformCount, const u32* transform, u32 unused);

CIGrIndexBuffer* GrGeoIndexBufferCreate(u32 indexCount, const u16* indices, u32 usage, u32 flags);
CIGrVertexBuffer* GrGeoVertexBufferCreate(u32 fvf, u32 vertexCount, const void* vertices, u32 usage,
                                          u32 flags);
u32 GrGeoIndexBufferGetCount(CIGrIndexBuffer* buf);
u32 GrGeoVertexBufferGetCount(CIGrVertexBuffer* buf);
u16* GrGeoIndexBufferLock(CIGrIndexBuffer* buf);
u8* GrGeoVertexBufferLock(CIGrVertexBuffer* buf);
void GrGeoIndexBufferUnlock(CIGrIndexBuffer* buf);
void GrGeoVertexBufferUnlock(CIGrVertexBuffer* buf);

void GrGeoLock(CIGrGeoset* geo, u8** vertices, u32* fvf, u16** indices);
void GrGeoUnlock(CIGrGeoset* geo);
u32 GrGeoGetFvf(CIGrGeoset* ptr);
u32 GrGeoGetVertexCount(CIGrGeoset* geo);
u32 GrGeoGetIndexCount(CIGrGeoset* geo);
void GrGeoGetGroupTransforms(CIGrGeoset* geo, u32* groupCount, const u32** transform);
void GrGeoGetDdiIds(CIGrGeoset* geo, u32* geosetId, u32* vertexBufferId);
const u16* GrGeoGetIndices(u32 id, u32* indexCount, u32* vertexCount);
u32 GrGeoGetGroupCount(u32 id);
const u8* GrGeoGetVertices(u32 id, u32* vertexCount, u32* fvf);
