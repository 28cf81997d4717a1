// Services/Handle/Handle.h
// THandle<T>: a counted reference to a T derived from CRefCounted (Core/Basics/Ref.h). Taking a
// handle adds a reference, dropping it releases one; the last release deletes the object, on the
// thread that drops it. Counts change atomically, so handles to one object may be copied and
// dropped on different threads; one THandle object itself is not locked.
//
// The process counts the handles that hold an object. At shutdown, after the modules have let
// their objects go, HandleCheckLeaks hands any that remain to the error core as a handle leak,
// which the core reports when the process ends ("Handle Leak: ..." in the crash report).
#pragma once

#include "Core/Basics/Ref.h"
#include "Core/Basics/Types.h"

#include <atomic>
#include <utility>

namespace HandleDetail {
extern std::atomic<u32> s_liveHandles;
}

// Handles holding an object now, over the whole process.
inline u32 HandleGetLiveCount() {
    return HandleDetail::s_liveHandles.load(std::memory_order_relaxed);
}
// Reports the handles still held as a handle leak (ERROR_TYPE_HANDLE_LEAK); true when there were
// none.
bool HandleCheckLeaks();

template <class T>
class THandle {
public:
    THandle() = default;
    explicit THandle(T* object) { Acquire(object); }
    THandle(const THandle& other) { Acquire(other.m_object); }
    template <class U>
    THandle(const THandle<U>& other) {
        Acquire(other.Get());
    }
    THandle(THandle&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    ~THandle() { Reset(); }

    // The new object gains its reference before the old one loses its own, so assigning a handle
    // to itself (or to another handle of the same object) keeps the object alive.
    THandle& operator=(T* object) {
        T* old = m_object;
        Acquire(object);
        Drop(old);
        return *this;
    }
    THandle& operator=(const THandle& other) { return *this = other.m_object; }
    THandle& operator=(THandle&& other) noexcept {
        if (this != &other) {
            T* old = m_object;
            m_object = std::exchange(other.m_object, nullptr);
            Drop(old);
        }
        return *this;
    }

    void Reset() {
        T* old = m_object;
        m_object = nullptr;
        Drop(old);
    }

    T* Get() const { return m_object; }
    T* operator->() const { return m_object; }
    T& operator*() const { return *m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    bool operator==(const THandle& other) const { return m_object == other.m_object; }
    bool operator==(const T* object) const { return m_object == object; }

private:
    void Acquire(T* object) {
        m_object = object;
        if (object) {
            static_cast<CRefCounted*>(object)->AddRef();
            HandleDetail::s_liveHandles.fetch_add(1, std::memory_order_relaxed);
        }
    }
    static void Drop(T* object) {
        if (!object)
            return;
        HandleDetail::s_liveHandles.fetch_sub(1, std::memory_order_relaxed);
        static_cast<CRefCounted*>(object)->DecRef();
    }

    T* m_object = nullptr;
};
