// Engine/Map/MapShape/MapShape.h
// Map area shapes: the extent of the map's environment volumes. A shape answers for a point
// whether it lies inside and with which weight, 1 well inside and falling towards 0 across the
// shape's soft edge. Every shape keeps its bounding box.
//
// Shapes are plain objects: no locking; the owner serialises. A compound owns its children and
// deletes them with itself; a shape belongs to at most one compound. Shapes come from map data,
// so degenerate values never assert: a fade of zero length (or less) means no fade, giving full
// weight where the division would be 0 / 0, and a point with a coordinate that is not a number is
// outside.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Core/Common/MathTypes.h"

enum EMapShapeKind : u32 {
    MAP_SHAPE_SPHERE = 0,
    MAP_SHAPE_CYLINDER = 3,
    MAP_SHAPE_EXTRUDED_POLYGON = 4,
    MAP_SHAPE_PLANAR_POLYGON = 5,
    MAP_SHAPE_COMPOUND = 6,
};

struct MapShapeBounds {
    f32 minX, minY, minZ;
    f32 maxX, maxY, maxZ;
};

struct MapShapeRect {
    f32 minX, minY;
    f32 maxX, maxY;
};

class CMapShape {
public:
    virtual ~CMapShape() = default;
    // Whether point is inside; when it is, weight gets its weight in [0, 1].
    virtual bool GetWeight(const Vector3& point, f32* weight) const = 0;
    virtual void GetBounds(MapShapeBounds* box) const;
    virtual void GetBounds2d(MapShapeRect* rect) const;
    // The middle of the bounds.
    virtual void GetCenter(Vector3* point) const;
    virtual u32 GetKind() const = 0;

protected:
    CMapShape() = default;
    CMapShape(const CMapShape&) = default;
    CMapShape& operator=(const CMapShape&) = delete;

    MapShapeBounds m_bounds = {};
};

// A ball with a soft shell between the inner and the outer radius.
class CMapShapeSphere : public CMapShape {
public:
    CMapShapeSphere(const Vector3& centre, f32 innerRadius, f32 outerRadius);
    CMapShapeSphere(const CMapShapeSphere&) = default;

    bool GetWeight(const Vector3& point, f32* weight) const override;
    u32 GetKind() const override { return MAP_SHAPE_SPHERE; }

private:
    Vector3 m_centre;
    f32 m_innerRadius;
    f32 m_outerRadius;
};

// An upright cylinder, soft across its radius and hard at its top and bottom.
class CMapShapeCylinder : public CMapShape {
public:
    CMapShapeCylinder(const Vector3& centre, f32 halfHeight, f32 innerRadius, f32 outerRadius);
    CMapShapeCylinder(const CMapShapeCylinder&) = default;

    bool GetWeight(const Vector3& point, f32* weight) const override;
    u32 GetKind() const override { return MAP_SHAPE_CYLINDER; }

private:
    Vector3 m_centre;
    f32 m_halfHeight;
    f32 m_innerRadius;
    f32 m_outerRadius;
};

struct MapShapeZRange {
    f32 min;
    f32 max;
};

// A polygon in the x, y plane extruded between two heights, soft across edgeFade from its sides
// and across zFade from its top and bottom.
class CMapShapePolygon : public CMapShape {
public:
    CMapShapePolygon(const Vector2* points, u32 count, f32 edgeFade, f32 zFade, const MapShapeZRange& zRange);
    CMapShapePolygon(const CMapShapePolygon&) = default;

    bool GetWeight(const Vector3& point, f32* weight) const override;
    u32 GetKind() const override { return MAP_SHAPE_EXTRUDED_POLYGON; }

    // Recomputes the x and y bounds from the points; the z bounds stay.
    void UpdateBounds2d();
    const TArray<Vector2>& GetPoints() const { return m_points; }

private:
    TArray<Vector2> m_points;
    f32 m_zMin;
    f32 m_zMax;
    f32 m_zFade;
    f32 m_edgeFade;
};

// A flat polygon in space; a point is inside, at full weight, when it lies inside the polygon
// seen along the axis the polygon faces most (see PolygonContainsPoint3d).
class CMapShapePlanarPolygon : public CMapShape {
public:
    CMapShapePlanarPolygon(const Vector3* points, u32 count);
    CMapShapePlanarPolygon(const CMapShapePlanarPolygon&) = default;

    bool GetWeight(const Vector3& point, f32* weight) const override;
    u32 GetKind() const override { return MAP_SHAPE_PLANAR_POLYGON; }

private:
    TArray<Vector3> m_points;
};

// The union of owned child shapes: the largest weight of the children that hold the point.
class CMapShapeCompound : public CMapShape {
public:
    CMapShapeCompound();
    // Copies every child through MapShapeCreate.
    CMapShapeCompound(const CMapShapeCompound& other);
    ~CMapShapeCompound() override;

    bool GetWeight(const Vector3& point, f32* weight) const override;
    u32 GetKind() const override { return MAP_SHAPE_COMPOUND; }

    // Takes ownership and grows the bounds; a shape already here is ignored. Asserts on null and
    // on a shape that would hold this compound (a cycle), which it then leaves to the caller.
    void Add(CMapShape* shape);
    // Deletes the child *shape (the last child takes its place), clears *shape and recomputes the
    // bounds; false when it is not a child.
    bool RemoveAndDelete(CMapShape** shape);
    // Gives the child back to the caller without recomputing the bounds; false when not a child.
    bool Remove(CMapShape* shape);
    void DeleteAll();
    // The union of the children's bounds.
    void UpdateBounds();

    u32 GetChildCount() const { return m_children.Count(); }
    CMapShape* GetChild(u32 index) const { return m_children[index]; }

private:
    bool Holds(const CMapShape* shape) const;

    TArray<CMapShape*> m_children;
};

// A new runtime shape copied from definition, by its kind; null for null. A kind without a
// runtime shape (1, 2 or unknown) asserts "false" and gives null.
CMapShape* MapShapeCreate(const CMapShape* definition);
