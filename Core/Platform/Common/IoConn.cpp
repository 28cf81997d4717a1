// I/O connections: ordered retirement of operations, deferred operations, waits for a retirement.
#include "Core/Platform/IoConn.h"

#include "Core/Basics/Assert.h"
#include "Core/Platform/Thread.h"

// The event a waiter blocks on until its operation retires. Shared by the operation (until it
// retires) and each waiter, so that neither frees it under the other.
struct IoOpWaitEvent {
    CEvent event{false, false};  // manual reset: every waiter sees the retirement
    u32 refs = 1;                // the operation's
};

namespace {

void ReleaseWaitEvent(IoOpWaitEvent* e) {
    if (__atomic_sub_fetch(&e->refs, 1u, __ATOMIC_ACQ_REL) == 0)
        delete e;
}

}  // namespace

IoOp::~IoOp() {
    if (completionEvent) {
        completionEvent->event.Set();
        ReleaseWaitEvent(completionEvent);
    }
}

CIoConn::CIoConn(int handle) : m_handle(handle), m_pending(LIST_LINK_OFFSET(IoOp, link)) {}

CIoConn::~CIoConn() {
    // Operations still listed belong to a connection that never completed them; unlink them so
    // that the list's teardown does not walk freed records later.
    m_pending.UnlinkAll();
}

void CIoConn::Lock() {
    m_lock.Enter();
    __atomic_add_fetch(&m_lockCount, 1u, __ATOMIC_RELAXED);
}

void CIoConn::Unlock() {
    __atomic_sub_fetch(&m_lockCount, 1u, __ATOMIC_RELAXED);
    m_lock.Leave();
}

u32 CIoConn::NextId() {
    ASSERT_TEXT(__atomic_load_n(&m_lockCount, __ATOMIC_RELAXED), "m_lockCount");
    if (++m_nextId == 0)
        m_nextId = 1;
    return m_nextId;
}

void CIoConn::AppendOp(IoOp* op) {
    ASSERT_TEXT(__atomic_load_n(&m_lockCount, __ATOMIC_RELAXED), "m_lockCount");
    AddIo();
    m_pending.LinkTail(op);
}

void CIoConn::InsertOpBefore(IoOp* op, IoOp* before) {
    ASSERT_TEXT(__atomic_load_n(&m_lockCount, __ATOMIC_RELAXED), "m_lockCount");
    ASSERT_TEXT(op != before, "node != existingNode");
    if (op == before)
        return;
    AddIo();
    m_pending.Link(op, LIST_LINK_BEFORE, before);
}

IoOp* CIoConn::FirstOp() const {
    return m_pending.Head();
}

IoOp* CIoConn::LastOp() const {
    return m_pending.Tail();
}

bool CIoConn::IsComplete(u32 id) const {
    return i32(GetRetiredId() - id) >= 0;
}

u32 CIoConn::GetRetiredId() const {
    return __atomic_load_n(&m_retiredId, __ATOMIC_ACQUIRE);
}

u32 CIoConn::GetIoCount() const {
    return __atomic_load_n(&m_ioCount, __ATOMIC_RELAXED);
}

void CIoConn::AddIo() {
    __atomic_add_fetch(&m_ioCount, 1u, __ATOMIC_ACQ_REL);
}

void CIoConn::ReleaseIo() {
    u32 count = __atomic_load_n(&m_ioCount, __ATOMIC_RELAXED);
    for (;;) {
        ASSERT_TEXT(count, "m_ioCount");
        if (!count)
            return;  // never below 0
        if (__atomic_compare_exchange_n(&m_ioCount, &count, count - 1, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_RELAXED))
            break;
    }
    if (count == 1)
        OnIoIdle();
}

bool CIoConn::PrepareOp(IoOp* op) {
    if (!op->ioConn)
        op->ioConn = this;
    ASSERT(op->ioConn == this);
    return true;
}

void CIoConn::UnbindOp(IoOp* op) {
    if (!op->ioConn)
        return;
    ASSERT(op->ioConn == this);
    op->ioConn = nullptr;
}

void CIoConn::SetThreadPool(EThreadPool pool) {
    ASSERT(m_threadPool == THREAD_POOLS);
    if (m_threadPool != THREAD_POOLS)
        return;
    m_threadPool = pool;
}

void CIoConn::PostCompletion(IoOp* op, u32 bytes, u32 error) {
    ASSERT(m_threadPool < THREAD_POOLS);
    if (m_threadPool >= THREAD_POOLS)
        return;
    ThreadPoolPost(m_threadPool, this, op, bytes, error);
}

// Under the lock: the retired id moves on, waiters are released and the record is freed.
void CIoConn::Retire(IoOp* op) {
    if (op->id) {
        u32 next = m_retiredId + 1;
        if (next == 0)
            next = 1;
        __atomic_store_n(&m_retiredId, next, __ATOMIC_RELEASE);
    }
    UnbindOp(op);
    m_pending.Unlink(op);
    delete op;  // signals and drops its wait event
}

void CIoConn::Dispatch(IoOp* op, u32 bytes) {
    while (op) {
        if (!OnComplete(op, bytes))
            return;
        Lock();
        ASSERT(m_pending.IsLinked(op));
        if (!m_pending.IsLinked(op)) {
            Unlock();
            return;
        }
        if (m_pending.Prev(op)) {
            // Completed before its turn: retired by whoever retires its predecessor.
            op->flags &= ~IO_OP_PENDING;
            Unlock();
            return;
        }
        Retire(op);
        IoOp* deferred = nullptr;
        while (IoOp* next = m_pending.Head()) {
            if (next->flags & IO_OP_PENDING) {
                if (next->flags & IO_OP_DEFERRED)
                    deferred = next;
                break;
            }
            Retire(next);
            ReleaseIo();  // the operation of this Dispatch still holds a count: never the last
        }
        Unlock();
        ReleaseIo();
        op = deferred;
    }
}

bool CIoConn::WaitRetired(u32 ioId, u32 timeoutMs) {
    ASSERT(ioId);
    ThreadAssertCanWait();
    if (IsComplete(ioId))
        return true;
    if (!timeoutMs)
        return false;
    IoOpWaitEvent* wait = nullptr;
    Lock();
    for (IoOp* op = m_pending.Head(); op; op = m_pending.Next(op)) {
        if (op->id == ioId) {
            if (!op->completionEvent)
                op->completionEvent = new IoOpWaitEvent;
            wait = op->completionEvent;
            __atomic_add_fetch(&wait->refs, 1u, __ATOMIC_RELAXED);
            break;
        }
    }
    Unlock();
    if (!wait)
        return true;  // retired between the test and the lock
    bool signalled = wait->event.Wait(timeoutMs);
    ReleaseWaitEvent(wait);
    return signalled;
}

