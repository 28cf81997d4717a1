// Services/LaunchExe/LaunchExePriv.h
// Shared between the module's sources and its tests: the argument rules.
#pragma once

#include "Core/Basics/Types.h"

#include <string>

// Blanks that separate arguments, and the double quote that starts a quoted one.
extern const wchar LAUNCH_ARG_DELIMITERS[];

// The relaunch's argument text for a command line (program name first): flag 0 empty; flag 1
// the arguments from the first blank after the name, with " -isRelaunch" added unless one
// whole argument already is that switch.
void LaunchExeRelaunchArgs(const wchar* commandLine, u32 flag, std::u16string* out);

// LaunchApplication's body; reap false leaves the child to be adopted (the process is ending).
u32 LaunchSpawn(const wchar* executable, const wchar* args, bool reap);
