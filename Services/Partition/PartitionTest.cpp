#include "Services/Partition/Partition.h"

#include "Core/Common/Vector.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <tuple>
#include <vector>

namespace {

using Rect = TRect<f32>;

// A client object of the owner: something in front, the record behind it.
struct CZone {
    u64 id;
    CPartitionClient record;
};

const u32 ZONE_RECORD_OFFSET = u32(offsetof(CZone, record));

// The usual grid of the tests: 0 .. 1024 on both axes, chunk 64 × scale 2: 8 × 8 cells of 128.
void CreateGrid(CPartition* grid, const Rect& bounds = {0, 0, 1024, 1024}, u32 chunkSize = 64, f32 scale = 2) {
    PartitionSetRecordOffset(grid, ZONE_RECORD_OFFSET);
    PartitionCreate(grid, bounds, chunkSize, scale);
}

using CellSet = std::set<std::pair<u32, u32>>;  // {column, row}

CellSet EntryCells(const CZone& zone) {
    CellSet cells;
    for (const CPartitionEntry* e = zone.record.entries.Head(); e; e = zone.record.entries.Next(e)) {
        EXPECT_EQ(e->client, &zone);
        EXPECT_TRUE(cells.insert({e->column, e->row}).second) << "two entries in one cell";
    }
    return cells;
}

std::vector<const CPartitionEntry*> EntryPointers(const CZone& zone) {
    std::vector<const CPartitionEntry*> entries;
    for (const CPartitionEntry* e = zone.record.entries.Head(); e; e = zone.record.entries.Next(e))
        entries.push_back(e);
    return entries;
}

// ---- The reference model -------------------------------------------------------------------------
// Cells from the grid's geometry alone: along an axis, cell i covers the offsets [i × edge,
// (i + 1) × edge) from the grid's min x (or max y), the first cell reaching down to the bounds
// and the last one up to them. A rectangle, clamped to the bounds, takes the cells its open
// interior meets on both axes.

struct Model {
    Rect bounds;
    f32 edge;
    u32 dims[2];

    // Cells of one axis for the open offset interval (a, b), a < b.
    std::vector<u32> AxisCells(f64 a, f64 b, u32 dims) const {
        std::vector<u32> cells;
        for (u32 i = 0; i < dims; ++i) {
            f64 lo = i == 0 ? -1e30 : f64(i) * edge;
            f64 hi = i + 1 == dims ? 1e30 : f64(i + 1) * edge;
            if (a < hi && lo < b)
                cells.push_back(i);
        }
        return cells;
    }

    CellSet Cells(const Rect& r) const {
        f64 minX = std::max<f64>(r.left, bounds.left), maxX = std::min<f64>(r.right, bounds.right);
        f64 minY = std::max<f64>(r.top, bounds.top), maxY = std::min<f64>(r.bottom, bounds.bottom);
        CellSet cells;
        if (!(minX < maxX && minY < maxY))
            return cells;
        for (u32 x : AxisCells(minX - bounds.left, maxX - bounds.left, dims[0])) {
            for (u32 y : AxisCells(bounds.bottom - maxY, bounds.bottom - minY, dims[1]))
                cells.insert({x, y});
        }
        return cells;
    }

    // The clamped rectangles overlap with area.
    bool Overlap(const Rect& a, const Rect& b) const {
        f64 x0 = std::max({a.left, b.left, bounds.left}), x1 = std::min({a.right, b.right, bounds.right});
        f64 y0 = std::max({a.top, b.top, bounds.top}), y1 = std::min({a.bottom, b.bottom, bounds.bottom});
        return x0 < x1 && y0 < y1;
    }
};

CellSet RangeCells(const PartitionRange& r) {
    CellSet cells;
    for (u32 x = r.x0; x < r.x1; ++x) {
        for (u32 y = r.y0; y < r.y1; ++y)
            cells.insert({x, y});
    }
    return cells;
}

// ---- Creation ------------------------------------------------------------------------------------

TEST(PartitionCreate, BuildsCellsFromTheTopLeft) {
    CPartition grid(12, 61);
    CreateGrid(&grid);
    ASSERT_TRUE(grid.IsCreated());
    EXPECT_EQ(grid.DimsX(), 8u);
    EXPECT_EQ(grid.DimsY(), 8u);
    struct Case {
        u32 column, row;
        Rect rect;
    } const cases[] = {
        {0, 0, {0, 896, 128, 1024}},   // row 0 is at the top
        {7, 0, {896, 896, 1024, 1024}},
        {0, 7, {0, 0, 128, 128}},
        {3, 5, {384, 256, 512, 384}},
    };
    for (const Case& c : cases) {
        const Rect& r = grid.Cell(c.column, c.row).rect;
        EXPECT_EQ(std::tie(r.left, r.top, r.right, r.bottom),
                  std::tie(c.rect.left, c.rect.top, c.rect.right, c.rect.bottom))
            << c.column << "," << c.row;
    }
}

TEST(PartitionCreate, CellCountsRoundToTheNearest) {
    struct Case {
        Rect bounds;
        u32 chunkSize;
        f32 scale;
        u32 dimsX, dimsY;
    } const cases[] = {
        {{0, 0, 1024, 1024}, 64, 2, 8, 8},
        {{0, 0, 1050, 1100}, 64, 2, 8, 9},         // 8.2 down, 8.6 up
        {{-3072, -100, 3072, 100}, 32, 96, 2, 1},  // 6144 / 3072; 200 of 3072 still one cell
        {{0, 0, 32640, 128}, 1, 128, 255, 1},      // the largest count
        {{5, 5, 5, 5}, 16, 1, 0, 0},               // no extent, no cells
    };
    for (const Case& c : cases) {
        CPartition grid(12, 61);
        PartitionCreate(&grid, c.bounds, c.chunkSize, c.scale);
        EXPECT_EQ(grid.DimsX(), c.dimsX);
        EXPECT_EQ(grid.DimsY(), c.dimsY);
    }
}

TEST(PartitionCreate, AConstructedGridIsEmptyAndNotCreated) {
    for (u32 tag : {61u, 62u}) {
        CPartition grid(12, tag);
        EXPECT_FALSE(grid.IsCreated());
        EXPECT_EQ(grid.DimsX(), 0u);
        EXPECT_EQ(grid.DimsY(), 0u);
    }
}

TEST(PartitionCreate, MisuseAsserts) {
    CPartition grid(12, 61);
    CZone zone{};
    EXPECT_ASSERT(PartitionUpdate(&grid, &zone, Rect{0, 0, 10, 10}), "m_created");
    EXPECT_ASSERT(PartitionRemove(&grid, &zone), "m_created");
    EXPECT_ASSERT(PartitionCollect(&grid, PartitionRange{0, 0, 1, 1}), "m_created");
    EXPECT_ASSERT(PartitionCreate(&grid, Rect{0, 0, 1024, 1024}, 48, 2), "MathIsPow2(chunkSize)");
    EXPECT_ASSERT(PartitionCreate(&grid, Rect{0, 0, 1024, 1024}, 0, 2), "MathIsPow2(chunkSize)");
    EXPECT_ASSERT(PartitionCreate(&grid, Rect{0, 0, 32768, 128}, 1, 128), "m_dims.x < 256");
    EXPECT_ASSERT(PartitionCreate(&grid, Rect{0, 0, 128, 1e9f}, 1, 128), "m_dims.y < 256");
    EXPECT_FALSE(grid.IsCreated());
}

// ---- Ranges --------------------------------------------------------------------------------------

TEST(PartitionRangeOf, CoversTheCellsARectangleReaches) {
    struct Case {
        Rect bounds;
        Rect rect;
        PartitionRange range;
        const char* what;
    } const cases[] = {
        {{0, 0, 1024, 1024}, {100, 100, 300, 300}, {0, 5, 3, 8}, "columns 0..2, rows 5..7"},
        {{0, 0, 1024, 1024}, {128, 128, 256, 256}, {1, 6, 2, 7}, "exactly one cell: borders are not shared"},
        {{0, 0, 1024, 1024}, {127, 0, 129, 1}, {0, 7, 2, 8}, "across a border"},
        {{0, 0, 1024, 1024}, {-500, -500, 2000, 2000}, {0, 0, 8, 8}, "around the grid"},
        {{0, 0, 1024, 1024}, {1000, 1000, 5000, 5000}, {7, 0, 8, 1}, "partly outside"},
        {{0, 0, 1024, 1024}, {1024, 0, 2000, 10}, {0, 0, 0, 0}, "touching the grid from outside"},
        {{0, 0, 1024, 1024}, {-10, -10, -1, -1}, {0, 0, 0, 0}, "outside"},
        {{0, 0, 1024, 1024}, {10, 10, 10, 20}, {0, 0, 0, 0}, "no width"},
        {{0, 0, 1024, 1024}, {20, 10, 10, 20}, {0, 0, 0, 0}, "inverted"},
        // 1050 / 128 rounds to 8 cells; ceil(1050 / 128) would be column 9. The last column
        // takes the strip 1024 .. 1050.
        {{0, 0, 1050, 1050}, {1000, 1000, 1050, 1050}, {7, 0, 8, 1}, "rounded-down count, far corner"},
        {{0, 0, 1050, 1050}, {1030, 1030, 1040, 1040}, {7, 0, 8, 1}, "inside the leftover strip"},
        {{0, 0, 1050, 1050}, {0, 0, 1050, 1050}, {0, 0, 8, 8}, "the whole rounded-down grid"},
        {{0, 0, 1100, 1100}, {1000, 0, 1100, 1100}, {7, 0, 9, 9}, "rounded-up count"},
        {{-512, 1000, 512, 2024}, {-1, 1999, 1, 2100}, {3, 0, 5, 1}, "bounds off the origin"},
    };
    for (const Case& c : cases) {
        CPartition grid(12, 61);
        PartitionCreate(&grid, c.bounds, 64, 2);
        PartitionRange r = PartitionRangeOf(&grid, c.rect);
        EXPECT_EQ(std::tie(r.x0, r.y0, r.x1, r.y1), std::tie(c.range.x0, c.range.y0, c.range.x1, c.range.y1))
            << c.what;
    }
}

// ---- Updates ---------------------------------------------------------------------------------------

TEST(PartitionUpdate, MovingKeepsTheSharedEntries) {
    CPartition grid(12, 61);
    CreateGrid(&grid);
    CZone zone{};
    PartitionUpdate(&grid, &zone, Rect{100, 100, 300, 300});
    CellSet nine = RangeCells({0, 5, 3, 8});
    EXPECT_EQ(EntryCells(zone), nine);
    EXPECT_TRUE(zone.record.range == (PartitionRange{0, 5, 3, 8}));
    for (auto [x, y] : nine)
        EXPECT_EQ(grid.Cell(x, y).entries.Head()->client, &zone);

    std::map<std::pair<u32, u32>, const CPartitionEntry*> before;
    for (const CPartitionEntry* e : EntryPointers(zone))
        before[{e->column, e->row}] = e;

    PartitionUpdate(&grid, &zone, Rect{200, 100, 300, 200});
    CellSet four = RangeCells({1, 6, 3, 8});
    EXPECT_EQ(EntryCells(zone), four);
    for (const CPartitionEntry* e : EntryPointers(zone))
        EXPECT_EQ(before[std::make_pair(u32(e->column), u32(e->row))], e) << "a shared cell's entry is kept";
    for (auto cell : nine) {
        if (!four.count(cell)) {
            EXPECT_EQ(grid.Cell(cell.first, cell.second).entries.Head(), nullptr);
        }
    }

    // The same rectangle again: nothing moves, not even the order.
    std::vector<const CPartitionEntry*> order = EntryPointers(zone);
    PartitionUpdate(&grid, &zone, Rect{200, 100, 300, 200});
    EXPECT_EQ(EntryPointers(zone), order);
    // A different rectangle over the same cells: nothing moves either.
    PartitionUpdate(&grid, &zone, Rect{130, 1, 380, 250});
    EXPECT_EQ(EntryPointers(zone), order);

    // Growing around the kept block adds strips above, below and at the sides.
    PartitionUpdate(&grid, &zone, Rect{10, 10, 1000, 1000});
    EXPECT_EQ(EntryCells(zone), RangeCells({0, 0, 8, 8}));
    std::vector<const CPartitionEntry*> grown = EntryPointers(zone);
    for (const CPartitionEntry* e : order)
        EXPECT_TRUE(std::count(grown.begin(), grown.end(), e));

    // Outside the grid: removed, range and mark cleared.
    zone.record.mark = 77;
    PartitionUpdate(&grid, &zone, Rect{2000, 2000, 2100, 2100});
    EXPECT_TRUE(EntryCells(zone).empty());
    EXPECT_TRUE(zone.record.range == (PartitionRange{0, 0, 0, 0}));
    EXPECT_EQ(zone.record.mark, 0u);
    PartitionCollect(&grid, PartitionRange{0, 0, 8, 8});
    EXPECT_EQ(PartitionResults(&grid).Count(), 0u);
}

TEST(PartitionUpdate, ClientsInTheLeftoverStripStayInTheGrid) {
    // 1050 / 128 rounds down to 8 cells per axis; writes for column 8 would run past the cells.
    CPartition grid(12, 61);
    CreateGrid(&grid, Rect{0, 0, 1050, 1050});
    ASSERT_EQ(grid.DimsX(), 8u);
    CZone zones[3] = {};
    PartitionUpdate(&grid, &zones[0], Rect{1030, 1030, 1050, 1050});
    PartitionUpdate(&grid, &zones[1], Rect{1000, 0, 1200, 1200});
    PartitionUpdate(&grid, &zones[2], Rect{0, 0, 1050, 1050});
    EXPECT_EQ(EntryCells(zones[0]), RangeCells({7, 0, 8, 1}));
    EXPECT_EQ(EntryCells(zones[1]), RangeCells({7, 0, 8, 8}));
    EXPECT_EQ(EntryCells(zones[2]), RangeCells({0, 0, 8, 8}));
    PartitionCollect(&grid, PartitionRangeOf(&grid, Rect{1045, 1045, 1049, 1049}));
    ASSERT_EQ(PartitionResults(&grid).Count(), 1u);
    EXPECT_EQ(PartitionResults(&grid)[0], &grid.Cell(7, 0));
    for (CZone& zone : zones)
        PartitionRemove(&grid, &zone);
}

TEST(PartitionCreate, CreatingAgainRemovesEveryClient) {
    CPartition grid(12, 61);
    CreateGrid(&grid);
    CZone zones[4] = {};
    for (u32 i = 0; i < 4; ++i) {
        PartitionUpdate(&grid, &zones[i], Rect{f32(i * 200), 0, f32(i * 200 + 300), 500});
        zones[i].record.mark = 5;
    }
    CreateGrid(&grid, Rect{0, 0, 2048, 2048});
    EXPECT_EQ(grid.DimsX(), 16u);
    for (CZone& zone : zones) {
        EXPECT_TRUE(EntryCells(zone).empty());
        EXPECT_TRUE(zone.record.range == (PartitionRange{0, 0, 0, 0}));
        EXPECT_EQ(zone.record.mark, 0u);
    }
    PartitionCollect(&grid, PartitionRange{0, 0, 16, 16});
    EXPECT_EQ(PartitionResults(&grid).Count(), 0u);
    PartitionUpdate(&grid, &zones[0], Rect{1500, 0, 1600, 10});
    EXPECT_EQ(EntryCells(zones[0]), RangeCells({11, 15, 13, 16}));
    PartitionRemove(&grid, &zones[0]);
}

// A client record that dies while still in the grid is a broken contract; its cells let go of it,
// so the grid never reaches the dead record.
TEST(PartitionUpdate, ARecordDyingInTheGridAssertsAndLeavesTheCells) {
    CPartition grid(12, 61);
    CreateGrid(&grid);
    CZone keep{};
    PartitionUpdate(&grid, &keep, Rect{0, 0, 1024, 1024});
    auto zone = std::make_unique<CZone>();
    PartitionUpdate(&grid, zone.get(), Rect{0, 0, 300, 300});
    EXPECT_ASSERT_RETURNS(zone.reset(), "!entries.Head()");
    for (u32 y = 0; y < 8; ++y) {
        for (u32 x = 0; x < 8; ++x) {
            const CPartitionCell& cell = grid.Cell(x, y);
            ASSERT_NE(cell.entries.Head(), nullptr);
            EXPECT_EQ(cell.entries.Head()->client, &keep);
            EXPECT_EQ(cell.entries.Next(cell.entries.Head()), nullptr);
        }
    }
    PartitionRemove(&grid, &keep);
}

// ---- Against brute force --------------------------------------------------------------------------

// Many clients inserted, moved (by small steps and by jumps), resized and removed on grids of
// several shapes, with coordinates that often fall on cell borders or outside the grid. After
// each batch, every client's entries, its range and every cell's list match the model, and range
// queries give exactly the model's cells, in order, and find every client that overlaps.
TEST(PartitionBruteForce, ClientsAndQueriesMatchTheModel) {
    struct Grid {
        Rect bounds;
        u32 chunkSize;
        f32 scale;
    } const grids[] = {
        {{0, 0, 1024, 1024}, 64, 2},
        {{0, 0, 1050, 1100}, 64, 2},           // rounded down on x, up on y
        {{-3000, 500, 2000, 2900}, 16, 12.5f},  // cells of 200, off the origin
        {{0, 0, 8160, 255}, 1, 32},            // 255 × 8, the widest grid
    };
    std::mt19937 rng(23);
    for (const Grid& g : grids) {
        SCOPED_TRACE(testing::Message() << "grid " << g.bounds.left << ".." << g.bounds.right);
        CPartition grid(12, 61);
        CreateGrid(&grid, g.bounds, g.chunkSize, g.scale);
        Model model{g.bounds, f32(g.chunkSize) * g.scale, {grid.DimsX(), grid.DimsY()}};
        f32 w = g.bounds.right - g.bounds.left, h = g.bounds.bottom - g.bounds.top;
        f32 edge = model.edge;

        // A coordinate: a cell border (or the bounds) a third of the time, else anywhere in and
        // around the grid.
        auto coord = [&](f32 lo, f32 extent) {
            u32 kind = rng() % 3;
            if (kind == 0) {
                i32 cells = i32(extent / edge) + 2;
                return lo + f32(i32(rng() % u32(cells + 2)) - 1) * edge;
            }
            std::uniform_real_distribution<f32> any(lo - extent * 0.2f, lo + extent * 1.2f);
            return f32(i32(any(rng) * 4)) / 4;  // quarters: exact in float
        };
        auto randomRect = [&]() {
            Rect r;
            f32 x0 = coord(g.bounds.left, w), x1 = coord(g.bounds.left, w);
            f32 y0 = coord(g.bounds.top, h), y1 = coord(g.bounds.top, h);
            if (rng() % 2) {  // mostly small
                x1 = x0 + f32(rng() % 3) * edge * 0.5f + f32(rng() % 4);
                y1 = y0 + f32(rng() % 3) * edge * 0.5f + f32(rng() % 4);
            }
            r.left = std::min(x0, x1);
            r.right = std::max(x0, x1);
            r.top = std::min(y0, y1);
            r.bottom = std::max(y0, y1);
            return r;
        };

        std::vector<std::unique_ptr<CZone>> zones(300);
        std::vector<Rect> rects(zones.size());
        std::vector<bool> placed(zones.size());
        for (size_t i = 0; i < zones.size(); ++i) {
            zones[i] = std::make_unique<CZone>();
            zones[i]->id = i;
        }

        for (u32 round = 0; round < 8; ++round) {
            for (u32 op = 0; op < 600; ++op) {
                size_t i = rng() % zones.size();
                u32 what = rng() % 10;
                if (what < 2 && placed[i]) {
                    PartitionRemove(&grid, zones[i].get());
                    placed[i] = false;
                } else if (what < 6 && placed[i]) {
                    // A small move, often by whole cells (quarters of a cell stay exact).
                    f32 dx = f32(i32(rng() % 5) - 2) * (rng() % 2 ? edge : edge / 4);
                    f32 dy = f32(i32(rng() % 5) - 2) * (rng() % 2 ? edge : edge / 4);
                    Rect& r = rects[i];
                    r = {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
                    PartitionUpdate(&grid, zones[i].get(), r);
                } else {
                    rects[i] = randomRect();
                    PartitionUpdate(&grid, zones[i].get(), rects[i]);
                    placed[i] = true;
                }
            }

            // Entries and ranges.
            std::map<std::pair<u32, u32>, std::set<const CZone*>> cellClients;
            for (size_t i = 0; i < zones.size(); ++i) {
                CellSet expected = placed[i] ? model.Cells(rects[i]) : CellSet{};
                ASSERT_EQ(EntryCells(*zones[i]), expected) << "zone " << i;
                CellSet range = RangeCells(zones[i]->record.range);
                ASSERT_EQ(range, expected) << "zone " << i;
                for (auto cell : expected)
                    cellClients[cell].insert(zones[i].get());
            }
            for (u32 y = 0; y < model.dims[1]; ++y) {
                for (u32 x = 0; x < model.dims[0]; ++x) {
                    std::set<const CZone*> inCell;
                    const CPartitionCell& cell = grid.Cell(x, y);
                    for (const CPartitionEntry* e = cell.entries.Head(); e; e = cell.entries.Next(e)) {
                        EXPECT_EQ(e->column, x);
                        EXPECT_EQ(e->row, y);
                        EXPECT_TRUE(inCell.insert(static_cast<const CZone*>(e->client)).second);
                    }
                    ASSERT_EQ(inCell, cellClients[std::make_pair(x, y)]) << x << "," << y;
                }
            }

            // Queries.
            for (u32 q = 0; q < 100; ++q) {
                Rect query = randomRect();
                PartitionRange range = PartitionRangeOf(&grid, query);
                ASSERT_EQ(RangeCells(range), model.Cells(query));
                TArray<CPartitionCell*>& results = PartitionResults(&grid);
                results.SetCount(0);
                PartitionCollect(&grid, range);

                std::vector<const CPartitionCell*> expectedCells;
                for (u32 y = range.y0; y < range.y1; ++y) {
                    for (u32 x = range.x0; x < range.x1; ++x) {
                        if (!cellClients[{x, y}].empty())
                            expectedCells.push_back(&grid.Cell(x, y));
                    }
                }
                ASSERT_EQ(std::vector<const CPartitionCell*>(results.begin(), results.end()), expectedCells);

                std::set<const CZone*> found;
                for (CPartitionCell* cell : results) {
                    for (const CPartitionEntry* e = cell->entries.Head(); e; e = cell->entries.Next(e))
                        found.insert(static_cast<const CZone*>(e->client));
                }
                for (size_t i = 0; i < zones.size(); ++i) {
                    if (placed[i] && model.Overlap(rects[i], query)) {
                        EXPECT_TRUE(found.count(zones[i].get())) << "zone " << i << " query " << q;
                    }
                }
            }
        }
        for (size_t i = 0; i < zones.size(); ++i)
            PartitionRemove(&grid, zones[i].get());
    }
}

TEST(PartitionCollect, CutsTheRangeToTheGrid) {
    CPartition grid(12, 61);
    CreateGrid(&grid);
    CZone a{}, b{};
    PartitionUpdate(&grid, &a, Rect{0, 0, 1024, 10});       // the bottom row
    PartitionUpdate(&grid, &b, Rect{1000, 1000, 1024, 1024});  // the top-right cell
    TArray<CPartitionCell*>& results = PartitionResults(&grid);
    PartitionCollect(&grid, PartitionRange{6, 0, 255, 255});
    ASSERT_EQ(results.Count(), 3u);
    EXPECT_EQ(results[0], &grid.Cell(7, 0));
    EXPECT_EQ(results[1], &grid.Cell(6, 7));
    EXPECT_EQ(results[2], &grid.Cell(7, 7));
    PartitionCollect(&grid, PartitionRange{8, 8, 255, 255});
    PartitionCollect(&grid, PartitionRange{3, 3, 3, 9});
    EXPECT_EQ(results.Count(), 3u) << "ranges outside or empty add nothing";
    PartitionRemove(&grid, &a);
    PartitionRemove(&grid, &b);
}

// ---- Walk ----------------------------------------------------------------------------------------

std::vector<std::pair<i32, i32>> Walk(CPartitionWalk* walk, Vector2 from, Vector2 to) {
    std::vector<std::pair<i32, i32>> cells;
    if (!PartitionWalkBegin(walk, from, to))
        return cells;
    do {
        cells.push_back({walk->column, walk->row});
        if (cells.size() > 10000)
            break;
    } while (PartitionWalkStep(walk));
    return cells;
}

TEST(PartitionWalk, FromInsideAlongARowVisitsEveryColumn) {
    CPartitionWalk walk;
    PartitionWalkInit(&walk, Rect{0, 0, 1024, 1024}, 8, 8);
    std::vector<std::pair<i32, i32>> expected;
    for (i32 x = 0; x < 8; ++x)
        expected.push_back({x, 0});
    EXPECT_EQ(Walk(&walk, {10, 1000}, {5000, 1000}), expected);
    EXPECT_EQ(walk.column, 8) << "the step out of the grid ends the walk";

    Rect cell;
    PartitionWalkBegin(&walk, {10, 1000}, {5000, 1000});
    PartitionWalkCell(&walk, &cell);
    EXPECT_EQ(std::tie(cell.left, cell.top, cell.right, cell.bottom), std::make_tuple(0.f, 896.f, 128.f, 1024.f));
}

TEST(PartitionWalk, BeginEntersAtTheNearestCrossing) {
    CPartitionWalk walk;
    PartitionWalkInit(&walk, Rect{0, 0, 1024, 1024}, 8, 8);
    struct Case {
        Vector2 from, to;
        bool enters;
        i32 column, row;
        f32 x, y;  // where the walk enters
        const char* what;
    } const cases[] = {
        {{500, 500}, {600, 600}, true, 3, 4, 500, 500, "inside: the start"},
        {{500, 500}, {500, 500}, true, 3, 4, 500, 500, "a point inside"},
        {{-100, 500}, {200, 500}, true, 0, 4, 0, 500, "from the left"},
        {{2000, 300}, {-2000, 300}, true, 7, 5, 1024, 300, "from the right"},
        {{300, 3000}, {300, 0}, true, 2, 0, 300, 1024, "from above"},
        {{300, -50}, {300, 2000}, true, 2, 7, 300, 0, "from below"},
        {{-100, -100}, {100, 100}, true, 0, 7, 0, 0, "through the corner"},
        {{-100, 900}, {1100, 1300}, true, 0, 0, 0, 933.333313f, "left edge before the top edge"},
        {{-100, 500}, {-10, 500}, false, 0, 0, 0, 0, "too short to reach"},
        {{-100, 500}, {-100, 900}, false, 0, 0, 0, 0, "alongside"},
        {{-100, 1100}, {200, 2000}, false, 0, 0, 0, 0, "away from the grid"},
        {{2000, 2000}, {2000, 2000}, false, 0, 0, 0, 0, "a point outside"},
    };
    for (const Case& c : cases) {
        bool entered = PartitionWalkBegin(&walk, c.from, c.to);
        ASSERT_EQ(entered, c.enters) << c.what;
        if (!entered)
            continue;
        EXPECT_EQ(walk.column, c.column) << c.what;
        EXPECT_EQ(walk.row, c.row) << c.what;
        EXPECT_NEAR(walk.point.x, c.x, 1e-3) << c.what;
        EXPECT_NEAR(walk.point.y, c.y, 1e-3) << c.what;
        f32 length = MathMagnitude(c.to - c.from);
        f32 used = MathMagnitude(walk.point - c.from);
        EXPECT_NEAR(walk.remaining, length - used, 1e-3) << c.what;
    }
}

TEST(PartitionWalk, RestrictionEndsTheWalk) {
    CPartitionWalk walk;
    PartitionWalkInit(&walk, Rect{0, 0, 1024, 1024}, 8, 8);
    PartitionWalkRestrict(&walk, PartitionWalkRange{2, 0, 5, 8});
    EXPECT_EQ(Walk(&walk, {300, 1000}, {5000, 1000}),
              (std::vector<std::pair<i32, i32>>{{2, 0}, {3, 0}, {4, 0}}));
    EXPECT_TRUE(Walk(&walk, {10, 1000}, {5000, 1000}).empty()) << "first cell outside the restriction";
}

// Random segments through grids of several shapes: each step goes to a cell sharing an edge with
// the last and never back; the walk covers every cell the segment runs through (sampled well
// inside cells), and every cell it visits lies on the segment; the last cell holds the end when
// the end lies inside the grid.
TEST(PartitionWalk, RandomSegmentsMatchTheCellsTheyCross) {
    struct Grid {
        Rect bounds;
        u32 dimsX, dimsY;
    } const grids[] = {
        {{0, 0, 1024, 1024}, 8, 8},
        {{-300, 100, 900, 400}, 12, 5},  // cells of 100 × 60
        {{0, 0, 3072, 3072}, 32, 32},
        {{0, 0, 10, 1000}, 1, 40},
    };
    std::mt19937 rng(29);
    u32 walks = 0;
    for (const Grid& g : grids) {
        CPartitionWalk walk;
        PartitionWalkInit(&walk, g.bounds, g.dimsX, g.dimsY);
        f32 w = g.bounds.right - g.bounds.left, h = g.bounds.bottom - g.bounds.top;
        f32 cw = w / f32(g.dimsX), ch = h / f32(g.dimsY);
        std::uniform_real_distribution<f32> rx(g.bounds.left - w * 0.3f, g.bounds.right + w * 0.3f);
        std::uniform_real_distribution<f32> ry(g.bounds.top - h * 0.3f, g.bounds.bottom + h * 0.3f);
        auto cellOf = [&](f64 x, f64 y) {
            return std::pair<i32, i32>{i32(std::floor((x - g.bounds.left) / cw)),
                                       i32(std::floor((g.bounds.bottom - y) / ch))};
        };
        for (u32 n = 0; n < 400; ++n) {
            Vector2 from{rx(rng), ry(rng)}, to{rx(rng), ry(rng)};
            if (n % 4 == 0)
                to.y = from.y;  // along a row
            if (n % 4 == 1)
                to.x = from.x;  // along a column
            std::vector<std::pair<i32, i32>> cells = Walk(&walk, from, to);
            std::set<std::pair<i32, i32>> visited(cells.begin(), cells.end());
            ASSERT_EQ(visited.size(), cells.size()) << "a cell visited twice";
            for (size_t i = 1; i < cells.size(); ++i) {
                i32 dx = std::abs(cells[i].first - cells[i - 1].first);
                i32 dy = std::abs(cells[i].second - cells[i - 1].second);
                ASSERT_EQ(dx + dy, 1) << "step " << i;
            }
            for (auto [x, y] : cells) {
                ASSERT_TRUE(x >= 0 && y >= 0 && u32(x) < g.dimsX && u32(y) < g.dimsY);
                // The cell, grown by a hair, meets the segment.
                f64 x0 = g.bounds.left + x * f64(cw) - 1e-3, x1 = x0 + cw + 2e-3;
                f64 y1 = g.bounds.bottom - y * f64(ch) + 1e-3, y0 = y1 - ch - 2e-3;
                f64 t0 = 0, t1 = 1;
                const f64 p[2] = {from.x, from.y}, d[2] = {f64(to.x) - from.x, f64(to.y) - from.y};
                const f64 lo[2] = {x0, y0}, hi[2] = {x1, y1};
                for (u32 a = 0; a < 2; ++a) {
                    if (d[a] == 0) {
                        if (p[a] < lo[a] || p[a] > hi[a])
                            t0 = 2;
                        continue;
                    }
                    f64 ta = (lo[a] - p[a]) / d[a], tb = (hi[a] - p[a]) / d[a];
                    t0 = std::max(t0, std::min(ta, tb));
                    t1 = std::min(t1, std::max(ta, tb));
                }
                EXPECT_LE(t0, t1) << "cell " << x << "," << y << " is off the segment";
            }
            // Samples along the segment, away from cell borders, must be in visited cells.
            for (u32 s = 0; s <= 200; ++s) {
                f64 t = s / 200.0;
                f64 px = from.x + (f64(to.x) - from.x) * t, py = from.y + (f64(to.y) - from.y) * t;
                if (px < g.bounds.left || px >= g.bounds.right || py < g.bounds.top || py >= g.bounds.bottom)
                    continue;
                f64 fx = (px - g.bounds.left) / cw, fy = (g.bounds.bottom - py) / ch;
                if (std::fabs(fx - std::round(fx)) < 1e-3 || std::fabs(fy - std::round(fy)) < 1e-3)
                    continue;
                EXPECT_TRUE(visited.count(cellOf(px, py))) << "missed the cell at t " << t;
            }
            if (!cells.empty() && to.x > g.bounds.left + 0.01f && to.x < g.bounds.right - 0.01f &&
                to.y > g.bounds.top + 0.01f && to.y < g.bounds.bottom - 0.01f) {
                f64 fx = (to.x - g.bounds.left) / cw, fy = (g.bounds.bottom - to.y) / ch;
                if (std::fabs(fx - std::round(fx)) > 1e-3 && std::fabs(fy - std::round(fy)) > 1e-3) {
                    EXPECT_EQ(cells.back(), cellOf(to.x, to.y)) << "the walk ends where the segment does";
                }
            }
            walks += !cells.empty();
        }
    }
    EXPECT_GT(walks, 600u);
}

// Segments through cell corners and along cell borders, in exact coordinates.
TEST(PartitionWalk, CornersAndBordersStepThroughASideCell) {
    CPartitionWalk walk;
    PartitionWalkInit(&walk, Rect{0, 0, 1024, 1024}, 8, 8);
    struct Case {
        Vector2 from, to;
        std::vector<std::pair<i32, i32>> cells;
        const char* what;
    } const cases[] = {
        {{64, 960}, {320, 704}, {{0, 0}, {0, 1}, {1, 1}, {1, 2}, {2, 2}}, "down-right through corners"},
        {{320, 64}, {64, 320}, {{2, 7}, {2, 6}, {1, 6}, {1, 5}, {0, 5}}, "up-left through corners"},
        {{10, 896}, {300, 896}, {{0, 1}, {1, 1}, {2, 1}}, "along a row border: the row below"},
        {{128, 10}, {128, 300}, {{1, 7}, {1, 6}, {1, 5}}, "along a column border: the column right"},
        {{10, 1000}, {128, 1000}, {{0, 0}, {1, 0}}, "ending on a border steps over it"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Walk(&walk, c.from, c.to), c.cells) << c.what;
}

}  // namespace
