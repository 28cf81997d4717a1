// Core/Common/Polygon.cpp
#include "Core/Common/Polygon.h"

#include <cmath>

namespace {

// Crossings of the ring with the ray from (px, py) towards +x. An edge counts when exactly one of
// its ends lies above py (the half-open rule), at the crossing's x beyond px. The crossing is
// worked out from the edge's lower end, so an edge shared by two polygons gives both the same x.
template <class GetX, class GetY>
bool ContainsProjected(f32 px, f32 py, u32 count, GetX getX, GetY getY) {
    if (count < 3 || std::isnan(px) || std::isnan(py))
        return false;
    bool inside = false;
    f32 ax = getX(count - 1);
    f32 ay = getY(count - 1);
    for (u32 i = 0; i < count; ++i) {
        const f32 bx = getX(i);
        const f32 by = getY(i);
        if ((ay > py) != (by > py)) {
            const bool up = ay < by;
            const f32 lx = up ? ax : bx, ly = up ? ay : by;
            const f32 hx = up ? bx : ax, hy = up ? by : ay;
            const f32 x = lx + (py - ly) * (hx - lx) / (hy - ly);
            if (px < x)
                inside = !inside;
        }
        ax = bx;
        ay = by;
    }
    return inside;
}

}  // namespace

bool PolygonContainsPoint2d(const Vector2& point, const Vector2* points, u32 count) {
    return ContainsProjected(
        point.x, point.y, count, [points](u32 i) { return points[i].x; },
        [points](u32 i) { return points[i].y; });
}

bool PolygonContainsPoint3d(const Vector3& point, const Vector3* points, u32 count) {
    if (count < 3)
        return false;
    const Vector3& p0 = points[0];
    const Vector3& p1 = points[1];
    const Vector3& p2 = points[2];
    const f32 ux = p1.x - p0.x, uy = p1.y - p0.y, uz = p1.z - p0.z;
    const f32 vx = p2.x - p0.x, vy = p2.y - p0.y, vz = p2.z - p0.z;
    const f32 nx = std::fabs(uy * vz - uz * vy);
    const f32 ny = std::fabs(uz * vx - ux * vz);
    const f32 nz = std::fabs(ux * vy - uy * vx);
    if (nx >= ny && nx >= nz) {
        return ContainsProjected(
            point.y, point.z, count, [points](u32 i) { return points[i].y; },
            [points](u32 i) { return points[i].z; });
    }
    if (ny >= nz) {
        return ContainsProjected(
            point.z, point.x, count, [points](u32 i) { return points[i].z; },
            [points](u32 i) { return points[i].x; });
    }
    return ContainsProjected(
        point.x, point.y, count, [points](u32 i) { return points[i].x; },
        [points](u32 i) { return points[i].y; });
}
