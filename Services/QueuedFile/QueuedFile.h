// Services/QueuedFile/QueuedFile.h
// Queued files: whole files loaded in the background, from the archives (by archive file id) or
// from disk (by path), and handed back to the requester on the owner's thread.
//
// Requests wait in a queue; an open job takes one at a time to the APC thread (ThreadQueueApc),
// with at most two such jobs under way across the process, so a burst of requests cannot flood
// that thread. An archive job opens the entry and takes its whole content; a disk job opens the
// file and starts one asynchronous read of it, which completes on the File pool. A request the
// owner waits for (WaitFor) jumps the queue.
//
// Threads: the manager belongs to the thread that creates it (the owner). Update, WaitFor and
// shutting down assert that they run there; opening and cancelling are the owner's too. Every
// notification runs on the owner thread, inside Update or WaitFor (or inside the open call for
// the errors it finds at once); the data is valid only during the call.
//
// Failures reach the requester as OnQueuedFileError(code), never retried: the file layer's
// codes (FILE_ERROR_*, AsyncFile.h), QUEUED_FILE_ERROR_CANCELLED when the request was cancelled or
// the manager shut down, QUEUED_FILE_ERROR_NO_FILE when a disk path cannot be made a full path or
// an archive entry gives no content, QUEUED_FILE_ERROR_TOO_LARGE for a disk file of 2 GiB or more
// (or one whose buffer cannot be had).
#pragma once

#include "Core/Basics/Types.h"

enum : u32 {
    QUEUED_FILE_ERROR_NONE = 0,
    QUEUED_FILE_ERROR_TOO_LARGE = 1,
    QUEUED_FILE_ERROR_NO_FILE = 2,
    QUEUED_FILE_ERROR_CANCELLED = 7,
};

// The flags the open operations pass: read with shared reading.
constexpr u32 QUEUED_FILE_OPEN_FLAGS = 5;
// Disk files of this size or more are refused.
constexpr u64 QUEUED_FILE_MAX_BYTES = 0x80000000ull;

// Both on the owner thread.
class IQueuedFileNotify {
public:
    virtual void OnQueuedFileLoaded(u32 bytes, const void* data) = 0;
    virtual void OnQueuedFileError(u32 code) = 0;

protected:
    ~IQueuedFileNotify() = default;
};

struct QueuedFileState;

// One request, owned by its manager: it is freed once delivered (or shut down).
class CQueuedFile {
public:
    // The delivery becomes silent: the notify is forgotten, the request is still finished (a job
    // not yet run fails with QUEUED_FILE_ERROR_CANCELLED without opening anything) and freed by
    // the next Update.
    void Cancel();

protected:
    CQueuedFile() = default;
    ~CQueuedFile() = default;
    CQueuedFile(const CQueuedFile&) = delete;
    CQueuedFile& operator=(const CQueuedFile&) = delete;
};

class CQueuedFileMgr {
public:
    // The creating thread becomes the owner.
    CQueuedFileMgr();
    // Shuts down (owner thread).
    ~CQueuedFileMgr();
    CQueuedFileMgr(const CQueuedFileMgr&) = delete;
    CQueuedFileMgr& operator=(const CQueuedFileMgr&) = delete;

    // An archive request: selector 0 is the default archive routing (the only one there is);
    // flags are File::Open's. After shutdown has begun, calls OnQueuedFileError(7) at once and
    // returns null.
    CQueuedFile* OpenById(u32 selector, u32 fileId, u8 stream, u32 flags, IQueuedFileNotify* notify);
    // An archive file name opens that entry (flags 5); any other name is a disk path. A path that
    // cannot be made a full path calls OnQueuedFileError(2) before returning null.
    CQueuedFile* OpenByName(const wchar* path, IQueuedFileNotify* notify);

    // Delivers every finished request, then starts the next queued job (owner thread).
    void Update();
    // Blocks until request (not yet delivered) is delivered; other finished requests are
    // delivered meanwhile, request first once it is in (owner thread).
    void WaitFor(CQueuedFile* request);
    // The first finished request that is not cancelled, or null.
    CQueuedFile* FirstFinished() const;
    // Fails everything still queued with 7, waits for reads under way, reports 7 to every
    // finished request that has a notify and frees them. Later opens fail with 7 (owner thread).
    void Shutdown();

    // Requests not yet finished, and finished but not yet delivered.
    u32 GetUnfinishedCount() const;
    u32 GetFinishedCount() const;

private:
    QueuedFileState* m_state;
};

// The object the owner holds: forwards to its manager, with the open flags of the system.
class CQueuedFileSystem {
public:
    CQueuedFileSystem() = default;
    void Shutdown() { m_mgr.Shutdown(); }
    CQueuedFile* OpenById(u32 selector, u32 fileId, u8 stream, IQueuedFileNotify* notify) {
        return m_mgr.OpenById(selector, fileId, stream, QUEUED_FILE_OPEN_FLAGS, notify);
    }
    CQueuedFile* OpenById(u32 fileId, u8 stream, IQueuedFileNotify* notify) {
        return OpenById(0, fileId, stream, notify);
    }
    CQueuedFile* OpenByName(const wchar* path, IQueuedFileNotify* notify) {
        return m_mgr.OpenByName(path, notify);
    }
    void Update() { m_mgr.Update(); }
    void WaitFor(CQueuedFile* request) { m_mgr.WaitFor(request); }
    CQueuedFile* FirstFinished() const { return m_mgr.FirstFinished(); }
    CQueuedFileMgr* GetMgr() { return &m_mgr; }

private:
    CQueuedFileMgr m_mgr;
};
