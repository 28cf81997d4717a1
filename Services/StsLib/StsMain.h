// Services/StsLib/StsMain.h
// The top of the STS library: the identity of the running process, the application mode with the
// capabilities it switches on, the registered components, start-up and the staged shutdown.
//
// Rules
// - StsAppInitialize runs once per process; StsAppStart and StsAppShutdown block the calling
//   thread until their phases have run on the timer service's Socket-pool thread, which is where
//   components are called.
// - Shutdown walks fixed phases, each retried every 10 ms until it reports completion; a watchdog
//   raises the assertion report "Shutdown timeout (%s), after %u.%03us" once the shutdown
//   timeout (120000 ms unless "DisableShutdownTimeout") has passed.
// - Getters assert that their value is set. The client runs the console mode: no capability, no
//   file read, no port opened, nothing listens.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Platform/NetAddr.h"

enum EStsAppMode : u32 {
    APPMODE_UNINITIALIZED = 0,
    APPMODE_SERVER = 2,
    APPMODE_SERVER_INSTANCE_DIR = 3,
    APPMODE_SERVER_ALTERNATE = 4,
    APPMODE_CONSOLE_APPLICATION = 5,
    APPMODE_CONFIGURED_LISTENER = 6,
    APPMODE_LISTENING_CLIENT = 7,
};

enum : u32 {
    STS_APP_CAP_CONFIG = 0x1,
    STS_APP_CAP_LISTENERS = 0x2,
    STS_APP_CAP_PORTS = 0x4,
    STS_APP_CAP_INSTANCE_DIR = 0x8,
};

constexpr u32 STS_APP_NAME_CHARS = 64;
constexpr u32 STS_APP_PRODUCT_CHARS = 32;
constexpr u32 STS_SHUTDOWN_TIMEOUT_MS = 120000;

// A part of the process that closes in the shutdown's phases. Called on the timer's thread.
class IStsComponent {
public:
    virtual void Initialize() = 0;
    virtual void ClientStartCleanup() = 0;
    virtual bool ClientQueryDestroy() = 0;
    virtual void ServerStartCleanup() = 0;
    virtual bool ServerQueryDestroy() = 0;

protected:
    ~IStsComponent() = default;
};

// The transport below the library. It cannot be called directly (it builds on this library), so
// it installs itself here before StsAppStart. Start runs before the timer service starts; Stop
// after the shutdown's phases, the timer's stop and the counters' log line. Caller's thread.
class IStsTransport {
public:
    virtual void Start() = 0;
    virtual void Stop() = 0;

protected:
    ~IStsTransport() = default;
};

// Work run on the Socket pool (StsAppQueueTask).
class IStsTask {
public:
    virtual void Run() = 0;

protected:
    ~IStsTask() = default;
};

void StsAppInitialize(u32 stackIndex, const wchar* appName, u32 appIndex, EStsAppMode mode,
                      u32 componentCount, IStsComponent* const* components);
void StsAppStart();
// The client's entry: console mode, stack 1, application 1, no components.
void StsAppStartConsole(const wchar* appName);
// Console and listening-client modes only.
void StsAppShutdown();
void StsAppRegisterComponent(IStsComponent* component);
// Installs (or with nullptr removes) the transport; asserts that the library is not running.
void StsAppSetTransport(IStsTransport* transport);
bool StsAppStopping();
bool StsAppRunning();

EStsAppMode StsAppMode();
u32 StsAppWithConfig();
u32 StsAppWithListeners();
u32 StsAppWithPorts();
u32 StsAppWithInstanceDir();

u32 StsAppIndex();
NetAddress StsAppAddress();
u32 StsAppPortNumber();
const wchar* StsAppName();
u32 StsAppProcessId();
const wchar* StsAppProductName();
u32 StsAppStartSeconds();
u32 StsAppStackIndex();
u32 StsAppNodeIndex();
u32 StsAppInstanceIndex();
u32 StsAppVisibility();

// The watchdog check with no slack while stopping; always 0.
u32 StsAppCheckShutdownTimeout();
// Asserts "task"; task->Run() on the Socket pool.
void StsAppQueueTask(IStsTask* task);
// <base>\Config\<fileName> (the folder itself without a file name); base is the current folder,
// or "..\.." of it with the instance-folder capability. out may be fileName.
void StsAppConfigPath(u32 chars, wchar* out, const wchar* fileName);
