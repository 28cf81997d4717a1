// Core/Collections/Array.cpp
// The array growth rule, shared by every TArray instance and by TString.
#include "Core/Collections/Array.h"

namespace {

// Capacities stay below the allocator's limit; a request that large then fails inside MemAlloc.
inline u32 ClampAlloc(u64 alloc) {
    return alloc >= MAX_ALLOC ? MAX_ALLOC : u32(alloc);
}

}  // namespace

u32 ArrayCalcAlloc(u32 newCount, u32 alloc, u32& step) {
    if (!alloc)
        return newCount;
    if (!step)
        step = 1;  // a step of 0 would never grow
    // 64-bit so that doubling a large capacity cannot wrap.
    u64 twice = u64(alloc) * 2;
    if (newCount >= (twice > step ? twice : u64(step)))
        return newCount;
    if (newCount < step)
        return ClampAlloc(twice > newCount ? twice : u64(newCount));
    // step <= newCount < 2 * alloc
    if (u64(alloc) + step > newCount) {
        if (u64(newCount) >= u64(step) * 16)
            step *= 2;
        return ClampAlloc(u64(alloc) + step);
    }
    return ClampAlloc((u64(newCount) + step - 1) / step * step);
}
