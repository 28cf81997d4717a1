// Engine/Gr/Img/ImgCodecStream.h
// The streaming readers' byte intake: pending bytes of the decoder first, then its input, with
// the consumed count kept. Private to the image layer's container readers.
#pragma once

#include "Core/Basics/Types.h"
#include "Engine/Gr/Img/Img.h"

#include <cstring>

namespace ImgStream {

// Bytes of the file the reader has not taken yet (pending ones included).
inline u64 FileLeft(const ImgDecoder* d) {
    return u64(d->pendingCount) + (d->consumed < d->fileSize ? d->fileSize - d->consumed : 0);
}

// Takes up to n bytes (dest null: skips them); returns how many were taken.
inline u32 Take(ImgDecoder* d, u8* dest, u32 n) {
    u32 got = 0;
    while (got < n && d->pendingCount) {
        if (dest)
            dest[got] = d->pending[0];
        ++got;
        --d->pendingCount;
        std::memmove(d->pending, d->pending + 1, d->pendingCount);
    }
    const u32 m = n - got < d->inAvail ? n - got : d->inAvail;
    if (m && dest)
        std::memcpy(dest + got, d->in, m);
    d->in += m;
    d->inAvail -= m;
    d->consumed += m;
    return got + m;
}

// Gathers an n-byte field into buf across calls; true once all n bytes are there.
inline bool Field(ImgDecoder* d, u8* buf, u32* have, u32 n) {
    *have += Take(d, buf + *have, n - *have);
    return *have == n;
}

// Puts bytes back in front of the pending ones (at most four pending in all).
inline void PushBack(ImgDecoder* d, const u8* bytes, u32 n) {
    if (n + d->pendingCount > sizeof(d->pending))
        return;
    std::memmove(d->pending + n, d->pending, d->pendingCount);
    std::memcpy(d->pending, bytes, n);
    d->pendingCount += n;
}

inline u32 Le32(const u8* p) {
    return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
}
inline u32 Le16(const u8* p) {
    return u32(p[0]) | u32(p[1]) << 8;
}
inline void Put32(u8* p, u32 v) {
    p[0] = u8(v);
    p[1] = u8(v >> 8);
    p[2] = u8(v >> 16);
    p[3] = u8(v >> 24);
}
inline void Put16(u8* p, u32 v) {
    p[0] = u8(v);
    p[1] = u8(v >> 8);
}
inline bool BigEndianTarget(u32 platform) {
    return platform == 4 || platform == 5;
}

}  // namespace ImgStream
