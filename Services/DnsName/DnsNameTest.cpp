// Services/DnsName/DnsNameTest.cpp
#include "Services/DnsName/DnsName.h"

#include "Services/DnsName/Testing/DnsNameTesting.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class DnsNameTest : public ::testing::Test {
protected:
    void TearDown() override { DnsNameResetBases(); }
};

std::u16string Widen(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

}  // namespace

TEST_F(DnsNameTest, FormsWithAndWithoutANumberInBothWidths) {
    const struct {
        u32 base;
        const char* service;
        u32 number, programId;
        const char* expected;
    } cases[] = {
        {0, "assetcdn", 0, 101, "assetcdn.101.ov2.example.com."},
        {0, "auth", 1, 101, "auth1.101.ov2.example.com."},
        {0, "auth", 2, 101, "auth2.101.ov2.example.com."},
        {0, "Auth", 2, 101, "Auth2.101.ov2.example.com."},
        {1, "cligate", 0, 101, "cligate.101.ov2.example.net."},
        {1, "clienterror", 12, 4294967295u, "clienterror12.4294967295.ov2.example.net."},
        {0, "", 0, 0, ".0.ov2.example.com."},
    };
    for (const auto& c : cases) {
        char narrow[128];
        EXPECT_EQ(DnsNameBuildA(c.base, c.service, c.number, c.programId, 128, narrow),
                  int(strlen(c.expected)));
        EXPECT_STREQ(narrow, c.expected);

        wchar wide[128];
        const std::u16string service = Widen(c.service);
        EXPECT_EQ(DnsNameBuild(c.base, service.c_str(), c.number, c.programId, 128, wide),
                  int(strlen(c.expected)));
        EXPECT_EQ(std::u16string(wide), Widen(c.expected));
    }
}

TEST_F(DnsNameTest, ShortDestinationGetsATerminatedCut) {
    // "assetcdn.101.ov2.example.com." is 29 characters.
    for (u32 chars : {1u, 2u, 10u, 29u, 30u}) {
        char narrow[40];
        wchar wide[40];
        memset(narrow, 'x', sizeof(narrow));
        for (wchar& c : wide)
            c = u'x';
        const int a = DnsNameBuildA(0, "assetcdn", 0, 101, chars, narrow);
        const int w = DnsNameBuild(0, u"assetcdn", 0, 101, chars, wide);
        const std::string expected = std::string("assetcdn.101.ov2.example.com.").substr(0, chars - 1);
        EXPECT_STREQ(narrow, expected.c_str()) << chars;
        EXPECT_EQ(std::u16string(wide), Widen(expected)) << chars;
        EXPECT_EQ(a, int(expected.size())) << chars;
        EXPECT_EQ(w, int(expected.size())) << chars;
        EXPECT_EQ(narrow[chars], 'x') << chars;
        EXPECT_EQ(wide[chars], u'x') << chars;
    }
}

TEST_F(DnsNameTest, RegionalBuilderPicksTheSetByProgram) {
    DnsNameSetBase(0, 0, "zero.test");
    DnsNameSetBase(1, 0, "one.test");
    DnsNameSetBase(2, 0, "two.test");
    DnsNameSetBase(1, 1, "one-b.test");
    const struct {
        u32 base, programId;
        const char* expected;
    } cases[] = {
        {0, 101, "auth2.101.zero.test."}, {0, 110, "auth2.110.zero.test."},
        {0, 111, "auth2.111.two.test."},  {0, 112, "auth2.112.one.test."},
        {0, 113, "auth2.113.one.test."},  {0, 114, "auth2.114.zero.test."},
        {1, 112, "auth2.112.one-b.test."},
    };
    for (const auto& c : cases) {
        char dest[64];
        DnsNameBuildRegionA(c.base, "auth", 2, c.programId, 64, dest);
        EXPECT_STREQ(dest, c.expected) << c.programId;
    }
    // The plain builders keep to set 0 whatever the program.
    char dest[64];
    DnsNameBuildA(0, "auth", 2, 112, 64, dest);
    EXPECT_STREQ(dest, "auth2.112.zero.test.");

    DnsNameResetBases();
    EXPECT_STREQ(DnsNameGetBase(1, 0), "region1.ov2.example.com");
}

TEST_F(DnsNameTest, BaseOutOfRangeAsserts) {
    char narrow[16] = "junk";
    wchar wide[16] = u"junk";
    EXPECT_ASSERT(DnsNameBuildA(2, "auth", 0, 101, 16, narrow),
                  "static_cast<unsigned>(dnsBase) < DNSBASES");
    EXPECT_ASSERT(DnsNameBuild(0xFFFFFFFF, u"auth", 0, 101, 16, wide),
                  "static_cast<unsigned>(dnsBase) < DNSBASES");
    EXPECT_ASSERT(DnsNameBuildRegionA(2, "auth", 0, 112, 16, narrow),
                  "static_cast<unsigned>(dnsBase) < DNSBASES");
    EXPECT_ASSERT_RETURNS(EXPECT_EQ(DnsNameBuildA(2, "auth", 0, 101, 16, narrow), 0),
                          "static_cast<unsigned>(dnsBase) < DNSBASES");
    EXPECT_STREQ(narrow, "");
    EXPECT_ASSERT(DnsNameSetBase(0, 0, std::string(DNSBASE_CHARS, 'a').c_str()),
                  "domain && StrLen(domain) < DNSBASE_CHARS");
}
