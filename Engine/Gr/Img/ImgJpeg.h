// Engine/Gr/Img/ImgJpeg.h
// The baseline and extended-sequential 8-bit JPEG decoder of the buffered decode path: one level
// of GR_FORMAT_XRGB_8888 (three components) or GR_FORMAT_L_8 (one).
//
// Threads: pure over their arguments; any thread.
// Ownership: the decoder owns only its component planes, freed before it returns.
// Failures: file bytes never assert. The probe answers false for anything it does not decode; the
// reader logs "Error decoding JPEG data!" and answers false, with every byte of the level written
// (what was not decoded is opaque black).
#pragma once

#include "Engine/Gr/Img/Img.h"

bool ImgJpegGetInfo(const u8* data, u32 size, u32* format, ImgDims* dims, u32* levels);
bool ImgJpegRead(const u8* data, u32 size, u32 format, ImgDims* dims, u32 levels, u32 platform,
                 u8** levelBits);
// Registers the probe and reader in the buffered path's JPEG slot.
void ImgJpegRegister();
