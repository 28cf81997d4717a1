// Core/Collections/Dictionary.h
// TDictionary<K, V>: the open-addressing dictionary (see Core/Collections/OpenTable.h for the
// layout and probing, Core/Collections/HashKey.h for how keys hash).
//
// The owner empties a dictionary (Clear) before it is destroyed: destroying one that still holds
// entries asserts "m_count == 0" (and then frees them). Entry and value references stay valid
// only until the next addition or removal. Not thread-safe; the owner locks.
#pragma once

#include "Core/Basics/Assert.h"
#include "Core/Collections/OpenTable.h"

template <class K, class V>
struct TDictionaryEntry {
    K key;
    V value;
    u32 hash;

    static void Destroy(TDictionaryEntry& entry) {
        entry.key.~K();
        entry.value.~V();
    }
    static void Relocate(TDictionaryEntry* dest, TDictionaryEntry* source) {
        if constexpr (std::is_trivially_copyable_v<K> && std::is_trivially_copyable_v<V>) {
            std::memcpy(static_cast<void*>(dest), source, sizeof(TDictionaryEntry));
        } else {
            new (&dest->key) K(std::move(source->key));
            new (&dest->value) V(std::move(source->value));
            Destroy(*source);
        }
    }
};

template <class K, class V, class Traits = THashKey<K>>
class TDictionary : public TOpenTable<K, TDictionaryEntry<K, V>, Traits> {
    using Base = TOpenTable<K, TDictionaryEntry<K, V>, Traits>;
    using Base::m_table;

public:
    using Entry = TDictionaryEntry<K, V>;
    using ValueType = V;

    // capacity: slots, rounded up to a power of two; the block is allocated at the first use.
    explicit TDictionary(u32 capacity = OPEN_TABLE_DEFAULT_CAPACITY) : Base(capacity) {}
    TDictionary(TDictionary&&) noexcept = default;
    TDictionary& operator=(TDictionary&&) noexcept = default;

    void Swap(TDictionary& other) { Base::SwapTable(other); }

    // The value of key, or null.
    V* Find(const K& key) {
        Entry* entry = Base::FindEntry(key);
        return entry ? &entry->value : nullptr;
    }
    const V* Find(const K& key) const {
        const Entry* entry = Base::FindEntry(key);
        return entry ? &entry->value : nullptr;
    }

    // The value of a key that must be present.
    V& Get(const K& key) {
        u32 index = Base::FindIndex(key);
        ASSERT_OR_STOP(m_table[index].hash != 0, "m_table[index].hash != 0");
        return m_table[index].value;
    }

    // The value of key, added (value-initialised) when absent; added, when given, tells which.
    V& AddOrGet(const K& key, bool* added = nullptr) {
        bool isNew;
        u32 index = Base::AddSlot(key, isNew);
        if (isNew)
            new (&m_table[index].value) V();
        if (added)
            *added = isNew;
        return m_table[index].value;
    }

    // Sets the value of key, adding the key when absent (an existing entry keeps its slot). The
    // value may be another entry's: it is copied out first, as the table may be rebuilt.
    template <class VV>
    V& Add(const K& key, VV&& value) {
        if (__builtin_expect(Base::InTable(&value), 0)) {
            V copy(std::forward<VV>(value));
            return Add(key, std::move(copy));
        }
        bool isNew;
        u32 index = Base::AddSlot(key, isNew);
        if (isNew)
            new (&m_table[index].value) V(std::forward<VV>(value));
        else
            m_table[index].value = std::forward<VV>(value);
        return m_table[index].value;
    }

    using Base::Remove;

    // Removes key, moving its value to *value first; false when it was not there.
    bool Remove(const K& key, V* value) {
        if (!m_table)
            return false;
        u32 index = Base::FindIndex(key);
        if (!m_table[index].hash)
            return false;
        *value = std::move(m_table[index].value);
        Base::RemoveAt(index);
        return true;
    }
};
