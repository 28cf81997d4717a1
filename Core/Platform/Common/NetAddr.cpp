// Network addresses: the 28-byte record's fields, text, classification, comparison and the
// machine's own addresses.
#include "Core/Platform/NetAddr.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Collections/HashKey.h"
#include "Core/Platform/Common/NetAddrSys.h"
#include "Core/Platform/Log.h"

#include <algorithm>
#include <cstring>

namespace {

// Field offsets of the record.
constexpr u32 OFFSET_FAMILY = 0;
constexpr u32 OFFSET_PORT = 2;
constexpr u32 OFFSET_IPV4 = 4;  // IPv6: flow information
constexpr u32 OFFSET_IPV6 = 8;
constexpr u32 OFFSET_SCOPE = 24;
static_assert(OFFSET_SCOPE + 4 == NET_ADDRESS_BYTES);

// The longest IPv6 text inside the brackets.
constexpr u32 IPV6_TEXT_MAX = 53;

u16 GetLe16(const u8* p) {
    return u16(p[0] | (p[1] << 8));
}
void PutLe16(u8* p, u16 v) {
    p[0] = u8(v);
    p[1] = u8(v >> 8);
}
u16 GetBe16(const u8* p) {
    return u16((p[0] << 8) | p[1]);
}
void PutBe16(u8* p, u16 v) {
    p[0] = u8(v >> 8);
    p[1] = u8(v);
}
u32 GetBe32(const u8* p) {
    return (u32(p[0]) << 24) | (u32(p[1]) << 16) | (u32(p[2]) << 8) | u32(p[3]);
}
void PutBe32(u8* p, u32 v) {
    p[0] = u8(v >> 24);
    p[1] = u8(v >> 16);
    p[2] = u8(v >> 8);
    p[3] = u8(v);
}
u32 GetLe32(const u8* p) {
    return u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24);
}
void PutLe32(u8* p, u32 v) {
    p[0] = u8(v);
    p[1] = u8(v >> 8);
    p[2] = u8(v >> 16);
    p[3] = u8(v >> 24);
}

void Clear(NetAddress* addr) {
    memset(addr->bytes, 0, NET_ADDRESS_BYTES);
}

bool IsLoopbackIpv6(const u8* b) {
    for (u32 i = 0; i < 15; ++i) {
        if (b[i])
            return false;
    }
    return b[15] == 1;
}

void LogUnknownFamilyType() {
    LogWrite(LOG_ERROR, "Unrecognized NetAddress in AddressGetType");
}

// ---------------------------------------------------------------------------------------------
// Text
// ---------------------------------------------------------------------------------------------
template <class C>
bool IsDigit(C ch) {
    return ch >= C('0') && ch <= C('9');
}

template <class C>
bool ParseAddress(NetAddress* out, const C* p, u32 defaultPort) {
    while (StrIsSpace(*p))
        ++p;
    if (*p == C('[')) {
        ++p;
        char inner[IPV6_TEXT_MAX + 1];
        u32 length = 0;
        for (; *p && *p != C(']'); ++p) {
            if (length == IPV6_TEXT_MAX || u32(*p) >= 128)
                return false;
            inner[length++] = char(*p);
        }
        if (*p != C(']') || !length)
            return false;
        inner[length] = 0;
        if (!AddressIpv6FromText(inner, out))
            return false;
        ++p;
    } else {
        u32 ip = 0;
        for (u32 part = 0;; ++part) {
            if (part == 4 || !IsDigit(*p))
                return false;
            C* end = nullptr;
            u32 value = StrToUnsigned(p, &end, 0);
            if (end == p || value > 255)
                return false;
            ip |= value << (24 - 8 * part);
            p = end;
            if (*p != C('.'))
                break;
            ++p;
        }
        if (*p && *p != C(':') && !StrIsSpace(*p))
            return false;
        if (!ip)
            return false;
        AddressSetIpv4(ip, 0, out);
    }
    u32 port = defaultPort;
    if (*p == C(':')) {
        ++p;
        if (!IsDigit(*p))
            return false;
        u64 value = 0;
        for (; IsDigit(*p); ++p) {
            value = value * 10 + u32(*p - C('0'));
            if (value > 0xFFFF)
                return false;
        }
        port = u32(value);
    }
    if (*p && !StrIsSpace(*p))
        return false;
    if (port > 0xFFFF)
        return false;
    PutBe16(out->bytes + OFFSET_PORT, u16(port));
    return true;
}

template <class C>
bool FromString(NetAddress* addr, const C* str, u32 defaultPort) {
    ASSERT_TEXT(addr, "addr");
    ASSERT_TEXT(str, "str");
    if (!addr)
        return false;
    Clear(addr);
    if (!str)
        return false;
    NetAddress result = {};
    if (!ParseAddress(&result, str, defaultPort))
        return false;
    *addr = result;
    return true;
}

// The text in ASCII; the callers widen it when needed.
void FormatAddress(const NetAddress& addr, u32 format, char* text, u32 chars, u32 dstChars) {
    const u8* b = addr.bytes;
    switch (AddressGetFamily(addr)) {
        case ADDRESS_FAMILY_IPV4: {
            int length = StrPrintf(text, chars, "%u.%u.%u.%u", u32(b[OFFSET_IPV4]),
                                   u32(b[OFFSET_IPV4 + 1]), u32(b[OFFSET_IPV4 + 2]),
                                   u32(b[OFFSET_IPV4 + 3]));
            if (format == ADDRESS_FORMAT_ADDRESS_PORT) {
                char port[8];
                int portLength = StrPrintf(port, arrsize(port), ":%u", AddressGetPort(addr));
                if (u32(length + portLength) < dstChars)
                    StrCat(text, port, chars);
            }
            return;
        }
        case ADDRESS_FAMILY_IPV6: {
            char inner[ADDRESS_STRING_CHARS];
            if (!AddressIpv6ToText(addr, inner, arrsize(inner))) {
                StrCopy(text, "InvalidAddr v6", chars);
            } else if (format == ADDRESS_FORMAT_ADDRESS_PORT) {
                StrPrintf(text, chars, "[%s]:%u", inner, AddressGetPort(addr));
            } else {
                StrPrintf(text, chars, "[%s]", inner);
            }
            return;
        }
        case ADDRESS_FAMILY_UNSET:
            StrCopy(text, "0.0.0.0", chars);
            return;
        default:
            StrPrintf(text, chars, "InvalidAddr v%s", "?");
            return;
    }
}

template <class C>
void ToString(const NetAddress& addr, u32 dstChars, C* dst, u32 format) {
    ASSERT_TEXT(dst, "str");
    ASSERT_TEXT(format < ADDRESS_FORMATS, "format < ADDRESS_FORMATS");
    if (!dst || !dstChars)
        return;
    char text[ADDRESS_STRING_CHARS];
    FormatAddress(addr, format, text, arrsize(text), dstChars);
    u32 i = 0;
    for (; text[i] && i + 1 < dstChars; ++i)
        dst[i] = C(text[i]);
    dst[i] = 0;
}

// -1, 0 or 1 without the ports.
int OrderCompare(const NetAddress& a, const NetAddress& b) {
    u16 fa = AddressGetFamily(a);
    u16 fb = AddressGetFamily(b);
    if (fa != fb)
        return fa < fb ? -1 : 1;
    int r;
    if (fa == ADDRESS_FAMILY_IPV4) {
        u32 ia = GetBe32(a.bytes + OFFSET_IPV4);
        u32 ib = GetBe32(b.bytes + OFFSET_IPV4);
        r = ia < ib ? -1 : ia > ib ? 1 : 0;
    } else if (fa == ADDRESS_FAMILY_IPV6) {
        r = memcmp(a.bytes + OFFSET_IPV6, b.bytes + OFFSET_IPV6, 16);
    } else {
        r = memcmp(a.bytes, b.bytes, NET_ADDRESS_BYTES);
    }
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

bool PortsMatch(const NetAddress& a, const NetAddress& b) {
    u32 pa = AddressGetPort(a);
    u32 pb = AddressGetPort(b);
    return !pa || !pb || pa == pb;
}

// The order of the local list: the type, with IPv6 unique-local as 1 and other IPv6 addresses
// that are not loopback or link-local as public.
u32 LocalSortType(const NetAddress& addr) {
    if (AddressGetFamily(addr) != ADDRESS_FAMILY_IPV6)
        return AddressGetType(addr);
    const u8* b = addr.bytes + OFFSET_IPV6;
    if (b[0] == 0xFE && b[1] >= 0x80)
        return ADDRESS_TYPE_LINK_LOCAL;
    if (b[0] == 0xFC || b[0] == 0xFD)
        return ADDRESS_TYPE_PRIVATE_10;
    if (IsLoopbackIpv6(b))
        return ADDRESS_TYPE_LOOPBACK;
    return ADDRESS_TYPE_PUBLIC;
}

}  // namespace

// =============================================================================================
// Fields
// =============================================================================================
u16 AddressGetFamily(const NetAddress& addr) {
    return GetLe16(addr.bytes + OFFSET_FAMILY);
}

u32 AddressGetScopeId(const NetAddress& addr) {
    return GetLe32(addr.bytes + OFFSET_SCOPE);
}

const u8* AddressGetIpv6Bytes(const NetAddress& addr) {
    return addr.bytes + OFFSET_IPV6;
}

void AddressSetIpv4(u32 hostAddress, u32 port, NetAddress* addr) {
    ASSERT_TEXT(port <= 0xFFFF, "port <= 0xFFFF");
    Clear(addr);
    PutLe16(addr->bytes + OFFSET_FAMILY, ADDRESS_FAMILY_IPV4);
    PutBe16(addr->bytes + OFFSET_PORT, u16(port));
    PutBe32(addr->bytes + OFFSET_IPV4, hostAddress);
}

void AddressSetIpv6(const u8* address16, u32 port, u32 scopeId, NetAddress* addr) {
    ASSERT_TEXT(port <= 0xFFFF, "port <= 0xFFFF");
    u8 copy[16];
    memcpy(copy, address16, 16);  // address16 may lie inside addr
    Clear(addr);
    PutLe16(addr->bytes + OFFSET_FAMILY, ADDRESS_FAMILY_IPV6);
    PutBe16(addr->bytes + OFFSET_PORT, u16(port));
    memcpy(addr->bytes + OFFSET_IPV6, copy, 16);
    PutLe32(addr->bytes + OFFSET_SCOPE, scopeId);
}

// =============================================================================================
// Text
// =============================================================================================
bool StrIsSpace(char ch) {
    return ch == ' ' || (ch >= 9 && ch <= 13);
}

bool StrIsSpace(wchar ch) {
    return ch == u' ' || (ch >= 9 && ch <= 13);
}

bool AddressFromString(NetAddress* addr, const char* str, u32 defaultPort) {
    return FromString(addr, str, defaultPort);
}

bool AddressFromString(NetAddress* addr, const wchar* str, u32 defaultPort) {
    return FromString(addr, str, defaultPort);
}

void AddressToString(const NetAddress& addr, u32 dstChars, char* dst, u32 format) {
    ToString(addr, dstChars, dst, format);
}

void AddressToString(const NetAddress& addr, u32 dstChars, wchar* dst, u32 format) {
    ToString(addr, dstChars, dst, format);
}

// =============================================================================================
// Classification and conversion
// =============================================================================================
bool AddressIsIpv4(const NetAddress& addr) {
    return AddressGetFamily(addr) == ADDRESS_FAMILY_IPV4;
}

bool AddressIsIpv6(const NetAddress& addr) {
    return AddressGetFamily(addr) == ADDRESS_FAMILY_IPV6;
}

bool AddressIsIpv4Mapped(const NetAddress& addr) {
    if (!AddressIsIpv6(addr))
        return false;
    const u8* b = addr.bytes + OFFSET_IPV6;
    for (u32 i = 0; i < 10; ++i) {
        if (b[i])
            return false;
    }
    return b[10] == 0xFF && b[11] == 0xFF;
}

bool AddressIsUnset(const NetAddress& addr) {
    return AddressGetFamily(addr) == ADDRESS_FAMILY_UNSET;
}

u32 AddressGetIpv4(const NetAddress& addr) {
    switch (AddressGetFamily(addr)) {
        case ADDRESS_FAMILY_IPV4:
            return GetBe32(addr.bytes + OFFSET_IPV4);
        case ADDRESS_FAMILY_IPV6:
            if (AddressIsIpv4Mapped(addr))
                return GetBe32(addr.bytes + OFFSET_IPV6 + 12);
            LogWrite(LOG_ERROR, "Cannot convert IPv6 address to IPv4!");
            return 0;
        default:
            return 0;
    }
}

void AddressToIpv4Form(NetAddress* out, const NetAddress& addr) {
    if (!AddressIsIpv4Mapped(addr)) {
        *out = addr;
        return;
    }
    u32 ip = GetBe32(addr.bytes + OFFSET_IPV6 + 12);
    u32 port = AddressGetPort(addr);
    AddressSetIpv4(ip, port, out);
}

u32 AddressGetPort(const NetAddress& addr) {
    return GetBe16(addr.bytes + OFFSET_PORT);
}

void AddressSetPort(u32 port, NetAddress* addr) {
    ASSERT_TEXT(port <= 0xFFFF, "port <= 0xFFFF");
    switch (AddressGetFamily(*addr)) {
        case ADDRESS_FAMILY_UNSET:
            PutLe16(addr->bytes + OFFSET_FAMILY, ADDRESS_FAMILY_IPV4);
            [[fallthrough]];
        case ADDRESS_FAMILY_IPV4:
        case ADDRESS_FAMILY_IPV6:
            PutBe16(addr->bytes + OFFSET_PORT, u16(port));
            return;
        default:
            LogWrite(LOG_ERROR, "Failed to set port number, unrecognized NetAddress contents!");
            return;
    }
}

EAddressType AddressGetType(const NetAddress& addr) {
    NetAddress a;
    AddressToIpv4Form(&a, addr);
    switch (AddressGetFamily(a)) {
        case ADDRESS_FAMILY_IPV4: {
            u32 ip = GetBe32(a.bytes + OFFSET_IPV4);
            if ((ip >> 24) == 10)
                return ADDRESS_TYPE_PRIVATE_10;
            if ((ip & 0xFFF00000u) == 0xAC100000u)
                return ADDRESS_TYPE_PRIVATE_172;
            if ((ip & 0xFFFF0000u) == 0xC0A80000u)
                return ADDRESS_TYPE_PRIVATE_192;
            if ((ip & 0xFFFFFF00u) == 0x7F000000u)
                return ADDRESS_TYPE_LOOPBACK;
            if ((ip & 0xFFFF0000u) == 0xA9FE0000u)
                return ADDRESS_TYPE_LINK_LOCAL;
            return ADDRESS_TYPE_PUBLIC;
        }
        case ADDRESS_FAMILY_IPV6: {
            const u8* b = a.bytes + OFFSET_IPV6;
            if (b[0] == 0xFE && b[1] >= 0x80)
                return ADDRESS_TYPE_LINK_LOCAL;
            if (b[0] == 0xFC || b[0] == 0xFD)
                return ADDRESS_TYPE_PRIVATE_192;
            if (IsLoopbackIpv6(b))
                return ADDRESS_TYPE_LOOPBACK;
            return ADDRESS_TYPE_PUBLIC;
        }
        default:
            LogUnknownFamilyType();
            return ADDRESS_TYPE_PUBLIC;
    }
}

bool AddressIsPublic(const NetAddress& addr) {
    return AddressGetType(addr) == ADDRESS_TYPE_PUBLIC;
}

void AddressGetNetwork(NetAddress* out, const NetAddress& addr) {
    NetAddress a;
    AddressToIpv4Form(&a, addr);
    switch (AddressGetFamily(a)) {
        case ADDRESS_FAMILY_IPV4:
            AddressSetIpv4(GetBe32(a.bytes + OFFSET_IPV4) & 0xFFFFFF00u, 0, out);
            return;
        case ADDRESS_FAMILY_IPV6: {
            u8 prefix[16] = {};
            memcpy(prefix, a.bytes + OFFSET_IPV6, 8);
            AddressSetIpv6(prefix, 0, 0, out);
            return;
        }
        case ADDRESS_FAMILY_UNSET:
            Clear(out);
            return;
        default:
            LogWrite(LOG_ERROR, "Unrecognized IP address version");
            Clear(out);
            return;
    }
}

namespace {

void AddressOffset(NetAddress* out, const NetAddress& addr, u32 n, bool add) {
    switch (AddressGetFamily(addr)) {
        case ADDRESS_FAMILY_IPV4: {
            u32 ip = GetBe32(addr.bytes + OFFSET_IPV4);
            *out = addr;
            PutBe32(out->bytes + OFFSET_IPV4, add ? ip + n : ip - n);
            return;
        }
        case ADDRESS_FAMILY_IPV6: {
            u16 group = GetBe16(addr.bytes + OFFSET_IPV6 + 14);
            *out = addr;
            PutBe16(out->bytes + OFFSET_IPV6 + 14, u16(add ? group + n : group - n));
            return;
        }
        default:
            Clear(out);
            return;
    }
}

}  // namespace

void AddressAdd(NetAddress* out, const NetAddress& addr, u32 n) {
    AddressOffset(out, addr, n, true);
}

void AddressSubtract(NetAddress* out, const NetAddress& addr, u32 n) {
    AddressOffset(out, addr, n, false);
}

// =============================================================================================
// Comparison
// =============================================================================================
bool AddressEqual(const NetAddress& a, const NetAddress& b) {
    NetAddress ma, mb;
    AddressToIpv4Form(&ma, a);
    AddressToIpv4Form(&mb, b);
    u16 family = AddressGetFamily(ma);
    if (family != AddressGetFamily(mb))
        return false;
    switch (family) {
        case ADDRESS_FAMILY_UNSET:
            return true;
        case ADDRESS_FAMILY_IPV4:
            return GetBe32(ma.bytes + OFFSET_IPV4) == GetBe32(mb.bytes + OFFSET_IPV4) &&
                   PortsMatch(ma, mb);
        case ADDRESS_FAMILY_IPV6:
            return !memcmp(ma.bytes + OFFSET_IPV6, mb.bytes + OFFSET_IPV6, 16) &&
                   PortsMatch(ma, mb);
        default:
            return !memcmp(ma.bytes, mb.bytes, NET_ADDRESS_BYTES);
    }
}

bool AddressLess(const NetAddress& a, const NetAddress& b) {
    return OrderCompare(a, b) < 0;
}

bool AddressGreater(const NetAddress& a, const NetAddress& b) {
    return OrderCompare(a, b) > 0;
}

int AddressCompare(const NetAddress& a, const NetAddress& b) {
    int r = OrderCompare(a, b);
    if (r)
        return r;
    return int(AddressGetPort(a)) - int(AddressGetPort(b));
}

bool AddressLessOrEqual(const NetAddress& a, const NetAddress& b) {
    return AddressCompare(a, b) <= 0;
}

u32 AddressHash(const NetAddress& addr) {
    return HashBytes(addr.bytes, NET_ADDRESS_BYTES);
}

u32 AddressGetSockAddrLength(const NetAddress& addr) {
    return AddressIsIpv4(addr) ? 16 : 28;
}

// =============================================================================================
// The machine's addresses
// =============================================================================================
void AddressSortLocalList(TArray<NetAddress>* addrs) {
    std::sort(addrs->begin(), addrs->end(), [](const NetAddress& a, const NetAddress& b) {
        u32 ta = LocalSortType(a);
        u32 tb = LocalSortType(b);
        if (ta != tb)
            return ta < tb;
        return memcmp(a.bytes, b.bytes, NET_ADDRESS_BYTES) < 0;
    });
}

void AddressGetLocalList(TArray<NetAddress>* addrs) {
    ASSERT_TEXT(addrs, "addrs");
    if (!addrs)
        return;
    TArray<NetAddress> found;
    AddressCollectLocal(&found);
    AddressSortLocalList(&found);
    if (!found.Count()) {
        NetAddress loopback;
        AddressSetIpv4(0x7F000001, 0, &loopback);
        found.Add(loopback);
    }
    addrs->Add(found.Ptr(), found.Count());
}

u32 AddressGetLocal(u32 count, NetAddress* dest) {
    ASSERT_TEXT(count, "count");
    ASSERT_TEXT(dest, "destAddresses");
    if (!count || !dest)
        return 0;
    TArray<NetAddress> list;
    AddressGetLocalList(&list);
    u32 n = std::min(count, list.Count());
    for (u32 i = 0; i < n; ++i)
        dest[i] = list[i];
    return n;
}

void AddressGetLoopbackList(u32 port, TArray<NetAddress>* addrs) {
    ASSERT_TEXT(addrs, "addrs");
    if (!addrs)
        return;
    addrs->Clear();
    NetAddress addr;
    AddressSetIpv4(0x7F000001, port, &addr);
    addrs->Add(addr);
    static const u8 s_loopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    AddressSetIpv6(s_loopback6, port, 0, &addr);
    addrs->Add(addr);
}
