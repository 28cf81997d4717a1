// Services/Compress/CrcInternal.h
// The table and instruction paths of both checksums, so tests can hold one against the other.
#pragma once

#include "Core/Basics/Types.h"

u32 Crc32cTable(u32 previous, const void* data, u32 bytes);
// Only when CrcHasCrc32Instruction().
u32 Crc32cInstruction(u32 previous, const void* data, u32 bytes);
bool CrcHasCrc32Instruction();

u32 Crc32Table(u32 previous, const void* data, u32 bytes);
// Only when CrcHasFoldInstructions().
u32 Crc32Fold(u32 previous, const void* data, u32 bytes);
bool CrcHasFoldInstructions();
