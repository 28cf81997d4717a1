// Lookups through the platform's lookup thread with a resolver of the test's own (held at a gate
// where a lookup must stay pending), cancellation by procedure, and the numeric address forms.
#include "Services/IoAddress/IoAddress.h"

#include "Core/Basics/Str.h"
#include "Core/Platform/AddrLookup.h"
#include "Testing/Testing.h"

#include <mutex>
#include <string>
#include <vector>

namespace {

using Testing::WaitUntil;

struct Completion {
    char proc;
    int param;
    std::string host;
    std::vector<std::string> addresses;
};

std::mutex s_lock;
std::vector<Completion> s_completions;
Testing::CGate* s_gate = nullptr;

std::string Text(const NetAddress& addr) {
    char text[ADDRESS_STRING_CHARS];
    AddressToString(addr, arrsize(text), text, ADDRESS_FORMAT_ADDRESS_PORT);
    return text;
}

template <char Name>
void Record(void* param, const wchar* host, u32 count, const NetAddress* addresses) {
    Completion c{Name, int(reinterpret_cast<unsigned_ptr>(param)), Testing::Utf8(host), {}};
    for (u32 i = 0; i < count; ++i)
        c.addresses.push_back(Text(addresses[i]));
    std::lock_guard<std::mutex> guard(s_lock);
    s_completions.push_back(c);
}
constexpr IoAddressProc ProcA = Record<'A'>;
constexpr IoAddressProc ProcB = Record<'B'>;

// "held.*" names wait at the gate; every name resolves to 10.0.0.<length of the name>.
class CTestResolver final : public IAddressResolver {
public:
    u32 Resolve(const char* name, TArray<NetAddress>* out) override {
        if (!StrCmp(name, "held", 4) && s_gate)
            s_gate->Pass();
        NetAddress addr;
        AddressSetIpv4(0x0A000000 | StrLen(name), 0, &addr);
        out->Add(addr);
        return 0;
    }
};
CTestResolver s_resolver;

void* Param(int n) {
    return reinterpret_cast<void*>(unsigned_ptr(n));
}

size_t Completions() {
    std::lock_guard<std::mutex> guard(s_lock);
    return s_completions.size();
}

Completion CompletionOf(int param) {
    std::lock_guard<std::mutex> guard(s_lock);
    for (const Completion& c : s_completions) {
        if (c.param == param)
            return c;
    }
    return Completion{'?', param, "", {}};
}

class IoAddressTest : public ::testing::Test {
protected:
    void SetUp() override {
        s_completions.clear();
        s_gate = &m_gate;
        AddressLookupSetResolver(&s_resolver);
    }
    void TearDown() override {
        m_gate.Open();
        WaitUntil([] { return Completions() == s_expected; });
        AddressLookupSetResolver(nullptr);
        s_gate = nullptr;
    }

    Testing::CGate m_gate;
    static inline size_t s_expected = 0;
};

TEST_F(IoAddressTest, ANumericHostCompletesInsideTheCall) {
    u32 handle = 0xABCD;
    IoAddressLookup(&handle, ProcA, u"192.168.1.20:8080", 6112, Param(1));
    ASSERT_EQ(Completions(), 1u) << "answered before the call returned";
    EXPECT_EQ(handle, 0xABCDu);
    const Completion c = CompletionOf(1);
    EXPECT_EQ(c.host, "192.168.1.20:8080");
    EXPECT_EQ(c.addresses, (std::vector<std::string>{"192.168.1.20:8080"}));
    IoAddressLookup(&handle, ProcA, u"[::1]", 6112, Param(2));
    EXPECT_EQ(CompletionOf(2).addresses, (std::vector<std::string>{"[::1]:6112"}));
    s_expected = 2;
}

TEST_F(IoAddressTest, ANameResolvesOnTheLookupThread) {
    u32 handle = 0;
    IoAddressLookup(&handle, ProcA, u"auth.example:7000", 6112, Param(1));
    EXPECT_NE(handle, 0u);
    ASSERT_TRUE(WaitUntil([] { return Completions() == 1; }));
    const Completion c = CompletionOf(1);
    EXPECT_EQ(c.proc, 'A');
    EXPECT_EQ(c.host, "auth.example:7000");
    EXPECT_EQ(c.addresses, (std::vector<std::string>{"10.0.0.12:7000"}));
    s_expected = 1;
}

TEST_F(IoAddressTest, CancelTakesEveryPendingLookupOfItsProcedureOrOneByHandle) {
    // The first lookup holds the lookup thread; the rest wait behind it.
    u32 held = 0, a1 = 0, a2 = 0, b1 = 0, b2 = 0;
    IoAddressLookup(&held, ProcB, u"held.example", 1, Param(10));
    ASSERT_TRUE(m_gate.WaitUntilHeld());
    IoAddressLookup(&a1, ProcA, u"a1.example", 1, Param(1));
    IoAddressLookup(&a2, ProcA, u"a2.example", 1, Param(2));
    IoAddressLookup(&b1, ProcB, u"b1.example", 1, Param(11));
    IoAddressLookup(&b2, ProcB, u"b2.example", 1, Param(12));
    EXPECT_EQ(std::set<u32>({held, a1, a2, b1, b2}).size(), 5u) << "handles differ";

    IoAddressCancel(ProcB, b2);  // one by its handle
    ASSERT_TRUE(WaitUntil([] { return Completions() == 1; }));
    EXPECT_TRUE(CompletionOf(12).addresses.empty());
    IoAddressCancel(ProcA, 0);  // every lookup of A, none of B's
    ASSERT_TRUE(WaitUntil([] { return Completions() == 3; }));
    EXPECT_EQ(CompletionOf(1).proc, 'A');
    EXPECT_TRUE(CompletionOf(1).addresses.empty());
    EXPECT_TRUE(CompletionOf(2).addresses.empty());
    EXPECT_EQ(CompletionOf(11).proc, '?') << "B's other lookup is still pending";

    m_gate.Open();
    ASSERT_TRUE(WaitUntil([] { return Completions() == 5; }));
    EXPECT_EQ(CompletionOf(10).addresses, (std::vector<std::string>{"10.0.0.12:1"}));
    EXPECT_EQ(CompletionOf(11).addresses, (std::vector<std::string>{"10.0.0.10:1"}));
    // Cancelling what has completed does nothing.
    IoAddressCancel(ProcB, 0);
    s_expected = 5;
}

TEST(IoAddressFormat, Forms) {
    NetAddress addr;
    AddressSetIpv4(0x7F000001, 6112, &addr);
    wchar text[ADDRESS_STRING_CHARS];
    IoAddressFormat(&addr, text, arrsize(text), ADDRESS_FORMAT_ADDRESS);
    EXPECT_EQ(Testing::Utf8(text), "127.0.0.1");
    IoAddressFormat(&addr, text, arrsize(text), ADDRESS_FORMAT_ADDRESS_PORT);
    EXPECT_EQ(Testing::Utf8(text), "127.0.0.1:6112");
    EXPECT_ASSERT(IoAddressFormat(&addr, text, arrsize(text), 2),
                  "No valid case for switch variable 'format'");
}

TEST(IoAddressParse, Table) {
    struct Case {
        const char16_t* text;
        u32 defaultPort;
        const char* expected;  // null: refused
    };
    const Case cases[] = {
        {u"10.1.2.3", 6112, "10.1.2.3:6112"},
        {u"10.1.2.3:80", 6112, "10.1.2.3:80"},
        {u"010.001.2.3", 6112, "10.1.2.3:6112"},  // decimal, not octal
        {u"255.255.255.255:65535", 1, "255.255.255.255:65535"},
        {u"0.0.0.0", 1, "0.0.0.0:1"},
        {u"[::1]", 6112, "[::1]:6112"},
        {u"[fe80::1:2]:7", 6112, "[fe80::1:2]:7"},
        {u"256.1.2.3", 6112, nullptr},
        {u"1.2.3", 6112, nullptr},          // three numbers
        {u"1.2.3.4.5", 6112, nullptr},
        {u"0x7f.0.0.1", 6112, nullptr},
        {u"1234.0.0.1", 6112, nullptr},
        {u" 1.2.3.4", 6112, nullptr},
        {u"1.2.3.4:", 6112, nullptr},
        {u"1.2.3.4:65536", 6112, nullptr},
        {u"1.2.3.4:80x", 6112, nullptr},
        {u"1.2.3.4", 65536, nullptr},       // a default port out of range
        {u"host.example", 6112, nullptr},
        {u"[]", 6112, nullptr},
        {u"[::1", 6112, nullptr},
        {u"[1.2.3.4]", 6112, nullptr},
        {u"[::1]x", 6112, nullptr},
        {u"", 6112, nullptr},
    };
    for (const Case& c : cases) {
        NetAddress addr;
        std::memset(&addr, 0x5A, sizeof(addr));
        const bool ok = IoAddressParse(&addr, c.text, c.defaultPort);
        EXPECT_EQ(ok, c.expected != nullptr) << Testing::Utf8(c.text);
        if (c.expected)
            EXPECT_EQ(Text(addr), c.expected) << Testing::Utf8(c.text);
        else
            EXPECT_TRUE(AddressIsUnset(addr)) << Testing::Utf8(c.text);
    }
}

}  // namespace
