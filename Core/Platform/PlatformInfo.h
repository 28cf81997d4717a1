// Core/Platform/PlatformInfo.h
// Facts about the processor and the user's locale: instruction sets (from the processor's
// identification instruction), core counts (from /sys), bit counts, the module instance and the
// player's region. Any thread.
#pragma once

#include "Core/Basics/Types.h"

// Instruction-set bits of PlatformGetInstructionSets.
enum : u32 {
    PLATFORM_INSTRSET_MMX = 0x1,
    PLATFORM_INSTRSET_SSE = 0x2,
    PLATFORM_INSTRSET_SSE2 = 0x4,
    PLATFORM_INSTRSET_SSE3 = 0x8,
    PLATFORM_INSTRSET_3DNOW = 0x10,     // AMD only
    PLATFORM_INSTRSET_3DNOWEXT = 0x20,  // AMD only
    PLATFORM_INSTRSET_SSSE3 = 0x40,
    PLATFORM_INSTRSET_SSE4A = 0x80,     // AMD only
    PLATFORM_INSTRSET_SSE41 = 0x100,
    PLATFORM_INSTRSET_SSE42 = 0x200,
    PLATFORM_INSTRSET_POPCNT = 0x400,
    PLATFORM_INSTRSET_XOP = 0x800,      // AMD only
    PLATFORM_INSTRSET_AES = 0x1000,
    PLATFORM_INSTRSET_OSXSAVE = 0x2000,
    PLATFORM_INSTRSET_AVX = 0x4000,
    PLATFORM_INSTRSET_F16C = 0x8000,
    PLATFORM_INSTRSET_FMA3 = 0x10000,
    PLATFORM_INSTRSET_FMA4 = 0x20000,   // AMD only
    PLATFORM_INSTRSET_AVX2 = 0x40000,
};
constexpr u32 PLATFORM_MIN_INSTRSETS =
    PLATFORM_INSTRSET_MMX | PLATFORM_INSTRSET_SSE | PLATFORM_INSTRSET_SSE2;

// What the identification instruction reports, as far as the instruction-set bits need it.
struct PlatformCpuid {
    u32 maxLeaf;          // leaf 0, EAX
    char vendor[13];      // leaf 0, EBX EDX ECX
    u32 leaf1Ecx, leaf1Edx;
    u32 leaf7Ebx;         // leaf 7, sub-leaf 0 (read when maxLeaf >= 7)
    u64 xcr0;             // read when OSXSAVE is set
    u32 maxExtLeaf;       // leaf 0x80000000, EAX
    u32 ext1Ecx, ext1Edx; // leaf 0x80000001 (read when maxExtLeaf >= 0x80000001)
};

// Detected on the first call, which asserts that MMX, SSE and SSE2 are there; cached after it.
u32 PlatformGetInstructionSets();
// The bits for a given report: the chain from MMX to FMA3 stops at the first missing feature
// (a missing AES does not stop it), AVX2 needs FMA3 and the OS's XMM and YMM state, and the AMD
// bits need the vendor "AuthenticAMD".
u32 PlatformInstructionSetsFromCpuid(const PlatformCpuid& cpuid);
void PlatformReadCpuid(PlatformCpuid* cpuid);

// Processor cores of the online processors, with the number of logical processors in
// logicalOut (may be null). Without the topology in /sys both are the online processor count.
u32 PlatformGetCpuCount(u32* logicalOut);
u32 PlatformPopCount(u32 value);

enum : u32 { PLATFORM_PROCESS_ATTACH = 1 };
// Records instance when reason is PLATFORM_PROCESS_ATTACH; always true.
bool PlatformModuleAttach(void* instance, u32 reason, void* reserved);
void* PlatformGetModuleInstance();

enum : u32 { LOCALE_REGION_OTHER = 0, LOCALE_REGION_NORTH_AMERICA = 1, LOCALE_REGION_KOREA = 2 };
// The player's region from the territory of the user's locale (LC_ALL, else LC_TELEPHONE, else
// LANG, as "ll_TT.codeset"): the United States and Canada are North America, Korea is Korea,
// everything else (an unset or territory-less locale too) is other.
u32 LocaleGetRegion();
