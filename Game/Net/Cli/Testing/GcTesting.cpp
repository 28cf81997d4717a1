// Game/Net/Cli/Testing/GcTesting.cpp
#include "Game/Net/Cli/Testing/GcTesting.h"

#include "Core/Platform/Log.h"
#include "Core/Platform/Prop.h"
#include "Core/Platform/Testing/PlatformTesting.h"
#include "Core/Platform/Time.h"
#include "Engine/Event/Testing/EvtTesting.h"
#include "Services/Msg/Msg.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace GcTest {

void GcResetForTests() {
    GcApiResetForTests();
    GcConnResetForTests();
    Gc::AuthReset();
    Gc::GameReset();
    Gc::AccountReset();
    Recorded().clear();
    for (u32 key : {u32(MSG_PROTOCOL_AUTH), u32(MSG_PROTOCOL_GAME)}) {
        CMsgChannel* channel = MsgChannelAcquire(key, 0, nullptr);
        if (channel)
            MsgChannelRelease(channel);
        else if (key == MSG_PROTOCOL_AUTH)
            GcAuthRegisterAgainForTests();
        else
            GcGameRegisterAgainForTests();
    }
}

void CPortalStandIn::Login(u32 datacenter, u32 reconnect, u64 tried, u64 refused, u32 retry) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_logins.push_back({datacenter, reconnect, tried, refused, retry});
    }
    if (m_autoLogin)
        PostLoginReady(datacenter, reconnect, tried, refused, retry);
}

void CPortalStandIn::SessionGet(u8 out[16]) {
    std::memcpy(out, m_session, 16);
}

void CPortalStandIn::UserNameGet(wchar* out, u32 chars) {
    StrCopy(out, m_loginName.c_str(), chars);
}

void CPortalStandIn::PostLoginReady(u32 datacenter, u32 reconnect, u64 tried, u64 refused,
                                    u32 retry) {
    u8 record[GC_LOGIN_READY_BYTES] = {};
    std::memcpy(record + 8, m_credA, 16);
    std::memcpy(record + 24, m_credB, 16);
    Gc::Put32(record + 40, datacenter);
    Gc::Put32(record + 48, u32(tried));
    Gc::Put32(record + 52, u32(tried >> 32));
    Gc::Put32(record + 56, u32(refused));
    Gc::Put32(record + 60, u32(refused >> 32));
    for (size_t i = 0; i < m_loginName.size() && i < 63; ++i) {
        record[64 + i * 2] = u8(m_loginName[i]);
        record[65 + i * 2] = u8(m_loginName[i] >> 8);
    }
    const char host[] = "portal.example";
    std::memcpy(record + 192, host, sizeof(host));
    const char16_t third[] = u"third";
    std::memcpy(record + 320, third, sizeof(third));
    Gc::Put32(record + 352, reconnect);
    Gc::Put32(record + 356, retry);
    EvtPostEx(m_context ? m_context : Gc::ApiContext(), 0, GC_EVENT_LOGIN_READY, record,
              GC_LOGIN_READY_BYTES);
}

u32 CNameResolver::Resolve(const char* name, TArray<NetAddress>* out) {
    struct CInside {
        explicit CInside(std::atomic<u32>& count) : m_count(count) { ++m_count; }
        ~CInside() { --m_count; }
        std::atomic<u32>& m_count;
    } inside(m_inside);
    bool hold;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_asked.push_back(name);
        hold = m_hold;
    }
    if (hold)
        m_gate.Pass(60000);
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_names.find(name);
    if (it == m_names.end())
        return 1;
    for (const NetAddress& address : it->second)
        out->Add(address);
    return 0;
}

void CNameResolver::Set(const std::string& name, const std::vector<NetAddress>& addresses) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_names[name] = addresses;
}

void CNameResolver::Hold(bool hold) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_hold = hold;
    }
    if (!hold)
        m_gate.Open();
}

u32 CNameResolver::Calls() {
    std::lock_guard<std::mutex> guard(m_lock);
    return u32(m_asked.size());
}

std::vector<std::string> CNameResolver::Names() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_asked;
}

std::vector<Posted>& Recorded() {
    static std::vector<Posted> s_posted;
    return s_posted;
}

std::vector<u32> RecordedCodes() {
    std::vector<u32> codes;
    for (const Posted& p : Recorded())
        codes.push_back(p.code);
    return codes;
}

std::vector<Posted> RecordedOf(u32 code) {
    std::vector<Posted> out;
    for (const Posted& p : Recorded()) {
        if (p.code == code)
            out.push_back(p);
    }
    return out;
}

namespace {

void RecordHandler(const EvtHandlerInfo* info, const void* data) {
    if (info->bytes < EVENT_MESSAGE_HEADER_BYTES)
        return;
    const u8* p = static_cast<const u8*>(data);
    Posted posted{EvtDataU32(data, 1), EvtDataU32(data, 0),
                  std::vector<u8>(p + EVENT_MESSAGE_HEADER_BYTES, p + info->bytes)};
    Recorded().push_back(std::move(posted));
}

}  // namespace

namespace {
void PrintLog(ELogSeverity, const wchar* text) {
    std::fprintf(stderr, "log: %s\n", Testing::Utf8(text).c_str());
}
}  // namespace

void CGcFixture::SetUp() {
    // GC_TEST_LOG=1 shows the client's log lines beside the stand-in's report.
    static const bool s_print = std::getenv("GC_TEST_LOG") && (LogAddCallback(PrintLog), true);
    (void)s_print;
    EvtResetForTests();
    GcResetForTests();
    AddressLookupSetResolver(&m_resolver);
    GcPortalStageSet(&m_portal);
    GcUiContextSet(&m_ui);
    m_context = EvtContextCreate(0, nullptr, 0, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr);
    PropContextSet(EvtContextGetProperty(m_context));
    m_portal.m_context = m_context;
    EvtHandlerAdd(EVENT_MESSAGE, RecordHandler, 2);
}

void CGcFixture::TearDown() {
    m_resolver.Hold(false);
    EXPECT_TRUE(Testing::WaitUntil([&] { return m_resolver.Inside() == 0; }));
    if (m_context) {
        EvtHandlerRemove(EVENT_MESSAGE, RecordHandler);
        PropContextSet(nullptr);
        EvtContextDestroy(m_context);
    }
    m_context = nullptr;
    AddressLookupSetResolver(nullptr);
    GcPortalStageSet(nullptr);
    GcUiContextSet(nullptr);
}

void CGcFixture::Frame() {
    EvtContextFrame(m_context, TimeGetTime());
}

bool CGcFixture::PumpUntil(const std::function<bool()>& done, u32 timeoutMs) {
    return Testing::WaitUntil(
        [&] {
            Frame();
            return done();
        },
        timeoutMs);
}

NetAddress Loopback(u32 port) {
    NetAddress address{};
    AddressSetIpv4(0x7F000001, port, &address);
    return address;
}

}  // namespace GcTest
