// Services/QueuedFile/QueuedFile.cpp
// Index: [Requests] [Jobs] [Manager]
//
// A request is in the input queue from its open until its job finishes it, then in the finished
// list until Update delivers and frees it. Its job node sits in the job queue until a kick (or
// WaitFor) takes it to the APC thread; the node then belongs to the job, which deletes it when the
// request is finished (a disk job: when its read completes). The manager's lock guards the lists,
// the counters and every request field that two threads see; the open-job counter is atomic and
// process-wide.
#include "Services/QueuedFile/QueuedFile.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Basics/Str.h"
#include "Core/Collections/List.h"
#include "Core/Platform/AsyncFile.h"
#include "Core/Platform/File.h"
#include "Core/Platform/Sync.h"
#include "Core/Platform/Thread.h"
#include "Core/Platform/ThreadPool.h"
#include "Services/Archive3/Archive.h"
#include "Services/File3/ArchiveName.h"
#include "Services/File3/FileLayer.h"

#include <atomic>

namespace {

constexpr u32 MAX_OPEN_JOBS = 2;
constexpr u32 POLL_MS = 10;

// Open jobs under way, across managers.
std::atomic<u32> s_openJobs{0};

// Counts one job more unless two are under way already.
bool TakeJobSlot() {
    u32 n = s_openJobs.load();
    while (n < MAX_OPEN_JOBS)
        if (s_openJobs.compare_exchange_weak(n, n + 1))
            return true;
    return false;
}

}  // namespace

// [Requests] ------------------------------------------------------------------------------------
struct QueuedJob;

struct QueuedRequest final : CQueuedFile {
    TLink<QueuedRequest> inputLink;
    TLink<QueuedRequest> finishedLink;
    QueuedFileState* mgr = nullptr;
    u32 selector = 0;
    u32 fileId = 0;
    u32 flags = 0;
    u8 stream = 0;
    wchar path[FILE_MAX_PATH] = {};  // empty for archive requests
    u32 error = QUEUED_FILE_ERROR_NONE;
    const void* data = nullptr;
    u32 bytes = 0;
    File::CFile* handle = nullptr;  // archive requests: the entry, data locked in it
    IFileAsync* disk = nullptr;     // disk requests: the file, data its buffer
    void* buffer = nullptr;
    IQueuedFileNotify* notify = nullptr;
    bool cancelled = false;
    std::atomic<u32> closed{0};
    QueuedJob* job = nullptr;  // while its node waits in the job queue

    bool IsDisk() const { return path[0] != 0; }
};

struct QueuedJob final : IFileAsyncNotify {
    TLink<QueuedJob> link;
    QueuedRequest* request = nullptr;

    void OnRead(IFileAsync*, u32, u64, u32 got, void* buffer) override;
    void OnWrite(IFileAsync*, u32, u64, u32, void*) override {}
    void OnCloseAsync(IFileAsync*, u32, u64) override {}
    void OnSequence(IFileAsync*, u32) override {}
};

struct QueuedFileState {
    mutable CCritSect lock;
    TList<QueuedRequest> finished{LIST_LINK_OFFSET(QueuedRequest, finishedLink)};
    TList<QueuedRequest> inputQueue{LIST_LINK_OFFSET(QueuedRequest, inputLink)};
    TList<QueuedJob> jobQueue{LIST_LINK_OFFSET(QueuedJob, link)};
    u32 unfinishedCount = 0;
    u32 finishedCount = 0;
    bool shutdown = false;
    u32 threadId = 0;
    QueuedRequest* waitingFor = nullptr;
    // Signalled when waitingFor finishes, and on every finish during shutdown.
    CEvent event{false, true};

    void Finish(QueuedJob* job, u32 error, u32 bytes, const void* data);
    void Kick();
    void Close(QueuedRequest* request);
    static void StartJob(QueuedJob* job);
    static void RunJob(u64 param);
    void ArchiveJob(QueuedJob* job);
    void DiskJob(QueuedJob* job);
};

void CQueuedFile::Cancel() {
    QueuedRequest* self = static_cast<QueuedRequest*>(this);
    CLockGuard lock(self->mgr->lock);
    self->cancelled = true;
    self->notify = nullptr;
}

// [Jobs] ----------------------------------------------------------------------------------------
void QueuedFileState::StartJob(QueuedJob* job) {
    ThreadQueueApc(RunJob, reinterpret_cast<u64>(job));
}

// The APC thread.
void QueuedFileState::RunJob(u64 param) {
    QueuedJob* job = reinterpret_cast<QueuedJob*>(param);
    QueuedFileState* self = job->request->mgr;
    if (job->request->IsDisk())
        self->DiskJob(job);
    else
        self->ArchiveJob(job);
}

void QueuedFileState::ArchiveJob(QueuedJob* job) {
    QueuedRequest* r = job->request;
    bool stop;
    {
        CLockGuard guard(lock);
        stop = shutdown || r->cancelled;
    }
    u32 error = QUEUED_FILE_ERROR_CANCELLED;
    u32 bytes = 0;
    const void* data = nullptr;
    if (!stop) {
        error = QUEUED_FILE_ERROR_NONE;
        // Only the default routing exists; other selectors name no archive.
        File::CFile* handle =
            r->selector ? nullptr : FileArchiveOpen(nullptr, r->fileId, r->stream, r->flags, &error);
        if (handle && error) {
            handle->DecRef();
            handle = nullptr;
        }
        if (!handle && !error)
            error = QUEUED_FILE_ERROR_NO_FILE;
        if (handle) {
            data = File::Lock(handle, &bytes);
            // A damaged entry has no content to hand out.
            if (!data)
                error = QUEUED_FILE_ERROR_NO_FILE;
            // The request owns the handle from here; Close gives both back.
            r->handle = handle;
        }
    }
    s_openJobs.fetch_sub(1);
    Finish(job, error, bytes, data);
}

void QueuedFileState::DiskJob(QueuedJob* job) {
    QueuedRequest* r = job->request;
    bool stop;
    {
        CLockGuard guard(lock);
        stop = shutdown || r->cancelled;
    }
    if (stop) {
        s_openJobs.fetch_sub(1);
        Finish(job, QUEUED_FILE_ERROR_CANCELLED, 0, nullptr);
        return;
    }
    u32 error = FILE_ERROR_NONE;
    u64 size = 0;
    IFileAsync* file = FileAsyncOpen(r->path, FILE_OPEN_READ | FILE_OPEN_SHORT_READ,
                                     FILE_OPEN_EXISTING, &error, &size);
    if (!file) {
        s_openJobs.fetch_sub(1);
        Finish(job, error ? error : QUEUED_FILE_ERROR_NO_FILE, 0, nullptr);
        return;
    }
    void* buffer = size < QUEUED_FILE_MAX_BYTES ? MemHeapAlloc(u32(size ? size : 1)) : nullptr;
    if (!buffer) {
        file->Close();
        s_openJobs.fetch_sub(1);
        Finish(job, QUEUED_FILE_ERROR_TOO_LARGE, 0, nullptr);
        return;
    }
    r->disk = file;
    r->buffer = buffer;
    s_openJobs.fetch_sub(1);
    if (!size) {
        Finish(job, QUEUED_FILE_ERROR_NONE, 0, buffer);
        return;
    }
    // The read finishes the request on the File pool; nothing here touches it afterwards.
    file->Read(0, buffer, u32(size), job, nullptr);
}

// A File-pool thread. A file cut short meanwhile gives the bytes that were there.
void QueuedJob::OnRead(IFileAsync*, u32, u64, u32 got, void* buffer) {
    request->mgr->Finish(this, QUEUED_FILE_ERROR_NONE, got, buffer);
}

// Any thread: the job's end. Deletes the node.
void QueuedFileState::Finish(QueuedJob* job, u32 error, u32 bytes, const void* data) {
    QueuedRequest* file = job->request;
    delete job;
    ASSERT(file);
    if (!file)
        return;
    CLockGuard guard(lock);
    file->error = error;
    file->bytes = error ? 0 : bytes;
    file->data = error ? nullptr : data;
    inputQueue.Unlink(file);
    --unfinishedCount;
    ++finishedCount;
    if (file == waitingFor) {
        finished.LinkHead(file);
        event.Set();
    } else {
        finished.LinkTail(file);
        if (shutdown)
            event.Set();
    }
}

void QueuedFileState::Kick() {
    QueuedJob* job = nullptr;
    {
        CLockGuard guard(lock);
        job = jobQueue.Head();
        if (!job || !TakeJobSlot())
            return;
        jobQueue.Unlink(job);
        job->request->job = nullptr;
    }
    StartJob(job);
}

// Once per request: the exchange keeps a second close out.
void QueuedFileState::Close(QueuedRequest* r) {
    if (r->closed.exchange(1))
        return;
    if (r->disk) {
        // The read has reported; let it retire before the file goes.
        r->disk->WaitAll();
        r->disk->Close();
        r->disk = nullptr;
    }
    if (r->buffer) {
        MemFree(r->buffer);
        r->buffer = nullptr;
    }
    if (r->handle) {
        File::Unlock(r->handle, r->data);
        r->handle->DecRef();
        r->handle = nullptr;
    }
    r->data = nullptr;
}

// [Manager] -------------------------------------------------------------------------------------
CQueuedFileMgr::CQueuedFileMgr() : m_state(new QueuedFileState) {
    m_state->threadId = ThreadGetCurrentId();
}

CQueuedFileMgr::~CQueuedFileMgr() {
    Shutdown();
    delete m_state;
}

CQueuedFile* CQueuedFileMgr::OpenById(u32 selector, u32 fileId, u8 stream, u32 flags,
                                      IQueuedFileNotify* notify) {
    QueuedFileState* s = m_state;
    QueuedRequest* r = nullptr;
    QueuedJob* job = nullptr;
    {
        CLockGuard guard(s->lock);
        if (!s->shutdown) {
            r = new QueuedRequest;
            r->mgr = s;
            r->selector = selector;
            r->fileId = fileId;
            r->stream = stream;
            r->flags = flags;
            r->notify = notify;
            job = new QueuedJob;
            job->request = r;
            r->job = job;
            s->inputQueue.LinkTail(r);
            ++s->unfinishedCount;
            s->jobQueue.LinkTail(job);
        }
    }
    if (!r) {
        if (notify)
            notify->OnQueuedFileError(QUEUED_FILE_ERROR_CANCELLED);
        return nullptr;
    }
    s->Kick();
    return r;
}

CQueuedFile* CQueuedFileMgr::OpenByName(const wchar* path, IQueuedFileNotify* notify) {
    ASSERT(path);
    u8 stream = 0;
    if (path) {
        if (const u32 id = ExtractArchiveFileId(path, &stream))
            return OpenById(0, id, stream, QUEUED_FILE_OPEN_FLAGS, notify);
    }
    QueuedFileState* s = m_state;
    bool shutdown;
    {
        CLockGuard guard(s->lock);
        shutdown = s->shutdown;
    }
    if (shutdown) {
        if (notify)
            notify->OnQueuedFileError(QUEUED_FILE_ERROR_CANCELLED);
        return nullptr;
    }
    wchar full[FILE_MAX_PATH];
    if (!path || !PathGetFullPath(path, FILE_MAX_PATH, full) || !full[0]) {
        if (notify)
            notify->OnQueuedFileError(QUEUED_FILE_ERROR_NO_FILE);
        return nullptr;
    }
    QueuedRequest* r = new QueuedRequest;
    r->mgr = s;
    r->flags = QUEUED_FILE_OPEN_FLAGS;
    r->notify = notify;
    StrCopy(r->path, full, FILE_MAX_PATH);
    QueuedJob* job = new QueuedJob;
    job->request = r;
    r->job = job;
    {
        CLockGuard guard(s->lock);
        s->inputQueue.LinkTail(r);
        ++s->unfinishedCount;
        s->jobQueue.LinkTail(job);
    }
    s->Kick();
    return r;
}

void CQueuedFileMgr::Update() {
    QueuedFileState* s = m_state;
    ASSERT_TEXT(s->threadId == ThreadGetCurrentId(), "m_threadId == ThreadGetCurrentId()");
    for (;;) {
        QueuedRequest* r;
        bool silent;
        IQueuedFileNotify* notify;
        {
            CLockGuard guard(s->lock);
            r = s->finished.Head();
            if (!r)
                break;
            s->finished.Unlink(r);
            --s->finishedCount;
            ASSERT_TEXT(!r->inputLink.IsLinked(), "!m_inputQueue.IsLinked(queuedFile)");
            silent = s->shutdown || r->cancelled;
            notify = r->notify;
        }
        if (!silent) {
            ASSERT_TEXT(!r->closed.load(), "!queuedFile->m_closed");
            if (notify) {
                if (r->error == QUEUED_FILE_ERROR_NONE)
                    notify->OnQueuedFileLoaded(r->bytes, r->data);
                else
                    notify->OnQueuedFileError(r->error);
            }
        } else if (notify) {
            notify->OnQueuedFileError(QUEUED_FILE_ERROR_CANCELLED);
        }
        s->Close(r);
        delete r;
    }
    s->Kick();
}

void CQueuedFileMgr::WaitFor(CQueuedFile* request) {
    QueuedFileState* s = m_state;
    ASSERT_TEXT(s->threadId == ThreadGetCurrentId(), "m_threadId == ThreadGetCurrentId()");
    ASSERT_TEXT(!s->waitingFor, "!m_waitingFor");
    ASSERT(request);
    if (!request || s->waitingFor)
        return;
    QueuedRequest* r = static_cast<QueuedRequest*>(request);
    // Still queued: its job starts now, beyond the limit of two.
    QueuedJob* job = nullptr;
    {
        CLockGuard guard(s->lock);
        if (r->job) {
            job = r->job;
            s->jobQueue.Unlink(job);
            r->job = nullptr;
            s_openJobs.fetch_add(1);
        }
    }
    if (job)
        QueuedFileState::StartJob(job);
    bool finished = false;
    {
        CLockGuard guard(s->lock);
        finished = r->finishedLink.IsLinked();
        if (!finished && !r->inputLink.IsLinked())
            return;
        if (!finished)
            s->waitingFor = r;
    }
    if (finished) {
        Update();
        return;
    }
    // r may be delivered (and freed) by any of these updates: only the event says it finished.
    do {
        Update();
    } while (!s->event.Wait(POLL_MS));
    {
        CLockGuard guard(s->lock);
        s->waitingFor = nullptr;
    }
    Update();
}

CQueuedFile* CQueuedFileMgr::FirstFinished() const {
    CLockGuard guard(m_state->lock);
    for (QueuedRequest* r : m_state->finished)
        if (!r->cancelled)
            return r;
    return nullptr;
}

void CQueuedFileMgr::Shutdown() {
    QueuedFileState* s = m_state;
    ASSERT_TEXT(s->threadId == ThreadGetCurrentId(), "m_threadId == ThreadGetCurrentId()");
    {
        CLockGuard guard(s->lock);
        s->shutdown = true;
    }
    // Queued jobs now fail with 7 as they run; reads under way complete.
    for (;;) {
        {
            CLockGuard guard(s->lock);
            if (!s->inputQueue.Head())
                break;
        }
        s->Kick();
        s->event.Wait(POLL_MS);
    }
    for (;;) {
        QueuedRequest* r;
        IQueuedFileNotify* notify;
        {
            CLockGuard guard(s->lock);
            r = s->finished.Head();
            if (!r)
                break;
            s->finished.Unlink(r);
            --s->finishedCount;
            notify = r->notify;
        }
        if (notify)
            notify->OnQueuedFileError(QUEUED_FILE_ERROR_CANCELLED);
        s->Close(r);
        delete r;
    }
}

u32 CQueuedFileMgr::GetUnfinishedCount() const {
    CLockGuard guard(m_state->lock);
    return m_state->unfinishedCount;
}

u32 CQueuedFileMgr::GetFinishedCount() const {
    CLockGuard guard(m_state->lock);
    return m_state->finishedCount;
}
