// Game/Net/Cli/GcAccountTest.cpp
// The account data and its queries, the requests that change it, the machine id's generations,
// and the game server's own messages, driven through the handlers the protocols registered.
#include "Game/Net/Cli/GcAuthMsgs.h"
#include "Game/Net/Cli/GcGameMsgs.h"
#include "Game/Net/Cli/Testing/GcTesting.h"

#include <cstring>

using namespace GcTest;

namespace {

bool Dispatch(u32 key0, void* context, const void* message) {
    u16 id;
    std::memcpy(&id, message, 2);
    CMsgChannel* channel = MsgChannelAcquire(key0, 0, nullptr);
    const MsgChannelRecvEntry* entry = channel ? channel->FindRecvDef(id) : nullptr;
    const bool ok = entry && entry->dispatch(context, message);
    if (channel)
        MsgChannelRelease(channel);
    return ok;
}

class GcAccountTest : public CGcFixture {
protected:
    void SetUp() override {
        CGcFixture::SetUp();
        GcApiTestSetContext();
        Gc::AccountReset();
    }
    void TearDown() override {
        GcApiResetForTests();
        CGcFixture::TearDown();
    }
    bool Auth(const void* message) { return Dispatch(MSG_PROTOCOL_AUTH, GcAuthTestActive(), message); }
    bool Game(const void* message) { return Dispatch(MSG_PROTOCOL_GAME, nullptr, message); }
    // Completes the waiting head transaction with a result.
    void Complete(u32 error) {
        Gc::GcTrans* t = GcApiTestHead();
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(t->m_state, Gc::STATE_SENT);
        const GcAuthMsgs::SrvResult reply{4, t->m_id, {error, 11, 2, 3}};
        EXPECT_TRUE(Auth(&reply));
        GcTransPumpAll();
    }
    void Login(u32 home) {
        Gc::GcTransAccountLogin login;
        login.m_link.Unlink();
        login.m_homeWorld = home;
        login.m_territory = 4;
        login.m_accountType = 6;
        login.m_eula = 0x1203;
        login.m_serverTime = 5000;
        std::memset(login.m_valueA, 0xA, 16);
        std::memset(login.m_valueB, 0xB, 16);
        StrCopy(login.m_loginName, u"someone@example.com", GC_LOGIN_NAME_CHARS);
        StrCopy(login.m_thirdString, u"0123456789abcdefTAIL", GC_LOGIN_NAME_CHARS);
        login.m_recordCount = 2;
        const u8 r0[16] = {7, 0, 70, 0}, r1[16] = {8, 0, 80, 0};
        std::memcpy(login.m_records[0], r0, 16);
        std::memcpy(login.m_records[1], r1, 16);
        Gc::AccountTakeLogin(login);
    }
    std::string Name(const wchar* text) { return Testing::Utf8(text); }
};

TEST_F(GcAccountTest, QueriesOnEmptyDataGiveZeroes) {
    CharacterRecord record;
    std::memset(&record, 0x77, sizeof(record));
    EXPECT_FALSE(GcAccountRecordGet(0, &record));
    EXPECT_TRUE(MemIsZero(&record, sizeof(record)));
    EXPECT_EQ(GcAccountRecordCount(), 0u);
    std::memset(&record, 0x77, sizeof(record));
    GcCharacterFind(u"Nobody", &record);
    EXPECT_TRUE(MemIsZero(&record, sizeof(record)));
    GcCharacterFind(nullptr, &record);
    EXPECT_TRUE(MemIsZero(&record, sizeof(record)));
    WorldRecord world{1, 2, 3, 4};
    EXPECT_FALSE(GcWorldGet(0, &world));
    EXPECT_TRUE(MemIsZero(&world, sizeof(world)));
    EXPECT_EQ(GcWorldCount(), 0u);
    EXPECT_EQ(GcWorldWord2(5), 0u);
    EXPECT_EQ(GcWorldWord3Seconds(5), 0u);
    EXPECT_EQ(GcAccountTableLookup(7), 0);
    EXPECT_EQ(GcFeatureGet(1), 0u);
    EXPECT_EQ(GcHomeShardGet(), 0u);
    EXPECT_EQ(GcHomeRegionGet(), 0u);
    EXPECT_EQ(GcTerritoryGet() + GcAccountTypeGet() + GcEulaVersionGet(), 0u);
    wchar name[8] = {u'x'};
    GcLoginNameGet(name, 8);
    EXPECT_EQ(name[0], 0);
    EXPECT_EQ(GcShortStringGet()[0], 0);
    EXPECT_FALSE(GcLoginStateGet());
    EXPECT_ASSERT(GcServerTimeGet(), "s_authBaseTime");
    u8 blob[GC_CONFIG_DATA_BYTES];
    u32 bytes = 0;
    EXPECT_ASSERT(GcConfigDataGet(blob, &bytes), "s_data->configStatus != 0xFFFFFFFF");
}

TEST_F(GcAccountTest, QueriesOnFilledData) {
    GcAuthTestSetActive(1, true);
    Login(70);
    const u8 id[16] = {1, 2, 3};
    const u8 data[3] = {9, 8, 7};
    GcCharacterDataSet(u"Alpha", id, 3, data);
    GcCharacterDataSet(u"Beta", id, 0, nullptr);
    GcCharacterDataSet(u"Alpha", id, 2, data);  // the same record again
    EXPECT_EQ(GcAccountRecordCount(), 2u);
    CharacterRecord record;
    ASSERT_TRUE(GcAccountRecordGet(1, &record));
    EXPECT_EQ(Name(record.name), "Beta");
    EXPECT_FALSE(GcAccountRecordGet(2, &record));
    GcCharacterFind(u"Alpha", &record);
    EXPECT_EQ(record.dataBytes, 2u);
    EXPECT_EQ(record.data[1], 8);
    GcCharacterFind(u"alpha", &record);  // case counts
    EXPECT_EQ(record.name[0], 0);
    EXPECT_EQ(GcAccountTableLookup(7), 70);
    EXPECT_EQ(GcAccountTableLookup(8), 80);
    EXPECT_EQ(GcHomeShardGet(), 70u);
    EXPECT_EQ(GcHomeRegionGet(), 2u);
    EXPECT_EQ(GcTerritoryGet(), 4u);
    EXPECT_EQ(GcAccountTypeGet(), 6u);
    EXPECT_EQ(GcEulaVersionGet(), 3u);
    EXPECT_EQ(GcServerTimeGet(), 5000u);
    EXPECT_EQ(Name(GcShortStringGet()), "0123456789abcdef");
    wchar name[GC_LOGIN_NAME_CHARS];
    GcLoginNameGet(name, GC_LOGIN_NAME_CHARS);
    EXPECT_EQ(Name(name), "someone@example.com");
    GcLoginNameGet(name, 5);
    EXPECT_EQ(Name(name), "some");

    // The auth server's tables: features, worlds, the account table.
    const GcAuthMsgs::SrvFeaturePair pairs[2] = {{10, 100}, {11, 110}};
    const GcAuthMsgs::SrvFeatures features{27, 0, 2, pairs};
    EXPECT_TRUE(Auth(&features));
    const GcAuthMsgs::SrvFeaturePair again[1] = {{10, 101}};
    const GcAuthMsgs::SrvFeatures overwrite{27, 0, 1, again};
    EXPECT_TRUE(Auth(&overwrite));
    EXPECT_EQ(GcFeatureGet(10), 101u);
    EXPECT_EQ(GcFeatureGet(11), 110u);
    const GcAuthMsgs::SrvWorld w1{25, {2005, 1, 2, 3}}, w2{25, {2006, 4, 5, 6}};
    const u16 begin = 23, end = 24;
    EXPECT_TRUE(Auth(&begin));
    EXPECT_TRUE(Auth(&w1));
    EXPECT_TRUE(Auth(&w2));
    EXPECT_EQ(GcWorldCount(), 0u);  // staged until message 24
    EXPECT_TRUE(Auth(&end));
    EXPECT_EQ(GcWorldCount(), 2u);
    EXPECT_EQ(GcWorldWord2(2006), 5u);
    EXPECT_EQ(GcWorldWord3Seconds(2005), 3u * 3600);
    WorldRecord world;
    EXPECT_TRUE(GcWorldGet(1, &world));
    EXPECT_EQ(world.world, 2006u);
    const GcAuthMsgs::SrvAccountRecord rows[1] = {{9, 90, {0, 0, 0}}};
    const GcAuthMsgs::SrvAccountTable table{13, 1, rows};
    EXPECT_TRUE(Auth(&table));
    EXPECT_EQ(GcAccountTableLookup(7), 0);
    EXPECT_EQ(GcAccountTableLookup(9), 90);
    ASSERT_TRUE(PumpUntil([] { return !RecordedOf(GC_NOTIFY_ACCOUNT_TABLE).empty(); }));
}

TEST_F(GcAccountTest, TheConfigurationBlobIsSentOnlyWhenItChanged) {
    GcAuthTestSetActive(1, true);
    const u8 blob[4] = {1, 2, 3, 4};
    EXPECT_FALSE(GcConfigDataStore(4, blob));  // pending until the login's message 10
    EXPECT_EQ(GcApiTestHead(), nullptr);
    Gc::AccountSetConfig(4, blob);
    EXPECT_TRUE(GcConfigDataStore(4, blob));  // the same bytes: nothing sent
    EXPECT_EQ(GcApiTestHead(), nullptr);
    const u8 other[4] = {1, 2, 3, 5};
    EXPECT_TRUE(GcConfigDataStore(4, other));
    ASSERT_NE(GcApiTestHead(), nullptr);
    EXPECT_EQ(GcApiTestHead()->Kind(), Gc::KIND_CONFIG);
    u8 out[GC_CONFIG_DATA_BYTES];
    u32 bytes = 0;
    GcConfigDataGet(out, &bytes);
    EXPECT_EQ(bytes, 4u);
    EXPECT_EQ(out[3], 5);
    u8 big[GC_CONFIG_DATA_BYTES + 1] = {};
    EXPECT_ASSERT(GcConfigDataStore(sizeof(big), big), "bytes <= sizeof(trans->m_configData)");
}

TEST_F(GcAccountTest, ARenameOfAnUnknownNameAddsTheNewName) {
    GcAuthTestSetActive(1, true);
    GcCharacterRename(u"Ghost", u"Spirit");
    Complete(0);
    CharacterRecord record;
    GcCharacterFind(u"Spirit", &record);
    EXPECT_EQ(Name(record.name), "Spirit");
    EXPECT_EQ(record.word, 0u);
    EXPECT_EQ(GcAccountRecordCount(), 1u);
    // A failed rename changes nothing.
    GcCharacterRename(u"Spirit", u"Other");
    Complete(21);
    GcCharacterFind(u"Other", &record);
    EXPECT_EQ(record.name[0], 0);
}

TEST_F(GcAccountTest, AGuestWorldKeepsTheHomeWorldAndASelectionMovesIt) {
    GcAuthTestSetActive(1, true);
    Login(100);
    GcWorldGuest(200);
    Complete(0);
    EXPECT_EQ(GcHomeShardGet(), 100u);
    GcWorldSelect(300);
    Complete(0);
    EXPECT_EQ(GcHomeShardGet(), 300u);
    GcWorldTransfer(2001);
    Complete(0);
    EXPECT_EQ(GcHomeShardGet(), 2001u);
    EXPECT_EQ(GcHomeRegionGet(), 2u);
    ASSERT_TRUE(PumpUntil([] { return RecordedOf(GC_NOTIFY_WORLD).size() == 3; }));
}

TEST_F(GcAccountTest, AWorldRequestGivenUpAfterA1032ReportsTheLoginStateInstead) {
    GcAuthTestSetActive(1, true);
    GcLoginStatePost();  // logged in: state 1
    const ErrInfo e1032{1032, 11, 2, 613};
    GcLastErrorSet(&e1032);
    GcAuthSendLogout(0);
    GcWorldSelect(5);
    GcGameTestSetStatus(ErrInfo{});
    Gc::GcTrans* t = GcApiTestHead();
    ASSERT_NE(t, nullptr);
    t->m_errInfo = ErrInfo{58, 11, 1, 792};
    GcTransPumpAll();
    ASSERT_TRUE(PumpUntil([] { return RecordedOf(GC_NOTIFY_LOGIN_STATE).size() == 2; }));
    EXPECT_TRUE(RecordedOf(GC_NOTIFY_WORLD).empty());
}

TEST_F(GcAccountTest, TheLoginNameSurvivesTheAccountDataClear) {
    Login(70);
    GcAccountDataClear();
    wchar name[GC_LOGIN_NAME_CHARS];
    GcLoginNameGet(name, GC_LOGIN_NAME_CHARS);
    EXPECT_EQ(Name(name), "someone@example.com");
    EXPECT_EQ(GcAccountTypeGet(), 0u);
    EXPECT_EQ(GcEulaVersionGet(), 0u);
    EXPECT_EQ(GcAccountTableLookup(7), 0);
    EXPECT_TRUE(MemIsZero(Gc::AccountValues(), 32));
    u8 blob[4];
    EXPECT_FALSE(GcConfigDataStore(4, blob));  // pending again
}

TEST_F(GcAccountTest, TheMachineIdFollowsTheComputerNameForThreeGenerations) {
    struct Case {
        bool stored;
        u32 generation;
        u32 hash;        // stored hash; the computer's is 0x1234
        u32 wantGeneration;
        bool wantNew;
    };
    const Case cases[] = {
        {false, 0, 0, 1, true},       // nothing stored
        {true, 0, 0x1234, 0, false},  // the same computer
        {true, 0, 0x9999, 1, true},
        {true, 1, 0x9999, 2, true},
        {true, 2, 0x9999, 3, true},
        {true, 3, 0x9999, 3, false},  // the id stays from now on
        {true, 7, 0x9999, 7, false},
    };
    auto fresh = [](u8 out[16]) {
        std::memset(out, 0xF0, 16);
        return true;
    };
    for (const Case& c : cases) {
        u8 record[Gc::MACHINE_ID_RECORD_BYTES];
        const u8 old[16] = {0x01, 0x02};
        Gc::MachineIdRecordWrite(old, c.generation, c.hash, record);
        Gc::MachineIdDecision d{};
        EXPECT_TRUE(Gc::MachineIdDecide(c.stored ? record : nullptr, c.stored ? 24 : 0, 0x1234, fresh, &d));
        EXPECT_EQ(d.write, c.wantNew) << c.generation;
        EXPECT_EQ(d.generation, c.wantGeneration) << c.generation;
        EXPECT_EQ(d.id[0], c.wantNew ? 0xF0 : 0x01);
    }
    // A record of another size is not one; a failed id is zero and not written.
    u8 shortRecord[23] = {};
    Gc::MachineIdDecision d{};
    EXPECT_FALSE(Gc::MachineIdDecide(shortRecord, 23, 0, [](u8*) { return false; }, &d));
    EXPECT_FALSE(d.write);
    EXPECT_TRUE(MemIsZero(d.id, 16));
    EXPECT_EQ(d.generation, 1u);
}

// ---- the game server's own messages ---------------------------------------------------------
TEST_F(GcAccountTest, RoundTripSamplesAbove5000AreNotKeptButStillNotified) {
    const GcGameMsgs::SrvWord samples[] = {{4, 60}, {4, 40}, {4, 5001}};
    for (const GcGameMsgs::SrvWord& s : samples)
        EXPECT_TRUE(Game(&s));
    u32 current = 0, average = 0;
    GcPingGet(&current, &average);
    EXPECT_EQ(current, 40u);
    EXPECT_EQ(average, 50u);
    ASSERT_TRUE(PumpUntil([] { return RecordedOf(GC_NOTIFY_PING).size() == 3; }));
    const GcGameMsgs::SrvWord edge{4, 5000};
    EXPECT_TRUE(Game(&edge));
    GcPingGet(&current, &average);
    EXPECT_EQ(current, 5000u);
    Gc::GamePingClear();
    GcPingGet(&current, &average);
    EXPECT_EQ(current + average, 0u);
}

TEST_F(GcAccountTest, TheFirstServerErrorWinsAndClosesTheConnection) {
    GcGameTestSetStatus(ErrInfo{0, 11, 3, 377});
    const GcGameMsgs::SrvError first{1, {21, 11, 9, 0x10001}};
    const GcGameMsgs::SrvError second{1, {42, 11, 9, 2}};
    EXPECT_FALSE(Game(&first));
    EXPECT_FALSE(Game(&second));
    const ErrInfo status = GcGameStatus();
    EXPECT_EQ(status.error, 21);
    EXPECT_EQ(status.line, 1);  // the low 16 bits
}

TEST_F(GcAccountTest, TheServerPerformanceSampleIsKept) {
    const GcGameMsgs::SrvPerf perf{5, 1.5f, 7, 2.25f, 1, 2, 3};
    EXPECT_TRUE(Game(&perf));
    EXPECT_EQ(GcServerPerfFloat1(), 1.5f);
    EXPECT_EQ(GcServerPerfWord1(), 7);
    EXPECT_EQ(GcServerPerfFloat2(), 2.25f);
}

}  // namespace
