// Services/LaunchExe/LaunchExe.h
// Starting programs: the client again when this process exits (relaunch), any program at once,
// and the trust check of an executable before it is started. Also the client's report ring (the
// last ten Report messages of the log) and the owner stamp of a ring list.
//
// Launches never go through a shell: an argument text is split into an argument vector by the
// command-line rules (blanks separate, a double quote starts a quoted argument), and the program
// is started directly. A launch at exit is registered once with the C runtime's exit list and
// runs when the process ends normally; the last pending launch wins.
//
// Threads: the launch functions from any thread, but the pending launch is not locked (one
// caller, the client context thread). The report handler may be called from any logging thread.
// Failures: a failed start is logged and returns 0; nothing here asserts on outside input.
#pragma once

#include "Core/Basics/Types.h"

// Arranges for this executable to start again at exit: flag 1 with the current arguments and
// "-isRelaunch" (added once), flag 0 without arguments. Nonzero once registered.
u32 LaunchExeRelaunch();
u32 LaunchExeRelaunchEx(u32 flag);
// This executable again at exit, with exactly the given argument text.
u32 LaunchExeRestartWithArgs(const wchar* args);
// Stores the program (asserts "executable") and its argument text and registers the at-exit
// launch. Returns 1.
u32 LaunchExeAtExit(const wchar* executable, const wchar* args);
// Starts a program now. With no executable the argument text's first argument names it. An
// absent args counts as empty. Nonzero on success; the child is not waited for.
u32 LaunchApplication(const wchar* executable, const wchar* args);

// Whether an executable may be started after a self-update. Answered by the installed verifier;
// with none every file is untrusted.
class ILaunchExeVerifier {
public:
    virtual bool IsTrusted(const wchar* path) = 0;

protected:
    ~ILaunchExeVerifier() = default;
};
// Installs the verifier (null: none). Set at start-up, before any check runs.
void LaunchExeSetVerifier(ILaunchExeVerifier* verifier);
bool LaunchExeIsTrusted(const wchar* path);

// The report ring: while installed, Report messages of the log go to ten slots of 4096
// characters (the eleventh overwrites the first) instead of the log's default ring.
constexpr u32 CLIENT_REPORT_SLOTS = 10;
constexpr u32 CLIENT_REPORT_CHARS = 4096;
void ClientReportHandlerInstall();
void ClientReportHandlerRemove();

// A ring list as the buffer layer lays it out: the sentinel's links point to itself when empty.
struct RingNode {
    RingNode* prev;
    RingNode* next;
    void* owner;
};
// Stamps the owner on the sentinel and on every member.
void RingSetOwner(RingNode* sentinel, void* owner);
