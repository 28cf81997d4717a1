// Engine/Gr/GrBound.h
// GrBound: an axis-aligned box and a sphere sharing one centre, built from boxes, points, spheres
// or a model box, with overlap tests against a box, a cone, a capsule, a sphere and a frustum with
// a depth range. The merge functions combine the model boxes of graphics models named by id.
// Plain values and pure functions; any thread (the merges while the models stay alive).
// Failures: misuse asserts ("count", "minBoxDist <= m_sphereRadius"); a bound whose radius falls
// short of its box (non-finite input) logs and asserts.
#pragma once

#include "Core/Basics/Types.h"
#include "Engine/Gr/GrId.h"
#include "Engine/Gr/GrMatrix.h"

constexpr f32 GR_BOUND_TOLERANCE = 1.0f;

// A model's bounds: centre and half extent (all four extent lanes 0: empty).
struct alignas(16) GrModelBox {
    GrVector4 center;
    GrVector4 extent;
};

struct GrBound {
    f32 m_boxExtent[3];
    f32 m_center[3];
    f32 m_sphereRadius;

    void SetMinMax(const f32 min[3], const f32 max[3]);
    // Three floats per point at stride-byte intervals.
    void SetPoints(u32 count, const void* points, u32 stride);
    // Centre and radius.
    void SetSphere(const f32 sphere[4]);
    void SetSpheres(u32 count, const f32 (*spheres)[4]);
    void SetBox(const GrModelBox& box);

    bool IntersectsBox(const f32 min[3], const f32 max[3]) const;
    bool IntersectsCone(const f32 origin[3], const f32 direction[3], f32 spread) const;
    bool IntersectsCapsule(const f32 origin[3], const f32 direction[3], f32 thickness) const;
    bool IntersectsSphere(const f32 sphere[4]) const;
    // Planes (n, d): positive distance is outside. Planes 0/2 and 1/3 are opposing pairs, 4 the
    // depth plane with the visible volume reaching range behind it. outFade may be null.
    bool CullFrustum(const f32 planes[5][4], f32 range, f32* outFade) const;
    // Distance along the ray to where it enters the sphere; +inf when it misses.
    f32 RayDistance(const f32 origin[3], const f32 direction[3]) const;

private:
    void CheckTolerance() const;
};

// The graphics model as far as bounds need it (id type DDI_ID_MODEL).
class CIGrModel : public CIGrIdObject {
public:
    CIGrModel() : CIGrIdObject(DDI_ID_MODEL) {}
    virtual void GetModelBox(GrModelBox* out) const = 0;
};

GrModelBox GrBoundCalcModelBox(u32 count, const u32* ids);
void GrBoundGetModelCenter(u32 count, const u32* ids, f32 outCenter[3], f32 outExtent[3]);
void GrBoundGetModelCenter(u32 count, const u32* ids, f32 outCenter[3]);
void GrBoundGetModelCylinder(u32 count, const u32* ids, const f32 point[3], f32* outRadius,
                             f32 outHeightRange[2]);
// Uses the merged centre as the point and writes it to ioPoint first.
void GrBoundGetModelCylinderAtCenter(u32 count, const u32* ids, f32 outPoint[3], f32* outRadius,
                                     f32 outHeightRange[2]);
void GrBoundGetModelReach(u32 count, const u32* ids, const f32 point[3], f32* outDistance);
void GrBoundGetModelReachAtCenter(u32 count, const u32* ids, f32 outPoint[3], f32* outDistance);
