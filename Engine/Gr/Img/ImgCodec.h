// Engine/Gr/Img/ImgCodec.h
// The texture containers and the simple whole-file formats: the ATEX texture (streaming reader
// and writer), DDS (streaming reader and writer), TGA and single-channel float TIFF (probe,
// decode, encode in the image layer's codec shape).
//
// Threads: the streaming readers belong to the decoder record that drives them (one thread at a
// time); a byte-coded ATEX level runs as a job the stepping thread waits on, or inline on a job
// worker or before the job manager has started. Writers, probes and decoders are pure over their
// arguments. ImgCodecStartup installs the readers into the decoding front end once, on the
// start-up thread.
// Ownership: callers own every level buffer and output array; a writer replaces the array's
// contents only when it succeeds.
// Failures: bytes from files never assert: the streaming readers return IMG_DECODE_ERROR with the
// decoder's error text set, probes answer false, decoders leave what they cannot read zeroed.
// Writers refuse what they cannot write with false and an untouched output.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Engine/Gr/Img/Img.h"

// Installs the ATEX and DDS stream decoders and the TIFF and TGA readers.
void ImgCodecStartup();

// ---- ATEX -----------------------------------------------------------------------------------
enum : u32 {
    ATEX_KIND_C = 1,
    ATEX_KIND_P = 2,
    ATEX_KIND_U = 4,
    ATEX_FLAG_NO_AUTO_DOWNSIZE = 8,
    ATEX_FLAG_HAND_AUTHORED_MIPS = 16,
    ATEX_KIND_T = 32,
};
enum : u32 {
    ATEX_SIGNATURE_ATEX = 0x58455441,
    ATEX_SIGNATURE_ATTX = 0x58545441,
    ATEX_SIGNATURE_ATEC = 0x43455441,
    ATEX_SIGNATURE_ATEP = 0x50455441,
    ATEX_SIGNATURE_ATEU = 0x55455441,
    ATEX_SIGNATURE_ATET = 0x54455441,
    SIGNATURE_FLAG_NO_AUTO_DOWNSIZE = 2,
    SIGNATURE_FLAG_HAND_AUTHORED_MIPS = 4,
};
enum : u32 {
    ATEX_LEVEL_TRANSPARENT = 0x1,
    ATEX_LEVEL_EXPLICIT_ALPHA = 0x2,
    ATEX_LEVEL_INTERP_ALPHA = 0x4,
    ATEX_LEVEL_SOLID_COLOR = 0x8,
    ATEX_LEVEL_TERRAIN_BORDERS = 0x10,
    ATEX_LEVEL_RLE = 0x200,
};
constexpr u32 TERRAIN_BORDERS = 0xC0000003;

bool ImgAtexIsSignature(u32 word);
u32 ImgAtexSignatureFlags(u32 signature);
u32 ImgAtexMakeSignature(u32 flags);
// The file code of a format, 0 when it has none; and back (GR_FORMATS for an unknown code).
u32 ImgAtexFormatCode(u32 format);
u32 ImgAtexFormatFromCode(u32 code);
// The stream decoder the front end drives (fileType 0).
void ImgAtexDecodeStart(ImgDecoder* decoder);
u32 ImgAtexDecode(ImgDecoder* decoder);
void ImgAtexDecodeEnd(ImgDecoder* decoder);
// Writes levelCount levels (tight rows, level 0 largest) as an ATEX file. False, `out`
// untouched, for a dimension of 0 or above 65535, no levels, or a format without a code.
bool ImgAtexWrite(const u8* const* levels, u32 format, ImgDims dims, u32 levelCount, TArray<u8>& out,
                  u32 platform, u32 flags);

// ---- DDS ------------------------------------------------------------------------------------
void ImgDdsDecodeStart(ImgDecoder* decoder);
u32 ImgDdsDecode(ImgDecoder* decoder);
void ImgDdsDecodeEnd(ImgDecoder* decoder);
// Writes a 2D image with its levels. False, `out` untouched, for a paletted format, zero dims or
// a file above 4 GB; platforms 4 and 5 also refuse 8-, 24- and 64-bit uncompressed pixels.
bool ImgDdsWrite(const u8* const* levels, u32 format, ImgDims dims, u32 levelCount, TArray<u8>& out,
                 u32 platform, u32 flags);

// ---- TGA ------------------------------------------------------------------------------------
bool ImgTgaGetInfo(const u8* data, u32 size, u32* format, ImgDims* dims, u32* levels);
bool ImgTgaRead(const u8* data, u32 size, u32 format, ImgDims* dims, u32 levels, u32 platform, u8** out);
bool ImgTgaWrite(const u8* const* levels, u32 format, ImgDims dims, u32 levelCount, TArray<u8>& out,
                 u32 platform);

// ---- TIFF (one channel of 32-bit floats) ----------------------------------------------------
bool ImgTiffGetInfo(const u8* data, u32 size, u32* format, ImgDims* dims, u32* levels);
bool ImgTiffRead(const u8* data, u32 size, u32 format, ImgDims* dims, u32 levels, u32 platform, u8** out);
bool ImgTiffWrite(const u8* const* levels, u32 format, ImgDims dims, u32 levelCount, TArray<u8>& out,
                  u32 platform);
