// Services/LoadHandle/LoadHandle.h
// CLoadHandle: the base of every asynchronous load. The owner creates the (derived) handle,
// keeps a reference and hands it to a loader, which calls Start before it reads (and drops the
// work when Start fails), fills the buffer and calls Complete on its own thread. Any thread may
// call Cancel, IsReady, IsCancelled and CancelOrWait.
//
// States: 0 queued -> 1 loading (Start) -> 2 complete (Complete); 0 queued -> 3 cancelled
// (Cancel, CancelOrWait); anything but complete -> 0 queued (Requeue). A loading handle cannot be
// cancelled: the caller waits for it. State and notify change only by compare-and-swap and
// exchange, so the one-shot notify runs exactly once, on the completing thread or on the thread
// of CancelOrWait.
//
// The handle owns neither the buffer nor the notify. It starts with no reference; the last
// Release deletes it.
#pragma once

#include "Core/Basics/Types.h"

#include <atomic>

class ILoadNotify {
public:
    // The buffer is full. Called at most once per load.
    virtual void OnLoadComplete(void* buffer, u32 bytes) = 0;

protected:
    ~ILoadNotify() = default;
};

enum ELoadState : u32 {
    LOAD_STATE_QUEUED = 0,
    LOAD_STATE_LOADING = 1,
    LOAD_STATE_COMPLETE = 2,
    LOAD_STATE_CANCELLED = 3,
};

class CLoadHandle {
public:
    CLoadHandle(void* buffer, u32 key, u32 bytes, ILoadNotify* notify);
    CLoadHandle(const CLoadHandle&) = delete;
    CLoadHandle& operator=(const CLoadHandle&) = delete;

    // Asserts "m_refCount.count" when no reference is left; the last one deletes the handle.
    // The references left.
    virtual u32 Release();
    virtual void AddRef();
    virtual u32 GetRefCount() const;

protected:
    virtual ~CLoadHandle() = default;

public:
    virtual bool IsCancelled() const;
    virtual bool IsReady() const;
    // Queued -> cancelled; true when it was queued.
    virtual bool Cancel();
    virtual u32 GetKey() const;
    virtual u32 GetBytes() const;
    virtual void* GetBuffer() const;
    // 1 when the load is (now) cancelled; otherwise waits for the completion and returns 0, the
    // notify having run once (here, if the completing thread had not taken it yet). Waiting
    // callers may be several; each returns once the load is complete.
    virtual u32 CancelOrWait();
    // Back to queued for another load; asserts "!IsReady()".
    virtual void Requeue();
    // Reports a failed load of the named file: the Error line "Failed to load file 0x%08x[%u]"
    // (archive id and stream) or "Failed to load file %s", then the fatal assertion
    // "Failed to load file.".
    virtual void Fail(const wchar* fileName);
    // Called at the start of Complete, on the completing thread.
    virtual void OnComplete() {}

    // Queued -> loading; true when the load may begin (false when cancelled or already started).
    bool Start();
    // Loading -> complete, then the notify; asserts
    // "Load was not in progress when Complete() occurred." otherwise.
    void Complete();

    u32 GetState() const { return m_state.load(); }

protected:
    // Writes the Error line of Fail.
    static void LogFailure(const wchar* fileName);

private:
    class CLoadWaiter;

    struct {
        std::atomic<u32> count{0};
    } m_refCount;
    std::atomic<u32> m_state{LOAD_STATE_QUEUED};
    u32 m_key;
    u32 m_bytes;
    void* m_buffer;
    std::atomic<ILoadNotify*> m_notify;
};

// The patcher's handle: a failed load sets a flag instead of stopping the program; Requeue clears
// it.
class CSoftFailLoadHandle : public CLoadHandle {
public:
    using CLoadHandle::CLoadHandle;

    void Requeue() override;
    void Fail(const wchar* fileName) override;
    bool HasFailed() const { return m_failed.load() != 0; }

protected:
    ~CSoftFailLoadHandle() override = default;

private:
    std::atomic<u32> m_failed{0};
};
