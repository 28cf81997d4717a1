// Services/LaunchExe/LaunchExe.cpp
// The platform-free half: the relaunch's argument text, the pending launch at exit, the trust
// check's verifier slot, the report ring and the ring-list stamp. Starting a process is
// Posix/LaunchSpawn.cpp.
#include "Services/LaunchExe/LaunchExe.h"
#include "Services/LaunchExe/LaunchExePriv.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Env.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Sync.h"
#include "Services/Cmd/Cmd.h"

#include <atomic>
#include <cstdlib>
#include <string>

namespace {

constexpr u32 EXE_PATH_CHARS = 4096;
const wchar RELAUNCH_SWITCH[] = u"-isRelaunch";

// The pending launch: heap copies (no cut: a cut argument would start something else), read by
// the exit handler on the thread that ends the process.
wchar* s_pendingExe = nullptr;
wchar* s_pendingArgs = nullptr;
std::atomic<bool> s_exitRegistered{false};

void ExitLaunch() {
    wchar* exe = s_pendingExe;
    wchar* args = s_pendingArgs;
    s_pendingExe = nullptr;
    s_pendingArgs = nullptr;
    if (exe)
        LaunchSpawn(exe, args, false);  // the process is ending: no reaper thread
    MemFree(exe);
    MemFree(args);
}

bool IsBlank(wchar c) {
    return c == u' ' || c == u'\t';
}

// Whether one whole argument of the text is the relaunch switch (any ASCII case); a longer
// argument that merely contains it does not count.
bool HasRelaunchSwitch(const wchar* args) {
    const wchar* cursor = args;
    const wchar* token = nullptr;
    u32 length = 0;
    while (StrTokenizeSpan(&cursor, LAUNCH_ARG_DELIMITERS, &token, &length)) {
        if (length == StrLen(RELAUNCH_SWITCH) && !StrCmpI(token, RELAUNCH_SWITCH, length))
            return true;
    }
    return false;
}

bool OwnPath(wchar* dst, u32 chars) {
    if (ExeGetModuleFileName(chars, dst))
        return true;
    LogWrite(LOG_ERROR, "LaunchExe: the executable's path is unknown");
    return false;
}

ILaunchExeVerifier* s_verifier = nullptr;

// The report ring.
CCritSect s_ringLock;
wchar s_ring[CLIENT_REPORT_SLOTS][CLIENT_REPORT_CHARS];
u32 s_ringNext = 0;

void ReportRingHandler(ELogSeverity, const wchar* text) {
    CLockGuard guard(s_ringLock);
    StrCopy(s_ring[s_ringNext], text ? text : u"", CLIENT_REPORT_CHARS);
    s_ringNext = (s_ringNext + 1) % CLIENT_REPORT_SLOTS;
}

}  // namespace

const wchar LAUNCH_ARG_DELIMITERS[] = u" \t\r\n\x1A\"";

void LaunchExeRelaunchArgs(const wchar* commandLine, u32 flag, std::u16string* out) {
    out->clear();
    if (!flag)
        return;
    const wchar* line = commandLine ? commandLine : u"";
    const wchar* p = line;
    if (*p == u'"') {
        ++p;
        while (*p && *p != u'"')
            ++p;
        if (!*p)
            p = line + StrLen(line);  // no closing quote: all of it is the name
    }
    while (*p && !IsBlank(*p))
        ++p;
    std::u16string args(p);  // from the blank on, blank included
    *out = args;
    if (!HasRelaunchSwitch(args.c_str())) {
        *out += u' ';
        *out += RELAUNCH_SWITCH;
    }
}

u32 LaunchExeRelaunch() {
    return LaunchExeRelaunchEx(1);
}

u32 LaunchExeRelaunchEx(u32 flag) {
    std::u16string args;
    LaunchExeRelaunchArgs(flag ? CmdGetProcessCommandLine() : nullptr, flag, &args);
    wchar path[EXE_PATH_CHARS];
    if (!OwnPath(path, EXE_PATH_CHARS))
        return 0;
    return LaunchExeAtExit(path, args.c_str());
}

u32 LaunchExeRestartWithArgs(const wchar* args) {
    wchar path[EXE_PATH_CHARS];
    if (!OwnPath(path, EXE_PATH_CHARS))
        return 0;
    return LaunchExeAtExit(path, args);
}

u32 LaunchExeAtExit(const wchar* executable, const wchar* args) {
    ASSERT_TEXT(executable, "executable");
    if (!executable)
        return 0;
    wchar* exe = StrDup(executable);
    wchar* text = StrDup(args ? args : u"");
    MemFree(s_pendingExe);
    MemFree(s_pendingArgs);
    s_pendingExe = exe;
    s_pendingArgs = text;
    if (!s_exitRegistered.exchange(true))
        std::atexit(ExitLaunch);
    return 1;
}

void LaunchExeSetVerifier(ILaunchExeVerifier* verifier) {
    s_verifier = verifier;
}

bool LaunchExeIsTrusted(const wchar* path) {
    if (!path || !path[0])
        return false;
    return s_verifier ? s_verifier->IsTrusted(path) : false;
}

void ClientReportHandlerInstall() {
    LogSetReportHandler(ReportRingHandler);
}

void ClientReportHandlerRemove() {
    LogClearReportHandler(ReportRingHandler);
}

void RingSetOwner(RingNode* sentinel, void* owner) {
    ASSERT_TEXT(sentinel, "sentinel");
    if (!sentinel)
        return;
    sentinel->owner = owner;
    for (RingNode* node = sentinel->next; node && node != sentinel; node = node->next)
        node->owner = owner;
}

// ---- Test support (declared in Testing/LaunchExeTesting.h) -----------------------------------
bool LaunchExePending(std::u16string* executable, std::u16string* args) {
    if (!s_pendingExe)
        return false;
    *executable = s_pendingExe;
    *args = s_pendingArgs ? s_pendingArgs : u"";
    return true;
}

void LaunchExeClearPending() {
    MemFree(s_pendingExe);
    MemFree(s_pendingArgs);
    s_pendingExe = nullptr;
    s_pendingArgs = nullptr;
}

std::u16string ClientReportSlot(u32 slot) {
    CLockGuard guard(s_ringLock);
    return slot < CLIENT_REPORT_SLOTS ? std::u16string(s_ring[slot]) : std::u16string();
}

u32 ClientReportNext() {
    CLockGuard guard(s_ringLock);
    return s_ringNext;
}

void ClientReportReset() {
    CLockGuard guard(s_ringLock);
    for (auto& slot : s_ring)
        slot[0] = 0;
    s_ringNext = 0;
}
