// Core/Platform/Testing/DebugHelpTesting.h
// Test seams of the crash report: what it shows as the command line and the time zone, and the
// report settings as at start-up.
#pragma once

#include "Core/Basics/Types.h"

// overridden false: the process's own command line again.
void DebugReportSetCommandLine(const wchar* line, bool overridden);
// known false: the time zone is unknown (no local time is shown).
void DebugReportSetTimeZone(bool known, i64 offsetSeconds);
// The settings, the extra sections and the error-log ring as at start-up.
void ErrSettingsReset();
