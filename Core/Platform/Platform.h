// Core/Platform/Platform.h
// Process services of the core: the shutdown-callback list, the executable's and the data
// directory, and the formatted fatal error.
//
// Directories are kept in the system's own path grammar ("\" separators, as the rest of the
// system writes paths); PosixPathFromSystem turns such a path into one the OS understands.
#pragma once

#include "Core/Basics/Types.h"

constexpr u32 EXE_MAX_PATH = 260;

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

// Formats the message into 256 bytes and reports it as ERROR_TYPE_FATAL.
void ErrorFatalF(const char* file, u32 line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The system path (UTF-16, "\" separators) as a POSIX path in UTF-8; false when the path has a
// drive letter or a UNC prefix, or does not fit. Surrogate pairs are combined.
bool PosixPathFromSystem(const wchar* path, char* dst, u32 dstBytes);
// The POSIX path (UTF-8, "/" separators) in the system's grammar; false when it does not fit.
bool PosixPathToSystem(const char* path, wchar* dst, u32 dstChars);
