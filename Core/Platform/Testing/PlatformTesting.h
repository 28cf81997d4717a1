// Core/Platform/Testing/PlatformTesting.h
// The platform's resets and test seams: each puts one module's process-wide state back to where a
// test starts, or reaches what only a test may change. Test programs only; the definitions live
// in the modules' own sources. None of these may run while the module is in use on another
// thread, unless its comment says so.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Platform/IoConn.h"

// ---- Error core ------------------------------------------------------------------------------
// Back to the state at start-up (default handler and hook, behaviours 0, no error counted, no
// kept handle leak, no out-of-memory reporter, the calling thread without stack reserve or
// guard).
void ErrorResetForTests();
// Where a breakpoint that would pass the failure on to a debugger or the system goes instead
// (null: the real path).
using ErrorBreakHook = void (*)(u32 parameter);
void ErrorSetBreakHookForTests(ErrorBreakHook hook);

// ---- Log -------------------------------------------------------------------------------------
// No callbacks, the report ring as handler and empty, no throttle records.
void LogResetForTests();

// ---- Property contexts -----------------------------------------------------------------------
// No registrations, an all-zero default context and no current context on the calling thread.
// Nothing is destroyed.
void PropResetForTests();

// ---- Threads and pools -----------------------------------------------------------------------
// Clears every thread role.
void ThreadRoleResetForTests();
// Where the watchdog's and the shutdown's reports of all threads go instead of
// ErrorReportThreads (same arguments; null restores it).
struct ErrorThreadRef;
using ThreadReportHook = void (*)(const ErrorThreadRef* threads, u32 count, i32 hungIndex);
void ThreadSetReportHookForTests(ThreadReportHook hook);
// Stops the pools as the shutdown does and forgets the counts, the worker procedures and the
// pending run-on-all calls, so that the next entry point starts them afresh.
void ThreadPoolResetForTests();
// The processor count the default thread counts are made from (0: the real one).
void ThreadPoolSetProcessorCountForTests(u32 count);
// The APC thread's 40 ms waits between two samples of the pool statistics (0: the usual 25);
// ThreadPoolResetForTests puts the usual number back.
void ThreadPoolSetSampleWaitsForTests(u32 waits);

// ---- Asynchronous files ----------------------------------------------------------------------
// The system's transfers, no disk-error callback, a closed retry window and the retry log line
// not yet written.
void FileAsyncResetForTests();

// ---- I/O connections -------------------------------------------------------------------------
struct CIoConnTesting {
    // As if every operation up to lastId had been queued and retired.
    static void SetIds(CIoConn* conn, u32 lastId) {
        conn->Lock();
        conn->m_nextId = lastId;
        __atomic_store_n(&conn->m_retiredId, lastId, __ATOMIC_RELEASE);
        conn->Unlock();
    }
};
