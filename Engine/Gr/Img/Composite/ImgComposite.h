// Engine/Gr/Img/Composite/ImgComposite.h
// The block compositor: lays a DXT5 source over a DXT5 destination in up to five passes, each
// colouring the source by its own transform and blending it in through its own DXTA mask, one
// 4x4 block at a time and without expanding the images.
//
// Threads: re-entrant over its arguments (a composite runs in one job; the destination belongs to
// that job until it is done). Ownership: callers own every buffer.
// Failures: geometry that is not block-aligned or leaves an image, a pass count outside 1 to 5, or
// a mask missing where a pass reads one are refused: false, one log line, nothing written.
#pragma once

#include "Core/Basics/Types.h"
#include "Engine/Gr/Img/Img.h"

constexpr u32 IMG_COMPOSITE_DEST_AND_SOURCE_FORMAT = GR_FORMAT_DXT5;
constexpr u32 IMG_COMPOSITE_MASK_FORMAT = GR_FORMAT_DXTA;
constexpr u32 IMG_COMPOSITE_MAX_PASS_COUNT = 5;

// Pass flags: the pass colours the source by its transform; the pass is active without a mask
// (pass 0 only). Whole values the compositor reacts to: 200 (pass 0 replaces), 80 (pass 0
// modulates) and 130 (transform, and the source alpha merged into the destination alpha).
enum : u32 {
    IMG_COMPOSITE_PASS_TRANSFORM = 0x80,
    IMG_COMPOSITE_PASS_NO_MASK = 0x40,
    IMG_COMPOSITE_PASS_REPLACE = 200,
    IMG_COMPOSITE_PASS_MODULATE = 80,
    IMG_COMPOSITE_PASS_MERGE_ALPHA = 130,
};

// Three rows (new blue, green, red) of four, applied to (b, g, r, 1) in [0, 1].
struct ImgCompositeMatrix {
    f32 m[3][4];
};

// params per pass: brightness, contrast, hue (radians), saturation, lightness. masks per pass:
// DXTA bits of the source's dimensions (null only for pass 0 with flags 200 or 80).
bool ImgComposite(u8* dest, const u8* source, ImgPos destPos, ImgDims destDims, ImgRect sourceRect,
                  ImgDims sourceDims, u32 passCount, const u8* const* masks, const f32 (*params)[5],
                  const u32* flags);
void ImgCompositePassMatrix(ImgCompositeMatrix* out, f32 brightness, f32 contrast, f32 hue, f32 saturation,
                            f32 lightness);
// The image layer's composite service (the job wrapper's entry), set once at start-up. The job
// record's colour shifts are the five parameters' float bits; its two 16-bit options carry the
// source's dimensions.
void ImgCompositeStartup();
