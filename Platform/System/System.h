// Platform/System/System.h
// What the client asks of the operating system beyond windows: for now the module registry and
// the Windows version the client believes it runs on.
//
// Module registry: the libraries the client loads at run time (the 3D runtime, vendor libraries,
// the diagnostics provider) are in-process stand-ins registered here by name. SysLoadLibrary,
// SysGetProcAddress and SysFreeLibrary answer as their Windows namesakes: names are matched
// without regard to ASCII case, a load counts a reference, a lookup of a missing module or export
// fails with null and sets the calling thread's last error (SYS_ERROR_MOD_NOT_FOUND,
// SYS_ERROR_PROC_NOT_FOUND). A registered module may itself answer "not present" (the stand-in's
// profile says the library is not installed), which fails the load the same way.
//
// Threads: any thread; the registry has one lock, never held while a module's own code runs.
// Ownership: a registered module object must outlive its registration. Failures of callers are
// results; registering a name twice or freeing a handle that is not loaded is an assertion.
#pragma once

#include "Core/Basics/Types.h"

// A module the registry can hand out.
class ISysModule {
public:
    // Whether the library counts as installed now (asked at every load).
    virtual bool IsPresent() = 0;
    // The export of that name, null when the module has none.
    virtual void* GetExport(const char* name) = 0;
    // The first load and the last free of the module.
    virtual void OnLoad() {}
    virtual void OnUnload() {}

protected:
    ~ISysModule() = default;
};

struct SysModuleEntry;
using SysModuleHandle = SysModuleEntry*;

constexpr u32 SYS_ERROR_SUCCESS = 0;
constexpr u32 SYS_ERROR_INVALID_HANDLE = 6;
constexpr u32 SYS_ERROR_MOD_NOT_FOUND = 126;
constexpr u32 SYS_ERROR_PROC_NOT_FOUND = 127;

// Asserts "name && module" and "!SysModuleFind(name)": a name is registered once.
void SysModuleRegister(const char* name, ISysModule* module);
// Removes the name; its handles stay valid memory but every lookup through them fails.
void SysModuleUnregister(const char* name);
bool SysModuleIsRegistered(const char* name);
// References the module holds from loads (0 when not loaded or not registered).
u32 SysModuleLoadCount(const char* name);

// LoadLibraryA: null with SYS_ERROR_MOD_NOT_FOUND when the name is not registered or the module
// is not present.
SysModuleHandle SysLoadLibrary(const char* name);
// GetProcAddress: null with SYS_ERROR_PROC_NOT_FOUND for a missing export, SYS_ERROR_INVALID_HANDLE
// for a null or unloaded handle.
void* SysGetProcAddress(SysModuleHandle module, const char* name);
// FreeLibrary: false with SYS_ERROR_INVALID_HANDLE for a handle that holds no reference.
bool SysFreeLibrary(SysModuleHandle module);
// The calling thread's last error of the calls above.
u32 SysGetLastError();
void SysSetLastError(u32 error);

// The GetVersion word (major version in the low byte, minor in the next, build in the high word;
// bit 31 for the 9x family). A setting: 5.1 build 2600 (0x0A280105) until changed.
constexpr u32 SYS_VERSION_DEFAULT = 0x0A280105;
u32 SysGetVersion();
void SysSetVersion(u32 version);

// The client's user data folders in the system's grammar: kind 1 "$XDG_DATA_HOME/Ov2" (default
// "~/.local/share/Ov2"), kind 2, where players find logs and screenshots, the documents folder
// ("$XDG_DOCUMENTS_DIR", default "~/Documents") with "/Ov2". Not created. False (out empty) for
// another kind, when no home is known or the path does not fit.
bool SysGetUserDataPath(u32 kind, u32 chars, wchar* out);
// Free bytes for an unprivileged user on the file system of a folder (system grammar); 0 when
// it cannot be read.
u64 SysGetDiskFreeBytes(const wchar* folder);
// The system library stand-in "kernel32.dll" with the exports the client looks up at run time:
// "QueryThreadCycleTime" (i32 (u64 thread, u64* cycles): the calling thread's CPU time in
// nanoseconds for the pseudo handle SYS_CURRENT_THREAD; 0 for any other handle). Registers once;
// later calls do nothing.
constexpr u64 SYS_CURRENT_THREAD = u64(-2);
void SysKernelRegister();
