// The system's side of the address functions: IPv6 text, the interface list and socket addresses.
#include "Core/Platform/Common/NetAddrSys.h"
#include "Core/Platform/NetAddr.h"
#include "Core/Platform/Posix/SockAddr.h"

#include "Core/Basics/Str.h"

#include <arpa/inet.h>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

bool AddressIpv6FromText(const char* text, NetAddress* out) {
    char address[INET6_ADDRSTRLEN];
    const char* percent = StrChr(text, '%');
    u32 length = percent ? u32(percent - text) : StrLen(text);
    if (!length || length >= sizeof(address))
        return false;
    memcpy(address, text, length);
    address[length] = 0;
    u8 bytes[16];
    if (inet_pton(AF_INET6, address, bytes) != 1)
        return false;
    u32 scope = 0;
    if (percent) {
        const char* s = percent + 1;
        if (!*s)
            return false;
        if (*s >= '0' && *s <= '9') {
            u64 value = 0;
            for (; *s; ++s) {
                if (*s < '0' || *s > '9')
                    return false;
                value = value * 10 + u32(*s - '0');
                if (value > 0xFFFFFFFFu)
                    return false;
            }
            scope = u32(value);
        } else {
            scope = if_nametoindex(s);
            if (!scope)
                return false;
        }
    }
    AddressSetIpv6(bytes, 0, scope, out);
    return true;
}

bool AddressIpv6ToText(const NetAddress& addr, char* dst, u32 dstChars) {
    char text[INET6_ADDRSTRLEN];
    if (!inet_ntop(AF_INET6, AddressGetIpv6Bytes(addr), text, sizeof(text)))
        return false;
    u32 scope = AddressGetScopeId(addr);
    int length = scope ? StrPrintf(dst, dstChars, "%s%%%u", text, scope)
                       : StrPrintf(dst, dstChars, "%s", text);
    return dstChars && u32(length) < dstChars - 1;
}

void AddressCollectLocal(TArray<NetAddress>* out) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return;
    TArray<NetAddress> v6;
    for (ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
        if (!ifa->ifa_addr || !(ifa->ifa_flags & IFF_UP) || (ifa->ifa_flags & IFF_LOOPBACK))
            continue;
        NetAddress addr;
        int family = ifa->ifa_addr->sa_family;
        if (family == AF_INET) {
            if (SockAddrToAddress(ifa->ifa_addr, sizeof(sockaddr_in), &addr)) {
                AddressSetPort(0, &addr);
                out->Add(addr);
            }
        } else if (family == AF_INET6) {
            if (SockAddrToAddress(ifa->ifa_addr, sizeof(sockaddr_in6), &addr)) {
                u8 bytes[16];
                memcpy(bytes, AddressGetIpv6Bytes(addr), 16);
                AddressSetIpv6(bytes, 0, AddressGetScopeId(addr), &addr);  // no flow information
                v6.Add(addr);
            }
        }
    }
    freeifaddrs(list);
    out->Add(v6.Ptr(), v6.Count());
}

socklen_t SockAddrFromAddress(const NetAddress& addr, sockaddr_storage* out) {
    memset(out, 0, sizeof(*out));
    if (AddressIsIpv4(addr)) {
        sockaddr_in* sin = reinterpret_cast<sockaddr_in*>(out);
        sin->sin_family = AF_INET;
        sin->sin_port = htons(u16(AddressGetPort(addr)));
        sin->sin_addr.s_addr = htonl(AddressGetIpv4(addr));
        return sizeof(sockaddr_in);
    }
    if (AddressIsIpv6(addr)) {
        sockaddr_in6* sin6 = reinterpret_cast<sockaddr_in6*>(out);
        sin6->sin6_family = AF_INET6;
        sin6->sin6_port = htons(u16(AddressGetPort(addr)));
        const u8* b = addr.bytes + 4;  // flow information, network order on both sides
        sin6->sin6_flowinfo = htonl((u32(b[0]) << 24) | (u32(b[1]) << 16) | (u32(b[2]) << 8) | b[3]);
        memcpy(sin6->sin6_addr.s6_addr, AddressGetIpv6Bytes(addr), 16);
        sin6->sin6_scope_id = AddressGetScopeId(addr);
        return sizeof(sockaddr_in6);
    }
    return 0;
}

bool SockAddrToAddress(const sockaddr* sa, socklen_t length, NetAddress* out) {
    memset(out->bytes, 0, NET_ADDRESS_BYTES);
    if (sa->sa_family == AF_INET && length >= socklen_t(sizeof(sockaddr_in))) {
        const sockaddr_in* sin = reinterpret_cast<const sockaddr_in*>(sa);
        AddressSetIpv4(ntohl(sin->sin_addr.s_addr), ntohs(sin->sin_port), out);
        return true;
    }
    if (sa->sa_family == AF_INET6 && length >= socklen_t(sizeof(sockaddr_in6))) {
        const sockaddr_in6* sin6 = reinterpret_cast<const sockaddr_in6*>(sa);
        AddressSetIpv6(sin6->sin6_addr.s6_addr, ntohs(sin6->sin6_port), sin6->sin6_scope_id, out);
        u32 flow = ntohl(sin6->sin6_flowinfo);
        out->bytes[4] = u8(flow >> 24);
        out->bytes[5] = u8(flow >> 16);
        out->bytes[6] = u8(flow >> 8);
        out->bytes[7] = u8(flow);
        return true;
    }
    return false;
}
