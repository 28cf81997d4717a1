// Core/Collections/Contract.h
// The containers' assertion for contracts after which there is nothing valid to hand back (an
// element reference past the end, a node pointer that is not one). When the assertion returns,
// the process stops on a trap, which the crash capture reports, instead of touching memory that
// is not there.
#pragma once

#include "Core/Basics/Assert.h"

#define COLL_ASSERT_OR_STOP(cond, text)                           \
    do {                                                          \
        if (!OV_LIKELY(cond)) {                                   \
            AssertFailed(text, __FILE__, __LINE__);               \
            __builtin_trap();                                     \
        }                                                         \
    } while (0)
