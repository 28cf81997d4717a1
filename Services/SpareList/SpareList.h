// Services/SpareList/SpareList.h
// Allocators for objects of one size.
//
// - CSpareList: a free list carved from blocks that grow geometrically. Freed objects are
//   recycled (the last freed is the next handed out); blocks go back only all together, with
//   Destroy or the destructor. TSpareList<T> constructs and destroys T objects in one.
// - CFixedPool: a fixed number of objects preallocated in one block; when the pool is empty (or a
//   request is larger than the pool's objects) Alloc falls back to MemAlloc, and Free sends such
//   pointers back to MemFree.
//
// Neither is locked: one thread, or the owner's lock. Objects still out when a spare list or pool
// is destroyed are reported in the log ("SpareList Leak:", "FixedPool Leak:"); after Destroy they
// are invalid and are not counted.
#pragma once

#include "Core/Basics/Assert.h"
#include "Core/Basics/Types.h"

#include <new>
#include <utility>

class CSpareList {
public:
    // The block header: the link to the next block, padded so that objects whose size is a
    // multiple of 16 stay 16-byte aligned.
    static constexpr u32 BLOCK_HEADER = 16;
    static constexpr u32 GROW_MIN_BYTES = 256;
    static constexpr u32 GROW_MAX_BYTES = 32768;
    static constexpr u32 GROW_MAX_OBJECTS_FLOOR = 512;

    CSpareList(u32 tag1, u32 tag2) : m_tag1(tag1), m_tag2(tag2) {}
    ~CSpareList();
    CSpareList(const CSpareList&) = delete;
    CSpareList& operator=(const CSpareList&) = delete;

    // Every call on one list passes the same object size, at least one pointer
    // (asserts "objectSize >= sizeof(void *)"). The tag names the caller and is not used.
    void* Alloc(u32 objectSize, const char* tag = nullptr) {
        (void)tag;
        if (!m_free)
            Grow(objectSize);
        void* object = m_free;
        if (!object)
            return nullptr;  // only after a failed assertion in Grow
        m_free = LoadLink(object);
        ++m_live;
        return object;
    }
    // Returns the object to the list; null is ignored.
    void Free(void* object) {
        if (!object)
            return;
        StoreLink(object, m_free);
        m_free = object;
        if (m_live)
            --m_live;
    }
    // Frees every block; objects still in use become invalid.
    void Destroy();

    // Objects in the block allocated last (0 before the first), blocks held and objects out.
    u32 GetGrowCount() const { return m_growCount; }
    u32 GetBlockCount() const { return m_blockCount; }
    u32 GetLiveCount() const { return m_live; }
    u32 GetTag1() const { return m_tag1; }
    u32 GetTag2() const { return m_tag2; }

    // The free-list links sit in the objects' first bytes, which need not be pointer-aligned.
    static void* LoadLink(const void* object) {
        void* link;
        __builtin_memcpy(&link, object, sizeof(link));
        return link;
    }
    static void StoreLink(void* object, void* link) {
        __builtin_memcpy(object, &link, sizeof(link));
    }

private:
    void Grow(u32 objectSize);

    void* m_free = nullptr;
    void* m_blocks = nullptr;
    u32 m_growCount = 0;
    u32 m_objectSize = 0;  // fixed by the first growth
    u32 m_blockCount = 0;
    u32 m_live = 0;
    u32 m_tag1;
    u32 m_tag2;
};

template <class T>
class TSpareList : private CSpareList {
    static_assert(sizeof(T) >= sizeof(void*), "objectSize >= sizeof(void *)");

public:
    TSpareList(u32 tag1, u32 tag2) : CSpareList(tag1, tag2) {}

    template <class... Args>
    T* New(Args&&... args) {
        void* memory = CSpareList::Alloc(u32(sizeof(T)), __FILE__);
        return memory ? new (memory) T(std::forward<Args>(args)...) : nullptr;
    }
    void Delete(T* object) {
        if (!object)
            return;
        object->~T();
        CSpareList::Free(object);
    }

    using CSpareList::Destroy;
    using CSpareList::GetBlockCount;
    using CSpareList::GetGrowCount;
    using CSpareList::GetLiveCount;
};

class CFixedPool {
public:
    static constexpr u32 SPACING = 16;

    CFixedPool(u32 objectSize, u32 count, const char* tag, u32 tag1, u32 tag2);
    ~CFixedPool();
    CFixedPool(const CFixedPool&) = delete;
    CFixedPool& operator=(const CFixedPool&) = delete;

    void* Alloc(u32 bytes);
    void Free(void* pointer);

    bool Contains(const void* pointer) const {
        const u8* p = static_cast<const u8*>(pointer);
        return p >= m_start && p < m_end;
    }
    u32 GetSpacing() const { return m_spacing; }
    // Pool objects out (fallback allocations are not counted).
    u32 GetLiveCount() const { return m_live; }

private:
    u8* m_start;
    u8* m_end;
    void* m_free = nullptr;
    u32 m_spacing;
    u32 m_live = 0;
    u32 m_tag1;
    u32 m_tag2;
};
