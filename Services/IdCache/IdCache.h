// Services/IdCache/IdCache.h
// CIdCache: a set of non-zero 32-bit ids in an open-addressing table with linear probing and
// backward-shift removal (no tombstones). The table starts with no slots, grows to twice the
// needed count (a power of two) before it passes 60 % load, and never shrinks.
// Not locked: the owner serialises.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"

class CIdCache {
public:
    CIdCache() = default;
    CIdCache(const CIdCache&) = delete;
    CIdCache& operator=(const CIdCache&) = delete;

    // True when the id was not there (ids are not 0: asserts "id").
    bool Add(u32 id);
    // False when the id was not there.
    bool Remove(u32 id);
    // The id's slot, or -1.
    i32 Find(u32 id) const;
    // Iteration: *cursor starts at 0; each call gives the next id in slot order and moves the
    // cursor behind it; 0 at the end.
    u32 Next(u32* cursor) const;
    // Appends every id, in slot order.
    void CopyTo(TArray<u32>* array) const;

    u32 Count() const { return m_count; }
    u32 SlotCount() const { return m_slots.Count(); }
    u32 HomeSlot(u32 id) const;

private:
    void Grow(u32 needed);
    bool Insert(u32 id);

    u32 m_count = 0;
    TArray<u32> m_slots;  // 0 marks an empty slot
};
