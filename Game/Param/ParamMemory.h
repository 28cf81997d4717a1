// Game/Param/ParamMemory.h
// What the parameter protection needs of the operating system, private to the module.
#pragma once

#include "Core/Basics/Types.h"

// Fills dst with bytes from the system's secure random source; a source that fails ends the
// process (a predictable key would protect nothing).
void ParamSecureRandom(void* dst, u32 bytes);
// Keeps the pages of the block out of swap where the system allows it (best effort).
void ParamLockMemory(void* block, u32 bytes);
// Clears bytes in a way the compiler may not drop.
void ParamWipe(void* block, u32 bytes);
