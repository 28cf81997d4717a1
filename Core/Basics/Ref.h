// Core/Basics/Ref.h
// CRefCounted: the base of reference-counted objects (the count is atomic; the last release
// deletes through the virtual destructor). TRef<T>: a weak reference that becomes null when its
// object dies.
//
// The referenced object heads a doubly linked chain of the TRefs that point at it, reached through
// TRefChainAccess<T> (by default T::GetRefChain() returning the head slot, a TRef<T>*&); when the
// object dies it clears the chain with TRef<T>::ClearChain. TRefTarget<T> is a ready-made head for
// objects that have nothing better. Weak references are not thread-safe; the owner serialises.
#pragma once

#include "Core/Basics/Assert.h"
#include "Core/Basics/Types.h"

#include <atomic>

class CRefCounted {
public:
    CRefCounted() = default;
    CRefCounted(const CRefCounted&) = delete;
    CRefCounted& operator=(const CRefCounted&) = delete;
    virtual ~CRefCounted() { ASSERT(!m_refCount); }

    void AddRef() { m_refCount.fetch_add(1, std::memory_order_relaxed); }
    // Drops one reference (there must be one) and deletes the object at 0; the remaining count.
    u32 DecRef() {
        ASSERT(m_refCount);
        if (!m_refCount.load(std::memory_order_relaxed))
            return 0;
        u32 left = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (!left)
            delete this;
        return left;
    }
    u32 GetRefCount() const { return m_refCount.load(std::memory_order_relaxed); }
    // DecRef for a pointer that may be null (0 then).
    static u32 Release(CRefCounted* object) { return object ? object->DecRef() : 0; }

protected:
    std::atomic<u32> m_refCount{0};
};

template <class T>
class TRef;

// How TRef reaches the chain head of a T; specialise for objects that keep it elsewhere.
template <class T>
struct TRefChainAccess {
    static TRef<T>*& Head(T* object) { return object->GetRefChain(); }
};

template <class T>
class TRef {
public:
    TRef() = default;
    explicit TRef(T* object) { Set(object); }
    TRef(const TRef& other) { Set(other.m_object); }
    TRef& operator=(const TRef& other) {
        Set(other.m_object);
        return *this;
    }
    TRef& operator=(T* object) {
        Set(object);
        return *this;
    }
    ~TRef() { Set(nullptr); }

    T* Get() const { return m_object; }
    T* operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

    // Leaves the old object's chain and joins the new one's at its head. Setting the object it
    // already holds changes nothing.
    void Set(T* object) {
        if (object == m_object)
            return;
        if (m_object) {
            if (m_prev)
                m_prev->m_next = m_next;
            else
                TRefChainAccess<T>::Head(m_object) = m_next;
            if (m_next)
                m_next->m_prev = m_prev;
            m_next = nullptr;
            m_prev = nullptr;
        }
        m_object = object;
        if (object) {
            TRef*& head = TRefChainAccess<T>::Head(object);
            m_next = head;
            if (head)
                head->m_prev = this;
            head = this;
        }
    }

    // Zeroes every reference of the chain that starts at head (the dying object's head slot is
    // the caller's to clear).
    static void ClearChain(TRef* head) {
        if (!head)
            return;
        head->AssertChainHead();
        while (head->m_prev)  // a reference from the middle: clear the whole chain all the same
            head = head->m_prev;
        while (head) {
            TRef* next = head->m_next;
            head->m_object = nullptr;
            head->m_next = nullptr;
            head->m_prev = nullptr;
            head = next;
        }
    }

private:
    void AssertChainHead() const { ASSERT(!m_prev); }

    T* m_object = nullptr;
    TRef* m_next = nullptr;
    TRef* m_prev = nullptr;
};

// A chain head to derive from: references to the object are cleared when it dies.
template <class T>
class TRefTarget {
public:
    TRefTarget() = default;
    TRefTarget(const TRefTarget&) {}  // references stay with the original
    TRefTarget& operator=(const TRefTarget&) { return *this; }
    ~TRefTarget() {
        TRef<T>::ClearChain(m_refChain);
        m_refChain = nullptr;
    }
    TRef<T>*& GetRefChain() { return m_refChain; }

private:
    TRef<T>* m_refChain = nullptr;
};
