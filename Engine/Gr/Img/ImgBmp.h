// Engine/Gr/Img/ImgBmp.h
// Windows bitmap files: the probe and reader of the buffered decode path, and the writer the image
// saver uses for "bmp" (plain) and "rle" (8-bit run-length when it is shorter) names.
//
// Threads: pure over their arguments; any thread.
// Ownership: the reader writes into the caller's level; the writers fill the caller's array.
// Failures: file bytes never assert: the probe answers false for anything it does not read, and
// the reader writes every byte of its level before it answers. Writers refuse formats with false.
#pragma once

#include "Engine/Gr/Img/Img.h"

#include <vector>

bool ImgBmpGetInfo(const u8* data, u32 size, u32* format, ImgDims* dims, u32* levels);
bool ImgBmpRead(const u8* data, u32 size, u32 format, ImgDims* dims, u32 levels, u32 platform,
                u8** levelBits);
// Level 0 is rows of width x bytes-per-pixel, top row first, without padding.
bool ImgBmpWrite(const u8* const* levelBits, u32 format, ImgDims dims, u32 levelCount,
                 std::vector<u8>* out, u32 platform, u32 flags);
bool ImgRleWrite(const u8* const* levelBits, u32 format, ImgDims dims, u32 levelCount,
                 std::vector<u8>* out, u32 platform, u32 flags);
// Encodes 8-bit rows (bottom row first) into at most `space` bytes; answers the bytes written.
u32 ImgBmpEncodeRle8(const u8* pixels, ImgDims dims, u8* dest, u32 space);
// Registers the probe and reader in the buffered path's BMP slot.
void ImgBmpRegister();
