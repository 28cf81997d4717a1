// Engine/Gr/Img/ImgGif.h
// GIF files (87a and 89a, variable-width LZW): the first image of a file read as RGB 888, and a
// writer of one 8-bit index image with a grey-ramp colour table.
//
// Threads: pure over their arguments; any thread.
// Ownership: the reader writes into the caller's level; the writer fills the caller's array.
// Failures: file bytes never assert: the probe answers false for what it does not read; the reader
// writes every byte of its level (pixels the data does not reach are black) and answers false when
// the code stream ends early or breaks.
#pragma once

#include "Engine/Gr/Img/Img.h"

#include <vector>

bool ImgGifGetInfo(const u8* data, u32 size, u32* format, ImgDims* dims, u32* levels);
bool ImgGifRead(const u8* data, u32 size, u32 format, ImgDims* dims, u32 levels, u32 platform,
                u8** levelBits);
// Takes the level's first width x height bytes as colour indices.
bool ImgGifWrite(const u8* const* levelBits, u32 format, ImgDims dims, u32 levelCount,
                 std::vector<u8>* out, u32 platform, u32 flags);
void ImgGifRegister();
