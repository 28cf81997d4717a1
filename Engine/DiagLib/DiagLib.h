// Engine/DiagLib/DiagLib.h
// The network diagnostic tool's module. Here so far: the general-purpose message dialog drawn in
// software (used for fatal start-up errors) and the name of the tool's log file.
//
// Threads: the dialog runs on the calling thread, which owns its window. A run with nothing that
// can answer the dialog (no input script, no presenter) logs it and closes it at once.
#pragma once

#include "Core/Basics/Types.h"

// Shows the message (UTF-8) with one button and returns when the button was pressed or no window
// remains open.
void MessageDialogShow(const char* title, const char* buttonText, const char* message);

const wchar* DiagLogFileName();
