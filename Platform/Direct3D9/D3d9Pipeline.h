// Platform/Direct3D9/D3d9Pipeline.h
// Inside the software device: the pixel pipeline behind the draws (clipping, rasterizer, pixel
// stage, per-pixel tests, blending) and the texture reads it makes. Runs under the device lock on
// the calling thread; a large draw also hands bands of rows to helper threads that the process
// keeps for all devices ("OV_SOFTDEVICE_THREADS" caps them, 1 keeps every draw on the calling
// thread) and returns when they are done. Results depend on nothing but the calls, so they are
// the same bytes on every machine and thread count.
#pragma once

#include "Platform/Direct3D9/D3d9Device.h"

// Decodes one 4 x 4 block of DXT1-5 or ATI2 into rows of R, G, B, A bytes; false for another
// format. ATI2 keeps the engine's order: the first 8 bytes hold green, the second red.
bool D3d9DecodeBlock(D3DFORMAT format, const u8* block, u8 out[16][4]);
// One texel of an image as RGBA floats: missing channels read 1 (A8 reads (0, 0, 0, a)), depth
// textures give the depth in every channel, "RAWZ" the depth bytes (a, r, g high to low).
bool D3d9FetchTexel(const CImage& image, const u8* bytes, u32 x, u32 y, u32 z, f32 rgba[4]);
f32 D3d9SrgbToLinear(f32 c);
f32 D3d9LinearToSrgb(f32 c);
// floor for the pixel path (no libm); NaN gives 0, values beyond i32 saturate.
i32 D3d9FloorToInt(f32 x);
// Samples one texture unit for a quad's four coordinates (see IShPixelSampler).
void D3d9SampleQuad(CSoftDevice& device, u32 sampler, const f32 (*coords)[4], u32 control, bool lodInW,
                    f32 (*out)[4]);

// Rebuilds the hidden levels of an automatically mipmapped texture when its top level changed
// (a 2 x 2 box filter on decoded values).
void D3d9RefreshAutoMips(CTextureBase& texture);

// What the vertex stage handed on for one draw.
struct D3d9DrawSource {
    const D3d9ProcessedVertex* vertices;
    u32 count;           // vertices per instance times instances
    u32 perInstance;     // vertices of one instance
    bool pretransformed; // XYZRHW without a vertex program: screen position and 1/w
    bool fixedFunction;  // no vertex program
    const ShProgram* vertexProgram;
};
void D3d9Rasterize(CSoftDevice& device, D3DPRIMITIVETYPE type, const D3d9DrawSource& source);
