#include "Core/Platform/NetAddr.h"

#include "Core/Basics/Str.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Posix/SockAddr.h"
#include "Testing/Testing.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Testing::Latin1;

class NetAddrTest : public ::testing::Test {
protected:
    // Log lines of severity Error written since the last call.
    std::vector<std::u16string> TakeErrors() { return m_log.Take(LOG_ERROR); }

    Testing::CLogCapture m_log;
};

NetAddress Parse(const char* text, u32 defaultPort = 0) {
    NetAddress addr;
    EXPECT_TRUE(AddressFromString(&addr, text, defaultPort)) << text;
    return addr;
}

std::string Text(const NetAddress& addr, u32 format = ADDRESS_FORMAT_ADDRESS_PORT) {
    char text[ADDRESS_STRING_CHARS];
    AddressToString(addr, arrsize(text), text, format);
    return text;
}

bool IsZero(const NetAddress& addr) {
    for (u8 b : addr.bytes) {
        if (b)
            return false;
    }
    return true;
}

// The record the oracle's address bytes make: IPv4 from inet_pton's four bytes.
NetAddress Ipv4FromPton(const char* canonical, u32 port) {
    in_addr in;
    EXPECT_EQ(inet_pton(AF_INET, canonical, &in), 1) << canonical;
    NetAddress addr;
    AddressSetIpv4(ntohl(in.s_addr), port, &addr);
    return addr;
}

NetAddress Ipv6FromPton(const char* canonical, u32 port, u32 scope = 0) {
    in6_addr in6;
    EXPECT_EQ(inet_pton(AF_INET6, canonical, &in6), 1) << canonical;
    NetAddress addr;
    AddressSetIpv6(in6.s6_addr, port, scope, &addr);
    return addr;
}

NetAddress WithFamily(u16 family) {
    NetAddress addr = {};
    addr.bytes[0] = u8(family);
    addr.bytes[1] = u8(family >> 8);
    addr.bytes[10] = 0x42;
    return addr;
}

}  // namespace

// The byte layout: family little-endian, port and IPv4 address in network order, scope id
// little-endian; and the system's socket addresses agree field by field.
TEST_F(NetAddrTest, RecordLayoutIsTheWireLayout) {
    NetAddress v4;
    AddressSetIpv4(0x0A000102, 0x1F90, &v4);
    const u8 expect4[28] = {0x02, 0x00, 0x1F, 0x90, 0x0A, 0x00, 0x01, 0x02};
    EXPECT_EQ(memcmp(v4.bytes, expect4, 28), 0);

    const u8 ip6[16] = {0x20, 0x01, 0x0d, 0xb8, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    NetAddress v6;
    AddressSetIpv6(ip6, 443, 0x01020304, &v6);
    u8 expect6[28] = {23, 0, 0x01, 0xBB, 0, 0, 0, 0};
    memcpy(expect6 + 8, ip6, 16);
    expect6[24] = 0x04;
    expect6[25] = 0x03;
    expect6[26] = 0x02;
    expect6[27] = 0x01;
    EXPECT_EQ(memcmp(v6.bytes, expect6, 28), 0);

    sockaddr_storage ss;
    ASSERT_EQ(SockAddrFromAddress(v4, &ss), socklen_t(sizeof(sockaddr_in)));
    const sockaddr_in* sin = reinterpret_cast<const sockaddr_in*>(&ss);
    EXPECT_EQ(sin->sin_family, AF_INET);
    EXPECT_EQ(ntohs(sin->sin_port), 0x1F90);
    char text[INET6_ADDRSTRLEN];
    EXPECT_STREQ(inet_ntop(AF_INET, &sin->sin_addr, text, sizeof(text)), "10.0.1.2");

    ASSERT_EQ(SockAddrFromAddress(v6, &ss), socklen_t(sizeof(sockaddr_in6)));
    const sockaddr_in6* sin6 = reinterpret_cast<const sockaddr_in6*>(&ss);
    EXPECT_EQ(sin6->sin6_family, AF_INET6);
    EXPECT_EQ(ntohs(sin6->sin6_port), 443);
    EXPECT_EQ(sin6->sin6_scope_id, 0x01020304u);
    EXPECT_EQ(memcmp(sin6->sin6_addr.s6_addr, ip6, 16), 0);

    for (const NetAddress* addr : {&v4, &v6}) {
        ASSERT_NE(SockAddrFromAddress(*addr, &ss), 0u);
        NetAddress back;
        ASSERT_TRUE(SockAddrToAddress(reinterpret_cast<const sockaddr*>(&ss), sizeof(ss), &back));
        EXPECT_EQ(memcmp(back.bytes, addr->bytes, 28), 0);
    }
    EXPECT_EQ(SockAddrFromAddress(NetAddress{}, &ss), 0u);
    EXPECT_EQ(AddressGetSockAddrLength(v4), 16u);
    EXPECT_EQ(AddressGetSockAddrLength(v6), 28u);
}

// Accepted and refused texts, in both widths; accepted ones are checked against inet_pton of the
// canonical text.
TEST_F(NetAddrTest, FromStringAcceptsTheAddressGrammarOnly) {
    struct Case {
        const char* text;
        u32 defaultPort;
        const char* canonical;  // null: refused; IPv6 when it holds a ':'
        u32 port;
        u32 scope;
    };
    const Case cases[] = {
        {"10.1", 7, "10.1.0.0", 7, 0},                  // missing parts are 0
        {"1.2.3.4", 80, "1.2.3.4", 80, 0},
        {"  \t192.168.0.1:8080", 80, "192.168.0.1", 8080, 0},  // leading white space
        {"1.2.3.4 trailing", 5, "1.2.3.4", 5, 0},       // the text ends at white space
        {"1.2.3.4:65535", 0, "1.2.3.4", 65535, 0},
        {"1.2.3.4:0", 80, "1.2.3.4", 0, 0},             // an explicit port 0
        {"0x0A.010.0xff.1", 0, "10.8.255.1", 0, 0},     // hexadecimal and octal parts
        {"127", 1, "127.0.0.0", 1, 0},
        {"[::1]:80", 0, "::1", 80, 0},
        {"[::1]", 99, "::1", 99, 0},
        {" [2001:db8::5]:443", 0, "2001:db8::5", 443, 0},
        {"[::ffff:1.2.3.4]:5", 0, "::ffff:1.2.3.4", 5, 0},
        {"[fe80::1%3]:9", 0, "fe80::1", 9, 3},
        {"[::]", 0, "::", 0, 0},                        // only IPv4 0.0.0.0 is refused
        {"1.2.3.4:70000", 0, nullptr, 0, 0},
        {"1.2.3.4:65536", 0, nullptr, 0, 0},
        {"1.2.3.4:99999999999", 0, nullptr, 0, 0},
        {"1.2.3.4", 70000, nullptr, 0, 0},              // a default port out of range
        {"1.2.3.4:", 0, nullptr, 0, 0},
        {"1.2.3.4:80x", 0, nullptr, 0, 0},
        {"0.0.0.0", 0, nullptr, 0, 0},
        {"0", 0, nullptr, 0, 0},
        {"256.1.1.1", 0, nullptr, 0, 0},
        {"1.2.3.4.5", 0, nullptr, 0, 0},
        {"1..2", 0, nullptr, 0, 0},
        {"1.2.3.", 0, nullptr, 0, 0},
        {"1.2.3.4x", 0, nullptr, 0, 0},
        {"08.1.1.1", 0, nullptr, 0, 0},                 // 8 is no octal digit
        {"0x.1.1.1", 0, nullptr, 0, 0},
        {"-1.2.3.4", 0, nullptr, 0, 0},
        {"+1.2.3.4", 0, nullptr, 0, 0},
        {"a.b.c.d", 0, nullptr, 0, 0},
        {"", 0, nullptr, 0, 0},
        {"   ", 0, nullptr, 0, 0},
        {"[::1", 0, nullptr, 0, 0},
        {"[]", 0, nullptr, 0, 0},
        {"[1.2.3.4]", 0, nullptr, 0, 0},
        {"[::1]x", 0, nullptr, 0, 0},
        {"[::1]:", 0, nullptr, 0, 0},
        {"[::g]", 0, nullptr, 0, 0},
        {"[fe80::1%]", 0, nullptr, 0, 0},
        {"[fe80::1%99999999999]", 0, nullptr, 0, 0},
        {"[0000:0000:0000:0000:0000:0000:0000:0000:0000:0000:1]", 0, nullptr, 0, 0},  // > 53
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        NetAddress expect = {};
        if (c.canonical) {
            expect = StrChr(c.canonical, ':') ? Ipv6FromPton(c.canonical, c.port, c.scope)
                                              : Ipv4FromPton(c.canonical, c.port);
        }
        for (int wide = 0; wide < 2; ++wide) {
            NetAddress addr;
            memset(addr.bytes, 0xCD, sizeof(addr.bytes));
            bool ok = wide ? AddressFromString(&addr, Latin1(c.text).c_str(), c.defaultPort)
                           : AddressFromString(&addr, c.text, c.defaultPort);
            EXPECT_EQ(ok, c.canonical != nullptr) << (wide ? "wide" : "narrow");
            EXPECT_EQ(memcmp(addr.bytes, expect.bytes, 28), 0) << (wide ? "wide" : "narrow");
        }
    }
    // Characters outside ASCII never count as digits or separators.
    NetAddress addr;
    EXPECT_FALSE(AddressFromString(&addr, u"1.2.3.4\u0663", 0));
    EXPECT_FALSE(AddressFromString(&addr, u"[::\u0661]", 0));
}

// Every four-part form the C library's inet_aton reads (decimal, octal, hexadecimal) gives the
// same address; strict dotted quads agree with inet_pton.
TEST_F(NetAddrTest, FromStringAgreesWithTheCLibraryOnRandomAddresses) {
    std::mt19937 rng(1234);
    for (int i = 0; i < 2000; ++i) {
        u8 b[4];
        for (u8& v : b)
            v = u8(rng());
        if (!(b[0] | b[1] | b[2] | b[3]))
            continue;
        char text[64] = {};
        int pos = 0;
        for (int k = 0; k < 4; ++k) {
            const char* fmt = (rng() % 3 == 0) ? "%#x" : (rng() % 2 == 0 && b[k]) ? "%#o" : "%u";
            pos += snprintf(text + pos, sizeof(text) - pos, fmt, unsigned(b[k]));
            if (k < 3)
                text[pos++] = '.';
        }
        in_addr oracle;
        ASSERT_EQ(inet_aton(text, &oracle), 1) << text;
        NetAddress addr;
        ASSERT_TRUE(AddressFromString(&addr, text, 0)) << text;
        EXPECT_EQ(AddressGetIpv4(addr), ntohl(oracle.s_addr)) << text;

        char dotted[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, b, dotted, sizeof(dotted));
        ASSERT_TRUE(AddressFromString(&addr, dotted, 0));
        EXPECT_EQ(memcmp(addr.bytes + 4, b, 4), 0) << dotted;
        EXPECT_EQ(Text(addr, ADDRESS_FORMAT_ADDRESS), dotted);
    }
}

// IPv6 text comes from and goes to the system's form; the bracketed text with a port round-trips
// to the same bytes.
TEST_F(NetAddrTest, Ipv6TextRoundTripsThroughTheSystemForm) {
    std::mt19937 rng(99);
    for (int i = 0; i < 2000; ++i) {
        u8 b[16];
        for (u8& v : b)
            v = (rng() % 4) ? 0 : u8(rng());  // many zero runs, so "::" forms are common
        if (i % 7 == 0) {
            memset(b, 0, 10);
            b[10] = b[11] = 0xFF;  // IPv4-mapped
        }
        u32 port = rng() % 65536;
        char oracle[INET6_ADDRSTRLEN];
        ASSERT_TRUE(inet_ntop(AF_INET6, b, oracle, sizeof(oracle)));
        NetAddress addr;
        AddressSetIpv6(b, port, 0, &addr);
        EXPECT_EQ(Text(addr, ADDRESS_FORMAT_ADDRESS), "[" + std::string(oracle) + "]");
        std::string withPort = "[" + std::string(oracle) + "]:" + std::to_string(port);
        EXPECT_EQ(Text(addr), withPort);
        NetAddress back;
        ASSERT_TRUE(AddressFromString(&back, withPort.c_str(), 1)) << withPort;
        EXPECT_EQ(memcmp(back.bytes, addr.bytes, 28), 0) << withPort;
    }
}

TEST_F(NetAddrTest, ToStringFormsAndCuts) {
    NetAddress scoped = Ipv6FromPton("fe80::1", 1, 5);
    struct Case {
        NetAddress addr;
        u32 format;
        u32 dstChars;
        const char* expect;
    };
    const Case cases[] = {
        {Ipv4FromPton("1.2.3.4", 80), 0, 64, "1.2.3.4"},
        {Ipv4FromPton("1.2.3.4", 80), 1, 64, "1.2.3.4:80"},
        {Ipv4FromPton("1.2.3.4", 0), 1, 64, "1.2.3.4:0"},
        {Ipv4FromPton("1.2.3.4", 80), 1, 11, "1.2.3.4:80"},  // just fits
        {Ipv4FromPton("1.2.3.4", 80), 1, 10, "1.2.3.4"},     // no room for the port
        {Ipv4FromPton("255.255.255.255", 1), 1, 4, "255"},   // cut
        {Ipv6FromPton("::1", 80), 0, 64, "[::1]"},
        {Ipv6FromPton("::1", 80), 1, 64, "[::1]:80"},
        {Ipv6FromPton("::1", 80), 1, 6, "[::1]"},            // cut, not dropped
        {Ipv6FromPton("::ffff:10.0.0.1", 7), 1, 64, "[::ffff:10.0.0.1]:7"},
        {scoped, 1, 64, "[fe80::1%5]:1"},
        {NetAddress{}, 1, 64, "0.0.0.0"},
        {WithFamily(7), 0, 64, "InvalidAddr v?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expect);
        char narrow[80];
        wchar wide[80];
        memset(narrow, '#', sizeof(narrow));
        for (wchar& w : wide)
            w = u'#';
        AddressToString(c.addr, c.dstChars, narrow, c.format);
        AddressToString(c.addr, c.dstChars, wide, c.format);
        EXPECT_STREQ(narrow, c.expect);
        EXPECT_EQ(std::u16string(wide), Latin1(c.expect));
        EXPECT_EQ(narrow[c.dstChars], '#');  // nothing written past the buffer
        EXPECT_EQ(wide[c.dstChars], u'#');
    }
    char one = '#';
    AddressToString(Ipv4FromPton("1.2.3.4", 80), 1, &one, 1);
    EXPECT_EQ(one, 0);
}

TEST_F(NetAddrTest, ContractsAssert) {
    NetAddress addr;
    char text[32];
    EXPECT_ASSERT(AddressFromString(nullptr, "1.2.3.4", 0), "addr");
    EXPECT_ASSERT(AddressFromString(&addr, static_cast<const char*>(nullptr), 0), "str");
    EXPECT_ASSERT(AddressToString(addr, 32, static_cast<char*>(nullptr), 0), "str");
    EXPECT_ASSERT(AddressToString(addr, arrsize(text), text, ADDRESS_FORMATS),
                  "format < ADDRESS_FORMATS");
    EXPECT_ASSERT(AddressGetLocal(0, &addr), "count");
    EXPECT_ASSERT(AddressGetLocal(1, nullptr), "destAddresses");
    EXPECT_ASSERT(AddressSetIpv4(1, 65536, &addr), "port <= 0xFFFF");
}

TEST_F(NetAddrTest, TypesAndPublicness) {
    struct Case {
        const char* text;
        EAddressType type;
    };
    const Case cases[] = {
        {"127.0.1.1", ADDRESS_TYPE_PUBLIC},  // loopback is /24 only
        {"127.0.0.9", ADDRESS_TYPE_LOOPBACK},
        {"10.255.0.1", ADDRESS_TYPE_PRIVATE_10},
        {"11.0.0.1", ADDRESS_TYPE_PUBLIC},
        {"172.16.0.1", ADDRESS_TYPE_PRIVATE_172},
        {"172.31.255.255", ADDRESS_TYPE_PRIVATE_172},
        {"172.15.255.255", ADDRESS_TYPE_PUBLIC},
        {"172.32.0.0", ADDRESS_TYPE_PUBLIC},
        {"192.168.1.1", ADDRESS_TYPE_PRIVATE_192},
        {"192.169.0.1", ADDRESS_TYPE_PUBLIC},
        {"169.254.3.4", ADDRESS_TYPE_LINK_LOCAL},
        {"169.253.3.4", ADDRESS_TYPE_PUBLIC},
        {"8.8.8.8", ADDRESS_TYPE_PUBLIC},
        {"[fe80::1]", ADDRESS_TYPE_LINK_LOCAL},
        {"[febf::1]", ADDRESS_TYPE_LINK_LOCAL},
        {"[fe7f::1]", ADDRESS_TYPE_PUBLIC},
        {"[fc00::1]", ADDRESS_TYPE_PRIVATE_192},
        {"[fd12:3456::1]", ADDRESS_TYPE_PRIVATE_192},
        {"[::1]", ADDRESS_TYPE_LOOPBACK},
        {"[::2]", ADDRESS_TYPE_PUBLIC},
        {"[::ffff:10.0.0.1]", ADDRESS_TYPE_PRIVATE_10},  // mapped: the embedded address
        {"[::ffff:127.0.0.1]", ADDRESS_TYPE_LOOPBACK},
        {"[2001:db8::1]", ADDRESS_TYPE_PUBLIC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        NetAddress addr = Parse(c.text);
        EXPECT_EQ(AddressGetType(addr), c.type);
        EXPECT_EQ(AddressIsPublic(addr), c.type == ADDRESS_TYPE_PUBLIC);
    }
    EXPECT_TRUE(TakeErrors().empty());
    EXPECT_EQ(AddressGetType(WithFamily(7)), ADDRESS_TYPE_PUBLIC);
    EXPECT_TRUE(AddressIsPublic(WithFamily(7)));
    std::vector<std::u16string> errors = TakeErrors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], u"Unrecognized NetAddress in AddressGetType");
}

TEST_F(NetAddrTest, FamilyTestsAndIpv4Conversions) {
    NetAddress v4 = Parse("10.0.0.1:80");
    NetAddress mapped = Parse("[::ffff:10.0.0.1]:80");
    NetAddress v6 = Parse("[2001:db8::1]:80");
    NetAddress unset = {};
    EXPECT_TRUE(AddressIsIpv4(v4) && !AddressIsIpv6(v4) && !AddressIsIpv4Mapped(v4));
    EXPECT_TRUE(AddressIsIpv6(mapped) && AddressIsIpv4Mapped(mapped));
    EXPECT_TRUE(AddressIsIpv6(v6) && !AddressIsIpv4Mapped(v6));
    EXPECT_TRUE(AddressIsUnset(unset) && !AddressIsUnset(v4));

    EXPECT_EQ(AddressGetIpv4(v4), 0x0A000001u);
    EXPECT_EQ(AddressGetIpv4(mapped), 0x0A000001u);
    EXPECT_EQ(AddressGetIpv4(unset), 0u);
    EXPECT_TRUE(TakeErrors().empty());
    EXPECT_EQ(AddressGetIpv4(v6), 0u);
    EXPECT_EQ(TakeErrors(), std::vector<std::u16string>{u"Cannot convert IPv6 address to IPv4!"});

    NetAddress out;
    AddressToIpv4Form(&out, mapped);
    EXPECT_EQ(memcmp(out.bytes, v4.bytes, 28), 0);
    AddressToIpv4Form(&out, v6);
    EXPECT_EQ(memcmp(out.bytes, v6.bytes, 28), 0);
    AddressToIpv4Form(&mapped, mapped);  // in place
    EXPECT_EQ(memcmp(mapped.bytes, v4.bytes, 28), 0);

    // Ports: an unset address becomes IPv4; an unknown family is left alone and logged.
    AddressSetPort(1234, &unset);
    EXPECT_TRUE(AddressIsIpv4(unset));
    EXPECT_EQ(AddressGetPort(unset), 1234u);
    AddressSetPort(443, &v6);
    EXPECT_EQ(AddressGetPort(v6), 443u);
    NetAddress odd = WithFamily(7);
    AddressSetPort(5, &odd);
    EXPECT_EQ(AddressGetPort(odd), 0u);
    EXPECT_EQ(TakeErrors(), std::vector<std::u16string>{
                                u"Failed to set port number, unrecognized NetAddress contents!"});
}

TEST_F(NetAddrTest, NetworkAndArithmetic) {
    struct Case {
        const char* in;
        int op;  // 0 network, 1 add, 2 subtract
        u32 n;
        const char* out;  // in format 1; "0.0.0.0" for unset
    };
    const Case cases[] = {
        {"10.0.0.255:80", 1, 1, "10.0.1.0:80"},
        {"255.255.255.255:1", 1, 1, "0.0.0.0"},          // wraps to 0.0.0.0 (an IPv4 record)
        {"0.0.0.1:1", 2, 2, "255.255.255.255:1"},
        {"1.0.0.0", 2, 1, "0.255.255.255:0"},
        {"[1::ffff]:9", 1, 1, "[1::]:9"},                 // the last group alone wraps
        {"[1::]:9", 2, 1, "[1::ffff]:9"},
        {"[::ffff:10.0.0.1]:9", 1, 0x10001, "[::ffff:10.0.0.2]:9"},  // mapped stays IPv6
        {"10.1.2.3:80", 0, 0, "10.1.2.0:0"},
        {"[::ffff:10.1.2.3]:80", 0, 0, "10.1.2.0:0"},
        {"[2001:db8:1:2:3:4:5:6]:80", 0, 0, "[2001:db8:1:2::]:0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        NetAddress in = Parse(c.in);
        NetAddress out;
        memset(out.bytes, 0xCD, 28);
        if (c.op == 0)
            AddressGetNetwork(&out, in);
        else if (c.op == 1)
            AddressAdd(&out, in, c.n);
        else
            AddressSubtract(&out, in, c.n);
        if (StrCmp(c.out, "0.0.0.0") == 0) {
            EXPECT_TRUE(AddressIsIpv4(out));
            EXPECT_EQ(AddressGetIpv4(out), 0u);
        } else {
            EXPECT_EQ(Text(out), c.out);
        }
    }
    // Unset and unknown families give unset; only the network of an unknown family logs.
    NetAddress out;
    memset(out.bytes, 0xCD, 28);
    AddressGetNetwork(&out, NetAddress{});
    EXPECT_TRUE(IsZero(out));
    memset(out.bytes, 0xCD, 28);
    AddressAdd(&out, WithFamily(7), 1);
    EXPECT_TRUE(IsZero(out));
    EXPECT_TRUE(TakeErrors().empty());
    AddressGetNetwork(&out, WithFamily(7));
    EXPECT_TRUE(IsZero(out));
    EXPECT_EQ(TakeErrors(), std::vector<std::u16string>{u"Unrecognized IP address version"});
}

TEST_F(NetAddrTest, EqualityTreatsPortZeroAsAnyAndMappedAsIpv4) {
    struct Case {
        NetAddress a, b;
        bool equal;
    };
    NetAddress odd1 = WithFamily(7);
    NetAddress odd2 = WithFamily(7);
    odd2.bytes[27] = 1;
    const Case cases[] = {
        {Parse("10.0.0.1:0"), Parse("10.0.0.1:443"), true},
        {Parse("10.0.0.1:80"), Parse("10.0.0.1:443"), false},
        {Parse("10.0.0.1:80"), Parse("10.0.0.2:80"), false},
        {Parse("[::ffff:10.0.0.1]"), Parse("10.0.0.1"), true},
        {Parse("[::ffff:10.0.0.1]:5"), Parse("10.0.0.1:6"), false},
        {Parse("[::1]:0"), Parse("[::1]:80"), true},
        {Parse("[::1]:81"), Parse("[::1]:80"), false},
        {Parse("[::1]"), Parse("[::2]"), false},
        {Parse("[::1]"), Parse("0.0.0.1"), false},          // different families
        {NetAddress{}, NetAddress{}, true},
        {NetAddress{}, Parse("1.2.3.4"), false},
        {odd1, odd1, true},
        {odd1, odd2, false},                                // all 28 bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Text(c.a) + " vs " + Text(c.b));
        EXPECT_EQ(AddressEqual(c.a, c.b), c.equal);
        EXPECT_EQ(AddressEqual(c.b, c.a), c.equal);
    }
}

// The order: family, then the address (IPv4 by value, not by the bytes in memory), then the port
// for AddressCompare only.
TEST_F(NetAddrTest, OrderingIsFamilyThenAddressThenPort) {
    struct Case {
        NetAddress a, b;
        int order;    // sign of the ordering without ports
        int compare;  // sign of AddressCompare
    };
    const Case cases[] = {
        {Parse("1.0.0.2"), Parse("2.0.0.1"), -1, -1},  // a little-endian compare would flip it
        {Parse("9.255.255.255"), Parse("10.0.0.0"), -1, -1},
        {Parse("10.0.0.1:80"), Parse("10.0.0.1:443"), 0, -1},
        {Parse("10.0.0.1:443"), Parse("10.0.0.1:80"), 0, 1},
        {Parse("10.0.0.1:80"), Parse("10.0.0.1:80"), 0, 0},
        {Parse("255.255.255.255"), Parse("[::]"), -1, -1},  // family 2 before 23
        {Parse("[::1]"), Parse("[::2]"), -1, -1},
        {Parse("[ff00::]"), Parse("[::ff]"), 1, 1},
        {NetAddress{}, Parse("1.2.3.4"), -1, -1},
    };
    auto sign = [](int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; };
    for (const Case& c : cases) {
        SCOPED_TRACE(Text(c.a) + " vs " + Text(c.b));
        EXPECT_EQ(AddressLess(c.a, c.b), c.order < 0);
        EXPECT_EQ(AddressGreater(c.a, c.b), c.order > 0);
        EXPECT_EQ(AddressLess(c.b, c.a), c.order > 0);
        EXPECT_EQ(sign(AddressCompare(c.a, c.b)), c.compare);
        EXPECT_EQ(sign(AddressCompare(c.b, c.a)), -c.compare);
        EXPECT_EQ(AddressLessOrEqual(c.a, c.b), c.compare <= 0);
    }
    NetAddress a = Parse("1.2.3.4:10");
    NetAddress b = Parse("1.2.3.4:11");
    EXPECT_EQ(AddressHash(a), AddressHash(Parse("1.2.3.4:10")));
    EXPECT_NE(AddressHash(a), AddressHash(b));
}

TEST_F(NetAddrTest, LocalListOrderPutsPublicFirstAndLinkLocalLast) {
    const char* ordered[] = {
        "8.8.8.8", "9.9.9.9", "[2001:db8::1]",       // public (IPv6 global counts as public)
        "10.0.0.2", "[fd00::1]",                     // 1 (unique local counts as 1 here)
        "172.16.0.1",                                // 2
        "192.168.0.7",                               // 3
        "127.0.0.1", "[::1]",                        // 4
        "169.254.0.1", "[fe80::1]",                  // 5
    };
    TArray<NetAddress> list;
    for (int i = arrsize(ordered) - 1; i >= 0; --i)
        list.Add(Parse(ordered[i]));
    std::swap(list[0], list[5]);
    AddressSortLocalList(&list);
    ASSERT_EQ(list.Count(), arrsize(ordered));
    for (u32 i = 0; i < list.Count(); ++i)
        EXPECT_EQ(Text(list[i], 0), Text(Parse(ordered[i]), 0)) << i;
}

// The machine's addresses are really its own: each can be bound.
TEST_F(NetAddrTest, LocalAddressesAreBindableAndGetLocalCopiesThePrefix) {
    TArray<NetAddress> list;
    NetAddress sentinel = Parse("1.2.3.4");
    list.Add(sentinel);
    AddressGetLocalList(&list);
    ASSERT_GE(list.Count(), 2u);
    EXPECT_EQ(memcmp(list[0].bytes, sentinel.bytes, 28), 0);  // appended, not replaced
    TArray<NetAddress> sorted;
    for (u32 i = 1; i < list.Count(); ++i)
        sorted.Add(list[i]);
    TArray<NetAddress> resorted = sorted;
    AddressSortLocalList(&resorted);
    for (u32 i = 0; i < sorted.Count(); ++i) {
        const NetAddress& addr = sorted[i];
        SCOPED_TRACE(Text(addr));
        EXPECT_EQ(memcmp(addr.bytes, resorted[i].bytes, 28), 0);
        EXPECT_EQ(AddressGetPort(addr), 0u);
        sockaddr_storage ss;
        socklen_t length = SockAddrFromAddress(addr, &ss);
        ASSERT_NE(length, 0u);
        int fd = socket(ss.ss_family, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&ss), length), 0) << errno;
        close(fd);
    }
    NetAddress first[2];
    memset(first, 0xCD, sizeof(first));
    EXPECT_EQ(AddressGetLocal(1, first), 1u);
    EXPECT_EQ(memcmp(first[0].bytes, sorted[0].bytes, 28), 0);
    EXPECT_EQ(first[1].bytes[0], 0xCD);
    std::vector<NetAddress> all(sorted.Count() + 3);
    EXPECT_EQ(AddressGetLocal(u32(all.size()), all.data()), sorted.Count());
}

TEST_F(NetAddrTest, LoopbackListReplacesTheContents) {
    TArray<NetAddress> list;
    list.Add(Parse("1.2.3.4"));
    AddressGetLoopbackList(8080, &list);
    ASSERT_EQ(list.Count(), 2u);
    EXPECT_EQ(Text(list[0]), "127.0.0.1:8080");
    EXPECT_EQ(Text(list[1]), "[::1]:8080");
}
