// Services/LoadHandle/LoadHandle.cpp
#include "Services/LoadHandle/LoadHandle.h"

#include "Core/Basics/Assert.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Sync.h"
#include "Core/Platform/Thread.h"
#include "Services/File3/ArchiveName.h"

// Signals its event when the load completes; lives on the stack of CancelOrWait, which does not
// return while the completing thread can still reach it.
class CLoadHandle::CLoadWaiter final : public ILoadNotify {
public:
    void OnLoadComplete(void*, u32) override { m_event.Set(); }
    void Wait() { m_event.WaitInfinite(); }

private:
    CEvent m_event{false, false};  // manual reset
};

CLoadHandle::CLoadHandle(void* buffer, u32 key, u32 bytes, ILoadNotify* notify)
    : m_key(key), m_bytes(bytes), m_buffer(buffer), m_notify(notify) {}

u32 CLoadHandle::Release() {
    ASSERT_TEXT(m_refCount.count.load() != 0, "m_refCount.count");
    if (m_refCount.count.load() == 0)
        return 0;
    u32 left = m_refCount.count.fetch_sub(1) - 1;
    if (!left)
        delete this;
    return left;
}

void CLoadHandle::AddRef() {
    m_refCount.count.fetch_add(1);
}

u32 CLoadHandle::GetRefCount() const {
    return m_refCount.count.load();
}

bool CLoadHandle::IsCancelled() const {
    return m_state.load() == LOAD_STATE_CANCELLED;
}

bool CLoadHandle::IsReady() const {
    return m_state.load() == LOAD_STATE_COMPLETE;
}

bool CLoadHandle::Cancel() {
    u32 expected = LOAD_STATE_QUEUED;
    return m_state.compare_exchange_strong(expected, LOAD_STATE_CANCELLED);
}

u32 CLoadHandle::GetKey() const {
    return m_key;
}

u32 CLoadHandle::GetBytes() const {
    return m_bytes;
}

void* CLoadHandle::GetBuffer() const {
    return m_buffer;
}

bool CLoadHandle::Start() {
    u32 expected = LOAD_STATE_QUEUED;
    return m_state.compare_exchange_strong(expected, LOAD_STATE_LOADING);
}

void CLoadHandle::Complete() {
    OnComplete();
    u32 expected = LOAD_STATE_LOADING;
    if (!m_state.compare_exchange_strong(expected, LOAD_STATE_COMPLETE)) {
        ASSERT_TEXT(false, "Load was not in progress when Complete() occurred.");
        return;
    }
    ASSERT(IsReady());
    // Whoever takes the notify out of the field calls it: here, or a waiter in CancelOrWait.
    if (ILoadNotify* notify = m_notify.exchange(nullptr))
        notify->OnLoadComplete(m_buffer, m_bytes);
}

u32 CLoadHandle::CancelOrWait() {
    if (IsReady())
        return 0;
    if (Cancel() || IsCancelled())
        return 1;

    // Loading: asserted before the waiter is published, so a raised assertion leaves nothing
    // behind that points at this stack.
    ThreadAssertCanWait();
    CLoadWaiter waiter;
    ILoadNotify* previous = m_notify.exchange(&waiter);
    if (!IsReady()) {
        // The completing thread (or a later waiter that took ours as its previous) signals it.
        waiter.Wait();
    } else {
        // Take ours back unless someone already has: only the very pointer we put there, since a
        // later waiter's in its place carries ours as its previous and will signal it.
        ILoadNotify* expected = &waiter;
        if (!m_notify.compare_exchange_strong(expected, nullptr))
            waiter.Wait();
    }
    if (previous)
        previous->OnLoadComplete(m_buffer, m_bytes);
    ASSERT(IsReady());
    return 0;
}

void CLoadHandle::Requeue() {
    ASSERT(!IsReady());
    if (IsReady())
        return;
    m_state.store(LOAD_STATE_QUEUED);
}

void CLoadHandle::LogFailure(const wchar* fileName) {
    u8 stream = 0;
    u32 fileId = ExtractArchiveFileId(fileName, &stream);
    if (fileId)
        LogWrite(LOG_ERROR, "Failed to load file 0x%08x[%u]", fileId, static_cast<u32>(stream));
    else
        LogWrite(LOG_ERROR, u"Failed to load file %s", fileName ? fileName : u"");
}

void CLoadHandle::Fail(const wchar* fileName) {
    LogFailure(fileName);
    ASSERT_TEXT(false, "Failed to load file.");
}

void CSoftFailLoadHandle::Requeue() {
    CLoadHandle::Requeue();
    m_failed.store(0);
}

void CSoftFailLoadHandle::Fail(const wchar* fileName) {
    LogFailure(fileName);
    m_failed.store(1);
}
