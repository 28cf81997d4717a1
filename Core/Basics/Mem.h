// Core/Basics/Mem.h
// The system's allocator and byte-block utilities.
//
// MemAlloc never returns null: running out of memory, or a request of MAX_ALLOC bytes or more,
// ends the process through the failure sink ("Heap, bytes=%u"), which the error core installs.
// Every block is 16-byte aligned and knows its requested size (MemSize), so it can be resized in
// place without the caller keeping the size. Any thread may call any of these at any time. The
// global operator new and delete come here too, so every block of the process is one of these.
#pragma once

#include "Core/Basics/Types.h"

constexpr u32 MAX_ALLOC = 0x7FFFFFFF;
// The most a size taken from outside data may ask for: the allocator's limit less room for the
// block headers and alignment that heaps and containers add on top of a request.
constexpr u32 MAX_ALLOC_FROM_DATA = MAX_ALLOC - 4096;

// The bytes of count items of itemBytes each, for counts read from files or messages: computed
// without wrapping, false (with *outBytes 0) when the product passes MAX_ALLOC_FROM_DATA. A
// parser refuses such input with a result instead of wrapping a 32-bit size or ending the
// process in MemAlloc.
inline bool MemArrayBytes(u64 count, u64 itemBytes, u32* outBytes) {
    u64 bytes;
    if (__builtin_mul_overflow(count, itemBytes, &bytes) || bytes > MAX_ALLOC_FROM_DATA) {
        *outBytes = 0;
        return false;
    }
    *outBytes = u32(bytes);
    return true;
}

void* MemAlloc(u32 bytes, bool zero = false);
// The heap without the fatal rule: null when the memory is not there.
void* MemHeapAlloc(u32 bytes, bool zero = false);
void MemFree(void* p);
// Resizes without moving; false leaves the block as it was.
bool MemReallocInPlace(void* p, u32 bytes);
u32 MemSize(const void* p);
// Allocates for a null block; else resizes in place or moves (copying the smaller size).
void* MemRealloc(void* p, u32 bytes);
void* MemDup(const void* src, u32 bytes);

void MemHeapInit();
void MemSetErrorReported();
bool MemIsErrorReported();
// Runs last at process exit, once: the exit sink (the error core's shutdown).
int MemShutdown();

// What a layer above installs, before any thread starts: the report of an allocation that failed
// (it does not return; the default writes the text to standard error and aborts) and the last
// step at process exit (default: nothing). Null puts a default back.
using MemFailSink = void (*)(const char* text);
using MemExitSink = void (*)();
void MemSetSinks(MemFailSink fail, MemExitSink exit);

// Byte-block utilities. Any pointer may be null when bytes is 0. The fills and copies are inline
// so that copies of a known small size become plain moves.
inline void MemCopy(void* dst, const void* src, u32 bytes) {
    // Non-overlapping blocks only.
    if (bytes)
        __builtin_memcpy(dst, src, bytes);
}
inline void MemMove(void* dst, const void* src, u32 bytes) {
    if (bytes)
        __builtin_memmove(dst, src, bytes);
}
inline void MemSet(void* dst, u8 value, u32 bytes) {
    if (bytes)
        __builtin_memset(dst, value, bytes);
}
inline void MemZero(void* dst, u32 bytes) {
    if (bytes)
        __builtin_memset(dst, 0, bytes);
}
// Byte by byte, for blocks of a few bytes where a call to the library costs more than the work.
void MemZeroSmall(void* dst, u32 bytes);
// -1, 0 or 1 by the first differing byte taken as unsigned.
int MemCmp(const void* a, const void* b, u32 bytes);
bool MemIsZero(const void* block, u32 bytes);
