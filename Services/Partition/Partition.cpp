// The partition grid: creation, cell ranges, client updates with partial moves, and cell queries.
#include "Services/Partition/Partition.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Math.h"
#include "Core/Common/MathScalar.h"

#include <new>

namespace {

constexpr PartitionRange RANGE_NONE = {0, 0, 0, 0};

bool RangeHolds(const PartitionRange& range, u32 column, u32 row) {
    return column >= range.x0 && column < range.x1 && row >= range.y0 && row < range.y1;
}

PartitionRange RangeIntersect(const PartitionRange& a, const PartitionRange& b) {
    PartitionRange r;
    r.x0 = a.x0 > b.x0 ? a.x0 : b.x0;
    r.y0 = a.y0 > b.y0 ? a.y0 : b.y0;
    r.x1 = a.x1 < b.x1 ? a.x1 : b.x1;
    r.y1 = a.y1 < b.y1 ? a.y1 : b.y1;
    if (PartitionRangeIsEmpty(r))
        return RANGE_NONE;
    return r;
}

// The cell count of one axis: extent / edge to the nearest integer, at least 1 when there is
// any extent (a grid smaller than half a cell would otherwise hold nothing). Above MAX_DIMS
// (and for NaN) the result is MAX_DIMS + 1, which the caller refuses.
u32 AxisDims(f32 extent, f32 edge) {
    f32 cells = extent / edge;
    if (!(cells < f32(CPartition::MAX_DIMS) + 0.5f))
        return CPartition::MAX_DIMS + 1;
    if (!(cells > 0))
        return 0;
    u32 dims = MathRoundToUnsigned(cells);
    return dims ? dims : 1;
}

// floor and ceil of offsets into the grid, in cells, limited to the axis' cells: the first cell
// index at or below lo, the end index past hi. The last cell takes the leftover strip of a
// rounded-down cell count; a range keeps at least one cell. Dividing (rather than multiplying by
// the inverse) keeps offsets on cell borders exact.
void AxisRange(f32 lo, f32 hi, f32 edge, u32 dims, u8* first, u8* end) {
    i32 a = MathFloorToInt(lo / edge);
    i32 b = MathCeilToInt(hi / edge);
    i32 last = i32(dims) - 1;
    a = a < 0 ? 0 : (a > last ? last : a);
    b = b > i32(dims) ? i32(dims) : b;
    b = b <= a ? a + 1 : b;
    *first = u8(a);
    *end = u8(b);
}

}  // namespace

// ---- Records and cells -------------------------------------------------------------------------

CPartitionClient::CPartitionClient()
    : entries(LIST_LINK_OFFSET(CPartitionEntry, clientLink)), range(RANGE_NONE), mark(0) {}

CPartitionClient::~CPartitionClient() {
    // Still in a grid: take the entries out of their cells so that no cell list leads here.
    // Their memory stays with the grid's spare list until the grid goes.
    ASSERT(!entries.Head());
    for (CPartitionEntry* entry = entries.Head(); entry; entry = entries.Next(entry))
        entry->cellLink.Unlink();
}

CPartitionCell::CPartitionCell() : entries(LIST_LINK_OFFSET(CPartitionEntry, cellLink)), rect{0, 0, 0, 0} {}

// ---- Grid --------------------------------------------------------------------------------------

CPartition::CPartition(u32 tag1, u32 tag2)
    : m_created(false),
      m_dims{0, 0},
      m_fullRange(RANGE_NONE),
      m_edge(0),
      m_bounds{0, 0, 0, 0},
      m_entrySpares(tag1, tag2),
      m_cells(),
      m_recordOffset(0),
      m_results(RESULT_GROW_STEP) {}

CPartition::~CPartition() {
    RemoveAll();
    m_cells.Clear();
}

CPartitionCell& CPartition::Cell(u32 column, u32 row) {
    return m_cells[row * m_dims[0] + column];
}

CPartitionClient* CPartition::RecordOf(void* client) const {
    return reinterpret_cast<CPartitionClient*>(static_cast<u8*>(client) + m_recordOffset);
}

void CPartition::AddEntry(void* client, CPartitionClient* record, u32 column, u32 row) {
    void* memory = m_entrySpares.Alloc(sizeof(CPartitionEntry), __FILE__);
    CPartitionEntry* entry = new (memory) CPartitionEntry;
    entry->client = client;
    entry->column = u8(column);
    entry->row = u8(row);
    record->entries.LinkTail(entry);
    Cell(column, row).entries.LinkTail(entry);
}

void CPartition::FreeEntry(CPartitionEntry* entry) {
    entry->clientLink.Unlink();
    entry->cellLink.Unlink();
    entry->~CPartitionEntry();
    m_entrySpares.Free(entry);
}

void CPartition::RemoveEntriesOutside(CPartitionClient* record, const PartitionRange& keep) {
    CPartitionEntry* entry = record->entries.Head();
    while (entry) {
        CPartitionEntry* next = record->entries.Next(entry);
        if (!RangeHolds(keep, entry->column, entry->row))
            FreeEntry(entry);
        entry = next;
    }
}

void CPartition::AddRange(void* client, CPartitionClient* record, u32 x0, u32 y0, u32 x1, u32 y1) {
    for (u32 row = y0; row < y1; ++row) {
        for (u32 column = x0; column < x1; ++column)
            AddEntry(client, record, column, row);
    }
}

void CPartition::RemoveAll() {
    for (CPartitionCell& cell : m_cells) {
        while (CPartitionEntry* entry = cell.entries.Head()) {
            CPartitionClient* record = RecordOf(entry->client);
            record->range = RANGE_NONE;
            record->mark = 0;
            FreeEntry(entry);
        }
    }
}

void PartitionSetRecordOffset(CPartition* grid, u32 offset) {
    grid->m_recordOffset = offset;
}

void PartitionCreate(CPartition* grid, const TRect<f32>& bounds, u32 chunkSize, f32 scale) {
    ASSERT(MathIsPow2(chunkSize));
    ASSERT(MathRectIsValid(bounds));
    f32 edge = f32(chunkSize) * scale;
    ASSERT(edge > 0);
    u32 dimsX = AxisDims(bounds.right - bounds.left, edge);
    u32 dimsY = AxisDims(bounds.bottom - bounds.top, edge);
    ASSERT_TEXT(dimsX < 256, "m_dims.x < 256");
    ASSERT_TEXT(dimsY < 256, "m_dims.y < 256");
    if (!MathIsPow2(chunkSize) || !MathRectIsValid(bounds) || !(edge > 0) || dimsX > CPartition::MAX_DIMS ||
        dimsY > CPartition::MAX_DIMS)
        return;

    if (grid->m_created)
        grid->RemoveAll();
    grid->m_cells.Clear();
    grid->m_dims[0] = dimsX;
    grid->m_dims[1] = dimsY;
    grid->m_fullRange = {0, 0, u8(dimsX), u8(dimsY)};
    grid->m_edge = edge;
    grid->m_bounds = bounds;
    grid->m_cells.SetCount(dimsX * dimsY);
    for (u32 row = 0; row < dimsY; ++row) {
        for (u32 column = 0; column < dimsX; ++column) {
            TRect<f32>& rect = grid->Cell(column, row).rect;
            rect.left = bounds.left + f32(column) * edge;
            rect.right = bounds.left + f32(column + 1) * edge;
            rect.top = bounds.bottom - f32(row + 1) * edge;
            rect.bottom = bounds.bottom - f32(row) * edge;
        }
    }
    grid->m_created = true;
}

PartitionRange PartitionRangeOf(const CPartition* grid, const TRect<f32>& rect) {
    const TRect<f32>& b = grid->m_bounds;
    f32 minX = rect.left > b.left ? rect.left : b.left;
    f32 maxX = rect.right < b.right ? rect.right : b.right;
    f32 minY = rect.top > b.top ? rect.top : b.top;
    f32 maxY = rect.bottom < b.bottom ? rect.bottom : b.bottom;
    if (!(minX < maxX && minY < maxY) || !grid->m_dims[0] || !grid->m_dims[1])
        return RANGE_NONE;
    PartitionRange range;
    AxisRange(minX - b.left, maxX - b.left, grid->m_edge, grid->m_dims[0], &range.x0, &range.x1);
    AxisRange(b.bottom - maxY, b.bottom - minY, grid->m_edge, grid->m_dims[1], &range.y0, &range.y1);
    return range;
}

void PartitionUpdate(CPartition* grid, void* client, const TRect<f32>& rect) {
    ASSERT_TEXT(grid->m_created, "m_created");
    if (!grid->m_created)
        return;
    CPartitionClient* record = grid->RecordOf(client);
    PartitionRange range = PartitionRangeOf(grid, rect);
    if (PartitionRangeIsEmpty(range)) {
        PartitionRemove(grid, client);
        return;
    }
    if (range == record->range && record->entries.Head())
        return;

    PartitionRange keep = record->entries.Head() ? RangeIntersect(record->range, range) : RANGE_NONE;
    grid->RemoveEntriesOutside(record, keep);
    if (PartitionRangeIsEmpty(keep)) {
        grid->AddRange(client, record, range.x0, range.y0, range.x1, range.y1);
    } else {
        // The new cells around the kept block: full-width strips above and below it, then the
        // side strips beside it.
        grid->AddRange(client, record, range.x0, range.y0, range.x1, keep.y0);
        grid->AddRange(client, record, range.x0, keep.y1, range.x1, range.y1);
        grid->AddRange(client, record, range.x0, keep.y0, keep.x0, keep.y1);
        grid->AddRange(client, record, keep.x1, keep.y0, range.x1, keep.y1);
    }
    record->range = range;
}

void PartitionRemove(CPartition* grid, void* client) {
    ASSERT_TEXT(grid->m_created, "m_created");
    if (!grid->m_created)
        return;
    CPartitionClient* record = grid->RecordOf(client);
    grid->RemoveEntriesOutside(record, RANGE_NONE);
    record->range = RANGE_NONE;
    record->mark = 0;
}

void PartitionCollect(CPartition* grid, const PartitionRange& range) {
    ASSERT_TEXT(grid->m_created, "m_created");
    if (!grid->m_created)
        return;
    PartitionRange cut = RangeIntersect(range, grid->m_fullRange);
    if (PartitionRangeIsEmpty(cut))
        return;
    for (u32 row = cut.y0; row < cut.y1; ++row) {
        for (u32 column = cut.x0; column < cut.x1; ++column) {
            CPartitionCell& cell = grid->Cell(column, row);
            if (cell.entries.Head())
                grid->m_results.Add(&cell);
        }
    }
}

TArray<CPartitionCell*>& PartitionResults(CPartition* grid) {
    return grid->m_results;
}
