// Engine/Event/EvtPriv.h
// The inside of the event module: the context record, the queue, the handler and timer records
// and the recorder. Only the module's own sources (and its tests) include this.
#pragma once

#include "Core/Basics/String.h"
#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Core/Collections/List.h"
#include "Core/Platform/Sync.h"
#include "Engine/Event/Event.h"
#include "Services/PriQ/PriQ.h"
#include "Services/SpareList/SpareList.h"

#include <atomic>

class IFileAsync;

// ---------------------------------------------------------------------------------------------
// Queue
// ---------------------------------------------------------------------------------------------
constexpr u32 EVT_QUEUE_HEADER_BYTES = 16;  // {u16 id, u16 bytes, u32 0, u64 perf counter}

struct EvtQueueNode {
    TLink<EvtQueueNode> link;
    u32 readPos;
    u32 writePos;
    u32 dataSize;
    u8* Data() { return reinterpret_cast<u8*>(this) + DATA_OFFSET; }
    static constexpr u32 DATA_OFFSET = 48;
};
static_assert(sizeof(EvtQueueNode) <= EvtQueueNode::DATA_OFFSET);

struct EvtQueue {
    EvtQueue();
    ~EvtQueue();
    u32 flags = 0;  // EVT_QUEUE_CLOSED, EVT_QUEUE_SOURCE
    TList<EvtQueueNode> nodes;
    TList<EvtQueueNode> freeNodes;
    CCritSect lock;
};
enum : u32 {
    EVT_QUEUE_CLOSED = 0x1,
    EVT_QUEUE_SOURCE = 0x2,
};

struct EvtQueueReader {
    EvtQueue* queue;
    TList<EvtQueueNode> nodes;
    u32 lastStart;  // where the entry read last starts in the head node
};

// ---------------------------------------------------------------------------------------------
// Handlers and timers
// ---------------------------------------------------------------------------------------------
struct EvtHandlerRecord {
    u32 mark;  // 0 handler, 1 dispatch cursor
    EvtHandler handler;
    i32 priority;
    TLink<EvtHandlerRecord> link;
    u32 declineBits[EVT_DECLINE_CHANNELS / 32];
};

struct EvtTimerRecord {
    EvtHandler handler;
    u64 param;
    u32 addedAt;       // context ms
    CPriority fireAt;  // context ms, the queue's key
};

// ---------------------------------------------------------------------------------------------
// Recorder
// ---------------------------------------------------------------------------------------------
namespace Event {

constexpr u32 FILE_FLUSH_CHUNK_SIZE = 0x80000;
constexpr u32 FILE_WRAP_SIZE = 52428800;
constexpr u32 WARN_SIZE = 60000000;
constexpr u32 CHUNK_MIN_BYTES = 65536;
constexpr u32 RECORD_HEADER_BYTES = 8;  // "rtve", u32 build id
constexpr u32 HDR_ID_FLAG_SOURCE = 0x80;

// Recording files open now (any thread).
u32 RecordGetOpenFiles();


struct RecordChunk {
    TLink<RecordChunk> link;
    u32 capacity;
    u32 used;
    u8* Bytes() { return reinterpret_cast<u8*>(this) + DATA_OFFSET; }
    static constexpr u32 DATA_OFFSET = 32;
};
static_assert(sizeof(RecordChunk) <= RecordChunk::DATA_OFFSET);

class CIRecord {
public:
    CIRecord();
    // Closes the recording: waits for the writes and deletes the file.
    ~CIRecord();
    CIRecord(const CIRecord&) = delete;
    CIRecord& operator=(const CIRecord&) = delete;

    // Opens the rolling file (relative paths are taken from the executable's folder).
    bool Open(const wchar* path);
    void SetMaxBuffered(u32 bytes);
    // True when recorded. Asserts "id < HDR_ID_FLAG_SOURCE", "id < arrsize(s_sizeof)" and the size.
    bool Record(u32 id, u32 bytes, const void* data, bool live);
    // Sends the buffered bytes (the header first, once) to the sink. Asserts "stream".
    void FlushTo(IEvtSendStream* stream);
    // Writes the buffered bytes to the file (when one is open).
    void FlushToFile(bool wait);

    u32 GetBuffered() const { return m_buffered; }
    u64 GetFileOffset() const { return m_fileOffset; }
    u32 GetPendingWrites() const { return m_pendingWrites.load(); }
    bool HasFile() const { return m_file != nullptr; }
    void WaitForWrites();

private:
    class CWriteNotify;
    friend class CWriteNotify;
    u8* Reserve(u32 bytes);
    void FreeChunksButFirst();

    std::atomic<u32> m_pendingWrites{0};
    bool m_headerSent = false;
    bool m_sizeWarned = false;
    IFileAsync* m_file = nullptr;
    u64 m_fileOffset = 0;
    u32 m_buffered = 0;
    u32 m_maxBuffered = 0xFFFFFFFF;
    TList<RecordChunk> m_chunks;
    wchar m_path[260] = {};
};

}  // namespace Event

// ---------------------------------------------------------------------------------------------
// Context
// ---------------------------------------------------------------------------------------------
struct EvtContext {
    EvtContext();
    ~EvtContext();

    TLink<EvtContext> link;
    TList<EvtContext> children;
    EvtContext* parent = nullptr;
    u32 mapId = 0;
    std::atomic<u32> flags{0};
    PropContext* property = nullptr;
    TList<EvtHandlerRecord> handlers[EVENTS];
    TSpareList<EvtHandlerRecord> handlerSpare;
    TList<EvtHandlerRecord> removedHandlers;  // removed during a dispatch, freed after it
    u32 dispatchDepth = 0;
    EvtQueue liveQueue;
    EvtQueue receiveQueue;
    TPriQ<EvtTimerRecord> timers;
    TArray<EvtTimerRecord*> timersAddedWhileFiring;
    bool firingTimers = false;
    u32 frameBeginResult[2] = {};
    u32 frameResult[3] = {0, 0, EVT_FRAME_RESULT_NONE};
    u32 lastTick = 0;
    u32 tickBase = 0;
    u32 contextTime = 0;
    u32 contextTimeBase = 0;
    f32 busyFraction = 0;
    u64 busyAccumulator = 0;
    u64 startSystemTime = 0;
    u32 rateTick = 0;
    u32 frameBeginResult2 = 0;
    u32 latencyAverage = 0;
    u32 latencyThreshold = 0;
    IEvtRecvStream* recvStream = nullptr;
    IEvtSendStream* sendStream = nullptr;
    Event::CIRecord* streamRecorder = nullptr;
    CCritSect markerLock;
    TArray<u32> markerBits;
    u32 waitMarker = 0;
    u32 markerWaitStart = 0;  // tick at which the wait for waitMarker began
    bool markerWaiting = false;
    Event::CIRecord* fileRecorder = nullptr;
    wchar filePath[260] = {};
    TString<wchar> currentEvents;

    u32 Flags() const { return flags.load(std::memory_order_relaxed); }
    void SetFlags(u32 bits) { flags.fetch_or(bits, std::memory_order_relaxed); }
    void ClearFlags(u32 bits) { flags.fetch_and(~bits, std::memory_order_relaxed); }
};

// Handler lists (EvtDispatch.cpp).
void EvtDispatchToHandlers(EvtContext* context, u32 id, u32 mode, u32 bytes, const void* data,
                           u32* result);
void EvtHandlersRelease(EvtContext* context);
void EvtTimersFire(EvtContext* context, u32 now);
void EvtTimersRelease(EvtContext* context);
