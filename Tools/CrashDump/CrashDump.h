// Tools/CrashDump/CrashDump.h
// CrashDump: reads a "Crash.dmp" (the format is described in Engine/Error/ErrDump.h) and prints
// the failure, every thread with its registers and trace, the modules and the memory ranges.
// Trace addresses inside a module are resolved to function, file and line by addr2line.
//
//   CrashDump [--no-resolve] FILE
// Exit codes: 0 done, 1 usage, 2 the file cannot be read, 3 it is not a valid dump.
//
// The reader takes the bytes of any file: a bad dump fails with a result, never an assertion.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"

enum : int {
    CRASHDUMP_OK = 0,
    CRASHDUMP_USAGE = 1,
    CRASHDUMP_UNREADABLE = 2,
    CRASHDUMP_INVALID = 3,
};

// Texts and byte runs point into the dump's bytes, which must outlive the parsed dump.
struct CrashDumpText {
    const char* text;
    u32 bytes;
};

struct CrashDumpException {
    u32 type;
    u32 code;
    i32 signal;
    i32 signalCode;
    u64 faultAddress;
    u64 exceptionAddress;
    u32 threadId;
    u32 paramCount;
    u64 params[4];
    u32 line;
    CrashDumpText message;
    CrashDumpText file;
};

struct CrashDumpThread {
    u32 id;
    u32 flags;
    char name[17];
    u64 registers[18];
    u32 traceFirst;  // index into CrashDump::trace
    u32 traceCount;
};

struct CrashDumpModule {
    u64 base;
    u64 end;
    const u8* buildId;
    u32 buildIdBytes;
    CrashDumpText path;
};

struct CrashDumpMemory {
    u64 address;
    const u8* bytes;
    u32 count;
};

struct CrashDump {
    bool hasException = false;
    CrashDumpException exception = {};
    TArray<CrashDumpThread> threads;
    TArray<u64> trace;
    TArray<CrashDumpModule> modules;
    TArray<CrashDumpMemory> memory;
    CrashDumpText maps = {nullptr, 0};
};

// False for bytes that are not a valid dump (wrong magic or version, a chunk past the end of the
// data, a chunk shorter than its fixed fields, a text or list longer than its chunk).
bool CrashDumpRead(const u8* data, u32 bytes, CrashDump* out);

// The name the registers are printed under, index 0..17.
const char* CrashDumpRegisterName(u32 index);

// Runs the tool: the output goes to out, messages to errors (both UTF-8, not terminated).
int CrashDumpRun(int argc, const char* const* argv, TArray<char>* out, TArray<char>* errors);
