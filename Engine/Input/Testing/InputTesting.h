// Engine/Input/Testing/InputTesting.h
// Test support of the input API: a reset and the re-enumeration timer's call count.
#pragma once

#include "Engine/Input/Input.h"

// Detaches, empties the stored records, releases capture state, removes the filter and the text
// layer, puts the null back end into both slots and the entry points back to their stubs, closes
// the tablet.
void InputResetForTests();
// Calls of the re-enumeration timer since it was last started.
u32 InputReenumCallsForTests();
