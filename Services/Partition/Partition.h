// Services/Partition/Partition.h
// The partition grid sorts rectangles of a 2D world into a uniform grid of square cells, so that
// finding what overlaps an area is a walk over a few cells; the grid walk steps a segment from
// cell to cell through the same kind of grid.
//
// Grid:
// - Rectangles are TRect<f32> read as {min x, min y, max x, max y} (left, top, right, bottom).
//   Row 0 of the grid is at max y, column 0 at min x.
// - A client is any object of the owner carrying a CPartitionClient record at the offset set
//   with PartitionSetRecordOffset (0: the object is the record). It owns one entry in every
//   cell its rectangle covers; entries name the client object. A moved rectangle changes only
//   the entries of the cells that enter or leave its range.
// - A cell range covers every cell its rectangle reaches, and the last row and column take any
//   part of the bounds the rounded cell count leaves over, so a range never leaves the grid.
// - A rectangle (clamped to the bounds) without area removes its client.
// - PartitionCollect appends to the result array; the owner empties it between queries.
// - Misuse asserts: an operation before PartitionCreate ("m_created"), a chunk size that is not
//   a power of two, 256 cells or more on an axis. One owner, one thread: nothing is locked. A
//   client record must be removed from the grid before it dies.
//
// Walk: see CPartitionWalk below.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Core/Collections/List.h"
#include "Core/Common/MathTypes.h"
#include "Services/SpareList/SpareList.h"

// Cells x0 .. x1 - 1 by y0 .. y1 - 1.
struct PartitionRange {
    u8 x0, y0, x1, y1;
};
static_assert(sizeof(PartitionRange) == 4);

inline bool operator==(const PartitionRange& a, const PartitionRange& b) {
    return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}

inline bool PartitionRangeIsEmpty(const PartitionRange& range) {
    return range.x0 >= range.x1 || range.y0 >= range.y1;
}

// One client in one cell; linked in the client's list and in the cell's list.
struct CPartitionEntry {
    void* client;
    u8 column;
    u8 row;
    TLink<CPartitionEntry> clientLink;
    TLink<CPartitionEntry> cellLink;
};

// The record inside every client object; the grid keeps every field.
struct CPartitionClient {
    CPartitionClient();
    ~CPartitionClient();
    CPartitionClient(const CPartitionClient&) = delete;
    CPartitionClient& operator=(const CPartitionClient&) = delete;

    TList<CPartitionEntry> entries;
    PartitionRange range;  // {0, 0, 0, 0} while the client has no entries
    u32 mark;  // the owner's (a query stamp, say); cleared whenever the range is
};

struct CPartitionCell {
    CPartitionCell();

    TList<CPartitionEntry> entries;  // by cellLink
    TRect<f32> rect;
};

class CPartition {
public:
    static constexpr u32 MAX_DIMS = 255;
    static constexpr u32 RESULT_GROW_STEP = 64;

    // tag1, tag2: the owner tag words of the entries' spare list.
    CPartition(u32 tag1, u32 tag2);
    ~CPartition();
    CPartition(const CPartition&) = delete;
    CPartition& operator=(const CPartition&) = delete;

    bool IsCreated() const { return m_created; }
    u32 DimsX() const { return m_dims[0]; }
    u32 DimsY() const { return m_dims[1]; }
    const TRect<f32>& Bounds() const { return m_bounds; }
    CPartitionCell& Cell(u32 column, u32 row);
    CPartitionClient* RecordOf(void* client) const;

private:
    friend void PartitionSetRecordOffset(CPartition* grid, u32 offset);
    friend void PartitionCreate(CPartition* grid, const TRect<f32>& bounds, u32 chunkSize, f32 scale);
    friend void PartitionUpdate(CPartition* grid, void* client, const TRect<f32>& rect);
    friend void PartitionRemove(CPartition* grid, void* client);
    friend PartitionRange PartitionRangeOf(const CPartition* grid, const TRect<f32>& rect);
    friend void PartitionCollect(CPartition* grid, const PartitionRange& range);
    friend TArray<CPartitionCell*>& PartitionResults(CPartition* grid);

    void AddEntry(void* client, CPartitionClient* record, u32 column, u32 row);
    void FreeEntry(CPartitionEntry* entry);
    // Frees the client's entries whose cell lies outside keep (all of them for an empty keep).
    void RemoveEntriesOutside(CPartitionClient* record, const PartitionRange& keep);
    void AddRange(void* client, CPartitionClient* record, u32 x0, u32 y0, u32 x1, u32 y1);
    void RemoveAll();

    bool m_created;
    u32 m_dims[2];
    PartitionRange m_fullRange;
    f32 m_edge;
    TRect<f32> m_bounds;
    CSpareList m_entrySpares;
    TArray<CPartitionCell> m_cells;
    u32 m_recordOffset;
    TArray<CPartitionCell*> m_results;
};

// The byte offset of the CPartitionClient record inside every client object. Set it before the
// first client is added.
void PartitionSetRecordOffset(CPartition* grid, u32 offset);
// Cells of edge chunkSize × scale over bounds, the count per axis rounded to the nearest integer
// (at least 1 for bounds of some extent). A grid created again first removes every client.
void PartitionCreate(CPartition* grid, const TRect<f32>& bounds, u32 chunkSize, f32 scale);
// Moves the client to the cells its rectangle covers.
void PartitionUpdate(CPartition* grid, void* client, const TRect<f32>& rect);
// Removes all of the client's entries and clears its range.
void PartitionRemove(CPartition* grid, void* client);
// The cells a rectangle covers, after clamping it to the bounds; {0, 0, 0, 0} when the clamped
// rectangle has no area or the grid has no cells.
PartitionRange PartitionRangeOf(const CPartition* grid, const TRect<f32>& rect);
// Appends every cell of range (cut to the grid) that holds entries, row by row, left to right.
void PartitionCollect(CPartition* grid, const PartitionRange& range);
TArray<CPartitionCell*>& PartitionResults(CPartition* grid);

// ---- Grid walk ---------------------------------------------------------------------------------
// Steps a segment through a grid of dims cells over bounds, cell by cell, each step to a cell
// sharing an edge with the last. Independent of any CPartition. Where the segment passes exactly
// through a corner, it steps into one of the two side cells first (the one across the horizontal
// edge), then on.

struct PartitionWalkRange {
    u32 x0, y0, x1, y1;  // x1, y1 exclusive
};

struct CPartitionWalk {
    struct Edge {
        Vector2 start;
        Vector2 extent;
    };

    bool restricted;
    PartitionWalkRange restriction;
    f32 remaining;
    u32 dims[2];
    TRect<f32> bounds;
    f32 cellWidth;
    f32 cellHeight;
    Vector2 point;
    Vector2 dir;
    i32 column;
    i32 row;
    // The current cell's edges: top from (min x, max y) by (+width, 0), bottom from (max x,
    // min y) by (-width, 0), left from (min x, min y) by (0, +height), right from (max x,
    // max y) by (0, -height).
    Edge top;
    Edge bottom;
    Edge left;
    Edge right;
};

// No restriction; dims must not be 0.
void PartitionWalkInit(CPartitionWalk* walk, const TRect<f32>& bounds, u32 dimsX, u32 dimsY);
// Limits the walk to a range of cells: leaving it ends the walk.
void PartitionWalkRestrict(CPartitionWalk* walk, const PartitionWalkRange& range);
// Starts at from, or where the segment first meets the grid; false when it never does (or the
// first cell lies outside the restriction).
bool PartitionWalkBegin(CPartitionWalk* walk, const Vector2& from, const Vector2& to);
// The next cell along the segment; false when the segment leaves the grid (or the restriction)
// or ends.
bool PartitionWalkStep(CPartitionWalk* walk);
// The current cell's rectangle.
void PartitionWalkCell(const CPartitionWalk* walk, TRect<f32>* out);
