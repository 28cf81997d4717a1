// Platform/System/Instance.h
// Machine-wide facts this platform answers for the modules above it: the single-instance lock and
// the holder's front requests (another instance asking it to show its window).
//
// Threads: any thread; a front request reaches the holder's callback on a thread of this module.
// Ownership: a held instance lock lives as long as the process (the kernel drops it when the
// holder ends, however it ends). Failures are results with a log line.
#pragma once

#include "Core/Basics/Types.h"

// The machine-wide lock file of an instance name (a lock per name, shared by every user).
// Writes the path into out (terminated); false when it does not fit.
bool SystemInstanceLockPath(const char* name, char* out, u32 bytes);

enum ESystemInstance : u32 {
    SYSTEM_INSTANCE_ONLY = 0,      // this process holds the lock now
    SYSTEM_INSTANCE_OTHER = 1,     // another process held it for the whole wait
    SYSTEM_INSTANCE_FAILED = 2,    // the lock file cannot be opened or locked
};
// Takes the lock of the name, waiting up to waitMs (on the clock hook, looked at every 250 ms)
// while another process holds it. A holder that ends hands the lock on at once.
ESystemInstance SystemTakeInstanceLock(const char* name, u32 waitMs);

// The lock's holder listens for front requests of the name: each one calls onFront(param) on the
// listening thread (which lives as long as the process). The request carries nothing else, so
// whoever sends it can only ask. False (logged) when this process does not hold the lock of the
// name or the listening socket cannot be made.
using SystemFrontProc = void (*)(void* param);
bool SystemInstanceListenFront(const char* name, SystemFrontProc onFront, void* param);
// Asks the holder of the name's lock to come to the front. True when a listening holder took the
// request; false when nobody listens.
bool SystemInstanceRequestFront(const char* name);
