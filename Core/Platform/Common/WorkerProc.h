// Core/Platform/Common/WorkerProc.h
// CWorkerProc: an ordered set of worker procedures that many threads walk while others add and
// remove entries.
//
// Walkers take no lock: they read the current snapshot, an immutable array sorted by the
// procedure's address. Add and remove build a new snapshot under a lock of their own (they are
// rare) and retire the old one; a retired snapshot is freed only once no walk can still be
// reading it (a walk that starts after the swap never sees it). Procedures may add or remove
// entries, themselves included, from inside a walk; such changes take effect from the next walk.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Platform/Sync.h"
#include "Core/Platform/ThreadPool.h"

class CWorkerProc {
public:
    CWorkerProc() = default;
    ~CWorkerProc();
    CWorkerProc(const CWorkerProc&) = delete;
    CWorkerProc& operator=(const CWorkerProc&) = delete;

    // False when already present / absent; both assert "workerProc".
    bool Add(WorkerProc workerProc);
    bool Remove(WorkerProc workerProc);
    // Calls every procedure with threadIndex; the smallest result, WORKER_PROC_NO_WISH when the
    // set is empty.
    u32 Run(u32 threadIndex);
    u32 Count() const;
    bool Contains(WorkerProc workerProc) const;
    // Empties the set (tests). No walk may be running.
    void Clear();
    // Snapshots retired and not yet freed (tests).
    u32 RetiredCount() const;

private:
    struct Snapshot;

    bool Replace(WorkerProc workerProc, bool add);
    void FreeRetired();

    Snapshot* m_current = nullptr;  // null: empty
    u32 m_walkers = 0;              // walks in progress
    Snapshot* m_retired = nullptr;  // under m_writeLock
    u32 m_retiredCount = 0;         // mirror of the retired list's length, read without the lock
    mutable CCritSect m_writeLock;
};
