// Services/ScratchCollection/ScContext.h
// Scratch collections: per-thread pools of typed scratch arrays that a function borrows, fills and
// gives back. The arrays keep their storage between uses; every SC_TRIM_INTERVAL_MS of ticks the
// context releases the storage of free arrays that stayed below half their capacity.
//
// A thread's ScContext lives in slot 2 of its property context (created and destroyed with it).
// A thread without a property context gets one of its own, destroyed when the thread ends, so
// that no two threads ever share one. Contexts are not locked: an array is used and released on
// the thread that acquired it. Destroying a pool with an array still in use asserts
// "ScratchArray Leak: <pool type>::~TScratchTypedArrayPool".
//
// Typical use is through ScratchCollection::TScratchBorrow<T> (ScratchCollectionInl.h).
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"

namespace ScratchCollection {
class CScratchArray;
class CScratchPool;
}  // namespace ScratchCollection

constexpr u32 SC_TRIM_INTERVAL_MS = 30000;

class ScContext {
public:
    ScContext();
    // Deletes every pool.
    virtual ~ScContext();
    ScContext(const ScContext&) = delete;
    ScContext& operator=(const ScContext&) = delete;

    // Adds the time; at SC_TRIM_INTERVAL_MS the sum restarts at 0 and the free arrays are trimmed.
    virtual void Tick(u32 ms);
    // A cleared array from the thread's pool of that type, or null when there is no pool yet.
    virtual ScratchCollection::CScratchArray* Acquire(u32 typeId);
    // Gives an array back to its pool (asserts "index < m_count" and "pool").
    virtual void Release(u32 typeId, ScratchCollection::CScratchArray* array);

    // Stores the pool under the type id (asserts "!m_pools[typeId]"); the context owns it.
    bool AddPool(ScratchCollection::CScratchPool* pool, u32 typeId);
    void Trim();

    static void* operator new(size_t bytes);
    static void operator delete(void* p);

private:
    TArray<ScratchCollection::CScratchPool*> m_pools;
    u32 m_elapsedMs = 0;
};

// The next scratch type id, from 0; each pool type takes one once.
u32 ScNewTypeId();

// The create and destroy functions of property slot 2.
void* ScContextCreate();
void ScContextDestroy(void* context);
// Registers them with the property contexts (done by a static initialiser; tests that reset the
// property registrations call it again).
void ScContextRegister();

// The calling thread's context; never null.
ScContext* ScContextGet();
// Links array into pool's in-use list (asserts "node") and gives the pool to the calling thread's
// context under typeId.
void ScContextAddPool(ScratchCollection::CScratchPool* pool, u32 typeId,
                      ScratchCollection::CScratchArray* array);
