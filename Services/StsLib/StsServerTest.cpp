// The server model and its queries, fed with configurations straight through the model's
// observer; the fingerprint against a python3 model; the program source and the port table.
#include "Services/StsLib/StsServer.h"

#include "Core/Collections/HashKey.h"
#include "Core/Platform/DebugHelp.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Path.h"
#include "Core/Platform/Testing/PlatformTesting.h"
#include "Core/Platform/ThreadPool.h"
#include "Services/Config/Config.h"
#include "Services/StsLib/StsMain.h"
#include "Services/StsLib/StsMonitor.h"
#include "Services/StsLib/StsPort.h"
#include "Services/StsLib/Testing/StsLibTesting.h"
#include "Testing/Testing.h"

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

void Feed(const char16_t* name, const std::u16string& text) {
    CConfig* config = ConfigCreate(name, text.c_str());
    Testing::StsServerNotify()->OnIni(config);
    ConfigFree(config);
}

NetAddress Addr(const char* text) {
    NetAddress addr;
    EXPECT_TRUE(AddressFromString(&addr, text, 0)) << text;
    return addr;
}

bool Logged(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines) {
        if (line.find(text) != std::string::npos)
            return true;
    }
    return false;
}

class StsServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ThreadPoolResetForTests();
        ThreadPoolSetThreadPoolCount(THREAD_POOL_SOCKET, 1);
        LogResetForTests();
        Testing::StsLibReset();
        m_machine.Add(Addr("10.0.0.7"));
        Testing::StsSetMachineAddresses(&m_machine);
        // Console mode: the model is fed here, not read from files. The product name is the
        // test program's.
        StsAppStartConsole(u"Ov");
        // The console's empty files would be delivered again (after each "Network.ini") over
        // what the tests feed.
        StsMonitorDestroyAll();
    }
    void TearDown() override { Testing::StsLibReset(); }

    TArray<NetAddress> m_machine;
};

// ---- Bad lines ---------------------------------------------------------------------------------
struct SBadLine {
    const char16_t* file;
    const char16_t* text;
    const char* message;
};

TEST_F(StsServerTest, BadLinesAreLoggedAndSkipped) {
    const std::u16string dcs = u"[Datacenters]\ncenter = east, 1\n";
    const SBadLine cases[] = {
        {u"Network.ini", u"[Datacenters]\ncenter = , 5\n",
         "StsServer: invalid datacenter name, line {2}"},
        {u"Network.ini", u"[Datacenters]\ncenter = abcdefghijklmnopqrstuvwxyz012345, 5\n",
         "StsServer: invalid datacenter name, line {2}"},
        {u"Network.ini", u"[Datacenters]\ncenter = dc, 0\n", "StsServer: invalid datacenter id, line {2}"},
        {u"Network.ini", u"[Datacenters]\ncenter = dc, 64\n", "StsServer: invalid datacenter id, line {2}"},
        {u"Network.ini", u"[Datacenters]\ncenter = dc, 1\ncenter = DC, 2\n",
         "StsServer: duplicate datacenter name, line {3}"},
        {u"Network.ini", u"[Datacenters]\ncenter = a, 1\ncenter = b, 1\n",
         "StsServer: duplicate datacenter id, line {3}"},
        {u"Network.ini", u"[Datacenters]\ncenter = a, 63\n",
         "StsServer: duplicate datacenter id, line {2}"},
        {u"Network.ini", u"[Addresses]\nAddr = nowhere, lan, 10.1.2.5\n",
         "StsServer: invalid center on line 2"},
        {u"Network.ini", u"[Datacenters]\ncenter = east, 1\n[Addresses]\nAddr = east, lan, \"[::]\"\n",
         "StsServer: invalid IPv6 address, line 4"},
        {u"Network.ini", u"[Datacenters]\ncenter = east, 1\n[Addresses]\nAddr = east, lan, 10\n",
         "StsServer: invalid address, line 4"},
        {u"Network.ini", u"[Datacenters]\ncenter = east, 1\n[Addresses]\nAddr = east, lan, 0.0.0.5\n",
         "StsServer: invalid address, line 4"},
        {u"Network.ini", u"[Datacenters]\ncenter = east, 1\n[Addresses]\nAddr = east, lan, 127.0.0.5\n",
         "StServer:: invalid address (loopback), line 4"},
        {u"Network.ini", u"[Datacenters]\ncenter = east, 1\n[Addresses]\nAddr = east, lan, 169.254.3.*\n",
         "StServer:: invalid address (loopback), line 4"},
        {u"Network.ini", u"[Datacenters]\ncenter = east, 1\n[Addresses]\nAddr = east, lan, 10.1.2.9-5\n",
         "StsServer: invalid range '9-5', line 4"},
        {u"Network.ini", u"[Datacenters]\ncenter = east, 1\n[Addresses]\nAddr = east, lan, 10.1.2.1, 300\n",
         "StsServer: invalid range '300', line 4"},
        {u"Network.ini", u"[Datacenters]\ncenter = east, 1\n[Addresses]\nAddr = east, lan, 10.1.2.x\n",
         "StsServer: invalid range 'x', line 4"},
        {u"Network.ini",
         u"[Datacenters]\ncenter = east, 1\n[Addresses]\nAddr = east, lan, 10.1.2.5-9, 12, *\n",
         "StsServer: address range on line {4} overlaps range on line {4}"},
        {u"StServer.ini", u"[Rights]\nRight = Super, lan\n", "StsServer: invalid rights 'Super' on line 2"},
        {u"StServer.ini", u"[Rights]\nRight = Basic\n", "StsServer: invalid network, line 2"},
        {u"StServer.ini", u"[Rights]\nRight = Basic, lan, abcdefghijklmnopqrstuvwxyz012345\n",
         "StsServer: invalid datacenter, line 2"},
        {u"StServer.ini", u"[Systems]\nAddr = , Game\n", "StsServer: missing or invalid address on line {2}"},
        {u"StServer.ini", u"[Systems]\nAddr = 10.0.0.1 nonsense, Game\n",
         "StsServer: missing or invalid address on line {2}"},
        {u"StServer.ini", u"[Systems]\nAddr = 10.0.0.1\n", "StsServer: missing system type on line {2}"},
        {u"StServer.ini", u"[Systems]\nAddr = 10.0.0.1, Game, 1, Galaxy\n",
         "StsServer: invalid visibility 'Galaxy' on line {2}"},
        {u"StServer.ini", u"[Systems]\nAddr = 10.0.0.1, Game\n",
         "StsServer: no servers defined for system type, Game"},
        {u"StServer.ini", u"[Systems]\nHost = , Game\n", "StsServer: missing or invalid hostname on line {2}"},
        {u"StServer.ini", u"[Systems]\nAddr = 10.0.0.1, Game\n[Systems.Game]\nLobby = 70000\n",
         "StsServer: invalid port number on line 4"},
        {u"StServer.ini", u"[Systems]\nAddr = 10.0.0.1, Game\n[Systems.Game]\nLobby = , 1\n",
         "StsServer: missing port number on line 4"},
        {u"StServer.ini", u"[Systems]\nHost = h.example, Web\n[Systems.Web]\nLobby = 80, 2\n",
         "StsServer: non-zero appIndex for server on 'host' system type, Web, line 4"},
        {u"StServer.ini",
         u"[Systems]\nAddr = 10.0.0.1, Game\n[Systems.Game]\nLobby = 80, 1, "
         u"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijkl\n",
         "StsServer: config name on line 4 was more than 63 characters"},
        {u"StServer.ini",
         u"[Systems]\nAddr = 127.0.0.1, Game, 1\nAddr = 10.0.0.7, Game, 1\n[Systems.Game]\nLobby = 80\n",
         "StsServer: duplicate matching system on line {3}"},
    };
    for (const SBadLine& c : cases) {
        Testing::CLogCapture log;
        Feed(c.file, c.text);
        EXPECT_TRUE(Logged(log.Utf8Lines(LOG_ERROR), c.message))
            << c.message << "\n" << Testing::Utf8(c.text);
    }
    (void)dcs;
}

TEST_F(StsServerTest, EmptyTablesFindNothing) {
    Testing::CLogCapture log;
    Feed(u"Network.ini", u"");
    Feed(u"StServer.ini", u"");
    TArray<NetAddress> own;
    StsServerOwnAddresses(&own);
    EXPECT_EQ(own.Count(), 0u);
    TArray<StsServerInfo> infos;
    StsServerQuery(&infos, u"Lobby", STS_VIS_ALL, u"Test", 0, 0);
    EXPECT_EQ(infos.Count(), 0u);
    EXPECT_TRUE(Logged(log.Utf8Lines(LOG_ERROR), "{Test}: no servers found in config file (Lobby)"));
    EXPECT_EQ(StsServerHash(), 0x325D1EAEu);
}

// ---- Ranges, locality, rights ------------------------------------------------------------------
const char16_t kNetwork[] =
    u"[Datacenters]\n"
    u"center = east, 1\n"
    u"center = west, 2\n"
    u"[Addresses]\n"
    u"Addr = east, lan, 10.0.0.*\n"
    u"Addr = east, dmz, 10.1.2.5-9, 12, *\n"
    u"Addr = west, wan, 10.9.9.1 - 20\n";

const char16_t kServers[] =
    u"[Rights]\n"
    u"Right = Basic, dmz\n"
    u"Right = Server, wan, west\n"
    u"Right = Server, dmz, west\n"
    u"[Systems]\n"
    u"Addr = 10.0.0.7, Game, 1\n"
    u"Addr = 10.0.0.7, Game, 2\n"
    u"Addr = 10.0.0.8, Game, 1\n"
    u"Addr = 10.9.9.3, Game, 1, Datacenter\n"
    u"Addr = 10.1.2.10, Game, 1\n"
    u"Host = lobby.example, Web\n"
    u"[Systems.Game]\n"
    u"ServicesStsLibTest = 6112, 1, main\n"
    u"Other = 6113 6114, 4, side, Machine\n"
    u"[Systems.Web]\n"
    u"Portal = 443, 0, web\n";

TEST_F(StsServerTest, RangesLocalityAndRights) {
    Testing::CLogCapture log;
    Feed(u"Network.ini", kNetwork);
    Feed(u"StServer.ini", kServers);
    const std::vector<std::string> lines = log.Utf8Lines(LOG_ERROR);
    // 10.1.2.5-9 and .12 are ranges; the "*" overlaps them and is refused.
    EXPECT_TRUE(Logged(lines, "StsServer: address range on line {6} overlaps range on line {6}"));
    EXPECT_TRUE(Logged(lines, "StsServer: server on line {13} {10.1.2.10} wasn't specified in Addresses section"));
    EXPECT_FALSE(Logged(lines, "{10.9.9.3} wasn't"));

    TArray<NetAddress> own;
    StsServerOwnAddresses(&own);
    ASSERT_EQ(own.Count(), 1u);
    EXPECT_TRUE(AddressEqual(own[0], Addr("10.0.0.7")));

    // Rights: the own address is Server; dmz ranges Basic (no datacenter named) or Server in
    // west only; others none.
    EXPECT_EQ(StsServerRights(Addr("10.0.0.7")), 2u);
    EXPECT_EQ(StsServerRights(Addr("10.0.0.8")), 0u);
    EXPECT_EQ(StsServerRights(Addr("10.1.2.6")), 1u);
    EXPECT_EQ(StsServerRights(Addr("10.1.2.12")), 1u);
    EXPECT_EQ(StsServerRights(Addr("10.1.2.10")), 0u);
    EXPECT_EQ(StsServerRights(Addr("10.9.9.5")), 2u);
    EXPECT_EQ(StsServerRights(Addr("10.9.9.21")), 0u);

    // One level holds everything: nearest first. The remote server on 10.9.9.3 may be seen
    // from its own datacenter only, and 10.1.2.10 has no datacenter.
    TArray<StsServerInfo> infos;
    StsServerQuery(&infos, u"ServicesStsLibTest", STS_VIS_ALL, nullptr, 0, 0);
    ASSERT_EQ(infos.Count(), 3u);
    EXPECT_STREQ(infos[0].configName, "main");
    EXPECT_EQ(infos[0].stackIndex, 1u);
    EXPECT_EQ(AddressGetPort(infos[0].address), 6112u);
    EXPECT_TRUE(AddressEqual(infos[0].address, Addr("10.0.0.7")));
    EXPECT_EQ(infos[1].stackIndex, 2u);
    EXPECT_TRUE(AddressEqual(infos[2].address, Addr("10.0.0.8")));
    // Only the process itself.
    infos.Clear();
    StsServerQuery(&infos, u"ServicesStsLibTest", STS_VIS_PROCESS, nullptr, 1, 0);
    ASSERT_EQ(infos.Count(), 1u);
    EXPECT_EQ(infos[0].stackIndex, 1u);

    // Other (application 4) on the own address and stack is a stack neighbour; on stack 2 the
    // same machine; 10.0.0.8 the local datacenter; 10.9.9.3 remote (visible to Datacenter only
    // from its own datacenter: not here); 10.1.2.10 has no datacenter and is skipped.
    infos.Clear();
    StsServerQuery(&infos, u"Other", STS_VIS_ALL, nullptr, 0, 0);
    // Visible from here within "Machine" (the product line's visibility).
    ASSERT_EQ(infos.Count(), 2u);
    EXPECT_EQ(infos[0].stackIndex, 1u);
    EXPECT_EQ(infos[1].stackIndex, 2u);
    EXPECT_STREQ(infos[0].product, "Other");
    EXPECT_STREQ(infos[0].systemType, "Game");

    // Preference levels: Stack first finds only the neighbour on this stack.
    infos.Clear();
    StsServerQuery(&infos, u"Other.side", STS_VIS_PREFER_STACK, nullptr, 0, 0);
    ASSERT_EQ(infos.Count(), 1u);
    EXPECT_EQ(infos[0].stackIndex, 1u);
    infos.Clear();
    StsServerQuery(&infos, u"Other.nothing", STS_VIS_ALL, nullptr, 0, 0);
    EXPECT_EQ(infos.Count(), 0u);

    // Excluding this process: nothing of our own product is left nearby; datacenter-wide finds
    // the servers on 10.0.0.8 and beyond.
    infos.Clear();
    StsServerQuery(&infos, u"ServicesStsLibTest", STS_VIS_ALL | STS_VIS_EXCLUDE_SELF, nullptr, 0, 0);
    ASSERT_EQ(infos.Count(), 2u);
    EXPECT_TRUE(AddressEqual(infos[0].address, Addr("10.0.0.7")));  // stack 2: the machine
    EXPECT_EQ(infos[0].stackIndex, 2u);
    EXPECT_TRUE(AddressEqual(infos[1].address, Addr("10.0.0.8")));

    // A host-named server is a stack neighbour.
    infos.Clear();
    StsServerQuery(&infos, u"Portal", STS_VIS_STACK, nullptr, 0, 0);
    ASSERT_EQ(infos.Count(), 1u);
    EXPECT_STREQ(infos[0].hostName, "lobby.example");
    EXPECT_EQ(AddressGetPort(infos[0].address), 443u);

    // With a log tag, finding only at a later level is said.
    Testing::CLogCapture later;
    infos.Clear();
    StsServerQuery(&infos, u"ServicesStsLibTest", STS_VIS_PREFER_STACK | STS_VIS_EXCLUDE_SELF,
                   u"Tag", 0, 0);
    EXPECT_TRUE(Logged(later.Utf8Lines(LOG_ERROR),
                       "{Tag}: no local servers found in config file; using remote servers "
                       "(ServicesStsLibTest)"));
}

TEST_F(StsServerTest, FilterAddressesKeepsTheNearest) {
    Feed(u"Network.ini", kNetwork);
    Feed(u"StServer.ini", kServers);
    auto node = [](const char* text) {
        StsNodeAddress n{};
        n.address = Addr(text);
        return n;
    };
    TArray<StsNodeAddress> list;
    list.Add(node("10.9.9.4"));
    list.Add(node("10.0.0.9"));
    list.Add(node("10.0.0.7"));
    list.Add(node("192.0.2.1"));
    TArray<StsNodeAddress> all = list;
    StsServerFilterAddresses(&list, STS_VIS_ALL);
    EXPECT_EQ(list.Count(), 4u);
    list = all;
    StsServerFilterAddresses(&list, STS_VIS_PREFER_STACK);
    ASSERT_EQ(list.Count(), 1u);  // the own address
    EXPECT_TRUE(AddressEqual(list[0].address, Addr("10.0.0.7")));
    list = all;
    StsServerFilterAddresses(&list, STS_VIS_DATACENTER);
    EXPECT_EQ(list.Count(), 2u);
    list = all;
    StsServerFilterAddresses(&list, STS_VIS_PROCESS);
    EXPECT_EQ(list.Count(), 0u);
}

// ---- Visibility letters ------------------------------------------------------------------------
TEST(StsVisibility, ParseFormatAndExpand) {
    struct SParse {
        const char* text;
        u32 mask;
        bool ok;
    } const parses[] = {
        {"a", 0x11111, true},        {"d", 0x1111, true},     {"m", 0x111, true},
        {"s", 0x11, true},           {"c", 0x11, true},       {"p", 0x1, true},
        {"x", 0x80000000, true},     {"S", 0x10000000, true}, {"C", 0x10000000, true},
        {"M", 0x20000000, true},     {"D", 0x40000000, true}, {"mxD", 0xC0000111, true},
        {"", 0x777, true},           {"q", 0x777, false},     {"mq", 0x111, false},
        {"a;", 0x11111, false},
    };
    for (const SParse& c : parses) {
        u32 mask = 0;
        EXPECT_EQ(StsVisibilityParse(&mask, c.text, 0x777), c.ok) << c.text;
        EXPECT_EQ(mask, c.mask) << c.text;
        std::u16string wide(c.text, c.text + strlen(c.text));
        EXPECT_EQ(StsVisibilityParse(&mask, wide.c_str(), 0x777), c.ok) << c.text;
        EXPECT_EQ(mask, c.mask) << c.text;
    }
    struct SFormat {
        u32 mask;
        const char* text;
    } const formats[] = {
        {0x111, "m"},         {0x11111, "a"}, {0x1111, "d"}, {0x11, "s"}, {0x1, "p"},
        {0x0, ""},            {0x110, ""},    {0x80000011, "sx"},
        {0xF0011111, "axSMD"}, {0x40000000, "D"},
    };
    for (const SFormat& c : formats) {
        char text[8];
        StsVisibilityFormat(text, c.mask);
        EXPECT_STREQ(text, c.text) << std::hex << c.mask;
        u32 back = 0;
        if (c.text[0]) {
            StsVisibilityParse(&back, text, 0);
            EXPECT_EQ(back, c.mask & 0xF0011111) << text;
        }
    }
    struct SExpand {
        u32 mask;
        std::vector<u32> levels;
    } const expands[] = {
        {0x11111, {0x11111}},
        {0x111, {0x111}},
        {0x10000000, {0x10000011, 0x10000111}},
        {0x20000000, {0x20000111, 0x20001111}},
        {0x40000000, {0x40001111, 0x40011111}},
        {0x70000000, {0x70000011, 0x70000111, 0x70001111, 0x70011111}},
        {0x80000000 | 0x10000001, {0x90000011, 0x90000111}},
    };
    for (const SExpand& c : expands) {
        u32 levels[5] = {9, 9, 9, 9, 9};
        StsVisibilityExpand(levels, c.mask);
        std::vector<u32> got;
        for (u32 i = 0; levels[i]; ++i)
            got.push_back(levels[i]);
        EXPECT_EQ(got, c.levels) << std::hex << c.mask;
    }
}

// ---- Setting lookup --------------------------------------------------------------------------
TEST_F(StsServerTest, ConfigFindTriesKeyVariantsBeforeSectionVariants) {
    Feed(u"Network.ini", kNetwork);
    Feed(u"StServer.ini", kServers);
    // The own record lies in datacenter "east", network "lan"; the application name is "Ov" and
    // its index 1.
    struct SCase {
        const char16_t* text;
        const char16_t* expected;
    } const cases[] = {
        {u"[Network.*]\nKey.Override = o\n[Network.east.lan]\nKey = plain\n", u"o"},
        {u"[Network.*]\nKey.Override.1 = oi\nKey.Override = o\n", u"oi"},
        {u"[Network.*]\nKey.Ov.1 = pi\nKey.Override = o\n", u"pi"},
        {u"[Network.*]\nKey.Ov = p\nKey = plain\n", u"p"},
        {u"[Network.*]\nKey.Ov.2 = other\nKey = plain\n", u"plain"},
        {u"[Network.*]\nKey = star\n[Network.east.lan]\nKey = exact\n", u"exact"},
        {u"[Network.*]\nKey = star\n[Network.east]\nKey = center\n", u"center"},
        {u"[Network.*]\nKey = star\n[Network.*.lan]\nKey = net\n", u"net"},
        {u"[Network.*]\nKey = star\n[Network.west.lan]\nKey = elsewhere\n", u"star"},
        {u"[Network.west]\nKey = elsewhere\n", u"none"},
    };
    for (const SCase& c : cases) {
        CConfig* config = ConfigCreate(u"StServer.ini", c.text);
        EXPECT_EQ(std::u16string(StsConfigGetString(config, u"Ov", u"Key", 0, u"none")),
                  c.expected)
            << Testing::Utf8(c.text);
        ConfigFree(config);
    }
    CConfig* config = ConfigCreate(u"StServer.ini", u"[Network.*]\nNumber = 5, 17\n");
    u32 line = 0;
    EXPECT_NE(StsConfigFind(config, u"Ov", u"Number", &line), nullptr);
    EXPECT_EQ(line, 2u);
    EXPECT_EQ(StsConfigGetInt(config, u"Ov", u"Number", 1, 0), 17u);
    EXPECT_EQ(StsConfigGetInt(config, u"Ov", u"Missing", 0, 42), 42u);
    ConfigFree(config);
}

// ---- Fingerprint against a python3 model ---------------------------------------------------
std::string Hex(const u8* bytes, u32 count) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (u32 i = 0; i < count; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

const char kModel[] = R"(
import sys, json
given = json.load(open(sys.argv[1]))
T = given["table"]
def feed(h, data):
    for b in data:
        h = (h + (T[h >> 24] ^ T[b] ^ (h >> 6))) & 0xFFFFFFFF
    return h
def text(s):
    return s.encode("utf-16-le") + b"\0\0"
def u32(v):
    return v.to_bytes(4, "little")
def addr_key(hexbytes):
    b = bytes.fromhex(hexbytes)
    return (int.from_bytes(b[4:8], "big"), int.from_bytes(b[2:4], "big"))
def in_range(hexbytes, r):
    a = int.from_bytes(bytes.fromhex(hexbytes)[4:8], "big")
    return r["low"] <= a <= r["high"]
products = {}
for rec in given["records"]:
    products.setdefault(rec["product"], []).append(rec)
h = 0x325D1EAE
for name in sorted(products, key=lambda s: [ord(c) for c in s]):
    h = feed(h, text(name))
    recs = sorted(products[name], key=lambda r: ([addr_key(a) for a in r["addrs"]], r["stack"], r["app"]))
    unique = []
    for r in recs:
        k = ([addr_key(a) for a in r["addrs"]], r["stack"], r["app"])
        if unique and unique[-1][0] == k:
            continue
        unique.append((k, r))
    for k, r in unique:
        for a in r["addrs"]:
            h = feed(h, bytes.fromhex(a))
        h = feed(h, u32(r["app"]))
        dc = [x for x in given["ranges"] if in_range(r["addrs"][0], x)]
        if dc:
            h = feed(h, text(dc[0]["dc"]))
            h = feed(h, u32(dc[0]["id"]))
            h = feed(h, text(dc[0]["net"]))
        h = feed(h, text(r["config"]))
        h = feed(h, text(r["type"]))
print(h)
)";

TEST_F(StsServerTest, FingerprintMatchesThePythonModel) {
    std::mt19937 random(20261217);
    Testing::CTempDir dir;
    const char* products[] = {"Lobby", "lobbyB", "Auth", "Zeta", "Chat", "AB"};
    const char* types[] = {"Game", "Auth"};
    for (int round = 0; round < 12; ++round) {
        std::ostringstream network, servers, json;
        network << "[Datacenters]\ncenter = east, 5\ncenter = west, 9\n[Addresses]\n"
                << "Addr = east, lan, 10.1.1.1-100\nAddr = west, far, 10.2.2.*\n";
        json << "{\"table\": [";
        for (int i = 0; i < 256; ++i)
            json << (i ? "," : "") << HashKeyDetail::s_byteTable.values[i];
        json << "], \"ranges\": [{\"dc\": \"east\", \"id\": 5, \"net\": \"lan\", \"low\": "
             << ((10u << 24) | (1 << 16) | (1 << 8) | 1) << ", \"high\": "
             << ((10u << 24) | (1 << 16) | (1 << 8) | 100)
             << "}, {\"dc\": \"west\", \"id\": 9, \"net\": \"far\", \"low\": "
             << ((10u << 24) | (2 << 16) | (2 << 8)) << ", \"high\": "
             << ((10u << 24) | (2 << 16) | (2 << 8) | 255) << "}], \"records\": [";
        servers << "[Systems]\n";
        std::ostringstream sections;
        bool firstRecord = true;
        const int systems = 1 + int(random() % 4);
        for (int s = 0; s < systems; ++s) {
            const char* type = types[random() % 2];
            std::vector<std::string> addrs;
            const int count = 1 + int(random() % 2);
            std::string list;
            for (int a = 0; a < count; ++a) {
                char text[32];
                const int net = 1 + int(random() % 3);  // 10.3.3.x lies in no range
                snprintf(text, sizeof(text), "10.%d.%d.%d", net, net, 1 + int(random() % 120));
                addrs.push_back(text);
                list += (a ? " " : "") + std::string(text);
            }
            const u32 stack = 2 + random() % 3;
            servers << "Addr = " << list << ", " << type << "X" << s << ", " << stack << "\n";
            sections << "[Systems." << type << "X" << s << "]\n";
            const int lines = 1 + int(random() % 3);
            for (int l = 0; l < lines; ++l) {
                const char* product = products[random() % 6];
                const u32 app = random() % 4;
                const std::string config = "cfg" + std::to_string(random() % 3);
                sections << product << " = " << 1000 + random() % 100 << ", " << app << ", "
                         << config << "\n";
                json << (firstRecord ? "" : ",") << "{\"product\": \"" << product
                     << "\", \"app\": " << app << ", \"stack\": " << stack << ", \"config\": \""
                     << config << "\", \"type\": \"" << type << "X" << s << "\", \"addrs\": [";
                firstRecord = false;
                for (size_t a = 0; a < addrs.size(); ++a) {
                    const NetAddress addr = Addr(addrs[a].c_str());
                    json << (a ? "," : "") << "\"" << Hex(addr.bytes, NET_ADDRESS_BYTES) << "\"";
                }
                json << "]}";
            }
        }
        json << "]}";
        const std::string ini = servers.str() + sections.str();
        const std::string networkText = network.str();
        Feed(u"Network.ini", std::u16string(networkText.begin(), networkText.end()));
        Feed(u"StServer.ini", std::u16string(ini.begin(), ini.end()));
        const u32 ours = StsServerHash();

        const std::string tablesPath = dir.Path() + "/tables.json";
        const std::string modelPath = dir.Path() + "/model.py";
        std::ofstream(tablesPath) << json.str();
        std::ofstream(modelPath) << kModel;
        const char* python = Testing::Python3();
        FILE* pipe = popen((std::string(python) + " " + modelPath + " " + tablesPath).c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        unsigned long theirs = 0;
        const int read = fscanf(pipe, "%lu", &theirs);
        pclose(pipe);
        ASSERT_EQ(read, 1) << "python3 is needed";
        EXPECT_EQ(ours, u32(theirs)) << ini;
    }
}

// ---- Program source ----------------------------------------------------------------------------
TEST_F(StsServerTest, ProgramSourceKinds) {
    const u32 build = ErrGetBuild(), program = ErrGetProgramId(), flags = ErrGetFlags();
    ErrSetProgramInfo(build, 101, flags);
    Testing::CTempDir dir;
    std::ofstream(dir.Path() + "/Meta.xml") << "<Root><Program Id=\"4242\"/></Root>";
    std::ofstream(dir.Path() + "/NoId.xml") << "<Root><Program/></Root>";
    wchar folder[520];
    ASSERT_TRUE(PosixPathToSystem(dir.Path().c_str(), folder, 520));
    Testing::StsSetConfigDirectory(folder);

    struct SCase {
        const char16_t* text;
        EStsProgramSource kind;
        u32 id;
        const char* message;
    } const cases[] = {
        {u"", STS_PROGRAM_BAKED, 101, nullptr},
        {u"[Program]\nSource = Baked\n", STS_PROGRAM_BAKED, 101, nullptr},
        {u"[Program]\nSource = Hash\n", STS_PROGRAM_HASH, 8963502, nullptr},
        {u"[Program]\nSource = Hash100\n", STS_PROGRAM_HASH100, 5350201, nullptr},
        {u"[Program]\nSource = Override, 777\n", STS_PROGRAM_OVERRIDE, 777, nullptr},
        {u"[Program]\nSource = Override, 0\n", STS_PROGRAM_INVALID, 101,
         "StsProgram: program source missing override value"},
        {u"[Program]\nSource = Bogus\n", STS_PROGRAM_INVALID, 101,
         "StsProgram: invalid program source, Bogus"},
        {u"[Network.*]\nProgramSource.Ov = Override, 55\n[Program]\nSource = Hash\n",
         STS_PROGRAM_OVERRIDE, 55, nullptr},
        {u"[Program]\nSource = Metadata, Meta.xml\n", STS_PROGRAM_METADATA, 4242, nullptr},
        {u"[Program]\nSource = Metadata, NoId.xml\n", STS_PROGRAM_INVALID, 101,
         "StsProgram: metadata program source missing "},
    };
    for (const SCase& c : cases) {
        Testing::CLogCapture log;
        CConfig* config = ConfigCreate(u"StServer.ini", c.text);
        StsProgramConfigure(config);
        ConfigFree(config);
        EXPECT_EQ(StsProgramSourceKind(), c.kind) << Testing::Utf8(c.text);
        EXPECT_EQ(StsProgramId(), c.id) << Testing::Utf8(c.text);
        if (c.message) {
            EXPECT_TRUE(Logged(log.Utf8Lines(LOG_ERROR), c.message)) << c.message;
        }
    }
    // "Hash" follows the server table and stays within its range.
    Feed(u"Network.ini", kNetwork);
    Feed(u"StServer.ini", kServers);
    CConfig* config = ConfigCreate(u"StServer.ini", u"[Program]\nSource = Hash\n");
    StsProgramConfigure(config);
    ConfigFree(config);
    EXPECT_EQ(StsProgramId(), StsServerHash() % 9000000 + 1000000);
    EXPECT_NE(StsProgramId(), 8963502u);
    ErrSetProgramInfo(build, program, flags);
}

// ---- Port table -----------------------------------------------------------------------------
TEST(StsPortTable, BuiltInRowsTcpipLinesAndDefaults) {
    struct SCase {
        u32 port;
        StsPortSettings expected;
    };
    auto check = [](const std::vector<SCase>& cases) {
        for (const SCase& c : cases) {
            StsPortSettings got;
            StsPortGetSettings(&got, c.port);
            const StsPortSettings& e = c.expected;
            EXPECT_EQ(got.port, e.port);
            EXPECT_EQ(got.acceptedBufferA, e.acceptedBufferA) << c.port;
            EXPECT_EQ(got.acceptedBufferB, e.acceptedBufferB) << c.port;
            EXPECT_EQ(got.acceptedNagling, e.acceptedNagling) << c.port;
            EXPECT_EQ(got.connectedBufferA, e.connectedBufferA) << c.port;
            EXPECT_EQ(got.connectedBufferB, e.connectedBufferB) << c.port;
            EXPECT_EQ(got.connectedNagling, e.connectedNagling) << c.port;
        }
    };
    Testing::StsLibReset();
    check({{80, {80, 65535, 0, 0, 65535, 0, 0}},
           {6112, {6112, 65535, 0, 0, 65535, 0, 0}},
           {6124, {6124, 262140, 262140, 1, 262140, 262140, 1}},
           {7000, {7000, 65535, 65535, 0, 65535, 65535, 0}}});
    Testing::CLogCapture log;
    CConfig* config = ConfigCreate(u"Network.ini",
                                   u"[Tcpip]\n"
                                   u"Port = 6124, 8192\n"
                                   u"Port = 6124, 16384, 2000000\n"
                                   u"Port = 7000, 0, 0, 1\n"
                                   u"Port = 0, 1\n"
                                   u"Port = 80, 16384, 16384, 2\n");
    StsPortConfigure(config);
    ConfigFree(config);
    const std::vector<std::string> lines = log.Utf8Lines(LOG_ERROR);
    EXPECT_TRUE(Logged(lines, "StsPort: Tcpip buffer on line 2 arg 2 not in range [16384..1048576]"));
    EXPECT_TRUE(Logged(lines, "StsPort: Tcpip buffer on line 3 arg 3 not in range [16384..1048576]"));
    EXPECT_TRUE(Logged(lines, "StsPort: invalid port value in section 'Tcpip' line 5"));
    EXPECT_TRUE(Logged(lines, "StsPort: Tcpip nagling on line 6 arg 4 not in range [0..1]"));
    check({{6124, {6124, 16384, 262140, 1, 262140, 262140, 1}},
           {7000, {7000, 0, 0, 1, 65535, 65535, 0}},
           {80, {80, 16384, 16384, 0, 65535, 0, 0}}});
    Testing::StsLibReset();
}

}  // namespace
