// Application modes and phases on the fake clock: the shutdown runs on its own thread while the
// test moves the clock in 10 ms steps and asks for each timer pass.
#include "Services/StsLib/StsMain.h"

#include "Core/Platform/AsyncFile.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Path.h"
#include "Core/Platform/Env.h"
#include "Core/Platform/Testing/PlatformTesting.h"
#include "Core/Platform/ThreadPool.h"
#include "Core/Platform/Time.h"
#include "Services/Config/Config.h"
#include "Services/StsLib/StsLibPrivate.h"
#include "Services/StsLib/StsMonitor.h"
#include "Services/StsLib/StsPort.h"
#include "Services/StsLib/Testing/StsLibTesting.h"
#include "Services/ZantrelSocket/ZantrelSocket.h"
#include "Testing/Testing.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

// Counts the file layer's transfers: a file read shows here.
class CCountingIo final : public IFileAsyncIo {
public:
    u32 Transfer(const wchar* path, int fd, bool write, u64 offset, u8* data, u32 bytes,
                 u32* done) override {
        m_transfers.fetch_add(1);
        return FileAsyncSystemIo()->Transfer(path, fd, write, offset, data, bytes, done);
    }
    std::atomic<u32> m_transfers{0};
};

std::mutex s_callLock;
std::vector<std::string> s_calls;

void Record(const std::string& call) {
    std::lock_guard<std::mutex> guard(s_callLock);
    s_calls.push_back(call);
}

class CComponent final : public IStsComponent {
public:
    explicit CComponent(const char* name) : m_name(name) {}
    void Initialize() override { Record(m_name + ".Initialize"); }
    void ClientStartCleanup() override { Record(m_name + ".ClientStartCleanup"); }
    bool ClientQueryDestroy() override {
        m_clientTicks.push_back(TimeGetTime());
        Record(m_name + ".ClientQueryDestroy");
        return m_clientDone.load();
    }
    void ServerStartCleanup() override { Record(m_name + ".ServerStartCleanup"); }
    bool ServerQueryDestroy() override {
        Record(m_name + ".ServerQueryDestroy");
        return true;
    }

    std::string m_name;
    std::atomic<bool> m_clientDone{true};
    std::vector<u32> m_clientTicks;
};

class StsMainTest : public ::testing::Test {
protected:
    void SetUp() override {
        ThreadPoolResetForTests();
        ThreadPoolSetThreadPoolCount(THREAD_POOL_SOCKET, 1);
        LogResetForTests();
        Testing::StsLibReset();
        std::lock_guard<std::mutex> guard(s_callLock);
        s_calls.clear();
    }
    // The pools stop before the fake clock they read goes away.
    void TearDown() override {
        Testing::StsLibReset();
        ThreadPoolResetForTests();
    }

    // Runs StsAppShutdown on a thread; each step moves the clock 10 ms and asks for a pass, and
    // `step` (when given) runs before it.
    void Shutdown(const std::function<void()>& step = nullptr) {
        std::atomic<bool> done{false};
        std::thread thread([&] {
            StsAppShutdown();
            done = true;
        });
        while (!done) {
            if (step)
                step();
            m_clock.AdvanceMs(10);
            Testing::StsTimerSync();
        }
        thread.join();
    }

    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> guard(s_callLock);
        return s_calls;
    }

    Testing::CFakeClock m_clock;
};

TEST_F(StsMainTest, ConsoleModeReadsNothingOpensNothingAndWalksEveryPhase) {
    CCountingIo io;
    FileAsyncSetIo(&io);
    StsAppStartConsole(u"Ov");
    EXPECT_TRUE(StsAppRunning());
    EXPECT_FALSE(StsAppStopping());
    EXPECT_EQ(StsAppMode(), APPMODE_CONSOLE_APPLICATION);
    EXPECT_EQ(StsAppWithConfig() | StsAppWithListeners() | StsAppWithPorts() |
                  StsAppWithInstanceDir(),
              0u);
    EXPECT_EQ(std::u16string(StsAppName()), u"Ov");
    EXPECT_EQ(StsAppIndex(), 1u);
    EXPECT_EQ(StsAppStackIndex(), 1u);
    EXPECT_EQ(StsAppProcessId(), u32(getpid()));
    EXPECT_EQ(std::u16string(StsAppProductName()), u"ServicesStsLibTest");
    EXPECT_EQ(StsAppStartSeconds(), TimeGetSeconds());
    EXPECT_FALSE(AddressIsUnset(StsAppAddress()));
    EXPECT_EQ(StsAppPortNumber(), 0u);
    EXPECT_EQ(StsAppVisibility(), 0x11111u);
    EXPECT_TRUE(Calls().empty());

    // The portal registers itself after start-up; the shutdown calls it, last registered first.
    CComponent a("a"), b("b");
    StsAppRegisterComponent(&a);
    StsAppRegisterComponent(&b);
    Shutdown();
    EXPECT_FALSE(StsAppRunning());
    EXPECT_TRUE(StsAppStopping());
    EXPECT_EQ(Calls(), (std::vector<std::string>{
                           "b.ClientStartCleanup", "a.ClientStartCleanup", "b.ClientQueryDestroy",
                           "a.ClientQueryDestroy", "b.ServerStartCleanup", "a.ServerStartCleanup",
                           "b.ServerQueryDestroy", "a.ServerQueryDestroy"}));
    EXPECT_EQ(io.m_transfers.load(), 0u);
    EXPECT_EQ(Testing::FindThread("ChangeMonitor"), 0u);
    EXPECT_EQ(ZantrelSocketGetCounters().listeners, 0u);
    FileAsyncSetIo(nullptr);
}

TEST_F(StsMainTest, ComponentsAreInitializedInOrderAtStartUp) {
    CComponent a("a"), b("b");
    IStsComponent* components[] = {&a, &b};
    StsAppInitialize(1, u"Ov", 1, APPMODE_CONSOLE_APPLICATION, 2, components);
    StsAppStart();
    EXPECT_EQ(Calls(), (std::vector<std::string>{"a.Initialize", "b.Initialize"}));
    Shutdown();
}

TEST_F(StsMainTest, ComponentNotDoneIsAskedAgainAfter10MsAndDoneOnesNever) {
    StsAppStartConsole(u"Ov");
    CComponent a("a"), b("b");
    a.m_clientDone = false;
    StsAppRegisterComponent(&a);
    StsAppRegisterComponent(&b);
    Shutdown([&] {
        if (a.m_clientTicks.size() == 3)
            a.m_clientDone = true;
    });
    const std::vector<std::string> calls = Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "b.ClientQueryDestroy"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "a.ClientQueryDestroy"), 4);
    ASSERT_EQ(a.m_clientTicks.size(), 4u);
    for (u32 i = 1; i < 4; ++i)
        EXPECT_EQ(a.m_clientTicks[i] - a.m_clientTicks[i - 1], 10u);
}

TEST_F(StsMainTest, WatchdogReportsAStuckPhaseOnceTheTimeoutHasPassed) {
    StsAppStartConsole(u"Ov");
    CComponent a("a");
    a.m_clientDone = false;
    StsAppRegisterComponent(&a);
    Testing::CAssertReturns returns;
    Testing::TakeReports();
    bool jumped = false;
    std::vector<Testing::Report> reports;
    Shutdown([&] {
        for (Testing::Report& report : Testing::TakeReports())
            reports.push_back(report);
        if (!jumped && a.m_clientTicks.size() == 1) {
            m_clock.AdvanceMs(124000);
            jumped = true;
        } else if (!reports.empty()) {
            a.m_clientDone = true;
        }
    });
    for (Testing::Report& report : Testing::TakeReports())
        reports.push_back(report);
    // The first report comes at the first step past 120 s and the 5 s of slack (10 ms steps);
    // every later step of this shutdown reports again (in the client the first one ends it).
    ASSERT_GE(reports.size(), 1u);
    EXPECT_EQ(reports[0].type, ERROR_TYPE_ASSERTION);
    u32 seconds = 0, ms = 0;
    ASSERT_EQ(sscanf(reports[0].message.c_str(), "Shutdown timeout (ClientQueryDestroy), after %u.%03us",
                     &seconds, &ms),
              2)
        << reports[0].message;
    const u32 elapsed = seconds * 1000 + ms;
    EXPECT_GT(elapsed, 125000u);
    EXPECT_LE(elapsed, 125010u);
    char expected[96];
    snprintf(expected, sizeof(expected), "Shutdown timeout (ClientQueryDestroy), after %u.%03us",
             elapsed / 1000, elapsed % 1000);
    EXPECT_EQ(reports[0].message, expected);
}

TEST_F(StsMainTest, DisableShutdownTimeoutSilencesTheWatchdog) {
    StsAppStartConsole(u"Ov");
    CConfig* config = ConfigCreate(u"StServer.ini", u"[Network.*]\nDisableShutdownTimeout = 1\n");
    Testing::StsAppNotify()->OnIni(config);
    EXPECT_EQ(Testing::StsShutdownTimeout(), 0u);
    ConfigFree(config);
    config = ConfigCreate(u"StServer.ini", u"[Network.*]\nDisableShutdownTimeout = 0\n");
    Testing::StsAppNotify()->OnIni(config);
    EXPECT_EQ(Testing::StsShutdownTimeout(), 120000u);
    ConfigFree(config);
    config = ConfigCreate(u"StServer.ini",
                          u"[Network.*]\nDisableShutdownTimeout.Ov = 1\n");
    Testing::StsAppNotify()->OnIni(config);
    ConfigFree(config);
    EXPECT_EQ(Testing::StsShutdownTimeout(), 0u);

    CComponent a("a");
    a.m_clientDone = false;
    StsAppRegisterComponent(&a);
    Testing::CAssertReturns returns;
    Testing::TakeReports();
    bool jumped = false;
    Shutdown([&] {
        if (!jumped && a.m_clientTicks.size() == 1) {
            m_clock.AdvanceMs(10000000);
            jumped = true;
        } else if (jumped) {
            a.m_clientDone = true;
        }
    });
    EXPECT_TRUE(Testing::TakeReports().empty());
}

TEST_F(StsMainTest, ListeningClientNeedsAPortInTheOpenList) {
    {
        Testing::CAssertReturns returns;
        Testing::TakeReports();
        StsAppInitialize(1, u"Ov", 1, APPMODE_LISTENING_CLIENT, 0, nullptr);
        StsAppStart();
        EXPECT_TRUE(Testing::OneReport("Sts: no ports listed in StServer.ini"));
        Shutdown();
    }
    Testing::StsLibReset();

    // An optional loopback port (0: any free one) is opened at start-up and closed at shutdown.
    StsPortAddOpen(0, STS_PORT_FLAG_LISTEN | STS_PORT_FLAG_OPTIONAL);
    StsAppInitialize(1, u"Ov", 1, APPMODE_LISTENING_CLIENT, 0, nullptr);
    StsAppStart();
    EXPECT_NE(StsPortListening(0), 0u);
    EXPECT_EQ(StsAppWithListeners(), STS_APP_CAP_LISTENERS);
    EXPECT_EQ(StsAppWithPorts(), STS_APP_CAP_PORTS);
    EXPECT_EQ(StsAppWithConfig(), 0u);
    Shutdown();
    EXPECT_EQ(StsPortListening(0), 0u);
}

class CTransport final : public IStsTransport {
public:
    void Start() override { Record("transport.Start"); }
    void Stop() override { Record("transport.Stop"); }
};

TEST_F(StsMainTest, TransportStartsBeforeTheComponentsAndStopsAfterEveryPhase) {
    CComponent a("a");
    IStsComponent* components[] = {&a};
    StsPortAddOpen(0, STS_PORT_FLAG_LISTEN | STS_PORT_FLAG_OPTIONAL);
    CTransport transport;
    StsAppSetTransport(&transport);
    StsAppInitialize(1, u"Ov", 1, APPMODE_LISTENING_CLIENT, 1, components);
    StsAppStart();
    EXPECT_EQ(Calls(), (std::vector<std::string>{"transport.Start", "a.Initialize"}));
    Shutdown();
    EXPECT_EQ(Calls(), (std::vector<std::string>{
                           "transport.Start", "a.Initialize", "a.ClientStartCleanup",
                           "a.ClientQueryDestroy", "a.ServerStartCleanup", "a.ServerQueryDestroy",
                           "transport.Stop"}));
    Testing::StsLibReset();

    // Without a transport installed (a reset removes it) nothing else is called.
    s_calls.clear();
    StsPortAddOpen(0, STS_PORT_FLAG_LISTEN | STS_PORT_FLAG_OPTIONAL);
    StsAppInitialize(1, u"Ov", 1, APPMODE_LISTENING_CLIENT, 1, components);
    StsAppStart();
    Shutdown();
    EXPECT_EQ(Calls(), (std::vector<std::string>{"a.Initialize", "a.ClientStartCleanup",
                                                 "a.ClientQueryDestroy", "a.ServerStartCleanup",
                                                 "a.ServerQueryDestroy"}));
}

TEST_F(StsMainTest, ContractsAssert) {
    EXPECT_ASSERT(StsAppName(), "s_appName[0]");
    EXPECT_ASSERT(StsAppIndex(), "s_appIndex");
    EXPECT_ASSERT(StsAppStackIndex(), "s_stackIndex");
    EXPECT_ASSERT(StsAppProcessId(), "s_processId");
    EXPECT_ASSERT(StsAppAddress(), "s_addresses.Count()");
    EXPECT_ASSERT(StsAppQueueTask(nullptr), "task");
    StsAppInitialize(1, u"Ov", 1, APPMODE_SERVER, 0, nullptr);
    EXPECT_ASSERT(StsAppInitialize(1, u"Ov", 1, APPMODE_SERVER, 0, nullptr),
                  "s_appMode == APPMODE_UNINITIALIZED");
    EXPECT_ASSERT(StsAppShutdown(), "s_appMode == APPMODE_CONSOLE_APPLICATION || s_appMode == "
                                    "APPMODE_LISTENING_CLIENT");
    EXPECT_ASSERT(StsAppPortNumber(), "s_portNumber || !StsAppWithPorts()");
}

TEST(StsMainModes, CapabilitiesByMode) {
    struct SCase {
        EStsAppMode mode;
        u32 caps;
    } const cases[] = {
        {APPMODE_UNINITIALIZED, 0},
        {EStsAppMode(1), 0},
        {APPMODE_SERVER, 0x7},
        {APPMODE_SERVER_INSTANCE_DIR, 0xF},
        {APPMODE_SERVER_ALTERNATE, 0x7},
        {APPMODE_CONSOLE_APPLICATION, 0},
        {APPMODE_CONFIGURED_LISTENER, 0x3},
        {APPMODE_LISTENING_CLIENT, 0x6},
        {EStsAppMode(8), 0},
    };
    for (const SCase& c : cases) {
        Testing::StsLibReset();
        if (c.mode != APPMODE_UNINITIALIZED)
            StsAppInitialize(1, u"Ov", 1, c.mode, 0, nullptr);
        EXPECT_EQ(StsAppWithConfig() | StsAppWithListeners() | StsAppWithPorts() |
                      StsAppWithInstanceDir(),
                  c.caps)
            << c.mode;
    }
    Testing::StsLibReset();
}

TEST(StsMainModes, OwnAddressPrefersTheFirstIpv4) {
    TArray<NetAddress> list;
    NetAddress chosen;
    EXPECT_FALSE(StsAppChooseAddress(list, &chosen));
    NetAddress v6, v4a, v4b;
    ASSERT_TRUE(AddressFromString(&v6, "[2001:db8::1]", 0));
    ASSERT_TRUE(AddressFromString(&v4a, "10.0.0.7", 0));
    ASSERT_TRUE(AddressFromString(&v4b, "10.0.0.8", 0));
    list.Add(v6);
    EXPECT_TRUE(StsAppChooseAddress(list, &chosen));
    EXPECT_TRUE(AddressEqual(chosen, v6));
    list.Add(v4a);
    list.Add(v4b);
    EXPECT_TRUE(StsAppChooseAddress(list, &chosen));
    EXPECT_TRUE(AddressEqual(chosen, v4a));
}

TEST(StsMainModes, ConfigPathFollowsTheInstanceFolderRule) {
    Testing::StsLibReset();
    Testing::CTempDir temp;
    const std::string base = temp.Path() + "/root";
    const std::string deep = base + "/a/b";
    ASSERT_EQ(system(("mkdir -p " + deep).c_str()), 0);
    wchar saved[260];
    ASSERT_TRUE(EnvGetCurrentDirectory(260, saved));
    wchar deepWide[260];
    ASSERT_TRUE(PosixPathToSystem(deep.c_str(), deepWide, 260));
    ASSERT_TRUE(EnvSetCurrentDirectory(deepWide));

    auto configPath = [](const wchar* name) {
        wchar out[260];
        StsAppConfigPath(260, out, name);
        char posix[520];
        EXPECT_TRUE(PosixPathFromSystem(out, posix, sizeof(posix)));
        return std::string(posix);
    };
    StsAppInitialize(1, u"Ov", 1, APPMODE_CONSOLE_APPLICATION, 0, nullptr);
    EXPECT_EQ(configPath(u"StServer.ini"), deep + "/Config/StServer.ini");
    EXPECT_EQ(configPath(nullptr), deep + "/Config");
    Testing::StsLibReset();
    StsAppInitialize(1, u"Ov", 1, APPMODE_SERVER_INSTANCE_DIR, 0, nullptr);
    EXPECT_EQ(configPath(u"Network.ini"), base + "/Config/Network.ini");
    // The output may be the file name's own buffer.
    wchar same[260] = u"Network.ini";
    StsAppConfigPath(260, same, same);
    char posix[520];
    ASSERT_TRUE(PosixPathFromSystem(same, posix, sizeof(posix)));
    EXPECT_EQ(std::string(posix), base + "/Config/Network.ini");
    EXPECT_TRUE(EnvSetCurrentDirectory(saved));
    Testing::StsLibReset();
}

}  // namespace
