// Byte-block utilities that are not inline, and the moving resize built on the allocator.
#include "Core/Basics/Mem.h"

#include <cstring>

namespace {

inline u64 Load64(const u8* p) {
    u64 v;
    memcpy(&v, p, 8);
    return v;
}

inline u32 Load32(const u8* p) {
    u32 v;
    memcpy(&v, p, 4);
    return v;
}

// Blocks at least this long go to the library's vector compare.
constexpr u32 MEMCMP_LIBRARY_BYTES = 64;

}  // namespace

void MemZeroSmall(void* dst, u32 bytes) {
    u8* p = static_cast<u8*>(dst);
    for (u32 i = 0; i < bytes; ++i)
        p[i] = 0;
}

int MemCmp(const void* a, const void* b, u32 bytes) {
    const u8* pa = static_cast<const u8*>(a);
    const u8* pb = static_cast<const u8*>(b);
    if (bytes >= MEMCMP_LIBRARY_BYTES) {
        int r = memcmp(pa, pb, bytes);
        return (r > 0) - (r < 0);
    }
    // Words are loaded little-endian, so the first differing byte is the lowest differing one:
    // swapping the bytes makes it the most significant, and the word compare then orders the
    // blocks as a byte-by-byte compare of unsigned bytes would.
    while (bytes >= 8) {
        u64 x = Load64(pa);
        u64 y = Load64(pb);
        if (x != y) {
            x = __builtin_bswap64(x);
            y = __builtin_bswap64(y);
            return x < y ? -1 : 1;
        }
        pa += 8;
        pb += 8;
        bytes -= 8;
    }
    if (bytes >= 4) {
        u32 x = Load32(pa);
        u32 y = Load32(pb);
        if (x != y) {
            x = __builtin_bswap32(x);
            y = __builtin_bswap32(y);
            return x < y ? -1 : 1;
        }
        pa += 4;
        pb += 4;
        bytes -= 4;
    }
    for (; bytes; --bytes, ++pa, ++pb) {
        if (*pa != *pb)
            return *pa < *pb ? -1 : 1;
    }
    return 0;
}

bool MemIsZero(const void* block, u32 bytes) {
    const u8* p = static_cast<const u8*>(block);
    while (bytes >= 32) {
        if (Load64(p) | Load64(p + 8) | Load64(p + 16) | Load64(p + 24))
            return false;
        p += 32;
        bytes -= 32;
    }
    while (bytes >= 8) {
        if (Load64(p))
            return false;
        p += 8;
        bytes -= 8;
    }
    if (bytes >= 4) {
        if (Load32(p))
            return false;
        p += 4;
        bytes -= 4;
    }
    for (; bytes; --bytes, ++p) {
        if (*p)
            return false;
    }
    return true;
}

void* MemDup(const void* src, u32 bytes) {
    void* p = MemAlloc(bytes);
    MemCopy(p, src, bytes);
    return p;
}

void* MemRealloc(void* p, u32 bytes) {
    if (!p)
        return MemAlloc(bytes);
    if (MemReallocInPlace(p, bytes))
        return p;
    void* moved = MemAlloc(bytes);
    u32 old = MemSize(p);
    MemCopy(moved, p, old < bytes ? old : bytes);
    MemFree(p);
    return moved;
}
