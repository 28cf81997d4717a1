// Core/Platform/Common/NetAddrSys.h
// What the address functions need of the system, one implementation per platform.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Core/Platform/NetAddr.h"

// An IPv6 text without brackets, optionally with "%scope" (a number or an interface name), as an
// IPv6 NetAddress with port 0. False for anything else.
bool AddressIpv6FromText(const char* text, NetAddress* out);
// The system's text form of an IPv6 address, with "%scope" when the scope id is not 0; false when
// it does not fit or the system cannot write it.
bool AddressIpv6ToText(const NetAddress& addr, char* dst, u32 dstChars);
// Appends the addresses of the interfaces that are up, loopback interfaces left out, port 0,
// IPv4 first; unsorted.
void AddressCollectLocal(TArray<NetAddress>* out);
