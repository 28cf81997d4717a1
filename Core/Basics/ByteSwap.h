// Core/Basics/ByteSwap.h
// Byte-order reversal of single values and of arrays in place, for files and messages written
// for big-endian targets. Pure functions; any thread.
#pragma once

#include "Core/Basics/Types.h"

#include <cstring>

constexpr u16 ByteSwap16(u16 v) {
    return u16(v >> 8 | v << 8);
}
constexpr u32 ByteSwap32(u32 v) {
    return __builtin_bswap32(v);
}
constexpr u64 ByteSwap64(u64 v) {
    return __builtin_bswap64(v);
}

// The arrays need no alignment: elements are loaded and stored bytewise.
inline void ByteSwapArray16(u64 count, void* data) {
    u8* p = static_cast<u8*>(data);
    for (u64 i = 0; i < count; ++i, p += 2) {
        u16 v;
        std::memcpy(&v, p, 2);
        v = ByteSwap16(v);
        std::memcpy(p, &v, 2);
    }
}
inline void ByteSwapArray32(u64 count, void* data) {
    u8* p = static_cast<u8*>(data);
    for (u64 i = 0; i < count; ++i, p += 4) {
        u32 v;
        std::memcpy(&v, p, 4);
        v = ByteSwap32(v);
        std::memcpy(p, &v, 4);
    }
}
inline void ByteSwapArray64(u64 count, void* data) {
    u8* p = static_cast<u8*>(data);
    for (u64 i = 0; i < count; ++i, p += 8) {
        u64 v;
        std::memcpy(&v, p, 8);
        v = ByteSwap64(v);
        std::memcpy(p, &v, 8);
    }
}
