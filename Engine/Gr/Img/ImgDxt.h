// Engine/Gr/Img/ImgDxt.h
// The DXT block codec: encoders of one 4x4 block (quality, fast, single colour, single alpha,
// the two alpha block forms), the block decoder, the 2x2 box used by the DXT mip path, and the
// alpha-half transforms keyed by format and flag.
//
// Threads: every function is re-entrant over its arguments and reads only constant tables;
// ImgAlphaHalfStartup fills the transform registry once, on the start-up thread.
// Ownership: callers own every buffer. Failures: invariants the algorithms keep assert; block
// bytes from files never assert (every bit pattern decodes).
#pragma once

#include "Core/Basics/Types.h"
#include "Engine/Gr/Img/Img.h"

enum : u32 {
    IMG_DXT_ALPHA_NONE = 0,
    IMG_DXT_ALPHA_1BIT = 1,
    IMG_DXT_ALPHA_EXPLICIT = 2,
    IMG_DXT_ALPHA_INTERPOLATED = 3,
};
enum : u32 {
    IMG_DXT_COLOR_STRAIGHT = 0,
    IMG_DXT_COLOR_PREMULTIPLIED = 1,
    IMG_DXT_COLOR_MAX_IN_ALPHA = 2,
    IMG_DXT_COLOR_NONE = 3,
};

// ---- Encoding (pixels are ARGB words, row order) ---------------------------------------------
// Writes the alpha block (2 words) if any, then the colour block (2 words); *wordCount is the
// number of words written (0, 2 or 4). Adjusts the pixels in place.
void ImgDxtEncodeBlock(u32* block, u32* wordCount, u32 pixels[16], u32 alphaEnc, u32 colorMode);
// The quality colour encoder: pixels with alpha below alphaThreshold are transparent texels.
void ImgDxtEncodeColor(u32 endpoints[2], u32* indices, const u32 pixels[16], u32 alphaThreshold);
void ImgDxtEncodeColorFast(u8 block[8], const u32 pixels[16]);
void ImgDxtEncodeSolidColor(u8 block[8], u32 color, bool allowThreeColor);
void ImgDxtEncodeSolidAlpha(u8 block[8], u32 alpha);
void ImgDxtEncodeAlphaInterp(u8 block[8], const u32 pixels[16]);
void ImgDxtEncodeAlphaExplicit(u8 block[8], const u32 pixels[16]);

// ---- Decoding --------------------------------------------------------------------------------
// alphaEnc 1 (colour block only, alpha 255), 2 or 3 (alpha block first); colorMode 0 to 3.
// Other option values are refused: false, pixels zeroed.
bool ImgDxtDecodeBlock(u32 pixels[16], const u8* block, u32 alphaEnc, u32 colorMode);
// Replace only the alpha byte of each pixel.
void ImgDxtDecodeAlphaExplicit(u32 pixels[16], const u8 block[8]);
void ImgDxtDecodeAlphaInterp(u32 pixels[16], const u8 block[8]);
// The alpha-weighted 2x2 box: top left, top right, bottom left, bottom right.
u32 ImgDxtBox2x2(u32 p0, u32 p1, u32 p2, u32 p3);

// ---- Alpha-half transforms --------------------------------------------------------------------
// Flag 1 stretches the lower half of the alpha range to the full range, flag 0 the upper half.
// Formats: ARGB 8888 (width x height words) and DXT5 (its blocks; colour untouched).
void ImgAlphaHalfStartup();
// False (one log line, data unchanged) when no transform is registered for (format, flag).
bool ImgAlphaHalfApply(u32 format, u32 flag, u8* data, u32 width, u32 height);

// ---- Mipmap generation ------------------------------------------------------------------------
// Fills the shrink registry and sets the image layer's mip-generation service entry; once, on
// the start-up thread.
void ImgMipStartup();
// Writes levels levelsProvided .. levelsRequested - 1 from the level above each. Refuses (false,
// one log line) a format without a filter, more than 13 levels, and halving an odd dimension
// other than 1; *levelsDone (optional) is the count of valid levels either way, so callers keep
// only those.
// allowJobs lets large DXT1, DXT5, DXTL and DXTN levels take the band rule (the DXT mip job's
// weighted box); the bands then run in order on the calling thread, which is safe on a job worker.
bool ImgMipBuild(u8* const* levels, u32 format, ImgDims dims, const u32* pitches, u32 levelsProvided,
                 u32 levelsRequested, bool allowJobs, u32* levelsDone);
// The job form: adds the generation's jobs to `group` (chained level by level), stores them in
// jobsOut (ImgMipJobCount entries) and their count in *jobCountOut. The level table and pitches
// must stay alive until the group's wait returns; the caller frees the jobs with JmJobFree.
// *doneFlag (optional) is set to 0 now and, when the work is done, to 1 (CPU job) or to the
// band count (band jobs). Refusals as ImgMipBuild: false, no job added.
bool ImgMipGenerateAsync(u8* const* levels, u32 format, ImgDims dims, const u32* pitches, u32 levelsProvided,
                         u32 levelsRequested, JmGroup* group, JmJob** jobsOut, u32* jobCountOut, u32* doneFlag);
u32 ImgMipJobCount(u32 format, u32 levelsProvided, u32 width, u32 height, u32 levelsRequested);
// The DXT band-job count of levels firstLevel .. endLevel - 1 (perLevel[level] optional).
u32 ImgDxtMipJobCount(u32 firstLevel, u32 endLevel, u32 width, u32 height, u32* perLevel);
