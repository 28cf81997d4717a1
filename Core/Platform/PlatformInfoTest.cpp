#include "Core/Platform/PlatformInfo.h"

#include "Testing/Testing.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// Leaf 1 bits of the chain.
constexpr u32 EDX_MMX = 1u << 23, EDX_SSE = 1u << 25, EDX_SSE2 = 1u << 26;
constexpr u32 ECX_SSE3 = 1u << 0, ECX_SSSE3 = 1u << 9, ECX_FMA = 1u << 12, ECX_SSE41 = 1u << 19,
              ECX_SSE42 = 1u << 20, ECX_POPCNT = 1u << 23, ECX_AES = 1u << 25,
              ECX_OSXSAVE = 1u << 27, ECX_AVX = 1u << 28, ECX_F16C = 1u << 29;
constexpr u32 ALL_EDX = EDX_MMX | EDX_SSE | EDX_SSE2;
constexpr u32 ALL_ECX = ECX_SSE3 | ECX_SSSE3 | ECX_FMA | ECX_SSE41 | ECX_SSE42 | ECX_POPCNT |
                        ECX_AES | ECX_OSXSAVE | ECX_AVX | ECX_F16C;
constexpr u32 CHAIN = 0x1 | 0x2 | 0x4 | 0x8 | 0x40 | 0x100 | 0x200 | 0x400 | 0x1000 | 0x2000 |
                      0x4000 | 0x8000 | 0x10000;

PlatformCpuid MakeCpuid(const char* vendor, u32 ecx, u32 edx) {
    PlatformCpuid c = {};
    c.maxLeaf = 7;
    strcpy(c.vendor, vendor);
    c.leaf1Ecx = ecx;
    c.leaf1Edx = edx;
    c.leaf7Ebx = 1u << 5;  // AVX2
    c.xcr0 = 0x7;
    c.maxExtLeaf = 0x80000008;
    c.ext1Edx = (1u << 31) | (1u << 30);          // 3DNow!, extended 3DNow!
    c.ext1Ecx = (1u << 6) | (1u << 11) | (1u << 16);  // SSE4a, XOP, FMA4
    return c;
}

TEST(PlatformInstructionSets, ChainStopsAtTheFirstMissingFeature) {
    const struct {
        const char* what;
        PlatformCpuid cpuid;
        u32 expected;
    } cases[] = {
        {"everything, Intel", MakeCpuid("GenuineIntel", ALL_ECX, ALL_EDX), CHAIN | 0x40000},
        {"everything, AMD", MakeCpuid("AuthenticAMD", ALL_ECX, ALL_EDX), 0x7FFFF},
        {"no POPCNT: AES and the rest go too",
         MakeCpuid("GenuineIntel", ALL_ECX & ~ECX_POPCNT, ALL_EDX), 0x1 | 0x2 | 0x4 | 0x8 | 0x40 |
                                                                        0x100 | 0x200},
        {"no AES: the chain goes on", MakeCpuid("GenuineIntel", ALL_ECX & ~ECX_AES, ALL_EDX),
         (CHAIN & ~0x1000u) | 0x40000},
        {"no SSE3", MakeCpuid("GenuineIntel", ALL_ECX & ~ECX_SSE3, ALL_EDX), 0x7},
        {"no MMX", MakeCpuid("GenuineIntel", ALL_ECX, ALL_EDX & ~EDX_MMX), 0},
        {"no SSSE3 but SSE4.1", MakeCpuid("GenuineIntel", ALL_ECX & ~ECX_SSSE3, ALL_EDX), 0xF},
        {"no FMA3: no AVX2", MakeCpuid("GenuineIntel", ALL_ECX & ~ECX_FMA, ALL_EDX),
         CHAIN & ~0x10000u},
        {"no AVX on AMD: no FMA4", MakeCpuid("AuthenticAMD", ALL_ECX & ~ECX_AVX, ALL_EDX),
         (CHAIN & ~(0x4000u | 0x8000u | 0x10000u)) | 0x10 | 0x20 | 0x80 | 0x800},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlatformInstructionSetsFromCpuid(c.cpuid), c.expected) << c.what;

    // AVX2 needs the OS to save XMM and YMM state, and leaf 7.
    PlatformCpuid noYmm = MakeCpuid("GenuineIntel", ALL_ECX, ALL_EDX);
    noYmm.xcr0 = 0x3;
    EXPECT_EQ(PlatformInstructionSetsFromCpuid(noYmm), CHAIN);
    PlatformCpuid noLeaf7 = MakeCpuid("GenuineIntel", ALL_ECX, ALL_EDX);
    noLeaf7.maxLeaf = 6;
    EXPECT_EQ(PlatformInstructionSetsFromCpuid(noLeaf7), CHAIN);
    // The AMD bits need the extended leaf.
    PlatformCpuid noExt = MakeCpuid("AuthenticAMD", ALL_ECX, ALL_EDX);
    noExt.maxExtLeaf = 0x80000000;
    EXPECT_EQ(PlatformInstructionSetsFromCpuid(noExt), CHAIN | 0x40000);
    PlatformCpuid none = {};
    EXPECT_EQ(PlatformInstructionSetsFromCpuid(none), 0u);
}

std::set<std::string> CpuinfoFlags() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    std::set<std::string> flags;
    while (std::getline(in, line)) {
        if (line.rfind("flags", 0) == 0) {
            std::istringstream words(line.substr(line.find(':') + 1));
            std::string w;
            while (words >> w)
                flags.insert(w);
            break;
        }
    }
    return flags;
}

TEST(PlatformInstructionSets, AgreesWithTheKernelsFlags) {
    const std::set<std::string> flags = CpuinfoFlags();
    if (flags.empty())
        GTEST_SKIP() << "no /proc/cpuinfo flags";
    // The chain as the kernel reports it; OSXSAVE is shown as the OS's xsave support.
    const struct {
        u32 bit;
        const char* flag;
        bool stops;
    } chain[] = {
        {0x1, "mmx", true},      {0x2, "sse", true},      {0x4, "sse2", true},
        {0x8, "pni", true},      {0x40, "ssse3", true},   {0x100, "sse4_1", true},
        {0x200, "sse4_2", true}, {0x400, "popcnt", true}, {0x1000, "aes", false},
        {0x2000, "xsave", true}, {0x4000, "avx", true},   {0x8000, "f16c", true},
        {0x10000, "fma", true},
    };
    u32 expected = 0;
    for (const auto& f : chain) {
        if (flags.count(f.flag))
            expected |= f.bit;
        else if (f.stops)
            break;
    }
    if ((expected & 0x10000) && flags.count("avx2"))
        expected |= 0x40000;
    const u32 bits = PlatformGetInstructionSets();
    EXPECT_EQ(bits & (CHAIN | 0x40000), expected);
    EXPECT_EQ(bits & PLATFORM_MIN_INSTRSETS, PLATFORM_MIN_INSTRSETS);
    EXPECT_EQ(PlatformGetInstructionSets(), bits);
}

TEST(PlatformGetCpuCount, MatchesTheSystemsCounts) {
    u32 logical = 0;
    const u32 cores = PlatformGetCpuCount(&logical);
    EXPECT_EQ(logical, u32(sysconf(_SC_NPROCESSORS_ONLN)));
    EXPECT_GE(cores, 1u);
    EXPECT_LE(cores, logical);
    EXPECT_EQ(PlatformGetCpuCount(nullptr), cores);

    // Distinct (package, core) pairs, where the kernel shows them.
    std::ifstream in("/proc/cpuinfo");
    std::string line, package;
    std::set<std::string> pairs;
    while (std::getline(in, line)) {
        if (line.rfind("physical id", 0) == 0)
            package = line.substr(line.find(':') + 1);
        else if (line.rfind("core id", 0) == 0)
            pairs.insert(package + "/" + line.substr(line.find(':') + 1));
    }
    if (!pairs.empty()) {
        EXPECT_EQ(cores, pairs.size());
    }
}

TEST(PlatformPopCount, CountsSetBits) {
    const u32 values[] = {0, 1, 0x80000000u, 0xFFFFFFFFu, 0x55555555u, 0x12345678u, 0xF0F0F00Fu};
    for (u32 v : values)
        EXPECT_EQ(PlatformPopCount(v), u32(std::popcount(v))) << v;
    u32 x = 0x9E3779B9u;
    for (int i = 0; i < 1000; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        ASSERT_EQ(PlatformPopCount(x), u32(std::popcount(x)));
    }
}

TEST(PlatformModuleAttach, RecordsTheInstanceOnProcessAttachOnly) {
    int a = 0, b = 0;
    EXPECT_TRUE(PlatformModuleAttach(&a, PLATFORM_PROCESS_ATTACH, nullptr));
    EXPECT_EQ(PlatformGetModuleInstance(), &a);
    EXPECT_TRUE(PlatformModuleAttach(&b, 0, nullptr));  // process detach
    EXPECT_TRUE(PlatformModuleAttach(&b, 2, nullptr));  // thread attach
    EXPECT_EQ(PlatformGetModuleInstance(), &a);
}

TEST(LocaleGetRegion, FromTheTerritoryOfTheLocale) {
    const struct {
        const char* lcAll;
        const char* lcTelephone;
        const char* lang;
        u32 expected;
    } cases[] = {
        {"en_US.UTF-8", nullptr, nullptr, LOCALE_REGION_NORTH_AMERICA},
        {"fr_CA", nullptr, nullptr, LOCALE_REGION_NORTH_AMERICA},
        {"ko_KR.UTF-8", nullptr, nullptr, LOCALE_REGION_KOREA},
        {"de_DE@euro", nullptr, nullptr, LOCALE_REGION_OTHER},
        {"en_GB.UTF-8", nullptr, "ko_KR", LOCALE_REGION_OTHER},  // LC_ALL decides
        {"C", nullptr, "en_US", LOCALE_REGION_OTHER},
        {"", nullptr, "ko_KR.eucKR", LOCALE_REGION_KOREA},  // an empty variable is unset
        {nullptr, "en_US", "ko_KR", LOCALE_REGION_NORTH_AMERICA},
        {nullptr, nullptr, "es_US.UTF-8", LOCALE_REGION_NORTH_AMERICA},
        {nullptr, nullptr, nullptr, LOCALE_REGION_OTHER},
        {nullptr, nullptr, "ko", LOCALE_REGION_OTHER},
    };
    for (const auto& c : cases) {
        Testing::CEnvVar all("LC_ALL", c.lcAll), telephone("LC_TELEPHONE", c.lcTelephone),
            lang("LANG", c.lang);
        EXPECT_EQ(LocaleGetRegion(), c.expected)
            << (c.lcAll ? c.lcAll : "-") << " " << (c.lcTelephone ? c.lcTelephone : "-") << " "
            << (c.lang ? c.lang : "-");
    }
}

}  // namespace
