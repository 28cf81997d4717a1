// Services/ScratchCollection/ScratchCollectionInl.h
// The scratch arrays and their pools (see ScContext.h).
//
//   ScratchCollection::TScratchBorrow<TArray<ScratchCollection::TArrayElement<16>>> verts;
//   verts->SetCount(n);  // a TArray, empty on arrival, given back at the end of the scope
#pragma once

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Core/Collections/List.h"
#include "Services/ScratchCollection/ScContext.h"

#include <cstddef>

namespace ScratchCollection {

// A fixed-size element of N bytes, for arrays of plain data.
template <u32 N>
struct TArrayElement {
    u8 m_bytes[N];
};

constexpr u32 SCRATCH_ARRAY_GROW_STEP = 64;
// Free arrays of at least this capacity are trimmed when their peak stayed below half of it.
constexpr u32 SCRATCH_TRIM_MIN_CAPACITY = 9;

// One array of a pool: the list link, the largest count seen since the last trim, and (in the
// typed derivation) the array itself.
class CScratchArray {
public:
    explicit CScratchArray(CScratchPool* pool) : m_pool(pool) {}
    virtual void ReleaseStorage() = 0;
    virtual void Clear() = 0;  // count 0, storage kept
    virtual u32 Capacity() const = 0;
    virtual u32 Count() const = 0;
    virtual ~CScratchArray() = default;
    virtual CScratchArray* CreateNew() const = 0;

    static void* operator new(size_t bytes) { return MemAlloc(u32(bytes)); }
    static void operator delete(void* p) { MemFree(p); }

    TLink<CScratchArray> link;
    u32 m_peak = 0;
    CScratchPool* const m_pool;
    bool m_inUse = false;
};

template <class T>
class TScratchArray final : public CScratchArray {
public:
    explicit TScratchArray(CScratchPool* pool) : CScratchArray(pool), m_array(SCRATCH_ARRAY_GROW_STEP) {}
    void ReleaseStorage() override { m_array.Clear(); }
    void Clear() override { m_array.SetCount(0); }
    u32 Capacity() const override { return m_array.Alloc(); }
    u32 Count() const override { return m_array.Count(); }
    CScratchArray* CreateNew() const override { return new TScratchArray<T>(m_pool); }

    T m_array;
};

// The free and in-use arrays of one type on one thread.
class CScratchPool {
public:
    CScratchPool();
    // Deletes the free arrays; arrays still in use are unlinked and left to their holders.
    virtual ~CScratchPool();
    virtual CScratchArray* CreateArray() = 0;

    // The first free array (or a new one), moved to the end of the in-use list, cleared.
    CScratchArray* AcquireArray();
    // Asserts "node->link.IsLinked()" for an array that is not in use; raises the peak, clears
    // the array and puts it at the head of the free list.
    void ReleaseArray(CScratchArray* node);
    // Links a new array into the in-use list (asserts "node").
    void AddInUse(CScratchArray* node);
    void Trim();
    bool HasArraysInUse() const { return m_inUse.Head() != nullptr; }
    u32 CountFree() const;

    static void* operator new(size_t bytes) { return MemAlloc(u32(bytes)); }
    static void operator delete(void* p) { MemFree(p); }

protected:
    // The leak assertion of a typed pool's destructor; prettyFunction names the pool type.
    void ReportLeak(const char* prettyFunction, const char* file, u32 line);

private:
    TList<CScratchArray> m_free;
    TList<CScratchArray> m_inUse;
};

template <class T>
class TScratchTypedArrayPool final : public CScratchPool {
public:
    ~TScratchTypedArrayPool() override {
        if (HasArraysInUse())
            ReportLeak(__PRETTY_FUNCTION__, __FILE__, __LINE__);
    }
    CScratchArray* CreateArray() override { return new TScratchArray<T>(this); }

    static u32 TypeId() {
        static const u32 s_typeId = ScNewTypeId();
        return s_typeId;
    }

    // A cleared array on the calling thread; the first use of the type creates its pool.
    static TScratchArray<T>* Borrow() {
        ScContext* context = ScContextGet();
        CScratchArray* array = context->Acquire(TypeId());
        if (!array) {
            auto* pool = new TScratchTypedArrayPool<T>;
            array = pool->CreateArray();
            ScContextAddPool(pool, TypeId(), array);
        }
        return static_cast<TScratchArray<T>*>(array);
    }
    // On the thread that borrowed it.
    static void GiveBack(TScratchArray<T>* array) { ScContextGet()->Release(TypeId(), array); }
};

// Borrows a scratch array for a scope.
template <class T>
class TScratchBorrow {
public:
    TScratchBorrow() : m_array(TScratchTypedArrayPool<T>::Borrow()) {}
    ~TScratchBorrow() { TScratchTypedArrayPool<T>::GiveBack(m_array); }
    TScratchBorrow(const TScratchBorrow&) = delete;
    TScratchBorrow& operator=(const TScratchBorrow&) = delete;

    T& operator*() { return m_array->m_array; }
    T* operator->() { return &m_array->m_array; }
    T* Get() { return &m_array->m_array; }

private:
    TScratchArray<T>* m_array;
};

}  // namespace ScratchCollection
