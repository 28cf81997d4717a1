// Engine/Gr/Img/ImgPsd.h
// Photoshop documents (the merged image of an 8-bit grey or RGB document, raw or PackBits) and
// headerless raw dumps of level 0 (written only).
//
// Threads: pure over their arguments; any thread.
// Ownership: the reader writes into the caller's level; writers fill the caller's array.
// Failures: file bytes never assert: the probe answers false for what it does not read, and the
// reader never reads past the data (missing bytes read as 0). Writers refuse formats with false.
#pragma once

#include "Engine/Gr/Img/Img.h"

#include <vector>

bool ImgPsdGetInfo(const u8* data, u32 size, u32* format, ImgDims* dims, u32* levels);
bool ImgPsdRead(const u8* data, u32 size, u32 format, ImgDims* dims, u32 levels, u32 platform,
                u8** levelBits);
bool ImgPsdWrite(const u8* const* levelBits, u32 format, ImgDims dims, u32 levelCount,
                 std::vector<u8>* out, u32 platform, u32 flags);
bool ImgRawWrite(const u8* const* levelBits, u32 format, ImgDims dims, u32 levelCount,
                 std::vector<u8>* out, u32 platform, u32 flags);
void ImgPsdRegister();
