// Services/Archive3/ArchiveStream.cpp
#include "Services/Archive3/ArchiveStream.h"

#include "Core/Basics/Assert.h"
#include "Core/Platform/Sync.h"
#include "Services/Archive3/Archive.h"
#include "Services/File3/ArchiveName.h"
#include "Services/LoadHandle/LoadHandle.h"
#include "Services/SerialLoader/SerialWorker.h"

#include <atomic>
#include <vector>

namespace {

struct StreamRead {
    CSerialWorkItem item;
    CArchiveStream* stream;
    u32 fileId;
    u8 streamId;
    u32 offset;
    u32 bytes;
    CLoadHandle* handle;
    u32 priority;
};

class CArchiveStreamImpl final : public CArchiveStream {
public:
    explicit CArchiveStreamImpl(CArchive* archive) : CArchiveStream(archive) {}

    void Queue(StreamRead* read) {
        m_lock.Enter();
        if (m_throttled && read->priority > 0) {
            m_held.push_back(read);
            m_lock.Leave();
            return;
        }
        m_lock.Leave();
        SerialLoaderEnqueue(&read->item, read->priority);
    }

    void Throttle(bool throttled) {
        std::vector<StreamRead*> release;
        m_lock.Enter();
        m_throttled = throttled;
        if (!throttled)
            release.swap(m_held);
        m_lock.Leave();
        for (StreamRead* r : release)
            SerialLoaderEnqueue(&r->item, r->priority);
    }

    bool Throttled() const {
        m_lock.Enter();
        const bool t = m_throttled;
        m_lock.Leave();
        return t;
    }

    static void Run(void* param) {
        StreamRead* read = static_cast<StreamRead*>(param);
        CArchiveStreamImpl* self = static_cast<CArchiveStreamImpl*>(read->stream);
        CLoadHandle* handle = read->handle;
        if (handle->Start()) {
            u32 got = 0;
            const bool ok = self->m_archive->ReadRange(read->fileId, read->streamId, read->offset,
                                                      read->bytes, handle->GetBuffer(), nullptr,
                                                      &got);
            if (!ok) {
                wchar name[ARCHIVE_NAME_CHARS];
                MakeArchiveFileName(read->fileId, read->streamId, name);
                handle->Fail(name);
            }
            handle->Complete();
        }
        handle->Release();
        self->m_pending.fetch_sub(1);
        delete read;
        self->DecRef();
    }

    std::atomic<u32> m_pending{0};

private:
    mutable CCritSect m_lock;
    bool m_throttled = false;
    std::vector<StreamRead*> m_held;
};

}  // namespace

CArchiveStream::CArchiveStream(CArchive* archive) : m_archive(archive) {
    m_archive->AddRef();
}

CArchiveStream::~CArchiveStream() {
    m_archive->DecRef();
}

bool CArchiveStream::ReadAsync(u32 fileId, u8 stream, u32 offset, u32 bytes, CLoadHandle* handle,
                               u32 priority) {
    ASSERT_TEXT(handle, "handle");
    ASSERT_TEXT(priority < SERIAL_WORKER_PRIORITIES, "priority < SERIAL_WORKER_PRIORITIES");
    if (!handle || priority >= SERIAL_WORKER_PRIORITIES)
        return false;
    ArchiveFileInfo info;
    if (!m_archive->GetFileInfo(fileId, stream, &info))
        return false;
    if (!bytes) {
        if (offset > info.size)
            return false;
        bytes = info.size - offset;
    }
    ASSERT_TEXT(bytes <= handle->GetBytes(), "bytes <= handle->GetBytes()");
    if (bytes > handle->GetBytes() || (bytes && !handle->GetBuffer()))
        return false;
    StreamRead* read = new StreamRead;
    read->item.m_proc = CArchiveStreamImpl::Run;
    read->item.m_param = read;
    read->stream = this;
    read->fileId = info.fileId;
    read->streamId = stream;
    read->offset = offset;
    read->bytes = bytes;
    read->handle = handle;
    read->priority = priority;
    handle->AddRef();
    AddRef();
    static_cast<CArchiveStreamImpl*>(this)->m_pending.fetch_add(1);
    static_cast<CArchiveStreamImpl*>(this)->Queue(read);
    return true;
}

void CArchiveStream::SetThrottle(bool throttled) {
    static_cast<CArchiveStreamImpl*>(this)->Throttle(throttled);
}

bool CArchiveStream::IsThrottled() const {
    return static_cast<const CArchiveStreamImpl*>(this)->Throttled();
}

u32 CArchiveStream::GetPending() const {
    return static_cast<const CArchiveStreamImpl*>(this)->m_pending.load();
}

CArchiveStream* ArchiveAsyncStreamingCreate(CArchive* archive) {
    ASSERT_TEXT(archive, "archive");
    if (!archive)
        return nullptr;
    CArchiveStream* stream = new CArchiveStreamImpl(archive);
    stream->AddRef();
    return stream;
}
