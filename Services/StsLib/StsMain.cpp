// Services/StsLib/StsMain.cpp
// [Identity]  the process's identity and mode
// [Phases]    the phase driver: start-up, the shutdown's phases and the watchdog
// [Entry]     the public operations
#include "Services/StsLib/StsMain.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Collections/Array.h"
#include "Core/Platform/Env.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Path.h"
#include "Core/Platform/Sync.h"
#include "Core/Platform/ThreadPool.h"
#include "Core/Platform/Time.h"
#include "Services/Config/Config.h"
#include "Services/StsLib/StsLibPrivate.h"
#include "Services/StsLib/StsMonitor.h"
#include "Services/StsLib/StsPerf.h"
#include "Services/StsLib/StsServer.h"
#include "Services/StsLib/StsTimer.h"

#include <unistd.h>

// [Identity] ----------------------------------------------------------------------------------
namespace {

EStsAppMode s_appMode = APPMODE_UNINITIALIZED;
u32 s_stackIndex;
wchar s_appName[STS_APP_NAME_CHARS];
u32 s_appIndex;
u32 s_processId;
u32 s_startSeconds;
TArray<NetAddress> s_addresses;
CCritSect s_addressLock;
wchar s_productName[STS_APP_PRODUCT_CHARS];
u32 s_portNumber;
u32 s_instanceIndex;
u32 s_visibility = STS_VIS_ALL;
u32 s_shutdownTimeout = STS_SHUTDOWN_TIMEOUT_MS;
u32 s_running;
u32 s_stopping;
TArray<IStsComponent*> s_components(64);
TArray<u32> s_done(64);
CCritSect s_componentLock;
CEvent s_complete(false, false);
wchar s_configDirOverride[260];

u32 Capabilities(EStsAppMode mode) {
    switch (mode) {
    case APPMODE_SERVER:
    case APPMODE_SERVER_ALTERNATE:
        return STS_APP_CAP_CONFIG | STS_APP_CAP_LISTENERS | STS_APP_CAP_PORTS;
    case APPMODE_SERVER_INSTANCE_DIR:
        return STS_APP_CAP_CONFIG | STS_APP_CAP_LISTENERS | STS_APP_CAP_PORTS |
               STS_APP_CAP_INSTANCE_DIR;
    case APPMODE_CONFIGURED_LISTENER:
        return STS_APP_CAP_CONFIG | STS_APP_CAP_LISTENERS;
    case APPMODE_LISTENING_CLIENT:
        return STS_APP_CAP_LISTENERS | STS_APP_CAP_PORTS;
    default:
        return 0;
    }
}

StsPerfCounter s_socketCounters[] = {
    {0, STS_PERF_TYPE_UNSIGNED, u"30d.1m.socket disconnect idle (total)", 0, nullptr, nullptr},
    {1, STS_PERF_TYPE_UNSIGNED, u"30d.1m.socket send queue full", 0, nullptr, nullptr},
    {2, STS_PERF_TYPE_UNSIGNED, u"30d.1m.socket send queue full (current)", 0, nullptr, nullptr},
};

// Drops the last component of a path (and a trailing separator).
void PathParent(wchar* path) {
    u32 len = StrLen(path);
    while (len > 1 && PathIsSlash(path[len - 1]))
        path[--len] = 0;
    while (len && !PathIsSlash(path[len - 1]))
        --len;
    while (len > 1 && PathIsSlash(path[len - 1]))
        --len;
    path[len] = 0;
}

// [Phases] ------------------------------------------------------------------------------------
class CPhaseDriver final : public CStsTimerPart, public IStsMonitorNotify {
public:
    using Phase = u32 (CPhaseDriver::*)();

    u32 OnTimer() override {
        AtomicExchange(&m_watchdogChecked, 0);
        const Phase phase = m_phase;
        const u32 delay = phase ? (this->*phase)() : STS_TIMER_STOP;
        Watchdog(5000);
        return delay;
    }

    void OnXml(const XNode*) override {}
    void OnIni(const CConfig* config) override {
        ASSERT(s_appName[0]);
        const u32 disable = StsConfigGetInt(config, s_appName, u"DisableShutdownTimeout", 0, 0);
        __atomic_store_n(&s_shutdownTimeout, disable ? 0 : STS_SHUTDOWN_TIMEOUT_MS, __ATOMIC_RELAXED);
        TArray<StsServerInfo> infos;
        StsServerQuery(&infos, StsAppProductNameOrEmpty(), STS_VIS_PROCESS, nullptr, s_appIndex, 0);
        if (infos.Count())
            __atomic_store_n(&s_visibility, infos[0].visibility, __ATOMIC_RELAXED);
    }
    void OnRemoved() override { m_registration = nullptr; }

    void Begin(Phase phase) {
        ASSERT_TEXT(!m_phase, "!s_phase");
        m_phase = phase;
        // Read by the last step's watchdog on the pool thread, after the caller was released.
        __atomic_store_n(&m_procStart, TimeGetTime(), __ATOMIC_RELEASE);
        AtomicExchange(&m_watchdogChecked, 0);
        StsTimerSet(this, 0, true);
        s_complete.WaitInfinite();
        s_complete.Reset();
    }

    bool Active() const { return m_phase != nullptr; }

    void Watchdog(u32 slack) {
        if (AtomicExchange(&m_watchdogChecked, 1))
            return;
        const u32 timeout = __atomic_load_n(&s_shutdownTimeout, __ATOMIC_RELAXED);
        if (!timeout)
            return;
        const i32 elapsed =
            TimeTickDiff(TimeGetTime(), __atomic_load_n(&m_procStart, __ATOMIC_ACQUIRE));
        if (elapsed <= i32(timeout + slack))
            return;
        char text[160];
        StrPrintf(text, sizeof(text), "Shutdown timeout (%s), after %u.%03us", PhaseName(),
                  u32(elapsed) / 1000, u32(elapsed) % 1000);
        AssertFailed(text, __FILE__, __LINE__);
    }

    u32 MainInitializeApp();
    u32 MainStartCleanup();
    u32 MainQueryDestroy();
    u32 ClientStartCleanup();
    u32 ClientQueryDestroy();
    u32 ServerStartCleanup();
    u32 ServerQueryDestroy();
    u32 MainCompleteDestroy();

    const char* PhaseName() const;
    void Reset() {
        StsTimerDelete(this);
        m_phase = nullptr;
        m_registration = nullptr;
    }

private:
    Phase m_phase = nullptr;
    u32 m_procStart = 0;
    u32 m_watchdogChecked = 0;
    IStsMonitorReg* m_registration = nullptr;
};

CPhaseDriver s_driver;
IStsTransport* s_transport = nullptr;

const char* CPhaseDriver::PhaseName() const {
    static const struct {
        Phase phase;
        const char* name;
    } s_names[] = {
        {&CPhaseDriver::MainInitializeApp, "MainInitializeApp"},
        {&CPhaseDriver::MainStartCleanup, "MainStartCleanup"},
        {&CPhaseDriver::MainQueryDestroy, "MainQueryDestroy"},
        {&CPhaseDriver::ClientStartCleanup, "ClientStartCleanup"},
        {&CPhaseDriver::ClientQueryDestroy, "ClientQueryDestroy"},
        {&CPhaseDriver::ServerStartCleanup, "ServerStartCleanup"},
        {&CPhaseDriver::ServerQueryDestroy, "ServerQueryDestroy"},
        {&CPhaseDriver::MainCompleteDestroy, "MainCompleteDestroy"},
    };
    for (const auto& entry : s_names) {
        if (entry.phase == m_phase)
            return entry.name;
    }
    return "Unknown";
}

u32 CPhaseDriver::MainInitializeApp() {
    m_phase = nullptr;
    StsServerLoad();
    if (StsAppWithConfig()) {
        StsProgramLoad();
        m_registration = StsMonitorAdd(u"StServer.ini", this);
        TArray<NetAddress> own;
        StsServerOwnAddresses(&own);
        if (own.Count()) {
            CLockGuard guard(s_addressLock);
            s_addresses = own;
        }
    }
    TArray<IStsComponent*> components;
    {
        CLockGuard guard(s_componentLock);
        components = s_components;
    }
    for (IStsComponent* component : components)
        component->Initialize();
    if (StsAppWithPorts())
        StsPortOpenAll();
    AtomicExchange(&s_running, 1);
    s_complete.Set();
    return STS_TIMER_STOP;
}

u32 CPhaseDriver::MainStartCleanup() {
    AtomicExchange(&s_running, 0);
    AtomicExchange(&s_stopping, 1);
    StsPortCloseAll();
    StsMonitorDestroyAll();
    StsAddressCancelAll();
    m_phase = &CPhaseDriver::MainQueryDestroy;
    return 10;
}

u32 CPhaseDriver::MainQueryDestroy() {
    if (StsAddressAnyLeft()) {
        Watchdog(0);
        return 10;
    }
    m_phase = &CPhaseDriver::ClientStartCleanup;
    return 0;
}

u32 CPhaseDriver::ClientStartCleanup() {
    CLockGuard guard(s_componentLock);
    for (u32 i = s_components.Count(); i--;)
        s_components[i]->ClientStartCleanup();
    for (u32& done : s_done)
        done = 0;
    m_phase = &CPhaseDriver::ClientQueryDestroy;
    return 0;
}

u32 CPhaseDriver::ClientQueryDestroy() {
    CLockGuard guard(s_componentLock);
    for (u32 i = s_components.Count(); i--;) {
        if (s_done[i])
            continue;
        if (!s_components[i]->ClientQueryDestroy())
            return 10;
        s_done[i] = 1;
    }
    m_phase = &CPhaseDriver::ServerStartCleanup;
    return 0;
}

u32 CPhaseDriver::ServerStartCleanup() {
    CLockGuard guard(s_componentLock);
    for (u32 i = s_components.Count(); i--;)
        s_components[i]->ServerStartCleanup();
    for (u32& done : s_done)
        done = 0;
    m_phase = &CPhaseDriver::ServerQueryDestroy;
    return 0;
}

u32 CPhaseDriver::ServerQueryDestroy() {
    CLockGuard guard(s_componentLock);
    for (u32 i = s_components.Count(); i--;) {
        if (s_done[i])
            continue;
        if (!s_components[i]->ServerQueryDestroy())
            return 10;
        s_done[i] = 1;
    }
    m_phase = &CPhaseDriver::MainCompleteDestroy;
    return 0;
}

u32 CPhaseDriver::MainCompleteDestroy() {
    // Idle before the waiting thread goes on.
    m_phase = nullptr;
    s_complete.Set();
    return STS_TIMER_STOP;
}

void TakeMachineAddress() {
    TArray<NetAddress> machine;
    AddressGetLocalList(&machine);
    NetAddress chosen{};
    if (!StsAppChooseAddress(machine, &chosen)) {
        // A machine without an interface still needs an address to report.
        AddressSetIpv4(0x7F000001, 0, &chosen);
        LogWrite(LOG_ERROR, "Sts: no machine address, using 127.0.0.1");
    }
    CLockGuard guard(s_addressLock);
    s_addresses.Clear();
    s_addresses.Add(chosen);
}

void TakeProductAndInstance() {
    wchar exe[260];
    if (!ExeGetModuleFileName(260, exe))
        exe[0] = 0;
    wchar noExt[260];
    PathRemoveExtension(noExt, exe, 260);
    StrCopy(s_productName, PathFindFileName(noExt), STS_APP_PRODUCT_CHARS);
    if (StsAppWithInstanceDir()) {
        wchar dir[260];
        StrCopy(dir, exe, 260);
        PathParent(dir);
        s_instanceIndex = StrToUnsigned(PathFindFileName(dir));
    }
}

}  // namespace

bool StsAppChooseAddress(const TArray<NetAddress>& machine, NetAddress* out) {
    for (const NetAddress& addr : machine) {
        if (AddressIsIpv4(addr)) {
            *out = addr;
            return true;
        }
    }
    if (!machine.Count())
        return false;
    *out = machine[0];
    return true;
}

// [Entry] -------------------------------------------------------------------------------------
void StsAppInitialize(u32 stackIndex, const wchar* appName, u32 appIndex, EStsAppMode mode,
                      u32 componentCount, IStsComponent* const* components) {
    ASSERT(s_appMode == APPMODE_UNINITIALIZED);
    s_stackIndex = stackIndex;
    StrCopy(s_appName, appName ? appName : u"", STS_APP_NAME_CHARS);
    s_appIndex = appIndex;
    s_appMode = mode;
    CLockGuard guard(s_componentLock);
    s_components.Clear();
    s_done.Clear();
    for (u32 i = 0; i < componentCount; ++i) {
        s_components.Add(components[i]);
        s_done.Add(0);
    }
}

void StsAppStart() {
    s_processId = u32(getpid());
    if (!s_startSeconds)
        s_startSeconds = TimeGetSeconds();
    TakeMachineAddress();
    TakeProductAndInstance();
    if (s_transport)
        s_transport->Start();
    StsTimerStart();
    StsPerfRegister(3, s_socketCounters);
    s_driver.Begin(&CPhaseDriver::MainInitializeApp);
}

void StsAppStartConsole(const wchar* appName) {
    StsAppInitialize(1, appName, 1, APPMODE_CONSOLE_APPLICATION, 0, nullptr);
    StsAppStart();
}

void StsAppShutdown() {
    ASSERT(s_appMode == APPMODE_CONSOLE_APPLICATION || s_appMode == APPMODE_LISTENING_CLIENT);
    s_driver.Begin(&CPhaseDriver::MainStartCleanup);
    StsTimerStop();
    StsPerfLogAll();
    if (s_transport)
        s_transport->Stop();
}

void StsAppSetTransport(IStsTransport* transport) {
    ASSERT(!s_driver.Active() && !StsAppRunning());
    s_transport = transport;
}

void StsAppRegisterComponent(IStsComponent* component) {
    ASSERT(component);
    CLockGuard guard(s_componentLock);
    s_components.Add(component);
    s_done.Add(0);
}

bool StsAppStopping() {
    return __atomic_load_n(&s_stopping, __ATOMIC_ACQUIRE) != 0;
}

bool StsAppRunning() {
    return __atomic_load_n(&s_running, __ATOMIC_ACQUIRE) != 0;
}

EStsAppMode StsAppMode() {
    return s_appMode;
}
u32 StsAppWithConfig() {
    return Capabilities(s_appMode) & STS_APP_CAP_CONFIG;
}
u32 StsAppWithListeners() {
    return Capabilities(s_appMode) & STS_APP_CAP_LISTENERS;
}
u32 StsAppWithPorts() {
    return Capabilities(s_appMode) & STS_APP_CAP_PORTS;
}
u32 StsAppWithInstanceDir() {
    return Capabilities(s_appMode) & STS_APP_CAP_INSTANCE_DIR;
}

u32 StsAppIndex() {
    ASSERT(s_appIndex);
    return s_appIndex;
}

NetAddress StsAppAddress() {
    CLockGuard guard(s_addressLock);
    ASSERT(s_addresses.Count());
    NetAddress addr{};
    if (s_addresses.Count())
        addr = s_addresses[0];
    return addr;
}

u32 StsAppPortNumber() {
    ASSERT(s_portNumber || !StsAppWithPorts());
    return s_portNumber;
}

const wchar* StsAppName() {
    ASSERT(s_appName[0]);
    return s_appName;
}

u32 StsAppProcessId() {
    ASSERT(s_processId);
    return s_processId;
}

const wchar* StsAppProductName() {
    ASSERT(s_productName[0]);
    return s_productName;
}

u32 StsAppStartSeconds() {
    ASSERT(s_processId);
    return s_startSeconds;
}

u32 StsAppStackIndex() {
    ASSERT(s_stackIndex);
    return s_stackIndex;
}

u32 StsAppNodeIndex() {
    return 0;
}
u32 StsAppInstanceIndex() {
    return s_instanceIndex;
}
u32 StsAppVisibility() {
    return __atomic_load_n(&s_visibility, __ATOMIC_RELAXED);
}

u32 StsAppCheckShutdownTimeout() {
    if (StsAppStopping())
        s_driver.Watchdog(0);
    return 0;
}

void StsAppQueueTask(IStsTask* task) {
    ASSERT(task);
    if (!task)
        return;
    ThreadPoolQueueSocket([](void* param) { static_cast<IStsTask*>(param)->Run(); }, task);
}

void StsAppConfigPath(u32 chars, wchar* out, const wchar* fileName) {
    wchar name[260];
    StrCopy(name, fileName ? fileName : u"", 260);
    wchar base[260];
    if (s_configDirOverride[0]) {
        StrCopy(base, s_configDirOverride, 260);
    } else {
        if (!EnvGetCurrentDirectory(260, base))
            base[0] = 0;
        if (StsAppWithInstanceDir()) {
            PathParent(base);
            PathParent(base);
        }
        PathCombine(base, base, u"Config", 260);
    }
    if (name[0])
        PathCombine(out, base, name, chars);
    else
        StrCopy(out, base, chars);
}

// ---- Library internals ----------------------------------------------------------------------
u32 StsAppIndexOrZero() {
    return s_appIndex;
}

u32 StsAppStackIndexOrZero() {
    return s_stackIndex;
}

const wchar* StsAppProductNameOrEmpty() {
    return s_productName;
}

void StsAppSetConfigDirectory(const wchar* directory) {
    StrCopy(s_configDirOverride, directory ? directory : u"", 260);
}

IStsMonitorNotify* StsAppConfigNotify() {
    return &s_driver;
}

u32 StsAppShutdownTimeout() {
    return __atomic_load_n(&s_shutdownTimeout, __ATOMIC_RELAXED);
}

StsPerfCounter* StsSocketCounters() { return s_socketCounters; }

void StsAppResetAll() {
    ASSERT(!s_driver.Active());
    StsTimerStop();
    s_driver.Reset();
    StsMonitorDestroyAll();
    StsServerReset();
    StsPortReset();
    StsPerfLogAll();
    s_appMode = APPMODE_UNINITIALIZED;
    s_stackIndex = 0;
    s_appName[0] = 0;
    s_appIndex = 0;
    s_processId = 0;
    s_startSeconds = 0;
    {
        CLockGuard guard(s_addressLock);
        s_addresses.Clear();
    }
    s_productName[0] = 0;
    s_portNumber = 0;
    s_instanceIndex = 0;
    s_visibility = STS_VIS_ALL;
    s_shutdownTimeout = STS_SHUTDOWN_TIMEOUT_MS;
    s_running = 0;
    s_stopping = 0;
    s_transport = nullptr;
    {
        CLockGuard guard(s_componentLock);
        s_components.Clear();
        s_done.Clear();
    }
    s_complete.Reset();
    s_configDirOverride[0] = 0;
    for (StsPerfCounter& counter : s_socketCounters)
        counter.value = 0;
}
