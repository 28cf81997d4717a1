// Services/MoppCode/MoppCode.h
// The header check and byte-order swap of a MOPP code block, the pre-built collision
// acceleration data of the physics kit. Any thread; the caller owns the block.
//
// A block is moppCodeBytes bytes at `code`: the 20-byte header (three f32 offsets, a word the
// check does not read, the i32 byte code size), then the byte code. A well-formed block has
// moppCodeBytes = 20 + byteCodeSize + 1. The header is read in the client's own byte order
// (little-endian).
#pragma once

#include "Core/Basics/Types.h"

// The header's fields as read from the block.
struct MoppHeader {
    f32 offset[3];
    u32 reserved;
    i32 byteCodeSize;
};
static_assert(sizeof(MoppHeader) == 20);

constexpr u32 MOPP_HEADER_BYTES = 20;

struct MoppCodeBlock {
    u32 moppCodeBytes;
    u8* code;
};

// Targets a block may be prepared for. The two big-endian ones take the header in the other
// byte order; the byte code itself is byte-order neutral.
enum EMoppTarget : u32 {
    MOPP_TARGET_NATIVE = 0,
    MOPP_TARGET_BIG_ENDIAN_32 = 4,
    MOPP_TARGET_BIG_ENDIAN_64 = 5,
};

// Reads the header's fields from 20 bytes.
MoppHeader MoppHeaderRead(const u8* bytes);

// For the big-endian targets and a non-empty block: checks the header (asserting on offsets
// outside (-1e9, 1e9), a byte code size of 10,000,000 or more and a size that disagrees with
// moppCodeBytes) and reverses the byte order of its five words, even when an assertion returns.
// A block too short to hold a header asserts "mopp->moppCodeBytes >= sizeof(MoppHeader)" and is
// left alone. Other targets and empty blocks are left untouched.
void MoppCodeSwapHeader(MoppCodeBlock* mopp, u32 target);
