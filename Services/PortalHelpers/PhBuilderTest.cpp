#include "Services/PortalHelpers/PortalHelpers.h"

#include "Core/Platform/DebugHelp.h"
#include "Services/InetMsg/InetMsgOut.h"
#include "Services/InetMsg/Testing/InetMsgTestSupport.h"
#include "Services/Xml/Testing/XmlTestSupport.h"
#include "Services/Xml/XParser.h"
#include "Testing/Testing.h"

#include <functional>
#include <string>
#include <vector>

namespace {

const GUID kId1 = {0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
const GUID kId2 = {0xFEDCBA98, 0x7654, 0x3210, {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}};
constexpr const char* kId1Text = "01234567-89AB-CDEF-0123-456789ABCDEF";
constexpr const char* kId2Text = "FEDCBA98-7654-3210-FEDC-BA9876543210";

// An STS request as it must go out: start line, headers, the length, the body.
std::string Sts(const std::string& service, const std::string& command,
                const std::string& headers, const std::string& body) {
    return "P /" + service + "/" + command + " STS/1.0\r\n" + headers + "l:" +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string BodyOf(const std::string& message) {
    return message.substr(message.find("\r\n\r\n") + 4);
}

struct SBuildCase {
    const char* what;
    std::function<void(CInetMsgOut*)> build;
    std::string expected;
};

// Writes the "Events" of a history watch from the bit and the key.
void TestConverter(u32 bit, u64 key, char* type, char* scope, u32 size) {
    StrPrintf(type, size, "ev%u", bit);
    if (key)
        StrPrintf(scope, size, "k%u", u32(key));
}

TEST(PhBuilderTest, EveryRequestByteForByte) {
    ErrSetProgramInfo(38569, 101, 0);
    static bool s_registered = false;
    if (!s_registered) {
        PhRegisterGroupHistoryConverter(1, TestConverter);
        s_registered = true;
    }
    const PhUserRef named(u"Ann", GUID{});
    const PhUserRef both(u"Bob", kId2);
    const PhUserRef byId(nullptr, kId1);
    const PhChannelRef chan(u"Lobby", PhUserRef());
    const PhHistoryWatch watches[] = {{7, 0x5}, {0, 0x2}};
    const GUID items[] = {kId1, kId2};
    const u32 maps[] = {3};
    const u32 desired[] = {9, 10};
    PhTournamentFilter filter;
    filter.startIndex = 1;
    filter.limit = 20;
    filter.randomSeed = 77;
    filter.maps = maps;
    filter.mapCount = 1;
    filter.desiredMaps = desired;
    filter.desiredMapCount = 2;
    filter.flagsOn = 1 | 256;
    filter.flagsOff = 4;
    filter.respawn = 1;
    filter.reservedSlots[0] = 1;
    filter.reservedSlots[1] = 2;
    filter.respawnTime[0] = 3;
    filter.respawnTime[1] = 4;
    filter.scoreLimit[1] = 500;
    filter.teamSize[0] = 5;
    filter.teamSize[1] = 5;
    filter.timeLimit[1] = 900;

    XParser parser;
    char appText[] = "<Extra a=\"1\"><X>y</X></Extra>";
    const XNode* extra = parser.Parse(appText);
    ASSERT_NE(extra, nullptr);
    XParser parser2;
    char appText2[] = "<appdata k=\"v\"><Z/></appdata>";
    const XNode* appData = parser2.Parse(appText2);
    ASSERT_NE(appData, nullptr);

    const std::vector<SBuildCase> cases = {
        {"group info by name, parts 0 gives an empty Parts",
         [&](CInetMsgOut* o) { PhGroupGetInfo(o, PhGroupRef(u"Guild", GUID{}), 0); },
         Sts("Group", "GetGroupInfo", "t:@Guild\r\n", "<Request>\n<Parts/>\n</Request>\n")},
        {"group info by id",
         [&](CInetMsgOut* o) { PhGroupGetInfo(o, PhGroupRef(nullptr, kId1), 1 | 8 | 16); },
         Sts("Group", "GetGroupInfo", std::string("t:$") + kId1Text + "\r\n",
             "<Request>\n<Parts>\n<AppData/>\n<Rules/>\n<Size/>\n</Parts>\n</Request>\n")},
        {"group invite",
         [&](CInetMsgOut* o) { PhGroupInvite(o, kId1, both, 1, "pw", u"hi"); },
         Sts("Group", "Invite", std::string("t:$") + kId1Text + "\r\n",
             std::string("<Request>\n<UserId>") + kId2Text +
                 "</UserId>\n<UserName>Bob</UserName>\n<Type>ov2:Pvp.Roster</Type>\n"
                 "<Password>pw</Password>\n<Text>hi</Text>\n</Request>\n")},
        {"group role data with flags",
         [&](CInetMsgOut* o) { PhGroupSetRoleData(o, kId1, "Rank1", "", 3, 1 | 128, extra); },
         Sts("Group", "SetRoleData", std::string("t:$") + kId1Text + "\r\n",
             "<Request>\n<Name>Rank1</Name>\n<NewName/>\n<Rank>3</Rank>\n<Flags>\n<Admin/>\n"
             "<Talk/>\n</Flags>\n<AppData>\n<Extra a=\"1\">\n<X>y</X>\n</Extra>\n</AppData>\n"
             "</Request>\n")},
        {"group role data, bit 0x100 keeps the flags",
         [&](CInetMsgOut* o) { PhGroupSetRoleData(o, kId1, "R", nullptr, 0, 0x101, nullptr); },
         Sts("Group", "SetRoleData", std::string("t:$") + kId1Text + "\r\n",
             "<Request>\n<Name>R</Name>\n</Request>\n")},
        {"group set role",
         [&](CInetMsgOut* o) { PhGroupSetRole(o, kId1, kId2, 4); },
         Sts("Group", "SetRole", std::string("t:$") + kId1Text + "\r\n",
             std::string("<Request>\n<UserId>") + kId2Text +
                 "</UserId>\n<UserRole>admin</UserRole>\n</Request>\n")},
        {"group watch with history through the converter",
         [&](CInetMsgOut* o) { PhGroupSetWatch(o, kId1, 1, 4, watches, 2); },
         Sts("Group", "SetWatch", std::string("t:$") + kId1Text + "\r\n",
             "<Request>\n<Parts>\n<Members/>\n<Events type=\"ev0\" scope=\"k7\"/>\n"
             "<Events type=\"ev2\" scope=\"k7\"/>\n<Events type=\"ev1\"/>\n</Parts>\n"
             "</Request>\n")},
        {"group watch of a type without converter",
         [&](CInetMsgOut* o) { PhGroupSetWatch(o, kId1, 0, 2, watches, 2); },
         Sts("Group", "SetWatch", std::string("t:$") + kId1Text + "\r\n",
             "<Request>\n<Parts>\n<Events/>\n</Parts>\n</Request>\n")},
        {"channel invite from a user",
         [&](CInetMsgOut* o) { PhChannelInvite(o, chan, 2, named, byId, nullptr, nullptr); },
         Sts("Channel", "Invite", "t:$Lobby\r\nf:@Ann\r\n",
             std::string("<Request>\n<UserId>") + kId1Text +
                 "</UserId>\n<Type>ov2:Party.Ui?</Type>\n</Request>\n")},
        {"channel invite with data, channel of a user",
         [&](CInetMsgOut* o) {
             PhChannelInviteData(o, PhChannelRef(nullptr, named), 0, both, "p", u"t", appData);
         },
         Sts("Channel", "Invite", "t:@user:@Ann\r\n",
             std::string("<Request>\n<UserId>") + kId2Text +
                 "</UserId>\n<UserName>Bob</UserName>\n<Type>ov2:All</Type>\n"
                 "<Password>p</Password>\n<Text>t</Text>\n<appdata k=\"v\">\n<Z/>\n"
                 "</appdata>\n</Request>\n")},
        {"channel join forced",
         [&](CInetMsgOut* o) {
             PhChannelJoin(o, PhChannelRef(u"a$b", PhUserRef()), named, 1, 6, nullptr, u"",
                           true, nullptr);
         },
         Sts("Channel", "Join", "t:a$b\r\n",
             "<Request>\n<UserName>Ann</UserName>\n<UserRole>applied</UserRole>\n"
             "<Type>ov2:Wvw?</Type>\n<Force/>\n</Request>\n")},
        {"channel set role",
         [&](CInetMsgOut* o) { PhChannelSetRole(o, chan, kId1, 3, u"x"); },
         Sts("Channel", "SetRole", "t:$Lobby\r\n",
             std::string("<Request>\n<UserId>") + kId1Text +
                 "</UserId>\n<UserRole>member</UserRole>\n<Text>x</Text>\n</Request>\n")},
        {"channel watch",
         [&](CInetMsgOut* o) { PhChannelSetWatch(o, "$chan", 2 | 4); },
         Sts("Channel", "SetWatch", "t:$chan\r\n",
             "<Request>\n<Parts>\n<Members/>\n<Rules/>\n</Parts>\n</Request>\n")},
        {"channel talk",
         [&](CInetMsgOut* o) { PhChannelTalk(o, chan, both, u"caf\u00e9 <&>"); },
         Sts("Channel", "Talk", std::string("t:$Lobby\r\nf:$") + kId2Text + ";Bob\r\n",
             "<Request>\n<Text>caf\xc3\xa9 &lt;&amp;></Text>\n</Request>\n")},
        {"presence user info, every part",
         [&](CInetMsgOut* o) { PhPresenceGetUserInfo(o, named, 0x1FF); },
         Sts("Presence", "GetUserInfo", "t:@Ann\r\n",
             "<Request>\n<Parts>\n<Status/>\n<Aliases/>\n<AppData/>\n<Contacts/>\n"
             "<Channels/>\n<Groups/>\n<Talk/>\n<Whisper/>\n</Parts>\n</Request>\n")},
        {"presence contact data",
         [&](CInetMsgOut* o) { PhPresenceSetContactData(o, byId, named, 2, u"Nick"); },
         Sts("Presence", "SetContactData", std::string("t:$") + kId1Text + "\r\n",
             "<Request>\n<UserName>Ann</UserName>\n<DataCenter>2</DataCenter>\n"
             "<Nickname>Nick</Nickname>\n</Request>\n")},
        {"presence relation",
         [&](CInetMsgOut* o) { PhPresenceSetContactRelation(o, byId, both, 0, 2 | 64, nullptr); },
         Sts("Presence", "SetContactRelation", std::string("t:$") + kId1Text + "\r\n",
             std::string("<Request>\n<UserId>") + kId2Text +
                 "</UserId>\n<UserName>Bob</UserName>\n<Relation>\n<Ignore/>\n<Inviter/>\n"
                 "</Relation>\n</Request>\n")},
        {"presence relation of 0 writes no Relation",
         [&](CInetMsgOut* o) { PhPresenceSetContactRelation(o, byId, named, 0, 0, u"t"); },
         Sts("Presence", "SetContactRelation", std::string("t:$") + kId1Text + "\r\n",
             "<Request>\n<UserName>Ann</UserName>\n<Text>t</Text>\n</Request>\n")},
        {"presence status",
         [&](CInetMsgOut* o) { PhPresenceSetStatus(o, both, 2, nullptr); },
         Sts("Presence", "SetStatus", std::string("t:$") + kId2Text + ";Bob\r\n",
             "<Request>\n<Status>away</Status>\n</Request>\n")},
        {"presence watch by id",
         [&](CInetMsgOut* o) { PhPresenceSetWatch(o, kId2, 64 | 128); },
         Sts("Presence", "SetWatch", std::string("t:$") + kId2Text + "\r\n",
             "<Request>\n<Parts>\n<Talk/>\n</Parts>\n</Request>\n")},
        {"presence whisper",
         [&](CInetMsgOut* o) { PhPresenceWhisper(o, named, u"psst"); },
         Sts("Presence", "Whisper", "t:@Ann\r\n", "<Request>\n<Text>psst</Text>\n</Request>\n")},
        {"phone register start",
         [&](CInetMsgOut* o) { PhAuth2fPhoneRegisterStart(o, u"+15551234", 1); },
         Sts("Auth2f", "PhoneRegisterStart", "",
             "<Request>\n<PhoneNumber>+15551234</PhoneNumber>\n<ContactType>ContactSms"
             "</ContactType>\n</Request>\n")},
        {"phone register finish",
         [&](CInetMsgOut* o) { PhAuth2fPhoneRegisterFinish(o, u"123456"); },
         Sts("Auth2f", "PhoneRegisterFinish", "", "<Request>\n<Otp>123456</Otp>\n</Request>\n")},
        {"item search by category names the game's service",
         [&](CInetMsgOut* o) { PhItemSearchCategory(o, 12); },
         Sts("Game.ov2.ItemSearch", "GemStoreSearch", "",
             "<Request>\n<Category>12</Category>\n</Request>\n")},
        {"item search by ids",
         [&](CInetMsgOut* o) { PhItemSearchItems(o, items, 2); },
         Sts("Game.ov2.ItemSearch", "GemStoreSearch", "",
             std::string("<Request>\n<Items type=\"array\">\n<Item>\n<ContentGuid>") + kId1Text +
                 "</ContentGuid>\n</Item>\n<Item>\n<ContentGuid>" + kId2Text +
                 "</ContentGuid>\n</Item>\n</Items>\n</Request>\n")},
        {"gem store purchase",
         [&](CInetMsgOut* o) { PhGemStorePurchase(o, 1, 2, 3, 0); },
         Sts("Game.ov2.GemStore", "Purchase", "",
             "<Request>\n<TypeId>1</TypeId>\n<DataId>2</DataId>\n<Quantity>3</Quantity>\n"
             "<TotalPrice>0</TotalPrice>\n</Request>\n")},
        {"index watch of a world",
         [&](CInetMsgOut* o) { PhIndexSetWatch(o, "lfg", "0x10", "w1", true, 1); },
         Sts("Index", "SetWatch", "",
             "<Request>\n<Center>16</Center>\n<Parts>\n<AppData/>\n</Parts>\n<Params>\n"
             "<Protocol>Channel</Protocol>\n<Scope>ov2</Scope>\n<AppData>\n<BID>38569</BID>\n"
             "<LFG-ON>lfg</LFG-ON>\n<WID>w1</WID>\n</AppData>\n</Params>\n</Request>\n")},
        {"index watch across worlds",
         [&](CInetMsgOut* o) { PhIndexSetWatch(o, "lfg", "0", "w2", false, 2); },
         Sts("Index", "SetWatch", "",
             "<Request>\n<Parts/>\n<Params>\n<Protocol>Channel</Protocol>\n<Scope>ov2</Scope>\n"
             "<AppData>\n<BID>38569</BID>\n<LFG-ON>lfg</LFG-ON>\n</AppData>\n"
             "<AppData priority=\"1\">\n<WID>w2</WID>\n</AppData>\n</Params>\n</Request>\n")},
        {"index watch stopped",
         [&](CInetMsgOut* o) { PhIndexSetWatch(o, "lfg", "5", "w", true, 0); },
         Sts("Index", "SetWatch", "t:lfg\r\n", "<Request>\n<Parts/>\n</Request>\n")},
        {"mail opt-in writes 1 for any non-zero flag",
         [&](CInetMsgOut* o) { PhMailSetOptIn(o, 7); },
         Sts("Mail", "SetOptIn", "", "<Request>\n<OptIn>1</OptIn>\n</Request>\n")},
        {"mail opt-out",
         [&](CInetMsgOut* o) { PhMailSetOptIn(o, false); },
         Sts("Mail", "SetOptIn", "", "<Request>\n<OptIn>0</OptIn>\n</Request>\n")},
        {"tournament by owner",
         [&](CInetMsgOut* o) { PhTournamentFindOwner(o, 3, kId1, 1 | 64); },
         Sts("Game.ov2.TrnSrch.3", "Search", "",
             std::string("<Request>\n<OwnerId>") + kId1Text +
                 "</OwnerId>\n<IncludeExpiring/>\n<Parts>\n<Settings/>\n<Metrics/>\n</Parts>\n"
                 "</Request>\n")},
        {"tournament with filters",
         [&](CInetMsgOut* o) { PhTournamentFind(o, 0, filter); },
         Sts("Game.ov2.TrnSrch.0", "Search", "",
             "<Request>\n<StartIndex>1</StartIndex>\n<Limit>20</Limit>\n"
             "<RandomSeed>77</RandomSeed>\n<Maps>\n<Map>\n<MapId>3</MapId>\n<Desired>0</Desired>\n"
             "</Map>\n<Map>\n<MapId>9</MapId>\n<Desired>1</Desired>\n</Map>\n<Map>\n"
             "<MapId>10</MapId>\n<Desired>1</Desired>\n</Map>\n</Maps>\n"
             "<Autobalance>1</Autobalance>\n<LockSkills>0</LockSkills>\n"
             "<ForceRespawn>1</ForceRespawn>\n<RespawnTypes>\n<RespawnType>Wave</RespawnType>\n"
             "</RespawnTypes>\n<ReservedSlotsMax>2</ReservedSlotsMax>\n"
             "<ReservedSlotsMin>1</ReservedSlotsMin>\n<RespawnTimeMax>4</RespawnTimeMax>\n"
             "<RespawnTimeMin>3</RespawnTimeMin>\n<ScoreLimitMax>500</ScoreLimitMax>\n"
             "<ScoreLimitMin>0</ScoreLimitMin>\n<TeamSizeMax>5</TeamSizeMax>\n"
             "<TeamSizeMin>5</TeamSizeMin>\n<TimeLimitMax>900</TimeLimitMax>\n"
             "<TimeLimitMin>0</TimeLimitMin>\n</Request>\n")},
        {"tournament bulk",
         [&](CInetMsgOut* o) { PhTournamentBulkFind(o, 1, items, 2); },
         Sts("Game.ov2.TrnSrch.1", "BulkFind", "",
             std::string("<Request>\n<Tournaments>\n<Tournament>") + kId1Text +
                 "</Tournament>\n<Tournament>" + kId2Text + "</Tournament>\n</Tournaments>\n"
                 "</Request>\n")},
        {"tournament by name",
         [&](CInetMsgOut* o) { PhTournamentFindName(o, 2, u"Cup", 0, 10); },
         Sts("Game.ov2.TrnSrch.2", "Search", "",
             "<Request>\n<Name>Cup</Name>\n<StartIndex>0</StartIndex>\n"
             "<NumResults>10</NumResults>\n</Request>\n")},
        {"tournament by configuration",
         [&](CInetMsgOut* o) { PhTournamentFindConfig(o, 0, 2, 5, 6); },
         Sts("Game.ov2.TrnSrch.0", "Search", "",
             "<Request>\n<GloryEnabled/>\n<StartIndex>5</StartIndex>\n<Limit>6</Limit>\n"
             "</Request>\n")},
        {"tournament configuration 3 has no element",
         [&](CInetMsgOut* o) { PhTournamentFindConfig(o, 0, 3, 0, 1); },
         Sts("Game.ov2.TrnSrch.0", "Search", "",
             "<Request>\n<StartIndex>0</StartIndex>\n<Limit>1</Limit>\n</Request>\n")},
        {"auth start line of an unknown command",
         [&](CInetMsgOut* o) {
             PhAuthRequestStart(o, 99);
             PhRequestBegin(o);
             PhRequestEnd(o);
         },
         Sts("Auth", "Invalid", "", "<Request/>\n")},
    };

    Testing::CTempDir dir;
    for (const SBuildCase& c : cases) {
        SCOPED_TRACE(c.what);
        CInetMsgOut out(0);
        c.build(&out);
        const std::string bytes = InetTest::Bytes(&out);
        EXPECT_EQ(bytes, c.expected);
        EXPECT_EQ(XmlTest::XmlLintAccepts(dir, BodyOf(bytes)), 1);
    }
}

// ---------------------------------------------------------------------------------------------
// Addresses
// ---------------------------------------------------------------------------------------------
std::string ToHeader(const std::function<void(CInetMsgOut*)>& set) {
    CInetMsgOut out(0);
    out.StartRequest("X", "Y");
    set(&out);
    out.EndHead();
    const std::string bytes = InetTest::Bytes(&out);
    const size_t start = bytes.find("\r\n") + 2;
    const size_t end = bytes.find("l:");
    return bytes.substr(start, end - start);
}

TEST(PhBuilderTest, AddressForms) {
    const std::string id1 = kId1Text;
    struct {
        const char* what;
        std::function<void(CInetMsgOut*)> set;
        std::string header;
    } const cases[] = {
        {"gate: an address text ignores id and names",
         [](CInetMsgOut* o) { PortalCliGateAddress(o, kId1, "portal", "login", "10.1"); },
         "t:$10.1\r\n"},
        {"gate: zero id, portal name",
         [](CInetMsgOut* o) { PortalCliGateAddress(o, GUID{}, "portal", "login", nullptr); },
         "t:@portal\r\n"},
        {"gate: zero id, login name",
         [](CInetMsgOut* o) { PortalCliGateAddress(o, GUID{}, nullptr, "me", nullptr); },
         "t:@login:me\r\n"},
        {"gate: id and portal",
         [](CInetMsgOut* o) { PortalCliGateAddress(o, kId1, "portal", nullptr, nullptr); },
         "t:$" + id1 + ";portal\r\n"},
        {"gate: id alone",
         [](CInetMsgOut* o) { PortalCliGateAddress(o, kId1, nullptr, "x", nullptr); },
         "t:$" + id1 + "\r\n"},
        {"user with a name only",
         [](CInetMsgOut* o) { PhSetToUser(o, PhUserRef(u"Ann", GUID{})); }, "t:@Ann\r\n"},
        {"user with both",
         [](CInetMsgOut* o) { PhSetToUser(o, PhUserRef(u"Ann", kId1)); },
         "t:$" + id1 + ";Ann\r\n"},
        {"from user with an id only",
         [](CInetMsgOut* o) { PhSetFromUser(o, PhUserRef(u"", kId1)); }, "f:$" + id1 + "\r\n"},
        {"channel name with $ is kept",
         [](CInetMsgOut* o) { PhSetToChannel(o, PhChannelRef(u"x$y", PhUserRef())); },
         "t:x$y\r\n"},
        {"channel of a user",
         [](CInetMsgOut* o) { PhSetToChannel(o, PhChannelRef(nullptr, PhUserRef(u"A", kId1))); },
         "t:@user:$" + id1 + ";A\r\n"},
        {"empty channel reference writes nothing",
         [](CInetMsgOut* o) { PhSetToChannel(o, PhChannelRef()); }, ""},
        {"group id without name",
         [](CInetMsgOut* o) { PhSetToGroup(o, PhGroupRef(nullptr, kId1)); },
         "t:$" + id1 + "\r\n"},
        {"group name wins over the id",
         [](CInetMsgOut* o) { PhSetToGroup(o, PhGroupRef(u"G", kId1)); }, "t:@G\r\n"},
        {"empty group reference writes nothing",
         [](CInetMsgOut* o) { PhSetToGroup(o, PhGroupRef()); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ToHeader(c.set), c.header);
    }

    char scope[32];
    PhGameScope(0, scope, sizeof(scope));
    EXPECT_STREQ(scope, "ov2");
    PhGameScope(12, scope, sizeof(scope));
    EXPECT_STREQ(scope, "ov2.12");
}

TEST(PhBuilderTest, ContractBreachesAssert) {
    CInetMsgOut out(0);
    EXPECT_ASSERT(PortalCliGateAddress(&out, GUID{}, nullptr, nullptr, nullptr),
                  "None of portal id or name specified");
    EXPECT_ASSERT(PhSetToUser(&out, PhUserRef()), "userRef.IsValid()");
    EXPECT_ASSERT(PhGroupInvite(&out, kId1, PhUserRef(u"a", GUID{}), 2, nullptr, nullptr),
                  "0 <= type && type < NET_PORTAL_GROUP_TYPES");
    CInetMsgOut out2(0);
    // Channel type 3 has no name: the required "Type" asserts.
    EXPECT_ASSERT(PhChannelInviteData(&out2, PhChannelRef(u"c", PhUserRef()), 3,
                                      PhUserRef(u"a", GUID{}), nullptr, nullptr, nullptr),
                  "value != NULL");
    CInetMsgOut out3(0);
    EXPECT_ASSERT(PhItemSearchCategory(&out3, 0xFFFFFFFF), "category != MAX_UNSIGNED");
    CInetMsgOut out4(0);
    EXPECT_ASSERT(PhItemSearchItems(&out4, nullptr, 0), "guids.Count() > 0");
    CInetMsgOut out5(0);
    EXPECT_ASSERT(PhChannelSetRole(&out5, PhChannelRef(u"c", PhUserRef()), GUID{}, 1, nullptr),
                  "!portalUserId.IsZero()");
    EXPECT_ASSERT(PhStatusName(3), "status < NET_PORTAL_STATUSES");
    EXPECT_ASSERT(PhChannelRoleName(5), "role < NET_PORTAL_CHANNEL_ROLES");
    CInetMsgOut out6(0);
    EXPECT_ASSERT(PhGemStorePurchase(&out6, 0, 1, 1, 0), "value != 0");
}

}  // namespace
