// Core/Common/Polygon.h
// Point-in-polygon tests shared by the map shapes and the graphics code.
//
// The polygon is a closed ring of points (the last joins the first), simple or not: a point is
// inside when a ray from it crosses the ring an odd number of times. A point on an edge is inside
// when the polygon lies on the edge's +x side (+y for a horizontal edge), so polygons that share
// edges never both claim a point on one (the crossing is worked out the same way for both).
// Fewer than 3 points, or a coordinate that is not a number, is never inside. Pure functions;
// any thread.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Common/MathTypes.h"

bool PolygonContainsPoint2d(const Vector2& point, const Vector2* points, u32 count);

// A planar polygon in space, tested in the projection along the axis in which the normal of the
// plane through its first three points is largest (x first, then y, on ties): the test is that
// of the infinite prism over the polygon along that axis.
bool PolygonContainsPoint3d(const Vector3& point, const Vector3* points, u32 count);
