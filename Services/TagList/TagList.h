// Services/TagList/TagList.h
// TTagList<T>: the observer list every watched object keeps, a doubly linked list of T pointers
// with its own node blocks. Notify calls one operation on every observer while walking with
// cursor nodes, so an observer may remove itself or others, or add observers, while it runs:
// observers appended at the back are called in the same pass, those put at the front are not,
// and removed ones are not called. Nested notifications of the same list work.
//
// Conventions of the owners: add appends at the back (observers are called in the order they
// registered) after asserting the observer is not yet there; remove asserts it was there. An
// owner that goes away first notifies every observer through its interface's destruction
// operation, passing itself, so that each removes itself; then the list is destroyed, which
// asserts "TagList Leak: TTagList<struct I...>::~TTagList" when an observer is left.
//
// No lock: a list lives on its owner's thread. Null cannot be stored: a null value marks a
// cursor. Nodes are recycled within the list; node blocks (21 nodes, doubling up to 2730) go back
// only with the list.
#pragma once

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Basics/Types.h"

#include <array>
#include <string_view>
#include <type_traits>

namespace TagListDetail {

// The type's name as the compiler spells it, from the signature of this function.
template <class T>
constexpr std::string_view TypeName() {
    std::string_view signature = __PRETTY_FUNCTION__;
    std::string_view key = "T = ";
    size_t start = signature.find(key) + key.size();
    size_t end = signature.find_first_of(";]", start);
    return signature.substr(start, end - start);
}

// "TagList Leak: TTagList<struct NAME>::~TTagList", with "struct " for class types.
template <class T>
struct TLeakText {
    static constexpr std::string_view prefix = "TagList Leak: TTagList<";
    static constexpr std::string_view keyword = std::is_class_v<T> ? "struct " : "";
    static constexpr std::string_view name = TypeName<T>();
    static constexpr std::string_view suffix = ">::~TTagList";
    static constexpr size_t length = prefix.size() + keyword.size() + name.size() + suffix.size();
    static constexpr std::array<char, length + 1> text = [] {
        std::array<char, length + 1> out{};
        size_t n = 0;
        for (std::string_view part : {prefix, keyword, name, suffix})
            for (char c : part)
                out[n++] = c;
        out[n] = 0;
        return out;
    }();
};

}  // namespace TagListDetail

constexpr u32 TAGLIST_FIRST_BLOCK_NODES = 21;
constexpr u32 TAGLIST_MAX_BLOCK_NODES = 2730;

template <class T>
class TTagList {
public:
    struct Node {
        T* value;  // null for a cursor
        Node* next;
        Node* prev;
    };

    class Iterator {
    public:
        Iterator() = default;
        explicit Iterator(Node* node) : m_ptr(node) {}
        bool IsValid() const { return m_ptr != nullptr; }
        T* Value() const { return m_ptr ? m_ptr->value : nullptr; }
        // The next observer, past any cursors.
        Iterator Next() const { return Iterator(m_ptr ? SkipCursors(m_ptr->next) : nullptr); }
        bool operator==(const Iterator& other) const { return m_ptr == other.m_ptr; }

        Node* m_ptr = nullptr;
    };

    TTagList() = default;
    TTagList(const TTagList&) = delete;
    TTagList& operator=(const TTagList&) = delete;

    ~TTagList() {
        ASSERT_TEXT(!m_head, TagListDetail::TLeakText<T>::text.data());
        Block* block = m_blocks;
        while (block) {
            Block* previous = block->previous;
            MemFree(block);
            block = previous;
        }
    }

    // Links value after node, or at the back for an invalid node.
    Iterator InsertAfter(T* value, Iterator node = Iterator()) {
        ASSERT(value);
        if (!value)
            return Iterator();
        return Iterator(LinkAfter(value, node.m_ptr));
    }
    // Links value before node, or at the front for an invalid node.
    Iterator InsertBefore(T* value, Iterator node = Iterator()) {
        ASSERT(value);
        if (!value)
            return Iterator();
        return Iterator(LinkBefore(value, node.m_ptr));
    }

    Iterator Find(const T* value) const {
        if (!value)
            return Iterator();
        for (Node* node = m_head; node; node = node->next)
            if (node->value == value)
                return Iterator(node);
        return Iterator();
    }

    void Erase(Iterator iterator) {
        ASSERT(iterator.m_ptr);
        if (!iterator.m_ptr)
            return;
        Unlink(iterator.m_ptr);
    }

    // Erases the first node holding value; false when there is none.
    bool Remove(const T* value) {
        Iterator iterator = Find(value);
        if (!iterator.IsValid())
            return false;
        Unlink(iterator.m_ptr);
        return true;
    }

    // The first observer, past any cursors of walks in progress.
    Iterator Head() const { return Iterator(SkipCursors(m_head)); }
    bool IsEmpty() const { return !m_head; }

    // Calls (observer->*operation)(args...) on every observer; the arguments are passed by value.
    template <class Operation, class... Args>
    void Notify(Operation operation, Args&&... args) {
        static_assert(sizeof...(Args) <= 4, "Notify passes at most four arguments");
        Node* cursor = LinkBefore(nullptr, nullptr);
        while (Node* node = cursor->next) {
            Node* nextCursor = LinkAfter(nullptr, node);
            if (T* observer = node->value)
                (observer->*operation)(args...);
            Unlink(cursor);
            cursor = nextCursor;
        }
        Unlink(cursor);
    }

    // Nodes in the block allocated last (0 before the first) and blocks held.
    u32 GetBlockNodes() const { return m_blockNodes; }
    u32 GetBlockCount() const {
        u32 count = 0;
        for (Block* block = m_blocks; block; block = block->previous)
            ++count;
        return count;
    }

private:
    // A block: the link to the previous block, then its nodes.
    struct Block {
        Block* previous;
    };
    static constexpr u32 BLOCK_HEADER =
        u32((sizeof(Block) + alignof(Node) - 1) / alignof(Node) * alignof(Node));

    static Node* SkipCursors(Node* node) {
        while (node && !node->value)
            node = node->next;
        return node;
    }

    Node* TakeNode(T* value) {
        if (!m_free)
            AllocBlock();
        Node* node = m_free;
        m_free = node->next;
        node->value = value;
        return node;
    }

    void AllocBlock() {
        u32 count = m_blockNodes * 2;
        if (count < TAGLIST_FIRST_BLOCK_NODES)
            count = TAGLIST_FIRST_BLOCK_NODES;
        if (count > TAGLIST_MAX_BLOCK_NODES)
            count = TAGLIST_MAX_BLOCK_NODES;
        m_blockNodes = count;
        u8* memory = static_cast<u8*>(MemAlloc(BLOCK_HEADER + u32(sizeof(Node)) * count));
        Block* block = reinterpret_cast<Block*>(memory);
        block->previous = m_blocks;
        m_blocks = block;
        // Chained in address order: the lowest node is taken first.
        Node* nodes = reinterpret_cast<Node*>(memory + BLOCK_HEADER);
        for (u32 i = count; i--;) {
            nodes[i].next = m_free;
            m_free = &nodes[i];
        }
    }

    Node* LinkAfter(T* value, Node* after) {
        Node* node = TakeNode(value);
        if (!after)
            after = m_tail;
        node->prev = after;
        node->next = after ? after->next : nullptr;
        if (node->next)
            node->next->prev = node;
        else
            m_tail = node;
        if (after)
            after->next = node;
        else
            m_head = node;
        return node;
    }

    Node* LinkBefore(T* value, Node* before) {
        Node* node = TakeNode(value);
        if (!before)
            before = m_head;
        node->next = before;
        node->prev = before ? before->prev : nullptr;
        if (node->prev)
            node->prev->next = node;
        else
            m_head = node;
        if (before)
            before->prev = node;
        else
            m_tail = node;
        return node;
    }

    void Unlink(Node* node) {
        if (node->prev)
            node->prev->next = node->next;
        else
            m_head = node->next;
        if (node->next)
            node->next->prev = node->prev;
        else
            m_tail = node->prev;
        node->value = nullptr;
        node->prev = nullptr;
        node->next = m_free;
        m_free = node;
    }

    Node* m_head = nullptr;
    Node* m_tail = nullptr;
    Node* m_free = nullptr;
    Block* m_blocks = nullptr;
    u32 m_blockNodes = 0;
};
