// Core/Collections/List.h
// TList: the intrusive doubly linked list. Every node carries a TLink at a fixed offset from its
// start (the list's link offset); linking allocates nothing.
//
// A link is two words: the previous link, and the next node (a pointer to the start of the next
// node). The list closes the ring with its own terminator link; a next-node word with its low bit
// set designates the terminator (its value is the terminator's address minus the link offset,
// plus one). An unlinked link points to itself, so unlinking needs no list, and a link unlinks
// itself when it is destroyed. Nodes and links are at least 4-byte aligned.
//
// Declare a list by member: TList<CNode> list(LIST_LINK_OFFSET(CNode, m_link)), or set the
// offset later with SetLinkOffset while the list is empty. Not thread-safe; the owner locks.
#pragma once

#include "Core/Basics/Assert.h"
#include "Core/Basics/Types.h"

#include <cstddef>

enum : u32 {
    LIST_LINK_AFTER = 1,
    LIST_LINK_BEFORE = 2,
};

constexpr i32 LINK_OFFSET_UNINIT = i32(0xDDDDDDDDu);

// The byte offset of a TLink member inside a node type (also for types that are not
// standard-layout, which this compiler lays out as plain structs when they have no virtual base).
#define LIST_LINK_OFFSET(type, member)                                          \
    ([]() constexpr -> i32 {                                                    \
        _Pragma("GCC diagnostic push")                                          \
        _Pragma("GCC diagnostic ignored \"-Winvalid-offsetof\"")                \
        return i32(offsetof(type, member));                                     \
        _Pragma("GCC diagnostic pop")                                           \
    }())

inline bool TermCheck(const void* ptr) {
    return (reinterpret_cast<unsigned_ptr>(ptr) & 1) != 0;
}

class CListBase;

// The untyped link; TLink<T> adds the node type.
class CLinkBase {
public:
    // Self-linked as if the link were at the start of its node: unlinking works before any list
    // has used it.
    CLinkBase() : m_prevLink(this), m_nextNode(reinterpret_cast<void*>(reinterpret_cast<unsigned_ptr>(this) + 1)) {}
    ~CLinkBase() { Unlink(); }
    // A copied node starts unlinked.
    CLinkBase(const CLinkBase&) : CLinkBase() {}
    CLinkBase& operator=(const CLinkBase&) { return *this; }

    bool IsLinked() const { return m_prevLink != this; }

    // The offset of this link inside its node, derived from the ring: the predecessor's next-node
    // word designates this link's node.
    i32 CalcLinkOffset() const {
        return i32(reinterpret_cast<unsigned_ptr>(this) -
                   (reinterpret_cast<unsigned_ptr>(m_prevLink->m_nextNode) & ~unsigned_ptr(1)));
    }

    // Joins the neighbours and leaves this link self-linked.
    void Unlink() {
        ASSERT(!((unsigned_ptr)this & 3));
        unsigned_ptr offset = reinterpret_cast<unsigned_ptr>(this) -
                              (reinterpret_cast<unsigned_ptr>(m_prevLink->m_nextNode) & ~unsigned_ptr(1));
        CLinkBase* next = reinterpret_cast<CLinkBase*>(
            (reinterpret_cast<unsigned_ptr>(m_nextNode) & ~unsigned_ptr(1)) + offset);
        next->m_prevLink = m_prevLink;
        m_prevLink->m_nextNode = m_nextNode;
        m_prevLink = this;
        m_nextNode = reinterpret_cast<void*>(reinterpret_cast<unsigned_ptr>(this) - offset + 1);
    }

protected:
    friend class CListBase;

    CLinkBase* NextLink(i32 linkOffset) const {
        return reinterpret_cast<CLinkBase*>(
            (reinterpret_cast<unsigned_ptr>(m_nextNode) & ~unsigned_ptr(1)) + unsigned_ptr(i64(linkOffset)));
    }

    void SelfLink(i32 linkOffset) {
        m_prevLink = this;
        m_nextNode = reinterpret_cast<void*>(reinterpret_cast<unsigned_ptr>(this) -
                                             unsigned_ptr(i64(linkOffset)) + 1);
    }

    bool CheckLinkOffset(i32 linkOffset) const {
        ASSERT(!((unsigned_ptr)this & 3));
        ASSERT(linkOffset == CalcLinkOffset());
        return linkOffset == CalcLinkOffset();
    }

    // Links `link`, the link of `node`, before this link (which is in a ring of linkOffset).
    void InsertBefore(CLinkBase* link, void* node, i32 linkOffset) {
        if (!CheckLinkOffset(linkOffset))
            return;
        link->Unlink();
        CLinkBase* prev = m_prevLink;
        link->m_prevLink = prev;
        link->m_nextNode = prev->m_nextNode;
        prev->m_nextNode = node;
        m_prevLink = link;
    }

    CLinkBase* m_prevLink;
    void* m_nextNode;
};

template <class T>
class TLink : public CLinkBase {
public:
    TLink() = default;
    // The next node, or null at the end of the list.
    T* Next() const { return TermCheck(m_nextNode) ? nullptr : static_cast<T*>(m_nextNode); }
};

// The untyped list; TList<T> adds the node type.
class CListBase {
public:
    CListBase() = default;
    explicit CListBase(i32 linkOffset) { SetLinkOffset(linkOffset); }
    ~CListBase() { UnlinkAll(); }
    CListBase(const CListBase&) = delete;
    CListBase& operator=(const CListBase&) = delete;
    // Takes over other's nodes (which stay linked, now to this terminator); other is left empty.
    CListBase(CListBase&& other) noexcept { TakeFrom(other); }
    CListBase& operator=(CListBase&& other) noexcept {
        if (this != &other) {
            UnlinkAll();
            TakeFrom(other);
        }
        return *this;
    }

    i32 LinkOffset() const { return m_linkOffset; }

    // Only on an empty list; makes the terminator self-linked.
    void SetLinkOffset(i32 linkOffset) {
        ASSERT(!Head());
        if (Head())
            return;
        m_linkOffset = linkOffset;
        m_terminator.SelfLink(linkOffset);
    }

    void* Head() const { return TermCheck(m_terminator.m_nextNode) ? nullptr : m_terminator.m_nextNode; }
    void* Tail() const {
        return m_terminator.m_prevLink == &m_terminator ? nullptr : NodeOf(m_terminator.m_prevLink);
    }
    void* Next(const void* node) const {
        void* next = GetLink(node)->m_nextNode;
        return TermCheck(next) ? nullptr : next;
    }
    void* Prev(const void* node) const {
        CLinkBase* prev = GetLink(node)->m_prevLink;
        return prev == &m_terminator ? nullptr : NodeOf(prev);
    }
    bool IsLinked(const void* node) const { return GetLink(node)->IsLinked(); }

    // LIST_LINK_AFTER: after existingNode, or first when it is null. LIST_LINK_BEFORE: before
    // existingNode, or last when it is null. The node is first unlinked from wherever it is.
    void Link(void* node, u32 linkType, void* existingNode) {
        ASSERT(node != existingNode);
        ASSERT(m_linkOffset != LINK_OFFSET_UNINIT);
        ASSERT((linkType == LIST_LINK_AFTER) || (linkType == LIST_LINK_BEFORE));
        if (node == existingNode || m_linkOffset == LINK_OFFSET_UNINIT ||
            ((linkType != LIST_LINK_AFTER) && (linkType != LIST_LINK_BEFORE)))
            return;
        CLinkBase* link = GetLink(node);
        CLinkBase* where = existingNode ? GetLink(existingNode) : &m_terminator;
        // A link of another offset (or one never linked) has no next link to find.
        if (!where->CheckLinkOffset(m_linkOffset))
            return;
        if (linkType == LIST_LINK_AFTER) {
            link->Unlink();  // the node may be the one after `where`
            where = where->NextLink(m_linkOffset);
        }
        where->InsertBefore(link, node, m_linkOffset);
    }

    void Unlink(void* node) { GetLink(node)->Unlink(); }

    // Moves the run from first (null: the head) up to, not including, before (null: the end) out
    // of list into this list after or before target (null: the terminator). Nothing happens when
    // list is empty. target must not lie inside the run.
    void MoveRange(CListBase* list, void* first, void* before, u32 linkType, void* target);

    // Walks from the tail to the head making every link self-linked; the list is then empty.
    void UnlinkAll();

protected:
    void TakeFrom(CListBase& other) {
        m_linkOffset = other.m_linkOffset;
        if (m_linkOffset == LINK_OFFSET_UNINIT)
            return;  // nothing can be linked yet
        if (!other.Head()) {
            m_terminator.SelfLink(m_linkOffset);
            return;
        }
        CLinkBase* head = GetLink(other.Head());
        CLinkBase* tail = other.m_terminator.m_prevLink;
        m_terminator.m_prevLink = tail;
        m_terminator.m_nextNode = other.m_terminator.m_nextNode;
        head->m_prevLink = &m_terminator;
        tail->m_nextNode = reinterpret_cast<void*>(reinterpret_cast<unsigned_ptr>(NodeOf(&m_terminator)) + 1);
        other.m_terminator.SelfLink(m_linkOffset);
    }

    CLinkBase* GetLink(const void* ptr) const {
        ASSERT_OR_STOP(!TermCheck(ptr), "!TermCheck(ptr)");
        return reinterpret_cast<CLinkBase*>(reinterpret_cast<unsigned_ptr>(ptr) + unsigned_ptr(i64(m_linkOffset)));
    }
    void* NodeOf(const CLinkBase* link) const {
        return reinterpret_cast<void*>(reinterpret_cast<unsigned_ptr>(link) - unsigned_ptr(i64(m_linkOffset)));
    }

    i32 m_linkOffset = LINK_OFFSET_UNINIT;
    CLinkBase m_terminator;
};

template <class T>
class TList : public CListBase {
public:
    TList() = default;
    explicit TList(i32 linkOffset) : CListBase(linkOffset) {}
    TList(TList&&) noexcept = default;
    TList& operator=(TList&&) noexcept = default;

    T* Head() const { return static_cast<T*>(CListBase::Head()); }
    T* Tail() const { return static_cast<T*>(CListBase::Tail()); }
    T* Next(const T* node) const { return static_cast<T*>(CListBase::Next(node)); }
    T* Prev(const T* node) const { return static_cast<T*>(CListBase::Prev(node)); }

    void Link(T* node, u32 linkType, T* existingNode) { CListBase::Link(node, linkType, existingNode); }
    void LinkHead(T* node) { CListBase::Link(node, LIST_LINK_AFTER, nullptr); }
    void LinkTail(T* node) { CListBase::Link(node, LIST_LINK_BEFORE, nullptr); }
    void Unlink(T* node) { CListBase::Unlink(node); }
    void MoveRange(TList* list, T* first, T* before, u32 linkType, T* target) {
        CListBase::MoveRange(list, first, before, linkType, target);
    }

    // Range-for over the nodes; the current node may be unlinked only by code that does not go on
    // iterating (take Next first to unlink while walking).
    class Iterator {
    public:
        Iterator(const TList* list, T* node) : m_list(list), m_node(node) {}
        T* operator*() const { return m_node; }
        Iterator& operator++() {
            m_node = m_list->Next(m_node);
            return *this;
        }
        bool operator!=(const Iterator& other) const { return m_node != other.m_node; }

    private:
        const TList* m_list;
        T* m_node;
    };
    Iterator begin() const { return Iterator(this, Head()); }
    Iterator end() const { return Iterator(this, nullptr); }
};
