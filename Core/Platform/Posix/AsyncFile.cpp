// Asynchronous files over pread/pwrite on the File pool.
//
// [state]     module state: open files, retry window, hooks
// [errors]    file error codes, disk errors, retries
// [file]      CFileAsync: queued and synchronous operations, close steps, sequence markers
// [open]      FileAsyncOpen and the in-process share modes
// [shutdown]  FileAsyncShutdown
//
// A queued read or write is posted to the File pool as a record not yet issued; the pool thread
// that takes it does the transfer and completes it in the same pass. A transfer that fails with a
// transient error is cut into pieces of at most FILE_ASYNC_PIECE_BYTES (the first piece stays
// with the record, the rest become child records linked in front of it) and issued again; the
// record is reported once, when its own piece and all its children are done.
#include "Core/Platform/AsyncFile.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Basics/String.h"
#include "Core/Basics/SystemMessage.h"
#include "Core/Collections/Array.h"
#include "Core/Platform/Error.h"
#include "Core/Platform/File.h"
#include "Core/Platform/IoConn.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Path.h"
#include "Core/Platform/Perf.h"
#include "Core/Platform/Platform.h"
#include "Core/Platform/Posix/FileUtil.h"
#include "Core/Platform/Sync.h"
#include "Core/Platform/Thread.h"
#include "Core/Platform/Time.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr u32 RETRY_WINDOW_MS = 10000;
constexpr u32 RETRY_MAX = 30;
constexpr u32 RETRY_SLEEP_MS = 10;

enum EIoFileType : u32 {
    TYPE_READ = 0,
    TYPE_WRITE = 1,
    TYPE_READ_QUEUED = 2,   // not yet issued
    TYPE_WRITE_QUEUED = 3,  // not yet issued
    TYPE_SEQUENCE = 4,
    TYPE_CLOSE = 5,
};

enum : u32 {
    ACCESS_READ = 1,
    ACCESS_WRITE = 2,
};

// Operation records of every file alive, from queueing to retirement (atomic); the event is set
// whenever the count comes back to 0. A record retires only after its notification has returned.
u32 s_liveOps = 0;
CEvent s_noLiveOps(true, false);

struct IoFileOp final : IoOp {
    IoFileOp(u32 type_, bool deferred) : IoOp(deferred), type(type_), kind(type_) {
        AtomicIncrement(&s_liveOps);
    }
    ~IoFileOp() override {
        if (AtomicDecrement(&s_liveOps) == 0)
            s_noLiveOps.Set();
    }

    u32 type;           // changes as the record is issued, by the thread that handles it
    const u32 kind;     // the type it was queued with; others read this one
    IFileAsyncNotify* notify = nullptr;
    u32 bytes = 0;       // asked for (offset: the truncation size of a close step)
    u8* buffer = nullptr;
    IoFileOp* parent = nullptr;  // a piece of a split record: the record
    u32 piecesLeft = 0;          // a split record: children still running
    u32 pieceBytes = 0;          // what this record itself transfers
    u32 delivered = 0;           // a split record: bytes moved by all its pieces
    bool split = false;
    bool ownDone = false;        // a split record: its own piece is done
    bool posted = false;         // handed to the pool (writes may be held behind a close step)
    bool retry = false;          // issued again after a transient error: wait a little first
};

const char* OpName(bool write) {
    return write ? "write" : "read";
}

// =============================================================================================
// [state]
// =============================================================================================
class CFileAsync;

CCritSect s_openLock;  // the open files, and opening (share modes are checked under it)
TArray<CFileAsync*> s_openFiles;


FileAsyncDiskErrorCallback s_diskErrorCallback = nullptr;  // atomic

// The system's transfers: pread/pwrite until done, EINTR retried.
class CSystemIo final : public IFileAsyncIo {
public:
    u32 Transfer(const wchar* path, int fd, bool write, u64 offset, u8* data, u32 bytes,
                 u32* done) override;
};
CSystemIo s_systemIo;
IFileAsyncIo* s_io = &s_systemIo;  // atomic

CCritSect s_retryLock;
bool s_retryWindowOpen = false;
u32 s_retryWindowEnd = 0;
u32 s_retryCount = 0;
bool s_retryLogged = false;

// =============================================================================================
// [errors]
// =============================================================================================
u32 DecodeFileError(int error) {
    switch (error) {
        case 0:
            return FILE_ERROR_NONE;
        case ENOENT:
        case EISDIR:
        case ENXIO:
        case ENODEV:
            return FILE_ERROR_NOT_FOUND;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
        case EINVAL:
            return FILE_ERROR_BAD_PATH;
        case EACCES:
        case EPERM:
        case EEXIST:
        case EROFS:
        case ETXTBSY:
            return FILE_ERROR_ACCESS_DENIED;
        case EWOULDBLOCK:
            return FILE_ERROR_SHARING;
        default:
            LogWrite(LOG_ERROR, "DecodeFileError: Unexpected Win32 error [%#x]", u32(error));
            return FILE_ERROR_BAD_PATH;
    }
}

bool IsTransient(u32 error) {
    return error == ENOMEM || error == ENOBUFS || error == EAGAIN;
}

u32 DiskErrorKind(u32 error) {
    switch (error) {
        case ENOSPC:
        case EDQUOT:
            return FILE_DISK_ERROR_FULL;
        case ENOMEM:
        case ENOBUFS:
        case EIO:
        case ENXIO:
        case ENODEV:
        case EROFS:
            return FILE_DISK_ERROR_DEVICE;
        default:
            return FILE_DISK_ERROR_OTHER;
    }
}

// Ends the process (the error core may let it go on in tests; the caller then stops retrying).
void DiskErrorFatal(const wchar* path, bool write, u32 error) {
    const u32 kind = DiskErrorKind(error);
    if (FileAsyncDiskErrorCallback callback = __atomic_load_n(&s_diskErrorCallback, __ATOMIC_ACQUIRE))
        callback(path, kind);
    TString<char> text;
    ErrorGetSystemMessage(error, text);
    LogWrite(LOG_ERROR, "Disk %s failed (%u: %s): file '%S'", OpName(write), error, text.Str(),
             path);
    char message[256];
    if (kind == FILE_DISK_ERROR_FULL)
        StrPrintf(message, arrsize(message), "Ran out of hard-drive space (%u)", error);
    else
        StrPrintf(message, arrsize(message), "Fatal disk-error (%u: %s) on %s", error, text.Str(),
                  OpName(write));
    char description[FILE_MAX_PATH * 3 + 16];
    StrPrintf(description, arrsize(description), "file '%S'", path);
    ErrorFatal(ERROR_TYPE_FATAL, message, __FILE__, __LINE__, description);
}

// True when the transfer is to be tried again; otherwise the error was fatal.
bool HandleDiskError(const wchar* path, bool write, u32 error) {
    if (IsTransient(error)) {
        bool allowed;
        bool logNow = false;
        s_retryLock.Enter();
        const u32 now = TimeGetTime();
        if (!s_retryWindowOpen || TimeTickDiff(now, s_retryWindowEnd) >= 0) {
            s_retryWindowOpen = true;
            s_retryWindowEnd = now + RETRY_WINDOW_MS;
            s_retryCount = 0;
        }
        allowed = ++s_retryCount <= RETRY_MAX;
        if (!s_retryLogged) {
            s_retryLogged = true;
            logNow = true;
        }
        s_retryLock.Leave();
        if (logNow)
            LogWrite(LOG_ERROR, "Disk %s failed (%u); retrying: file '%S'", OpName(write), error,
                     path);
        if (allowed)
            return true;
    }
    DiskErrorFatal(path, write, error);
    return false;
}

// =============================================================================================
// [file]
// =============================================================================================
class CFileAsync final : public CIoConn, public IFileAsync {
public:
    CFileAsync(int fd, u32 flags, u32 access, u32 share, const wchar* path, u64 writeTime,
               u64 dev, u64 ino)
        : CIoConn(fd), m_flags(flags), m_access(access), m_share(share), m_dev(dev), m_ino(ino),
          m_lastWriteTime(writeTime) {
        StrCopy(m_path, path, arrsize(m_path));
        PerfIncrement(PERF_FILE_ASYNC_OPEN);
    }

    ~CFileAsync() override {
        if (GetHandle() >= 0)
            close(GetHandle());
        PerfDecrement(PERF_FILE_ASYNC_OPEN);
    }

    // Share modes of the process: whether an open with this access and sharing may sit beside
    // this one.
    bool Admits(u64 dev, u64 ino, u32 access, u32 share) const {
        if (dev != m_dev || ino != m_ino)
            return true;
        if ((access & ACCESS_READ) && !(m_share & FILE_OPEN_SHARED_READ))
            return false;
        if ((access & ACCESS_WRITE) && !(m_share & FILE_OPEN_SHARED_WRITE))
            return false;
        if ((m_access & ACCESS_READ) && !(share & FILE_OPEN_SHARED_READ))
            return false;
        if ((m_access & ACCESS_WRITE) && !(share & FILE_OPEN_SHARED_WRITE))
            return false;
        return true;
    }

    const wchar* Path() const { return m_path; }
    // Before the file is handed out: its time after the open's truncation.
    void SetOpenedWriteTime(u64 writeTime) {
        Lock();
        m_lastWriteTime = writeTime;
        Unlock();
    }

    // IFileAsync
    using IFileAsync::Close;
    using IFileAsync::CloseAsync;
    u64 GetLastWriteTime() override {
        Lock();
        u64 time = m_lastWriteTime;
        Unlock();
        return time;
    }

    void SetLastWriteTime(u64 fileTime) override {
        Lock();
        const bool open = m_open;
        const bool handle = GetHandle() >= 0;
        if (open && handle) {
            const i64 ns100 = i64(fileTime - FILE_TIME_UNIX_EPOCH);
            timespec times[2];
            times[0].tv_sec = 0;
            times[0].tv_nsec = UTIME_OMIT;
            i64 sec = ns100 / 10000000;
            i64 rem = ns100 % 10000000;
            if (rem < 0) {
                rem += 10000000;
                --sec;
            }
            times[1].tv_sec = time_t(sec);
            times[1].tv_nsec = long(rem * 100);
            if (futimens(GetHandle(), times) == 0)
                m_lastWriteTime = fileTime;
            else
                LogWrite(LOG_ERROR, "SetLastWriteTime failed (%u): file '%S'", u32(errno), m_path);
        }
        Unlock();
        ASSERT_TEXT(open, "m_open");
        ASSERT_TEXT(!open || handle, "GetHandle() != INVALID_HANDLE_VALUE");
    }

    void Close(u64 truncateSize) override;

    void ReadSync(u64 offset, void* buffer, u32 bytes) override {
        TransferSync(false, offset, static_cast<u8*>(buffer), bytes);
    }

    void WriteSync(u64 offset, const void* buffer, u32 bytes) override {
        TransferSync(true, offset, static_cast<u8*>(const_cast<void*>(buffer)), bytes);
    }

    void Read(u64 offset, void* buffer, u32 bytes, IFileAsyncNotify* notify, u32* ioId) override {
        Queue(TYPE_READ_QUEUED, offset, static_cast<u8*>(buffer), bytes, notify, ioId);
    }

    void Write(u64 offset, const void* buffer, u32 bytes, IFileAsyncNotify* notify,
               u32* ioId) override {
        Queue(TYPE_WRITE_QUEUED, offset, static_cast<u8*>(const_cast<void*>(buffer)), bytes,
              notify, ioId);
    }

    void InsertSequence(IFileAsyncNotify* notify, u32* ioId) override {
        QueueDeferred(TYPE_SEQUENCE, MAX_QWORD, notify, ioId);
    }

    void CloseAsync(u64 truncateSize, IFileAsyncNotify* notify, u32* ioId) override {
        QueueDeferred(TYPE_CLOSE, truncateSize, notify, ioId);
    }

    bool Wait(u32 ioId, u32 timeoutMs) override { return WaitRetired(ioId, timeoutMs); }

    void WaitAll() override {
        u32 id = 0;
        InsertSequence(nullptr, &id);
        if (id)
            Wait(id, SYNC_INFINITE);
    }

    void Flush() override {
        if (GetHandle() < 0)
            return;
        IFileAsyncIo* io = __atomic_load_n(&s_io, __ATOMIC_ACQUIRE);
        if (const u32 error = io->Sync(m_path, GetHandle()))
            LogWrite(LOG_ERROR, "FlushFileBuffers failed (%u): file '%S'", error, m_path);
    }

    // CIoConn
    bool OnComplete(IoOp* ioOp, u32 bytes) override;
    void OnIoIdle() override { delete this; }

private:
    void Queue(u32 type, u64 offset, u8* buffer, u32 bytes, IFileAsyncNotify* notify, u32* ioId);
    void QueueDeferred(u32 type, u64 size, IFileAsyncNotify* notify, u32* ioId);
    u32 Transfer(bool write, u64 offset, u8* buffer, u32 bytes, u32* done);
    u32 CheckIncomplete(bool write, u8* buffer, u32 bytes, u32 done, u32 error);
    void TransferSync(bool write, u64 offset, u8* buffer, u32 bytes);
    bool Issue(IoFileOp* op);
    void Retry(IoFileOp* op);
    bool PieceDone(IoFileOp* op, u32 done);
    bool Finish(IoFileOp* op);
    void MarkNotifying(IoFileOp* op);
    void RunSequence(IoFileOp* op);
    void RunCloseStep(IoFileOp* op);
    void Truncate(u64 size);

    const u32 m_flags;
    const u32 m_access;
    const u32 m_share;
    const u64 m_dev;
    const u64 m_ino;
    wchar m_path[FILE_MAX_PATH];
    bool m_open = true;        // under the lock
    u64 m_lastWriteTime;       // under the lock
    u32 m_pendingCloses = 0;   // under the lock
};

IoFileOp* NextFileOp(IoFileOp* op) {
    return static_cast<IoFileOp*>(op->link.Next());
}

void CFileAsync::Queue(u32 type, u64 offset, u8* buffer, u32 bytes, IFileAsyncNotify* notify,
                       u32* ioId) {
    const bool write = type == TYPE_WRITE_QUEUED;
    IoFileOp* op = new IoFileOp(type, false);
    op->offset = offset;
    op->buffer = buffer;
    op->bytes = bytes;
    op->pieceBytes = bytes;
    op->notify = notify;
    PrepareOp(op);
    Lock();
    if (!m_open) {
        Unlock();
        delete op;
        if (ioId)
            *ioId = 0;
        ASSERT_TEXT(false, "m_open");
        return;
    }
    PerfAdd(write ? PERF_FILE_ASYNC_WRITE_BYTES : PERF_FILE_ASYNC_READ_BYTES, bytes);
    PerfIncrement(write ? PERF_FILE_WRITES : PERF_FILE_READS);
    op->id = NextId();
    AppendOp(op);
    // Writes wait behind a pending close step until it has run.
    const bool post = !write || !m_pendingCloses;
    op->posted = post;
    if (ioId)
        *ioId = op->id;
    Unlock();
    if (post)
        PostCompletion(op, 0);
}

void CFileAsync::QueueDeferred(u32 type, u64 size, IFileAsyncNotify* notify, u32* ioId) {
    IoFileOp* op = new IoFileOp(type, true);
    op->offset = size;
    op->notify = notify;
    PrepareOp(op);
    Lock();
    if (!m_open) {
        Unlock();
        delete op;
        if (ioId)
            *ioId = 0;
        ASSERT_TEXT(false, "m_open");
        return;
    }
    if (type == TYPE_CLOSE)
        ++m_pendingCloses;
    op->id = NextId();
    AppendOp(op);
    // Otherwise it runs when the operation before it retires.
    const bool first = FirstOp() == op;
    op->posted = first;
    if (ioId)
        *ioId = op->id;
    Unlock();
    if (first)
        PostCompletion(op, 0);
}

u32 CFileAsync::Transfer(bool write, u64 offset, u8* buffer, u32 bytes, u32* done) {
    *done = 0;
    IFileAsyncIo* io = __atomic_load_n(&s_io, __ATOMIC_ACQUIRE);
    return io->Transfer(m_path, GetHandle(), write, offset, buffer, bytes, done);
}

u32 CSystemIo::Transfer(const wchar*, int fd, bool write, u64 offset, u8* data, u32 bytes,
                        u32* done) {
    *done = 0;
    while (*done < bytes) {
        const ssize_t n = write ? pwrite(fd, data + *done, bytes - *done, off_t(offset + *done))
                                : pread(fd, data + *done, bytes - *done, off_t(offset + *done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return u32(errno);
        }
        if (n == 0)
            break;  // end of file
        *done += u32(n);
    }
    return 0;
}

// A transfer that moved fewer bytes than asked: at the end of the file that the caller allowed
// for, the rest of the buffer reads as zeros; otherwise it is a disk error.
u32 CFileAsync::CheckIncomplete(bool write, u8* buffer, u32 bytes, u32 done, u32 error) {
    if (error || done == bytes)
        return error;
    if (!write && (m_flags & FILE_OPEN_SHORT_READ)) {
        memset(buffer + done, 0, bytes - done);
        return 0;
    }
    const u32 incomplete = write ? u32(EIO) : u32(ENODATA);
    LogWrite(LOG_ERROR, "Disk %s failed with error %u (incomplete): file '%S'", OpName(write),
             incomplete, m_path);
    return incomplete;
}

void CFileAsync::TransferSync(bool write, u64 offset, u8* buffer, u32 bytes) {
    {
        Lock();
        const bool open = m_open;
        Unlock();
        ASSERT_TEXT(open, "m_open");
        if (!open)
            return;
    }
    u32 done;
    u32 error = Transfer(write, offset, buffer, bytes, &done);
    error = CheckIncomplete(write, buffer, bytes, done, error);
    if (!error || !HandleDiskError(m_path, write, error))
        return;
    // Again in pieces, each retried after a short wait while the shortage lasts.
    for (u32 at = 0; at < bytes;) {
        const u32 piece = bytes - at < FILE_ASYNC_PIECE_BYTES ? bytes - at : FILE_ASYNC_PIECE_BYTES;
        for (;;) {
            error = Transfer(write, offset + at, buffer + at, piece, &done);
            error = CheckIncomplete(write, buffer + at, piece, done, error);
            if (!error)
                break;
            if (!HandleDiskError(m_path, write, error))
                return;
            ThreadSleep(RETRY_SLEEP_MS);
        }
        at += piece;
    }
}

bool CFileAsync::OnComplete(IoOp* ioOp, u32) {
    IoFileOp* op = static_cast<IoFileOp*>(ioOp);
    switch (op->type) {
        case TYPE_READ_QUEUED:
        case TYPE_WRITE_QUEUED:
            return Issue(op);
        case TYPE_READ:
        case TYPE_WRITE:
            // A split record posted again once its children are done.
            return Finish(op);
        case TYPE_SEQUENCE:
            RunSequence(op);
            return true;
        case TYPE_CLOSE:
            RunCloseStep(op);
            return true;
        default:
            ASSERT_UNREACHABLE_SWITCH(op->type);
            return true;
    }
}

bool CFileAsync::Issue(IoFileOp* op) {
    const bool write = op->type == TYPE_WRITE_QUEUED;
    op->type = write ? TYPE_WRITE : TYPE_READ;
    if (op->retry)
        ThreadSleep(RETRY_SLEEP_MS);
    u32 done;
    u32 error = Transfer(write, op->offset, op->buffer, op->pieceBytes, &done);
    error = CheckIncomplete(write, op->buffer, op->pieceBytes, done, error);
    if (error) {
        ASSERT_TEXT((op->type == TYPE_READ) || (op->type == TYPE_WRITE),
                    "(op.type == IoFileOp::TYPE_READ) || (op.type == IoFileOp::TYPE_WRITE)");
        if (HandleDiskError(m_path, write, error)) {
            Retry(op);
            return false;
        }
        // Only when the error core let a fatal error go on: stop with what was moved.
    }
    return PieceDone(op, done);
}

// Cuts a record that never was into pieces, then issues it (and its new children) again.
void CFileAsync::Retry(IoFileOp* op) {
    const bool write = op->type == TYPE_WRITE;
    TArray<IoFileOp*> children;
    Lock();
    if (!op->split && !op->parent) {
        op->split = true;
        if (op->pieceBytes > FILE_ASYNC_PIECE_BYTES) {
            op->pieceBytes = FILE_ASYNC_PIECE_BYTES;
            for (u32 at = FILE_ASYNC_PIECE_BYTES; at < op->bytes;) {
                const u32 piece = op->bytes - at < FILE_ASYNC_PIECE_BYTES ? op->bytes - at
                                                                          : FILE_ASYNC_PIECE_BYTES;
                IoFileOp* child = new IoFileOp(write ? TYPE_WRITE_QUEUED : TYPE_READ_QUEUED, false);
                child->offset = op->offset + at;
                child->buffer = op->buffer + at;
                child->bytes = piece;
                child->pieceBytes = piece;
                child->parent = op;
                child->posted = true;
                PrepareOp(child);
                InsertOpBefore(child, op);
                ++op->piecesLeft;
                children.Add(child);
                at += piece;
            }
        }
    }
    op->type = write ? TYPE_WRITE_QUEUED : TYPE_READ_QUEUED;
    op->retry = true;
    Unlock();
    for (IoFileOp* child : children)
        PostCompletion(child, 0);
    PostCompletion(op, 0);
}

bool CFileAsync::PieceDone(IoFileOp* op, u32 done) {
    const bool write = op->type == TYPE_WRITE;
    PerfSub(write ? PERF_FILE_ASYNC_WRITE_BYTES : PERF_FILE_ASYNC_READ_BYTES, op->pieceBytes);
    if (IoFileOp* parent = op->parent) {
        Lock();
        parent->delivered += done;
        const bool last = --parent->piecesLeft == 0 && parent->ownDone;
        Unlock();
        if (last)
            PostCompletion(parent, parent->pieceBytes);
        return true;
    }
    Lock();
    op->delivered += done;
    if (op->piecesLeft) {
        op->ownDone = true;
        Unlock();
        return false;
    }
    Unlock();
    return Finish(op);
}

void CFileAsync::MarkNotifying(IoFileOp* op) {
    Lock();
    op->flags |= IO_OP_NOTIFYING;
    Unlock();
}

bool CFileAsync::Finish(IoFileOp* op) {
    const bool write = op->type == TYPE_WRITE;
    MarkNotifying(op);
    if (op->notify) {
        if (write)
            op->notify->OnWrite(this, op->id, op->offset, op->delivered, op->buffer);
        else
            op->notify->OnRead(this, op->id, op->offset, op->delivered, op->buffer);
    }
    PerfDecrement(write ? PERF_FILE_WRITES : PERF_FILE_READS);
    return true;
}

void CFileAsync::RunSequence(IoFileOp* op) {
    MarkNotifying(op);
    if (op->notify)
        op->notify->OnSequence(this, op->id);
}

void CFileAsync::Truncate(u64 size) {
    if (ftruncate(GetHandle(), off_t(size)) != 0)
        LogWrite(LOG_ERROR, "SetEndOfFile failed (%u): file '%S'", u32(errno), m_path);
}

void CFileAsync::RunCloseStep(IoFileOp* op) {
    Flush();
    if (op->offset != MAX_QWORD)
        Truncate(op->offset);
    // The writes held behind this close step, up to the next one.
    TArray<IoFileOp*> held;
    Lock();
    --m_pendingCloses;
    for (IoFileOp* next = NextFileOp(op); next && next->kind != TYPE_CLOSE; next = NextFileOp(next)) {
        if (next->kind == TYPE_WRITE_QUEUED && !next->posted) {
            next->posted = true;
            held.Add(next);
        }
    }
    op->flags |= IO_OP_NOTIFYING;
    Unlock();
    for (IoFileOp* write : held)
        PostCompletion(write, 0);
    if (op->notify)
        op->notify->OnCloseAsync(this, op->id, op->offset);
}

void CFileAsync::Close(u64 truncateSize) {
    Lock();
    if (!m_open) {
        Unlock();
        ASSERT_TEXT(false, "m_open");
        return;
    }
    m_open = false;
    bool busy = false;
    for (IoFileOp* op = static_cast<IoFileOp*>(FirstOp()); op; op = NextFileOp(op)) {
        if ((op->flags & IO_OP_PENDING) && !(op->flags & IO_OP_NOTIFYING))
            busy = true;
    }
    Unlock();
    char busyText[FILE_MAX_PATH * 3 + 32];
    if (busy)
        StrPrintf(busyText, arrsize(busyText), "CFileAsync::Close, %S", m_path);
    // The truncation runs before the open lock is taken; the entry keeps its share modes until
    // the handle goes.
    if (!busy && truncateSize != MAX_QWORD)
        Truncate(truncateSize);
    s_openLock.Enter();
    if (CFileAsync** self = s_openFiles.Find(this))
        s_openFiles.DeleteUnordered(u32(self - s_openFiles.Ptr()));
    if (!busy) {
        // The handle goes now, so that its share modes and lock go with it. With operations
        // still running it stays until the last one has retired.
        close(GetHandle());
        SetHandle(-1);
    }
    s_openLock.Leave();
    ReleaseIo();  // may destroy the file
    if (busy)
        AssertFailed(busyText, __FILE__, __LINE__);
}

// =============================================================================================
// [open]
// =============================================================================================
u64 FileTimeFromStat(const struct stat& st) {
    return FILE_TIME_UNIX_EPOCH + u64(i64(st.st_mtim.tv_sec) * 10000000 + st.st_mtim.tv_nsec / 100);
}

IFileAsync* Fail(u32* error, u32 code) {
    if (error)
        *error = code;
    return nullptr;
}

// Under s_openLock.
bool ShareAdmitted(u64 dev, u64 ino, u32 access, u32 share) {
    for (CFileAsync* file : s_openFiles) {
        if (!file->Admits(dev, ino, access, share))
            return false;
    }
    return true;
}

__attribute__((constructor)) void RegisterStage() {
    PlatformSetStageProc(PLATFORM_STAGE_FILES_CLOSE, FileAsyncShutdown);
}

}  // namespace

IFileAsync* FileAsyncOpen(const wchar* path, u32 flags, u32 mode, u32* error, u64* size) {
    PlatformInit();
    if (error)
        *error = FILE_ERROR_NONE;
    if (size)
        *size = 0;
    ASSERT(path);
    if (!path)
        return Fail(error, FILE_ERROR_BAD_PATH);
    if (flags & FILE_OPEN_WRITE_THROUGH)
        ASSERT_TEXT(flags & (FILE_OPEN_WRITE | FILE_OPEN_SHARED_WRITE),
                    "flags & (FILE_OPEN_WRITE | FILE_OPEN_SHARED_WRITE)");
    int create;
    switch (mode) {
        case FILE_OPEN_CREATE_NEW:
            create = O_CREAT | O_EXCL;
            break;
        case FILE_OPEN_CREATE_ALWAYS:
        case FILE_OPEN_ALWAYS:
            create = O_CREAT;
            break;
        case FILE_OPEN_EXISTING:
            create = 0;
            break;
        default:
            ASSERT_UNREACHABLE_SWITCH(mode);
            return Fail(error, FILE_ERROR_BAD_PATH);
    }

    wchar full[FILE_MAX_PATH];
    std::string posix;
    if (!PathGetFullPath(path, arrsize(full), full) || !full[0] ||
        !PosixPathFromSystemString(full, posix))
        return Fail(error, FILE_ERROR_BAD_PATH);

    u32 access = 0;
    if (flags & FILE_OPEN_WRITE)
        access = ACCESS_READ | ACCESS_WRITE;
    else if (flags & FILE_OPEN_READ)
        access = ACCESS_READ;
    u32 share = flags & (FILE_OPEN_SHARED_READ | FILE_OPEN_SHARED_WRITE | FILE_OPEN_SHARED_DELETE);
    if (!(flags & FILE_OPEN_WRITE))
        share |= FILE_OPEN_SHARED_READ;
    int oflags = O_CLOEXEC | O_NONBLOCK | create;  // no wait on a FIFO; cleared below
    oflags |= (access & ACCESS_WRITE) ? O_RDWR : O_RDONLY;
    if (flags & FILE_OPEN_WRITE_THROUGH)
        oflags |= O_DSYNC;

    // The open, its fstat and a truncation run outside the open lock: only the share check and
    // the entry into the open files need it.
    const int fd = open(posix.c_str(), oflags, 0666);
    if (fd < 0)
        return Fail(error, DecodeFileError(errno));
    struct stat st;
    u32 code = FILE_ERROR_NONE;
    if (fstat(fd, &st) != 0)
        code = DecodeFileError(errno);
    else if (!S_ISREG(st.st_mode))
        code = FILE_ERROR_NOT_FOUND;  // a directory, a device, a pipe
    CFileAsync* file = nullptr;
    if (code == FILE_ERROR_NONE) {
        s_openLock.Enter();
        if (!ShareAdmitted(u64(st.st_dev), u64(st.st_ino), access, share))
            code = FILE_ERROR_SHARING;
        else if ((flags & FILE_OPEN_LOCK_PROCESS) && flock(fd, LOCK_EX | LOCK_NB) != 0)
            code = errno == EWOULDBLOCK ? FILE_ERROR_SHARING : DecodeFileError(errno);
        else if (!(flags & FILE_OPEN_LOCK_PROCESS) && (flags & FILE_OPEN_LOCK_SHARED) &&
                 flock(fd, LOCK_SH | LOCK_NB) != 0)
            code = errno == EWOULDBLOCK ? FILE_ERROR_SHARING : DecodeFileError(errno);
        if (code == FILE_ERROR_NONE) {
            file = new CFileAsync(fd, flags, access, share, full, FileTimeFromStat(st),
                                  u64(st.st_dev), u64(st.st_ino));
            s_openFiles.Add(file);
        }
        s_openLock.Leave();
    }
    if (!file) {
        close(fd);
        return Fail(error, code);
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file->AddIo();  // the caller's reference, given back by Close
    ThreadPoolAssociate(THREAD_POOL_FILE, file);
    // Truncated only once the share modes allow it; the entry keeps conflicting opens out
    // meanwhile.
    if (mode == FILE_OPEN_CREATE_ALWAYS && st.st_size != 0) {
        const int rc = (access & ACCESS_WRITE) ? ftruncate(fd, 0) : truncate(posix.c_str(), 0);
        if (rc != 0 || fstat(fd, &st) != 0) {
            code = DecodeFileError(errno);
            file->Close();
            return Fail(error, code);
        }
        file->SetOpenedWriteTime(FileTimeFromStat(st));
    }
    if (size)
        *size = u64(st.st_size);
    return file;
}

void FileAsyncSetDiskErrorCallback(FileAsyncDiskErrorCallback callback) {
    __atomic_store_n(&s_diskErrorCallback, callback, __ATOMIC_RELEASE);
}

void FileAsyncSetIo(IFileAsyncIo* io) {
    __atomic_store_n(&s_io, io ? io : &s_systemIo, __ATOMIC_RELEASE);
}

u32 IFileAsyncIo::Sync(const wchar*, int fd) {
    return fsync(fd) == 0 ? 0 : u32(errno);
}

IFileAsyncIo* FileAsyncSystemIo() {
    return &s_systemIo;
}

void FileAsyncResetForTests() {
    FileAsyncSetIo(nullptr);
    FileAsyncSetDiskErrorCallback(nullptr);
    s_retryLock.Enter();
    s_retryWindowOpen = false;
    s_retryWindowEnd = 0;
    s_retryCount = 0;
    s_retryLogged = false;
    s_retryLock.Leave();
}

// =============================================================================================
// [shutdown]
// =============================================================================================
void FileAsyncShutdown() {
    // Every queued transfer, sequence marker and close step runs first. A handle released from a
    // notification (the last reference of a shared file object, say) closes on its File pool
    // thread before that operation retires: once no operation is alive, those closes are done
    // and only files that are really still held are reported.
    for (;;) {
        s_noLiveOps.Reset();
        if (!__atomic_load_n(&s_liveOps, __ATOMIC_SEQ_CST))
            break;
        ThreadAssertCanWait();
        s_noLiveOps.WaitInfinite();
    }
    for (;;) {
        s_openLock.Enter();
        CFileAsync* file = s_openFiles.Count() ? s_openFiles[s_openFiles.Count() - 1] : nullptr;
        if (file)
            s_openFiles.DeleteUnordered(s_openFiles.Count() - 1);
        s_openLock.Leave();
        if (!file)
            break;
        char path[FILE_MAX_PATH * 3];
        StrPrintf(path, arrsize(path), "%S", file->Path());
        ErrorFatalF(__FILE__, __LINE__, "Error: file '%s' still open", path);
        file->ReleaseIo();
    }
}
