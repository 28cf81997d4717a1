#include "Services/InetMsg/InetHeader.h"

#include "Core/Basics/Str.h"
#include "Testing/Testing.h"

#include <cctype>
#include <string>

namespace {

std::string Case(const std::string& name, int pattern) {
    std::string s = name;
    for (size_t i = 0; i < s.size(); ++i) {
        const bool upper = pattern == 0 ? true : pattern == 1 ? false : (i % 2) == 0;
        s[i] = char(upper ? std::toupper(u8(s[i])) : std::tolower(u8(s[i])));
    }
    return s;
}

TEST(InetHeaderTest, EveryKnownNameIsFoundInAnyLetterCase) {
    struct Known {
        const char* name;
        char code;
        EInetHeaderType type;
    };
    // A sample across both groups, the length and transaction kinds included.
    const Known known[] = {
        {"Content-Length", 'l', TYP_LENGTH},   {"Subject", 's', TYP_TXN},
        {"Accept", 'a', TYP_MULTI},            {"Content-Type", 'c', TYP_SINGLE},
        {"Transfer-Encoding", 'x', TYP_MULTI}, {"X-Trace-ID", 'i', TYP_SINGLE},
        {"Timestamp", 'z', TYP_SINGLE},        {"TE", 0, TYP_MULTI},
        {"WWW-Authenticate", 0, TYP_MULTI},    {"X-Forwarded-For", 0, TYP_MULTI},
        {"Content-MD5", 0, TYP_SINGLE},        {"Retry-After", 0, TYP_SINGLE},
        {"Host", 0, TYP_SINGLE},               {"User-Agent", 0, TYP_MULTI},
    };
    for (const Known& k : known) {
        for (int pattern = 0; pattern < 3; ++pattern) {
            const std::string name = Case(k.name, pattern);
            const InetHeaderDef* def = InetHeaderDefFind(name.c_str(), u32(name.size()));
            ASSERT_NE(def->name, nullptr) << name;
            EXPECT_STREQ(def->name, k.name) << name;
            EXPECT_EQ(def->code, k.code) << name;
            EXPECT_EQ(def->type, k.type) << name;
        }
    }
}

TEST(InetHeaderTest, SingleCharactersAreCompactCodes) {
    struct Row {
        const char* name;
        const char* found;  // null: the default record
    };
    const Row rows[] = {
        {"l", "Content-Length"}, {"L", "Content-Length"},   {"x", "Transfer-Encoding"},
        {"X", "Transfer-Encoding"}, {"s", "Subject"},       {"n", "Content-Range"},
        {"z", "Timestamp"},      {"a", "Accept"},
        {"b", nullptr}, {"B", nullptr}, {"d", nullptr}, {"j", nullptr}, {"k", nullptr},
        {"u", nullptr}, {"y", nullptr}, {"?", nullptr}, {"1", nullptr}, {"", nullptr},
    };
    for (const Row& r : rows) {
        const InetHeaderDef* def = InetHeaderDefFind(r.name, u32(std::strlen(r.name)));
        ASSERT_NE(def, nullptr);
        if (r.found) {
            EXPECT_STREQ(def->name, r.found) << r.name;
        } else {
            EXPECT_EQ(def, InetHeaderDefDefault()) << r.name;
        }
    }
    // Every letter with a code maps to a record of that code; the unused six do not.
    u32 coded = 0;
    for (char c = 'a'; c <= 'z'; ++c) {
        const InetHeaderDef* def = InetHeaderDefFromCode(c);
        if (def->code) {
            EXPECT_EQ(def->code, c);
            EXPECT_EQ(InetHeaderDefFromCode(char(c - 'a' + 'A')), def);
            ++coded;
        }
    }
    EXPECT_EQ(coded, INET_HEADER_CODED_COUNT);
}

TEST(InetHeaderTest, UnknownNamesGiveTheDefaultRecord) {
    const InetHeaderDef* def = InetHeaderDefDefault();
    EXPECT_EQ(def->name, nullptr);
    EXPECT_EQ(def->code, 0);
    EXPECT_EQ(def->type, TYP_SINGLE);
    const char* unknown[] = {"X-Custom", "Content-Lengt", "Content-Lengthh", "Accept ", "ab"};
    for (const char* name : unknown)
        EXPECT_EQ(InetHeaderDefFind(name, u32(std::strlen(name))), def) << name;
    EXPECT_EQ(InetHeaderDefFind(nullptr, 0), def);
    // Longer than any known name.
    const std::string longName(300, 'A');
    EXPECT_EQ(InetHeaderDefFind(longName.c_str(), u32(longName.size())), def);
    // A zero byte inside the given length matches nothing.
    EXPECT_EQ(InetHeaderDefFind("Host\0x", 6), def);
}

TEST(InetHeaderTest, NamesNeedNotBeTerminatedAtTheirLength) {
    const char line[] = "Content-Type: text/xml";
    EXPECT_STREQ(InetHeaderDefFind(line, 12)->name, "Content-Type");
    EXPECT_STREQ(InetHeaderDefFind(line, 7)->name, nullptr);  // "Content"
    EXPECT_STREQ(InetHeaderDefFind("Hostname", 4)->name, "Host");
    EXPECT_STREQ(InetHeaderDefFind("Via", STR_ALL)->name, "Via");
}

TEST(InetHeaderTest, StatusReasonsAreExactThenByClassThenServerError) {
    struct Row {
        u32 code;
        const char* reason;
    };
    const Row rows[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {200, "OK"},
        {203, "Non-Authoritative Information"},
        {206, "Partial Content"},
        {304, "Not Modified"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {404, "Not Found"},
        {407, "Proxy Authentication Required"},
        {413, "Request Representation Too Large"},
        {416, "Requested Range Not Satisfiable"},
        {426, "Upgrade Required"},
        {505, "HTTP Version Not Supported"},
        // Not in the table: the class.
        {102, "Informational"},
        {299, "Successful"},
        {306, "Redirection"},
        {451, "Client Error"},
        {599, "Server Error"},
        // No class either.
        {600, "Server Error"},
        {42, "Server Error"},
        {0, "Server Error"},
        {0xFFFFFFFF, "Server Error"},
    };
    for (const Row& r : rows)
        EXPECT_STREQ(InetStatusReason(r.code), r.reason) << r.code;
}

TEST(InetHeaderTest, CharacterClassesFollowTheirDefinitions) {
    // Spot checks where the sets differ from each other.
    struct Row {
        char c;
        u8 url;
        u8 header;
    };
    const Row rows[] = {
        {'a', 0x01 | 0x08 | 0x10, 0x07},
        {'~', 0x01 | 0x08 | 0x10, 0x07},
        {'/', 0x02 | 0x10, 0x02},
        {'?', 0x02 | 0x10, 0x02},
        {'#', 0x02, 0x07},
        {'[', 0x02, 0x02},
        {':', 0x02 | 0x08 | 0x10, 0x02},
        {'@', 0x02 | 0x08 | 0x10, 0x02},
        {'+', 0x04 | 0x08, 0x07},
        {'&', 0x04 | 0x08 | 0x10, 0x07},
        {'=', 0x04 | 0x08 | 0x10, 0x02},
        {'%', 0, 0x07},
        {' ', 0, 0x02},
        {'"', 0, 0x02},
        {'\t', 0, 0},
        {'\r', 0, 0},
        {'\x7f', 0, 0},
        {'\x80', 0, 0x02},
        {'\xff', 0, 0x02},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(g_inetUrlClass[u8(r.c)], r.url) << int(u8(r.c));
        EXPECT_EQ(g_inetHeaderClass[u8(r.c)], r.header) << int(u8(r.c));
    }
    // Token characters carry all three header bits or none.
    for (u32 c = 0; c < 256; ++c) {
        const u8 h = g_inetHeaderClass[c];
        EXPECT_TRUE(h == 0 || h == 0x02 || h == 0x07) << c;
        EXPECT_EQ(h == 0, c < 0x20 || c == 0x7F) << c;
    }
}

}  // namespace
