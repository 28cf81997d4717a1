// Services/DnsName/DnsName.cpp
#include "Services/DnsName/DnsName.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"

namespace {

const char* const s_defaultBases[DNSBASE_SETS][DNSBASES] = {
    {"ov2.example.com", "ov2.example.net"},
    {"region1.ov2.example.com", "region1.ov2.example.net"},
    {"region2.ov2.example.com", "region2.ov2.example.net"},
};

struct CBases {
    char domain[DNSBASE_SETS][DNSBASES][DNSBASE_CHARS];
    CBases() { Reset(); }
    void Reset() {
        for (u32 set = 0; set < DNSBASE_SETS; ++set) {
            for (u32 base = 0; base < DNSBASES; ++base)
                StrCopy(domain[set][base], s_defaultBases[set][base], DNSBASE_CHARS);
        }
    }
};
// Built on first use, so a static initialiser elsewhere may already build names.
CBases& Bases() {
    static CBases s_bases;
    return s_bases;
}

bool CheckArgs(u32 dnsBase, const void* service, u32 destChars, const void* dest) {
    ASSERT_TEXT(dnsBase < DNSBASES, "static_cast<unsigned>(dnsBase) < DNSBASES");
    ASSERT(service);
    ASSERT(dest);
    return dnsBase < DNSBASES && service && dest && destChars;
}

template <class C>
int Build(u32 set, u32 dnsBase, const C* service, u32 number, u32 programId, u32 destChars,
          C* dest) {
    if (!CheckArgs(dnsBase, service, destChars, dest)) {
        if (dest && destChars)
            dest[0] = 0;
        return 0;
    }
    const char* base = Bases().domain[set][dnsBase];
    if constexpr (sizeof(C) == 1) {
        if (number)
            return StrPrintf(dest, destChars, "%s%u.%u.%s.", service, number, programId, base);
        return StrPrintf(dest, destChars, "%s.%u.%s.", service, programId, base);
    } else {
        if (number)
            return StrPrintf(dest, destChars, u"%s%u.%u.%S.", service, number, programId, base);
        return StrPrintf(dest, destChars, u"%s.%u.%S.", service, programId, base);
    }
}

}  // namespace

int DnsNameBuild(u32 dnsBase, const wchar* service, u32 number, u32 programId, u32 destChars,
                 wchar* dest) {
    return Build(0, dnsBase, service, number, programId, destChars, dest);
}

int DnsNameBuildA(u32 dnsBase, const char* service, u32 number, u32 programId, u32 destChars,
                  char* dest) {
    return Build(0, dnsBase, service, number, programId, destChars, dest);
}

int DnsNameBuildRegionA(u32 dnsBase, const char* service, u32 number, u32 programId,
                        u32 destChars, char* dest) {
    u32 set = 0;
    if (programId == 111)
        set = 2;
    else if (programId == 112 || programId == 113)
        set = 1;
    return Build(set, dnsBase, service, number, programId, destChars, dest);
}

void DnsNameSetBase(u32 set, u32 dnsBase, const char* domain) {
    ASSERT(set < DNSBASE_SETS);
    ASSERT_TEXT(dnsBase < DNSBASES, "static_cast<unsigned>(dnsBase) < DNSBASES");
    ASSERT(domain);
    ASSERT(domain && StrLen(domain) < DNSBASE_CHARS);
    if (set >= DNSBASE_SETS || dnsBase >= DNSBASES || !domain)
        return;
    StrCopy(Bases().domain[set][dnsBase], domain, DNSBASE_CHARS);
}

const char* DnsNameGetBase(u32 set, u32 dnsBase) {
    ASSERT(set < DNSBASE_SETS);
    ASSERT_TEXT(dnsBase < DNSBASES, "static_cast<unsigned>(dnsBase) < DNSBASES");
    if (set >= DNSBASE_SETS || dnsBase >= DNSBASES)
        return "";
    return Bases().domain[set][dnsBase];
}

void DnsNameResetBases() {
    Bases().Reset();
}
