// Core/Platform/Platform.h
// Process services of the core: platform start-up and shutdown, the exit event, the may-wait
// slot, the shutdown-callback list and the executable's and the data directory.
//
// Directories are kept in the system's own path grammar ("\" separators, as the rest of the
// system writes paths); PosixPathFromSystem (Path.h) turns such a path into one the OS understands.
#pragma once

#include "Core/Basics/Types.h"

constexpr u32 EXE_MAX_PATH = 260;

// ---------------------------------------------------------------------------------------------
// Start-up and shutdown
// ---------------------------------------------------------------------------------------------
enum EPlatformState : u32 {
    PLATFORM_STATE_NOT_STARTED = 0,
    PLATFORM_STATE_RUNNING = 1,
    PLATFORM_STATE_SHUTTING_DOWN = 2,
    PLATFORM_STATE_SHUT_DOWN = 3,
};

// The pieces of the platform that live in their own modules. Each registers its procedure once
// (from a static initialiser of the source that holds its entry points, or before its first use);
// a stage without a procedure is skipped. PlatformInit runs PLATFORM_STAGE_POOLS_START; the
// shutdown runs the others in the order listed.
enum EPlatformStage : u32 {
    PLATFORM_STAGE_POOLS_START = 0,   // the thread pools and the APC thread
    PLATFORM_STAGE_FILES_CLOSE,       // asynchronous files
    PLATFORM_STAGE_SOCKETS,           // sockets
    PLATFORM_STAGE_ADDRESS_LOOKUP,    // host-name lookup
    PLATFORM_STAGE_CHANGE_MONITORS,   // directory-change monitors
    PLATFORM_STAGE_POOLS_SHUTDOWN,    // the APC thread and the pools (ThreadShutdown follows)
    PLATFORM_STAGES
};
void PlatformSetStageProc(EPlatformStage stage, void (*proc)());

// Starts the platform once (any thread; every pool, file, socket and lookup entry point calls it
// first). After shutdown it only logs "PlatformInit: attempt to reinitialize after shutdown".
void PlatformInit();
// Runs once, from the process-exit routine PlatformInit registers: the shutdown callbacks, then
// the stages, then ThreadShutdown. A second caller waits until the first has finished.
void PlatformShutdown();
EPlatformState PlatformGetState();
// The process exit event (manual reset).
void PlatformSignalExit();
void PlatformWaitForExit();
// True when the exit event is signalled, waiting up to timeoutMs.
bool PlatformWaitForExit(u32 timeoutMs);

// Appends fn; the list runs once, in order of registration, at platform shutdown. A callback that
// registers another does not see it run in the same pass. Any thread.
void PlatformAddShutdownCallback(void (*fn)());
void PlatformRunShutdownCallbacks();

// Bounded copies of the data directory (where logs and reports go) and of the executable's own
// directory, with no trailing separator.
void ExeGetDirectory(u32 chars, wchar* dst);
void ExeGetModuleDirectory(u32 chars, wchar* dst);
// Makes `path` (made a full path from the working directory when relative, then created with its
// missing parents) the data directory; false leaves it unchanged.
bool ExeSetDirectory(const wchar* path);

// Whether this is a 32-bit process on a 64-bit system: never, for this 64-bit build.
bool PlatformIsWow64();

// A new random id; false, with all 16 bytes zero, when the system gives no random bytes.
struct GUID;
bool GuidCreate(GUID* out);

