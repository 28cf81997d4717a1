// Engine/Map/MapShape/MapShape.cpp
#include "Engine/Map/MapShape/MapShape.h"

#include "Core/Basics/Assert.h"
#include "Core/Common/Polygon.h"
#include "Core/Common/Vector.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

constexpr f32 POLYGON_BOUNDS_START = 16777215.0f;

// a / b capped at 1, where a fade of no length (b <= 0, or 0 / 0) gives full weight.
f32 FadeRatio(f32 a, f32 b) {
    if (!(b > 0.0f))
        return 1.0f;
    return std::min(a / b, 1.0f);
}

// The soft shell of the sphere and the cylinder; false when d2 is beyond the outer radius (or not
// a number).
bool ShellWeight(f32 d2, f32 inner, f32 outer, f32* weight) {
    const f32 outer2 = outer * outer;
    const f32 inner2 = inner * inner;
    if (!(d2 <= outer2))
        return false;
    if (d2 < inner2)
        *weight = 1.0f;
    else
        *weight = FadeRatio(outer2 - d2, outer2 - inner2);
    return true;
}

MapShapeBounds EmptyBounds(f32 start) {
    return MapShapeBounds{start, start, start, -start, -start, -start};
}

void GrowBounds(MapShapeBounds* box, const MapShapeBounds& other) {
    box->minX = std::min(box->minX, other.minX);
    box->minY = std::min(box->minY, other.minY);
    box->minZ = std::min(box->minZ, other.minZ);
    box->maxX = std::max(box->maxX, other.maxX);
    box->maxY = std::max(box->maxY, other.maxY);
    box->maxZ = std::max(box->maxZ, other.maxZ);
}

}  // namespace

// ---- CMapShape -------------------------------------------------------------------------------

void CMapShape::GetBounds(MapShapeBounds* box) const {
    *box = m_bounds;
}

void CMapShape::GetBounds2d(MapShapeRect* rect) const {
    *rect = MapShapeRect{m_bounds.minX, m_bounds.minY, m_bounds.maxX, m_bounds.maxY};
}

void CMapShape::GetCenter(Vector3* point) const {
    *point = Vector3{(m_bounds.minX + m_bounds.maxX) * 0.5f, (m_bounds.minY + m_bounds.maxY) * 0.5f,
                     (m_bounds.minZ + m_bounds.maxZ) * 0.5f};
}

// ---- Sphere and cylinder ---------------------------------------------------------------------

CMapShapeSphere::CMapShapeSphere(const Vector3& centre, f32 innerRadius, f32 outerRadius)
    : m_centre(centre), m_innerRadius(innerRadius), m_outerRadius(outerRadius) {
    const f32 r = std::fabs(outerRadius);
    m_bounds = MapShapeBounds{centre.x - r, centre.y - r, centre.z - r, centre.x + r, centre.y + r, centre.z + r};
}

bool CMapShapeSphere::GetWeight(const Vector3& point, f32* weight) const {
    return ShellWeight(MathDistSq(point, m_centre), m_innerRadius, m_outerRadius, weight);
}

CMapShapeCylinder::CMapShapeCylinder(const Vector3& centre, f32 halfHeight, f32 innerRadius, f32 outerRadius)
    : m_centre(centre), m_halfHeight(halfHeight), m_innerRadius(innerRadius), m_outerRadius(outerRadius) {
    const f32 r = std::fabs(outerRadius);
    const f32 h = std::fabs(halfHeight);
    m_bounds = MapShapeBounds{centre.x - r, centre.y - r, centre.z - h, centre.x + r, centre.y + r, centre.z + h};
}

bool CMapShapeCylinder::GetWeight(const Vector3& point, f32* weight) const {
    if (!(point.z >= m_centre.z - m_halfHeight && point.z <= m_centre.z + m_halfHeight))
        return false;
    const f32 dx = point.x - m_centre.x;
    const f32 dy = point.y - m_centre.y;
    return ShellWeight(dx * dx + dy * dy, m_innerRadius, m_outerRadius, weight);
}

// ---- Extruded polygon ------------------------------------------------------------------------

CMapShapePolygon::CMapShapePolygon(const Vector2* points, u32 count, f32 edgeFade, f32 zFade,
                                   const MapShapeZRange& zRange)
    : m_points(32), m_zMin(zRange.min), m_zMax(zRange.max), m_zFade(zFade), m_edgeFade(edgeFade) {
    m_points.Add(points, count);
    m_bounds.minZ = zRange.min;
    m_bounds.maxZ = zRange.max;
    UpdateBounds2d();
}

void CMapShapePolygon::UpdateBounds2d() {
    m_bounds.minX = m_bounds.minY = POLYGON_BOUNDS_START;
    m_bounds.maxX = m_bounds.maxY = -POLYGON_BOUNDS_START;
    for (const Vector2& p : m_points) {
        m_bounds.minX = std::min(m_bounds.minX, p.x);
        m_bounds.minY = std::min(m_bounds.minY, p.y);
        m_bounds.maxX = std::max(m_bounds.maxX, p.x);
        m_bounds.maxY = std::max(m_bounds.maxY, p.y);
    }
}

bool CMapShapePolygon::GetWeight(const Vector3& point, f32* weight) const {
    const f32 z = point.z;
    if (!(z >= m_zMin && z <= m_zMax))
        return false;
    const Vector2 xy = {point.x, point.y};
    if (!PolygonContainsPoint2d(xy, m_points.Ptr(), m_points.Count()))
        return false;
    if (m_edgeFade == 0.0f && z > m_zMin && z < m_zMax) {
        *weight = 1.0f;
        return true;
    }
    f32 edge2 = FLT_MAX;
    const u32 n = m_points.Count();
    for (u32 i = 0; i < n; ++i) {
        const Vector2& a = m_points[i];
        const Vector2& b = m_points[i + 1 < n ? i + 1 : 0];
        edge2 = std::min(edge2, MathDistSqPointSegment(xy, a, b));
    }
    const f32 dz = std::min(std::fabs(m_zMax - z), std::fabs(m_zMin - z));
    *weight = std::min(FadeRatio(edge2, m_edgeFade * m_edgeFade), FadeRatio(dz, m_zFade));
    return true;
}

// ---- Planar polygon --------------------------------------------------------------------------

CMapShapePlanarPolygon::CMapShapePlanarPolygon(const Vector3* points, u32 count) : m_points(21) {
    m_points.Add(points, count);
    m_bounds = EmptyBounds(FLT_MAX);
    for (const Vector3& p : m_points) {
        const MapShapeBounds one = {p.x, p.y, p.z, p.x, p.y, p.z};
        GrowBounds(&m_bounds, one);
    }
}

bool CMapShapePlanarPolygon::GetWeight(const Vector3& point, f32* weight) const {
    if (!PolygonContainsPoint3d(point, m_points.Ptr(), m_points.Count()))
        return false;
    *weight = 1.0f;
    return true;
}

// ---- Compound --------------------------------------------------------------------------------

CMapShapeCompound::CMapShapeCompound() : m_children(64) {
    m_bounds = EmptyBounds(FLT_MAX);
}

CMapShapeCompound::CMapShapeCompound(const CMapShapeCompound& other) : CMapShape(other), m_children(64) {
    for (const CMapShape* child : other.m_children) {
        if (CMapShape* copy = MapShapeCreate(child))
            m_children.Add(copy);
    }
}

CMapShapeCompound::~CMapShapeCompound() {
    DeleteAll();
}

bool CMapShapeCompound::GetWeight(const Vector3& point, f32* weight) const {
    f32 best = 0.0f;
    for (const CMapShape* child : m_children) {
        f32 w;
        if (child->GetWeight(point, &w))
            best = std::max(best, w);
    }
    *weight = best;
    return best != 0.0f;
}

// Whether shape is this compound or holds it somewhere below.
bool CMapShapeCompound::Holds(const CMapShape* shape) const {
    if (shape == this)
        return true;
    const CMapShapeCompound* compound = dynamic_cast<const CMapShapeCompound*>(shape);
    if (!compound)
        return false;
    for (const CMapShape* child : compound->m_children) {
        if (Holds(child))
            return true;
    }
    return false;
}

void CMapShapeCompound::Add(CMapShape* shape) {
    ASSERT(shape);
    if (!shape || m_children.Contains(shape))
        return;
    ASSERT_TEXT(!Holds(shape), "!Holds(shape)");
    if (Holds(shape))
        return;
    m_children.Add(shape);
    MapShapeBounds box;
    shape->GetBounds(&box);
    GrowBounds(&m_bounds, box);
}

bool CMapShapeCompound::Remove(CMapShape* shape) {
    CMapShape** slot = m_children.Find(shape);
    if (!shape || !slot)
        return false;
    m_children.DeleteUnordered(u32(slot - m_children.Ptr()));
    return true;
}

bool CMapShapeCompound::RemoveAndDelete(CMapShape** shape) {
    ASSERT(shape);
    if (!shape || !Remove(*shape))
        return false;
    delete *shape;
    *shape = nullptr;
    UpdateBounds();
    return true;
}

void CMapShapeCompound::DeleteAll() {
    for (CMapShape* child : m_children)
        delete child;
    m_children.Clear();
    UpdateBounds();
}

void CMapShapeCompound::UpdateBounds() {
    m_bounds = EmptyBounds(FLT_MAX);
    for (const CMapShape* child : m_children) {
        MapShapeBounds box;
        child->GetBounds(&box);
        GrowBounds(&m_bounds, box);
    }
}

// ---- Copies ----------------------------------------------------------------------------------

namespace {

template <class T>
CMapShape* CopyAs(const CMapShape* definition) {
    const T* typed = dynamic_cast<const T*>(definition);
    ASSERT_TEXT(typed, "false");
    return typed ? new T(*typed) : nullptr;
}

}  // namespace

CMapShape* MapShapeCreate(const CMapShape* definition) {
    if (!definition)
        return nullptr;
    switch (definition->GetKind()) {
        case MAP_SHAPE_SPHERE:
            return CopyAs<CMapShapeSphere>(definition);
        case MAP_SHAPE_CYLINDER:
            return CopyAs<CMapShapeCylinder>(definition);
        case MAP_SHAPE_EXTRUDED_POLYGON:
            return CopyAs<CMapShapePolygon>(definition);
        case MAP_SHAPE_PLANAR_POLYGON:
            return CopyAs<CMapShapePlanarPolygon>(definition);
        case MAP_SHAPE_COMPOUND:
            return CopyAs<CMapShapeCompound>(definition);
        default:
            ASSERT_TEXT(false, "false");
            return nullptr;
    }
}
