// Engine/Gr/GrDyn.h
// Dynasets: geometry that a kind (application sets, wind, decals, cloth ...) produces anew for
// each draw. The base keeps groups and transforms, one bounding box, a bounds and a prepare
// callback and the lock under which the game writes and the back end reads the kind's data.
//
// Threads: made and destroyed on the main thread; the kind's data is written by the game and
// read by the back end, both inside the dynaset's lock. Ownership: counted id objects
// (DDI_ID_DYNASET). Failures: broken construction arguments assert; invalid bounds are logged
// (throttled) and replaced by the unit box at the origin.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Platform/Sync.h"
#include "Engine/Gr/GrId.h"

struct Matrix34;

// What a fill needs of the camera: two data blocks and one flag.
struct GrDynCamera {
    const void* block0 = nullptr;
    const void* block1 = nullptr;
    bool flag = false;
};

class CIGrDynaset : public CIGrIdObject {
public:
    using BoundsCallback = void (*)(void* object, void* param, u32 worldSpace);
    using PrepareCallback = void (*)(void* object);

    CIGrDynaset(u32 transform, u16 kind);
    CIGrDynaset(u32 groupCount, const u32* groupTransformCount, u32 transformCount, const u32* transform,
                u16 kind);
    ~CIGrDynaset() override;

    virtual bool Query() const { return false; }
    virtual u32 GetFvf() const = 0;
    virtual bool NeedsGroupTransform(u32 fvf) const = 0;
    virtual void Fill(u32 vertexCount, void* vertices, u32 fvf, u32 indexCount, u16* indices,
                      const u32* groupMap, u32 reserved, const Matrix34* combinedTransform,
                      const void* cameraBlock0, bool* baked, u32 word, const void* cameraBlock1,
                      bool cameraFlag) = 0;
    virtual u32 GetIndexCount() const { return 0; }
    virtual u32 GetVertexCount() const = 0;

    // center and extents: four floats each (x, y, z used).
    void SetBounds(const f32 center[4], const f32 extents[4], bool worldSpace);
    void SetBoundsMinMax(const f32 min[4], const f32 max[4], bool worldSpace);
    void ClearBounds();
    void SetBoundsCallback(BoundsCallback function, void* param, void* object);
    void SetPrepareCallback(PrepareCallback function, void* object);
    void GetGroups(u32* groupCount, const u32** transform) const;
    // Six halves per group (center x, y, z, extents x, y, z); returns the world space flag.
    bool GetGroupBounds(u16 (*out)[6]) const;

    void Prepare() { m_prepare(m_prepareObject); }
    CCritSect& Lock() { return m_lock; }

    f32 m_center[4] = {};
    f32 m_extents[4] = {};
    u16 m_kind = 0;
    u16 m_worldSpace = 0;
    u32* m_groupTransformCount = nullptr;
    u32* m_transform = nullptr;
    u32 m_transformCount = 0;
    u32 m_transformRange = 0;
    u32 m_groupCount = 0;

private:
    CCritSect m_lock;
    BoundsCallback m_bounds;
    void* m_boundsParam = nullptr;
    void* m_boundsObject = nullptr;
    PrepareCallback m_prepare;
    void* m_prepareObject = nullptr;
};

CCritSect* GrDynGetLock(u32 id);
u32 GrDynGetFvf(u32 id);
u32 GrDynGetIndexCount(u32 id);
u32 GrDynGetVertexCount(u32 id);
// Runs the prepare callback, then the kind's fill.
void GrDynFill(u32 vertexCount, void* vertices, u32 fvf, u32 indexCount, u16* indices, u32 id,
               const GrDynCamera* camera, const u32* groupMap, u32 reserved, const Matrix34* combinedTransform,
               bool* baked, u32 word);
