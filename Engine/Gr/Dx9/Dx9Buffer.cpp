// Engine/Gr/Dx9/Dx9Buffer.cpp
// Buffer pools and the stream buffer.
//
// Index
//   [Buffers]      creation with its ladder (evict, system memory, fatal), destruction
//   [Allocation]   first fit over two pools, stealing idle space, new buffers, free
//   [Frame]        pending frees, reclaim, trim, the frame counter
//   [Lock]         lock flags
//   [Stream]       the growable dynamic vertex buffer
#include "Engine/Gr/Dx9/Dx9Buffer.h"

#include "Core/Basics/Assert.h"
#include "Core/Platform/Error.h"
#include "Core/Platform/Log.h"
#include "Engine/Gr/GrPerf.h"
#include "Platform/Direct3D9/D3d9.h"

#include <algorithm>
#include <bit>
#include <cstdio>

const u32 s_bufferSize[BUFFER_POOLS + 1] = {2048, 4096, 8192, 16384, 32768, 65536, 131072, 262144, 524288, 0};

namespace {

constexpr u32 kUsage = D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY;
constexpr u32 kTrimBytes = 0x4000000;
constexpr u32 kTrimLiveBytes = 0x2AAAAAA;
constexpr u32 kPreallocIndex[BUFFER_POOLS] = {256, 256, 256, 16, 0, 0, 0, 0, 0};
constexpr u32 kPreallocVertex[BUFFER_POOLS] = {32, 64, 64, 128, 256, 128, 64, 0, 0};

template <class T>
void Erase(std::vector<T*>& list, T* item) {
    auto it = std::find(list.begin(), list.end(), item);
    if (it != list.end())
        list.erase(it);
}

u32 Mask(u32 n) { return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1; }

// Takes the allocation's chunks back from its buffer and leaves it without space.
void Orphan(DxBufferAlloc* alloc) {
    DxBuffer* buffer = alloc->buffer;
    if (!buffer)
        return;
    buffer->used -= alloc->size;
    buffer->bitMask &= ~alloc->bitMask;
    Erase(buffer->allocations, alloc);
    alloc->buffer = nullptr;
}

bool Vertex(const DxBufferAlloc* alloc) { return alloc->fvf != 0; }

}  // namespace

// [Buffers] ---------------------------------------------------------------------------------------
DxBuffer* IDxBufferCreate(DxBufferAllocator* allocator, DxBufferDevice* context, u32 pool, bool vertex, u32 size,
                          bool dynamic) {
    ASSERT(pool == BUFFER_POOL_UNPACKED || size == s_bufferSize[pool]);
    DxBuffer* buffer = new DxBuffer;
    buffer->dynamic = dynamic;
    buffer->pool = pool;
    buffer->size = size;
    allocator->pools[vertex][pool > BUFFER_POOLS ? BUFFER_POOLS : pool].push_back(buffer);
    allocator->buffers.push_back(buffer);
    const u32 usage = kUsage | (context->softwareVertexProcessing ? u32(D3DUSAGE_SOFTWAREPROCESSING) : 0u);
    D3DPOOL d3dPool = D3DPOOL_DEFAULT;
    HRESULT result = S_OK;
    for (u32 attempt = 0; attempt < 3; ++attempt) {
        if (vertex)
            result = context->device->CreateVertexBuffer(size, usage, 0, d3dPool, &buffer->vertex, nullptr);
        else
            result = context->device->CreateIndexBuffer(size, usage, D3DFMT_INDEX16, d3dPool, &buffer->index,
                                                        nullptr);
        if (SUCCEEDED(result)) {
            allocator->totalBytes += size;
            return buffer;
        }
        if (result == D3DERR_DRIVERINTERNALERROR) {
            context->driverInternalError = true;
            break;
        }
        if (attempt == 0) {
            LogWrite(LOG_PERF, "Unable to allocate Dx9 buffer, evicting managed resources.");
            context->device->EvictManagedResources();
        } else {
            LogWrite(LOG_PERF, "Placing buffer in system memory.");
            d3dPool = D3DPOOL_SYSTEMMEM;
        }
    }
    if (result == E_OUTOFMEMORY) {
        char text[128];
        std::snprintf(text, sizeof(text), "DxBuffer (type:%s) (pool:%u) (size:%u)", dynamic ? "dynamic" : "static",
                      pool, size);
        ErrorFatal(ERROR_TYPE_OUT_OF_MEMORY, text, __FILE__, __LINE__, nullptr);
    }
    IDxBufferDestroy(allocator, buffer);
    return nullptr;
}

void IDxBufferDestroy(DxBufferAllocator* allocator, DxBuffer* buffer) {
    if (buffer->index)
        buffer->index->Release();
    if (buffer->vertex)
        buffer->vertex->Release();
    for (DxBufferAlloc* alloc : buffer->allocations)
        alloc->buffer = nullptr;
    for (auto& kind : allocator->pools)
        for (auto& list : kind)
            Erase(list, buffer);
    Erase(allocator->buffers, buffer);
    delete buffer;
}

DxBufferAllocator* IDxBufferAllocatorCreate(DxBufferDevice* context) {
    DxBufferAllocator* allocator = new DxBufferAllocator;
    if (!context->preallocate)
        return allocator;
    u64 sum = 0;
    for (u32 vertex = 0; vertex < 2; ++vertex) {
        const u32* table = vertex ? kPreallocVertex : kPreallocIndex;
        for (u32 pool = 0; pool < BUFFER_POOLS; ++pool)
            for (u32 i = 0; i < table[pool]; ++i) {
                sum += s_bufferSize[pool];
                if (!IDxBufferCreate(allocator, context, pool, vertex, s_bufferSize[pool], false))
                    break;
            }
    }
    LogWrite(LOG_DEBUG, "Preallocated %dKB of index and vertex buffers.", i32((sum + 512) >> 10));
    return allocator;
}

void IDxBufferAllocatorDestroy(DxBufferAllocator* allocator) {
    if (!allocator)
        return;
    while (!allocator->buffers.empty())
        IDxBufferDestroy(allocator, allocator->buffers.front());
    for (DxBufferAlloc* alloc : allocator->allocations)
        delete alloc;
    for (DxBufferAlloc* alloc : allocator->spare)
        delete alloc;
    delete allocator;
}

// [Allocation] ------------------------------------------------------------------------------------
namespace {

void Place(DxBuffer* buffer, DxBufferAlloc* alloc, u32 bit, u32 n, u32 chunk, u32 pad) {
    alloc->bitMask = Mask(n) << bit;
    alloc->offset = bit * chunk + pad;
    alloc->size = n * chunk;
    alloc->buffer = buffer;
    ASSERT(!(buffer->bitMask & alloc->bitMask));
    buffer->used += alloc->size;
    buffer->bitMask |= alloc->bitMask;
    buffer->allocations.insert(buffer->allocations.begin(), alloc);
}

u32 Pad(u32 offset, u32 stride) { return stride ? (stride - offset % stride) % stride : 0; }

bool TryBuffer(DxBuffer* buffer, DxBufferAlloc* alloc, u32 size, u32 stride, u32 chunk, u32 n) {
    const u32 mask = Mask(n);
    for (u32 b = 0; b + n <= 32; ++b) {
        if (buffer->bitMask & (mask << b))
            continue;
        const u32 pad = Pad(b * chunk, stride);
        if (u64(size) + pad <= u64(n) * chunk) {
            Place(buffer, alloc, b, n, chunk, pad);
            return true;
        }
    }
    return false;
}

}  // namespace

DxBufferAlloc* IDxBufferAlloc(DxBufferAllocator* allocator, DxBufferDevice* context, bool vertex, u32 stride,
                              u32 count, bool dynamic) {
    const u64 wanted = u64(stride) * count;
    if (wanted > 0xFFFFFFFFu)
        return nullptr;
    const u32 size = u32(wanted);
    DxBufferAlloc* alloc;
    if (!allocator->spare.empty()) {
        alloc = allocator->spare.back();
        allocator->spare.pop_back();
        *alloc = DxBufferAlloc{};
    } else {
        alloc = new DxBufferAlloc;
    }
    alloc->dynamic = dynamic;
    alloc->stride = stride;
    alloc->requested = size;
    alloc->frame = allocator->frame;
    alloc->guardValue = BUFFER_GUARD_VALUE;
    // Until the vertex format is known, a nonzero mark keeps the kind for stealing.
    alloc->fvf = vertex ? 0xFFFFFFFFu : 0;
    allocator->allocations.push_back(alloc);
    if (dynamic) {
        allocator->pending.push_back(alloc);
        alloc->pending = true;
    }
    auto fail = [&]() -> DxBufferAlloc* {
        Erase(allocator->allocations, alloc);
        Erase(allocator->pending, alloc);
        alloc->guardValue = BUFFER_GUARD_FREED;
        allocator->spare.push_back(alloc);
        return nullptr;
    };

    u32 first = dynamic ? 7 : 0;
    while (first < BUFFER_POOLS && size > s_bufferSize[first])
        ++first;
    if (first >= BUFFER_POOLS) {
        DxBuffer* buffer = IDxBufferCreate(allocator, context, BUFFER_POOL_UNPACKED, vertex, size, dynamic);
        if (!buffer)
            return fail();
        alloc->buffer = buffer;
        alloc->offset = 0;
        alloc->size = size;
        buffer->used = size;
        buffer->allocations.push_back(alloc);
        return alloc;
    }

    for (u32 p = first; p <= first + 1 && p < BUFFER_POOLS; ++p) {
        const u32 chunk = s_bufferSize[p] / 32;
        const u32 n = (size + chunk - 1) / chunk;
        ASSERT_TEXT(n <= 32, "count <= 8 * sizeof(unsigned)");
        if (n > 32 || n == 0)
            continue;
        for (DxBuffer* buffer : allocator->pools[vertex][p]) {
            if (bool(buffer->dynamic) != dynamic || buffer->bitMask == 0xFFFFFFFFu)
                continue;
            if (u32(32 - std::popcount(buffer->bitMask)) < n)
                continue;
            if (TryBuffer(buffer, alloc, size, stride, chunk, n))
                return alloc;
        }
    }

    if (!dynamic) {
        DxBufferAlloc* best = nullptr;
        u32 bound = std::max(size, 1024u);
        for (DxBufferAlloc* c : allocator->allocations) {
            if (c == alloc || c->dynamic || Vertex(c) != vertex || !c->buffer || c->pending)
                continue;
            if (c->buffer->pool == BUFFER_POOL_UNPACKED || c->buffer->pool > first + 2)
                continue;
            if (u64(c->size) < u64(size) + stride || allocator->frame - c->frame < 31)
                continue;
            const u32 waste = c->size - size;
            if (waste < bound) {
                bound = waste;
                best = c;
            }
        }
        if (best) {
            DxBuffer* buffer = best->buffer;
            ASSERT_TEXT(vertex ? buffer->vertex != nullptr : buffer->index != nullptr,
                        vertex ? "buffer->vertex" : "buffer->index");
            ASSERT(buffer->dynamic == u32(dynamic));
            ASSERT_TEXT((buffer->bitMask & best->bitMask) == best->bitMask,
                        "(buffer->bitMask & bestSteal->bitMask) == bestSteal->bitMask");
            const u32 bestSize = best->size;
            Orphan(best);
            const u32 chunk = s_bufferSize[buffer->pool] / 32;
            const u32 n = (size + stride - 1) / chunk + 1;
            u32 b = 0;
            while (b + n <= 32 && (buffer->bitMask & (Mask(n) << b)))
                ++b;
            ASSERT_TEXT(b <= 32 - n, "startBit <= 32-bitCount");
            const u32 pad = Pad(b * chunk, stride);
            ASSERT_TEXT(size + pad < bestSize, "allocationSize + pad < bestSteal->size");
            if (b + n <= 32) {
                Place(buffer, alloc, b, n, chunk, pad);
                ASSERT_TEXT(u32(std::popcount(alloc->bitMask)) == n, "MathBitCount(alloc->bitMask) == bitCount");
                return alloc;
            }
        }
    }

    DxBuffer* buffer = IDxBufferCreate(allocator, context, first, vertex, s_bufferSize[first], dynamic);
    if (!buffer)
        return fail();
    const u32 chunk = s_bufferSize[first] / 32;
    Place(buffer, alloc, 0, (size + chunk - 1) / chunk, chunk, 0);
    return alloc;
}

DxBufferAlloc* IDxBufferAllocVertices(DxBufferAllocator* allocator, DxBufferDevice* context, u32 fvf, u32 stride,
                                      u32 count, u32* outFvf, bool dynamic) {
    ASSERT(fvf);
    DxBufferAlloc* alloc = IDxBufferAlloc(allocator, context, true, stride, count, dynamic);
    if (alloc) {
        alloc->fvf = fvf;
        if (outFvf)
            *outFvf = fvf;
        allocator->liveBytes += alloc->requested;
    }
    return alloc;
}

void IDxBufferFree(DxBufferAllocator* allocator, DxBufferAlloc* alloc) {
    ASSERT(alloc->guardValue == BUFFER_GUARD_VALUE);
    if (alloc->guardValue != BUFFER_GUARD_VALUE)
        return;
    if (alloc->fvf && alloc->fvf != 0xFFFFFFFFu)
        allocator->liveBytes -= std::min(allocator->liveBytes, alloc->requested);
    if (DxBuffer* buffer = alloc->buffer) {
        if (buffer->pool != BUFFER_POOL_UNPACKED) {
            ASSERT((buffer->bitMask & alloc->bitMask) == alloc->bitMask);
            Orphan(alloc);
        } else {
            allocator->totalBytes -= buffer->size;
            IDxBufferDestroy(allocator, buffer);
        }
    }
    alloc->guardValue = BUFFER_GUARD_FREED;
    Erase(allocator->allocations, alloc);
    Erase(allocator->pending, alloc);
    allocator->spare.push_back(alloc);
}

void IDxBufferFreeDeferred(DxBufferAllocator* allocator, DxBufferAlloc* alloc) {
    if (!alloc->pending) {
        alloc->pending = true;
        allocator->pending.push_back(alloc);
    }
}

void IDxBufferGetRange(const DxBufferAlloc* alloc, u32* first, u32* count) {
    *first = alloc->stride ? alloc->offset / alloc->stride : 0;
    *count = alloc->stride ? alloc->requested / alloc->stride : 0;
}

// [Frame] -----------------------------------------------------------------------------------------
void IDxBufferAllocatorEndFrame(DxBufferAllocator* allocator) {
    const u32 frame = allocator->frame;
    const std::vector<DxBufferAlloc*> pending = allocator->pending;
    for (DxBufferAlloc* alloc : pending)
        if (!alloc->buffer || alloc->buffer->dynamic || frame - alloc->frame > 3)
            IDxBufferFree(allocator, alloc);
    for (DxBufferAlloc* alloc : allocator->allocations)
        if (alloc->buffer && frame - alloc->frame > 1800) {
            Orphan(alloc);
            ASSERT_TEXT(alloc->buffer == nullptr, "curr->buffer.GetTarget() == NULL");
        }
    if (allocator->totalBytes > kTrimBytes && allocator->liveBytes < kTrimLiveBytes) {
        const std::vector<DxBuffer*> buffers = allocator->buffers;
        for (DxBuffer* buffer : buffers) {
            if (allocator->totalBytes < kTrimBytes)
                break;
            if (frame - buffer->lastUsedFrame > 30) {
                allocator->totalBytes -= buffer->size;
                IDxBufferDestroy(allocator, buffer);
            }
        }
    }
    allocator->frame = frame + 1 == 0 ? 1 : frame + 1;
    GrPerfCounterAdd(5, allocator->totalBytes);
    GrPerfCounterAdd(6, allocator->liveBytes);
}

// [Lock] ------------------------------------------------------------------------------------------
u8* IDxBufferLock(DxBufferAllocator* allocator, DxBufferDevice* context, DxBufferAlloc* alloc) {
    ASSERT(alloc);
    DxBuffer* buffer = alloc ? alloc->buffer : nullptr;
    ASSERT(buffer);
    if (!buffer)
        return nullptr;
    DWORD flags = D3DLOCK_NOOVERWRITE | D3DLOCK_NOSYSLOCK;
    if (buffer->dynamic && buffer->lastLockFrame != allocator->frame)
        flags = D3DLOCK_DISCARD | D3DLOCK_NOSYSLOCK;
    if (context->noLockHints)
        flags = 0;
    void* data = nullptr;
    const HRESULT result = buffer->vertex ? buffer->vertex->Lock(alloc->offset, alloc->requested, &data, flags)
                                          : buffer->index->Lock(alloc->offset, alloc->requested, &data, flags);
    if (result == D3DERR_DRIVERINTERNALERROR)
        context->driverInternalError = true;
    if (FAILED(result))
        return nullptr;
    buffer->lastLockFrame = allocator->frame;
    return static_cast<u8*>(data);
}

void IDxBufferUnlock(DxBufferAllocator* allocator, DxBufferAlloc* alloc) {
    ASSERT(alloc);
    DxBuffer* buffer = alloc ? alloc->buffer : nullptr;
    ASSERT(buffer);
    if (!buffer)
        return;
    if (buffer->vertex)
        buffer->vertex->Unlock();
    else
        buffer->index->Unlock();
    buffer->lastUsedFrame = allocator->frame;
    alloc->frame = allocator->frame;
}

// [Stream] ----------------------------------------------------------------------------------------
DxStreamBuffer* IDxStreamBufferCreate(DxBufferDevice* context) {
    DxStreamBuffer* stream = new DxStreamBuffer;
    stream->minimumSize = 0x100000;
    IDxStreamBufferReserve(context, stream, 0x100000);
    return stream;
}

bool IDxStreamBufferReserve(DxBufferDevice* context, DxStreamBuffer* stream, u32 bytes) {
    if (bytes <= stream->size)
        return true;
    if (stream->buffer)
        stream->buffer->Release();
    stream->buffer = nullptr;
    stream->writeOffset = 0;
    stream->size = 0;
    // Past 2 GB no power of two fits 32 bits.
    if (bytes > 0x80000000u)
        return false;
    u32 size = std::bit_ceil(bytes);
    if (size < stream->minimumSize)
        size = stream->minimumSize;
    const HRESULT result = context->device->CreateVertexBuffer(size, kUsage, 0, D3DPOOL_DEFAULT, &stream->buffer,
                                                               nullptr);
    if (FAILED(result)) {
        if (result == D3DERR_DRIVERINTERNALERROR)
            context->driverInternalError = true;
        stream->buffer = nullptr;
        return false;
    }
    stream->size = size;
    return true;
}

bool IDxStreamBufferAppend(DxBufferDevice* context, DxStreamBuffer* stream, u32 bytes, u8** data, u32* offset) {
    const u64 end = u64(stream->writeOffset) + bytes;
    if (end > 0xFFFFFFFFu || !IDxStreamBufferReserve(context, stream, u32(end)))
        return false;
    void* p = nullptr;
    const DWORD flags = stream->writeOffset == 0 ? D3DLOCK_DISCARD : D3DLOCK_NOOVERWRITE;
    if (FAILED(stream->buffer->Lock(stream->writeOffset, bytes, &p, flags))) {
        context->driverInternalError = true;
        return false;
    }
    *data = static_cast<u8*>(p);
    *offset = stream->writeOffset;
    stream->writeOffset += bytes;
    stream->minimumSize = std::max(stream->minimumSize, stream->size);
    return true;
}

void IDxStreamBufferUnlock(DxStreamBuffer* stream) {
    if (stream->buffer) {
        const HRESULT result = stream->buffer->Unlock();
        ASSERT_TEXT(!FAILED(result), "!FAILED(result)");
    }
}

void IDxStreamBufferDestroy(DxStreamBuffer* stream) {
    if (!stream)
        return;
    if (stream->buffer)
        stream->buffer->Release();
    delete stream;
}
