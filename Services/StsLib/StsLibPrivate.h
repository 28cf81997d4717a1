// Services/StsLib/StsLibPrivate.h
// What the library's modules and its test support reach of one another; not for callers.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Core/Platform/NetAddr.h"

#include <string>
#include <vector>

class IStsMonitorNotify;

// Timers: one dispatch pass on the calling thread; false when another pass was in progress.
bool StsTimerRunPass();
u32 StsTimerQueuedCount();

// Main: identity values without their assertions (0 or empty when unset).
u32 StsAppIndexOrZero();
u32 StsAppStackIndexOrZero();
const wchar* StsAppProductNameOrEmpty();
// The first IPv4 address of the list, else its first; false for an empty list.
bool StsAppChooseAddress(const TArray<NetAddress>& machine, NetAddress* out);
// Where configuration files are read from (empty: the usual rule).
void StsAppSetConfigDirectory(const wchar* directory);
IStsMonitorNotify* StsAppConfigNotify();
u32 StsAppShutdownTimeout();
// Back to the state before StsAppInitialize; the library must not run.
void StsAppResetAll();

// Monitors: a change report as the file watch gives it.
void StsMonitorFileChanged(const wchar* fileName, const wchar* path, u64 lastWriteTime);

// Server model.
void StsServerReset();
// The machine's addresses as the model sees them (null: the system's).
void StsServerSetMachineAddresses(TArray<NetAddress>* addresses);
IStsMonitorNotify* StsServerConfigNotify();

// Ports and program source.
void StsProgramLoad();
void StsPortOpenAll();
void StsPortCloseAll();
void StsPortReset();

// The socket manager's three counters: idle disconnects, send queue full, and full now.
struct StsPerfCounter;
StsPerfCounter* StsSocketCounters();

// Address objects.
void StsAddressCancelAll();
bool StsAddressAnyLeft();

// DNS service records (configured modes): a record of the answer, and an IPv4 address record.
struct StsSrvRecord {
    u16 priority = 0;
    u16 weight = 0;
    u16 port = 0;
    std::string target;
};
struct StsSrvAddress {
    std::string name;
    u32 ipv4;  // host order
};
enum : u32 {
    STS_SRV_ERROR_NOT_FOUND = 11001,
    STS_SRV_ERROR_NO_RESOLVER = 11002,
    STS_SRV_ERROR_BAD_ANSWER = 11003,
};
// The SRV records of a DNS answer, lowest priority first and heavier first within one, and the
// A records of all its sections (when additional is given). False for bytes that are not a whole
// answer.
bool StsSrvParseAnswer(const u8* message, u32 bytes, std::vector<StsSrvRecord>* records,
                       std::vector<StsSrvAddress>* additional);
// Blocking: the name's SRV records, then each target's IPv4 addresses (from the answer, else an
// A query) with the record's port, in record order. 0, or an error with out empty.
u32 StsSrvResolve(const char* name, std::vector<NetAddress>* out);
// The DNS server asked (null: the system's configuration).
void StsSrvSetServer(const NetAddress* server);
