// Core/Collections/RingArray.h
// TRingArray<T>: a growable ring of trivially copyable values, oldest first. New values go in at
// the write position; the oldest leave at the read position. A full ring grows (doubling, at
// least RING_ARRAY_MIN_ALLOC) and lays its values out from the start of the new block, so a ring
// that stays within its size never allocates. Not thread-safe; the owner locks.
#pragma once

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Basics/Types.h"

#include <cstring>
#include <type_traits>

constexpr u32 RING_ARRAY_MIN_ALLOC = 4;

template <class T>
class TRingArray {
    static_assert(std::is_trivially_copyable_v<T>, "TRingArray holds plain values");

public:
    TRingArray() = default;
    ~TRingArray() { MemFree(m_data); }
    TRingArray(const TRingArray&) = delete;
    TRingArray& operator=(const TRingArray&) = delete;

    u32 Count() const { return m_count; }
    u32 Alloc() const { return m_alloc; }
    bool Empty() const { return !m_count; }

    // The index-th oldest value.
    const T& operator[](u32 index) const {
        ASSERT_OR_STOP(index < m_count, "index < m_count");
        return m_data[Wrap(m_read + index)];
    }
    const T& Head() const { return (*this)[0]; }
    const T& Tail() const { return (*this)[m_count - 1]; }

    void Add(const T& value) {
        if (m_count == m_alloc)
            Grow();
        m_data[m_write] = value;
        m_write = Wrap(m_write + 1);
        ++m_count;
    }

    // Drops the count oldest values (asserts "count <= m_count").
    void RemoveHead(u32 count = 1) {
        ASSERT_TEXT(count <= m_count, "count <= m_count");
        if (count > m_count)
            count = m_count;
        m_read = Wrap(m_read + count);
        m_count -= count;
    }

    // Drops every value; the block stays.
    void Clear() { m_count = m_read = m_write = 0; }

private:
    u32 Wrap(u32 index) const { return index >= m_alloc ? index - m_alloc : index; }

    void Grow() {
        const u32 alloc = m_alloc ? m_alloc * 2 : RING_ARRAY_MIN_ALLOC;
        ASSERT_OR_STOP(alloc > m_alloc && u64(alloc) * sizeof(T) < MAX_ALLOC, "ring size");
        T* data = static_cast<T*>(MemAlloc(u32(alloc * sizeof(T))));
        // Oldest first from the start of the new block.
        const u32 first = m_alloc - m_read < m_count ? m_alloc - m_read : m_count;
        if (m_count) {
            std::memcpy(data, m_data + m_read, first * sizeof(T));
            std::memcpy(data + first, m_data, (m_count - first) * sizeof(T));
        }
        MemFree(m_data);
        m_data = data;
        m_alloc = alloc;
        m_read = 0;
        m_write = m_count;
    }

    T* m_data = nullptr;
    u32 m_count = 0;
    u32 m_alloc = 0;
    u32 m_read = 0;
    u32 m_write = 0;
};
