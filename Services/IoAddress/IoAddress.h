// Services/IoAddress/IoAddress.h
// Host-name lookups of the message service, cancelled by their owner's procedure, and the
// numeric address forms the network client reads from its command line.
//
// Rules
// - IoAddressLookup answers a numeric address at once, inside the call; any other name is
//   resolved by the platform's "AddressLookup" thread and answered on a pool thread. Every
//   lookup's procedure is called exactly once: with the addresses, or with none when the name
//   did not resolve or the lookup was cancelled.
// - The procedure runs outside the service's lock; it may start and cancel lookups.
// - Any thread.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Platform/NetAddr.h"

// host: the name as given; addresses: count records valid during the call, with the port.
using IoAddressProc = void (*)(void* param, const wchar* host, u32 count,
                               const NetAddress* addresses);

// Starts a lookup of host (an optional ":port" after it overrides port). A numeric address
// completes before the call returns and leaves *handle as it was; otherwise *handle (when given)
// gets the lookup's handle, never 0.
void IoAddressLookup(u32* handle, IoAddressProc proc, const wchar* host, u32 port, void* param);
// Cancels the pending lookups of proc with that handle (0: all of proc's); each is answered with
// no addresses. Other procedures' lookups are untouched.
void IoAddressCancel(IoAddressProc proc, u32 handle);
// ADDRESS_FORMAT_ADDRESS or ADDRESS_FORMAT_ADDRESS_PORT; any other format asserts
// ("No valid case for switch variable 'format'") and writes "".
void IoAddressFormat(const NetAddress* address, wchar* buffer, u32 chars, u32 format);
// Exactly four dotted decimal numbers below 256, or an IPv6 address in square brackets, either
// optionally followed by ":" and a port below 65536 (else defaultPort, which must be below 65536
// too). Anything else clears *out and answers false.
bool IoAddressParse(NetAddress* out, const wchar* text, u32 defaultPort);
