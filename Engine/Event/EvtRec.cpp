// Event recording: the stream format ("rtve", the writer's build id, then one record per event),
// the recorder that buffers records and writes them to a rolling file or a live sink, and the
// playback source that reads such a stream back into a context's receive queue.
#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/AsyncFile.h"
#include "Core/Platform/File.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Path.h"
#include "Core/Platform/Thread.h"
#include "Core/Platform/Time.h"
#include "Engine/Event/EvtPriv.h"
#include "Services/Path/Path.h"

#include <atomic>
#include <new>

namespace {

constexpr u32 VAR = EVT_SIZE_VAR;
constexpr u32 DEFAULT_BUILD_ID = 38569;

// Bytes per id; VAR: the count travels in the record.
constexpr u32 s_sizeof[EVENT_IDS] = {
    4,   8,   8,  16, VAR, 4,  0,  16, 0,  0,   // 0-9
    0,   12,  12, VAR, 0,  VAR, 16, 12, VAR, 0,  // 10-19
    12,  VAR, 4,  16, 16,  0,  24, 24, 0,  24,  // 20-29
    24,  24,  8,  VAR, 0,  0,  0,  0,  12, 0,   // 30-39
    0,   8,   12, 12, 12,  12, 12, 4,  8,       // 40-48
};

std::atomic<u32> s_buildId{DEFAULT_BUILD_ID};
std::atomic<u32> s_openFiles{0};
std::atomic<u64> s_neverRecord{0};  // bit per id
std::atomic<u64> s_neverRecordMessage{0};  // bit per EVENT_MESSAGE type

u32 RoundUp1024(u32 n) {
    return (n + 1023) & ~1023u;
}

void WriteHeader(u8* out) {
    out[0] = 'r';
    out[1] = 't';
    out[2] = 'v';
    out[3] = 'e';
    EvtDataSetU32(out + 4, 0, s_buildId.load());
}

}  // namespace

u32 EvtGetEventSize(u32 id) {
    return id < EVENT_IDS ? s_sizeof[id] : 0;
}

void EvtSetNeverRecord(u32 id, bool never) {
    ASSERT(id < EVENT_IDS);
    if (id >= EVENT_IDS)
        return;
    if (never)
        s_neverRecord.fetch_or(1ull << id);
    else
        s_neverRecord.fetch_and(~(1ull << id));
}

bool EvtIsNeverRecord(u32 id) {
    return id < EVENT_IDS && ((s_neverRecord.load() >> id) & 1);
}

void EvtSetNeverRecordMessage(u32 type, bool never) {
    ASSERT(type < 64);
    if (type >= 64)
        return;
    if (never)
        s_neverRecordMessage.fetch_or(1ull << type);
    else
        s_neverRecordMessage.fetch_and(~(1ull << type));
}

bool EvtIsNeverRecordMessage(u32 type) {
    return type < 64 && ((s_neverRecordMessage.load() >> type) & 1);
}

void EvtSetRecordingBuildId(u32 buildId) {
    s_buildId.store(buildId);
}

u32 EvtGetRecordingBuildId() {
    return s_buildId.load();
}

void EvtRecordResetForTests() {
    s_neverRecord.store(0);
    s_neverRecordMessage.store(0);
    s_buildId.store(DEFAULT_BUILD_ID);
}

namespace Event {

u32 RecordGetOpenFiles() {
    return s_openFiles.load();
}

struct CIRecord::SShared {
    std::atomic<u32> refs{1};
    std::atomic<u32> pendingWrites{0};
    std::atomic<bool> closed{false};

    void AddRef() { refs.fetch_add(1); }
    void Release() {
        if (refs.fetch_sub(1) == 1)
            delete this;
    }
};

// One queued write: owns its buffer until the write is reported.
class CIRecord::CWriteNotify final : public IFileAsyncNotify {
public:
    CWriteNotify(SShared* shared, u8* buffer) : m_shared(shared), m_buffer(buffer) {
        m_shared->AddRef();
    }
    void OnRead(IFileAsync*, u32, u64, u32, void*) override {}
    void OnWrite(IFileAsync*, u32, u64, u32, void*) override {
        MemFree(m_buffer);
        SShared* shared = m_shared;
        delete this;
        shared->pendingWrites.fetch_sub(1);
        shared->Release();
    }
    void OnCloseAsync(IFileAsync*, u32, u64) override {}
    void OnSequence(IFileAsync*, u32) override {}

private:
    SShared* m_shared;
    u8* m_buffer;
};

// The final request: runs once every write before it has retired, closes the file and deletes
// it, so that a clean end leaves no recording behind.
class CIRecord::CCloseNotify final : public IFileAsyncNotify {
public:
    CCloseNotify(SShared* shared, const wchar* path) : m_shared(shared) {
        m_shared->AddRef();
        StrCopy(m_path, path, arrsize(m_path));
    }
    void OnRead(IFileAsync*, u32, u64, u32, void*) override {}
    void OnWrite(IFileAsync*, u32, u64, u32, void*) override {}
    void OnCloseAsync(IFileAsync*, u32, u64) override {}
    void OnSequence(IFileAsync* file, u32) override {
        file->Close();
        FileDelete(m_path);
        s_openFiles.fetch_sub(1);
        SShared* shared = m_shared;
        delete this;
        shared->closed.store(true);
        shared->Release();
    }

private:
    SShared* m_shared;
    wchar m_path[260];
};

CIRecord::CIRecord() : m_shared(new SShared), m_chunks(LIST_LINK_OFFSET(RecordChunk, link)) {}

CIRecord::~CIRecord() {
    if (m_file) {
        m_file->InsertSequence(new CCloseNotify(m_shared, m_path), nullptr);
        m_file = nullptr;
        // A write the disk never finishes must not hold the context's end for good.
        const u32 start = TimeGetTime();
        u32 waited = 0;
        while (!m_shared->closed.load()) {
            waited = TimeGetTime() - start;
            if (waited >= CLOSE_WAIT_MS) {
                LogWrite(LOG_ERROR,
                         "EvtRec: '%S' not closed after %u ms (%u writes pending); going on",
                         m_path, waited, m_shared->pendingWrites.load());
                break;
            }
            ThreadSleep(10);
        }
    }
    m_shared->Release();
    while (RecordChunk* chunk = m_chunks.Head()) {
        chunk->~RecordChunk();
        MemFree(chunk);
    }
}

u32 CIRecord::GetPendingWrites() const {
    return m_shared->pendingWrites.load();
}

bool CIRecord::Open(const wchar* path) {
    ASSERT(path);
    ASSERT(!m_file);
    if (!path || m_file)
        return false;
    if (PathIsRelative(path)) {
        wchar dir[260];
        PathGetExeDirectory(dir, arrsize(dir));
        PathCombine(m_path, dir, path, arrsize(m_path));
    } else {
        StrCopy(m_path, path, arrsize(m_path));
    }
    u32 error = 0;
    m_file = FileAsyncOpen(m_path, FILE_OPEN_WRITE | FILE_OPEN_SHARED_READ, FILE_OPEN_CREATE_ALWAYS,
                           &error, nullptr);
    if (!m_file) {
        LogWrite(LOG_ERROR, "EvtRec: unable to open '%S' (%u)", m_path, error);
        return false;
    }
    m_fileOffset = 0;
    s_openFiles.fetch_add(1);
    return true;
}

void CIRecord::SetMaxBuffered(u32 bytes) {
    ASSERT(bytes > FILE_FLUSH_CHUNK_SIZE);
    if (bytes > FILE_FLUSH_CHUNK_SIZE)
        m_maxBuffered = bytes;
}

u8* CIRecord::Reserve(u32 bytes) {
    RecordChunk* last = m_chunks.Tail();
    if (!last || last->capacity - last->used < bytes) {
        u32 capacity = RoundUp1024(bytes > CHUNK_MIN_BYTES ? bytes : CHUNK_MIN_BYTES);
        last = new (MemAlloc(RecordChunk::DATA_OFFSET + capacity)) RecordChunk();
        last->capacity = capacity;
        last->used = 0;
        m_chunks.LinkTail(last);
    }
    u8* out = last->Bytes() + last->used;
    last->used += bytes;
    m_buffered += bytes;
    return out;
}

bool CIRecord::Record(u32 id, u32 bytes, const void* data, bool live) {
    ASSERT(id < HDR_ID_FLAG_SOURCE);
    ASSERT_TEXT(id < EVENT_IDS, "id < arrsize(s_sizeof)");
    if (id >= EVENT_IDS)
        return false;
    ASSERT(s_sizeof[id] == (unsigned)-1 || s_sizeof[id] == bytes);
    ASSERT(bytes <= EVT_MAX_EVENT_BYTES);
    if ((s_sizeof[id] != VAR && s_sizeof[id] != bytes) || bytes > EVT_MAX_EVENT_BYTES)
        return false;
    // Events that carry credentials or tokens stay out of every recording.
    if (EvtIsNeverRecord(id))
        return false;
    if (id == EVENT_MESSAGE && bytes >= EVENT_MESSAGE_HEADER_BYTES &&
        EvtIsNeverRecordMessage(EvtDataU32(data, 1)))
        return false;
    bool var = s_sizeof[id] == VAR;
    u32 size = 1 + bytes + (var ? 2 : 0);
    if (m_buffered + size > FILE_FLUSH_CHUNK_SIZE)
        FlushToFile(false);
    if (u64(m_buffered) + size > WARN_SIZE && !m_sizeWarned) {
        m_sizeWarned = true;
        LogWrite(LOG_DEBUG, "%s: EventQueue recording size exceeds %u", "Event::CIRecord::Record",
                 WARN_SIZE);
    }
    if (u64(m_buffered) + size > m_maxBuffered) {
        LogWrite(LOG_ERROR, "%s: EventQueue recording size of %u bytes exceeds maximum %u",
                 "Event::CIRecord::Record", m_buffered + size, m_maxBuffered);
        return false;
    }
    u8* out = Reserve(size);
    *out++ = u8(id | (live ? HDR_ID_FLAG_SOURCE : 0));
    if (var) {
        *out++ = u8(bytes);
        *out++ = u8(bytes >> 8);
    }
    MemCopy(out, data, bytes);
    return true;
}

void CIRecord::FreeChunksButFirst() {
    RecordChunk* first = m_chunks.Head();
    while (RecordChunk* chunk = m_chunks.Tail()) {
        if (chunk == first)
            break;
        chunk->~RecordChunk();
        MemFree(chunk);
    }
    if (first)
        first->used = 0;
    m_buffered = 0;
}

void CIRecord::FlushToFile(bool wait) {
    if (!m_file || !m_buffered)
        return;
    if (m_fileOffset > RECORD_HEADER_BYTES && m_fileOffset + m_buffered >= FILE_WRAP_SIZE) {
        // Start again right after the header: the file never reaches the wrap size.
        m_file->CloseAsync(RECORD_HEADER_BYTES, nullptr, nullptr);
        m_fileOffset = RECORD_HEADER_BYTES;
    }
    u32 header = m_fileOffset == 0 ? RECORD_HEADER_BYTES : 0;
    u32 size = m_buffered + header;
    u8* buffer = static_cast<u8*>(MemAlloc(RoundUp1024(size)));
    u8* out = buffer;
    if (header) {
        WriteHeader(out);
        out += header;
    }
    for (RecordChunk* chunk : m_chunks) {
        MemCopy(out, chunk->Bytes(), chunk->used);
        out += chunk->used;
    }
    FreeChunksButFirst();
    if (wait)
        WaitForWrites();
    m_shared->pendingWrites.fetch_add(1);
    m_file->Write(m_fileOffset, buffer, size, new CWriteNotify(m_shared, buffer), nullptr);
    // The flush step after the write (it holds later writes until it has run).
    m_file->CloseAsync(nullptr, nullptr);
    m_fileOffset += size;
}

void CIRecord::WaitForWrites() {
    while (m_shared->pendingWrites.load())
        ThreadSleep(10);
}

void CIRecord::FlushTo(IEvtSendStream* stream) {
    ASSERT(stream);
    if (!stream)
        return;
    if (!m_headerSent) {
        u8 header[RECORD_HEADER_BYTES];
        WriteHeader(header);
        stream->Write(RECORD_HEADER_BYTES, header);
        m_headerSent = true;
    }
    for (RecordChunk* chunk : m_chunks) {
        if (chunk->used)
            stream->Write(chunk->used, chunk->Bytes());
    }
    FreeChunksButFirst();
}

}  // namespace Event

// ---------------------------------------------------------------------------------------------
// Playback source over recording bytes
// ---------------------------------------------------------------------------------------------
namespace {

// Fills the receive queue a slice at a time, so that a long recording is not held twice.
constexpr u32 PLAYBACK_SLICE_BYTES = 256 * 1024;

class CRecordingSource final : public IEvtRecvStream {
public:
    CRecordingSource(const void* bytes, u32 count)
        : m_data(count ? static_cast<u8*>(MemDup(bytes, count)) : nullptr), m_count(count) {}
    ~CRecordingSource() override { MemFree(m_data); }

    void Attach(EvtContext* context) override {
        m_queue = EvtContextGetReceiveQueue(context);
        if (m_count < Event::RECORD_HEADER_BYTES || m_data[0] != 'r' || m_data[1] != 't' ||
            m_data[2] != 'v' || m_data[3] != 'e') {
            LogWrite(LOG_ERROR, "EvtPlayback: not an event recording (%u bytes)", m_count);
            m_pos = m_count;
            return;
        }
        u32 build = EvtDataU32(m_data + 4, 0);
        if (build != EvtGetRecordingBuildId())
            LogWrite(LOG_DEBUG, "EvtPlayback: recording of build %u played by build %u", build,
                     EvtGetRecordingBuildId());
        m_pos = Event::RECORD_HEADER_BYTES;
        Fill(0);
    }

    u32 Update(u32 bytesWaiting) override {
        Fill(bytesWaiting);
        return m_pos < m_count ? 1 : 0;
    }

private:
    void Fill(u32 waiting) {
        while (m_pos < m_count && waiting < PLAYBACK_SLICE_BYTES) {
            u32 at = m_pos;
            u32 head = m_data[at++];
            u32 id = head & ~Event::HDR_ID_FLAG_SOURCE;
            bool live = (head & Event::HDR_ID_FLAG_SOURCE) != 0;
            u32 size = EvtGetEventSize(id);
            if (id >= EVENT_IDS) {
                Stop("unknown event id", id);
                return;
            }
            if (size == EVT_SIZE_VAR) {
                if (m_count - at < 2) {
                    Stop("truncated record", id);
                    return;
                }
                size = u32(m_data[at]) | u32(m_data[at + 1]) << 8;
                at += 2;
            }
            if (m_count - at < size) {
                Stop("truncated record", id);
                return;
            }
            if (!EvtQueuePostFrom(m_queue, id, size, m_data + at, live)) {
                m_pos = m_count;  // the queue is closed
                return;
            }
            m_pos = at + size;
            waiting += EVT_QUEUE_HEADER_BYTES + size;
        }
    }

    void Stop(const char* why, u32 id) {
        LogWrite(LOG_ERROR, "EvtPlayback: %s (event %u at byte %u); playback ends", why, id, m_pos);
        m_pos = m_count;
    }

    u8* m_data;
    u32 m_count;
    u32 m_pos = 0;
    EvtQueue* m_queue = nullptr;
};

}  // namespace

IEvtRecvStream* EvtRecordingSourceCreate(const void* bytes, u32 count) {
    ASSERT(bytes || !count);
    return new CRecordingSource(bytes, count);
}
