// Services/LaunchExe/Testing/LaunchExeTesting.h
// What tests read and reset of the launch module.
// Test programs only; the definitions live in the module's own sources.
#pragma once

#include "Core/Basics/Types.h"

#include <string>

// The pending launch at exit; false when none is pending.
bool LaunchExePending(std::u16string* executable, std::u16string* args);
// Forgets the pending launch (the exit handler, once registered, then starts nothing).
void LaunchExeClearPending();
// The text of a slot of the client report ring and the next slot's index.
std::u16string ClientReportSlot(u32 slot);
u32 ClientReportNext();
void ClientReportReset();
