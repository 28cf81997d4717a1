// Engine/Gr/Img/ImgPcx.h
// PCX images (8-bit grey or 24-bit colour, run-length coded by planes) and DCX files, a table of
// PCX pages read and written as a mip chain: page n is level n.
//
// Threads: pure over their arguments; any thread.
// Ownership: readers write into the caller's levels; writers fill the caller's array.
// Failures: file bytes never assert: probes answer false for what they do not read, readers write
// every byte of their levels (missing data reads as zeros). Writers refuse formats with false.
#pragma once

#include "Engine/Gr/Img/Img.h"

#include <vector>

bool ImgPcxGetInfo(const u8* data, u32 size, u32* format, ImgDims* dims, u32* levels);
bool ImgPcxRead(const u8* data, u32 size, u32 format, ImgDims* dims, u32 levels, u32 platform,
                u8** levelBits);
bool ImgPcxWrite(const u8* const* levelBits, u32 format, ImgDims dims, u32 levelCount,
                 std::vector<u8>* out, u32 platform, u32 flags);

bool ImgDcxGetInfo(const u8* data, u32 size, u32* format, ImgDims* dims, u32* levels);
bool ImgDcxRead(const u8* data, u32 size, u32 format, ImgDims* dims, u32 levels, u32 platform,
                u8** levelBits);
bool ImgDcxWrite(const u8* const* levelBits, u32 format, ImgDims dims, u32 levelCount,
                 std::vector<u8>* out, u32 platform, u32 flags);

// Registers both probes and readers in the buffered path's PCX and DCX slots.
void ImgPcxRegister();
