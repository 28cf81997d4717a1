// Services/RectSheet/RectSheet.h
// CRectSheet packs rectangles into one sheet of texels (a texture atlas page) and takes them out
// again. The sheet is a binary tree of rectangles: every inner node is cut into two children,
// every leaf is free or used; an allocation is identified by its leaf, handed back to Free.
//
// Sheets are counted references used from one thread at a time; nothing is locked. A request
// that does not fit (or has a zero side) returns null and a zeroed rectangle and leaves the sheet
// unchanged. A wrong pointer handed to Free is caught by the node's guard value (assertion).
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"

struct RectSheetSize {
    u32 width;
    u32 height;
};

// Left and top inclusive, right and bottom exclusive.
struct RectSheetRect {
    u32 left;
    u32 top;
    u32 right;
    u32 bottom;
};

class CRectSheet {
public:
    struct Node {
        static constexpr u32 GUARD_VALUE = 0xC4EE1C4E;

        u32 guardValue;
        Node* parent;
        Node* child[2];
        u32 used;
        u32 left;
        u32 top;
        u32 right;
        u32 bottom;

        u32 Width() const { return right - left; }
        u32 Height() const { return bottom - top; }
        bool IsLeaf() const { return !child[0]; }
    };

    virtual u32 Release();
    virtual void AddRef();
    virtual u32 GetRefCount() const;
    virtual ~CRectSheet();

    // A leaf holding a w x h rectangle, written to rect; null (rect zeroed) when it does not fit.
    virtual Node* Alloc(const RectSheetSize& size, RectSheetRect* rect);
    // Frees a leaf from Alloc; free neighbours merge back into their parent.
    virtual void Free(Node* leaf);
    virtual void GetSize(RectSheetSize* size) const;
    virtual bool IsFull() const;

    u32 GetFreeTexels() const { return m_freeTexels; }

    static void* operator new(size_t bytes);
    static void operator delete(void* p);

private:
    friend CRectSheet* RectSheetCreate(const RectSheetSize& size);
    friend struct RectSheetTestAccess;

    struct RefCount {
        u32 count;
    };

    CRectSheet(u32 width, u32 height);
    CRectSheet(const CRectSheet&) = delete;
    CRectSheet& operator=(const CRectSheet&) = delete;

    Node* Search(u32 w, u32 h);
    Node* NodeAlloc(Node* parent, u32 left, u32 top, u32 right, u32 bottom);
    void NodeFree(Node* node);
    bool IsLiveNode(const Node* node) const;

    RefCount m_refCount;
    u32 m_freeTexels;
    Node* m_root;

    // Nodes come from blocks owned by the sheet and return to a free chain (through child[0]), so
    // a stale leaf pointer still points at readable memory whose guard value says it is dead.
    TArray<Node*> m_nodeBlocks;
    Node* m_nodeFreeChain;
    TArray<Node*> m_searchStack;
};

// A new sheet of width x height holding one reference (the caller's). Both sides must be above 0
// and the area must fit in 32 bits; otherwise asserts and returns null.
CRectSheet* RectSheetCreate(const RectSheetSize& size);
