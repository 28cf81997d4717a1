#include "Services/IdCache/IdCache.h"

#include "Core/Basics/Assert.h"
#include "Core/Collections/HashKey.h"

u32 CIdCache::HomeSlot(u32 id) const {
    return HashU32(id) & (m_slots.Count() - 1);
}

void CIdCache::Grow(u32 needed) {
    if (u64(needed) * 5 < u64(m_slots.Count()) * 3)
        return;
    u64 length = 1;
    while (length < u64(needed) * 2)
        length <<= 1;
    TArray<u32> old;
    old.Swap(m_slots);
    m_slots.SetCountZeroed(u32(length));
    for (u32 id : old)
        if (id)
            Insert(id);
}

bool CIdCache::Insert(u32 id) {
    u32 mask = m_slots.Count() - 1;
    u32 start = HomeSlot(id);
    u32 index = start;
    do {
        if (!m_slots[index]) {
            m_slots[index] = id;
            return true;
        }
        if (m_slots[index] == id)
            return false;
        index = (index + 1) & mask;
    } while (index != start);
    ASSERT(index != start);
    return false;
}

bool CIdCache::Add(u32 id) {
    ASSERT(id);
    if (!id)
        return false;
    Grow(m_count + 1);
    if (!Insert(id))
        return false;
    ++m_count;
    return true;
}

i32 CIdCache::Find(u32 id) const {
    if (!m_count || !id)
        return -1;
    u32 mask = m_slots.Count() - 1;
    u32 start = HomeSlot(id);
    u32 index = start;
    do {
        u32 slot = m_slots[index];
        if (slot == id)
            return i32(index);
        if (!slot)
            return -1;
        index = (index + 1) & mask;
    } while (index != start);
    return -1;
}

bool CIdCache::Remove(u32 id) {
    i32 found = Find(id);
    if (found < 0)
        return false;
    u32 mask = m_slots.Count() - 1;
    u32 i = u32(found);
    // Move back every later id of the run whose home does not lie cyclically in (i, j].
    for (u32 j = (i + 1) & mask; m_slots[j]; j = (j + 1) & mask) {
        u32 k = HomeSlot(m_slots[j]);
        bool homeBetween = i <= j ? (i < k && k <= j) : (i < k || k <= j);
        if (!homeBetween) {
            m_slots[i] = m_slots[j];
            i = j;
        }
    }
    m_slots[i] = 0;
    --m_count;
    return true;
}

u32 CIdCache::Next(u32* cursor) const {
    for (u32 i = *cursor; i < m_slots.Count(); ++i) {
        if (m_slots[i]) {
            *cursor = i + 1;
            return m_slots[i];
        }
    }
    *cursor = m_slots.Count();
    return 0;
}

void CIdCache::CopyTo(TArray<u32>* array) const {
    array->Reserve(array->Count() + m_count);
    for (u32 id : m_slots)
        if (id)
            array->Add(id);
}
