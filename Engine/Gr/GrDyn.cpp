// Engine/Gr/GrDyn.cpp
// The dynaset base: groups, bounds, callbacks, and the operations by DDI id.
#include "Engine/Gr/GrDyn.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Platform/Log.h"
#include "Engine/Gr/GrHalf.h"

#include <cstring>

namespace {

void NoBounds(void*, void*, u32) {}
void NoPrepare(void*) {}

bool Valid(f32 v) { return v >= -1e6f && v <= 1e6f; }  // NaN fails both

}  // namespace

CIGrDynaset::CIGrDynaset(u32 transform, u16 kind)
    : CIGrIdObject(DDI_ID_DYNASET), m_kind(kind), m_bounds(NoBounds), m_prepare(NoPrepare) {
    m_groupCount = 1;
    m_transformCount = 1;
    m_groupTransformCount = static_cast<u32*>(MemAlloc(4));
    m_groupTransformCount[0] = 1;
    m_transform = static_cast<u32*>(MemAlloc(4));
    m_transform[0] = transform;
    m_transformRange = transform + 1;
}

CIGrDynaset::CIGrDynaset(u32 groupCount, const u32* groupTransformCount, u32 transformCount,
                         const u32* transform, u16 kind)
    : CIGrIdObject(DDI_ID_DYNASET), m_kind(kind), m_bounds(NoBounds), m_prepare(NoPrepare) {
    m_groupCount = groupCount ? groupCount : transformCount;
    m_groupTransformCount = static_cast<u32*>(MemAlloc(4 * (m_groupCount ? m_groupCount : 1)));
    for (u32 g = 0; g < m_groupCount; ++g) {
        if (groupTransformCount) {
            m_groupTransformCount[g] = groupTransformCount[g];
            ASSERT_TEXT(m_groupTransformCount[g], "m_groupTransformCount[group]");
        } else {
            m_groupTransformCount[g] = 1;
        }
    }
    m_transformCount = transformCount > m_groupCount ? transformCount : m_groupCount;
    m_transform = static_cast<u32*>(MemAlloc(4 * (m_transformCount ? m_transformCount : 1), true));
    if (transform && transformCount)
        std::memcpy(m_transform, transform, 4 * size_t(transformCount));
    m_transformRange = 0;
    for (u32 t = 0; t < m_transformCount; ++t)
        if (m_transform[t] + 1 > m_transformRange)
            m_transformRange = m_transform[t] + 1;
}

CIGrDynaset::~CIGrDynaset() {
    MemFree(m_groupTransformCount);
    MemFree(m_transform);
}

void CIGrDynaset::SetBounds(const f32 center[4], const f32 extents[4], bool worldSpace) {
    f32 c[3] = {center[0], center[1], center[2]};
    f32 e[3] = {extents[0], extents[1], extents[2]};
    bool valid = true;
    for (u32 i = 0; i < 3; ++i)
        valid = valid && Valid(c[i]) && Valid(e[i]);
    if (!valid) {
        LogWriteThrottled(LOG_ERROR, __FILE__, __LINE__, "Invalid dynaset (of type %u) bounds (world space=%s)",
                          u32(m_kind), worldSpace ? "true" : "false");
        for (u32 i = 0; i < 3; ++i)
            c[i] = e[i] = 0.0f;
        worldSpace = false;
    }
    for (u32 i = 0; i < 3; ++i) {
        if (e[i] < 1.0f)
            e[i] = 1.0f;
        m_center[i] = c[i];
        m_extents[i] = e[i];
    }
    m_worldSpace = worldSpace ? 1 : 0;
    m_bounds(m_boundsObject, m_boundsParam, m_worldSpace);
}

void CIGrDynaset::SetBoundsMinMax(const f32 min[4], const f32 max[4], bool worldSpace) {
    f32 center[4] = {}, extents[4] = {};
    for (u32 i = 0; i < 3; ++i) {
        center[i] = (min[i] + max[i]) / 2;
        extents[i] = (max[i] - min[i]) / 2;
    }
    SetBounds(center, extents, worldSpace);
}

void CIGrDynaset::ClearBounds() {
    const f32 zero[4] = {};
    SetBounds(zero, zero, false);
}

void CIGrDynaset::SetBoundsCallback(BoundsCallback function, void* param, void* object) {
    m_bounds = function ? function : NoBounds;
    m_boundsParam = param;
    m_boundsObject = object;
}

void CIGrDynaset::SetPrepareCallback(PrepareCallback function, void* object) {
    m_prepare = function ? function : NoPrepare;
    m_prepareObject = object;
}

void CIGrDynaset::GetGroups(u32* groupCount, const u32** transform) const {
    *groupCount = m_groupCount;
    *transform = m_transform;
}

bool CIGrDynaset::GetGroupBounds(u16 (*out)[6]) const {
    const u16 entry[6] = {MathFloatToHalf(m_center[0]),  MathFloatToHalf(m_center[1]),
                          MathFloatToHalf(m_center[2]),  MathFloatToHalf(m_extents[0]),
                          MathFloatToHalf(m_extents[1]), MathFloatToHalf(m_extents[2])};
    for (u32 g = 0; g < m_groupCount; ++g)
        std::memcpy(out[g], entry, sizeof(entry));
    return m_worldSpace != 0;
}

namespace {

CIGrDynaset* Deref(u32 id) { return IGrIdGetTyped<CIGrDynaset>(DDI_ID_DYNASET, id); }

}  // namespace

CCritSect* GrDynGetLock(u32 id) {
    CIGrDynaset* dyn = Deref(id);
    return dyn ? &dyn->Lock() : nullptr;
}

u32 GrDynGetFvf(u32 id) {
    CIGrDynaset* dyn = Deref(id);
    return dyn ? dyn->GetFvf() : 0;
}

u32 GrDynGetIndexCount(u32 id) {
    CIGrDynaset* dyn = Deref(id);
    return dyn ? dyn->GetIndexCount() : 0;
}

u32 GrDynGetVertexCount(u32 id) {
    CIGrDynaset* dyn = Deref(id);
    return dyn ? dyn->GetVertexCount() : 0;
}

void GrDynFill(u32 vertexCount, void* vertices, u32 fvf, u32 indexCount, u16* indices, u32 id,
               const GrDynCamera* camera, const u32* groupMap, u32 reserved, const Matrix34* combinedTransform,
               bool* baked, u32 word) {
    CIGrDynaset* dyn = Deref(id);
    if (!dyn)
        return;
    dyn->Prepare();
    const GrDynCamera none;
    const GrDynCamera& cam = camera ? *camera : none;
    // The kind receives the inverse of the camera's flag.
    dyn->Fill(vertexCount, vertices, fvf, indexCount, indices, groupMap, reserved, combinedTransform, cam.block0,
              baked, word, cam.block1, !cam.flag);
}
