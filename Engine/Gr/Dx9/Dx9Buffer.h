// Engine/Gr/Dx9/Dx9Buffer.h
// Device buffer pools: Direct3D vertex and index buffers of fixed sizes, each split into 32
// chunks, handed out as sub-allocations; an unpacked pool for requests past 512 KB; a frame-end
// step that frees pending allocations, reclaims long-idle space and trims idle buffers. Also the
// growable stream buffer that is filled front to back within a frame.
//
// Threads: the render thread only; nothing here takes a lock. Ownership: the allocator owns its
// buffers and allocation records; an allocation whose buffer target is null has lost its space
// and its owner must build it again. Failures: creation evicts, then moves to system memory, and
// is fatal ("DxBuffer ...") when memory runs out; the driver-internal error raises the state's
// flag; other failures return null.
#pragma once

#include "Core/Basics/Types.h"

#include <vector>

class IDirect3DDevice9;
class IDirect3DIndexBuffer9;
class IDirect3DVertexBuffer9;

constexpr u32 BUFFER_POOLS = 9;
constexpr u32 BUFFER_POOL_UNPACKED = 9;
constexpr u32 BUFFER_GUARD_VALUE = 0xBFFBB0F0;
constexpr u32 BUFFER_GUARD_FREED = 0xDEADBEEF;
extern const u32 s_bufferSize[BUFFER_POOLS + 1];

// What the pools need of the back end's context.
struct DxBufferDevice {
    IDirect3DDevice9* device = nullptr;
    bool softwareVertexProcessing = false;
    bool noLockHints = false;          // compatibility flag 0x80
    bool driverInternalError = false;  // raised here, acted on by the caller
    bool preallocate = false;          // device metric 2 of the mode
};

struct DxBufferAlloc;

struct DxBuffer {
    IDirect3DIndexBuffer9* index = nullptr;
    IDirect3DVertexBuffer9* vertex = nullptr;
    u32 used = 0;
    u32 bitMask = 0;
    u32 dynamic = 0;
    u32 lastUsedFrame = 0;
    u32 lastLockFrame = 0;
    u32 pool = 0;
    u32 size = 0;
    std::vector<DxBufferAlloc*> allocations;  // front first
};

struct DxBufferAlloc {
    u32 bitMask = 0;
    DxBuffer* buffer = nullptr;  // null once the allocation has lost its space
    u32 dynamic = 0;
    u32 frame = 0;
    u32 fvf = 0;
    u32 guardValue = 0;
    u32 offset = 0;
    u32 size = 0;
    u32 stride = 0;
    u32 requested = 0;
    bool pending = false;
};

struct DxBufferAllocator {
    std::vector<DxBufferAlloc*> allocations;
    std::vector<DxBuffer*> buffers;
    u32 totalBytes = 0;
    std::vector<DxBuffer*> pools[2][BUFFER_POOLS + 1];  // [vertex][pool]
    std::vector<DxBufferAlloc*> pending;
    u32 frame = 1;
    std::vector<DxBufferAlloc*> spare;
    u32 liveBytes = 0;
};

struct DxStreamBuffer {
    IDirect3DVertexBuffer9* buffer = nullptr;
    u32 size = 0;
    u32 minimumSize = 0;
    u32 writeOffset = 0;
};

DxBufferAllocator* IDxBufferAllocatorCreate(DxBufferDevice* context);
void IDxBufferAllocatorDestroy(DxBufferAllocator* allocator);
DxBuffer* IDxBufferCreate(DxBufferAllocator* allocator, DxBufferDevice* context, u32 pool, bool vertex, u32 size,
                          bool dynamic);
void IDxBufferDestroy(DxBufferAllocator* allocator, DxBuffer* buffer);
DxBufferAlloc* IDxBufferAlloc(DxBufferAllocator* allocator, DxBufferDevice* context, bool vertex, u32 stride,
                              u32 count, bool dynamic);
DxBufferAlloc* IDxBufferAllocVertices(DxBufferAllocator* allocator, DxBufferDevice* context, u32 fvf, u32 stride,
                                      u32 count, u32* outFvf, bool dynamic);
void IDxBufferFree(DxBufferAllocator* allocator, DxBufferAlloc* alloc);
void IDxBufferFreeDeferred(DxBufferAllocator* allocator, DxBufferAlloc* alloc);
u8* IDxBufferLock(DxBufferAllocator* allocator, DxBufferDevice* context, DxBufferAlloc* alloc);
void IDxBufferUnlock(DxBufferAllocator* allocator, DxBufferAlloc* alloc);
void IDxBufferGetRange(const DxBufferAlloc* alloc, u32* first, u32* count);
void IDxBufferAllocatorEndFrame(DxBufferAllocator* allocator);

DxStreamBuffer* IDxStreamBufferCreate(DxBufferDevice* context);
bool IDxStreamBufferReserve(DxBufferDevice* context, DxStreamBuffer* stream, u32 bytes);
bool IDxStreamBufferAppend(DxBufferDevice* context, DxStreamBuffer* stream, u32 bytes, u8** data, u32* offset);
void IDxStreamBufferUnlock(DxStreamBuffer* stream);
void IDxStreamBufferDestroy(DxStreamBuffer* stream);
