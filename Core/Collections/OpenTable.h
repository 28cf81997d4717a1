// Core/Collections/OpenTable.h
// TOpenTable: the open-addressing table under TDictionary and TSet (include those instead).
//
// Slots form one block of `capacity` entries, a power of two, allocated zero-filled at the first
// use. An entry's 32-bit hash is 0 while the slot is empty; a key hashing to 0 is stored with
// OPEN_TABLE_ZERO_HASH instead. Lookups probe linearly from hash & (capacity - 1), comparing the
// stored hash before the key. The table grows to twice its capacity before an insertion would
// bring it to two thirds full, so a probe always meets an empty slot. Removal shifts the rest of
// the probe run back (no tombstones).
//
// Keys and values in empty slots are raw storage: they are constructed when an entry is added
// and destroyed when it leaves.
#pragma once

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Basics/Types.h"
#include "Core/Collections/HashKey.h"

#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

constexpr u32 OPEN_TABLE_ZERO_HASH = 987654321u;
constexpr u32 OPEN_TABLE_DEFAULT_CAPACITY = 8;
// What FindIndex answers before the table exists.
constexpr u32 OPEN_TABLE_NO_SLOT = 0xFFFFFFFFu;

// Entry: { key, [value,] u32 hash } with static Destroy(Entry&) (key and value) and
// Relocate(Entry* dest, Entry* source) (into raw storage; the source is raw afterwards).
template <class K, class Entry, class Traits>
class TOpenTable {
public:
    using KeyType = K;
    using EntryType = Entry;

    u32 Count() const { return m_count; }
    u32 Capacity() const { return m_capacity; }
    bool Empty() const { return !m_count; }

    // The hash that the table stores for key (never 0).
    static u32 HashOf(const K& key) {
        u32 hash = Traits::Hash(key);
        return hash ? hash : OPEN_TABLE_ZERO_HASH;
    }

    // The slot of key, or the empty slot where it would go; allocates the table at the first use.
    u32 FindIndex(const K& key) {
        EnsureTable();
        return Probe(key, HashOf(key));
    }

    bool Contains(const K& key) const { return FindEntry(key) != nullptr; }

    // Slot access, for walking by index (FindIndex's result, or 0 .. Capacity() - 1).
    bool IsUsed(u32 index) const { return m_table && index < m_capacity && m_table[index].hash; }
    Entry& EntryAt(u32 index) {
        ASSERT_OR_STOP(m_table && index < m_capacity, "index < m_capacity");
        return m_table[index];
    }

    // Removes key; false when it was not there.
    bool Remove(const K& key) {
        if (!m_table)
            return false;
        u32 index = Probe(key, HashOf(key));
        if (!m_table[index].hash)
            return false;
        RemoveAt(index);
        return true;
    }

    // Destroys every entry and frees the block; the capacity stays.
    void Clear() {
        if (m_table) {
            if constexpr (!std::is_trivially_destructible_v<Entry>) {
                for (u32 i = 0; i < m_capacity; ++i) {
                    if (m_table[i].hash)
                        Entry::Destroy(m_table[i]);
                }
            }
            MemFree(m_table);
            m_table = nullptr;
        }
        m_count = 0;
    }

    // Walks the used slots in slot order. The table must not change during the walk.
    template <class E>
    class TIterator {
    public:
        TIterator(E* entry, E* end) : m_entry(entry), m_end(end) { Skip(); }
        E& operator*() const { return *m_entry; }
        E* operator->() const { return m_entry; }
        TIterator& operator++() {
            ++m_entry;
            Skip();
            return *this;
        }
        bool operator==(const TIterator& other) const { return m_entry == other.m_entry; }
        bool operator!=(const TIterator& other) const { return m_entry != other.m_entry; }

    private:
        void Skip() {
            while (m_entry != m_end && !m_entry->hash)
                ++m_entry;
        }
        E* m_entry;
        E* m_end;
    };
    using Iterator = TIterator<Entry>;
    using ConstIterator = TIterator<const Entry>;

    Iterator begin() { return Iterator(m_table, End()); }
    Iterator end() { return Iterator(End(), End()); }
    ConstIterator begin() const { return ConstIterator(m_table, End()); }
    ConstIterator end() const { return ConstIterator(End(), End()); }

protected:
    explicit TOpenTable(u32 capacity) {
        ASSERT(capacity);
        m_capacity = RoundCapacity(capacity);
    }
    ~TOpenTable() {
        ASSERT(m_count == 0);
        Clear();
    }
    TOpenTable(const TOpenTable&) = delete;
    TOpenTable& operator=(const TOpenTable&) = delete;
    TOpenTable(TOpenTable&& other) noexcept { TakeFrom(other); }
    TOpenTable& operator=(TOpenTable&& other) noexcept {
        if (this != &other) {
            Clear();
            TakeFrom(other);
        }
        return *this;
    }

    void SwapTable(TOpenTable& other) {
        std::swap(m_capacity, other.m_capacity);
        std::swap(m_count, other.m_count);
        std::swap(m_table, other.m_table);
    }

    // Whether p points into the slot block (which the next addition may move).
    bool InTable(const void* p) const {
        unsigned_ptr at = reinterpret_cast<unsigned_ptr>(p);
        unsigned_ptr first = reinterpret_cast<unsigned_ptr>(m_table);
        return m_table && at >= first && at < first + unsigned_ptr(m_capacity) * sizeof(Entry);
    }

    Entry* FindEntry(const K& key) const {
        if (!m_table)
            return nullptr;
        u32 index = Probe(key, HashOf(key));
        return m_table[index].hash ? m_table + index : nullptr;
    }

    // The slot of key, after making room when it is absent; added tells which. An added slot has
    // its hash and key set; the caller constructs the rest.
    u32 AddSlot(const K& key, bool& added) {
        EnsureTable();
        u32 hash = HashOf(key);
        u32 index = Probe(key, hash);
        added = !m_table[index].hash;
        if (!added)
            return index;
        if ((u64(m_count) + 1) * 3 >= u64(m_capacity) * 2) {
            Rebuild(m_capacity * 2);
            index = Probe(key, hash);
        }
        Entry& entry = m_table[index];
        new (&entry.key) K(key);
        entry.hash = hash;
        ++m_count;
        return index;
    }

    // Empties slot index (which must be used) and closes the gap by moving back the entries of
    // the run after it that may live there.
    void RemoveAt(u32 index) {
        u32 mask = m_capacity - 1;
        Entry::Destroy(m_table[index]);
        u32 hole = index;
        for (u32 j = (hole + 1) & mask; m_table[j].hash; j = (j + 1) & mask) {
            u32 home = m_table[j].hash & mask;
            // An entry whose home lies cyclically in (hole, j] must stay where it is.
            bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
            if (stays)
                continue;
            Entry::Relocate(&m_table[hole], &m_table[j]);
            m_table[hole].hash = m_table[j].hash;
            hole = j;
        }
        m_table[hole].hash = 0;
        --m_count;
    }

    u32 m_capacity = OPEN_TABLE_DEFAULT_CAPACITY;
    u32 m_count = 0;
    Entry* m_table = nullptr;

private:
    static u32 RoundCapacity(u32 capacity) {
        if (capacity <= 1)
            return 1;
        if (capacity > 0x80000000u)
            return 0x80000000u;
        return u32(1) << (32 - __builtin_clz(capacity - 1));
    }

    Entry* End() const { return m_table ? m_table + m_capacity : nullptr; }

    static u32 TableBytes(u32 capacity) {
        u64 bytes = u64(capacity) * sizeof(Entry);
        return bytes >= MAX_ALLOC ? MAX_ALLOC : u32(bytes);  // MAX_ALLOC fails inside MemAlloc
    }

    void EnsureTable() {
        if (OV_LIKELY(m_table != nullptr))
            return;
        m_table = static_cast<Entry*>(MemAlloc(TableBytes(m_capacity), true));
    }

    u32 Probe(const K& key, u32 hash) const {
        u32 mask = m_capacity - 1;
        u32 index = hash & mask;
        for (;;) {
            const Entry& entry = m_table[index];
            if (!entry.hash || (entry.hash == hash && Traits::Equal(entry.key, key)))
                return index;
            index = (index + 1) & mask;
        }
    }

    void Rebuild(u32 capacity) {
        Entry* old = m_table;
        u32 oldCapacity = m_capacity;
        m_table = static_cast<Entry*>(MemAlloc(TableBytes(capacity), true));
        m_capacity = capacity;
        u32 mask = capacity - 1;
        for (u32 i = 0; i < oldCapacity; ++i) {
            Entry& entry = old[i];
            if (!entry.hash)
                continue;
            u32 index = entry.hash & mask;
            while (m_table[index].hash)
                index = (index + 1) & mask;
            Entry::Relocate(&m_table[index], &entry);
            m_table[index].hash = entry.hash;
        }
        MemFree(old);
    }

    void TakeFrom(TOpenTable& other) {
        m_capacity = other.m_capacity;
        m_count = other.m_count;
        m_table = other.m_table;
        other.m_count = 0;
        other.m_table = nullptr;
    }
};
