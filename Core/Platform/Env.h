// Core/Platform/Env.h
// The process environment: environment variables, machine and user names, the current and
// temporary directories and the executable's path, all as wide text. Directories are in the
// system's grammar ("\" separators).
//
// Destinations take their capacity in characters, terminator included. A value that cannot be
// read or does not fit leaves the destination empty (except where noted): a cut value would name
// something else. Any thread; the variable functions are serialised among themselves.
#pragma once

#include "Core/Basics/Types.h"

// Replaces each %NAME% whose variable is set by its value; other text stays as it is. Returns the
// characters of the expansion with its terminator (as the system counts them); dst is empty when
// that exceeds dstChars.
u32 EnvExpandStrings(u32 dstChars, wchar* dst, const wchar* src);
// Names are matched exactly first, then without regard to ASCII case. False (dst empty) when
// the variable is not set or its value does not fit.
bool EnvGetVariable(const wchar* name, u32 dstChars, wchar* dst);
// Sets a variable, or removes it when value is null. False for a name that cannot be one.
bool EnvSetVariable(const wchar* name, const wchar* value);

bool EnvGetComputerName(u32 dstChars, wchar* dst);
bool EnvGetUserName(u32 dstChars, wchar* dst);

// Logs "GetCurrentDirectory() failed %#x" when the directory cannot be read or does not fit.
bool EnvGetCurrentDirectory(u32 dstChars, wchar* dst);
bool EnvSetCurrentDirectory(const wchar* path);

// The full path of the running executable.
bool ExeGetModuleFileName(u32 dstChars, wchar* dst);

// The temporary directory with its trailing "\" ($TMPDIR when it is an absolute path, else /tmp).
// When that does not fit, "C:\temp\" cut to the buffer, which no file operation of this OS opens.
void EnvGetTempPath(u32 dstChars, wchar* dst);
