// Core/Platform/IoConn.h
// I/O connections and their operations: the base that asynchronous files and sockets share.
//
// A connection (CIoConn) owns one OS handle and the list of its pending operations (IoOp), in
// the order they were queued. Completions come from a thread pool (ThreadPool.h) with the
// connection as key and go through Dispatch, which gives three guarantees:
//   - operations retire in queue order, whatever the order of their completions;
//   - a deferred operation runs only once every operation queued before it has retired;
//   - the connection counts its pending operations plus its owner's references (m_ioCount) and
//     calls OnIoIdle when the count drops to 0, on whichever thread drops it.
// Completions of one connection may arrive on several pool threads at once; the connection's
// lock orders retirement, and OnComplete runs outside it. The owner takes the same lock (Lock,
// Unlock) around queuing. Retired operations are deleted by the connection, so operations are
// made with new.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/List.h"
#include "Core/Platform/Sync.h"
#include "Core/Platform/ThreadPool.h"

class CIoConn;
struct IoOpWaitEvent;

enum : u32 {
    IO_OP_PENDING = 1u << 0,    // not completed yet
    IO_OP_DEFERRED = 1u << 1,   // runs only when every operation before it has retired
    IO_OP_NOTIFYING = 1u << 2,  // set by the file layer before it calls its notify interface
};

// The common head of every operation; the file, socket and pool layers derive their records.
struct IoOp {
    explicit IoOp(bool deferred = false) : flags(deferred ? IO_OP_PENDING | IO_OP_DEFERRED : IO_OP_PENDING) {}
    virtual ~IoOp();
    IoOp(const IoOp&) = delete;
    IoOp& operator=(const IoOp&) = delete;

    u64 offset = 0;                  // file offset
    TLink<IoOp> link;                // in the connection's pending list
    u32 id = 0;                      // 0: no id; else handed out by NextId when queued
    u32 flags;                       // IO_OP_*
    u32 error = 0;                   // the completion's error code (0: success), set by the pool
    IoOpWaitEvent* completionEvent = nullptr;  // made on demand by a waiter, under the lock
    CIoConn* ioConn = nullptr;       // set by PrepareOp
};

class CIoConn {
public:
    // The owner gives the connection its first reference with AddIo.
    explicit CIoConn(int handle = -1);
    virtual ~CIoConn();
    CIoConn(const CIoConn&) = delete;
    CIoConn& operator=(const CIoConn&) = delete;

    // The operation has completed with `bytes`; false when it is not finished (the owner has
    // issued it again or completes it later). Runs on a pool thread outside the lock.
    virtual bool OnComplete(IoOp* op, u32 bytes) = 0;
    // m_ioCount reached 0. The owner may delete the connection here.
    virtual void OnIoIdle() = 0;

    int GetHandle() const { return m_handle; }
    void SetHandle(int handle) { m_handle = handle; }

    void Lock();
    void Unlock();
    // These assert "m_lockCount" (the caller holds the lock).
    u32 NextId();  // skips 0
    void AppendOp(IoOp* op);
    // At the end when before is null; asserts "node != existingNode".
    void InsertOpBefore(IoOp* op, IoOp* before);
    IoOp* FirstOp() const;
    IoOp* LastOp() const;

    // True when the operation with that id has retired (ids within 2^31 of the last retired).
    bool IsComplete(u32 id) const;
    u32 GetRetiredId() const;
    u32 GetIoCount() const;

    void AddIo();
    // Asserts "m_ioCount" (not 0); at 0 calls OnIoIdle.
    void ReleaseIo();

    // Binds the operation to this connection (asserts "op->ioConn == this"); true.
    bool PrepareOp(IoOp* op);
    void UnbindOp(IoOp* op);

    // Once; asserts "m_threadPool == THREAD_POOLS".
    void SetThreadPool(EThreadPool pool);
    EThreadPool GetThreadPool() const { return m_threadPool; }
    // Completes the operation without system I/O, or starts a deferred one, on the bound pool
    // (asserts "m_threadPool < THREAD_POOLS").
    void PostCompletion(IoOp* op, u32 bytes, u32 error = 0);
    // Called by a pool thread for a completion keyed to this connection.
    void Dispatch(IoOp* op, u32 bytes);

    // Blocks (may-wait rule) until the operation with that id has retired, up to timeoutMs
    // (SYNC_INFINITE: without limit); true when it has. False at once for a time-out of 0 when it
    // has not. Asserts "ioId".
    bool WaitRetired(u32 ioId, u32 timeoutMs);

private:
    friend struct CIoConnTesting;  // tests set the ids (Testing/PlatformTesting.h)
    void Retire(IoOp* op);

    int m_handle;
    CCritSect m_lock;
    u32 m_ioCount = 0;     // atomic
    u32 m_lockCount = 0;   // depth of m_lock; atomic so that misuse reads stay defined
    u32 m_nextId = 0;
    u32 m_retiredId = 0;   // written under the lock, read by IsComplete without it
    TList<IoOp> m_pending;
    EThreadPool m_threadPool = THREAD_POOLS;
};
