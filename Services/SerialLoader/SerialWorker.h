// Services/SerialLoader/SerialWorker.h
// A serial worker runs queued work items on a small set of threads, the more urgent first:
// priority 0 before 1, 2 and 3, first in first out within a priority. With one thread items run
// strictly one at a time; with several, items of one list may run in parallel.
//
// Work items are owned by the caller and embedded in its objects; an item is in at most one list.
// Any thread may enqueue and remove; a procedure may queue further items. Shutdown stops the
// workers after they have run everything queued; work still queued after that asserts.
//
// The serial loader is the process's one instance (one thread, "SerialLoader0"), started and
// stopped by the asset layer.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Core/Collections/List.h"
#include "Core/Platform/Sync.h"

class CThread;
class IThreadContext;

using SerialWorkProc = void (*)(void* param);

constexpr u32 SERIAL_WORKER_PRIORITIES = 4;
constexpr u32 SERIAL_WORKER_NAME_CHARS = 64;

struct CSerialWorkItem {
    TLink<CSerialWorkItem> m_link;
    SerialWorkProc m_proc = nullptr;
    void* m_param = nullptr;
};

class CSerialWorker {
public:
    CSerialWorker();
    // Stops workers that are still running.
    ~CSerialWorker();
    CSerialWorker(const CSerialWorker&) = delete;
    CSerialWorker& operator=(const CSerialWorker&) = delete;

    // Starts count threads named "<threadName><i>"; nothing when threads exist. Asserts
    // "StrLen(threadName) < arrsize(nameBuffer) - 2" for names of 62 characters or more.
    void Initialize(const wchar* threadName, u32 count);
    // Queues the item at the tail of the priority's list (taking it out of any list first) and
    // wakes the workers. Asserts "CSerialWorker::Initialize was not called." without threads,
    // and "priority < SERIAL_WORKER_PRIORITIES".
    void Enqueue(CSerialWorkItem* item, u32 priority);
    // Takes a queued item out; false when it was not queued (never, or already taken by a worker,
    // whose run goes on).
    bool Remove(CSerialWorkItem* item);
    // Stops every worker once it has run all queued work and waits for it; asserts
    // "!m_workLists[i].Head()" for work queued too late to run.
    void Shutdown();

    u32 GetThreadCount();

private:
    static u32 WorkerLoop(IThreadContext* context, void* param);
    // The next item by priority, unlinked, or false. Takes the lock.
    bool TakeNext(SerialWorkProc* proc, void** param);

    TList<CSerialWorkItem> m_workLists[SERIAL_WORKER_PRIORITIES];
    CCritSect m_lock;
    TArray<CThread*> m_threads;
};

// The serial loader: start ("SerialLoader", one thread), stop, enqueue and remove.
void SerialLoaderStart();
void SerialLoaderStop();
void SerialLoaderEnqueue(CSerialWorkItem* item, u32 priority);
bool SerialLoaderRemove(CSerialWorkItem* item);
