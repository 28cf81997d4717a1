// Engine/Gr/Img/ImgOps.h
// Whole-image operations over caller buffers: cubic scaling of ARGB 8888 images on a tiling image,
// flipping in place, and normal maps from L 8 height levels.
//
// Threads: pure functions over their arguments. Ownership: callers own every buffer.
// Failures: arguments outside what the operation handles are refused with false and a log line.
#pragma once

#include "Core/Basics/Types.h"
#include "Engine/Gr/Img/Img.h"

// Resamples `source` (tight ARGB 8888 rows) into `dest` with a cubic kernel of the given
// sharpness (0.5 Catmull-Rom, 0 a smooth blend); edges wrap around and colour is alpha-weighted.
bool ImgScale(u8* dest, ImgDims destDims, const u8* source, ImgDims sourceDims, f32 sharpness);
// The cubic weights of a sample at fraction t for taps i - 1 .. i + 2.
f32 ImgScaleB0(f32 t, f32 s);
f32 ImgScaleB1(f32 t, f32 s);
f32 ImgScaleB2(f32 t, f32 s);
f32 ImgScaleB3(f32 t, f32 s);

// Builds levelCount normal-map levels (ARGB or XRGB 8888, tight rows) from L 8 height levels of
// power-of-two dims, each level from its own heights.
bool ImgNormalMapGenerate(const u8* const* sourceLevels, u8* const* destLevels, u32 sourceFormat, u32 destFormat,
                          ImgDims dims, u32 levelCount, f32 scale);

// ---- Colour adjustment -------------------------------------------------------------------------
// Three rows (new blue, green, red) of four: the column (B, G, R, 1), offsets in 8-bit units.
struct ImgAdjMatrix {
    f32 m[3][4];
};
// Neutral: brightness 0, contrast 1, hue 0 (radians), saturation 1, lightness 1.
void ImgAdjBuildMatrix(ImgAdjMatrix* out, f32 brightness, f32 contrast, f32 hue, f32 saturation, f32 lightness);
// The transformed colour of an ARGB pixel with alpha 0, through the 16.16 form of a matrix.
u32 ImgAdjPixel(u32 pixel, const i32 fixedMatrix[12]);
// Transforms every level in place. Formats without an adjuster are refused: false, one log line,
// image unchanged.
bool ImgAdjApply(u8* const* levels, u32 format, ImgDims dims, u32 levelCount, const ImgAdjMatrix& matrix);

// ---- Flipping ------------------------------------------------------------------------------------
// Mirrors levels 0 .. levelCount - 1 in place (level n is max(width >> n, 1) by max(height >> n,
// 1), tightly packed): horizontally, vertically or both. Block formats move blocks and their index
// fields without decoding; levels larger than a block but not a whole number of blocks are
// re-encoded through ARGB 8888. Formats without a flip (DXTN, 3DC, 64-bit and float pairs) and
// missing levels are refused: false, one log line, image unchanged. No flag: true, nothing done.
bool ImgFlip(u8* const* levelBits, u32 format, u32 width, u32 height, u32 levelCount, u32 flipX, u32 flipY);
