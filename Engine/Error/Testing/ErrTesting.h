// Engine/Error/Testing/ErrTesting.h
// Test seams of the crash dialog.
#pragma once

// True when no crash dialog's send is under way, or the one under way has ended (delivered or
// failed) and waits for the dialog's next timer step. Called from the dialog's own thread (a
// scripted input step).
bool ErrDialogSendEnded();
// The compatibility layer's message boxes may show again (they show once per process).
void ErrDialogResetForTests();
