// The grid walk: entering the grid, and stepping from cell to cell along a segment.
#include "Services/Partition/Partition.h"

#include "Core/Basics/Assert.h"
#include "Core/Common/Vector.h"

#include <cmath>

namespace {

using Edge = CPartitionWalk::Edge;

bool Inside(const TRect<f32>& b, const Vector2& p) {
    return b.left <= p.x && p.x < b.right && b.top <= p.y && p.y < b.bottom;
}

// Where the ray p + t dir meets the edge start + u extent with u in [0, 1] and t in
// [0, maxDistance].
bool Crossing(const Vector2& p, const Vector2& dir, const Edge& edge, f32 maxDistance, f32* t) {
    f32 denom = MathCross(dir, edge.extent);
    if (denom == 0)
        return false;
    Vector2 toStart = edge.start - p;
    f32 distance = MathCross(toStart, edge.extent) / denom;
    f32 along = MathCross(toStart, dir) / denom;
    if (!(along >= 0 && along <= 1 && distance >= 0 && distance <= maxDistance))
        return false;
    *t = distance;
    return true;
}

i32 CellIndex(f32 offset, f32 size, u32 dims) {
    f32 cell = std::floor(offset / size);
    if (!(cell > 0))
        return 0;
    return cell >= f32(dims) ? i32(dims) - 1 : i32(cell);
}

void BuildEdges(CPartitionWalk* walk) {
    f32 w = walk->cellWidth;
    f32 h = walk->cellHeight;
    f32 x0 = walk->bounds.left + f32(walk->column) * w;
    f32 x1 = walk->bounds.left + f32(walk->column + 1) * w;
    f32 yTop = walk->bounds.bottom - f32(walk->row) * h;
    f32 yBottom = walk->bounds.bottom - f32(walk->row + 1) * h;
    walk->top = {{x0, yTop}, {w, 0}};
    walk->bottom = {{x1, yBottom}, {-w, 0}};
    walk->left = {{x0, yBottom}, {0, h}};
    walk->right = {{x1, yTop}, {0, -h}};
}

bool InWalk(const CPartitionWalk* walk) {
    if (walk->column < 0 || walk->row < 0 || u32(walk->column) >= walk->dims[0] || u32(walk->row) >= walk->dims[1])
        return false;
    if (!walk->restricted)
        return true;
    const PartitionWalkRange& r = walk->restriction;
    return u32(walk->column) >= r.x0 && u32(walk->column) < r.x1 && u32(walk->row) >= r.y0 && u32(walk->row) < r.y1;
}

}  // namespace

void PartitionWalkInit(CPartitionWalk* walk, const TRect<f32>& bounds, u32 dimsX, u32 dimsY) {
    ASSERT(dimsX && dimsY);
    *walk = {};
    walk->bounds = bounds;
    walk->dims[0] = dimsX;
    walk->dims[1] = dimsY;
    // No cells, or no extent: Begin finds nothing to enter.
    walk->cellWidth = dimsX ? (bounds.right - bounds.left) / f32(dimsX) : 0.0f;
    walk->cellHeight = dimsY ? (bounds.bottom - bounds.top) / f32(dimsY) : 0.0f;
}

void PartitionWalkRestrict(CPartitionWalk* walk, const PartitionWalkRange& range) {
    walk->restricted = true;
    walk->restriction = range;
}

bool PartitionWalkBegin(CPartitionWalk* walk, const Vector2& from, const Vector2& to) {
    Vector2 d = to - from;
    f32 length = MathMagnitude(d);
    walk->dir = length > 0 ? d * (1.0f / length) : Vector2{0, 0};
    walk->remaining = length > 0 ? length : 0.0f;
    walk->point = from;
    if (!(walk->cellWidth > 0 && walk->cellHeight > 0))
        return false;

    const TRect<f32>& b = walk->bounds;
    if (!Inside(b, walk->point)) {
        if (walk->dir.x == 0 && walk->dir.y == 0)
            return false;
        f32 w = b.right - b.left;
        f32 h = b.bottom - b.top;
        const Edge edges[4] = {
            {{b.left, b.bottom}, {w, 0}},   // top
            {{b.right, b.top}, {-w, 0}},    // bottom
            {{b.left, b.top}, {0, h}},      // left
            {{b.right, b.bottom}, {0, -h}}, // right
        };
        bool found = false;
        f32 nearest = 0;
        for (const Edge& edge : edges) {
            f32 t;
            if (Crossing(walk->point, walk->dir, edge, walk->remaining, &t) && (!found || t < nearest)) {
                found = true;
                nearest = t;
            }
        }
        if (!found)
            return false;
        walk->point = walk->point + walk->dir * nearest;
        walk->remaining -= nearest;
    }

    Vector2& p = walk->point;
    p.x = p.x < b.left ? b.left : (p.x > b.right ? b.right : p.x);
    p.y = p.y < b.top ? b.top : (p.y > b.bottom ? b.bottom : p.y);
    walk->column = CellIndex(p.x - b.left, walk->cellWidth, walk->dims[0]);
    walk->row = CellIndex(b.bottom - p.y, walk->cellHeight, walk->dims[1]);
    if (!InWalk(walk))
        return false;
    BuildEdges(walk);
    return true;
}

// The nearer of the next horizontal and the next vertical cell boundary ahead, by distance along
// the ray; on a tie (a corner) the horizontal edge wins. Distances are measured to the boundary
// lines, which in exact arithmetic picks the same edge as testing where the ray meets each edge
// of the cell, and does not lose a corner to rounding.
bool PartitionWalkStep(CPartitionWalk* walk) {
    const Vector2 dir = walk->dir;
    constexpr f32 NONE = __builtin_inff();
    f32 edgeY = dir.y > 0 ? walk->top.start.y : walk->bottom.start.y;
    f32 edgeX = dir.x > 0 ? walk->right.start.x : walk->left.start.x;
    f32 tY = dir.y != 0 ? (edgeY - walk->point.y) / dir.y : NONE;
    f32 tX = dir.x != 0 ? (edgeX - walk->point.x) / dir.x : NONE;
    tY = tY > 0 ? tY : (dir.y != 0 ? 0.0f : NONE);
    tX = tX > 0 ? tX : (dir.x != 0 ? 0.0f : NONE);

    if (dir.y != 0 && tY <= tX) {
        if (!(tY <= walk->remaining))
            return false;
        walk->point = walk->point + dir * tY;
        walk->point.y = edgeY;
        walk->remaining -= tY;
        walk->row += dir.y > 0 ? -1 : 1;
    } else if (dir.x != 0) {
        if (!(tX <= walk->remaining))
            return false;
        walk->point = walk->point + dir * tX;
        walk->point.x = edgeX;
        walk->remaining -= tX;
        walk->column += dir.x > 0 ? 1 : -1;
    } else {
        return false;
    }
    BuildEdges(walk);
    return InWalk(walk);
}

void PartitionWalkCell(const CPartitionWalk* walk, TRect<f32>* out) {
    out->left = walk->left.start.x;
    out->top = walk->bottom.start.y;
    out->right = walk->right.start.x;
    out->bottom = walk->top.start.y;
}
