// Game/Net/Cli/GcSrvTest.cpp
// The server connections: which network events they take, the records of refused connections,
// and records made from a played-back event stream, which has no sockets.
#include "Engine/Event/Testing/EvtTestUtil.h"
#include "Game/Net/Cli/Testing/GcTesting.h"

#include <cstring>

using namespace GcTest;

namespace {

std::vector<u32> s_passedOn;

void LowHandler(const EvtHandlerInfo* info, const void* data) {
    if (info->bytes >= EVENT_MESSAGE_HEADER_BYTES)
        s_passedOn.push_back(EvtDataU32(data, 1));
}

std::vector<u8> ConnectedRecord(u32 protocol, u32 id) {
    std::vector<u8> record(GC_CONNECTED_RECORD_BYTES, 0);
    NetAddress address = Loopback(6112);
    std::memcpy(record.data() + 8, &address, sizeof(address));
    Gc::Put32(record.data() + 36, protocol);
    Gc::Put32(record.data() + 40, id);
    return record;
}

u32 CodeLines(const Testing::CLogCapture& log, u32 code) {
    u32 n = 0;
    for (const std::string& line : log.Utf8Lines())
        n += line == "Gc::GcAuthCmdNotifyProc: code " + std::to_string(code);
    return n;
}

class GcSrvTest : public CGcFixture {
protected:
    void SetUp() override {
        CGcFixture::SetUp();
        GcApiTestSetContext();
        GcConnInit(GC_DEFAULT_PORT);
        GcSrvInit();
        m_portal.m_autoLogin = false;
        EvtHandlerAdd(EVENT_MESSAGE, LowHandler, 0);
        s_passedOn.clear();
    }
    void TearDown() override {
        EvtHandlerRemove(EVENT_MESSAGE, LowHandler);
        GcConnStopSockets();
        PumpUntil([] { return GcConnTestOutstanding() <= 0; });
        GcSrvDestroyAll();
        GcConnStop();
        GcApiResetForTests();
        CGcFixture::TearDown();
    }
};

TEST_F(GcSrvTest, TheNetworkCodesAreTakenAndOthersPassedOn) {
    const u32 protocol = GC_PROTOCOL_GAME;
    for (u32 code : {1u, 3u, 4u, 5u, 7u, 11u, 6u, 12u, 42u, 99u}) {
        const bool withData = code == 1;
        EvtPostEx(m_context, 12345, code, withData ? &protocol : nullptr, withData ? 4 : 0);
    }
    u8 ready[GC_LOGIN_READY_BYTES] = {};
    EvtPostEx(m_context, 0, GC_EVENT_LOGIN_READY, ready, sizeof(ready));
    ASSERT_TRUE(PumpUntil([] { return s_passedOn.size() >= 4; }));
    Frame();
    // Code 11 with a short payload is still the server connections' (and ignored).
    EXPECT_EQ(s_passedOn, (std::vector<u32>{6, 12, 42, 99}));
    // The complete login-ready record started a login (its lookup fails, so it soon asks the
    // portal stage to retry).
    EXPECT_TRUE(PumpUntil([&] {
        return (GcApiTestHead() && GcApiTestHead()->Kind() == Gc::KIND_ACCOUNT_LOGIN) ||
               !m_portal.m_logins.empty();
    }));
}

TEST_F(GcSrvTest, ARefusedConnectionStillSeesItsDisconnectAndDestroy) {
    GcAuthTestSetActive(1, false);
    Testing::CLogCapture log;
    const std::vector<u8> record = ConnectedRecord(GC_PROTOCOL_AUTH, 42);
    EvtPostEx(m_context, 0, GC_EVENT_CONNECTED, record.data(), u32(record.size()));
    ASSERT_TRUE(PumpUntil([] { return GcSrvTestRecordCount() == 1; }));
    EXPECT_TRUE(log.Contains(LOG_PERF, "Discarding auth connection, already have one active!"));
    EvtPostEx(m_context, 42, GC_EVENT_DISCONNECTED, nullptr, 0);
    ASSERT_TRUE(PumpUntil([] { return GcSrvTestRecordCount() == 0; }));
    EXPECT_EQ(CodeLines(log, 1), 1u);
    EXPECT_EQ(CodeLines(log, 2), 1u);
    EXPECT_EQ(CodeLines(log, 3), 1u);
    // Events for a connection without a record are ignored.
    EvtPostEx(m_context, 42, GC_EVENT_DATA, "x", 1);
    EvtPostEx(m_context, 42, GC_EVENT_DESTROYED, nullptr, 0);
    Frame();
    EXPECT_EQ(CodeLines(log, 4), 0u);
}

TEST_F(GcSrvTest, PlaybackMakesRecordsWithoutSockets) {
    // Record a live context's connected event, then play it back in a playback context.
    std::vector<u8> stream;
    EvtContext* live = EvtContextCreate(0, nullptr, 0, 0, nullptr, 0, nullptr, nullptr,
                                        new EvtTest::CMemorySink(&stream), nullptr);
    const std::vector<u8> record = ConnectedRecord(GC_PROTOCOL_AUTH, 43);
    EvtPostEx(live, 0, GC_EVENT_CONNECTED, record.data(), u32(record.size()));
    EvtContextFrame(live, TimeGetTime());
    EvtContextFrame(live, TimeGetTime());
    EvtContextDestroy(live);
    PropContextSet(EvtContextGetProperty(m_context));
    ASSERT_FALSE(stream.empty());

    Testing::CLogCapture log;
    EvtContext* playback = EvtContextCreate(EVT_CONTEXT_PLAYBACK | EVT_CONTEXT_PLAYBACK_FAST, nullptr, 0,
                                            0, nullptr, 0, nullptr,
                                            EvtRecordingSourceCreate(stream.data(), u32(stream.size())),
                                            nullptr, nullptr);
    PropContextSet(EvtContextGetProperty(playback));
    GcSrvInit();
    ASSERT_TRUE(Testing::WaitUntil([&] {
        EvtContextFrame(playback, TimeGetTime());
        return GcSrvTestRecordCount() == 1;
    }));
    EXPECT_TRUE(EvtIsPlayback());
    EXPECT_TRUE(log.Contains(LOG_PERF, "Connected to auth server"));
    GcSrvDestroyAll();
    EXPECT_EQ(CodeLines(log, 3), 1u);
    PropContextSet(nullptr);
    EvtContextDestroy(playback);
    PropContextSet(EvtContextGetProperty(m_context));
}

}  // namespace
