#include "Core/Platform/AddrLookup.h"

#include "Core/Platform/Perf.h"
#include "Core/Platform/Thread.h"
#include "Testing/Testing.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Testing::WaitUntil;

std::string LookupAddrText(const NetAddress& addr) {
    char text[ADDRESS_STRING_CHARS];
    AddressToString(addr, arrsize(text), text, ADDRESS_FORMAT_ADDRESS_PORT);
    return text;
}

struct LookupCall {
    std::u16string name;
    std::vector<std::string> addresses;
    std::u16string thread;
};

class CLookupRecorder final : public IAddressLookupNotify {
public:
    void OnAddressLookup(const wchar* name, u32 count, const NetAddress* addresses) override {
        LookupCall call;
        call.name = name;
        for (u32 i = 0; i < count; ++i)
            call.addresses.push_back(LookupAddrText(addresses[i]));
        call.thread = ThreadGetName(ThreadGetCurrentId());
        std::lock_guard<std::mutex> guard(m_lock);
        m_calls.push_back(call);
    }
    std::vector<LookupCall> Calls() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_calls;
    }
    size_t Count() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_calls.size();
    }
    // The calls for one name.
    std::vector<LookupCall> For(const std::u16string& name) {
        std::vector<LookupCall> out;
        for (const LookupCall& c : Calls()) {
            if (c.name == name)
                out.push_back(c);
        }
        return out;
    }

private:
    std::mutex m_lock;
    std::vector<LookupCall> m_calls;
};

// A resolver that knows a few names, records what it was asked and can be held at a gate.
class CFakeResolver final : public IAddressResolver {
public:
    std::mutex lock;
    std::condition_variable cv;
    std::vector<std::string> asked;
    bool gateClosed = false;
    u32 inside = 0;

    u32 Resolve(const char* name, TArray<NetAddress>* out) override {
        CFakeResolver* self = this;
        std::unique_lock<std::mutex> guard(self->lock);
        self->asked.push_back(name);
        ++self->inside;
        self->cv.notify_all();
        self->cv.wait(guard, [self] { return !self->gateClosed; });
        --self->inside;
        if (std::string(name) == "game.example" || std::string(name) == "slow.example") {
            NetAddress addr;
            AddressSetIpv4(0x01020304, 0, &addr);
            out->Add(addr);
            const u8 v6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};
            AddressSetIpv6(v6, 0, 0, &addr);
            out->Add(addr);
            return 0;
        }
        return 11001;
    }
    void Close() {
        std::lock_guard<std::mutex> guard(lock);
        gateClosed = true;
    }
    void Open() {
        std::lock_guard<std::mutex> guard(lock);
        gateClosed = false;
        cv.notify_all();
    }
    bool WaitInside() {
        std::unique_lock<std::mutex> guard(lock);
        return cv.wait_for(guard, std::chrono::seconds(20), [this] { return inside > 0; });
    }
    std::vector<std::string> Asked() {
        std::lock_guard<std::mutex> guard(lock);
        return asked;
    }
};

class AddrLookupTest : public ::testing::Test {
protected:
    void SetUp() override {
        AddressLookupSetResolver(&m_resolver);
        m_inProgress = PerfGetValue(PERF_LOOKUPS_IN_PROGRESS);
    }
    void TearDown() override {
        m_resolver.Open();
        AddressLookupShutdown();
        // Every request has been completed and freed.
        EXPECT_TRUE(WaitUntil([&] { return PerfGetValue(PERF_LOOKUPS_IN_PROGRESS) == m_inProgress; }));
        AddressLookupSetResolver(nullptr);
    }

    CFakeResolver m_resolver;
    CLookupRecorder m_recorder;
    u32 m_inProgress = 0;
};

}  // namespace

// Numeric names never reach the resolver: answered before the start returns, on the caller's
// thread, without an id.
TEST_F(AddrLookupTest, NumericNamesAreAnsweredAtOnce) {
    struct Case {
        const char16_t* name;
        u32 defaultPort;
        const char* expect;
    };
    const Case cases[] = {
        {u"127.0.0.1:8080", 80, "127.0.0.1:8080"},
        {u"127.0.0.1", 80, "127.0.0.1:80"},
        {u"10.1", 80, "10.1.0.0:80"},
        {u"1.2.3.4:0", 80, "1.2.3.4:0"},
        {u"[::1]", 443, "[::1]:443"},
        {u"[2001:db8::1]:6112", 1, "[2001:db8::1]:6112"},
    };
    const std::u16string me = ThreadGetName(ThreadGetCurrentId());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.expect));
        size_t before = m_recorder.Count();
        u32 id = 77;
        AddressLookupStart(&id, c.name, c.defaultPort, &m_recorder);
        ASSERT_EQ(m_recorder.Count(), before + 1);
        LookupCall call = m_recorder.Calls().back();
        EXPECT_EQ(id, 0u);
        EXPECT_EQ(call.name, c.name);
        EXPECT_EQ(call.thread, me);
        EXPECT_EQ(call.addresses, std::vector<std::string>{c.expect});
    }
    EXPECT_TRUE(m_resolver.Asked().empty());
}

// Names go to the resolver without the port; each completion comes once, on a Compute thread,
// with the request's port on every address.
TEST_F(AddrLookupTest, NamesResolveOnComputeThreadsWithTheRequestPort) {
    struct Case {
        const char16_t* name;
        u32 defaultPort;
        u32 port;
    };
    const Case cases[] = {
        {u"game.example", 6112, 6112},
        {u"game.example:7000", 6112, 7000},
        {u"game.example:0", 6112, 6112},     // 0 keeps the default
        {u"game.example:abc", 6112, 6112},   // no digits keep it too
        {u"game.example:65535", 1, 65535},
    };
    std::vector<u32> ids;
    for (const Case& c : cases) {
        u32 id = 0;
        AddressLookupStart(&id, c.name, c.defaultPort, &m_recorder);
        EXPECT_NE(id, 0u);
        ids.push_back(id);
    }
    ASSERT_TRUE(WaitUntil([&] { return m_recorder.Count() == arrsize(cases); }));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
        std::vector<LookupCall> calls = m_recorder.For(c.name);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].thread.rfind(u"ThreadPoolCompute", 0), 0u);
        std::string port = std::to_string(c.port);
        EXPECT_EQ(calls[0].addresses,
                  (std::vector<std::string>{"1.2.3.4:" + port, "[2001:db8::9]:" + port}));
    }
    for (const std::string& asked : m_resolver.Asked())
        EXPECT_EQ(asked, "game.example");
    for (size_t i = 1; i < ids.size(); ++i)
        EXPECT_NE(ids[i], ids[i - 1]);

    AddressLookupStart(nullptr, u"unknown.example", 80, &m_recorder);  // no id wanted
    ASSERT_TRUE(WaitUntil([&] { return m_recorder.For(u"unknown.example").size() == 1; }));
    EXPECT_TRUE(m_recorder.For(u"unknown.example")[0].addresses.empty());
}

// A port that does not fit in 16 bits fails the request instead of being cut to another port.
TEST_F(AddrLookupTest, PortsAboveTheRangeFailWithoutResolving) {
    const char16_t* names[] = {u"game.example:70000", u"game.example:65536",
                               u"game.example:99999999999999", u"1.2.3.4:70000"};
    for (const char16_t* name : names) {
        u32 id = 0;
        AddressLookupStart(&id, name, 80, &m_recorder);
        EXPECT_NE(id, 0u);
    }
    u32 id = 0;
    AddressLookupStart(&id, u"game.example", 70000, &m_recorder);  // the default port too
    ASSERT_TRUE(WaitUntil([&] { return m_recorder.Count() == arrsize(names) + 1; }));
    for (const LookupCall& call : m_recorder.Calls())
        EXPECT_TRUE(call.addresses.empty()) << std::string(call.name.begin(), call.name.end());
    EXPECT_TRUE(m_resolver.Asked().empty());
}

// A cancelled request completes once with nothing, whether it waits or is being resolved; a
// second cancel and an unknown id do nothing, and a late result is dropped.
TEST_F(AddrLookupTest, CancelCompletesExactlyOnce) {
    m_resolver.Close();
    u32 resolving = 0, waiting = 0;
    AddressLookupStart(&resolving, u"slow.example", 80, &m_recorder);
    ASSERT_TRUE(m_resolver.WaitInside());
    AddressLookupStart(&waiting, u"game.example", 80, &m_recorder);

    AddressLookupCancel(waiting);
    ASSERT_TRUE(WaitUntil([&] { return m_recorder.Count() == 1; }));
    EXPECT_EQ(m_recorder.Calls()[0].name, u"game.example");
    EXPECT_TRUE(m_recorder.Calls()[0].addresses.empty());

    AddressLookupCancel(resolving);  // while the resolver holds it
    ASSERT_TRUE(WaitUntil([&] { return m_recorder.Count() == 2; }));
    EXPECT_EQ(m_recorder.Calls()[1].name, u"slow.example");
    EXPECT_TRUE(m_recorder.Calls()[1].addresses.empty());

    AddressLookupCancel(resolving);
    AddressLookupCancel(waiting);
    AddressLookupCancel(0x7FFFFFF0);
    m_resolver.Open();
    // The resolver's late answer for the cancelled request goes nowhere; a new request still works.
    AddressLookupStart(nullptr, u"game.example:9", 80, &m_recorder);
    // Every request has completed and been freed once the count is back: a late completion of
    // the cancelled one would have come by then.
    ASSERT_TRUE(WaitUntil([&] {
        return m_recorder.Count() >= 3 && PerfGetValue(PERF_LOOKUPS_IN_PROGRESS) == m_inProgress;
    }));
    ASSERT_EQ(m_recorder.Count(), 3u);
    EXPECT_EQ(m_recorder.Calls()[2].addresses.size(), 2u);
    EXPECT_EQ(m_resolver.Asked(), (std::vector<std::string>{"slow.example", "game.example"}));
}

// The shutdown lets the resolution in progress finish and completes every other request with
// nothing; a later start brings the lookup back.
TEST_F(AddrLookupTest, ShutdownCompletesEveryRemainingRequest) {
    m_resolver.Close();
    AddressLookupStart(nullptr, u"slow.example", 80, &m_recorder);
    ASSERT_TRUE(m_resolver.WaitInside());
    AddressLookupStart(nullptr, u"game.example:1", 80, &m_recorder);
    AddressLookupStart(nullptr, u"game.example:2", 80, &m_recorder);
    // The resolution is let go only once the shutdown waits for the lookup thread's end: the
    // two queued requests must then be completed without being resolved.
    const u32 self = ThreadGetCurrentId();
    std::thread opener([&] {
        EXPECT_TRUE(Testing::WaitUntilBlocked(self));
        m_resolver.Open();
    });
    AddressLookupShutdown();
    opener.join();
    ASSERT_TRUE(WaitUntil([&] { return m_recorder.Count() == 3; }));
    EXPECT_EQ(m_recorder.For(u"slow.example").at(0).addresses.size(), 2u);
    EXPECT_TRUE(m_recorder.For(u"game.example:1").at(0).addresses.empty());
    EXPECT_TRUE(m_recorder.For(u"game.example:2").at(0).addresses.empty());
    EXPECT_EQ(m_resolver.Asked(), std::vector<std::string>{"slow.example"});

    AddressLookupStart(nullptr, u"game.example:3", 80, &m_recorder);
    ASSERT_TRUE(WaitUntil([&] { return m_recorder.Count() == 4; }));
    EXPECT_EQ(m_recorder.For(u"game.example:3").at(0).addresses.size(), 2u);
}

// The system's resolver: localhost is loopback with the port; an empty name fails.
TEST_F(AddrLookupTest, SystemResolverFindsLocalhost) {
    AddressLookupSetResolver(nullptr);
    AddressLookupStart(nullptr, u"localhost:8123", 80, &m_recorder);
    AddressLookupStart(nullptr, u":8123", 80, &m_recorder);
    ASSERT_TRUE(WaitUntil([&] { return m_recorder.Count() == 2; }, 20000));
    std::vector<LookupCall> calls = m_recorder.For(u"localhost:8123");
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_FALSE(calls[0].addresses.empty());
    bool v4 = false;
    for (const std::string& text : calls[0].addresses) {
        NetAddress addr;
        ASSERT_TRUE(AddressFromString(&addr, text.c_str(), 0)) << text;
        EXPECT_EQ(AddressGetType(addr), ADDRESS_TYPE_LOOPBACK) << text;
        EXPECT_EQ(AddressGetPort(addr), 8123u);
        v4 |= text == "127.0.0.1:8123";
    }
    EXPECT_TRUE(v4);
    EXPECT_TRUE(m_recorder.For(u":8123").at(0).addresses.empty());
}
