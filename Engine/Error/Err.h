// Engine/Error/Err.h
// The client's answer to every error record of the error core: the report handler builds the
// crash text report, appends it to "Zantrel.log", writes "Crash.dmp", shows the player the crash
// dialog (or sends the report silently) and lets the process end. Also the dialog's texts, the
// report server setting and the report of a library that failed to load.
//
// Threads: the handler runs on the thread that failed, or on the error core's reporter thread for
// a crash signal; the dialog runs its own message loop there. The texts and the server are set by
// the start-up before anything fails. Failures to write the log or the dump, or to show the
// dialog, are silent: the handler always answers 0 so that the process ends.
//
// The report settings (program, flags, names, addresses, extra sections, the error-log ring)
// live with the report in Core/Platform/DebugHelp.h.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Platform/DebugHelp.h"
#include "Core/Platform/Error.h"

// The report handler; answers 0 in every case.
u32 ErrReportHandler(IErrorInfo* record);
// What the client's static initialisation does: this module's handler and the error-log collector
// with assert behaviour 2 and exception behaviour 0.
void ErrInstallHandlers();

// Dialog texts (UTF-8). ErrSetTexts takes only id ERR_TEXTS_ALL (all twelve at once) and keeps the
// pointers: the caller keeps the texts alive. Any other id changes nothing.
enum : u32 {
    ERR_TEXT_SEND = 0,
    ERR_TEXT_DONT_SEND = 1,
    ERR_TEXT_MESSAGE = 2,
    ERR_TEXT_ASSISTANCE = 3,
    ERR_TEXT_NOTES_LABEL = 4,
    ERR_TEXT_QUESTION = 5,
    ERR_TEXT_SENT_SILENTLY = 6,
    ERR_TEXT_INCLUDE_EMAIL = 7,
    ERR_TEXT_SENT = 8,
    ERR_TEXT_NOT_SENT = 9,
    ERR_TEXT_CANCEL_SEND = 10,
    ERR_TEXT_DETAILS = 11,
    ERR_TEXTS = 12,
    ERR_TEXTS_ALL = 12,
};
const char* ErrGetText(u32 index);
void ErrSetTexts(u32 id, const char* const texts[ERR_TEXTS]);

// The report server, "host:port" (the maker's report server on port 6112 by default), and how
// long a send may take.
void ErrSetReportServer(const char* server);
const char* ErrGetReportServer();
constexpr u32 ERR_SEND_TIME_LIMIT_MS = 60000;
// The most characters of notes the player can type into the dialog.
constexpr u32 ERR_NOTES_CHARS = 512;

// The crash dialog of the record and its report (Platform/Window's system dialogs), or the silent
// send (flags 0x08, 0x10), or nothing (0x20). The report leaves the machine only when the player
// presses the send button or a silent flag is set; a dialog that no input can answer ends unsent.
// Under 0x10 the player is told by message boxes. Returns when the dialog has ended and any send
// has finished or been cancelled.
void ErrShowDialog(const char* caption, IErrorInfo* record, CDebugReport* report);

// Writes the dump of the record (Engine/Error/ErrDump.h); a relative name is taken in the data
// directory. False when nothing was written (no exception pointers, no thread, no file).
bool ErrWriteMinidump(IErrorInfo* record, const wchar* name);

// A library or one of its functions that could not be loaded: reported as an assertion
// ("Failed to load module: %s", "Failed to load procedure. Dll=%s, Proc=%s" or
// "Failed to load procedure. Dll=%s, Ordinal=%d"). notification 3: the library, 4: a function.
enum : u32 {
    ERR_LOAD_FAILED_LIBRARY = 3,
    ERR_LOAD_FAILED_FUNCTION = 4,
};
void ErrLoadFailure(u32 notification, const char* library, const char* function, u32 ordinal);
