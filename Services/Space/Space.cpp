#include "Services/Space/Space.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Collections/Hash.h"
#include "Core/Platform/Perf.h"
#include "Core/Platform/Sync.h"
#include "Services/PriQ/PriQ.h"

#include <new>

namespace {

// Free spaces, the largest on top.
class CSpacePriority : public CPriorityLink {
public:
    u32 m_bytes = 0;
    static bool IsBefore(const CSpacePriority& a, const CSpacePriority& b) {
        return a.m_bytes > b.m_bytes;
    }
};

class CSpace {
public:
    CSpace(u32 bytes, u32 tag1, u32 tag2) : m_block(MemAlloc(bytes)), m_tag1(tag1), m_tag2(tag2) {
        m_priority.m_bytes = bytes;
    }
    ~CSpace() { MemFree(m_block); }

    void* Ptr() const { return m_block; }
    u32 Bytes() const { return m_priority.m_bytes; }
    void SetTags(u32 tag1, u32 tag2) {
        m_tag1 = tag1;
        m_tag2 = tag2;
    }
    bool IsFree() const { return m_priority.IsLinked(); }

    // Exactly bytes; the contents are not kept.
    void Resize(u32 bytes) {
        ASSERT_TEXT(Ptr() != nullptr, "Ptr() != NULL");
        if (!m_block || !MemReallocInPlace(m_block, bytes)) {
            MemFree(m_block);
            m_block = MemAlloc(bytes);
        }
        m_priority.m_bytes = bytes;
    }

    bool operator==(const void* block) const { return m_block == block; }

    CSpacePriority m_priority;
    THashLink<CSpace> m_hashLink;

private:
    void* m_block;
    u32 m_tag1;
    u32 m_tag2;
};

// Holds the lock for a scope; an assertion raised inside still leaves it.
class CScopedLock {
public:
    explicit CScopedLock(CCritSect& lock) : m_lock(lock) { m_lock.Enter(); }
    ~CScopedLock() { m_lock.Leave(); }
    CScopedLock(const CScopedLock&) = delete;
    CScopedLock& operator=(const CScopedLock&) = delete;

private:
    CCritSect& m_lock;
};

u32 HashBlock(const void* block) {
    return THashKey<const void*>::Hash(block);
}

class CSpaceCache {
public:
    ~CSpaceCache() { Teardown(); }

    void* Alloc(u32 bytes, u32 tag1, u32 tag2) {
        CScopedLock lock(m_lock);
        CSpace* space = bytes <= SPACE_CACHE_MAX_BYTES ? m_free.Front() : nullptr;
        if (space) {
            m_free.Remove(0);
            if (space->Bytes() < bytes) {
                m_spaces.Remove(space);
                space->Resize(bytes);
                m_spaces.Add(space, HashBlock(space->Ptr()));
            }
            space->SetTags(tag1, tag2);
        } else {
            space = new (MemAlloc(sizeof(CSpace))) CSpace(bytes, tag1, tag2);
            m_spaces.Add(space, HashBlock(space->Ptr()));
            ++m_count;
        }
        PublishCounts();
        return space->Ptr();
    }

    void Free(void* block) {
        CScopedLock lock(m_lock);
        CSpace* space = m_spaces.Find(HashBlock(block), block);
        ASSERT(space);
        if (space) {
            if (space->Bytes() <= SPACE_CACHE_MAX_BYTES) {
                m_free.Enqueue(space);  // asserts on a space released twice
            } else {
                m_spaces.Remove(space);
                Destroy(space);
            }
            PublishCounts();
        }
    }

    // Every space must be back in the free queue; then all go.
    void Teardown() {
        CScopedLock lock(m_lock);
        for (CSpace* space : m_spaces) {
            bool spaceReleased = space->IsFree();
            ASSERT(spaceReleased);
        }
        m_free.Clear();
        while (CSpace* space = m_spaces.Head()) {
            m_spaces.Remove(space);
            Destroy(space);
        }
        PublishCounts();
    }

private:
    void Destroy(CSpace* space) {
        space->~CSpace();
        MemFree(space);
        --m_count;
    }
    // Under the lock.
    void PublishCounts() {
        PerfSet(PERF_SPACES, m_count);
        PerfSet(PERF_SPACES_FREE, m_free.Count());
    }

    CCritSect m_lock;
    u32 m_count = 0;  // spaces held, in use or free
    TPriQ<CSpace, CSpacePriority> m_free{LIST_LINK_OFFSET(CSpace, m_priority), 64};
    THash<CSpace, const void*> m_spaces{LIST_LINK_OFFSET(CSpace, m_hashLink), 64};
};

// Built on first use, so that static initialisers of other modules may already take spaces.
CSpaceCache& Cache() {
    static CSpaceCache s_cache;
    return s_cache;
}

}  // namespace

void* SpaceAlloc(u32 bytes, bool zero, u32 tag1, u32 tag2) {
    ASSERT(bytes > 0);
    if (!bytes)
        bytes = 1;
    void* block = Cache().Alloc(bytes, tag1, tag2);
    if (zero)
        MemZero(block, bytes);
    return block;
}

void SpaceFree(void* block) {
    Cache().Free(block);
}

void SpaceResetForTests() {
    Cache().Teardown();
}
