// Services/StsLib/StsLibPrivate.h
// What the library's modules and its test support reach of one another; not for callers.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Core/Platform/NetAddr.h"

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
