// The event queue: entries packed into 64 KiB nodes under the queue's lock; a reader takes all
// nodes at once so that posting threads never wait for the handlers.
#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Platform/Time.h"
#include "Engine/Event/EvtPriv.h"

#include <new>

namespace {

constexpr u32 MAX_WORD = EVT_MAX_EVENT_BYTES;
constexpr u32 SOURCE_FLAG = EVT_QUEUE_SOURCE_FLAG;

u64 s_posted = 0;
u64 s_read = 0;
u64 s_latency = 0;

u32 Align4(u32 n) {
    return (n + 3) & ~3u;
}

// Entry header, in the node's bytes.
void WriteHeader(u8* p, u32 id, u32 bytes) {
    u16 id16 = u16(id);
    u16 bytes16 = u16(bytes);
    u32 zero = 0;
    u64 stamp = TimeGetPerfCounter();
    __builtin_memcpy(p, &id16, 2);
    __builtin_memcpy(p + 2, &bytes16, 2);
    __builtin_memcpy(p + 4, &zero, 4);
    __builtin_memcpy(p + 8, &stamp, 8);
}

void ReadHeader(const u8* p, u32* id, u32* bytes, u64* stamp) {
    u16 id16, bytes16;
    __builtin_memcpy(&id16, p, 2);
    __builtin_memcpy(&bytes16, p + 2, 2);
    __builtin_memcpy(stamp, p + 8, 8);
    *id = id16;
    *bytes = bytes16;
}

void FreeNode(EvtQueueNode* node) {
    node->~EvtQueueNode();
    MemFree(node);
}

// Under the lock: an emptied node goes back to the free nodes, or to the heap once enough are
// kept.
void RecycleNode(EvtQueue* queue, EvtQueueNode* node) {
    node->link.Unlink();
    if (queue->freeCount >= EVT_QUEUE_FREE_NODES_MAX) {
        FreeNode(node);
        return;
    }
    node->readPos = node->writePos = 0;
    queue->freeNodes.LinkTail(node);
    ++queue->freeCount;
}

// Under the lock: a node at the end of the queue with room for `needed` bytes.
EvtQueueNode* NodeWithRoom(EvtQueue* queue, u32 needed) {
    EvtQueueNode* last = queue->nodes.Tail();
    if (last && last->dataSize - last->writePos >= needed)
        return last;
    for (EvtQueueNode* node : queue->freeNodes) {
        if (node->dataSize >= needed) {
            node->readPos = node->writePos = 0;
            queue->nodes.LinkTail(node);
            --queue->freeCount;
            return node;
        }
    }
    u32 size = needed > EVT_QUEUE_NODE_BYTES ? needed : EVT_QUEUE_NODE_BYTES;
    size = (size + 1023) & ~1023u;
    void* memory = MemAlloc(EvtQueueNode::DATA_OFFSET + size);
    auto* node = new (memory) EvtQueueNode();
    node->readPos = node->writePos = 0;
    node->dataSize = size;
    queue->nodes.LinkTail(node);
    return node;
}

// Under the lock: stores one entry made of up to `count` buffers.
u32 Store(EvtQueue* queue, u32 id, u32 bytes, u32 count, const void* const* datas,
          const u32* sizes) {
    if (queue->flags & EVT_QUEUE_CLOSED)
        return 0;
    __atomic_add_fetch(&s_posted, 1, __ATOMIC_RELAXED);
    if ((id & ~SOURCE_FLAG) == EVENT_QUIT)
        queue->flags |= EVT_QUEUE_CLOSED;
    u32 needed = EVT_QUEUE_HEADER_BYTES + bytes;
    EvtQueueNode* node = NodeWithRoom(queue, needed);
    u8* p = node->Data() + node->writePos;
    WriteHeader(p, id, bytes);
    p += EVT_QUEUE_HEADER_BYTES;
    for (u32 i = 0; i < count; ++i) {
        MemCopy(p, datas[i], sizes[i]);
        p += sizes[i];
    }
    // dataSize is a multiple of 1024, so the aligned end stays inside the node.
    node->writePos = Align4(node->writePos + needed);
    return 1;
}

// source: 0 or 1 gives the mark; QUEUE_MARK takes the queue's own.
constexpr u32 QUEUE_MARK = 2;

u32 PostParts(EvtQueue* queue, u32 id, u32 source, u32 count, const void* const* datas,
              const u32* sizes) {
    ASSERT(queue);
    if (!queue)
        return 0;
    u64 total = 0;
    for (u32 i = 0; i < count; ++i)
        total += sizes[i];
    ASSERT_TEXT(total <= MAX_WORD, "bytes + bytes2 <= MAX_WORD");
    ASSERT_TEXT(id < SOURCE_FLAG, "hdr.id < SOURCE_FLAG");
    if (total > MAX_WORD || id >= SOURCE_FLAG)
        return 0;
    queue->lock.Enter();
    if (source == QUEUE_MARK)
        source = (queue->flags & EVT_QUEUE_SOURCE) ? 1 : 0;
    u32 fullId = id | (source ? SOURCE_FLAG : 0);
    u32 result = Store(queue, fullId, u32(total), count, datas, sizes);
    queue->lock.Leave();
    return result;
}

}  // namespace

EvtQueue::EvtQueue()
    : nodes(LIST_LINK_OFFSET(EvtQueueNode, link)), freeNodes(LIST_LINK_OFFSET(EvtQueueNode, link)) {}

EvtQueue::~EvtQueue() {
    while (EvtQueueNode* node = nodes.Head())
        FreeNode(node);
    while (EvtQueueNode* node = freeNodes.Head())
        FreeNode(node);
    delete idleReader;
}

EvtQueue* EvtQueueCreate() {
    return new EvtQueue;
}

void EvtQueueDestroy(EvtQueue* queue) {
    delete queue;
}

u32 EvtQueuePost(EvtQueue* queue, u32 id, u32 bytes, const void* data) {
    return EvtQueuePost2(queue, id, bytes, data, 0, nullptr);
}

u32 EvtQueuePost2(EvtQueue* queue, u32 id, u32 bytes, const void* data, u32 bytes2,
                  const void* data2) {
    ASSERT(!bytes || data);
    ASSERT(!bytes2 || data2);
    if ((bytes && !data) || (bytes2 && !data2) || !queue)
        return 0;
    const void* datas[2] = {data, data2};
    const u32 sizes[2] = {bytes, bytes2};
    return PostParts(queue, id, QUEUE_MARK, 2, datas, sizes);
}

u32 EvtQueuePostFrom(EvtQueue* queue, u32 id, u32 bytes, const void* data, bool source) {
    ASSERT(!bytes || data);
    if (bytes && !data)
        return 0;
    const void* datas[1] = {data};
    const u32 sizes[1] = {bytes};
    return PostParts(queue, id, source ? 1 : 0, 1, datas, sizes);
}

u32 EvtQueuePostMessage(EvtQueue* queue, u32 channel, u32 type, u32 count, const u32* sizes,
                        const void* const* datas) {
    ASSERT(queue);
    if (!queue)
        return 0;
    u64 payload = 0;
    for (u32 i = 0; i < count; ++i) {
        ASSERT(!sizes[i] || datas[i]);
        if (sizes[i] && !datas[i])
            return 0;
        payload += sizes[i];
    }
    ASSERT_TEXT(payload + EVENT_MESSAGE_HEADER_BYTES <= MAX_WORD, "bytes + bytes2 <= MAX_WORD");
    if (payload + EVENT_MESSAGE_HEADER_BYTES > MAX_WORD)
        return 0;
    u8 header[EVENT_MESSAGE_HEADER_BYTES];
    EvtDataSetU32(header, 0, channel);
    EvtDataSetU32(header, 1, type);
    EvtDataSetU32(header, 2, u32(payload));

    // The header and every buffer, copied in order into one entry.
    constexpr u32 INLINE_PARTS = 16;
    const void* inlineDatas[INLINE_PARTS + 1];
    u32 inlineSizes[INLINE_PARTS + 1];
    const void** allDatas = inlineDatas;
    u32* allSizes = inlineSizes;
    if (count > INLINE_PARTS) {
        u32 dataBytes;
        u32 sizeBytes;
        const bool fits = MemArrayBytes(u64(count) + 1, sizeof(void*), &dataBytes) &&
                          MemArrayBytes(u64(count) + 1, sizeof(u32), &sizeBytes);
        ASSERT(fits);
        if (!fits)
            return 0;
        allDatas = static_cast<const void**>(MemAlloc(dataBytes));
        allSizes = static_cast<u32*>(MemAlloc(sizeBytes));
    }
    allDatas[0] = header;
    allSizes[0] = EVENT_MESSAGE_HEADER_BYTES;
    for (u32 i = 0; i < count; ++i) {
        allDatas[i + 1] = datas[i];
        allSizes[i + 1] = sizes[i];
    }
    u32 result = PostParts(queue, EVENT_MESSAGE, QUEUE_MARK, count + 1, allDatas, allSizes);
    if (allDatas != inlineDatas) {
        MemFree(allDatas);
        MemFree(allSizes);
    }
    return result;
}

void EvtQueueSetSource(EvtQueue* queue, bool on) {
    queue->lock.Enter();
    if (on)
        queue->flags |= EVT_QUEUE_SOURCE;
    else
        queue->flags &= ~u32(EVT_QUEUE_SOURCE);
    queue->lock.Leave();
}

bool EvtQueueIsEmpty(EvtQueue* queue) {
    queue->lock.Enter();
    bool empty = true;
    for (EvtQueueNode* node : queue->nodes) {
        if (node->readPos != node->writePos) {
            empty = false;
            break;
        }
    }
    queue->lock.Leave();
    return empty;
}

bool EvtQueueIsClosed(EvtQueue* queue) {
    queue->lock.Enter();
    bool closed = (queue->flags & EVT_QUEUE_CLOSED) != 0;
    queue->lock.Leave();
    return closed;
}

u32 EvtQueueBytesWaiting(EvtQueue* queue) {
    queue->lock.Enter();
    u32 total = 0;
    for (EvtQueueNode* node : queue->nodes)
        total += node->writePos - node->readPos;
    queue->lock.Leave();
    return total;
}

// A drain reuses the queue's idle reader; a drain inside another (a handler that drains the same
// queue) gets one of its own.
EvtQueueReader* EvtQueueReaderTake(EvtQueue* queue) {
    queue->lock.Enter();
    EvtQueueReader* reader = queue->idleReader;
    queue->idleReader = nullptr;
    queue->lock.Leave();
    if (!reader)
        reader = new EvtQueueReader{queue, TList<EvtQueueNode>(LIST_LINK_OFFSET(EvtQueueNode, link)), 0};
    reader->lastStart = 0;
    queue->lock.Enter();
    reader->nodes.MoveRange(&queue->nodes, nullptr, nullptr, LIST_LINK_BEFORE, nullptr);
    queue->lock.Leave();
    return reader;
}

const void* EvtQueueRead(EvtQueueReader* reader, u32* id, u32* age, u32* bytes, bool* source) {
    for (;;) {
        EvtQueueNode* node = reader->nodes.Head();
        if (!node)
            return nullptr;
        if (node->readPos >= node->writePos) {
            // Exhausted: back to the queue's free nodes for reuse.
            EvtQueue* queue = reader->queue;
            queue->lock.Enter();
            RecycleNode(queue, node);
            queue->lock.Leave();
            continue;
        }
        u8* p = node->Data() + node->readPos;
        u32 fullId, count;
        u64 stamp;
        ReadHeader(p, &fullId, &count, &stamp);
        reader->lastStart = node->readPos;
        node->readPos = Align4(node->readPos + EVT_QUEUE_HEADER_BYTES + count);
        u64 now = TimeGetPerfCounter();
        u64 ms = now > stamp ? TimePerfCounterToMs(now - stamp) : 0;
        u32 ageMs = ms > 0xFFFFFFFFu ? 0xFFFFFFFFu : u32(ms);
        __atomic_add_fetch(&s_latency, ageMs, __ATOMIC_RELAXED);
        __atomic_add_fetch(&s_read, 1, __ATOMIC_RELAXED);
        if (id)
            *id = fullId & ~SOURCE_FLAG;
        if (source)
            *source = (fullId & SOURCE_FLAG) != 0;
        if (bytes)
            *bytes = count;
        if (age)
            *age = ageMs;
        return p + EVT_QUEUE_HEADER_BYTES;
    }
}

void EvtQueueUnread(EvtQueueReader* reader, u32 id, u32 bytes, bool source) {
    EvtQueueNode* node = reader->nodes.Head();
    ASSERT(node);
    if (!node)
        return;
    ASSERT_TEXT(int(bytes + EVT_QUEUE_HEADER_BYTES) <= int(node->readPos),
                "(int)(bytes + sizeof(Hdr)) <= node->curr - node->data");
    if (bytes + EVT_QUEUE_HEADER_BYTES > node->readPos || reader->lastStart >= node->readPos)
        return;
    u32 hdrId, hdrBytes;
    u64 stamp;
    ReadHeader(node->Data() + reader->lastStart, &hdrId, &hdrBytes, &stamp);
    u32 wantId = id | (source ? SOURCE_FLAG : 0);
    ASSERT_TEXT(hdrId == wantId && hdrBytes == bytes, "hdr->id == id && hdr->bytes == bytes");
    if (hdrId != wantId || hdrBytes != bytes)
        return;
    node->readPos = reader->lastStart;
}

void EvtQueueReaderRelease(EvtQueueReader* reader) {
    EvtQueue* queue = reader->queue;
    queue->lock.Enter();
    while (EvtQueueNode* node = reader->nodes.Tail()) {
        if (node->readPos >= node->writePos)
            RecycleNode(queue, node);
        else
            queue->nodes.LinkHead(node);
    }
    const bool keep = !queue->idleReader;
    if (keep)
        queue->idleReader = reader;
    queue->lock.Leave();
    if (!keep)
        delete reader;
}

EvtQueueStats EvtQueueGetStats() {
    return {__atomic_load_n(&s_posted, __ATOMIC_RELAXED), __atomic_load_n(&s_read, __ATOMIC_RELAXED),
            __atomic_load_n(&s_latency, __ATOMIC_RELAXED)};
}

void EvtQueueResetStats() {
    __atomic_store_n(&s_posted, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&s_read, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&s_latency, 0, __ATOMIC_RELAXED);
}
