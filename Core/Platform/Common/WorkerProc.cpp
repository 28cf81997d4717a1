// The worker-procedure set: lock-free walks over immutable snapshots, retired snapshots freed
// once no walk can hold them.
//
// The reclamation rests on one order: a walk counts itself in m_walkers before it reads
// m_current, and a writer swaps m_current before it reads m_walkers (all sequentially
// consistent). A writer that then reads 0 knows that every walk that could have read a retired
// snapshot has ended, and that later walks read the new one.
#include "Core/Platform/Common/WorkerProc.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"

#include <cstddef>

struct CWorkerProc::Snapshot {
    Snapshot* nextRetired;
    u32 count;
    WorkerProc procs[1];  // `count` entries, by address
};

CWorkerProc::~CWorkerProc() {
    Clear();
}

bool CWorkerProc::Add(WorkerProc workerProc) {
    ASSERT(workerProc);
    if (!workerProc)
        return false;
    return Replace(workerProc, true);
}

bool CWorkerProc::Remove(WorkerProc workerProc) {
    ASSERT(workerProc);
    if (!workerProc)
        return false;
    return Replace(workerProc, false);
}

bool CWorkerProc::Replace(WorkerProc workerProc, bool add) {
    const unsigned_ptr key = reinterpret_cast<unsigned_ptr>(workerProc);
    m_writeLock.Enter();
    Snapshot* old = m_current;
    u32 count = old ? old->count : 0;
    u32 at = 0;  // the first entry whose address is key or greater
    while (at < count && reinterpret_cast<unsigned_ptr>(old->procs[at]) < key)
        ++at;
    const bool present = at < count && old->procs[at] == workerProc;
    if (present == add) {
        m_writeLock.Leave();
        return false;
    }
    Snapshot* next = nullptr;
    const u32 newCount = add ? count + 1 : count - 1;
    if (newCount) {
        next = static_cast<Snapshot*>(
            MemAlloc(u32(offsetof(Snapshot, procs) + sizeof(WorkerProc) * newCount)));
        next->nextRetired = nullptr;
        next->count = newCount;
        u32 out = 0;
        for (u32 i = 0; i < count; ++i) {
            if (i == at) {
                if (add)
                    next->procs[out++] = workerProc;
                else
                    continue;
            }
            next->procs[out++] = old->procs[i];
        }
        if (add && at == count)
            next->procs[out++] = workerProc;
    }
    __atomic_store_n(&m_current, next, __ATOMIC_SEQ_CST);
    if (old) {
        old->nextRetired = m_retired;
        m_retired = old;
        __atomic_add_fetch(&m_retiredCount, 1u, __ATOMIC_RELAXED);
    }
    FreeRetired();
    m_writeLock.Leave();
    return true;
}

// Under m_writeLock.
void CWorkerProc::FreeRetired() {
    if (!m_retired || __atomic_load_n(&m_walkers, __ATOMIC_SEQ_CST) != 0)
        return;
    Snapshot* s = m_retired;
    m_retired = nullptr;
    __atomic_store_n(&m_retiredCount, 0u, __ATOMIC_RELAXED);
    while (s) {
        Snapshot* next = s->nextRetired;
        MemFree(s);
        s = next;
    }
}

u32 CWorkerProc::Run(u32 threadIndex) {
    struct WalkGuard {
        CWorkerProc* self;
        ~WalkGuard() {
            // The last walk out frees what writers could not; a writer busy now does it itself.
            if (__atomic_sub_fetch(&self->m_walkers, 1u, __ATOMIC_SEQ_CST) == 0 &&
                __atomic_load_n(&self->m_retiredCount, __ATOMIC_RELAXED) &&
                self->m_writeLock.TryEnter()) {
                self->FreeRetired();
                self->m_writeLock.Leave();
            }
        }
    };
    __atomic_add_fetch(&m_walkers, 1u, __ATOMIC_SEQ_CST);
    WalkGuard guard{this};
    const Snapshot* s = __atomic_load_n(&m_current, __ATOMIC_SEQ_CST);
    u32 best = WORKER_PROC_NO_WISH;
    if (s) {
        for (u32 i = 0; i < s->count; ++i) {
            u32 wish = s->procs[i](threadIndex);
            if (wish < best)
                best = wish;
        }
    }
    return best;
}

u32 CWorkerProc::Count() const {
    m_writeLock.Enter();
    u32 count = m_current ? m_current->count : 0;
    m_writeLock.Leave();
    return count;
}

bool CWorkerProc::Contains(WorkerProc workerProc) const {
    m_writeLock.Enter();
    bool found = false;
    for (u32 i = 0; m_current && i < m_current->count && !found; ++i)
        found = m_current->procs[i] == workerProc;
    m_writeLock.Leave();
    return found;
}

void CWorkerProc::Clear() {
    m_writeLock.Enter();
    Snapshot* old = m_current;
    __atomic_store_n(&m_current, static_cast<Snapshot*>(nullptr), __ATOMIC_SEQ_CST);
    if (old) {
        old->nextRetired = m_retired;
        m_retired = old;
        __atomic_add_fetch(&m_retiredCount, 1u, __ATOMIC_RELAXED);
    }
    FreeRetired();
    m_writeLock.Leave();
}

u32 CWorkerProc::RetiredCount() const {
    return __atomic_load_n(&m_retiredCount, __ATOMIC_RELAXED);
}
