// Engine/Error/ErrDump.h
// "Crash.dmp": the crash dump of this platform, written by ErrWriteMinidump and read by the tool
// Tools/CrashDump. Every number is little-endian; addresses are 64 bits.
//
//   file     = magic "OVCD", u32 version (1), then chunks to the end of the file
//   chunk    = tag (4 bytes), u32 content bytes, content
//   "EXCP"   once: u32 error type, u32 exception code, i32 signal (0: not a signal), i32 signal
//            code, u64 fault address, u64 exception address (the failing call's instruction when
//            the record has a caller context), u32 failing thread id, u32 parameter count,
//            4 x u64 parameters, u32 line, u32 message bytes, message, u32 file bytes, file
//   "THRD"   per thread: u32 id, u32 flags (1 the failing thread, 2 registers known), 16 bytes
//            of name (the system's thread name, zero-padded), 18 x u64 registers (rip rsp rbp
//            rax rbx rcx rdx rsi rdi r8 r9 r10 r11 r12 r13 r14 r15 eflags), u32 trace count,
//            count x u64 return addresses (the failing instruction first)
//   "MODL"   per module: u64 load address, u64 end of its last mapping, u32 build-id bytes,
//            build id, u32 path bytes, path
//   "MEMR"   per memory range: u64 address, u32 bytes, the bytes (the failing thread's stack, and
//            256 bytes around each register and each stack word that points into readable
//            memory)
//   "MAPS"   once: the text of /proc/self/maps
//
// A reader skips chunks it does not know; a chunk that runs past the end of the file, or whose
// content is shorter than its fixed fields, makes the dump invalid.
#pragma once

#include "Core/Basics/Types.h"

constexpr char ERR_DUMP_MAGIC[4] = {'O', 'V', 'C', 'D'};
constexpr u32 ERR_DUMP_VERSION = 1;
constexpr u32 ERR_DUMP_REGISTERS = 18;
constexpr u32 ERR_DUMP_NAME_BYTES = 16;
constexpr u32 ERR_DUMP_MEMORY_AROUND = 256;

enum : u32 {
    ERR_DUMP_THREAD_FAILING = 1,
    ERR_DUMP_THREAD_REGISTERS = 2,
};

// Fixed sizes of the chunks' leading fields.
constexpr u32 ERR_DUMP_EXCP_FIXED = 4 + 4 + 4 + 4 + 8 + 8 + 4 + 4 + 4 * 8 + 4;  // before the texts
constexpr u32 ERR_DUMP_THRD_FIXED = 4 + 4 + ERR_DUMP_NAME_BYTES + ERR_DUMP_REGISTERS * 8 + 4;
constexpr u32 ERR_DUMP_MODL_FIXED = 8 + 8 + 4;
constexpr u32 ERR_DUMP_MEMR_FIXED = 8 + 4;
static_assert(ERR_DUMP_EXCP_FIXED == 76);
static_assert(ERR_DUMP_THRD_FIXED == 172);
