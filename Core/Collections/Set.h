// Core/Collections/Set.h
// TSet<K>: the open-addressing set, TDictionary without values (Core/Collections/OpenTable.h).
//
// The owner empties a set (Clear) before it is destroyed: destroying one that still holds keys
// asserts "m_count == 0" (and then frees them). Not thread-safe; the owner locks.
#pragma once

#include "Core/Basics/Assert.h"
#include "Core/Collections/OpenTable.h"

template <class K>
struct TSetEntry {
    K key;
    u32 hash;

    static void Destroy(TSetEntry& entry) { entry.key.~K(); }
    static void Relocate(TSetEntry* dest, TSetEntry* source) {
        if constexpr (std::is_trivially_copyable_v<K>) {
            std::memcpy(static_cast<void*>(dest), source, sizeof(TSetEntry));
        } else {
            new (&dest->key) K(std::move(source->key));
            Destroy(*source);
        }
    }
};

template <class K, class Traits = THashKey<K>>
class TSet : public TOpenTable<K, TSetEntry<K>, Traits> {
    using Base = TOpenTable<K, TSetEntry<K>, Traits>;
    using Base::m_table;

public:
    using Entry = TSetEntry<K>;

    // capacity: slots, rounded up to a power of two; the block is allocated at the first use.
    explicit TSet(u32 capacity = OPEN_TABLE_DEFAULT_CAPACITY) : Base(capacity) {}
    TSet(TSet&&) noexcept = default;
    TSet& operator=(TSet&&) noexcept = default;

    void Swap(TSet& other) { Base::SwapTable(other); }

    // The stored key equal to key, or null.
    const K* Find(const K& key) const {
        const Entry* entry = Base::FindEntry(key);
        return entry ? &entry->key : nullptr;
    }

    // The stored key equal to a key that must be present.
    const K& Get(const K& key) {
        u32 index = Base::FindIndex(key);
        ASSERT_OR_STOP(m_table[index].hash != 0, "m_table[index].hash != 0");
        return m_table[index].key;
    }

    // Adds key; false when it was already there.
    bool Add(const K& key) {
        bool added;
        Base::AddSlot(key, added);
        return added;
    }

    // The stored key, added when absent.
    const K& AddOrGet(const K& key, bool* added = nullptr) {
        bool isNew;
        u32 index = Base::AddSlot(key, isNew);
        if (added)
            *added = isNew;
        return m_table[index].key;
    }
};
