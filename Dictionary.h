// Core/Collections/Hash.h
// THash<T, K>: the intrusive hash table. Every node carries a THashLink: its 32-bit hash, its link
// in the full list (every node in insertion order) and its link in its slot's list. The table
// allocates nothing per node; nodes stay owned by the caller and unlink themselves when destroyed.
//
// The caller supplies the hashes (THashKey<K>::Hash is the usual choice); a node matches a key when
// the stored hash is equal and `node == key` holds (THashNodeKey, specialise it for other rules).
// Keys need not be unique: Find returns the first match in insertion order, FindNext the rest.
//
// Slots are a power of two, at least THASH_MIN_SLOTS. Before a node joins its slot, the slot is
// walked: meeting 4 nodes of other hashes before 4 of the new node's own hash doubles the slot
// count (up to the maximum fixed at construction); a run of equal hashes never causes growth, as
// more slots could not split it. Not thread-safe; the owner locks.
//
//   struct CNode { THashLink<CNode> m_hashLink; u32 m_key; bool operator==(u32 k) const ...; };
//   THash<CNode, u32> table(LIST_LINK_OFFSET(CNode, m_hashLink), 64);
//   table.Add(node, THashKey<u32>::Hash(node->m_key));
#pragma once

#include "Core/Basics/Assert.h"
#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Core/Collections/HashKey.h"
#include "Core/Collections/List.h"

#include <cstddef>
#include <utility>

// The hash is followed by the full-list link at the next pointer boundary (4 bytes of padding on
// 64-bit), then the slot link.
template <class T>
struct THashLink {
    u32 m_hash = 0;
    TLink<T> m_fullLink;
    TLink<T> m_slotLink;
};

template <class T, class K>
struct THashNodeKey {
    static bool Equal(const T& node, const K& key) { return node == key; }
};

constexpr u32 THASH_MIN_SLOTS = 8;
constexpr u32 THASH_DEFAULT_MAX_SLOTS = 1u << 20;
// Same-hash or other-hash nodes in a slot that decide against or for growth.
constexpr u32 THASH_GROW_WALK = 4;

template <class T, class K, class NodeKey = THashNodeKey<T, K>>
class THash {
public:
    explicit THash(u32 maxSlots = THASH_DEFAULT_MAX_SLOTS) : m_maxSlots(maxSlots) {}
    // Constructs and initialises: hashOffset is the offset of the nodes' THashLink.
    THash(i32 hashOffset, u32 slots, u32 maxSlots = THASH_DEFAULT_MAX_SLOTS) : m_maxSlots(maxSlots) {
        Init(hashOffset, slots);
    }
    ~THash() { UnlinkAll(); }
    THash(const THash&) = delete;
    THash& operator=(const THash&) = delete;

    // Once, on an empty table: records where the THashLink lies in a node and creates slots
    // (rounded up to a power of two, at least THASH_MIN_SLOTS).
    void Init(i32 hashOffset, u32 slots) {
        ASSERT(!m_fullList.Head());
        ASSERT(!m_slotListArray.Count());
        ASSERT(!m_slotMask);
        if (m_fullList.Head() || m_slotListArray.Count() || m_slotMask)
            return;
        m_hashOffset = hashOffset;
        m_fullList.SetLinkOffset(hashOffset + i32(offsetof(THashLink<T>, m_fullLink)));
        u32 count = RoundSlots(slots);
        CreateSlots(m_slotListArray, count);
        m_slotMask = count - 1;
    }

    u32 SlotCount() const { return m_slotMask + 1; }
    u32 MaxSlots() const { return m_maxSlots; }
    bool Empty() const { return !m_fullList.Head(); }

    // Stores hash in node and links it at the tail of the full list and of its slot's list.
    void Add(T* node, u32 hash) {
        ASSERT(m_slotMask);
        if (!m_slotMask)
            return;
        if (ShouldGrow(hash))
            Rebuild((m_slotMask + 1) * 2);
        Link(node).m_hash = hash;
        m_fullList.Link(node, LIST_LINK_BEFORE, nullptr);
        m_slotListArray[hash & m_slotMask].Link(node, LIST_LINK_BEFORE, nullptr);
    }

    // The first node (in insertion order) with this hash matching key, or null.
    T* Find(u32 hash, const K& key) const {
        if (!m_slotMask)
            return nullptr;
        return Match(SlotOf(hash).Head(), hash, key);
    }
    // The next node after node (which is in the table) with the same hash matching key.
    T* FindNext(const T* node, const K& key) const {
        u32 hash = Link(node).m_hash;
        return Match(SlotOf(hash).Next(node), hash, key);
    }

    u32 HashOf(const T* node) const { return Link(node).m_hash; }

    // Takes node out of the table (a node that is in no list is left as it is).
    void Remove(T* node) {
        THashLink<T>& link = Link(node);
        link.m_slotLink.Unlink();
        link.m_fullLink.Unlink();
    }

    // Takes every node out of the table; the slots stay.
    void UnlinkAll() {
        for (TList<T>& slot : m_slotListArray)
            slot.UnlinkAll();
        m_fullList.UnlinkAll();
    }

    // The full list, in insertion order.
    T* Head() const { return m_fullList.Head(); }
    T* Tail() const { return m_fullList.Tail(); }
    T* Next(const T* node) const { return m_fullList.Next(node); }
    T* Prev(const T* node) const { return m_fullList.Prev(node); }
    typename TList<T>::Iterator begin() const { return m_fullList.begin(); }
    typename TList<T>::Iterator end() const { return m_fullList.end(); }

    // The nodes of slot index in slot order, for inspection.
    const TList<T>& SlotList(u32 index) const { return m_slotListArray[index]; }

private:
    static u32 RoundSlots(u32 slots) {
        if (slots <= THASH_MIN_SLOTS)
            return THASH_MIN_SLOTS;
        if (slots > 0x80000000u)
            return 0x80000000u;
        return u32(1) << (32 - __builtin_clz(slots - 1));
    }

    THashLink<T>& Link(T* node) const {
        return *reinterpret_cast<THashLink<T>*>(reinterpret_cast<u8*>(node) + m_hashOffset);
    }
    const THashLink<T>& Link(const T* node) const {
        return *reinterpret_cast<const THashLink<T>*>(reinterpret_cast<const u8*>(node) + m_hashOffset);
    }

    const TList<T>& SlotOf(u32 hash) const { return m_slotListArray[hash & m_slotMask]; }

    T* Match(T* node, u32 hash, const K& key) const {
        const TList<T>& slot = SlotOf(hash);
        for (; node; node = slot.Next(node)) {
            if (Link(node).m_hash == hash && NodeKey::Equal(*node, key))
                return node;
        }
        return nullptr;
    }

    bool ShouldGrow(u32 hash) const {
        if (u64(m_slotMask + 1) * 2 > m_maxSlots)
            return false;
        const TList<T>& slot = SlotOf(hash);
        u32 same = 0;
        u32 other = 0;
        for (T* node = slot.Head(); node; node = slot.Next(node)) {
            if (Link(node).m_hash == hash) {
                if (++same == THASH_GROW_WALK)
                    return false;
            } else if (++other == THASH_GROW_WALK) {
                return true;
            }
        }
        return false;
    }

    void CreateSlots(TArray<TList<T>>& slots, u32 count) const {
        slots.SetAlloc(count, count);
        i32 offset = m_hashOffset + i32(offsetof(THashLink<T>, m_slotLink));
        for (TList<T>& slot : slots)
            slot.SetLinkOffset(offset);
    }

    // Relinks every node, in insertion order, into slotCount new slots.
    void Rebuild(u32 slotCount) {
        TArray<TList<T>> slots;
        CreateSlots(slots, slotCount);
        u32 mask = slotCount - 1;
        for (T* node = m_fullList.Head(); node; node = m_fullList.Next(node))
            slots[Link(node).m_hash & mask].Link(node, LIST_LINK_BEFORE, nullptr);
        m_slotListArray = std::move(slots);  // the old slot lists are empty by now
        m_slotMask = mask;
    }

    TList<T> m_fullList;
    i32 m_hashOffset = 0;
    TArray<TList<T>> m_slotListArray;
    u32 m_slotMask = 0;
    u32 m_maxSlots;
};
