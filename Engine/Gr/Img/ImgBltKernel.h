// Engine/Gr/Img/ImgBltKernel.h
// The blit kernels' base class and the registry start-up's view of them; private to the image
// layer. A kernel converts (or blends) a dims.x by dims.y pixel area; for block formats the area
// is a whole number of blocks and the pointers address the first block. Kernels keep no state,
// so one object may serve any number of threads.
#pragma once

#include "Engine/Gr/GrRegistry.h"
#include "Engine/Gr/Img/Img.h"

#include <cstring>

class ImgBltKernel : public CGrRegistryEntry {
public:
    ImgBltKernel(u32 destFormat, u32 sourceFormat, u32 bltFlags)
        : CGrRegistryEntry(destFormat, sourceFormat, bltFlags) {}
    virtual void Blit(u8* dest, i32 destPitch, const u8* source, i32 sourcePitch, ImgDims dims) const = 0;
};

using ImgBltFn = void (*)(u8* dest, i32 destPitch, const u8* source, i32 sourcePitch, ImgDims dims);

// One registered member: the class per kernel function, one object per key.
template <ImgBltFn FN>
class TImgBltMember final : public ImgBltKernel {
public:
    using ImgBltKernel::ImgBltKernel;
    void Blit(u8* dest, i32 destPitch, const u8* source, i32 sourcePitch, ImgDims dims) const override {
        FN(dest, destPitch, source, sourcePitch, dims);
    }
};

// The members of the copy, expansion, reduction and block decoding families, by key.
// Null when another family builds the key.
ImgBltKernel* ImgBltPackedKernel(u32 destFormat, u32 sourceFormat, u32 bltFlags);
ImgBltKernel* ImgBltDecodeKernel(u32 destFormat, u32 sourceFormat, u32 bltFlags);
// The block encoding and transcoding members, and the blend members (sse2 asks for the SSE2
// form of a key that has one).
ImgBltKernel* ImgBltEncodeKernel(u32 destFormat, u32 sourceFormat, u32 bltFlags);
ImgBltKernel* ImgBltBlendKernel(u32 destFormat, u32 sourceFormat, u32 bltFlags, bool sse2);

// An interpolated alpha block: 1 fully opaque, 0 fully transparent, -1 anything else (also a
// block whose alphas all happen to be 255 or 0 by another combination).
i32 ImgBltClassifyAlphaBlock(const u8 block[8]);
// Four texels blended by the source alpha, per colour channel (D * (255 - sA) + S * sA) / 255
// (alpha byte 0); the SSE2 form rounds each product and may exceed it by 1.
void ImgBltLerp4(u32 out[4], const u32 s[4], const u32 d[4]);
void ImgBltLerp4Sse2(u32 out[4], const u32 s[4], const u32 d[4]);
// ARGB 8888 onto ARGB 8888: the SSE2 form, and the AVX2 one (only where the processor has AVX2),
// byte for byte the same.
void ImgBltBlend8888Sse2(u8* dest, i32 destPitch, const u8* source, i32 sourcePitch, ImgDims dims);
void ImgBltBlend8888Avx2(u8* dest, i32 destPitch, const u8* source, i32 sourcePitch, ImgDims dims);
// ARGB 8888 to RGB 565, likewise in two forms with the same bytes.
void ImgBltReduce565Sse2(u8* dest, i32 destPitch, const u8* source, i32 sourcePitch, ImgDims dims);
void ImgBltReduce565Avx2(u8* dest, i32 destPitch, const u8* source, i32 sourcePitch, ImgDims dims);

// The kernel functions, for tests and benchmarks that call them directly.
// Little-endian pixel and block words at any alignment.
inline u32 Load16(const u8* p) {
    return u32(p[0]) | u32(p[1]) << 8;
}
inline u32 Load32(const u8* p) {
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void Store16(u8* p, u32 v) {
    p[0] = u8(v);
    p[1] = u8(v >> 8);
}
inline void Store32(u8* p, u32 v) {
    std::memcpy(p, &v, 4);
}

namespace ImgKernels {
void Copy8(u8*, i32, const u8*, i32, ImgDims);
void Copy16(u8*, i32, const u8*, i32, ImgDims);
void Copy24(u8*, i32, const u8*, i32, ImgDims);
void Copy32(u8*, i32, const u8*, i32, ImgDims);
void Copy64(u8*, i32, const u8*, i32, ImgDims);
void CopyBlock64(u8*, i32, const u8*, i32, ImgDims);
void CopyBlock128(u8*, i32, const u8*, i32, ImgDims);
}  // namespace ImgKernels
