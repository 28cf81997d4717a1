// Engine/DiagLib/DiagLib.h
// The network diagnostic tool's module. Here so far: the general-purpose message dialog drawn in
// software (used for fatal start-up errors) and the name of the tool's log file.
//
// Threads: the dialog runs on the calling thread, which owns its window. A run with nothing that
// can answer the dialog (no input script, no presenter) logs it and closes it at once.
#pragma once

#include <memory>
#include <vector>

#include "Core/Basics/Types.h"
#include "Engine/DiagLib/DiagTests.h"

// Shows the message (UTF-8) with one button and returns when the button was pressed or no window
// remains open.
void MessageDialogShow(const char* title, const char* buttonText, const char* message);

const wchar* DiagLogFileName();

// Runs the diagnostic dialog over the standard tests: the "Diag" thread runs them while the dialog
// shows the groups; the log goes to logPath (the system's path grammar). Returns 1 when the player
// chose "&View results" (the log is then opened), 0 after a cancelled run, -1 without a dialog.
i64 DiagRun(const wchar* title, const wchar* logPath, const DiagSettings& settings);
// The same over a given test list.
i64 DiagRunTestsInDialog(const wchar* title, const wchar* logPath,
                         std::vector<std::unique_ptr<CDiagTest>> tests);
