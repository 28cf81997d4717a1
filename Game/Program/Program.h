// Game/Program/Program.h
// The program's constants that other modules read: its program id and its build number. Plain
// values; any thread.
#pragma once

#include "Core/Basics/Types.h"

constexpr u32 PROGRAM_ID = 101;
constexpr u32 PROGRAM_BUILD_ID = 38569;

u32 ProgramId();
u32 ProgramBuildId();
