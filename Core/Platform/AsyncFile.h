// Core/Platform/AsyncFile.h
// Asynchronous files: the system's only path to file contents.
//
// FileAsyncOpen opens a disk file for operations on the File pool. Read and Write queue and
// return at once; each reports to its IFileAsyncNotify on a File-pool thread when it completes,
// while every operation retires in queue order, so a sequence marker (InsertSequence) or a close
// step (CloseAsync) queued behind others runs only after all of them. A Write queued behind a
// pending CloseAsync is held until that close step has run, so the flush and truncation see the
// data written before them and none written after. ReadSync and WriteSync run on the caller's
// thread beside the queued operations, in no order with them.
//
// Disk errors never come back to the caller: transient shortages (ENOMEM, ENOBUFS, EAGAIN) are
// retried, at most 30 times within 10 s over the process, everything else ends the process
// through ErrorFatalF after the installed disk-error callback has had its say. Reading past the
// end of a file is such an error unless the file was opened with FILE_OPEN_SHORT_READ.
//
// Windows share modes are kept within the process: a second open that an earlier open's sharing
// forbids, or that would forbid the earlier open's access, fails with FILE_ERROR_SHARING.
// FILE_OPEN_LOCK_PROCESS also keeps other processes out (an exclusive flock); FILE_OPEN_LOCK_SHARED
// keeps out only their exclusive locks (a shared flock).
//
// Any thread may queue; notifications of one file may run on several pool threads at once.
#pragma once

#include "Core/Basics/Types.h"

constexpr u64 MAX_QWORD = ~0ull;

// Open flags.
enum : u32 {
    FILE_OPEN_READ = 1,
    FILE_OPEN_WRITE = 2,           // read and write access
    FILE_OPEN_SHARED_READ = 4,     // a file opened without FILE_OPEN_WRITE always shares reading
    FILE_OPEN_SHARED_WRITE = 8,
    FILE_OPEN_SHARED_DELETE = 16,
    FILE_OPEN_WRITE_THROUGH = 32,  // needs FILE_OPEN_WRITE or FILE_OPEN_SHARED_WRITE
    FILE_OPEN_SHORT_READ = 64,     // a read that reaches the end reports the bytes that are there
    FILE_OPEN_LOCK_PROCESS = 128,  // exclusive flock: other processes get FILE_ERROR_SHARING
    FILE_OPEN_LOCK_SHARED = 256,   // shared flock: an exclusive lock elsewhere gives FILE_ERROR_SHARING
};

// Open modes.
enum : u32 {
    FILE_OPEN_CREATE_NEW = 0,
    FILE_OPEN_CREATE_ALWAYS = 1,
    FILE_OPEN_EXISTING = 2,
    FILE_OPEN_ALWAYS = 3,
    FILE_OPEN_MODES = 4
};

// Errors of opening.
enum : u32 {
    FILE_ERROR_NONE = 0,
    FILE_ERROR_NOT_FOUND = 2,      // also: a directory or a device
    FILE_ERROR_BAD_PATH = 3,       // bad path, or another failure
    FILE_ERROR_ACCESS_DENIED = 4,  // also: the file exists (create new)
    FILE_ERROR_SHARING = 5,
};

// Kinds passed to the disk-error callback.
enum : u32 {
    FILE_DISK_ERROR_FULL = 0,
    FILE_DISK_ERROR_DEVICE = 1,
    FILE_DISK_ERROR_OTHER = 2,
};

// Transfers larger than this are split into pieces of this size when they have to be retried.
constexpr u32 FILE_ASYNC_PIECE_BYTES = 0x400000;

class IFileAsync;

// Receives the completions of queued operations, on a File-pool thread. A notification reports
// success: failures never reach it.
class IFileAsyncNotify {
public:
    virtual void OnRead(IFileAsync* file, u32 ioId, u64 offset, u32 bytes, void* buffer) = 0;
    virtual void OnWrite(IFileAsync* file, u32 ioId, u64 offset, u32 bytes, void* buffer) = 0;
    virtual void OnCloseAsync(IFileAsync* file, u32 ioId, u64 truncateSize) = 0;
    virtual void OnSequence(IFileAsync* file, u32 ioId) = 0;

protected:
    ~IFileAsyncNotify() = default;
};

// An open file. Buffers stay the caller's and must live until their operation is reported.
// ioId out-parameters may be null.
class IFileAsync {
public:
    virtual u64 GetLastWriteTime() = 0;
    virtual void SetLastWriteTime(u64 fileTime) = 0;
    // Ends the caller's use: truncates to truncateSize (unless MAX_QWORD) and closes the file.
    // Every queued operation must have been reported (asserts "CFileAsync::Close, <path>").
    virtual void Close(u64 truncateSize) = 0;
    void Close() { Close(MAX_QWORD); }
    virtual void ReadSync(u64 offset, void* buffer, u32 bytes) = 0;
    virtual void WriteSync(u64 offset, const void* buffer, u32 bytes) = 0;
    virtual void Read(u64 offset, void* buffer, u32 bytes, IFileAsyncNotify* notify,
                      u32* ioId) = 0;
    virtual void Write(u64 offset, const void* buffer, u32 bytes, IFileAsyncNotify* notify,
                       u32* ioId) = 0;
    // Reports OnSequence once every operation queued before it has retired.
    virtual void InsertSequence(IFileAsyncNotify* notify, u32* ioId) = 0;
    // Once every operation queued before it has retired: flushes, truncates to truncateSize
    // (unless MAX_QWORD) and reports OnCloseAsync. The file stays open; Close ends it.
    virtual void CloseAsync(u64 truncateSize, IFileAsyncNotify* notify, u32* ioId) = 0;
    void CloseAsync(IFileAsyncNotify* notify, u32* ioId) { CloseAsync(MAX_QWORD, notify, ioId); }
    // True when the operation has retired, waiting up to timeoutMs (SYNC_INFINITE: without
    // limit; 0: not at all). The may-wait rule applies.
    virtual bool Wait(u32 ioId, u32 timeoutMs) = 0;
    virtual void WaitAll() = 0;
    virtual void Flush() = 0;

protected:
    virtual ~IFileAsync() = default;
};

// Opens path (made a full path first) with FILE_OPEN_* flags in a FILE_OPEN_* mode; null with
// *error set on failure. size, when given, receives the file's size. error and size may be null.
IFileAsync* FileAsyncOpen(const wchar* path, u32 flags, u32 mode, u32* error, u64* size);

// Called with the file's path and a FILE_DISK_ERROR_* kind before a disk error ends the process.
using FileAsyncDiskErrorCallback = void (*)(const wchar* path, u32 kind);
void FileAsyncSetDiskErrorCallback(FileAsyncDiskErrorCallback callback);

// Platform shutdown: waits for queued transfers, sequence markers and close steps, then reports
// every file still open as fatal ("Error: file '%S' still open").
void FileAsyncShutdown();

// The raw transfers of the asynchronous files. The system's pread/pwrite serve unless another is
// installed at start-up (tests install a fake that fails or holds chosen transfers and passes the
// others on to the system's). Called on the issuing pool thread, from several at once; may block.
class IFileAsyncIo {
public:
    // Moves bytes at offset between the open descriptor fd of path and data: 0 with *done the
    // bytes moved (fewer only at the end of the file), or the system's error code for the
    // transfer.
    virtual u32 Transfer(const wchar* path, int fd, bool write, u64 offset, u8* data, u32 bytes,
                         u32* done) = 0;
    // Writes the file's data through to the disk (Flush): 0 or the system's error code. The
    // system's fsync unless overridden.
    virtual u32 Sync(const wchar* path, int fd);

protected:
    ~IFileAsyncIo() = default;
};
// Null restores the system's transfers. Install with no transfer running.
void FileAsyncSetIo(IFileAsyncIo* io);
IFileAsyncIo* FileAsyncSystemIo();
