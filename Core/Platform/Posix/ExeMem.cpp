// The allocator: a 16-byte header before every block, over tcmalloc (the C library's heap in
// sanitizer builds). The header keeps, in the two 32-bit words just before the handed-out address,
// the requested size and the distance back to the raw block, so no pointer is cut to 32 bits.
#include "Core/Platform/Mem.h"

#include "Core/Basics/Assert.h"
#include "Core/Platform/Error.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if OV_SANITIZE
#include <malloc.h>
#else
#include <gperftools/tcmalloc.h>
#endif

namespace {

constexpr u32 HEADER_BYTES = 16;

std::atomic<bool> s_errorReported{false};

inline void* RawAlloc(size_t bytes, bool zero) {
#if OV_SANITIZE
    return zero ? calloc(1, bytes) : malloc(bytes);
#else
    return zero ? tc_calloc(1, bytes) : tc_malloc(bytes);
#endif
}

inline void RawFree(void* raw) {
#if OV_SANITIZE
    free(raw);
#else
    tc_free(raw);
#endif
}

inline size_t RawUsable(void* raw) {
#if OV_SANITIZE
    return malloc_usable_size(raw);
#else
    return tc_malloc_size(raw);
#endif
}

inline u32* SizeWord(const void* p) {
    return reinterpret_cast<u32*>(reinterpret_cast<unsigned_ptr>(p) - 8);
}
inline u32* OffsetWord(const void* p) {
    return reinterpret_cast<u32*>(reinterpret_cast<unsigned_ptr>(p) - 4);
}
inline u8* RawOf(const void* p) {
    return reinterpret_cast<u8*>(reinterpret_cast<unsigned_ptr>(p) - *OffsetWord(p));
}

}  // namespace

void MemHeapInit() {
    // The heap of this platform needs no start-up; kept as the place the start-up order names.
}

namespace {

inline void* PlaceHeader(u8* raw, u32 bytes) {
    unsigned_ptr addr = (reinterpret_cast<unsigned_ptr>(raw) + HEADER_BYTES) & ~unsigned_ptr(15);
    void* p = reinterpret_cast<void*>(addr);
    *SizeWord(p) = bytes;
    *OffsetWord(p) = u32(addr - reinterpret_cast<unsigned_ptr>(raw));
    return p;
}

// Kept out of MemAlloc so that its common path needs no stack frame.
[[gnu::noinline, gnu::cold]] void* AllocFailed(u32 bytes) {
    ASSERT(bytes < MAX_ALLOC);
    char text[64];
    snprintf(text, sizeof(text), "Heap, bytes=%u", bytes);
    ErrorFatal(ERROR_TYPE_OUT_OF_MEMORY, text, nullptr, 0, nullptr);
    // Only a test's break hook comes back here; nothing can be handed out.
    abort();
}

}  // namespace

void* MemHeapAlloc(u32 bytes, bool zero) {
    if (bytes >= MAX_ALLOC)
        return nullptr;
    u8* raw = static_cast<u8*>(RawAlloc(size_t(bytes) + HEADER_BYTES, zero));
    return raw ? PlaceHeader(raw, bytes) : nullptr;
}

void* MemAlloc(u32 bytes, bool zero) {
    if (OV_LIKELY(bytes < MAX_ALLOC)) {
        u8* raw = static_cast<u8*>(RawAlloc(size_t(bytes) + HEADER_BYTES, zero));
        if (OV_LIKELY(raw != nullptr))
            return PlaceHeader(raw, bytes);
    }
    return AllocFailed(bytes);
}

void MemFree(void* p) {
    if (p)
        RawFree(RawOf(p));
}

bool MemReallocInPlace(void* p, u32 bytes) {
    ASSERT_TEXT(p, "ptr");
    ASSERT(bytes < MAX_ALLOC);
    if (!p || bytes >= MAX_ALLOC)
        return false;
    u8* raw = RawOf(p);
    size_t offset = *OffsetWord(p);
    // The raw block never moves: a new size fits when the block the heap gave already holds it.
    if (offset + size_t(bytes) > RawUsable(raw))
        return false;
    *SizeWord(p) = bytes;
    return true;
}

u32 MemSize(const void* p) {
    return *SizeWord(p);
}

void MemSetErrorReported() {
    s_errorReported.store(true, std::memory_order_relaxed);
}

bool MemIsErrorReported() {
    return s_errorReported.load(std::memory_order_relaxed);
}

int MemShutdown() {
    // This heap scheme tracks no blocks, so the leak report has nothing to visit.
    ErrorShutdown();
    return 0;
}

namespace {

// The terminators run after every routine registered with atexit (the C library registered
// their runner before any of those), and the lowest priority runs last among them.
__attribute__((destructor(101))) void MemExitRoutine() {
    MemShutdown();
}

}  // namespace
