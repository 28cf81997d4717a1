// The quantised box tree: quantising, insertion with leaf splits, moves, removal and queries.
#include "Services/BoxTree/BoxTree.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Math.h"

#include <atomic>
#include <cstring>

namespace {

constexpr u32 NODE_TAG1 = 4;
constexpr u32 NODE_TAG2 = 11;
constexpr u32 RANDOM_SEED = 0x10000;
constexpr u32 RESULT_GROW_STEP = 64;

std::atomic<u32> s_maxQueryStack{0};

void NoteQueryStack(u32 depth) {
    u32 seen = s_maxQueryStack.load(std::memory_order_relaxed);
    while (depth > seen && !s_maxQueryStack.compare_exchange_weak(seen, depth, std::memory_order_relaxed)) {
    }
}

i32 Extent(const QuantBox& box, u32 axis) {
    return i32(box.Hi(axis)) - i32(box.Lo(axis));
}

}  // namespace

CBoxTree::CBoxTree(const Vector3& volumeMin, const Vector3& volumeMax)
    : m_nodeSpares(NODE_TAG1, NODE_TAG2),
      m_handleSpares(NODE_TAG1, NODE_TAG2),
      m_random(RANDOM_SEED),
      m_root(nullptr),
      m_results(RESULT_GROW_STEP) {
    const f32 lo[3] = {volumeMin.x, volumeMin.y, volumeMin.z};
    const f32 hi[3] = {volumeMax.x, volumeMax.y, volumeMax.z};
    for (u32 axis = 0; axis < 3; ++axis) {
        f32 extent = hi[axis] - lo[axis];
        ASSERT(extent >= 0);
        m_centre[axis] = (lo[axis] + hi[axis]) * 0.5f;
        m_halfExtent[axis] = extent > 0 ? extent * 0.5f : 0.0f;
        // A flat axis would scale by infinity: everything on it quantises to 0 instead.
        m_scale[axis] = extent > 0 ? 65535.0f / extent : 0.0f;
    }
    m_root = NewNode(true);
}

CBoxTree::~CBoxTree() {
    // Handles still out go with their leaves; the spare lists then free their blocks.
    FreeSubtree(m_root);
    m_root = nullptr;
}

// ---- Quantising ------------------------------------------------------------------------------

QuantBox CBoxTree::Quantize(const f32 minPoint[3], const f32 maxPoint[3]) const {
    QuantBox box;
    for (u32 axis = 0; axis < 3; ++axis) {
        const f32 coord[2] = {minPoint[axis], maxPoint[axis]};
        for (u32 side = 0; side < 2; ++side) {
            f32 d = coord[side] - m_centre[axis];
            f32 half = m_halfExtent[axis];
            // Written so that NaN lands on the low face instead of reaching the conversion.
            d = d > -half ? (d < half ? d : half) : -half;
            i32 q = MathFloorToInt(d * m_scale[axis]);
            // half × scale is 32767.5 in exact arithmetic; keep float rounding inside i16.
            q = q < -0x8000 ? -0x8000 : (q > 0x7FFF ? 0x7FFF : q);
            box.v[2 * axis + side] = i16(q);
        }
    }
    return box;
}

QuantBox CBoxTree::QuantizeBox(const f32 box[6]) const {
    return Quantize(box, box + 3);
}

QuantBox CBoxTree::QuantizePoints(const Vector3& minPoint, const Vector3& maxPoint) const {
    const f32 lo[3] = {minPoint.x, minPoint.y, minPoint.z};
    const f32 hi[3] = {maxPoint.x, maxPoint.y, maxPoint.z};
    return Quantize(lo, hi);
}

// ---- Nodes -----------------------------------------------------------------------------------

CBoxTree::Node* CBoxTree::NewNode(bool leaf) {
    Node* node = static_cast<Node*>(m_nodeSpares.Alloc(sizeof(Node), __FILE__));
    std::memset(static_cast<void*>(node), 0, sizeof(Node));
    node->leaf = leaf ? 1 : 0;
    node->box = QUANT_BOX_EMPTY;
    return node;
}

void CBoxTree::FreeNode(Node* node) {
    m_nodeSpares.Free(node);
}

void CBoxTree::FreeSubtree(Node* node) {
    if (node->leaf) {
        for (Entry& entry : node->entries) {
            if (entry.value)
                m_handleSpares.Free(entry.handle);
        }
    } else {
        for (Node* child : node->children) {
            if (child)
                FreeSubtree(child);
        }
    }
    FreeNode(node);
}

void CBoxTree::RecomputeBox(Node* node) {
    QuantBox box = QUANT_BOX_EMPTY;
    if (node->leaf) {
        for (const Entry& entry : node->entries) {
            if (entry.value)
                box = QuantBoxUnion(box, entry.box);
        }
    } else {
        for (const Node* child : node->children) {
            if (child)
                box = QuantBoxUnion(box, child->box);
        }
    }
    node->box = box;
}

void CBoxTree::RecomputeUp(Node* node) {
    for (; node; node = node->parent)
        RecomputeBox(node);
}

void CBoxTree::ReplaceChild(Node* parent, Node* oldChild, Node* newChild) {
    for (Node*& child : parent->children) {
        if (child == oldChild) {
            child = newChild;
            return;
        }
    }
    ASSERT(!"child in parent");
}

// ---- Insertion -------------------------------------------------------------------------------

CBoxTree::Node* CBoxTree::ChooseLeaf(const QuantBox& box) {
    Node* node = m_root;
    while (!node->leaf) {
        Node* best = nullptr;
        Node* first = nullptr;
        i32 bestCost = 0;
        for (Node* child : node->children) {
            if (!child)
                continue;
            if (!first)
                first = child;
            QuantBox u = QuantBoxUnion(child->box, box);
            if (Extent(u, 0) < 0 || Extent(u, 1) < 0 || Extent(u, 2) < 0)
                continue;
            i32 cost = (Extent(u, 0) - Extent(child->box, 0)) + (Extent(u, 1) - Extent(child->box, 1)) +
                       2 * (Extent(u, 2) - Extent(child->box, 2));
            if (!best || cost < bestCost) {
                best = child;
                bestCost = cost;
            }
        }
        // Every child skipped (only inverted boxes meet inverted boxes): the first one serves.
        if (!best)
            best = first;
        ASSERT(best);
        if (!best) {
            // An inner node without children breaks the tree's invariants: make it an empty leaf.
            std::memset(static_cast<void*>(node->entries), 0, sizeof(node->entries));
            node->leaf = 1;
            node->count = 0;
            break;
        }
        node = best;
    }
    return node;
}

CBoxTree::Handle* CBoxTree::Insert(const QuantBox& box, u32 value) {
    ASSERT(value);
    Handle* handle = static_cast<Handle*>(m_handleSpares.Alloc(sizeof(Handle), __FILE__));
    InsertHandle(handle, box, value);
    return handle;
}

void CBoxTree::InsertHandle(Handle* handle, const QuantBox& box, u32 value) {
    Node* leaf = ChooseLeaf(box);
    handle->value = value;
    handle->countdown = m_random.Range(MOVE_COUNTDOWN_MIN, MOVE_COUNTDOWN_MAX);
    handle->leaf = leaf;
    Entry entry = {box, value, handle};
    if (leaf->count >= NODE_SLOTS) {
        Split(leaf, entry);
        return;
    }
    for (Entry& slot : leaf->entries) {
        if (!slot.value) {
            slot = entry;
            break;
        }
    }
    ++leaf->count;
    RecomputeUp(leaf);
}

// A full leaf and the new entry: eleven entries over two new leaves.
void CBoxTree::Split(Node* leaf, const Entry& entry) {
    Node* a = NewNode(true);
    Node* b = NewNode(true);
    Node* parent = leaf->parent;
    if (!parent || parent->count >= NODE_SLOTS) {
        // The tree grows one level deeper here.
        Node* inner = NewNode(false);
        inner->parent = parent;
        if (parent)
            ReplaceChild(parent, leaf, inner);
        else
            m_root = inner;
        inner->children[0] = a;
        inner->children[1] = b;
        inner->count = 2;
        a->parent = inner;
        b->parent = inner;
    } else {
        ReplaceChild(parent, leaf, a);
        for (Node*& child : parent->children) {
            if (!child) {
                child = b;
                break;
            }
        }
        ++parent->count;
        a->parent = parent;
        b->parent = parent;
    }

    Entry all[NODE_SLOTS + 1];
    u32 count = 0;
    all[count++] = entry;
    for (const Entry& slot : leaf->entries) {
        if (slot.value)
            all[count++] = slot;
    }
    QuantBox u = QuantBoxUnion(leaf->box, entry.box);

    // The axis that parts the entries most evenly between its two ends; ties to x, then y.
    u32 splitAxis = 0;
    i32 bestDiff = 0;
    for (u32 axis = 0; axis < 3; ++axis) {
        i32 low = 0;
        for (u32 i = 0; i < count; ++i) {
            if (i32(all[i].box.Lo(axis)) - u.Lo(axis) < i32(u.Hi(axis)) - all[i].box.Hi(axis))
                ++low;
        }
        i32 high = i32(count) - low;
        i32 diff = low > high ? low - high : high - low;
        if (axis == 0 || diff < bestDiff) {
            splitAxis = axis;
            bestDiff = diff;
        }
    }

    // Nearer the high end goes to b. Neither side takes more than SPLIT_MAX, so both keep room.
    for (u32 i = 0; i < count; ++i) {
        const Entry& e = all[i];
        bool high = i32(e.box.Lo(splitAxis)) - u.Lo(splitAxis) >= i32(u.Hi(splitAxis)) - e.box.Hi(splitAxis);
        Node* to = (high && b->count < SPLIT_MAX) || a->count >= SPLIT_MAX ? b : a;
        to->entries[to->count++] = e;
        e.handle->leaf = to;
    }
    RecomputeBox(a);
    RecomputeUp(b);
    FreeNode(leaf);
}

// ---- Moving and removal ----------------------------------------------------------------------

CBoxTree::Entry* CBoxTree::FindEntry(Handle* handle) {
    Node* leaf = handle ? handle->leaf : nullptr;
    ASSERT(leaf && leaf->leaf);
    if (!leaf || !leaf->leaf)
        return nullptr;
    // Matched on the handle too, so a value stored twice cannot take another entry's slot.
    for (Entry& entry : leaf->entries) {
        if (entry.value == handle->value && entry.handle == handle)
            return &entry;
    }
    ASSERT(!"entry in its leaf");
    return nullptr;
}

void CBoxTree::Move(Handle* handle, const QuantBox& box) {
    Entry* entry = FindEntry(handle);
    if (!entry)
        return;
    if (handle->countdown > 0) {
        entry->box = box;
        RecomputeUp(handle->leaf);
        --handle->countdown;
        return;
    }
    u32 value = handle->value;
    RemoveEntry(handle);
    InsertHandle(handle, box, value);
}

void CBoxTree::RemoveEntry(Handle* handle) {
    Entry* entry = FindEntry(handle);
    if (!entry)
        return;
    entry->value = 0;
    entry->handle = nullptr;
    Node* node = handle->leaf;
    --node->count;
    while (!node->count && node->parent) {
        Node* parent = node->parent;
        ReplaceChild(parent, node, nullptr);
        --parent->count;
        FreeNode(node);
        node = parent;
    }
    if (!node->count) {
        // The root, left with nothing.
        std::memset(static_cast<void*>(node->entries), 0, sizeof(node->entries));
        node->leaf = 1;
        node->box = QUANT_BOX_EMPTY;
        return;
    }
    RecomputeUp(node);
}

void CBoxTree::Remove(Handle* handle) {
    if (!FindEntry(handle))
        return;
    RemoveEntry(handle);
    m_handleSpares.Free(handle);
}

void CBoxTree::Clear() {
    FreeSubtree(m_root);
    m_root = NewNode(true);
}

// ---- Queries ---------------------------------------------------------------------------------

void CBoxTree::Query(const QuantBox& box, FFilter filter, void* context) {
    m_stack.SetCount(0);
    m_stack.Add(m_root);
    u32 deepest = 1;
    while (m_stack.Count()) {
        Node* node = m_stack.Pop();
        if (node->leaf) {
            for (const Entry& entry : node->entries) {
                if (entry.value && QuantBoxTouch(entry.box, box) && (!filter || filter(context, entry.value)))
                    m_results.Add(entry.value);
            }
            continue;
        }
        for (Node* child : node->children) {
            if (child && QuantBoxTouch(child->box, box))
                m_stack.Add(child);
        }
        if (m_stack.Count() > deepest)
            deepest = m_stack.Count();
    }
    NoteQueryStack(deepest);
}

u32 CBoxTree::GetMaxQueryStack() {
    return s_maxQueryStack.load(std::memory_order_relaxed);
}

void BoxTreeResetMaxQueryStack() {
    s_maxQueryStack.store(0, std::memory_order_relaxed);
}
