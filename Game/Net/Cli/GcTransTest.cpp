// Game/Net/Cli/GcTransTest.cpp
// The transaction engine, the account login's retries and the game join, driven through the
// auth protocol's own reply handlers (the channel's receive table) on a connection without a
// socket, and through the real connection layer on loopback.
#include "Core/Platform/Log.h"
#include "Game/Net/Cli/GcAuthMsgs.h"
#include "Game/Net/Cli/Testing/GcTesting.h"
#include "Game/Program/Program.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>

using namespace GcTest;
using namespace GcAuthMsgs;

namespace {

// A transaction whose steps the test sees and steers.
class CProbe final : public Gc::GcTrans {
public:
    CProbe(u32 type, std::vector<std::string>* log, const char* name)
        : GcTrans(type, GC_PROTOCOL_GAME), m_log(log), m_name(name) {}
    bool OnStart() override {
        m_log->push_back(std::string(m_name) + ".start");
        return m_startOk;
    }
    void Send() override { m_log->push_back(std::string(m_name) + ".send"); }
    void OnComplete() override {
        m_log->push_back(std::string(m_name) + ".complete " + std::to_string(m_errInfo.error) + ":" +
                         std::to_string(m_errInfo.line));
    }
    bool m_startOk = true;

private:
    std::vector<std::string>* m_log;
    const char* m_name;
};

class CTransPortBound {
public:
    CTransPortBound() {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
        socklen_t length = sizeof(sa);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &length);
        m_port = ntohs(sa.sin_port);
    }
    ~CTransPortBound() { close(m_fd); }
    u32 Port() const { return m_port; }

private:
    int m_fd = -1;
    u32 m_port = 0;
};

class GcTransTest : public CGcFixture {
protected:
    void SetUp() override {
        CGcFixture::SetUp();
        GcConnInit(m_dead.Port());
        GcSrvInit();
        GcApiTestSetContext();
        Gc::AccountReset();
    }
    void TearDown() override {
        GcConnStopSockets();
        PumpUntil([] { return GcConnTestOutstanding() <= 0; });
        GcSrvDestroyAll();
        GcConnStop();
        GcApiResetForTests();
        CGcFixture::TearDown();
    }
    // Hands an unpacked auth message to the handler the protocol registered for its id.
    bool AuthRecv(const void* message) {
        u16 id;
        std::memcpy(&id, message, 2);
        CMsgChannel* channel = MsgChannelAcquire(MSG_PROTOCOL_AUTH, 0, nullptr);
        const MsgChannelRecvEntry* entry = channel ? channel->FindRecvDef(id) : nullptr;
        const bool ok = entry && entry->dispatch(GcAuthTestActive(), message);
        if (channel)
            MsgChannelRelease(channel);
        return ok;
    }
    void ReplyResult(u32 transId, u32 error) {
        const SrvResult reply{4, transId, {error, 11, 2, 1}};
        EXPECT_TRUE(AuthRecv(&reply));
    }
    void StartLogin(u32 reconnect = 0) {
        const u8 credA[16] = {1}, credB[16] = {2};
        GcAccountLoginStart(credA, credB, u"player", u"third string of the login", "auth.example",
                            0, 0, 0, reconnect, 0);
    }
    Gc::GcTrans* Head() { return GcApiTestHead(); }
    u32 WaitingLoginId() {
        Gc::GcTrans* t = Head();
        return t && t->Kind() == Gc::KIND_ACCOUNT_LOGIN && t->m_state == Gc::STATE_SENT ? t->m_id : 0;
    }
    std::vector<std::string> m_log;
    CTransPortBound m_dead;
};

std::string ErrText(const ErrInfo& e) {
    return std::to_string(e.error) + ":" + std::to_string(e.product) + ":" + std::to_string(e.module) +
           ":" + std::to_string(e.line);
}

TEST_F(GcTransTest, OnlyTheFirstTransactionRunsAndTheNextStartsInTheSamePump) {
    CProbe* first = new CProbe(0x40000001, &m_log, "a");
    CProbe* second = new CProbe(0x40000002, &m_log, "b");
    Gc::TransQueue(first);
    Gc::TransQueue(second);
    GcTransPumpAll();
    EXPECT_EQ(m_log, (std::vector<std::string>{"a.start", "a.send"}));
    GcTransPumpAll();
    EXPECT_EQ(m_log.size(), 2u);  // still waiting for its reply
    first->m_state = Gc::STATE_FINISHED;
    GcTransPumpAll();
    EXPECT_EQ(m_log, (std::vector<std::string>{"a.start", "a.send", "a.complete 0:434", "b.start", "b.send"}));
    EXPECT_EQ(Head(), second);
}

TEST_F(GcTransTest, ConnectionStatesDecideWhatAWaitingTransactionDoes) {
    struct Case {
        ErrInfo beforeSend;  // the game status while the transaction waits for its connection
        ErrInfo afterSend;   // the status once it was sent
        const char* result;  // what it completes with ("" while it waits)
    };
    const Case cases[] = {
        {{NET_PENDING, 11, 3, 1}, {}, ""},                 // waits for the connection
        {{5, 11, 3, 159}, {}, "a.complete 5:159"},         // a failed connection ends it
        {{}, {}, ""},                                      // sent, waits for the reply
        {{}, {NET_PENDING, 11, 3, 1}, "a.complete 7:525"},  // the connection fell back to pending
        {{}, {7, 11, 3, 191}, "a.complete 7:191"},          // the connection was lost
    };
    for (const Case& c : cases) {
        m_log.clear();
        GcApiResetForTests();
        GcApiTestSetContext();
        GcGameTestSetStatus(c.beforeSend);
        Gc::TransQueue(new CProbe(0x40000001, &m_log, "a"));
        GcTransPumpAll();
        GcGameTestSetStatus(c.afterSend);
        GcTransPumpAll();
        const std::string last = m_log.empty() ? "" : m_log.back();
        if (*c.result)
            EXPECT_EQ(last, c.result);
        else
            EXPECT_TRUE(last == "a.start" || last == "a.send") << last;
    }
}

TEST_F(GcTransTest, TransactionIdsAreNeverZeroAfterTheWrap) {
    Gc::TransSetNextIdForTests(0xFFFFFFFE);
    EXPECT_EQ(Gc::TransNextId(), 0xFFFFFFFFu);
    EXPECT_EQ(Gc::TransNextId(), 1u);
    EXPECT_EQ(Gc::TransNextId(), 2u);
}

TEST_F(GcTransTest, CancelMasksPickTheirTransactions) {
    struct Case {
        u32 mask;
        std::vector<u16> lines;  // per probe below: 0 untouched, else the record's line
    };
    // Probes: a game join, a game-side request, a world selection, a configuration request.
    const u32 types[] = {0xC0000014, 0xC0000013, 0x8000000C, 0x8000000B};
    const Case cases[] = {
        {0xFFFFFFFF, {396, 396, 396, 396}},
        {0xDFFFFFFF, {396, 396, 396, 396}},
        {0x60000000, {396, 396, 0, 0}},
        {0x40000000, {396, 396, 0, 0}},
        {0x0000000C, {0, 0, 398, 0}},
        {0x0000000B, {0, 0, 0, 398}},
    };
    for (const Case& c : cases) {
        GcApiResetForTests();
        GcApiTestSetContext();
        std::vector<CProbe*> probes;
        for (u32 type : types) {
            CProbe* probe = new CProbe(type, &m_log, "p");
            probe->m_startOk = false;
            probes.push_back(probe);
            Gc::TransQueue(probe);
        }
        GcTransCancel(c.mask);
        for (size_t i = 0; i < probes.size(); ++i) {
            const ErrInfo e = probes[i]->m_errInfo;
            if (c.lines[i])
                EXPECT_EQ(ErrText(e), "1:11:1:" + std::to_string(c.lines[i])) << std::hex << c.mask << " " << i;
            else
                EXPECT_EQ(e.error, 0) << std::hex << c.mask << " " << i;
        }
    }
}

TEST_F(GcTransTest, Bit29DropsTheGameConnectionEvenWithNothingQueued) {
    EXPECT_EQ(GcGameStatus().error, 0);
    GcTransCancel(0x20000000);
    EXPECT_EQ(ErrText(GcGameStatus()), "1:11:3:430");
    // A record already there is kept.
    GcGameTestSetStatus(ErrInfo{5, 11, 3, 159});
    GcTransCancel(0xFFFFFFFF);
    EXPECT_EQ(ErrText(GcGameStatus()), "5:11:3:159");
}

TEST_F(GcTransTest, RefusedOnBothDatacentresTheLoginEndsWith58) {
    // Every lookup fails: each data centre answers error 26. A parked join goes with the login.
    const NetAddress server = Loopback(m_dead.Port());
    GcGameJoin(1, 2, &server, 3, 4);
    EXPECT_TRUE(GcApiTestJoinParked());
    StartLogin();
    ASSERT_TRUE(PumpUntil([] { return !RecordedOf(GC_NOTIFY_LOGIN_RESULT).empty(); }));
    ASSERT_EQ(m_portal.m_logins.size(), 1u);
    const CPortalStandIn::LoginCall retry = m_portal.m_logins[0];
    EXPECT_EQ(retry.retry, 1u);
    EXPECT_EQ(retry.refused, 1ull << retry.datacenter);
    EXPECT_EQ(retry.tried, 1ull << retry.datacenter);
    const Posted result = RecordedOf(GC_NOTIFY_LOGIN_RESULT)[0];
    ASSERT_EQ(result.data.size(), GC_LOGIN_RESULT_BYTES);
    EXPECT_EQ(ErrText(ErrInfoRead(result.data.data())), "26:11:5:537");
    EXPECT_EQ(ErrText(GcApiTestLastError()), "58:11:1:792");
    // Both data centres were looked up.
    EXPECT_EQ(m_resolver.Calls(), 2u);
    EXPECT_EQ(Head(), nullptr);
    EXPECT_FALSE(GcApiTestJoinParked());
}

class GcTransRetryTest : public GcTransTest, public ::testing::WithParamInterface<u32> {};

TEST_P(GcTransRetryTest, Error7RetriesTheSameDatacentreUntilTheBudgetIsSpent) {
    const u32 reconnect = GetParam();
    const std::u16string server = u"127.0.0.1:" + Testing::Wide(std::to_string(m_dead.Port()));
    ASSERT_TRUE(GcConnSetServer(server.c_str()));
    GcAuthTestSetActive(77, false);
    StartLogin(reconnect);
    const u32 budget = reconnect ? 3 : 6;
    for (u32 attempt = 0; attempt <= budget; ++attempt) {
        ASSERT_TRUE(PumpUntil([&] { return WaitingLoginId() != 0; })) << attempt;
        ReplyResult(WaitingLoginId(), 7);
        GcTransPumpAll();
    }
    PumpUntil([] { return false; }, 50);
    EXPECT_EQ(m_portal.m_logins.size(), budget);
    for (u32 i = 0; i < m_portal.m_logins.size(); ++i) {
        EXPECT_EQ(m_portal.m_logins[i].retry, i + 1);
        EXPECT_EQ(m_portal.m_logins[i].datacenter, 1u);
        EXPECT_EQ(m_portal.m_logins[i].reconnect, reconnect);
    }
    EXPECT_EQ(ErrText(GcApiTestLastError()), "58:11:1:792");
    // A reconnect posts no login result; a player's login posts one, with the last error.
    EXPECT_EQ(RecordedOf(GC_NOTIFY_LOGIN_RESULT).size(), reconnect ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(PlayerAndReconnect, GcTransRetryTest, ::testing::Values(0u, 1u));

TEST_F(GcTransTest, AJoinIsParkedUntilTheLoginAndDroppedWhenItIsGivenUp) {
    const NetAddress server = Loopback(m_dead.Port());
    GcGameJoin(1, 2, &server, 3, 4);
    EXPECT_TRUE(GcApiTestJoinParked());
    EXPECT_EQ(Head(), nullptr);
    const std::u16string text = u"127.0.0.1:" + Testing::Wide(std::to_string(m_dead.Port()));
    ASSERT_TRUE(GcConnSetServer(text.c_str()));
    GcAuthTestSetActive(9, false);
    StartLogin();
    ASSERT_TRUE(PumpUntil([&] { return WaitingLoginId() != 0; }));
    const u32 id = WaitingLoginId();
    SrvLoginReply reply{8, id, {0xA}, {0xB}, 3, 0x107, 1000, 2005, 7, 2, 0, nullptr, 0, nullptr, nullptr};
    const u8 block[32] = {};
    reply.block1 = block;
    reply.block2 = block;
    EXPECT_TRUE(AuthRecv(&reply));
    EXPECT_TRUE(GcAuthIsLoggedIn());
    ReplyResult(id, 0);
    GcTransPumpAll();
    EXPECT_FALSE(GcApiTestJoinParked());
    // The join runs now: its connect fails three times and it ends with error 5.
    ASSERT_TRUE(PumpUntil([] { return !RecordedOf(GC_NOTIFY_GAME_JOIN).empty(); }));
    const Posted join = RecordedOf(GC_NOTIFY_GAME_JOIN)[0];
    ASSERT_EQ(join.data.size(), 52u);
    EXPECT_EQ(ErrText(ErrInfoRead(join.data.data())), "5:11:3:159");
    EXPECT_EQ(Gc::Get32(join.data.data() + 8), 1u);
    EXPECT_EQ(Gc::Get32(join.data.data() + 48), 4u);
    EXPECT_EQ(ErrText(ErrInfoRead(RecordedOf(GC_NOTIFY_LOGIN_RESULT)[0].data.data())), "0:11:2:1");
    EXPECT_EQ(m_ui.m_datacenters, std::vector<u32>{1});
    EXPECT_EQ(m_ui.m_hosts, std::vector<std::string>{"auth.example"});
    EXPECT_EQ(GcHomeShardGet(), 2005u);
}

TEST_F(GcTransTest, TheJoinHeaderIsByteForByte) {
    Gc::GcTransGameJoin join;
    join.m_link.Unlink();
    join.m_wordA = 0x11223344;
    join.m_wordB = 0x55667788;
    join.m_wordC = 0x99AABBCC;
    join.m_wordD = 0xDDEEFF00;
    u8 values[32];
    u8 session[16];
    for (u32 i = 0; i < 32; ++i)
        values[i] = u8(0x80 + i);
    for (u32 i = 0; i < 16; ++i)
        session[i] = u8(0xC0 + i);
    u8 header[GC_GAME_HEADER_BYTES];
    std::memset(header, 0xEE, sizeof(header));
    Gc::GameJoinHeader(join, values, session, header);
    std::vector<u8> want = {0, 5, 12, 0};
    auto put = [&](u32 v) {
        for (u32 i = 0; i < 4; ++i)
            want.push_back(u8(v >> (8 * i)));
    };
    put(ProgramBuildId());
    put(101);
    put(72);
    put(0x11223344);
    put(0);  // reserved
    put(0x55667788);
    put(0x99AABBCC);
    want.insert(want.end(), values, values + 32);
    want.insert(want.end(), session, session + 16);
    put(0xDDEEFF00);
    ASSERT_EQ(want.size(), 84u);
    EXPECT_EQ(std::vector<u8>(header, header + 84), want);
}

TEST_F(GcTransTest, NotificationPayloadSizes) {
    struct Case {
        const char* what;
        std::function<void()> request;
        u32 code;
        u32 bytes;
    };
    const u8 value[16] = {};
    const u8 blob[3] = {1, 2, 3};
    const NetAddress server = Loopback(m_dead.Port());
    const Case cases[] = {
        {"config", [&] { GcConfigDataStore(3, blob); }, GC_NOTIFY_CONFIG_STORED, 8},
        {"select", [] { GcWorldSelect(5); }, GC_NOTIFY_WORLD, 8},
        {"guest", [] { GcWorldGuest(5); }, GC_NOTIFY_WORLD, 8},
        {"transfer", [] { GcWorldTransfer(5); }, GC_NOTIFY_WORLD, 8},
        {"character", [] { GcCharacterRequest(u"Hero"); }, GC_NOTIFY_CHARACTER, 48},
        {"game request", [&] { GcGameRequest(1, 2, 3, 4, u"Hero", value, 5, value); }, GC_NOTIFY_GAME_REQUEST, 96},
        {"empty request", [] { GcGameRequestEmpty(); }, GC_NOTIFY_GAME_REQUEST, 96},
        {"play", [] { GcCharacterPlay(u"Hero"); }, GC_NOTIFY_PLAY, 96},
        {"rename", [] { GcCharacterRename(u"Hero", u"Heroine"); }, GC_NOTIFY_RENAME, 88},
        {"refresh", [] { GcCharacterListRefresh(); }, GC_NOTIFY_LIST_REFRESH, 8},
        {"name change", [] { GcNameChange(7, u"New name"); }, GC_NOTIFY_NAME_CHANGE, 76},
        {"join", [&] { GcGameJoin(1, 2, &server, 3, 4); }, GC_NOTIFY_GAME_JOIN, 52},
        {"login result", [] { const ErrInfo e{9, 11, 1, 1}; GcLoginResultPost(&e); }, GC_NOTIFY_LOGIN_RESULT, 488},
    };
    GcAuthTestSetActive(3, true);
    Gc::AccountSetConfig(0, nullptr);
    for (const Case& c : cases) {
        Recorded().clear();
        c.request();
        GcTransCancel(0xDFFFFFFF);
        GcTransPumpAll();
        ASSERT_TRUE(PumpUntil([&] { return !RecordedOf(c.code).empty(); })) << c.what;
        EXPECT_EQ(RecordedOf(c.code)[0].data.size(), c.bytes) << c.what;
    }
}

TEST_F(GcTransTest, AForcedLogoutIsReportedWithTheNextLoginState) {
    GcAuthTestSetActive(4, true);
    GcLoginStatePost();
    const SrvWord force{26, 1032};
    EXPECT_TRUE(AuthRecv(&force));
    EXPECT_EQ(ErrText(GcApiTestLastError()), "1032:11:2:613");
    EXPECT_EQ(m_portal.m_logouts, 1u);
    EXPECT_FALSE(GcAuthIsLoggedIn());
    m_portal.m_sessionUp = false;
    GcLoginStatePost();
    ASSERT_TRUE(PumpUntil([] { return RecordedOf(GC_NOTIFY_LOGIN_STATE).size() == 2; }));
    const std::vector<Posted> states = RecordedOf(GC_NOTIFY_LOGIN_STATE);
    EXPECT_EQ(Gc::Get32(states[0].data.data()), 1u);
    EXPECT_EQ(ErrText(ErrInfoRead(states[0].data.data() + 4)), "0:0:0:0");
    EXPECT_EQ(Gc::Get32(states[1].data.data()), 0u);
    EXPECT_EQ(ErrText(ErrInfoRead(states[1].data.data() + 4)), "1032:11:2:613");
    EXPECT_EQ(GcApiTestLastError().error, 0);
}

TEST_F(GcTransTest, ASecondAuthConnectionIsRefusedWhileOneIsActive) {
    GcAuthTestSetActive(4, false);
    Testing::CLogCapture log;
    u8 record[GC_CONNECTED_RECORD_BYTES] = {};
    Gc::Put32(record + 36, GC_PROTOCOL_AUTH);
    Gc::Put32(record + 40, 5);
    void* slot = nullptr;
    EXPECT_EQ(Gc::AuthNotifyProc(1, nullptr, GC_CONNECTED_RECORD_BYTES, record, &slot), 0u);
    EXPECT_EQ(slot, nullptr);
    EXPECT_TRUE(log.Contains(LOG_PERF, "Discarding auth connection, already have one active!"));
}

TEST_F(GcTransTest, ALoginReplyForNoTransactionStillLogsTheConnectionIn) {
    GcAuthTestSetActive(4, false);
    const u8 block[32] = {};
    SrvLoginReply reply{8, 999, {}, {}, 0, 0, 0, 0, 0, 0, 0, block, 0, nullptr, block};
    EXPECT_TRUE(AuthRecv(&reply));
    EXPECT_TRUE(GcAuthIsLoggedIn());
}

}  // namespace
