// Engine/Gr/GrDevTex.h
// The device textures as the texture layer sees them: the calls it makes on the active device's
// texture objects. The device back end implements the interface and installs it at start-up;
// tests install a recording fake.
//
// Threads: every call comes from the main thread. Ownership: a texture returned by Create belongs
// to the caller until Release; the placeholder is one shared object that may be bound under any
// number of ids and is never released by a texture. Binding marks the graphics id live and
// unbinding clears the live bit, so destroying the texture data queues no release command.
// Failures: Create answers null when it cannot make a texture; Upload2d, LockLevel0 and ReadLevel
// answer false or null when the device does not take the call now.
#pragma once

#include "Core/Basics/Types.h"

// An opaque device texture.
struct GrDevTexture;

struct GrDevRect {
    u32 x0, y0, x1, y1;
};

// Device access states.
enum : u32 {
    GR_ACCESS_PREPARE = 0,
    GR_ACCESS_DESTROYED = 2,
};

class IGrDeviceTextures {
public:
    virtual ~IGrDeviceTextures() = default;
    // kind: DDI_TEXTURE_2D, _3D or _CUBE. alloc0 and alloc1 are passed through from the creators.
    virtual GrDevTexture* Create(u32 width, u32 height, u32 depth, u32 levels, u32 format, u32 kind,
                                 u32 flags, u32 alloc0, u32 alloc1) = 0;
    virtual void Release(GrDevTexture* texture) = 0;
    virtual GrDevTexture* Placeholder() = 0;
    virtual bool IsPlaceholder(const GrDevTexture* texture) = 0;
    virtual void GetDesc(const GrDevTexture* texture, u32* width, u32* height, u32* levels,
                         u32* format) = 0;
    // Levels of `format` at `bits` (one pointer and one row pitch per level) into the texture at
    // (dstX, dstY) from `srcRect` of a (width x height) source; true when taken now.
    virtual bool Upload2d(GrDevTexture* texture, u32 levels, u32 format, const u8* const* bits,
                          const u32* pitches, u32 dstX, u32 dstY, u32 width, u32 height,
                          const GrDevRect& srcRect) = 0;
    // Level 0 for CPU access; null when it cannot be locked.
    virtual u8* LockLevel0(GrDevTexture* texture, u32* pitch) = 0;
    virtual void UnlockLevel0(GrDevTexture* texture, const GrDevRect* dirty, u32 option) = 0;
    // Copies one level into `dest` rows of `pitch` bytes; false when the level cannot be read.
    virtual bool ReadLevel(GrDevTexture* texture, u32 level, u8* dest, u32 pitch) = 0;
    virtual void Bind(u32 id, GrDevTexture* texture) = 0;
    virtual void Unbind(u32 id) = 0;
    // No pixels (format GR_FORMATS, 0 x 0) clears the cursor.
    virtual void SetCursor(const u8* pixels, u32 format, u32 width, u32 height) = 0;
    virtual void SetCursorHotSpot(u32 x, u32 y) = 0;
    virtual u32 GetAccess() = 0;
};

// Installed at start-up (null uninstalls); calls without an installed device assert.
void GrDevTexSet(IGrDeviceTextures* device);
IGrDeviceTextures* GrDevTexGet();
u32 GrDeviceGetAccess();
