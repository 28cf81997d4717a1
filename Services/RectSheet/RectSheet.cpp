// Services/RectSheet/RectSheet.cpp
#include "Services/RectSheet/RectSheet.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"

#include <new>

namespace {

constexpr u32 NODES_PER_BLOCK = 64;
constexpr u32 DEAD_GUARD = 0xDEADC4EE;

}  // namespace

void* CRectSheet::operator new(size_t bytes) {
    return MemAlloc(u32(bytes), true);
}

void CRectSheet::operator delete(void* p) {
    MemFree(p);
}

CRectSheet* RectSheetCreate(const RectSheetSize& size) {
    // The free texel count is 32 bits wide: a larger area would wrap it.
    ASSERT(size.width && size.height);
    ASSERT(u64(size.width) * size.height <= 0xFFFFFFFFull);
    if (!size.width || !size.height || u64(size.width) * size.height > 0xFFFFFFFFull)
        return nullptr;
    CRectSheet* sheet = new CRectSheet(size.width, size.height);
    sheet->AddRef();
    return sheet;
}

CRectSheet::CRectSheet(u32 width, u32 height)
    : m_refCount{0},
      m_freeTexels(width * height),
      m_root(nullptr),
      m_nodeBlocks(16),
      m_nodeFreeChain(nullptr),
      m_searchStack(64) {
    m_root = NodeAlloc(nullptr, 0, 0, width, height);
}

CRectSheet::~CRectSheet() {
    ASSERT(m_root->guardValue == Node::GUARD_VALUE);
    // Every node lives in a block of the sheet: dropping the blocks frees the whole tree.
    for (Node* block : m_nodeBlocks)
        MemFree(block);
    m_root = nullptr;
    m_nodeFreeChain = nullptr;
}

u32 CRectSheet::Release() {
    ASSERT(m_refCount.count);
    if (!m_refCount.count)
        return 0;
    if (--m_refCount.count)
        return m_refCount.count;
    delete this;
    return 0;
}

void CRectSheet::AddRef() {
    ++m_refCount.count;
}

u32 CRectSheet::GetRefCount() const {
    return m_refCount.count;
}

void CRectSheet::GetSize(RectSheetSize* size) const {
    size->width = m_root->Width();
    size->height = m_root->Height();
}

bool CRectSheet::IsFull() const {
    return !m_freeTexels;
}

CRectSheet::Node* CRectSheet::NodeAlloc(Node* parent, u32 left, u32 top, u32 right, u32 bottom) {
    if (!m_nodeFreeChain) {
        Node* block = static_cast<Node*>(MemAlloc(u32(sizeof(Node) * NODES_PER_BLOCK), true));
        m_nodeBlocks.Add(block);
        for (u32 i = NODES_PER_BLOCK; i-- > 0;) {
            block[i].guardValue = DEAD_GUARD;
            block[i].child[0] = m_nodeFreeChain;
            m_nodeFreeChain = block + i;
        }
    }
    Node* node = m_nodeFreeChain;
    m_nodeFreeChain = node->child[0];
    node->guardValue = Node::GUARD_VALUE;
    node->parent = parent;
    node->child[0] = nullptr;
    node->child[1] = nullptr;
    node->used = 0;
    node->left = left;
    node->top = top;
    node->right = right;
    node->bottom = bottom;
    return node;
}

void CRectSheet::NodeFree(Node* node) {
    node->guardValue = DEAD_GUARD;
    node->parent = nullptr;
    node->child[1] = nullptr;
    node->used = 0;
    node->child[0] = m_nodeFreeChain;
    m_nodeFreeChain = node;
}

bool CRectSheet::IsLiveNode(const Node* node) const {
    // Only the sheet's own blocks are read, so a pointer from elsewhere is refused, not followed.
    const unsigned_ptr address = reinterpret_cast<unsigned_ptr>(node);
    for (const Node* block : m_nodeBlocks) {
        const unsigned_ptr start = reinterpret_cast<unsigned_ptr>(block);
        if (address < start || address >= start + sizeof(Node) * NODES_PER_BLOCK)
            continue;
        return (address - start) % sizeof(Node) == 0 && node->guardValue == Node::GUARD_VALUE;
    }
    return false;
}

CRectSheet::Node* CRectSheet::Alloc(const RectSheetSize& size, RectSheetRect* rect) {
    *rect = RectSheetRect{0, 0, 0, 0};
    const u32 w = size.width;
    const u32 h = size.height;
    // A zero side would make an empty leaf that is "used" without covering a texel.
    if (!w || !h)
        return nullptr;
    if (u64(w) * h > m_freeTexels)
        return nullptr;
    Node* leaf = Search(w, h);
    if (!leaf)
        return nullptr;
    *rect = RectSheetRect{leaf->left, leaf->top, leaf->right, leaf->bottom};
    m_freeTexels -= w * h;
    return leaf;
}

// Depth first: at an inner node the child whose height matches the request is tried first, then
// the other. An explicit stack keeps deep trees off the caller's stack.
CRectSheet::Node* CRectSheet::Search(u32 w, u32 h) {
    m_searchStack.SetCount(0);
    m_searchStack.Add(m_root);
    while (m_searchStack.Count()) {
        Node* node = m_searchStack.Top();
        m_searchStack.SetCount(m_searchStack.Count() - 1);
        ASSERT(node);
        if (!node)
            continue;
        if (!node->IsLeaf()) {
            ASSERT(node->child[1]);
            if (!node->child[1])
                continue;
            Node* a = node->child[0];
            Node* b = node->child[1];
            Node* first = a->Height() == h ? a : b;
            Node* second = first == a ? b : a;
            m_searchStack.Add(second);
            m_searchStack.Add(first);
            continue;
        }
        if (node->used || w > node->Width() || h > node->Height())
            continue;
        // The request fits this leaf: cut it until a leaf matches exactly (at most two cuts).
        while (w != node->Width() || h != node->Height()) {
            const bool isFirstChild = node->parent && node->parent->child[0] == node;
            if (h == node->Height() || (isFirstChild && w != node->Width())) {
                node->child[0] = NodeAlloc(node, node->left, node->top, node->left + w, node->bottom);
                node->child[1] = NodeAlloc(node, node->left + w, node->top, node->right, node->bottom);
            } else {
                node->child[0] = NodeAlloc(node, node->left, node->top, node->right, node->top + h);
                node->child[1] = NodeAlloc(node, node->left, node->top + h, node->right, node->bottom);
            }
            node = node->child[0];
        }
        node->used = 1;
        m_searchStack.SetCount(0);
        return node;
    }
    return nullptr;
}

void CRectSheet::Free(Node* node) {
    ASSERT(node);
    if (!node)
        return;
    ASSERT_TEXT(IsLiveNode(node), "node->guardValue == Node::GUARD_VALUE");
    if (!IsLiveNode(node))
        return;
    ASSERT(!node->child[0] && !node->child[1]);
    if (node->child[0] || node->child[1])
        return;
    if (node->used) {
        const u64 rootArea = u64(m_root->Width()) * m_root->Height();
        m_freeTexels += node->Width() * node->Height();
        ASSERT_TEXT(m_freeTexels <= rootArea, "m_freeTexels <= rootWidth * rootHeight");
        node->used = 0;
    }
    // Two free sibling leaves fold back into their parent, which then tries the same upward.
    while (Node* parent = node->parent) {
        Node* sibling = parent->child[0] == node ? parent->child[1] : parent->child[0];
        if (!sibling->IsLeaf() || sibling->used)
            break;
        NodeFree(parent->child[0]);
        NodeFree(parent->child[1]);
        parent->child[0] = nullptr;
        parent->child[1] = nullptr;
        node = parent;
    }
}
