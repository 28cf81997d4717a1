// Engine/Gr/Img/Atex/ImgAtexCommon.h
// The byte-coded ATEX level: common 8-byte part values and runs of codes over the blocks of one
// level. Private to the ATEX reader; the decoding state lives in the reader's detail record and
// runs on the decoder's input. A bad code, length or count is an error, never a write outside
// the level.
#pragma once

#include "Core/Basics/Types.h"
#include "Engine/Gr/Img/Img.h"

struct AtexRle {
    u32 step;      // 0 part 0 commons, 1 part 1 commons, 2 code byte, 3 literal values, 4 done
    u32 count[2];  // blocks written per part
    u32 part;
    u32 length;
    u32 itemHave;  // bytes of the current item so far
    u8 common[2][4][8];
    u8 item[8];
    u8 group[4];
    u32 groupHave;  // bytes gathered of the current group of four
    u32 groupOut;   // bytes handed out of it
    u32 blockCount;
    u32 blockBytes;  // 8 or 16
    bool singlePart;
    const char* error;
};

void ImgAtexRleBegin(AtexRle* rle, u32 format, u32 blockCount);
// Decodes into `level` (the level buffer) from the decoder's input. True when the level is
// finished or failed (rle->error set), false when the input ran out.
bool ImgAtexRleRun(AtexRle* rle, ImgDecoder* decoder, u8* level);
// The same as one job the calling thread waits on; inline on a job worker or without workers.
bool ImgAtexRleRunJob(AtexRle* rle, ImgDecoder* decoder, u8* level);
