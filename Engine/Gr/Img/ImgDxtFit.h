// Engine/Gr/Img/ImgDxtFit.h
// Internals of the quality colour encoder, shared with its tests: the 16.16 fixed-point YCbCr
// space the endpoint fit works in, and the fit itself with its error before and after refinement.
// Pure functions; any thread.
#pragma once

#include "Core/Basics/Types.h"

struct ImgDxtYcc {
    u32 c[3];  // Y, Cb, Cr
};

ImgDxtYcc ImgDxtToYcc(u32 r, u32 g, u32 b);
void ImgDxtFromYcc(const ImgDxtYcc& y, u32 rgb[3]);

// ImgDxtEncodeColor with the YCbCr error of the first estimate and of the chosen pair; both stay
// 0 when no pixel passes the threshold.
void ImgDxtEncodeColorFit(u32 endpoints[2], u32* indices, const u32 pixels[16], u32 alphaThreshold,
                          u32* estimateError, u32* finalError);
