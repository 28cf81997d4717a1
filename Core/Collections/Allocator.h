// Core/Collections/Allocator.h
// The element policies of TArray.
//
//   TAllocatorArrayBasic<T, n>   plain elements: new elements are left uninitialised, elements are
//                                moved and copied as bytes (T must be trivially copyable).
//   TAllocatorArrayObject<T, n>  elements are constructed and destroyed as they enter and leave.
//
// n is an inline capacity: up to n elements live inside the array object itself before the first
// heap block (0: heap only). TAllocatorArrayDefault picks the basic policy for trivial types and
// the object policy for everything else.
#pragma once

#include "Core/Basics/Assert.h"
#include "Core/Basics/Types.h"

#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

// Storage for n elements inside the array object; nothing for n = 0.
template <class T, u32 n>
class TArrayInlineStorage {
protected:
    T* InlineData() { return reinterpret_cast<T*>(m_inline); }
    static constexpr u32 INLINE_COUNT = n;

private:
    alignas(T) unsigned char m_inline[n * sizeof(T)];
};

template <class T>
class TArrayInlineStorage<T, 0> {
protected:
    static constexpr T* InlineData() { return nullptr; }
    static constexpr u32 INLINE_COUNT = 0;
};

// Plain elements: byte copies, nothing constructed or destroyed.
template <class T, u32 n = 0>
class TAllocatorArrayBasic : public TArrayInlineStorage<T, n> {
    static_assert(std::is_trivially_copyable_v<T>, "the basic policy copies elements as bytes");

public:
    static constexpr bool BYTE_COPY = true;

    static void Construct(T*, u32) {}
    static void Destroy(T*, u32) {}

    // Copies into raw storage; the two ranges must not overlap.
    static void Copy(T* dest, const T* source, u32 count) {
        ASSERT((dest + count <= source) || (source + count <= dest));
        if (count && ((dest + count <= source) || (source + count <= dest)))
            std::memcpy(static_cast<void*>(dest), source, size_t(count) * sizeof(T));
    }

    // Moves count elements to raw (or overlapping) storage; the source is raw afterwards.
    static void Move(T* dest, T* source, u32 count) {
        if (count && dest != source)
            std::memmove(static_cast<void*>(dest), source, size_t(count) * sizeof(T));
    }
};

// Elements with constructors and destructors.
template <class T, u32 n = 0>
class TAllocatorArrayObject : public TArrayInlineStorage<T, n> {
public:
    static constexpr bool BYTE_COPY = false;

    static void Construct(T* dest, u32 count) {
        for (u32 i = 0; i < count; ++i)
            new (dest + i) T();
    }

    static void Destroy(T* dest, u32 count) {
        if constexpr (!std::is_trivially_destructible_v<T>) {
            for (u32 i = 0; i < count; ++i)
                dest[i].~T();
        }
    }

    // Copy-constructs into raw storage; the two ranges must not overlap.
    static void Copy(T* dest, const T* source, u32 count) {
        ASSERT((dest + count <= source) || (source + count <= dest));
        if (!((dest + count <= source) || (source + count <= dest)))
            return;
        for (u32 i = 0; i < count; ++i)
            new (dest + i) T(source[i]);
    }

    // Relocates count live elements to raw (or overlapping) storage; the source is raw afterwards.
    static void Move(T* dest, T* source, u32 count) {
        if (!count || dest == source)
            return;
        if constexpr (std::is_trivially_copyable_v<T>) {
            std::memmove(static_cast<void*>(dest), source, size_t(count) * sizeof(T));
        } else if (dest < source) {
            for (u32 i = 0; i < count; ++i) {
                new (dest + i) T(std::move(source[i]));
                source[i].~T();
            }
        } else {
            for (u32 i = count; i-- > 0;) {
                new (dest + i) T(std::move(source[i]));
                source[i].~T();
            }
        }
    }
};

// Trivial types get the basic policy, everything else the object policy.
template <class T, u32 n = 0>
using TAllocatorArrayDefault =
    std::conditional_t<std::is_trivial_v<T>, TAllocatorArrayBasic<T, n>, TAllocatorArrayObject<T, n>>;
