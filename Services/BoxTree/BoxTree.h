// Services/BoxTree/BoxTree.h
// CBoxTree indexes non-zero 32-bit values by axis-aligned 3D boxes inside a fixed world volume
// and answers which values have a box that touches a given box.
//
// - Boxes are quantised to 16 bits relative to the volume (QuantizeBox, QuantizePoints); a
//   coordinate outside the volume is clamped to its face, so a box outside still touches
//   queries at the border. Quantising rounds down and is monotonic: float boxes that touch give
//   quantised boxes that touch.
// - Nodes hold up to ten entries (leaf) or children (inner node). Nodes and handles come from
//   spare lists; inserting, moving and removing do not reach the general allocator once the
//   lists have grown.
// - Move updates the entry's box in place and re-inserts it only after a random number (15 to
//   30) of moves, so that many moving entries do not all re-insert in the same frame.
// - Query appends to the result list, which the owner empties.
// - One owner, one thread at a time: nothing is locked. A handle stays valid until Remove or
//   Clear; a value must not be 0 (it marks a free slot).
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Common/MathTypes.h"
#include "Core/Collections/Array.h"
#include "Services/Random/Random.h"
#include "Services/SpareList/SpareList.h"

// A box quantised to a tree's volume: {min x, max x, min y, max y, min z, max z}.
struct QuantBox {
    i16 v[6];

    i16 Lo(u32 axis) const { return v[2 * axis]; }
    i16 Hi(u32 axis) const { return v[2 * axis + 1]; }
};
static_assert(sizeof(QuantBox) == 12);

// Every min 0x7FFF and every max -0x8000: touches nothing, and is the neutral box of the union.
constexpr QuantBox QUANT_BOX_EMPTY = {{0x7FFF, -0x8000, 0x7FFF, -0x8000, 0x7FFF, -0x8000}};

// On every axis min(max a, max b) - max(min a, min b) >= 0: boxes sharing a face touch.
inline bool QuantBoxTouch(const QuantBox& a, const QuantBox& b) {
    for (u32 axis = 0; axis < 3; ++axis) {
        i32 hi = a.Hi(axis) < b.Hi(axis) ? a.Hi(axis) : b.Hi(axis);
        i32 lo = a.Lo(axis) > b.Lo(axis) ? a.Lo(axis) : b.Lo(axis);
        if (hi - lo < 0)
            return false;
    }
    return true;
}

// The smaller min and the larger max per axis.
inline QuantBox QuantBoxUnion(const QuantBox& a, const QuantBox& b) {
    QuantBox r;
    for (u32 axis = 0; axis < 3; ++axis) {
        r.v[2 * axis] = a.Lo(axis) < b.Lo(axis) ? a.Lo(axis) : b.Lo(axis);
        r.v[2 * axis + 1] = a.Hi(axis) > b.Hi(axis) ? a.Hi(axis) : b.Hi(axis);
    }
    return r;
}

inline bool operator==(const QuantBox& a, const QuantBox& b) {
    for (u32 i = 0; i < 6; ++i) {
        if (a.v[i] != b.v[i])
            return false;
    }
    return true;
}

class CBoxTree {
public:
    static constexpr u32 NODE_SLOTS = 10;
    // A split hands at most this many of the eleven entries to either new leaf.
    static constexpr u32 SPLIT_MAX = 6;
    static constexpr u32 MOVE_COUNTDOWN_MIN = 15;
    static constexpr u32 MOVE_COUNTDOWN_MAX = 30;

    struct Node;

    // What Insert hands out: the leaf that holds the entry, its value, and the in-place moves
    // left before the next re-insertion.
    struct Handle {
        Node* leaf;
        u32 value;
        u32 countdown;
    };

    struct Entry {
        QuantBox box;
        u32 value;  // 0: free slot
        Handle* handle;
    };

    // Read-only for callers; the tree keeps every field.
    struct Node {
        u32 leaf;  // 1: slots are entries; 0: slots are children
        QuantBox box;  // union of the used slots' boxes, QUANT_BOX_EMPTY when none
        u32 count;  // used slots
        Node* parent;  // null for the root
        union {
            Entry entries[NODE_SLOTS];
            Node* children[NODE_SLOTS];  // null: free
        };
    };

    // Accepts or drops a value that touches the query box.
    using FFilter = bool (*)(void* context, u32 value);

    // The volume must have min <= max on every axis; an axis of no extent quantises to 0.
    CBoxTree(const Vector3& volumeMin, const Vector3& volumeMax);
    ~CBoxTree();
    CBoxTree(const CBoxTree&) = delete;
    CBoxTree& operator=(const CBoxTree&) = delete;

    // box: {min x, min y, min z, max x, max y, max z}.
    QuantBox QuantizeBox(const f32 box[6]) const;
    QuantBox QuantizePoints(const Vector3& minPoint, const Vector3& maxPoint) const;

    // value must not be 0 ("value").
    Handle* Insert(const QuantBox& box, u32 value);
    void Move(Handle* handle, const QuantBox& box);
    // Removes the entry and frees the handle.
    void Remove(Handle* handle);
    // Appends every value whose box touches box and that filter (when given) accepts.
    void Query(const QuantBox& box, FFilter filter = nullptr, void* context = nullptr);
    // Frees every node and handle (to the spare lists) and starts with an empty root leaf.
    void Clear();

    TArray<u32>& Results() { return m_results; }
    const Node* Root() const { return m_root; }

    // The deepest query stack reached by any tree of the process.
    static u32 GetMaxQueryStack();

private:
    QuantBox Quantize(const f32 minPoint[3], const f32 maxPoint[3]) const;
    Node* NewNode(bool leaf);
    void FreeNode(Node* node);
    void FreeSubtree(Node* node);
    Node* ChooseLeaf(const QuantBox& box);
    void InsertHandle(Handle* handle, const QuantBox& box, u32 value);
    void Split(Node* leaf, const Entry& entry);
    void ReplaceChild(Node* parent, Node* oldChild, Node* newChild);
    // Takes the handle's entry out of its leaf and drops nodes left empty; the handle stays.
    void RemoveEntry(Handle* handle);
    Entry* FindEntry(Handle* handle);
    static void RecomputeBox(Node* node);
    static void RecomputeUp(Node* node);

    f32 m_centre[3];
    f32 m_halfExtent[3];
    f32 m_scale[3];
    CSpareList m_nodeSpares;
    CSpareList m_handleSpares;
    CRandom m_random;
    Node* m_root;
    TArray<u32> m_results;
    TArray<Node*> m_stack;
};
