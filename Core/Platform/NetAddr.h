// Core/Platform/NetAddr.h
// NetAddress: an IPv4 or IPv6 endpoint as a 28-byte record, laid out as the socket addresses of
// the wire and of saved records:
//
//   offset  width  field
//    0      u16    family, little-endian: 0 unset, 2 IPv4, 23 IPv6
//    2      u16    port, network byte order
//    4      u32    IPv4: the address, network byte order; IPv6: flow information (as on the wire)
//    8      16     IPv6: the address (IPv4: zero)
//   24      u32    IPv6: scope id, little-endian (IPv4: zero)
//
// The record is only ever read and written through the functions here, byte by byte, so it means
// the same on every machine. A zero record is unset. An IPv6 address ::ffff:a.b.c.d is IPv4-mapped:
// comparisons, classification and the IPv4 accessors treat it as a.b.c.d.
//
// Everything here is reentrant; none of it blocks except AddressGetLocalList / AddressGetLocal,
// which ask the system for the machine's interfaces. Malformed text fails with a result; unknown
// families are logged (severity Error) and answered with a neutral value.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"

constexpr u32 NET_ADDRESS_BYTES = 28;

struct NetAddress {
    u8 bytes[NET_ADDRESS_BYTES];
};
static_assert(sizeof(NetAddress) == NET_ADDRESS_BYTES);

enum : u16 {
    ADDRESS_FAMILY_UNSET = 0,
    ADDRESS_FAMILY_IPV4 = 2,
    ADDRESS_FAMILY_IPV6 = 23,
};

enum EAddressType : u32 {
    ADDRESS_TYPE_PUBLIC = 0,
    ADDRESS_TYPE_PRIVATE_10 = 1,   // 10.0.0.0/8
    ADDRESS_TYPE_PRIVATE_172 = 2,  // 172.16.0.0/12
    ADDRESS_TYPE_PRIVATE_192 = 3,  // 192.168.0.0/16; IPv6 unique local (fc00::/7)
    ADDRESS_TYPE_LOOPBACK = 4,     // 127.0.0.0/24, ::1
    ADDRESS_TYPE_LINK_LOCAL = 5,   // 169.254.0.0/16, fe80::/9 and above
};

// Formats of AddressToString.
enum : u32 {
    ADDRESS_FORMAT_ADDRESS = 0,       // the address alone
    ADDRESS_FORMAT_ADDRESS_PORT = 1,  // the address and the port
    ADDRESS_FORMATS = 2,
};

// Longest text AddressToString writes, terminator included ("[" IPv6 "%" scope "]:" port).
constexpr u32 ADDRESS_STRING_CHARS = 72;

// ---------------------------------------------------------------------------------------------
// Fields
// ---------------------------------------------------------------------------------------------
u16 AddressGetFamily(const NetAddress& addr);
u32 AddressGetScopeId(const NetAddress& addr);
// The 16 address bytes of an IPv6 address (meaningless for other families).
const u8* AddressGetIpv6Bytes(const NetAddress& addr);

// Clears addr and sets an IPv4 address and port, both given in host order.
void AddressSetIpv4(u32 hostAddress, u32 port, NetAddress* addr);
// Clears addr and sets an IPv6 address (16 bytes, network order), port (host order) and scope id.
void AddressSetIpv6(const u8* address16, u32 port, u32 scopeId, NetAddress* addr);

// ---------------------------------------------------------------------------------------------
// Text
// ---------------------------------------------------------------------------------------------
// Accepts "a.b.c.d" (one to four numbers below 256, each decimal, 0x hexadecimal or 0 octal;
// missing trailing parts are 0) or "[ipv6]", either followed by ":port" and leading white space
// allowed. Without a port, defaultPort is used. A port above 65535 (given or default), malformed
// text or the IPv4 address 0.0.0.0 fails: addr is cleared and the result is false.
// Asserts "addr" and "str". The wide form takes ASCII text only.
bool AddressFromString(NetAddress* addr, const char* str, u32 defaultPort);
bool AddressFromString(NetAddress* addr, const wchar* str, u32 defaultPort);

// IPv4: "a.b.c.d", with format 1 ":port" when there is room for it. IPv6: "[text]" in the
// system's form, with format 1 followed by ":port". Unset gives "0.0.0.0", an unknown family
// "InvalidAddr v?", an IPv6 address the system cannot write "InvalidAddr v6". Text is cut to
// dstChars. Asserts "str" and "format < ADDRESS_FORMATS".
void AddressToString(const NetAddress& addr, u32 dstChars, char* dst, u32 format);
void AddressToString(const NetAddress& addr, u32 dstChars, wchar* dst, u32 format);

// ---------------------------------------------------------------------------------------------
// Classification and conversion
// ---------------------------------------------------------------------------------------------
bool AddressIsIpv4(const NetAddress& addr);
bool AddressIsIpv6(const NetAddress& addr);
bool AddressIsIpv4Mapped(const NetAddress& addr);
bool AddressIsUnset(const NetAddress& addr);

// The IPv4 address in host order (the embedded one of an IPv4-mapped address); another IPv6
// address logs "Cannot convert IPv6 address to IPv4!" and gives 0, as does unset.
u32 AddressGetIpv4(const NetAddress& addr);
// An IPv4-mapped address as an IPv4 address with the same port; anything else copied.
void AddressToIpv4Form(NetAddress* out, const NetAddress& addr);

// Ports in host order. Setting the port of an unset address makes it IPv4; another family logs
// "Failed to set port number, unrecognized NetAddress contents!".
u32 AddressGetPort(const NetAddress& addr);
void AddressSetPort(u32 port, NetAddress* addr);

// An unknown family (unset included) logs "Unrecognized NetAddress in AddressGetType" and gives
// public; AddressIsPublic answers true for it.
EAddressType AddressGetType(const NetAddress& addr);
bool AddressIsPublic(const NetAddress& addr);

// IPv4 (or mapped): the address with its last byte cleared, port 0. IPv6: the first eight bytes,
// the rest and the port cleared. Unset gives unset; another family logs "Unrecognized IP address
// version" and gives unset.
void AddressGetNetwork(NetAddress* out, const NetAddress& addr);
// IPv4: the address plus / minus n modulo 2^32; IPv6: the last 16-bit group plus / minus n modulo
// 2^16; the port is kept. Other families give unset.
void AddressAdd(NetAddress* out, const NetAddress& addr, u32 n);
void AddressSubtract(NetAddress* out, const NetAddress& addr, u32 n);

// ---------------------------------------------------------------------------------------------
// Comparison
// ---------------------------------------------------------------------------------------------
// IPv4-mapped operands are converted first; different families are unequal; a port of 0 on either
// side matches any port; unknown families compare all 28 bytes.
bool AddressEqual(const NetAddress& a, const NetAddress& b);
// The ordering without ports: family, then the IPv4 address (host order) or the IPv6 bytes, else
// all 28 bytes.
bool AddressLess(const NetAddress& a, const NetAddress& b);
bool AddressGreater(const NetAddress& a, const NetAddress& b);
// Negative, 0 or positive: the ordering above, then the ports.
int AddressCompare(const NetAddress& a, const NetAddress& b);
bool AddressLessOrEqual(const NetAddress& a, const NetAddress& b);
// The byte hash (HashBytes) of the 28 bytes.
u32 AddressHash(const NetAddress& addr);
// The size of the system's socket address for it: 16 for IPv4, 28 otherwise.
u32 AddressGetSockAddrLength(const NetAddress& addr);

// ---------------------------------------------------------------------------------------------
// The machine's addresses
// ---------------------------------------------------------------------------------------------
// Appends the addresses of the machine's interfaces that are up, loopback interfaces left out,
// port 0, ordered by type (public first, then 1 to 5; for the order an IPv6 unique-local address
// counts as 1 and any other IPv6 address that is not loopback or link-local as public), then by
// the 28 bytes. When there is none, 127.0.0.1 is appended. Asserts "addrs".
void AddressGetLocalList(TArray<NetAddress>* addrs);
// Copies at most count of those into dest; returns how many. Asserts "count" and
// "destAddresses".
u32 AddressGetLocal(u32 count, NetAddress* dest);
// Replaces the array's contents by 127.0.0.1 and ::1 with the port.
void AddressGetLoopbackList(u32 port, TArray<NetAddress>* addrs);
// Sorts addresses into the order of AddressGetLocalList.
void AddressSortLocalList(TArray<NetAddress>* addrs);

// A space or one of the characters 9 to 13.
bool StrIsSpace(char ch);
bool StrIsSpace(wchar ch);
