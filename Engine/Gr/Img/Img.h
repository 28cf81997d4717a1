// Engine/Gr/Img/Img.h
// The image layer's core: the 32 pixel formats and their level arithmetic, image memory (a mip
// chain, cube or volume in one block behind a table of level pointers), the blitter with its
// kernel registry, and the constant tables the kernels share.
//
// Threads: format queries, level arithmetic, kernels and blits are pure over their arguments and
// the read-only registry, so any thread may call them; two blits into one destination level must
// not overlap in time. ImgBltStartup fills the registry once, on the start-up thread, before the
// first blit; the service entries are set at start-up too.
// Ownership: image blocks belong to the caller that allocated them (ImgMemFree releases them);
// a blit owns only its temporary buffer.
// Failures: misuse asserts with the condition's text. Sizes that come from file headers are
// computed in 64 bits; the fallible allocation form answers null instead of narrowing.
#pragma once

#include "Core/Basics/Types.h"

struct JmGroup;
struct JmJob;

// ---- Formats --------------------------------------------------------------------------------
enum : u32 {
    GR_FORMAT_ARGB_16161616F = 0,
    GR_FORMAT_ARGB_2101010 = 1,
    GR_FORMAT_ARGB_8888 = 2,
    GR_FORMAT_XRGB_8888 = 3,
    GR_FORMAT_ARGB_4444 = 4,
    GR_FORMAT_ARGB_1555 = 5,
    GR_FORMAT_RGB_888 = 6,
    GR_FORMAT_RGB_565 = 7,
    GR_FORMAT_RGB_555 = 8,
    GR_FORMAT_RG_1616 = 9,
    GR_FORMAT_RG_1616F = 10,
    GR_FORMAT_RG_3232F = 11,
    GR_FORMAT_R_16F = 12,
    GR_FORMAT_R_32F = 13,
    GR_FORMAT_AL_88 = 14,
    GR_FORMAT_AL_44 = 15,
    GR_FORMAT_AL_8 = 16,
    GR_FORMAT_L_8 = 17,
    GR_FORMAT_A_8 = 18,
    GR_FORMAT_P_8 = 19,
    GR_FORMAT_VU_88 = 20,
    GR_FORMAT_DXT1 = 21,
    GR_FORMAT_DXT2 = 22,
    GR_FORMAT_DXT3 = 23,
    GR_FORMAT_DXT4 = 24,
    GR_FORMAT_DXT5 = 25,
    GR_FORMAT_DXTA = 26,
    GR_FORMAT_DXTL = 27,
    GR_FORMAT_DXTN = 28,
    GR_FORMAT_3DC = 29,
    GR_FORMAT_D24 = 30,
    GR_FORMAT_SHADOWMAP = 31,
    GR_FORMATS = 32,  // also: no format
};

enum : u32 {
    IMG_FMT_COMPRESSED = 0x001,
    IMG_FMT_PACKED_COLOR = 0x002,
    IMG_FMT_PACKED_LUMINANCE = 0x004,
    IMG_FMT_PALETTED = 0x008,
    IMG_FMT_COLOR = 0x010,
    IMG_FMT_ALPHA = 0x020,
    IMG_FMT_ALPHA_1BIT = 0x040,
    IMG_FMT_ALPHA_MULTIBIT = 0x080,
    IMG_FMT_LUMINANCE = 0x100,
    IMG_FMT_TWO_CHANNEL = 0x200,
    IMG_FMT_SIGNED = 0x400,
};

struct ImgDims {
    u32 x, y;
};
struct ImgPos {
    u32 x, y;
};
struct ImgRect {
    u32 x0, y0, x1, y1;
};

u32 ImgFmtClassify(u32 format);
u32 ImgFmtGetBitsPerPixel(u32 format);
u32 ImgFmtGetAlphaBits(u32 format);
ImgDims ImgFmtGetBlockDims(u32 format);
const wchar* ImgFmtGetName(u32 format);
// Blue, green, red, alpha.
void ImgFmtGetChannelMasks(u32 format, u32 masks[4]);
// The first packed format (luminance or colour) with these masks, or GR_FORMATS. All-zero masks
// find GR_FORMAT_RG_3232F: readers must refuse formats wider than their file.
u32 ImgFmtFindByMasks(const u32 masks[4], bool luminance);
// One pixel value between packed formats whose channels are 0, 1, 4, 5, 6 or 8 bits wide.
u32 ImgFmtConvertColor(u32 destFormat, u32 sourceFormat, u32 value);

// ---- Level arithmetic -----------------------------------------------------------------------
u32 ImgCalcLevelCountForBlocks(ImgDims blockDims, ImgDims dims);
u32 ImgCalcLevelCount(u32 format, ImgDims dims);
u64 ImgCalcLevelPitch(u32 format, u32 width, u32 level);
void ImgCalcLevelPitches(u32 format, u32 width, u32 levels, u32* pitches);
u64 ImgCalcLevelBytesForBpp(u32 bpp, ImgDims blockDims, ImgDims dims, u32 level);
u64 ImgCalcLevelBytes(u32 format, ImgDims dims, u32 level);

// ---- Image memory ---------------------------------------------------------------------------
// A block starts with its level table: entry i points at level i, then nulls. `levels` 0 (or
// more than the full chain) means the full chain. Layout arithmetic is 64-bit; entries are
// `entryBytes` wide (the build's pointer size for real blocks).
constexpr u32 IMG_MEM_ALIGN = 16;
constexpr u32 IMG_MEM_ENTRY_BYTES = sizeof(void*);
// The cube header: six face pointers, rounded to the alignment.
constexpr u32 IMG_MEM_CUBE_HEADER = (6 * IMG_MEM_ENTRY_BYTES + IMG_MEM_ALIGN - 1) & ~(IMG_MEM_ALIGN - 1);

// Fills *levelSlots (in: the wanted count, asserted above `levels`) and returns the total bytes.
u64 ImgMemCalcLayoutEx(u32 bpp, ImgDims blockDims, ImgDims dims, u32 levels, u32* levelSlots,
                       u64* tableBytes, u32 align, u32 entryBytes, u64* levelOffsets = nullptr);
u64 ImgMemCalcLayout(u32 bpp, ImgDims blockDims, ImgDims dims, u32 levels, u32* levelSlots,
                     u64* tableBytes, u32 align);
// The slot count a fresh chain of `levels` levels starts with: max(levels + 5, 12), filled up to
// the alignment.
u32 ImgMemDefaultSlots(u32 levels, u32 entryBytes = IMG_MEM_ENTRY_BYTES);
u32 ImgMemClampLevels(ImgDims blockDims, ImgDims dims, u32 levels);
void ImgMemSetLevelPointers(void* block, u32 bpp, ImgDims blockDims, ImgDims dims, u32 levels,
                            u32 levelSlots, u64 tableBytes, u32 align);

void* ImgMemAlloc(u32 format, ImgDims dims, u32 levels);
void* ImgMemAllocEx(u32 format, ImgDims dims, u32 levels, bool fallible, bool zeroed);
void* ImgMemAllocBpp(u32 bpp, ImgDims blockDims, ImgDims dims, u32 levels, bool fallible, bool zeroed);
void* ImgMemAllocCube(u32 format, ImgDims dims, u32 levels);
void* ImgMemAllocCubeBpp(u32 bpp, ImgDims blockDims, ImgDims dims, u32 levels);
// dims3: width, height, slice count.
void* ImgMemAllocSlices(u32 format, const u32 dims3[3], u32 levels);
void* ImgMemAllocSlicesBpp(u32 bpp, ImgDims blockDims, const u32 dims3[3], u32 levels);
// Returns the block to use from now on; shared levels keep their bytes.
void* ImgMemResizeLevels(void* block, u32 format, ImgDims dims, u32 levels);
void* ImgMemResizeLevelsBpp(void* block, u32 bpp, ImgDims blockDims, ImgDims dims, u32 levels);
// True when a caller's block has exactly the layout image memory makes.
bool ImgMemValidate(const void* block, u32 format, ImgDims dims, u32 levels, bool allowSlack);
bool ImgMemValidateBpp(const void* block, u32 bpp, ImgDims blockDims, ImgDims dims, u32 levels,
                       bool allowSlack);
bool ImgMemValidateCube(const void* block, u32 format, ImgDims dims, u32 levels);
bool ImgMemValidateCubeBpp(const void* block, u32 bpp, ImgDims blockDims, ImgDims dims, u32 levels);
void ImgMemFree(void* block);

// ---- Constant tables and shared channel rules -------------------------------------------------
extern const u32 (&g_imgPrecTable)[1104];
extern const u32 (&g_alphaBlendTable)[16][256];
extern const u32 (&g_alphaExpandTable)[16];
// Runs the tables' start-up checks (they hold by construction; a corrupted image asserts).
void ImgTablesCheck();

// Bit replication of an m-bit value to n bits, and the narrowing of an m-bit value to n bits.
constexpr u32 ImgEqUp(u32 n, u32 m, u32 a) {
    return (a << (n - m)) + (a >> (2 * m - n));
}
constexpr u32 ImgEqDn(u32 n, u32 m, u32 a) {
    return (a - (a >> n) + (1u << (m - n - 1))) >> (m - n);
}
constexpr u32 ImgBltLuminance(u32 argb) {
    return (((argb >> 16) & 0xFF) * 14443 + ((argb >> 8) & 0xFF) * 46649 + (argb & 0xFF) * 4701) >> 16;
}
u32 ImgBltUnpremultiply(u32 argb);
u32 ImgBltAddSat(u32 a, u32 b);
// A 5-6-5 colour widened to an ARGB word with alpha 0.
u32 ImgBlt565ToArgb(u32 c);
// The four colours of a colour block: the DXT1 decoding (alpha 255, a three-colour entry 3
// transparent) or the colour-only decoding (alpha 0, a three-colour entry 3 equal to entry 2).
// Returns true for four-colour mode.
bool ImgBltDecodeColorPalette(const u8 block[8], bool dxt1, u32 palette[4]);
// The eight alpha values of an interpolated alpha block.
void ImgBltDecodeAlphaPalette(const u8 block[8], u8 alphas[8]);
// The 3-bit index of texel i of an interpolated alpha block.
u32 ImgBltAlphaIndex(const u8 block[8], u32 texel);

// ---- Blitter --------------------------------------------------------------------------------
enum : u32 {
    GR_BLT_ALPHA_BLEND = 0x1,
    GR_BLT_PRESERVE_DEST_ALPHA = 0x2,
    GR_BLT_PRESERVE_DEST_RGB = 0x4,
};
constexpr u32 MAX_MIP_LEVEL_COUNT = 13;
// The kernel registry holds this many entries (one key twice: its SSE2 and portable forms).
constexpr u32 IMG_BLT_KERNEL_KEYS = 164;

// A registered conversion or blend of a dims.x by dims.y area; keeps no state.
class ImgBltKernel;
const ImgBltKernel* ImgBltFindKernel(u32 destFormat, u32 sourceFormat, u32 bltFlags);
void ImgBltKernelBlit(const ImgBltKernel* kernel, u8* dest, i32 destPitch, const u8* source,
                      i32 sourcePitch, ImgDims dims);
// Fills the kernel registry, once, on the start-up thread.
void ImgBltStartup();
void ImgBltFindKernels(u32 destFormat, u32 sourceFormat, u32 bltFlags, const ImgBltKernel** passOne,
                       const ImgBltKernel** passTwo);
void ImgBltCheckArgs(ImgPos destPos, ImgDims destDims, ImgRect sourceRect, ImgDims sourceDims,
                     u32 levels);

// Level tables are arrays of level pointers; a null pitch array (or one whose first entry is 0)
// means tightly packed levels.
void ImgBltLevels(u8* const* destBits, u32 destFormat, ImgPos destPos, ImgDims destDims,
                  const u32* destPitches, const u8* const* sourceBits, u32 sourceFormat,
                  ImgRect sourceRect, ImgDims sourceDims, const u32* sourcePitches, u32 levels,
                  u32 bltFlags, u32* passesOut);
void ImgBltLevelsFull(u8* const* destBits, u32 destFormat, const u32* destPitches,
                      const u8* const* sourceBits, u32 sourceFormat, const u32* sourcePitches,
                      ImgDims dims, u32 levels, u32 bltFlags, u32* passesOut);
void ImgBltRegenerateRect(u8* const* destBits, u32 destFormat, ImgDims destDims,
                          const u32* destPitches, ImgDims blockDims, u32 blockBytes, ImgRect rect,
                          u32 level);
void ImgBltRegenerateBands(u8* const* destBits, u32 destFormat, ImgDims destDims,
                           const u32* destPitches, ImgRect outer, ImgRect inner, ImgDims blockDims,
                           u32 blockBytes, u32 level);
bool ImgBltWantsJob(u32 synchronous, u32 levels, u32 sourceFormat, u32 destFormat, ImgRect sourceRect);

// The job form: the record copies every argument; the level tables it points at are the images'
// own (image blocks), which the caller keeps alive until the group's wait returns. The done flag
// (ImgBltJobDone) is set after the blit and read after the wait.
void ImgBltLevelsAsync(u8* const* destBits, u32 destFormat, ImgPos destPos, ImgDims destDims,
                       const u8* const* sourceBits, u32 sourceFormat, ImgRect sourceRect,
                       ImgDims sourceDims, u32 levels, u32 bltFlags, JmGroup** groupOut,
                       JmJob** jobOut);
bool ImgBltJobDone(const JmJob* job);

// ---- Services of the image library the blitter calls --------------------------------------
constexpr u32 IMG_COMPOSITE_MAX_PASSES = 5;
struct ImgCompositeArgs {
    u8* destBits;
    u16 destPos[2];
    u16 destDims[2];
    const u8* sourceBits;
    ImgRect sourceRect;
    u16 option1, option2;
    u32 passCount;
    const u8* masks[IMG_COMPOSITE_MAX_PASSES];
    u32 colorShifts[IMG_COMPOSITE_MAX_PASSES][5];
    u32 passFlags[IMG_COMPOSITE_MAX_PASSES];
};

using ImgMipGenerateFn = void (*)(u8* const* levels, u32 format, ImgDims dims, const u32* pitches,
                                  u32 levelsProvided, u32 levelsRequested, u32 flag);
using ImgCompositeFn = void (*)(const ImgCompositeArgs& args);
// The module that implements a service sets its entry at start-up (null clears it). Calling a
// service whose entry is empty asserts with its name.
void ImgServiceSetMipGenerate(ImgMipGenerateFn fn);
void ImgServiceSetComposite(ImgCompositeFn fn);
void ImgMipGenerate(u8* const* levels, u32 format, ImgDims dims, const u32* pitches,
                    u32 levelsProvided, u32 levelsRequested, u32 flag);
void ImgComposite(const ImgCompositeArgs& args);

// Copies the arguments (passCount at most 5) into a job added to the group.
void ImgCompositeAsync(JmGroup* group, JmJob* job, u8* destBits, const u16 destPos[2],
                       const u16 destDims[2], const u8* sourceBits, ImgRect sourceRect, u16 option1,
                       u16 option2, u32 passCount, const u8* const* masks,
                       const u32 (*colorShifts)[5], const u32* passFlags);
bool ImgCompositeJobDone(const JmJob* job);

// ---- Image decoding front end ---------------------------------------------------------------
// An incremental decoder over one file: the caller feeds input and steps until DONE or ERROR,
// then releases the record (in any state). The file type comes from its first four bytes: the
// texture container and DDS go to their streaming decoders, everything else is collected whole
// and handed to the first format reader whose probe accepts it. A record belongs to one thread.
// Failures: content errors return IMG_DECODE_ERROR with `error` set (a constant text); misuse of
// the record asserts.
enum : u32 {
    TARGET_PLATFORM_INVALID = 0,
    TARGET_PLATFORM_WIN32 = 1,
    TARGET_PLATFORM_MAX = 6,
};

enum : u32 {
    IMG_DECODE_NEED_INPUT = 0,
    IMG_DECODE_DONE = 1,
    IMG_DECODE_HEADER = 2,
    IMG_DECODE_LEVEL = 3,
    IMG_DECODE_ERROR = 4,
};

// Not a byte format: pointers are native. The fields from `flags` on (and the scratch words)
// belong to the streaming type decoders.
struct ImgDecoder {
    const u8* in;
    u32 inAvail;
    u32 fileSize;  // non-zero, set before the first step
    u32 platform;  // TARGET_PLATFORM_INVALID < platform < TARGET_PLATFORM_MAX
    u32 tiled;     // never set on this platform
    u32 outPitch;
    void* staging;  // owned by the record, freed on release
    u8** out;       // level pointer table of the output; null until the caller sets it
    u32 consumed;
    u32 kind;  // 0 2D, 1 volume, 2 cube, 3 unknown
    ImgDims dims;
    u32 depth;
    u32 format;  // GR_FORMATS while unknown
    u32 levels;
    u32 flags;
    const char* error;
    void* detail;
    i32 fileType;  // -1 unknown, 0 container, 1 DDS, 2 buffered
    u64 bitBuffer;
    u32 bitCount;
    u8 pending[4];  // file order
    u32 pendingCount;
    u32 gathered;
    u32 fieldBytes;
    ImgDims blockDims;
    u32 blockBytes;
    u32 blocksPerRow;
    u32 bitsPerPixel;
    u32 headerValue;
    u32 scratch[3];
    u32 level;
};

void ImgDecodeInit(ImgDecoder* decoder);
u32 ImgDecodeStep(ImgDecoder* decoder);
void ImgDecodeRelease(ImgDecoder* decoder);
// Output offsets are linear here: the tiled form's hook is not built (tiled must stay 0).
u64 ImgDecodeOutputOffset(ImgDecoder* decoder, u64 offset);
// The container signature test (0x20534444 is DDS's own).
bool ImgDdsIsSignature(u32 word);

// The format readers of the buffered path, asked in this order.
enum : u32 {
    IMG_READER_BMP,
    IMG_READER_DCX,
    IMG_READER_GIF,
    IMG_READER_JPEG,
    IMG_READER_PCX,
    IMG_READER_PNG,
    IMG_READER_PSD,
    IMG_READER_TIFF,
    IMG_READER_TGA,
    IMG_READERS
};
using ImgProbeFn = bool (*)(const u8* data, u32 size, u32* format, ImgDims* dims, u32* levels);
// False when the content turns out unreadable after the probe accepted it.
using ImgReadFn = bool (*)(const u8* data, u32 size, u32 format, ImgDims* dims, u32 levels,
                           u32 platform, u8** out);
// A streaming type decoder (the texture container, DDS). isSignature is used by the container
// entry only.
struct ImgStreamDecoder {
    bool (*isSignature)(u32 word);
    void (*init)(ImgDecoder* decoder);
    u32 (*step)(ImgDecoder* decoder);
    void (*release)(ImgDecoder* decoder);
};
// Set at start-up by the module that implements them (null clears). A reader slot that is empty
// recognises nothing; an empty container entry recognises nothing; DDS content without a DDS
// entry asserts with the entry's name.
void ImgServiceSetReader(u32 slot, ImgProbeFn probe, ImgReadFn read);
void ImgServiceSetAtexDecoder(const ImgStreamDecoder* decoder);
void ImgServiceSetDdsDecoder(const ImgStreamDecoder* decoder);
