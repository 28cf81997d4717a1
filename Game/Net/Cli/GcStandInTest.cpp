// Game/Net/Cli/GcStandInTest.cpp
// Whole runs against the stand-in servers (Tools/GameServerStandIn) on loopback: the portal
// stage's stand-in posts the login-ready record, the auth server takes the session start, the
// login and the keep-alive, the game server the join and its own messages, then the logout.
// The stand-in deciphers everything the client sends and checks it field by field; its exit code
// says whether its whole script passed. Time comes from the fake clock, so stamps are known.
#include "Core/Basics/Str.h"
#include "Engine/SystemInfo/SystemInfo.h"
#include "Game/Net/Cli/Testing/GcTesting.h"
#include "Game/Program/Program.h"
#include "Services/Msg/Testing/MsgConnTesting.h"
#include "Services/StsLib/Testing/StsLibTesting.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <string>

using namespace GcTest;

namespace {

std::string HexBytes(const u8* data, size_t bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < bytes; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// A wide string as it goes on the wire: its units and a zero unit.
std::string WireText(const wchar* text) {
    std::string out;
    for (const wchar* p = text; *p; ++p) {
        const u8 unit[2] = {u8(*p), u8(*p >> 8)};
        out += HexBytes(unit, 2);
    }
    return out + "0000";
}

std::string Word(u32 v) {
    u8 b[4];
    Gc::Put32(b, v);
    return HexBytes(b, 4);
}

u32 s_framesCounted = 0;
u32 FakeFrameCounter(u32, u32) {
    return s_framesCounted;
}

class GcStandInTest : public CGcFixture {
protected:
    void SetUp() override {
        m_clock = &SharedClock();
        CGcFixture::SetUp();
        GcPerfCounterSet(FakeFrameCounter);
    }
    void TearDown() override {
        if (m_started)
            Shutdown();
        CGcFixture::TearDown();
    }
    void Start(u32 port) {
        GcApiInit(port, "portal.example");
        m_started = true;
    }
    // A frame as the login context runs it: the event context, then the shared send queue.
    bool Run(const std::function<bool()>& done) {
        return PumpUntil([&] {
            GcApiFlush();
            return done();
        });
    }
    // The STS library's shutdown phases run on its timers: time moves on while it waits.
    void Shutdown() {
        std::atomic<bool> done{false};
        std::thread ticker([&] {
            while (!done.load()) {
                m_clock->AdvanceMs(10);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        GcApiShutdown();
        m_started = false;
        done = true;
        ticker.join();
        Testing::StsLibReset();
    }
    // One fake clock for the rest of the process: pool threads read the clock hook until it ends.
    static Testing::CFakeClock& SharedClock() {
        static Testing::CFakeClock* clock = new Testing::CFakeClock(u64(50000) * 1000000);
        return *clock;
    }
    Testing::CFakeClock* m_clock = nullptr;
    bool m_started = false;
};

TEST_F(GcStandInTest, AWholeRunLoginJoinPlayAndLogout) {
    wchar user[32], computer[32];
    SysUserName(32, user);
    SysComputerName(32, computer);
    const u8* machineId = GcMachineIdGet();
    u8 info[SYSTEM_INFO_RECORD_BYTES];
    SystemInfoGetBytes(info);
    const std::string mid = HexBytes(machineId, 16);
    const std::string authHeader = "0004" "0C00" + Word(ProgramBuildId()) + Word(ProgramId()) + Word(4);
    const u8 valueA[16] = {0xA0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    const u8 valueB[16] = {0xB0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    const std::string gameHeader = "0005" "0C00" + Word(ProgramBuildId()) + Word(ProgramId()) + Word(72) +
                                   Word(0x1111) + Word(0) + Word(0x2222) + Word(0x3333) +
                                   HexBytes(valueA, 16) + HexBytes(valueB, 16) +
                                   HexBytes(m_portal.m_session, 16) + Word(0x4444);
    const std::string zero32(64, '0');
    const std::string script =
        "accept as=auth\n"
        "header want=" + authHeader + "\n"
        "connect\nencrypt\nsend\n"
        "expect 2 x:" + WireText(user) + " x:" + WireText(computer) + "\n"
        "expect 3 d:" + std::to_string(ProgramBuildId()) + " x:" + mid + "\n"
        "expect 5 d:3\n"
        "msg 1 d:5\nmsg 2 d:77\nblock\nsend\n"
        "expect 1 d:odd\n"
        // The login: transaction 1, both credentials, no character name.
        "expect 10 d:1 x:" + HexBytes(m_portal.m_credA, 16) + " x:" + HexBytes(m_portal.m_credB, 16) +
        " x:0000\n"
        "msg 17 d:1 x:" + std::string(32, '1') + " d:5 s:Hero w:2 x:ABCD\n"
        "msg 8 d:1 x:" + HexBytes(valueA, 16) + " x:" + HexBytes(valueB, 16) +
        " d:2 d:3 d:1000 d:2005 d:2005 d:1 d:0 x:" + zero32 + " b:1 w:7 w:70 d:0 d:0 d:0 x:" + zero32 + "\n"
        "msg 10 d:1 w:2 x:CAFE\n"
        "msg 4 d:1 d:0 d:11 d:2 d:1\n"
        "block\nsend\n"
        "expect 4 b:96 x:" + HexBytes(info, 96) + " x:" + mid + "\n"
        // A second login reply on this connection sends no second system record.
        "msg 8 d:99 x:" + HexBytes(valueA, 16) + " x:" + HexBytes(valueB, 16) +
        " d:2 d:3 d:1000 d:2005 d:2005 d:1 d:0 x:" + zero32 + " b:0 x:" + zero32 + "\n"
        "block\nsend\n"
        "expect 1 d:odd\n"
        // The game server.
        "accept as=game\n"
        "header want=" + gameHeader + "\n"
        "connect\nencrypt\nsend\n"
        "msg 3\nmsg 4 d:40\nmsg 4 d:60\nmsg 5 f:1.5 w:7 f:2.25 w:1 w:2 w:3\nblock\nsend\n"
        "expect 2 d:40\n"
        "expect 1\n"
        "use auth\n"
        "expect 11 d:0\n"
        "close\nuse game\nclose\n";
    Testing::CStandIn server(script);
    ASSERT_TRUE(server.Start());
    const u32 port = AddressGetPort(server.Address());

    Start(port);
    const std::u16string authsrv = u"127.0.0.1:" + Testing::Wide(std::to_string(port));
    ASSERT_TRUE(GcConnSetServer(authsrv.c_str()));
    GcSetLanguage(3);
    m_portal.PostLoginReady(0, 0, 0, 0, 0);
    ASSERT_TRUE(Run([] { return !RecordedOf(GC_NOTIFY_LOGIN_RESULT).empty(); })) << server.ReportText();
    EXPECT_EQ(ErrInfoRead(RecordedOf(GC_NOTIFY_LOGIN_RESULT)[0].data.data()).error, 0);
    EXPECT_TRUE(GcAuthIsLoggedIn());
    EXPECT_EQ(GcHomeShardGet(), 2005u);
    EXPECT_EQ(GcAccountTableLookup(7), 70);
    CharacterRecord hero;
    GcCharacterFind(u"Hero", &hero);
    EXPECT_EQ(hero.word, 5u);
    EXPECT_EQ(hero.dataBytes, 2u);
    wchar current[GC_CHARACTER_NAME_CHARS];
    StrCopy(current, Gc::AccountCurrentCharacter(), GC_CHARACTER_NAME_CHARS);
    EXPECT_EQ(Testing::Utf8(current), "Hero");  // the first character when none was named
    u8 config[GC_CONFIG_DATA_BYTES];
    u32 configBytes = 0;
    GcConfigDataGet(config, &configBytes);
    EXPECT_EQ(configBytes, 2u);
    // The keep-alive, 120 s on.
    m_clock->AdvanceMs(120000);
    for (u32 i = 0; i < 5; ++i) {
        Frame();
        GcApiFlush();
    }

    // The join, then play.
    const NetAddress game = Loopback(1);  // the port becomes the auth port
    GcGameJoin(0x1111, 0x2222, &game, 0x3333, 0x4444);
    ASSERT_TRUE(Run([] { return !RecordedOf(GC_NOTIFY_GAME_JOIN).empty(); })) << server.ReportText();
    EXPECT_EQ(ErrInfoRead(RecordedOf(GC_NOTIFY_GAME_JOIN)[0].data.data()).error, 0);
    EXPECT_NE(GcGameConnGet(), nullptr);
    ASSERT_TRUE(Run([] { return RecordedOf(GC_NOTIFY_PING).size() == 2; })) << server.ReportText();
    u32 ping = 0, average = 0;
    GcPingGet(&ping, &average);
    EXPECT_EQ(ping, 60u);
    EXPECT_EQ(average, 50u);
    EXPECT_EQ(GcServerPerfWord1(), 7);

    // The logout: the game server hears message 1, the auth server message 11.
    GcLogout();
    GcApiFlush();
    EXPECT_EQ(server.Finish(), 0) << server.ReportText();
    Run([] { return GcGameConnGet() == nullptr; });
    Shutdown();
}

TEST_F(GcStandInTest, RefusalsForcedLogoutAndADropWithItsRelogin) {
    wchar user[32], computer[32];
    SysUserName(32, user);
    SysComputerName(32, computer);
    const std::string mid = HexBytes(GcMachineIdGet(), 16);
    u8 info[SYSTEM_INFO_RECORD_BYTES];
    SystemInfoGetBytes(info);
    const std::string creds = " x:" + HexBytes(m_portal.m_credA, 16) + " x:" + HexBytes(m_portal.m_credB, 16);
    const std::string zero32(64, '0');
    auto session = [&](const std::string& name, u32 value) {
        return "accept as=" + name + "\nheader\nconnect\nencrypt\nsend\n"
               "expect 2 x:" + WireText(user) + " x:" + WireText(computer) + "\n"
               "expect 3 d:" + std::to_string(ProgramBuildId()) + " x:" + mid + "\n"
               "msg 2 d:" + std::to_string(value) + "\nblock\nsend\nexpect 1 d:odd\n";
    };
    auto result = [](u32 id, u32 error) {
        return "msg 4 d:" + std::to_string(id) + " d:" + std::to_string(error) + " d:11 d:2 d:" +
               std::to_string(100 + error) + "\nblock\nsend\n";
    };
    auto loginOk = [&](u32 id, bool sysinfo) {
        return "msg 8 d:" + std::to_string(id) + " x:" + std::string(32, 'A') + " x:" + std::string(32, 'B') +
               " d:1 d:2 d:3000 d:" + std::to_string(2000 + id) + " d:0 d:1 d:0 x:" + zero32 + " b:0 x:" + zero32 + "\n" +
               "msg 4 d:" + std::to_string(id) + " d:0 d:11 d:2 d:1\nblock\nsend\n" +
               (sysinfo ? "expect 4 b:96 x:" + HexBytes(info, 96) + " x:" + mid + "\n" : "");
    };
    const std::string script =
        session("a1", 1) +
        // Refusals: 7 and 42 retry the same data centre, 21 changes nothing, 26 on the other one
        // ends the login (both tried).
        "expect 10 d:1" + creds + " x:0000\n" + result(1, 7) +
        "expect 10 d:2" + creds + " x:0000\n" + result(2, 42) +
        "expect 10 d:3" + creds + " x:0000\n" + result(3, 21) +
        "expect 10 d:4" + creds + " x:0000\n" + result(4, 26) +
        // A login, then the server logs the account out.
        "expect 10 d:5" + creds + " x:0000\n" + loginOk(5, true) +
        "msg 26 d:9\nblock\nsend\nexpect 11 d:0\n"
        // Logged in again on the same connection (no second system record), then dropped.
        "expect 10 d:6" + creds + " x:0000\n" + loginOk(6, false) +
        "close\n" +
        // The connect made when the login moved to data centre 2, discarded by the client since a
        // connection was active; then the re-login a little later, on a new connection.
        "accept as=stale\nheader\nexpect-close\n" +
        session("a2", 2) + "expect 10 d:7" + creds + " x:0000\n" + loginOk(7, true) + "close\n";
    Testing::CStandIn server(script);
    ASSERT_TRUE(server.Start());
    const u32 port = AddressGetPort(server.Address());
    Start(port);
    const std::u16string authsrv = u"127.0.0.1:" + Testing::Wide(std::to_string(port));
    ASSERT_TRUE(GcConnSetServer(authsrv.c_str()));

    m_portal.PostLoginReady(0, 0, 0, 0, 0);
    ASSERT_TRUE(Run([] { return RecordedOf(GC_NOTIFY_LOGIN_RESULT).size() == 1; })) << server.ReportText();
    const ErrInfo refused = ErrInfoRead(RecordedOf(GC_NOTIFY_LOGIN_RESULT)[0].data.data());
    EXPECT_EQ(refused.error, 26);
    EXPECT_EQ(refused.line, 126);
    ASSERT_EQ(m_portal.m_logins.size(), 3u);
    EXPECT_EQ(m_portal.m_logins[2].retry, 3u);
    EXPECT_EQ(GcApiTestLastError().error, 58);

    m_portal.PostLoginReady(0, 0, 0, 0, 0);
    ASSERT_TRUE(Run([] { return RecordedOf(GC_NOTIFY_LOGIN_RESULT).size() == 2; })) << server.ReportText();
    EXPECT_EQ(ErrInfoRead(RecordedOf(GC_NOTIFY_LOGIN_RESULT)[1].data.data()).error, 0);
    ASSERT_TRUE(Run([&] { return m_portal.m_logouts == 1; })) << server.ReportText();
    EXPECT_EQ(GcApiTestLastError().error, 9);
    EXPECT_EQ(GcApiTestLastError().module, 2);
    EXPECT_EQ(GcApiTestLastError().line, 613);
    EXPECT_FALSE(GcAuthIsLoggedIn());

    m_portal.PostLoginReady(0, 0, 0, 0, 0);
    ASSERT_TRUE(Run([] { return RecordedOf(GC_NOTIFY_LOGIN_RESULT).size() == 3; })) << server.ReportText();
    EXPECT_EQ(GcHomeShardGet(), 2006u);
    // The drop: the re-login timer runs on the clock, and the stand-in portal logs in again.
    ASSERT_TRUE(Run([&] {
        m_clock->AdvanceMs(100);
        // The stand-in closes when its script ends, so the login is seen by what it left.
        return m_portal.m_logins.size() >= 4 && GcHomeShardGet() == 2007u;
    })) << server.ReportText();
    EXPECT_EQ(m_portal.m_logins[3].reconnect, 1u);
    EXPECT_EQ(m_portal.m_logins[3].datacenter, 0u);
    EXPECT_EQ(RecordedOf(GC_NOTIFY_LOGIN_RESULT).size(), 3u);  // a reconnect posts none
    EXPECT_EQ(server.Finish(), 0) << server.ReportText();
    Shutdown();
}

}  // namespace
