// Core/Platform/Posix/SockAddr.h
// NetAddress to and from the system's socket addresses, field by field (the system's family
// numbers differ from the record's).
#pragma once

#include "Core/Platform/NetAddr.h"

#include <sys/socket.h>

// The socket address for addr and its length; 0 for a family that is neither IPv4 nor IPv6.
socklen_t SockAddrFromAddress(const NetAddress& addr, sockaddr_storage* out);
// False (and out unset) for a family that is neither IPv4 nor IPv6.
bool SockAddrToAddress(const sockaddr* sa, socklen_t length, NetAddress* out);
