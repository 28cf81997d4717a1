#include "Services/PortalHelpers/PortalHelpers.h"

#include "Services/TempHeap/TempHeap.h"
#include "Services/Xml/XParser.h"
#include "Testing/Testing.h"

#include <string>

namespace {

const GUID kReadId = {0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};

// A parsed document that lives as long as the fixture.
class CDoc {
public:
    explicit CDoc(const std::string& text) : m_text(text) { m_root = m_parser.Parse(m_text.data()); }
    const XNode* Root() const { return m_root; }

private:
    std::string m_text;
    XParser m_parser;
    const XNode* m_root = nullptr;
};

std::string U8(const wchar* text) {
    return text ? Testing::Utf8(text) : std::string("(null)");
}

TEST(PhReaderTest, ValuesPresentAbsentAndMalformed) {
    CTempHeap heap(4096u);
    CDoc full(
        "<Reply><DataCenter>7</DataCenter><JoinTime>123</JoinTime><Text>h\xc3\xa9</Text>"
        "<UserName>Ann</UserName><Nickname>N</Nickname><GroupName>G</GroupName>"
        "<Channel>C</Channel><Name>Nm</Name><UserId>01234567-89ab-cdef-0123-456789abcdef</UserId>"
        "<GroupId>01234567-89AB-CDEF-0123-456789ABCDEF</GroupId>"
        "<ContentGuid>01234567-89AB-CDEF-0123-456789ABCDEF</ContentGuid>"
        "<GemStoreGuid>01234567-89AB-CDEF-0123-456789ABCDEF</GemStoreGuid>"
        "<Role>requested</Role><UserRole>ADMIN</UserRole><Type>ov2:Pvp.Ui?</Type>"
        "<Status>away</Status><Relation><Block/><Follower/></Relation>"
        "<DataId>5</DataId><TypeId>6</TypeId></Reply>");
    const XNode* r = full.Root();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(PhReadDataCenter(r), 7u);
    EXPECT_EQ(PhReadJoinTime(r), 123u);
    EXPECT_EQ(U8(PhReadText(r, &heap)), "h\xc3\xa9");
    EXPECT_EQ(U8(PhReadUserName(r, &heap)), "Ann");
    EXPECT_EQ(U8(PhReadNickname(r, &heap)), "N");
    EXPECT_EQ(U8(PhReadGroupName(r, &heap)), "G");
    EXPECT_EQ(U8(PhReadChannel(r, &heap)), "C");
    EXPECT_EQ(U8(PhReadChannelName(r, &heap)), "Nm");
    EXPECT_EQ(PhReadUserId(r), kReadId);
    EXPECT_EQ(PhReadGroupId(r), kReadId);
    EXPECT_EQ(PhReadContentGuid(r), kReadId);
    EXPECT_EQ(PhReadGemStoreGuid(r), kReadId);
    EXPECT_EQ(PhReadChannelRole(r), 1u);
    EXPECT_EQ(PhReadUserRole(r), 4u);
    EXPECT_EQ(PhReadChannelType(r), 2u);
    EXPECT_EQ(PhReadStatus(r), 2u);
    EXPECT_EQ(PhReadRelation(r), 4u | 32u);
    EXPECT_EQ(PhReadDataId(r), 5u);
    EXPECT_EQ(PhReadTypeId(r), 6u);

    // Absent values give the defaults.
    CDoc empty("<Reply/>");
    const XNode* e = empty.Root();
    EXPECT_EQ(PhReadDataCenter(e), 0u);
    EXPECT_EQ(U8(PhReadText(e, &heap)), "");
    EXPECT_EQ(PhReadText(e, nullptr), nullptr);
    EXPECT_EQ(PhReadUserId(e), GUID{});
    EXPECT_EQ(PhReadGemStoreGuid(e), GUID{});  // the null id, never an assertion
    EXPECT_EQ(PhReadChannelRole(e), 5u);
    EXPECT_EQ(PhReadUserRole(e), 5u);
    EXPECT_EQ(PhReadChannelType(e), 7u);
    EXPECT_EQ(PhReadStatus(e), 3u);
    EXPECT_EQ(PhReadRelation(e), 0u);
    EXPECT_EQ(PhReadDataId(e), 0xFFFFFFFFu);
    EXPECT_EQ(PhReadTypeId(nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(PhReadPrice(nullptr, 1), 0xFFFFFFFFu);

    // Malformed values give the defaults too.
    CDoc bad(
        "<Reply><DataCenter>7x</DataCenter><JoinTime>99999999999</JoinTime>"
        "<UserId>01234567-89ab-cdef-0123-456789abcde</UserId><GroupId>zz</GroupId>"
        "<Role>boss</Role><Type>3</Type><Status/><DataId>-1</DataId></Reply>");
    const XNode* b = bad.Root();
    EXPECT_EQ(PhReadDataCenter(b), 0u);
    EXPECT_EQ(PhReadJoinTime(b), 0u);
    EXPECT_EQ(PhReadUserId(b), GUID{});
    EXPECT_EQ(PhReadGroupId(b), GUID{});
    EXPECT_EQ(PhReadChannelRole(b), 5u);
    EXPECT_EQ(PhReadChannelType(b), 7u);
    EXPECT_EQ(PhReadStatus(b), 3u);
    EXPECT_EQ(PhReadDataId(b), 0xFFFFFFFFu);
}

TEST(PhReaderTest, LongTextsAreCutToTheirLimit) {
    CTempHeap heap(4096u);
    const std::string longText(300, 'a');
    CDoc doc("<R><Text>" + longText + "</Text><GroupName>" + longText + "</GroupName><Name>" +
             longText + "</Name></R>");
    EXPECT_EQ(U8(PhReadText(doc.Root(), &heap)), std::string(71, 'a'));
    EXPECT_EQ(U8(PhReadGroupName(doc.Root(), &heap)), std::string(119, 'a'));
    EXPECT_EQ(U8(PhReadChannelName(doc.Root(), &heap)), std::string(127, 'a'));
}

TEST(PhReaderTest, FlagsAliasesAndPrices) {
    CDoc doc(
        "<R><Talk/><Aliases><Alias center=\"3\">Al</Alias></Aliases>"
        "<Quantities><Quantity><Count>1</Count><Price>10</Price></Quantity>"
        "<Quantity><Count>5</Count><Price>50</Price><DiscountPrice>40</DiscountPrice></Quantity>"
        "<Quantity><Count>5</Count><Price>1</Price></Quantity></Quantities></R>");
    const XNode* r = doc.Root();
    u8 f8 = 0x80;
    PhReadFlag8(r, "Talk", &f8, 0x01);
    EXPECT_EQ(f8, 0x81);
    PhReadFlag8(r, "Listen", &f8, 0x80);
    EXPECT_EQ(f8, 0x01);
    u16 f16 = 0;
    PhReadFlag16(r, "Talk", &f16, 0x100);
    EXPECT_EQ(f16, 0x100);

    CTempHeap heap(4096u);
    EXPECT_EQ(U8(PhReadAlias(r, &heap)), "Al");
    EXPECT_EQ(PhReadAliasCenter(r), 3u);
    CDoc own("<R><Alias>Own</Alias></R>");
    EXPECT_EQ(U8(PhReadAlias(own.Root(), &heap)), "Own");
    EXPECT_EQ(PhReadAliasCenter(own.Root()), 0u);

    EXPECT_EQ(PhReadPrice(r, 1), 10u);  // no discount: the price
    EXPECT_FALSE(PhHasDiscount(r, 1));
    EXPECT_EQ(PhReadPrice(r, 5), 40u);  // the first match, with its discount
    EXPECT_TRUE(PhHasDiscount(r, 5));
    EXPECT_EQ(PhReadPrice(r, 2), 0xFFFFFFFFu);
    EXPECT_FALSE(PhHasDiscount(r, 2));
}

TEST(PhReaderTest, TimesFollowTheClock) {
    // Wall clock 2027-01-15T08:00:00Z: 821,692,800 s after 2001-01-01.
    Testing::CFakeClock clock(1000000000ull, 1800000000ll * 1000000000ll);
    const u32 now = 821692800u;
    struct {
        std::string online;
        u32 age;
    } const onlineCases[] = {
        {"<Online scope=\"OV2\" age=\"" + std::to_string(now - 60) + "\"/>", 60},
        {"<Online scope=\"x\" age=\"1\"/><Online scope=\"ov2\" age=\"" +
             std::to_string(now - 5) + "\"/>",
         5},
        {"<Online scope=\"ov2\" age=\"" + std::to_string(now + 5) + "\"/>", 0},  // future
        {"<Online scope=\"ov2\" age=\"4294967295\"/>", 0},
        {"<Online scope=\"ov2\" age=\"bad\"/>", 0},
        {"<Online scope=\"gw\" age=\"1\"/>", 0},
        {"", 0},
    };
    for (const auto& c : onlineCases) {
        SCOPED_TRACE(c.online);
        CDoc doc("<R><OnlineTimes>" + c.online + "</OnlineTimes></R>");
        EXPECT_EQ(PhReadOnlineAge(doc.Root()), c.age);
    }

    struct {
        const char* available;
        bool isNew;
    } const newCases[] = {
        {"2027-01-15T08:00:00Z", true},
        {"2027-01-12T12:48:01Z", true},   // 241,919 s ago
        {"2027-01-12T12:48:00Z", false},  // 241,920 s ago
        {"2027-01-15T08:00:01Z", false},  // in the future
        {"garbage", false},
        {"", false},
    };
    for (const auto& c : newCases) {
        SCOPED_TRACE(c.available);
        CDoc doc(std::string("<R><Available>") + c.available + "</Available></R>");
        EXPECT_EQ(PhIsNewItem(doc.Root()), c.isNew);
    }
}

TEST(PhReaderTest, NameTables) {
    struct {
        const char* name;
        u32 (*read)(const char*);
        u32 value;
    } const cases[] = {
        {"Presence", PhServiceFromName, 13},  {"presence", PhServiceFromName, 13},
        {"Nope", PhServiceFromName, 14},      {nullptr, PhServiceFromName, 14},
        {"srp2", PhPasswordTypeFromName, 1},  {"ssoPasswordToken", PhPasswordTypeFromName, 255},
        {"srp3", PhPasswordTypeFromName, 3},  {"Totp", PhAuthTypeFromName, 5},
        {"Fax", PhAuthTypeFromName, 7},       {"Inactive", PhTournamentStatusFromName, 1},
        {"Paused", PhTournamentStatusFromName, 2}, {"ov2:Guild", PhReadGroupType, 0},
        {"ov2:Pvp.Roster", PhReadGroupType, 1}, {"x", PhReadGroupType, 2},
        {"GetGroupInfo", PhGroupMsgType, 2},  {"Join", PhGroupMsgType, 0},
        {"Talk", PhChannelMsgType, 2},        {"Whisper", PhPresenceMsgType, 3},
        {"Mail", PhPresenceMsgType, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        EXPECT_EQ(c.read(c.name), c.value);
    }
    EXPECT_STREQ(PhServiceName(9), "Index");
    EXPECT_STREQ(PhServiceName(14), "Invalid");
    EXPECT_STREQ(PhPasswordTypeName(2), "ov1");
    EXPECT_EQ(PhPasswordTypeName(3), nullptr);
    EXPECT_STREQ(PhAuthTypeName(6), "MultiInput");
    EXPECT_STREQ(PhTournamentFlagName(128), "TournCommands");
    EXPECT_EQ(PhTournamentFlagName(512), nullptr);
    EXPECT_STREQ(PhChannelRoleName(1), "applied");
    EXPECT_STREQ(PhStatusName(0), "online");
    EXPECT_STREQ(PhTableName(PH_TABLE_CHANNEL_TYPES, 2), "ov2:Party.Ui?");
    EXPECT_EQ(PhTableName(PH_TABLE_CHANNEL_TYPES, 3), nullptr);
    EXPECT_STREQ(PhTableName(PH_TABLE_AUTH_COMMANDS, 30), "WaitForSsoAuthz");
    EXPECT_STREQ(PhTableName(PH_TABLE_AUTH2F_COMMANDS, 5), "Upgrade");
}

}  // namespace
