// Services/StsLib/StsAddress.h
// Node addresses: the address record of the STS library and transport, with its text form
// ("host:port node app instance start [extra][;anything]").
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Platform/NetAddr.h"

struct StsNodeAddress {
    NetAddress address;
    u32 nodeIndex;
    u32 appIndex;
    u32 instanceIndex;
    u32 startSeconds;
};

constexpr u32 STS_ADDRESS_DEFAULT_PORT = 9;  // parsed port 9 means "no port"
constexpr u32 STS_NODE_ADDRESS_CHARS = 128;

// Parses the text form; on any deviation the record is cleared and false returned. extra (may be
// null) gets the optional sixth number.
bool StsNodeAddressParse(StsNodeAddress* out, const char* text, u32* extra = nullptr);
// Writes at most chars (terminated); the extra number only when not 0. The characters written.
u32 StsNodeAddressFormat(char* text, u32 chars, const StsNodeAddress& addr, u32 extra = 0);
// An address with default port 9 meaning none, at most 54 characters of text.
bool StsAddressParse(NetAddress* out, const char* text, u32 length);

bool StsNodeAddressEqual(const StsNodeAddress& a, const StsNodeAddress& b);
// Address (with port), node, application, instance, start time; <0, 0, >0.
int StsNodeAddressCompare(const StsNodeAddress& a, const StsNodeAddress& b);

// ---- Address objects -------------------------------------------------------------------------
// A server name kept resolved: a literal address (reported once), a configured system ("@product.
// config[:letters]", resolved against the server model and again when it changes) or a host name
// (looked up by the platform, optionally as a service record name, and again every 30 minutes).
// Letters after ";" limit the reported addresses to the nearest visible ones. Results arrive on
// Socket-pool threads (and, for literals, inside the factory).
class IStsAddress;

class IStsAddressNotify {
public:
    virtual void OnAddressFailed() = 0;
    virtual void OnAddresses(const StsNodeAddress* addresses, u32 count) = 0;
    virtual void OnAddressReleased(IStsAddress* address) = 0;

protected:
    ~IStsAddressNotify() = default;
};

class IStsAddress {
public:
    // With a delay: later (an earlier time already set is kept). 0: report or look up now.
    virtual void Start(u32 delayMs) = 0;
    // Once; ends reporting and gives back the creator's reference.
    virtual void Cancel() = 0;
    virtual void AddRef() = 0;
    virtual void Release() = 0;

protected:
    virtual ~IStsAddress() = default;
};

constexpr u32 STS_ADDRESS_RELOOKUP_MS = 1800000;

// The creator holds one reference, given back by Cancel. logName and fallbackHost may be null.
IStsAddress* StsAddressCreate(IStsAddressNotify* notify, const char* name, u32 defaultPort,
                              const char* logName, const char* fallbackHost);
IStsAddress* StsAddressCreateService(IStsAddressNotify* notify, const char* name, u32 defaultPort,
                                     const char* logName, const char* fallbackHost,
                                     const char* service);
// The name a host object with this service looks up ("_login._tcp.host" for "ExLogin").
void StsAddressServiceName(char* out, u32 chars, const char* name, const char* service);
