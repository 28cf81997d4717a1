// Game/Net/Cli/Testing/GcTesting.h
// Test support of the game network client: the module resets, a portal stage stand-in that
// posts the login-ready record, a recording UI context, a name resolver the tests fill, a
// recorder of the notifications posted, and a fixture that drives an event context on the test
// thread as the client context thread does.
#pragma once

#include "Core/Collections/Array.h"
#include "Core/Platform/AddrLookup.h"
#include "Engine/Event/Event.h"
#include "Game/Net/Cli/GcApi.h"
#include "Game/Net/Cli/GcPrivate.h"
#include "Testing/Testing.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace GcTest {

// Every module state of the client back to its start.
void GcResetForTests();

// The portal stage until the real one: Login notes its arguments and, when auto-login is on,
// posts the login-ready record (code 11) with the stand-in's credentials.
class CPortalStandIn final : public IGcPortalStage {
public:
    struct LoginCall {
        u32 datacenter;
        u32 reconnect;
        u64 tried;
        u64 refused;
        u32 retry;
    };
    void Start(const char* host) override { m_host = host ? host : ""; }
    void Login(u32 datacenter, u32 reconnect, u64 tried, u64 refused, u32 retry) override;
    void Logout() override { ++m_logouts; }
    bool IsSessionUp() override { return m_sessionUp; }
    bool HostFlag() override { return m_hostFlag; }
    void SessionGet(u8 out[16]) override;
    void UserNameGet(wchar* out, u32 chars) override;
    void StopSockets() override { ++m_stops; }
    void Stop() override { ++m_stops; }

    // Posts a login-ready record now.
    void PostLoginReady(u32 datacenter, u32 reconnect, u64 tried, u64 refused, u32 retry);

    std::mutex m_lock;
    std::vector<LoginCall> m_logins;
    bool m_autoLogin = true;
    bool m_sessionUp = true;
    bool m_hostFlag = false;
    u32 m_logouts = 0;
    u32 m_stops = 0;
    u8 m_credA[16] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8,
                      0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB0};
    u8 m_credB[16] = {0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8,
                      0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xC0};
    u8 m_session[16] = {0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
                        0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F, 0x60};
    std::u16string m_loginName = u"player@example";
    std::string m_host;
    EvtContext* m_context = nullptr;
};

// The UI context's slots 19 and 23.
class CUiRecorder final : public IGcUiContext {
public:
    void SetHostName(const char* host) override { m_hosts.push_back(host); }
    void SetDatacenter(u32 datacenter) override { m_datacenters.push_back(datacenter); }
    std::vector<std::string> m_hosts;
    std::vector<u32> m_datacenters;
};

// Host names the lookup's resolver knows; anything else fails. A held name blocks its lookup
// until released.
class CNameResolver final : public IAddressResolver {
public:
    u32 Resolve(const char* name, TArray<NetAddress>* out) override;
    void Set(const std::string& name, const std::vector<NetAddress>& addresses);
    void Hold(bool hold);
    u32 Calls();
    std::vector<std::string> Names();
    // Resolutions running now (a cancelled lookup's resolution runs on to its end).
    u32 Inside() const { return m_inside.load(); }

private:
    std::mutex m_lock;
    std::map<std::string, std::vector<NetAddress>> m_names;
    std::vector<std::string> m_asked;
    Testing::CGate m_gate;
    bool m_hold = false;
    std::atomic<u32> m_inside{0};
};

// One posted event as a handler saw it.
struct Posted {
    u32 code;
    u32 target;
    std::vector<u8> data;
};

// Every notification and connection event posted, in dispatch order (a recording handler of
// priority 2, so it sees each event before the server connections take it).
std::vector<Posted>& Recorded();
std::vector<u32> RecordedCodes();
// The events of one code.
std::vector<Posted> RecordedOf(u32 code);

// The fixture: an event context driven on the test thread, the module reset, the portal stand-in
// and UI recorder installed, the resolver installed.
class CGcFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Runs frames until done() holds (false on time-out).
    bool PumpUntil(const std::function<bool()>& done, u32 timeoutMs = 20000);
    void Frame();

    EvtContext* m_context = nullptr;
    CPortalStandIn m_portal;
    CUiRecorder m_ui;
    CNameResolver m_resolver;
};

NetAddress Loopback(u32 port);

}  // namespace GcTest
