// Services/ClientErrorCli/Testing/ClientErrorTesting.h
// What the error reporter's tests look at and reset.
// Test programs only; the definitions live in the module's own sources.
#pragma once

#include "Core/Basics/Types.h"

// Submitters alive now.
u32 ClientErrorLiveSubmitters();
// Forgets the host name and restores the default settings.
void ClientErrorResetForTests();
