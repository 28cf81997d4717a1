// Services/Crypt/CptInternal.h
// Inside the module: the block functions shared by the hash and cipher sources, the processor
// feature checks, and the seams through which the module's tests watch wipes and make the system
// random source fail. Not for other modules.
#pragma once

#include "Core/Basics/Types.h"

// Processor features, read once.
bool CptCpuHasShaNi();
bool CptCpuHasAesNi();

// Which SHA block functions run: the processor's SHA instructions when present, unless switched
// off (to check them against the portable ones). Process-wide.
void CptShaUseHardware(bool use);
bool CptShaHardwareInUse();

void Sha1Blocks(u32 state[5], const u8* data, u32 blocks);
void Sha256Blocks(u32 state[8], const u8* data, u32 blocks);

// Zeroes a secret buffer in a way the compiler keeps, then tells the wipe watch (when one is
// installed) so that a test can look at the bytes before they go back.
void CptWipe(void* buffer, u32 bytes);
using CptWipeWatch = void (*)(const void* buffer, u32 bytes);
void CptSetWipeWatch(CptWipeWatch watch);

// Fills the buffer from getrandom(2); false when the system gives nothing.
bool CptSystemRandom(u8* buffer, u32 bytes);
// When set, CptSystemRandom fails (the death tests of the fatal path).
void CptSetSystemRandomFails(bool fail);

// The protection key file: 32 bytes of AES key, then 32 bytes of MAC key. Read, or made when
// missing; false (with an Error log line) when it cannot be had or is not private to the user.
constexpr u32 PROTECT_KEY_FILE_BYTES = 64;
bool CptLoadProtectKey(u8 key[PROTECT_KEY_FILE_BYTES]);
