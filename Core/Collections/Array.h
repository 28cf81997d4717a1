// Core/Collections/Array.h
// TFArray and TArray: the growable array, over an element policy (Core/Collections/Allocator.h).
// TArray<T> picks the basic policy for trivial types and the object policy for everything else;
// TArrayInline<T, N> adds N inline elements.
//
// Blocks come from MemAlloc (16-byte aligned). Growth follows TArray::CalcAlloc: exact when
// empty, doubling while below the growth step, then whole steps. Not thread-safe; the owner locks.
// Element pointers stay valid only until the array grows, shrinks its block or moves.
#pragma once

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Collections/Allocator.h"

#include <cstring>
#include <new>
#include <utility>

// The growth rule shared by every array (and by TString): see TArray::CalcAlloc.
u32 ArrayCalcAlloc(u32 newCount, u32 alloc, u32& step);

// The array without growth: elements, count and the operations that do not allocate. Only TArray
// (which owns and frees the block) derives from it.
template <class T, class A>
class TFArray : protected A {
public:
    using ValueType = T;

    T& operator[](u32 index) {
        ASSERT_OR_STOP(index < m_count, "index < m_count");
        return m_data[index];
    }
    const T& operator[](u32 index) const {
        ASSERT_OR_STOP(index < m_count, "index < m_count");
        return m_data[index];
    }

    u32 Count() const { return m_count; }
    u32 Alloc() const { return m_alloc; }
    u32 Bytes() const { return m_count * u32(sizeof(T)); }
    bool Empty() const { return !m_count; }

    T* Ptr() { return m_data; }
    const T* Ptr() const { return m_data; }
    T* begin() { return m_data; }
    T* end() { return m_data + m_count; }
    const T* begin() const { return m_data; }
    const T* end() const { return m_data + m_count; }

    T& Top() {
        ASSERT_OR_STOP(m_count, "m_count");
        return m_data[m_count - 1];
    }
    const T& Top() const {
        ASSERT_OR_STOP(m_count, "m_count");
        return m_data[m_count - 1];
    }

    // The first element equal to value, or null.
    template <class V>
    T* Find(const V& value) {
        for (u32 i = 0; i < m_count; ++i) {
            if (m_data[i] == value)
                return m_data + i;
        }
        return nullptr;
    }
    template <class V>
    const T* Find(const V& value) const {
        return const_cast<TFArray*>(this)->Find(value);
    }
    template <class V>
    bool Contains(const V& value) const {
        return Find(value) != nullptr;
    }

    // Removes the element at index; the last element moves into the hole.
    void DeleteUnordered(u32 index) {
        ASSERT_TEXT(index < (TFArray<T, A>::Count()), "index < (TFArray<T,A>::Count())");
        if (index >= m_count)
            return;
        A::Destroy(m_data + index, 1);
        --m_count;
        if (index != m_count)
            A::Move(m_data + index, m_data + m_count, 1);
    }

    // Removes count elements at index, keeping the order of the rest.
    void DeleteOrdered(u32 index, u32 count = 1) {
        ASSERT_TEXT(index < (TFArray<T, A>::Count()), "index < (TFArray<T,A>::Count())");
        ASSERT_TEXT(u64(index) + count <= (TFArray<T, A>::Count()),
                    "index + count <= (TFArray<T,A>::Count())");
        if (index >= m_count || u64(index) + count > m_count)
            return;
        A::Destroy(m_data + index, count);
        A::Move(m_data + index, m_data + index + count, m_count - index - count);
        m_count -= count;
    }

    // Drops the elements from count on; keeps the block.
    void Shrink(u32 count) {
        ASSERT_TEXT(count <= (TFArray<T, A>::Count()), "count <= (TFArray<T,A>::Count())");
        if (count >= m_count)
            return;
        A::Destroy(m_data + count, m_count - count);
        m_count = count;
    }

    // Moves count elements from sourceIndex to destIndex inside the array; the ranges may overlap.
    // Source elements that are not overwritten keep their bytes under the basic policy and are
    // left moved-from under the object policy.
    void MoveRange(u32 destIndex, u32 sourceIndex, u32 count) {
        if (!CheckRanges(destIndex, sourceIndex, count))
            return;
        T* dest = m_data + destIndex;
        T* source = m_data + sourceIndex;
        if constexpr (A::BYTE_COPY) {
            A::Move(dest, source, count);
        } else if (dest < source) {
            for (u32 i = 0; i < count; ++i)
                dest[i] = std::move(source[i]);
        } else if (dest > source) {
            for (u32 i = count; i-- > 0;)
                dest[i] = std::move(source[i]);
        }
    }

    // Copies count elements from sourceIndex to destIndex inside the array; the ranges must not
    // overlap.
    void CopyRange(u32 destIndex, u32 sourceIndex, u32 count) {
        if (!CheckRanges(destIndex, sourceIndex, count))
            return;
        T* dest = m_data + destIndex;
        const T* source = m_data + sourceIndex;
        if constexpr (A::BYTE_COPY) {
            A::Copy(dest, source, count);
        } else {
            ASSERT((dest + count <= source) || (source + count <= dest));
            if (!((dest + count <= source) || (source + count <= dest)))
                return;
            for (u32 i = 0; i < count; ++i)
                dest[i] = source[i];
        }
    }

    // Swaps two elements.
    void SwapElements(u32 a, u32 b) {
        T& x = (*this)[a];
        T& y = (*this)[b];
        if (&x != &y) {
            T tmp(std::move(x));
            x = std::move(y);
            y = std::move(tmp);
        }
    }

protected:
    TFArray() = default;
    ~TFArray() = default;
    TFArray(const TFArray&) = delete;
    TFArray& operator=(const TFArray&) = delete;

    bool CheckRanges(u32 destIndex, u32 sourceIndex, u32 count) const {
        ASSERT_TEXT(u64(destIndex) + count <= (TFArray<T, A>::Count()),
                    "destIndex + count <= (TFArray<T,A>::Count())");
        ASSERT_TEXT(u64(sourceIndex) + count <= (TFArray<T, A>::Count()),
                    "sourceIndex + count <= (TFArray<T,A>::Count())");
        return u64(destIndex) + count <= m_count && u64(sourceIndex) + count <= m_count;
    }

    T* m_data = nullptr;
    u32 m_alloc = 0;
    u32 m_count = 0;
};

template <class T, class A = TAllocatorArrayDefault<T>>
class TArray : public TFArray<T, A> {
    using Base = TFArray<T, A>;
    using Base::m_alloc;
    using Base::m_count;
    using Base::m_data;

public:
    static constexpr u32 DEFAULT_GROW_STEP = 64;

    explicit TArray(u32 growStep = DEFAULT_GROW_STEP) : m_growStep(growStep ? growStep : 1) {}
    TArray(const TArray& other) : m_growStep(other.m_growStep) { CopyFrom(other); }
    TArray(TArray&& other) noexcept : m_growStep(other.m_growStep) { TakeFrom(other); }
    ~TArray() {
        A::Destroy(m_data, m_count);
        m_count = 0;
        FreeBlock();
    }

    TArray& operator=(const TArray& other) {
        if (this != &other) {
            SetCount(0);
            CopyFrom(other);
        }
        return *this;
    }
    TArray& operator=(TArray&& other) noexcept {
        if (this != &other) {
            Clear();
            TakeFrom(other);
        }
        return *this;
    }

    // The capacity for newCount elements (called only when newCount > alloc). step may double.
    static u32 CalcAlloc(u32 newCount, u32 alloc, u32& step) {
        return ArrayCalcAlloc(newCount, alloc, step);
    }

    u32 GrowStep() const { return m_growStep; }
    void SetGrowStep(u32 step) { m_growStep = step ? step : 1; }

    // Appends; returns the new element's index.
    u32 Add(const T& value) {
        if (OV_LIKELY(m_count < m_alloc)) {
            new (m_data + m_count) T(value);
            return m_count++;
        }
        return AddGrow(T(value));
    }
    u32 Add(T&& value) {
        if (OV_LIKELY(m_count < m_alloc)) {
            new (m_data + m_count) T(std::move(value));
            return m_count++;
        }
        return AddGrow(T(std::move(value)));
    }

    // Appends count copies of values (which may lie inside this array).
    void Add(const T* values, u32 count) {
        if (!count)
            return;
        u32 newCount = CheckedCount(u64(m_count) + count);
        if (newCount > m_alloc) {
            if (values >= m_data && values < m_data + m_count) {
                size_t offset = size_t(values - m_data);
                Grow(newCount);
                values = m_data + offset;
            } else {
                Grow(newCount);
            }
        }
        if constexpr (A::BYTE_COPY) {
            std::memmove(static_cast<void*>(m_data + m_count), values, size_t(count) * sizeof(T));
        } else {
            for (u32 i = 0; i < count; ++i)
                new (m_data + m_count + i) T(values[i]);
        }
        m_count = newCount;
    }

    // Appends count new elements (uninitialised under the basic policy); returns the first.
    T* New(u32 count = 1) {
        u32 newCount = CheckedCount(u64(m_count) + count);
        if (newCount > m_alloc)
            Grow(newCount);
        T* first = m_data + m_count;
        A::Construct(first, count);
        m_count = newCount;
        return first;
    }

    // Removes and returns the last element.
    T Pop() {
        ASSERT_TEXT((TFArray<T, A>::Count()), "(TFArray<T,A>::Count())");
        if (!m_count)
            return T();
        T value(std::move(m_data[m_count - 1]));
        A::Destroy(m_data + m_count - 1, 1);
        --m_count;
        return value;
    }

    // Sets the count, growing the block by the growth rule; new elements are constructed by the
    // object policy and left uninitialised by the basic one.
    void SetCount(u32 count) {
        if (count > m_count) {
            if (count > m_alloc)
                Grow(count);
            A::Construct(m_data + m_count, count - m_count);
        } else {
            A::Destroy(m_data + count, m_count - count);
        }
        m_count = count;
    }

    // SetCount with new elements zero-filled under the basic policy.
    void SetCountZeroed(u32 count) {
        u32 old = m_count;
        SetCount(count);
        if constexpr (A::BYTE_COPY) {
            if (count > old)
                std::memset(static_cast<void*>(m_data + old), 0, size_t(count - old) * sizeof(T));
        }
    }

    // Clamps the count to count, makes the block exactly alloc elements, then raises the count
    // to count.
    void SetAlloc(u32 alloc, u32 count) {
        ASSERT(count <= alloc);
        if (count > alloc)
            count = alloc;
        if (m_count > count) {
            A::Destroy(m_data + count, m_count - count);
            m_count = count;
        }
        ResizeBlock(alloc);
        A::Construct(m_data + m_count, count - m_count);
        m_count = count;
    }

    // Makes room for at least alloc elements without the growth rule.
    void Reserve(u32 alloc) {
        if (alloc > m_alloc)
            ResizeBlock(alloc);
    }

    // Inserts a copy of value before index (index == Count() appends).
    void Insert(u32 index, const T& value) {
        ASSERT_TEXT((index <= TFArray<T, A>::Count()), "(index <= TFArray<T,A>::Count())");
        if (index > m_count)
            return;
        T copy(value);  // value may live inside this array
        T* slot = OpenGap(index, 1);
        new (slot) T(std::move(copy));
    }

    // Inserts count new elements before index (uninitialised under the basic policy).
    T* InsertNew(u32 index, u32 count = 1) {
        ASSERT_TEXT((index <= TFArray<T, A>::Count()), "(index <= TFArray<T,A>::Count())");
        if (index > m_count)
            return nullptr;
        T* slot = OpenGap(index, count);
        A::Construct(slot, count);
        return slot;
    }

    // Destroys the elements and frees the block.
    void Clear() {
        A::Destroy(m_data, m_count);
        m_count = 0;
        FreeBlock();
    }

    void Swap(TArray& other) {
        if (this == &other)
            return;
        if (!IsInline() && !other.IsInline()) {
            std::swap(m_data, other.m_data);
            std::swap(m_alloc, other.m_alloc);
            std::swap(m_count, other.m_count);
            std::swap(m_growStep, other.m_growStep);
        } else {
            TArray tmp(std::move(other));
            other = std::move(*this);
            *this = std::move(tmp);
        }
    }

private:
    bool IsInline() const {
        if constexpr (A::INLINE_COUNT == 0)
            return false;
        else
            return m_data == const_cast<TArray*>(this)->InlineData();
    }

    static u32 CheckedCount(u64 count) {
        // Element counts stay below the allocator's limit; the block request then fails fatally.
        return count >= MAX_ALLOC ? MAX_ALLOC : u32(count);
    }

    void Grow(u32 newCount) { ResizeBlock(CalcAlloc(newCount, m_alloc, m_growStep)); }

    u32 AddGrow(T&& value) {
        Grow(CheckedCount(u64(m_count) + 1));
        new (m_data + m_count) T(std::move(value));
        return m_count++;
    }

    // Moves the elements from index on by count places, growing as needed; returns the raw gap.
    T* OpenGap(u32 index, u32 count) {
        u32 newCount = CheckedCount(u64(m_count) + count);
        if (newCount > m_alloc)
            Grow(newCount);
        A::Move(m_data + index + count, m_data + index, m_count - index);
        m_count = newCount;
        return m_data + index;
    }

    // Changes the block to exactly alloc elements (inline storage when it fits): in place first,
    // else a new block, the elements moved over and the old block freed. 0 frees the block.
    void ResizeBlock(u32 alloc) {
        if constexpr (A::INLINE_COUNT != 0) {
            T* inl = A::InlineData();
            if (alloc <= A::INLINE_COUNT) {
                if (m_data != inl) {
                    A::Move(inl, m_data, m_count);
                    MemFree(m_data);
                    m_data = inl;
                }
                m_alloc = A::INLINE_COUNT;
                return;
            }
        }
        if (alloc == m_alloc)
            return;
        if (!alloc) {
            MemFree(m_data);
            m_data = nullptr;
            m_alloc = 0;
            return;
        }
        u64 bytes64 = u64(alloc) * sizeof(T);
        u32 bytes = bytes64 >= MAX_ALLOC ? MAX_ALLOC : u32(bytes64);
        if (m_data && !IsInline() && bytes < MAX_ALLOC && MemReallocInPlace(m_data, bytes)) {
            m_alloc = alloc;
            return;
        }
        T* block = static_cast<T*>(MemAlloc(bytes));
        A::Move(block, m_data, m_count);
        if (!IsInline())
            MemFree(m_data);
        m_data = block;
        m_alloc = alloc;
    }

    void FreeBlock() {
        if (!IsInline())
            MemFree(m_data);
        m_data = nullptr;
        m_alloc = 0;
    }

    void CopyFrom(const TArray& other) {
        if (other.m_count > m_alloc)
            ResizeBlock(other.m_count);
        A::Copy(m_data, other.m_data, other.m_count);
        m_count = other.m_count;
    }

    // Takes other's elements (its block when on the heap); other is left empty.
    void TakeFrom(TArray& other) {
        if (!other.IsInline()) {
            m_data = other.m_data;
            m_alloc = other.m_alloc;
            m_count = other.m_count;
            other.m_data = nullptr;
            other.m_alloc = 0;
            other.m_count = 0;
        } else {
            ResizeBlock(other.m_count);
            A::Move(m_data, other.m_data, other.m_count);
            m_count = other.m_count;
            other.m_count = 0;
        }
    }

    u32 m_growStep = DEFAULT_GROW_STEP;
};

template <class T, u32 N>
using TArrayInline = TArray<T, TAllocatorArrayDefault<T, N>>;
