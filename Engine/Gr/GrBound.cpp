// Engine/Gr/GrBound.cpp
#include "Engine/Gr/GrBound.h"

#include "Core/Basics/Assert.h"
#include "Core/Platform/Log.h"

#include <cmath>
#include <cstring>

namespace {

f32 Length3(f32 x, f32 y, f32 z) {
    return std::sqrt(x * x + y * y + z * z);
}

// t along the unit direction and the squared length of the offset with the part along the
// direction removed when t > 0.
void Project(const f32 center[3], const f32 origin[3], const f32 dir[3], f32* t, f32* restSq) {
    f32 v[3] = {center[0] - origin[0], center[1] - origin[1], center[2] - origin[2]};
    f32 d = dir[0] * v[0] + dir[1] * v[1] + dir[2] * v[2];
    if (d > 0.0f) {
        for (int i = 0; i < 3; ++i)
            v[i] -= dir[i] * d;
    }
    *t = d;
    *restSq = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
}

f32 PlaneDistance(const f32 plane[4], const f32 p[3]) {
    return plane[0] * p[0] + plane[1] * p[1] + plane[2] * p[2] + plane[3];
}

bool IsEmptyBox(const GrModelBox& box) {
    return box.extent.x == 0.0f && box.extent.y == 0.0f && box.extent.z == 0.0f &&
           box.extent.w == 0.0f;
}

}  // namespace

void GrBound::CheckTolerance() const {
    f32 r = m_sphereRadius + GR_BOUND_TOLERANCE;
    if (r < m_boxExtent[0] && r < m_boxExtent[1] && r < m_boxExtent[2]) {
        LogWrite(LOG_ERROR, "sphereRadius = %f, boxExtent = (%f, %f, %f)", f64(m_sphereRadius),
                 f64(m_boxExtent[0]), f64(m_boxExtent[1]), f64(m_boxExtent[2]));
        ASSERT_TEXT(false,
                    "(m_sphereRadius + TOLERANCE >= m_boxExtent.x) || (m_sphereRadius + TOLERANCE "
                    ">= m_boxExtent.y) || (m_sphereRadius + TOLERANCE >= m_boxExtent.z)");
    }
}

void GrBound::SetMinMax(const f32 min[3], const f32 max[3]) {
    for (int i = 0; i < 3; ++i) {
        m_center[i] = (min[i] + max[i]) * 0.5f;
        m_boxExtent[i] = (max[i] - min[i]) * 0.5f;
    }
    m_sphereRadius = Length3(m_boxExtent[0], m_boxExtent[1], m_boxExtent[2]);
    CheckTolerance();
}

void GrBound::SetPoints(u32 count, const void* points, u32 stride) {
    if (!count) {
        std::memset(this, 0, sizeof(*this));
        return;
    }
    const u8* bytes = static_cast<const u8*>(points);
    f32 lo[3], hi[3];
    std::memcpy(lo, bytes, sizeof(lo));
    std::memcpy(hi, bytes, sizeof(hi));
    for (u32 n = 1; n < count; ++n) {
        f32 p[3];
        std::memcpy(p, bytes + u64(n) * stride, sizeof(p));
        for (int i = 0; i < 3; ++i) {
            if (p[i] < lo[i])
                lo[i] = p[i];
            else if (p[i] > hi[i])
                hi[i] = p[i];
        }
    }
    for (int i = 0; i < 3; ++i) {
        m_center[i] = (lo[i] + hi[i]) * 0.5f;
        m_boxExtent[i] = (hi[i] - lo[i]) * 0.5f;
    }
    f32 maxSq = 0.0f;
    for (u32 n = 0; n < count; ++n) {
        f32 p[3];
        std::memcpy(p, bytes + u64(n) * stride, sizeof(p));
        f32 dx = p[0] - m_center[0], dy = p[1] - m_center[1], dz = p[2] - m_center[2];
        f32 sq = dx * dx + dy * dy + dz * dz;
        if (sq > maxSq)
            maxSq = sq;
    }
    m_sphereRadius = std::sqrt(maxSq);
    CheckTolerance();
}

void GrBound::SetSphere(const f32 sphere[4]) {
    for (int i = 0; i < 3; ++i) {
        m_center[i] = sphere[i];
        m_boxExtent[i] = sphere[3];
    }
    m_sphereRadius = sphere[3];
}

void GrBound::SetSpheres(u32 count, const f32 (*spheres)[4]) {
    ASSERT(count);
    if (!count)
        return;
    f32 lo[3], hi[3];
    for (int i = 0; i < 3; ++i) {
        lo[i] = spheres[0][i] - spheres[0][3];
        hi[i] = spheres[0][i] + spheres[0][3];
    }
    for (u32 n = 1; n < count; ++n) {
        for (int i = 0; i < 3; ++i) {
            f32 a = spheres[n][i] - spheres[n][3];
            f32 b = spheres[n][i] + spheres[n][3];
            if (a < lo[i])
                lo[i] = a;
            if (b > hi[i])
                hi[i] = b;
        }
    }
    for (int i = 0; i < 3; ++i) {
        m_center[i] = (lo[i] + hi[i]) * 0.5f;
        m_boxExtent[i] = (hi[i] - lo[i]) * 0.5f;
    }
    m_sphereRadius = Length3(m_boxExtent[0], m_boxExtent[1], m_boxExtent[2]);
}

void GrBound::SetBox(const GrModelBox& box) {
    m_boxExtent[0] = box.extent.x;
    m_boxExtent[1] = box.extent.y;
    m_boxExtent[2] = box.extent.z;
    m_center[0] = box.center.x;
    m_center[1] = box.center.y;
    m_center[2] = box.center.z;
    m_sphereRadius = Length3(box.extent.x, box.extent.y, box.extent.z);
}

bool GrBound::IntersectsBox(const f32 min[3], const f32 max[3]) const {
    for (int i = 0; i < 3; ++i) {
        f32 hi = m_center[i] + m_boxExtent[i];
        f32 lo = m_center[i] - m_boxExtent[i];
        if (!((hi < max[i] ? hi : max[i]) > (lo > min[i] ? lo : min[i])))
            return false;
    }
    return true;
}

bool GrBound::IntersectsCone(const f32 origin[3], const f32 direction[3], f32 spread) const {
    f32 t, restSq;
    Project(m_center, origin, direction, &t, &restSq);
    return (t > 0.0f ? t : 0.0f) * spread + m_sphereRadius >= std::sqrt(restSq);
}

bool GrBound::IntersectsCapsule(const f32 origin[3], const f32 direction[3],
                                f32 thickness) const {
    f32 t, restSq;
    Project(m_center, origin, direction, &t, &restSq);
    return m_sphereRadius + thickness >= std::sqrt(restSq);
}

bool GrBound::IntersectsSphere(const f32 sphere[4]) const {
    f32 dx = sphere[0] - m_center[0], dy = sphere[1] - m_center[1], dz = sphere[2] - m_center[2];
    if (Length3(dx, dy, dz) > m_sphereRadius + sphere[3])
        return false;
    f32 budget = sphere[3] * sphere[3];
    for (int i = 0; i < 3; ++i) {
        f32 lo = m_center[i] - m_boxExtent[i];
        f32 hi = m_center[i] + m_boxExtent[i];
        f32 c = sphere[i];
        if (c < lo)
            budget -= (lo - c) * (lo - c);
        else if (c > hi)
            budget -= (c - hi) * (c - hi);
    }
    return budget > 0.0f;
}

bool GrBound::CullFrustum(const f32 planes[5][4], f32 range, f32* outFade) const {
    const f32 r = m_sphereRadius;
    f32 m = m_boxExtent[0];
    if (m_boxExtent[1] < m)
        m = m_boxExtent[1];
    if (m_boxExtent[2] < m)
        m = m_boxExtent[2];
    ASSERT_TEXT(m <= r, "minBoxDist <= m_sphereRadius");
    u32 marked = 0;
    f32 d4 = PlaneDistance(planes[4], m_center);
    if (d4 > r || d4 < -range - r)
        return false;
    if (d4 > m)
        marked |= 1u << 4;
    for (int pair = 0; pair < 2; ++pair) {
        int a = pair, b = pair + 2;
        f32 da = PlaneDistance(planes[a], m_center);
        if (da > r)
            return false;
        if (da < -r) {
            f32 db = PlaneDistance(planes[b], m_center);
            if (db > r)
                return false;
            if (db > m)
                marked |= 1u << b;
        } else if (da > m) {
            marked |= 1u << a;
        }
    }
    for (int i = 0; i < 5; ++i) {
        if (!(marked >> i & 1))
            continue;
        f32 corner[3];
        for (int k = 0; k < 3; ++k)
            corner[k] = planes[i][k] > 0.0f ? m_center[k] - m_boxExtent[k]
                                            : m_center[k] + m_boxExtent[k];
        if (PlaneDistance(planes[i], corner) > 0.0f)
            return false;
    }
    if (outFade)
        *outFade = (d4 + range - r) / range;
    return true;
}

f32 GrBound::RayDistance(const f32 origin[3], const f32 direction[3]) const {
    f32 t, restSq;
    Project(m_center, origin, direction, &t, &restSq);
    f32 r2 = m_sphereRadius * m_sphereRadius;
    if (restSq > r2)
        return INFINITY;
    f32 d = (t > 0.0f ? t : 0.0f) - std::sqrt(r2 - restSq);
    return d > 0.0f ? d : 0.0f;
}

GrModelBox GrBoundCalcModelBox(u32 count, const u32* ids) {
    GrModelBox result{};
    bool have = false;
    for (u32 n = 0; n < count; ++n) {
        CIGrIdObject* object = IGrIdGet(DDI_ID_MODEL, ids[n]);
        if (!object)
            continue;
        GrModelBox box;
        static_cast<CIGrModel*>(object)->GetModelBox(&box);
        if (IsEmptyBox(box))
            continue;
        if (!have) {
            result = box;
            have = true;
            continue;
        }
        f32* c1 = &result.center.x;
        f32* e1 = &result.extent.x;
        const f32* c2 = &box.center.x;
        const f32* e2 = &box.extent.x;
        for (int i = 0; i < 4; ++i) {
            f32 lo = std::fmin(c1[i] - e1[i], c2[i] - e2[i]);
            f32 hi = std::fmax(c1[i] + e1[i], c2[i] + e2[i]);
            e1[i] = (hi - lo) * 0.5f;
            c1[i] = lo + e1[i];
        }
        result.center.w = 1.0f;
    }
    return result;
}

void GrBoundGetModelCenter(u32 count, const u32* ids, f32 outCenter[3], f32 outExtent[3]) {
    GrModelBox box = GrBoundCalcModelBox(count, ids);
    outCenter[0] = box.center.x;
    outCenter[1] = box.center.y;
    outCenter[2] = box.center.z;
    if (outExtent) {
        outExtent[0] = box.extent.x;
        outExtent[1] = box.extent.y;
        outExtent[2] = box.extent.z;
    }
}

void GrBoundGetModelCenter(u32 count, const u32* ids, f32 outCenter[3]) {
    GrBoundGetModelCenter(count, ids, outCenter, nullptr);
}

void GrBoundGetModelCylinder(u32 count, const u32* ids, const f32 point[3], f32* outRadius,
                             f32 outHeightRange[2]) {
    GrModelBox box = GrBoundCalcModelBox(count, ids);
    f32 R = Length3(box.extent.x, box.extent.y, box.extent.z);
    f32 dx = point[0] - box.center.x, dy = point[1] - box.center.y;
    *outRadius = std::sqrt(dx * dx + dy * dy) + R;
    outHeightRange[0] = box.center.z - R;
    outHeightRange[1] = box.center.z + R;
}

void GrBoundGetModelCylinderAtCenter(u32 count, const u32* ids, f32 outPoint[3], f32* outRadius,
                                     f32 outHeightRange[2]) {
    GrModelBox box = GrBoundCalcModelBox(count, ids);
    outPoint[0] = box.center.x;
    outPoint[1] = box.center.y;
    outPoint[2] = box.center.z;
    GrBoundGetModelCylinder(count, ids, outPoint, outRadius, outHeightRange);
}

void GrBoundGetModelReach(u32 count, const u32* ids, const f32 point[3], f32* outDistance) {
    GrModelBox box = GrBoundCalcModelBox(count, ids);
    f32 R = Length3(box.extent.x, box.extent.y, box.extent.z);
    f32 dx = box.center.x - point[0], dy = box.center.y - point[1], dz = box.center.z - point[2];
    *outDistance = std::sqrt(dx * dx + dy * dy + dz * dz + 3.0f * R * R);
}

void GrBoundGetModelReachAtCenter(u32 count, const u32* ids, f32 outPoint[3], f32* outDistance) {
    GrModelBox box = GrBoundCalcModelBox(count, ids);
    outPoint[0] = box.center.x;
    outPoint[1] = box.center.y;
    outPoint[2] = box.center.z;
    GrBoundGetModelReach(count, ids, outPoint, outDistance);
}
