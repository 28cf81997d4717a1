// Services/StsLib/Testing/StsLibTesting.h
// Test support of the STS library.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Core/Platform/NetAddr.h"

class IStsMonitorNotify;

namespace Testing {

// After moving a fake clock: runs one dispatch pass of the timer service on the Socket pool and
// returns when it is complete, so every timer due by then has run.
void StsTimerSync();
// Timer records in the queue (armed, or deleted and not yet freed).
u32 StsTimerQueued();

// Puts the whole library back to the state before StsAppInitialize (stopping the timer thread,
// destroying monitors, forgetting the server model, ports and program source). Not while a phase
// runs.
void StsLibReset();
// Configuration files are read from this folder (empty: the usual rule).
void StsSetConfigDirectory(const wchar* directory);
// The machine's addresses as the server model sees them (null: the system's). The list must live
// until it is replaced.
void StsSetMachineAddresses(TArray<NetAddress>* addresses);
// The configuration observers of the phase driver and of the server model, for feeding a
// configuration straight in.
IStsMonitorNotify* StsAppNotify();
IStsMonitorNotify* StsServerNotify();
u32 StsShutdownTimeout();
// The DNS server that service-record lookups ask (null: the system's configuration); also undone
// by StsLibReset.
void StsSetDnsServer(const NetAddress* server);

}  // namespace Testing
