// Core/Basics/Assert.h
// Assertions are compiled into every build. A failed one reports the condition's text, the
// source path relative to the code root and the line to the error core, which by its assert
// behaviour ends the process, breaks into a debugger or raises the failure so that a guard (or
// a test) can take it. Code must stay memory-safe when an assertion returns.
#pragma once

#include "Core/Basics/Types.h"

void AssertFailed(const char* expression, const char* file, u32 line);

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

// The default branch of a switch over an enumeration.
#define ASSERT_UNREACHABLE_SWITCH(var)                                                  \
    do {                                                                                \
        AssertFailed("No valid case for switch variable '" #var "'", __FILE__, __LINE__); \
        OV_NO_TAIL_CALL();                                                              \
    } while (0)
