// Process services: the core's start-up, platform start and shutdown, the exit event, the
// may-wait slot, shutdown callbacks, the executable's and the data directory, ErrorFatalF, GUID
// creation and the conversion of system paths at the OS boundary.
//
// [start-up]   static start-up of the core
// [platform]   PlatformInit, PlatformShutdown, the exit event, the may-wait slot
// [services]   callbacks, directories, ErrorFatalF, GUIDs, paths
#include "Core/Platform/Platform.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Guid.h"
#include "Core/Basics/Mem.h"
#include "Core/Platform/Error.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Path.h"
#include "Core/Platform/Sync.h"
#include "Core/Platform/Thread.h"

#include <atomic>
#include <sys/random.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::mutex s_callbackLock;
std::vector<void (*)()>* s_callbacks = nullptr;

std::mutex s_dirLock;
wchar s_exeDirectory[EXE_MAX_PATH];
wchar s_dataDirectory[EXE_MAX_PATH];

void CopyBounded(wchar* dst, const wchar* src, u32 chars) {
    if (!chars)
        return;
    u32 i = 0;
    for (; i + 1 < chars && src[i]; ++i)
        dst[i] = src[i];
    dst[i] = 0;
}

void InitDirectories() {
    char exe[4 * EXE_MAX_PATH];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    exe[n > 0 ? n : 0] = 0;
    if (char* slash = strrchr(exe, '/'))
        *slash = 0;
    if (!PosixPathToSystem(exe, s_exeDirectory, EXE_MAX_PATH))
        s_exeDirectory[0] = 0;
    CopyBounded(s_dataDirectory, s_exeDirectory, EXE_MAX_PATH);
}

void ExitMem() {
    MemShutdown();
}

// =============================================================================================
// [platform]
// =============================================================================================
CCritSect s_platformLock;
std::atomic<u32> s_platformState{PLATFORM_STATE_NOT_STARTED};
u32 s_shutdownThread = 0;  // under s_platformLock
std::atomic<void (*)()> s_stageProcs[PLATFORM_STAGES];
alignas(CEvent) unsigned char s_exitEventMemory[sizeof(CEvent)];
CEvent* s_exitEvent = nullptr;
constexpr u32 TLS_NOT_ALLOCATED = THREAD_TLS_INVALID;  // the (DWORD) -1 of the slot
u32 s_tlsFailWaitCall = TLS_NOT_ALLOCATED;

void RunStage(EPlatformStage stage) {
    if (void (*proc)() = s_stageProcs[stage].load())
        proc();
}

// The platform statics: the exit event and the may-wait slot.
void PlatformStaticsInit() {
    s_exitEvent = new (s_exitEventMemory) CEvent(false, false);
    ASSERT_TEXT(s_tlsFailWaitCall == TLS_NOT_ALLOCATED, "s_tlsFailWaitCall == (DWORD) -1");
    s_tlsFailWaitCall = ThreadTlsAlloc();
    ASSERT_TEXT(s_tlsFailWaitCall != TLS_NOT_ALLOCATED, "s_tlsFailWaitCall != (DWORD) -1");
}

// Registered with the C runtime by PlatformInit.
void PlatformProcessExit() {
    PlatformShutdown();
    if (s_tlsFailWaitCall != TLS_NOT_ALLOCATED) {
        u32 slot = s_tlsFailWaitCall;
        s_tlsFailWaitCall = TLS_NOT_ALLOCATED;
        ThreadTlsFree(slot);
    }
}

// The core's start-up runs before every other static constructor of the program, so that a
// failure in any of them is reported, and registers the allocator's exit routine first, so that
// it runs after every exit routine registered later (static destructors included).
__attribute__((constructor(101))) void ExeStartup() {
    ErrorInstall();
    ErrorInstallRuntimeHandlers();
    MemHeapInit();
    InitDirectories();
    atexit(ExitMem);
    PlatformStaticsInit();
}

}  // namespace

// The error core refers to this so that every program that can fail links the start-up.
char g_exeStartup = 0;

void PlatformSetStageProc(EPlatformStage stage, void (*proc)()) {
    ASSERT(stage < PLATFORM_STAGES);
    if (stage < PLATFORM_STAGES)
        s_stageProcs[stage].store(proc);
}

void PlatformInit() {
    s_platformLock.Enter();
    u32 state = s_platformState.load();
    if (state == PLATFORM_STATE_NOT_STARTED) {
        RunStage(PLATFORM_STAGE_POOLS_START);
        atexit(PlatformProcessExit);
        s_platformState.store(PLATFORM_STATE_RUNNING);
    } else if (state != PLATFORM_STATE_RUNNING) {
        LogWrite(LOG_ERROR, "PlatformInit: attempt to reinitialize after shutdown");
    }
    s_platformLock.Leave();
}

void PlatformShutdown() {
    s_platformLock.Enter();
    u32 state = s_platformState.load();
    bool own = state == PLATFORM_STATE_SHUTTING_DOWN && s_shutdownThread == ThreadGetCurrentId();
    if (state == PLATFORM_STATE_RUNNING) {
        s_platformState.store(PLATFORM_STATE_SHUTTING_DOWN);
        s_shutdownThread = ThreadGetCurrentId();
    }
    s_platformLock.Leave();
    // Not started, already down, or called again from inside this thread's own shutdown.
    if (state == PLATFORM_STATE_NOT_STARTED || state == PLATFORM_STATE_SHUT_DOWN || own)
        return;
    if (state == PLATFORM_STATE_SHUTTING_DOWN) {
        while (s_platformState.load() != PLATFORM_STATE_SHUT_DOWN)
            ThreadSleep(10);
        return;
    }
    PlatformRunShutdownCallbacks();
    RunStage(PLATFORM_STAGE_FILES_CLOSE);
    RunStage(PLATFORM_STAGE_SOCKETS);
    RunStage(PLATFORM_STAGE_ADDRESS_LOOKUP);
    RunStage(PLATFORM_STAGE_CHANGE_MONITORS);
    RunStage(PLATFORM_STAGE_POOLS_SHUTDOWN);
    ThreadShutdown();
    s_exitEvent->Close();
    s_platformState.store(PLATFORM_STATE_SHUT_DOWN);
}

EPlatformState PlatformGetState() {
    return EPlatformState(s_platformState.load());
}

void PlatformSignalExit() {
    s_exitEvent->Set();
}

void PlatformWaitForExit() {
    ThreadAssertCanWait();
    s_exitEvent->WaitInfinite();
}

bool PlatformWaitForExit(u32 timeoutMs) {
    if (timeoutMs)
        ThreadAssertCanWait();
    return s_exitEvent->Wait(timeoutMs);
}

// The may-wait rule lives in the platform's slot; before the slot exists, and after it is freed,
// every thread may wait.
void ThreadSetFailWaitCall(bool mustNotWait) {
    if (s_tlsFailWaitCall != TLS_NOT_ALLOCATED)
        ThreadTlsSet(s_tlsFailWaitCall, mustNotWait ? &s_tlsFailWaitCall : nullptr);
}

bool ThreadCanWait() {
    return s_tlsFailWaitCall == TLS_NOT_ALLOCATED || !ThreadTlsGet(s_tlsFailWaitCall);
}

void ThreadAssertCanWait() {
    ASSERT_TEXT(ThreadCanWait(), "AssertCanWait");
}

bool GuidCreate(GUID* out) {
    ASSERT(out);
    if (!out)
        return false;
    u8 bytes[16];
    u32 got = 0;
    while (got < sizeof(bytes)) {
        ssize_t n = getrandom(bytes + got, sizeof(bytes) - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += u32(n);
    }
    if (got < sizeof(bytes)) {
        memset(out, 0, sizeof(*out));
        return false;
    }
    // A random (version 4) id of the standard variant, as the system's own generator makes.
    bytes[6] = u8((bytes[6] & 0x0F) | 0x40);
    bytes[8] = u8((bytes[8] & 0x3F) | 0x80);
    out->data1 = u32(bytes[0]) << 24 | u32(bytes[1]) << 16 | u32(bytes[2]) << 8 | bytes[3];
    out->data2 = u16(bytes[4] << 8 | bytes[5]);
    out->data3 = u16(bytes[6] << 8 | bytes[7]);
    memcpy(out->data4, bytes + 8, 8);
    return true;
}

void PlatformAddShutdownCallback(void (*fn)()) {
    std::lock_guard<std::mutex> lock(s_callbackLock);
    if (!s_callbacks)
        s_callbacks = new std::vector<void (*)()>();
    s_callbacks->push_back(fn);
}

void PlatformRunShutdownCallbacks() {
    std::vector<void (*)()>* list;
    {
        std::lock_guard<std::mutex> lock(s_callbackLock);
        list = s_callbacks;
        s_callbacks = nullptr;
    }
    if (!list)
        return;
    for (void (*fn)() : *list)
        fn();
    delete list;
}

void ExeGetDirectory(u32 chars, wchar* dst) {
    std::lock_guard<std::mutex> lock(s_dirLock);
    CopyBounded(dst, s_dataDirectory, chars);
}

void ExeGetModuleDirectory(u32 chars, wchar* dst) {
    std::lock_guard<std::mutex> lock(s_dirLock);
    CopyBounded(dst, s_exeDirectory, chars);
}

bool ExeSetDirectory(const wchar* path) {
    if (!path || !path[0])
        return false;
    // Drive letters and UNC names have no meaning here.
    if (path[1] == u':' || (path[0] == u'\\' && path[1] == u'\\'))
        return false;
    // The full path: a relative one is taken from the working directory.
    wchar full[EXE_MAX_PATH];
    u32 len = 0;
    if (path[0] != u'\\') {
        char cwd[4 * EXE_MAX_PATH];
        if (!getcwd(cwd, sizeof(cwd)) || !PosixPathToSystem(cwd, full, EXE_MAX_PATH))
            return false;
        while (full[len])
            ++len;
        if (len > 1) {
            if (len + 1 >= EXE_MAX_PATH)
                return false;
            full[len++] = u'\\';
        }
    }
    for (u32 i = 0; path[i]; ++i) {
        if (len + 1 >= EXE_MAX_PATH)
            return false;
        full[len++] = path[i];
    }
    full[len] = 0;
    path = full;
    char posix[4 * EXE_MAX_PATH];
    if (!PosixPathFromSystem(path, posix, sizeof(posix)))
        return false;
    // Create every missing parent, then the folder itself.
    for (char* p = posix + 1;; ++p) {
        if (*p == '/' || *p == 0) {
            char saved = *p;
            *p = 0;
            if (mkdir(posix, 0755) != 0 && errno != EEXIST)
                return false;
            struct stat st;
            if (stat(posix, &st) != 0 || !S_ISDIR(st.st_mode))
                return false;
            *p = saved;
            if (!saved)
                break;
        }
    }
    std::lock_guard<std::mutex> lock(s_dirLock);
    CopyBounded(s_dataDirectory, path, EXE_MAX_PATH);
    while (len > 1 && s_dataDirectory[len - 1] == u'\\')
        s_dataDirectory[--len] = 0;
    return true;
}

bool PlatformIsWow64() {
    // A 64-bit process is never a 32-bit one on a 64-bit system.
    return false;
}
