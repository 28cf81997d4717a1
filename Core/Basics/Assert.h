// Core/Basics/Assert.h
// Assertions are compiled into every build. A failed one hands the condition's text, the source
// path relative to the code root, the line and its call site to the installed sink: the error
// core's, which by its assert behaviour ends the process, breaks into a debugger or raises the
// failure so that a guard (or a test) can take it. Before any sink is installed (a tool that links
// only strings and containers) the report goes to standard error and the process stops on a trap.
// Code must stay memory-safe when an assertion returns.
#pragma once

#include "Core/Basics/Types.h"

// Where the failed assertion was called from: the return address into the asserting function,
// its stack frame and its caller's frame pointer.
struct AssertCallSite {
    u64 pc;
    u64 frame;
    u64 framePointer;
};
using AssertSink = void (*)(const char* expression, const char* file, u32 line,
                            const AssertCallSite& site);

void AssertFailed(const char* expression, const char* file, u32 line);
// Installed before threads start; null puts the default back.
void AssertSetSink(AssertSink sink);

#define OV_LIKELY(x) __builtin_expect(!!(x), 1)
// Keeps the call to AssertFailed from becoming a jump: the caller context it records must be the
// asserting function's own call site.
#define OV_NO_TAIL_CALL() __asm__ volatile("")

// ASSERT(cond): reports the condition's own text.
#define ASSERT(cond)                                             \
    do {                                                         \
        if (!OV_LIKELY(cond)) {                                  \
            AssertFailed(#cond, __FILE__, __LINE__);             \
            OV_NO_TAIL_CALL();                                   \
        }                                                        \
    } while (0)

// ASSERT_TEXT(cond, "text"): reports a given text, for conditions whose reported text must differ
// from the spelling in the code (a qualified member name, for example).
#define ASSERT_TEXT(cond, text)                                  \
    do {                                                         \
        if (!OV_LIKELY(cond)) {                                  \
            AssertFailed(text, __FILE__, __LINE__);              \
            OV_NO_TAIL_CALL();                                   \
        }                                                        \
    } while (0)

// For contracts after which there is nothing valid to hand back (an element reference past the
// end, a node pointer that is not one): when the assertion returns, the process stops on a trap,
// which the crash capture reports, instead of touching memory that is not there.
#define ASSERT_OR_STOP(cond, text)                                \
    do {                                                          \
        if (!OV_LIKELY(cond)) {                                   \
            AssertFailed(text, __FILE__, __LINE__);               \
            __builtin_trap();                                     \
        }                                                         \
    } while (0)

// The default branch of a switch over an enumeration.
#define ASSERT_UNREACHABLE_SWITCH(var)                                                  \
    do {                                                                                \
        AssertFailed("No valid case for switch variable '" #var "'", __FILE__, __LINE__); \
        OV_NO_TAIL_CALL();                                                              \
    } while (0)
