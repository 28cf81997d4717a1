#include "Services/PriQ/PriQ.h"

CPriorityLink::~CPriorityLink() {
    Unlink();
}

void CPriorityLink::Unlink() {
    if (m_owner)
        m_owner->Remove(m_index);
}

void CPriorityLink::Requeue() {
    if (!m_owner)
        return;
    CPriQBase* owner = m_owner;
    void* node = owner->NodeOf(this);
    owner->Remove(m_index);
    owner->EnqueueNode(node);
}

CPriQBase::CPriQBase(BeforeProc before, i32 linkOffset, u32 growStep)
    : m_linkOffset(linkOffset), m_before(before), m_heap(growStep) {}

CPriQBase::~CPriQBase() {
    Clear();
}

void CPriQBase::SetLinkOffset(i32 linkOffset) {
    ASSERT(m_linkOffset == static_cast<int>(LINK_OFFSET_UNINIT));
    if (m_linkOffset != static_cast<int>(LINK_OFFSET_UNINIT))
        return;
    m_linkOffset = linkOffset;
}

bool CPriQBase::CheckOffset() const {
    ASSERT(m_linkOffset != static_cast<int>(LINK_OFFSET_UNINIT));
    return m_linkOffset != static_cast<int>(LINK_OFFSET_UNINIT);
}

void CPriQBase::Place(void* node, u32 index) {
    m_heap[index] = node;
    CPriorityLink* link = LinkOf(node);
    link->m_owner = this;
    link->m_index = index;
}

// Moves node, whose slot is index, up while it comes strictly before its parent.
void CPriQBase::SiftUp(void* node, u32 index) {
    while (index > 0) {
        u32 parent = (index - 1) / 2;
        if (!Before(node, m_heap[parent]))
            break;
        Place(m_heap[parent], index);
        index = parent;
    }
    Place(node, index);
}

void CPriQBase::EnqueueNode(void* node) {
    if (!CheckOffset())
        return;
    CPriorityLink* priority = LinkOf(node);
    ASSERT(!priority->IsLinked());
    if (priority->IsLinked())
        return;
    u32 index = m_heap.Add(node);
    SiftUp(node, index);
}

void CPriQBase::Remove(u32 index) {
    if (!CheckOffset())
        return;
    ASSERT_TEXT(index < m_heap.Count(), "index < m_count");
    if (index >= m_heap.Count())
        return;
    void* removed = m_heap[index];
    CPriorityLink* link = LinkOf(removed);
    link->m_owner = nullptr;
    link->m_index = 0;
    void* last = m_heap.Pop();
    if (last == removed)
        return;

    // The last node fills the hole: up past parents it comes strictly before, else down past
    // children that do not come after it.
    u32 hole = index;
    if (hole > 0 && Before(last, m_heap[(hole - 1) / 2])) {
        SiftUp(last, hole);
        return;
    }
    u32 count = m_heap.Count();
    for (;;) {
        u32 child = hole * 2 + 1;
        if (child >= count)
            break;
        if (child + 1 < count && Before(m_heap[child + 1], m_heap[child]))
            ++child;
        if (Before(last, m_heap[child]))
            break;
        Place(m_heap[child], hole);
        hole = child;
    }
    Place(last, hole);
}

void CPriQBase::Clear() {
    if (m_heap.Empty())
        return;
    if (CheckOffset()) {
        for (void* node : m_heap) {
            CPriorityLink* link = LinkOf(node);
            link->m_owner = nullptr;
            link->m_index = 0;
        }
    }
    m_heap.SetCount(0);
}
