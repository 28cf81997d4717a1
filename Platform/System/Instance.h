// Platform/System/Instance.h
// Machine-wide facts this platform answers for the modules above it: the single-instance lock.
//
// Threads: any thread. Ownership: a held instance lock lives as long as the process (the kernel
// drops it when the holder ends, however it ends). Failures are results with a log line.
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
