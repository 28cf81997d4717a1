// Services/PriQ/PriQ.h
// TPriQ: an intrusive binary heap. Every node embeds a priority link (CPriority, or another class
// derived from CPriorityLink that defines the order) at a fixed offset from the node's start; the
// queue holds node pointers and keeps each link's {owner, index} current, so a node leaves its
// queue in O(log n) from anywhere, its own destructor included.
//
// The front is the node that comes first: for CPriority the smallest key by wrapping 32-bit
// difference, so millisecond ticks order correctly across the counter's wrap while they lie within
// 2^31 ms of each other. Not thread-safe; the owner locks.
//
//   struct CNode { CPriority m_priority; ... };
//   TPriQ<CNode> queue(LIST_LINK_OFFSET(CNode, m_priority));
#pragma once

#include "Core/Basics/Assert.h"
#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Core/Collections/List.h"  // LINK_OFFSET_UNINIT, LIST_LINK_OFFSET

class CPriQBase;

// The part of a link that the queue maintains. A copied link starts unlinked.
class CPriorityLink {
public:
    CPriorityLink() = default;
    CPriorityLink(const CPriorityLink&) {}
    CPriorityLink& operator=(const CPriorityLink&) { return *this; }
    // Leaves its queue.
    virtual ~CPriorityLink();

    bool IsLinked() const { return m_owner != nullptr; }
    CPriQBase* GetOwner() const { return m_owner; }
    u32 GetIndex() const { return m_index; }
    // Leaves the queue when linked.
    void Unlink();

protected:
    // After a change of the order key: moves the node to its new place when linked.
    void Requeue();

private:
    friend class CPriQBase;
    CPriQBase* m_owner = nullptr;
    u32 m_index = 0;
};

// A u32 key ordered by signed 32-bit difference: a comes before b when a.key - b.key < 0.
class CPriority : public CPriorityLink {
public:
    CPriority() = default;
    explicit CPriority(u32 key) : m_key(key) {}

    u32 GetKey() const { return m_key; }
    // Nothing when unchanged; otherwise stores the key and, when linked, moves the node.
    void SetKey(u32 key) {
        if (key == m_key)
            return;
        m_key = key;
        Requeue();
    }

    static bool IsBefore(const CPriority& a, const CPriority& b) { return i32(a.m_key - b.m_key) < 0; }

private:
    u32 m_key = 0;
};

// The untyped heap over node pointers; TPriQ adds the node and link types.
class CPriQBase {
public:
    using BeforeProc = bool (*)(const CPriorityLink* a, const CPriorityLink* b);

    CPriQBase(BeforeProc before, i32 linkOffset, u32 growStep);
    // Unlinks every node.
    ~CPriQBase();
    CPriQBase(const CPriQBase&) = delete;
    CPriQBase& operator=(const CPriQBase&) = delete;

    // Once: asserts "m_linkOffset == static_cast<int>(LINK_OFFSET_UNINIT)".
    void SetLinkOffset(i32 linkOffset);
    i32 GetLinkOffset() const { return m_linkOffset; }
    void SetGrowStep(u32 step) { m_heap.SetGrowStep(step); }

    u32 Count() const { return m_heap.Count(); }
    bool Empty() const { return m_heap.Empty(); }

    // Takes out the node at index (asserts "index < m_count"); its link is cleared.
    void Remove(u32 index);
    // Clears every node's link and empties the heap.
    void Clear();

protected:
    // Asserts "!priority->IsLinked()" for a node already in a queue.
    void EnqueueNode(void* node);
    void* FrontNode() const { return m_heap.Empty() ? nullptr : m_heap[0]; }
    void* NodeAt(u32 index) const { return m_heap[index]; }

private:
    friend class CPriorityLink;

    bool CheckOffset() const;
    CPriorityLink* LinkOf(void* node) const {
        return reinterpret_cast<CPriorityLink*>(static_cast<u8*>(node) + m_linkOffset);
    }
    void* NodeOf(CPriorityLink* link) const {
        return reinterpret_cast<u8*>(link) - m_linkOffset;
    }
    bool Before(void* a, void* b) const { return m_before(LinkOf(a), LinkOf(b)); }
    void Place(void* node, u32 index);
    void SiftUp(void* node, u32 index);

    i32 m_linkOffset;
    BeforeProc m_before;
    TArray<void*> m_heap;
};

// P is the link type embedded in T at the link offset; P::IsBefore(a, b) defines the order.
template <class T, class P = CPriority>
class TPriQ : public CPriQBase {
public:
    static constexpr u32 DEFAULT_GROW_STEP = 64;

    explicit TPriQ(i32 linkOffset = LINK_OFFSET_UNINIT, u32 growStep = DEFAULT_GROW_STEP)
        : CPriQBase(&Before, linkOffset, growStep) {}

    void Enqueue(T* node) { EnqueueNode(node); }
    // The node that comes first, or null.
    T* Front() const { return static_cast<T*>(FrontNode()); }
    // The node at a heap index (asserts "index < m_count").
    T* At(u32 index) const { return static_cast<T*>(NodeAt(index)); }

private:
    static bool Before(const CPriorityLink* a, const CPriorityLink* b) {
        return P::IsBefore(*static_cast<const P*>(a), *static_cast<const P*>(b));
    }
};
