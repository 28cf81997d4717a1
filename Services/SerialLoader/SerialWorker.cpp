#include "Services/SerialLoader/SerialWorker.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Thread.h"

namespace {

class CScopedLock {
public:
    explicit CScopedLock(CCritSect& lock) : m_lock(lock) { m_lock.Enter(); }
    ~CScopedLock() { m_lock.Leave(); }
    CScopedLock(const CScopedLock&) = delete;
    CScopedLock& operator=(const CScopedLock&) = delete;

private:
    CCritSect& m_lock;
};

}  // namespace

CSerialWorker::CSerialWorker() {
    for (TList<CSerialWorkItem>& list : m_workLists)
        list.SetLinkOffset(LIST_LINK_OFFSET(CSerialWorkItem, m_link));
}

CSerialWorker::~CSerialWorker() {
    // The threads use this object; they must be gone before it is.
    if (GetThreadCount())
        Shutdown();
}

void CSerialWorker::Initialize(const wchar* threadName, u32 count) {
    wchar nameBuffer[SERIAL_WORKER_NAME_CHARS];
    ASSERT(StrLen(threadName) < arrsize(nameBuffer) - 2);
    if (StrLen(threadName) >= arrsize(nameBuffer) - 2)
        return;
    CScopedLock lock(m_lock);
    if (m_threads.Count())
        return;
    m_threads.Reserve(count);
    for (u32 i = 0; i < count; ++i) {
        StrPrintf(nameBuffer, arrsize(nameBuffer), u"%s%u", threadName, i);
        CThread* thread = nullptr;
        if (ThreadCreate(WorkerLoop, this, nameBuffer, &thread))
            m_threads.Add(thread);
    }
}

void CSerialWorker::Enqueue(CSerialWorkItem* item, u32 priority) {
    ASSERT(priority < SERIAL_WORKER_PRIORITIES);
    if (!item || priority >= SERIAL_WORKER_PRIORITIES)
        return;
    CScopedLock lock(m_lock);
    ASSERT_TEXT(m_threads.Count(), "CSerialWorker::Initialize was not called.");
    if (!m_threads.Count())
        return;
    m_workLists[priority].LinkTail(item);
    for (CThread* thread : m_threads)
        thread->Wake();
}

bool CSerialWorker::Remove(CSerialWorkItem* item) {
    CScopedLock lock(m_lock);
    if (!item || !item->m_link.IsLinked())
        return false;
    item->m_link.Unlink();
    return true;
}

void CSerialWorker::Shutdown() {
    // The threads stay in the array while they stop: a procedure of the last pass may still
    // queue work, which its worker then runs too.
    u32 count = GetThreadCount();
    for (u32 i = 0; i < count; ++i) {
        CThread* thread;
        {
            CScopedLock lock(m_lock);
            thread = m_threads[i];
        }
        thread->StopAndJoin();
    }
    CScopedLock lock(m_lock);
    for (CThread* thread : m_threads)
        thread->Release();
    m_threads.Clear();
    for (u32 i = 0; i < SERIAL_WORKER_PRIORITIES; ++i)
        ASSERT(!m_workLists[i].Head());
}

u32 CSerialWorker::GetThreadCount() {
    CScopedLock lock(m_lock);
    return m_threads.Count();
}

bool CSerialWorker::TakeNext(SerialWorkProc* proc, void** param) {
    CScopedLock lock(m_lock);
    for (TList<CSerialWorkItem>& list : m_workLists) {
        if (CSerialWorkItem* item = list.Head()) {
            list.Unlink(item);
            // Read under the lock: once unlinked the owner may reuse the item.
            *proc = item->m_proc;
            *param = item->m_param;
            return true;
        }
    }
    return false;
}

u32 CSerialWorker::WorkerLoop(IThreadContext* context, void* param) {
    auto* worker = static_cast<CSerialWorker*>(param);
    for (;;) {
        bool stop = context->WaitForWake(SYNC_INFINITE) == THREAD_WAKE_STOP;
        SerialWorkProc proc;
        void* procParam;
        while (worker->TakeNext(&proc, &procParam)) {
            if (proc)
                proc(procParam);
        }
        if (stop)
            return 0;
    }
}

// ---------------------------------------------------------------------------------------------
// The serial loader
// ---------------------------------------------------------------------------------------------
namespace {

CSerialWorker& SerialLoader() {
    static CSerialWorker s_serialLoader;
    return s_serialLoader;
}

}  // namespace

void SerialLoaderStart() {
    SerialLoader().Initialize(u"SerialLoader", 1);
}

void SerialLoaderStop() {
    SerialLoader().Shutdown();
}

void SerialLoaderEnqueue(CSerialWorkItem* item, u32 priority) {
    SerialLoader().Enqueue(item, priority);
}

bool SerialLoaderRemove(CSerialWorkItem* item) {
    return SerialLoader().Remove(item);
}
