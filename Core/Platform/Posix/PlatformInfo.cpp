// Processor identification, core counts, the module instance and the locale's region.
#include "Core/Platform/PlatformInfo.h"

#include "Core/Basics/Assert.h"
#include "Core/Platform/Env.h"

#include <atomic>
#include <cpuid.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <unistd.h>

namespace {

std::atomic<u32> s_instrsetBits{0};
std::atomic<bool> s_instrsetInitialized{false};
std::atomic<void*> s_moduleInstance{nullptr};

bool Bit(u32 value, u32 bit) {
    return (value >> bit) & 1;
}

u64 ReadXcr0() {
    u32 eax, edx;
    __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return (u64(edx) << 32) | eax;
}

// Online processors from a list such as "0-3,6,8-9"; false when it cannot be read.
bool ReadCpuList(const std::string& text, std::set<u32>& cpus) {
    const char* p = text.c_str();
    while (*p && *p != '\n') {
        char* end;
        unsigned long first = strtoul(p, &end, 10);
        if (end == p)
            return false;
        unsigned long last = first;
        p = end;
        if (*p == '-') {
            last = strtoul(p + 1, &end, 10);
            if (end == p + 1 || last < first || last - first > 65536)
                return false;
            p = end;
        }
        for (unsigned long c = first; c <= last; ++c)
            cpus.insert(u32(c));
        if (*p == ',')
            ++p;
    }
    return !cpus.empty();
}

bool ReadLine(const std::string& path, std::string& line) {
    std::ifstream in(path);
    return in && std::getline(in, line) && !line.empty();
}

}  // namespace

void PlatformReadCpuid(PlatformCpuid* cpuid) {
    ASSERT_TEXT(cpuid, "cpuid");
    if (!cpuid)
        return;
    *cpuid = {};
    u32 a, b, c, d;
    if (!__get_cpuid(0, &a, &b, &c, &d))
        return;
    cpuid->maxLeaf = a;
    memcpy(cpuid->vendor + 0, &b, 4);
    memcpy(cpuid->vendor + 4, &d, 4);
    memcpy(cpuid->vendor + 8, &c, 4);
    if (cpuid->maxLeaf >= 1) {
        __cpuid(1, a, b, c, d);
        cpuid->leaf1Ecx = c;
        cpuid->leaf1Edx = d;
        if (Bit(c, 27))
            cpuid->xcr0 = ReadXcr0();
    }
    if (cpuid->maxLeaf >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        cpuid->leaf7Ebx = b;
    }
    __cpuid(0x80000000, a, b, c, d);
    cpuid->maxExtLeaf = a;
    if (cpuid->maxExtLeaf >= 0x80000001 && cpuid->maxExtLeaf < 0x8000FFFF) {
        __cpuid(0x80000001, a, b, c, d);
        cpuid->ext1Ecx = c;
        cpuid->ext1Edx = d;
    }
}

u32 PlatformInstructionSetsFromCpuid(const PlatformCpuid& cpuid) {
    u32 bits = 0;
    if (cpuid.maxLeaf >= 1) {
        const u32 ecx = cpuid.leaf1Ecx, edx = cpuid.leaf1Edx;
        // Each feature counts only when every earlier one is there; AES is looked at on the way
        // but its absence does not end the chain.
        const struct {
            u32 bit;
            bool present;
        } chain[] = {
            {PLATFORM_INSTRSET_MMX, Bit(edx, 23)},     {PLATFORM_INSTRSET_SSE, Bit(edx, 25)},
            {PLATFORM_INSTRSET_SSE2, Bit(edx, 26)},    {PLATFORM_INSTRSET_SSE3, Bit(ecx, 0)},
            {PLATFORM_INSTRSET_SSSE3, Bit(ecx, 9)},    {PLATFORM_INSTRSET_SSE41, Bit(ecx, 19)},
            {PLATFORM_INSTRSET_SSE42, Bit(ecx, 20)},   {PLATFORM_INSTRSET_POPCNT, Bit(ecx, 23)},
            {PLATFORM_INSTRSET_AES, Bit(ecx, 25)},     {PLATFORM_INSTRSET_OSXSAVE, Bit(ecx, 27)},
            {PLATFORM_INSTRSET_AVX, Bit(ecx, 28)},     {PLATFORM_INSTRSET_F16C, Bit(ecx, 29)},
            {PLATFORM_INSTRSET_FMA3, Bit(ecx, 12)},
        };
        for (const auto& feature : chain) {
            if (feature.present)
                bits |= feature.bit;
            else if (feature.bit != PLATFORM_INSTRSET_AES)
                break;
        }
        // AVX2 only when the OS saves the XMM and YMM state.
        if ((bits & PLATFORM_INSTRSET_FMA3) && cpuid.maxLeaf >= 7 && (cpuid.xcr0 & 6) == 6 &&
            Bit(cpuid.leaf7Ebx, 5))
            bits |= PLATFORM_INSTRSET_AVX2;
    }
    if (strcmp(cpuid.vendor, "AuthenticAMD") == 0 && cpuid.maxExtLeaf >= 0x80000001) {
        if (Bit(cpuid.ext1Edx, 31))
            bits |= PLATFORM_INSTRSET_3DNOW;
        if (Bit(cpuid.ext1Edx, 30))
            bits |= PLATFORM_INSTRSET_3DNOWEXT;
        if (Bit(cpuid.ext1Ecx, 6))
            bits |= PLATFORM_INSTRSET_SSE4A;
        if (Bit(cpuid.ext1Ecx, 11))
            bits |= PLATFORM_INSTRSET_XOP;
        if (Bit(cpuid.ext1Ecx, 16) && (bits & PLATFORM_INSTRSET_AVX))
            bits |= PLATFORM_INSTRSET_FMA4;
    }
    return bits;
}

u32 PlatformGetInstructionSets() {
    if (s_instrsetInitialized.load(std::memory_order_acquire))
        return s_instrsetBits.load(std::memory_order_relaxed);
    PlatformCpuid cpuid;
    PlatformReadCpuid(&cpuid);
    u32 bits = PlatformInstructionSetsFromCpuid(cpuid);
    s_instrsetBits.store(bits, std::memory_order_relaxed);
    s_instrsetInitialized.exchange(true, std::memory_order_acq_rel);
    ASSERT_TEXT((bits & PLATFORM_MIN_INSTRSETS) == PLATFORM_MIN_INSTRSETS,
                "(s_instrsetBits & PLATFORM_MIN_INSTRSETS) == PLATFORM_MIN_INSTRSETS");
    return bits;
}

u32 PlatformGetCpuCount(u32* logicalOut) {
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    u32 fallback = online > 0 ? u32(online) : 1;
    u32 cores = 0, logical = 0;
    std::string list;
    std::set<u32> cpus;
    if (ReadLine("/sys/devices/system/cpu/online", list) && ReadCpuList(list, cpus)) {
        // A core is one set of hardware threads sharing it.
        std::set<std::string> siblings;
        for (u32 cpu : cpus) {
            std::string base = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
            std::string threads;
            if (!ReadLine(base + "core_cpus_list", threads) &&
                !ReadLine(base + "thread_siblings_list", threads)) {
                siblings.clear();
                break;
            }
            siblings.insert(threads);
        }
        cores = u32(siblings.size());
        logical = cores ? u32(cpus.size()) : 0;
    }
    if (!cores) {
        cores = fallback;
        logical = fallback;
    }
    if (logicalOut)
        *logicalOut = logical;
    return cores;
}

u32 PlatformPopCount(u32 value) {
    return u32(__builtin_popcount(value));
}

bool PlatformModuleAttach(void* instance, u32 reason, void*) {
    if (reason == PLATFORM_PROCESS_ATTACH)
        s_moduleInstance.store(instance);
    return true;
}

void* PlatformGetModuleInstance() {
    return s_moduleInstance.load();
}

u32 LocaleGetRegion() {
    wchar locale[256] = {};
    for (const wchar* name : {u"LC_ALL", u"LC_TELEPHONE", u"LANG"}) {
        if (EnvGetVariable(name, arrsize(locale), locale) && locale[0])
            break;
    }
    // "ll_TT.codeset@modifier"
    std::u16string text = locale;
    size_t underscore = text.find(u'_');
    if (underscore == std::u16string::npos)
        return LOCALE_REGION_OTHER;
    std::u16string territory = text.substr(underscore + 1);
    territory = territory.substr(0, territory.find_first_of(u".@"));
    if (territory == u"US" || territory == u"CA")
        return LOCALE_REGION_NORTH_AMERICA;
    if (territory == u"KR")
        return LOCALE_REGION_KOREA;
    return LOCALE_REGION_OTHER;
}
