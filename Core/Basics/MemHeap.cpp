// The allocator: a 16-byte header before every block, over tcmalloc (the C library's heap in
// sanitizer builds). The header keeps, in the two 32-bit words just before the handed-out address,
// the requested size and the distance back to the raw block, so no pointer is cut to 32 bits.
#include "Core/Basics/Mem.h"

#include "Core/Basics/Assert.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#if OV_SANITIZE
#include <malloc.h>
#else
#include <gperftools/tcmalloc.h>
#endif

namespace {

constexpr u32 HEADER_BYTES = 16;

std::atomic<bool> s_errorReported{false};
std::atomic<bool> s_shutDown{false};

[[noreturn]] void DefaultFailSink(const char* text) {
    fprintf(stderr, "%s\n", text);
    fflush(stderr);
    abort();
}

std::atomic<MemFailSink> s_failSink{DefaultFailSink};
std::atomic<MemExitSink> s_exitSink{nullptr};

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
    s_failSink.load()(text);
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

namespace {

// Zero-filled requests and requests at the limit.
[[gnu::noinline]] void* MemAllocSlow(u32 bytes, bool zero) {
    if (bytes < MAX_ALLOC) {
        u8* raw = static_cast<u8*>(RawAlloc(size_t(bytes) + HEADER_BYTES, zero));
        if (raw)
            return PlaceHeader(raw, bytes);
    }
    return AllocFailed(bytes);
}

// A raw block that is not 16-byte aligned, or none.
[[gnu::noinline]] void* MemAllocPlace(u8* raw, u32 bytes) {
    return raw ? PlaceHeader(raw, bytes) : AllocFailed(bytes);
}

}  // namespace

void* MemAlloc(u32 bytes, bool zero) {
    if (__builtin_expect(bytes >= MAX_ALLOC || zero, 0))
        return MemAllocSlow(bytes, zero);
    // Both header words go in one store; they are formed before the call so that one value
    // waits across it.
    const u64 header = u64(bytes) | (u64(HEADER_BYTES) << 32);
    u8* raw = static_cast<u8*>(RawAlloc(size_t(bytes) + HEADER_BYTES, false));
    // The usual case: a 16-byte aligned raw block (null fails the second test).
    if (OV_LIKELY((reinterpret_cast<unsigned_ptr>(raw) & 15) == 0 && raw != nullptr)) {
        memcpy(raw + HEADER_BYTES - 8, &header, 8);
        return raw + HEADER_BYTES;
    }
    return MemAllocPlace(raw, u32(header));
}

void MemFree(void* p) {
    if (!p)
        return;
    // Both heaps hand out 16-byte aligned blocks, so the offset word reads HEADER_BYTES. Freeing
    // at that distance without waiting for the word keeps the load of the block's line off the
    // free's path; the word is still read, and any other offset frees where it says.
    if (__builtin_expect(*OffsetWord(p) != HEADER_BYTES, 0)) {
        RawFree(RawOf(p));
        return;
    }
    RawFree(static_cast<u8*>(p) - HEADER_BYTES);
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
    if (!s_shutDown.exchange(true)) {
        if (MemExitSink sink = s_exitSink.load())
            sink();
    }
    return 0;
}

void MemSetSinks(MemFailSink fail, MemExitSink exit) {
    s_failSink.store(fail ? fail : DefaultFailSink);
    s_exitSink.store(exit);
}

namespace {

// The terminators run after every routine registered with atexit (the C library registered
// their runner before any of those), and the lowest priority runs last among them.
__attribute__((destructor(101))) void MemExitRoutine() {
    MemShutdown();
}

}  // namespace

// Global operator new and delete: every C++ allocation is a block of this allocator. Requests for
// alignment above 16 take the alignment again and keep the block's own address just before the
// aligned one.
namespace {

inline u32 NewBytes(size_t bytes) {
    return bytes < MAX_ALLOC ? u32(bytes) : MAX_ALLOC;
}

void* AlignedAlloc(size_t bytes, size_t align, bool nothrow) {
    if (align <= 16)
        return nothrow ? MemHeapAlloc(NewBytes(bytes)) : MemAlloc(NewBytes(bytes));
    const size_t total = bytes + align;
    void* block = nothrow ? MemHeapAlloc(NewBytes(total)) : MemAlloc(NewBytes(total));
    if (!block)
        return nullptr;
    const unsigned_ptr at = (reinterpret_cast<unsigned_ptr>(block) + align) & ~unsigned_ptr(align - 1);
    void* aligned = reinterpret_cast<void*>(at);
    memcpy(static_cast<u8*>(aligned) - sizeof(void*), &block, sizeof(void*));
    return aligned;
}

void AlignedFree(void* p, size_t align) {
    if (!p)
        return;
    if (align <= 16) {
        MemFree(p);
        return;
    }
    void* block;
    memcpy(&block, static_cast<u8*>(p) - sizeof(void*), sizeof(void*));
    MemFree(block);
}

}  // namespace

void* operator new(size_t bytes) {
    return MemAlloc(NewBytes(bytes));
}
void* operator new[](size_t bytes) {
    return MemAlloc(NewBytes(bytes));
}
void* operator new(size_t bytes, const std::nothrow_t&) noexcept {
    return MemHeapAlloc(NewBytes(bytes));
}
void* operator new[](size_t bytes, const std::nothrow_t&) noexcept {
    return MemHeapAlloc(NewBytes(bytes));
}
void* operator new(size_t bytes, std::align_val_t align) {
    return AlignedAlloc(bytes, size_t(align), false);
}
void* operator new[](size_t bytes, std::align_val_t align) {
    return AlignedAlloc(bytes, size_t(align), false);
}
void* operator new(size_t bytes, std::align_val_t align, const std::nothrow_t&) noexcept {
    return AlignedAlloc(bytes, size_t(align), true);
}
void* operator new[](size_t bytes, std::align_val_t align, const std::nothrow_t&) noexcept {
    return AlignedAlloc(bytes, size_t(align), true);
}
void operator delete(void* p) noexcept {
    MemFree(p);
}
void operator delete[](void* p) noexcept {
    MemFree(p);
}
void operator delete(void* p, size_t) noexcept {
    MemFree(p);
}
void operator delete[](void* p, size_t) noexcept {
    MemFree(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    MemFree(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    MemFree(p);
}
void operator delete(void* p, std::align_val_t align) noexcept {
    AlignedFree(p, size_t(align));
}
void operator delete[](void* p, std::align_val_t align) noexcept {
    AlignedFree(p, size_t(align));
}
void operator delete(void* p, size_t, std::align_val_t align) noexcept {
    AlignedFree(p, size_t(align));
}
void operator delete[](void* p, size_t, std::align_val_t align) noexcept {
    AlignedFree(p, size_t(align));
}
void operator delete(void* p, std::align_val_t align, const std::nothrow_t&) noexcept {
    AlignedFree(p, size_t(align));
}
void operator delete[](void* p, std::align_val_t align, const std::nothrow_t&) noexcept {
    AlignedFree(p, size_t(align));
}
