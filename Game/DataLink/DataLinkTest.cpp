// Game/DataLink/DataLinkTest.cpp
#include "Game/DataLink/DataLink.h"

#include "Engine/Text/Testing/TextTesting.h"
#include "Engine/Text/TextCoded.h"
#include "Game/Content/Content.h"
#include "Services/Packfile/PackFile.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Content;

namespace {

template <class T>
T LinkRecord(u32 type, u32 dataId) {
    T r{};
    std::memset(r.obj.guid, 0, 16);
    std::memcpy(r.obj.guid, &type, 4);
    std::memcpy(r.obj.guid + 4, &dataId, 4);
    r.obj.type = type;
    r.obj.dataId = dataId;
    return r;
}

struct DataLinkFixture : ::testing::Test {
    void SetUp() override {
        auto skin = LinkRecord<ContentSkinDef>(CONTENT_TYPE_SKIN, 300);
        skin.nameText = 3000;
        auto item = LinkRecord<ContentItemDef>(CONTENT_TYPE_ITEM_DEF, 100);
        item.nameText = 1000;
        std::memcpy(item.defaultSkin.guid, skin.obj.guid, 16);
        auto skill = LinkRecord<ContentSkillDef>(CONTENT_TYPE_SKILL, 700);
        skill.nameText = 7000;
        auto trait = LinkRecord<ContentTraitDef>(CONTENT_TYPE_TRAIT, 800);
        trait.nameText = 8000;
        auto poi = LinkRecord<NamedDef>(CONTENT_TYPE_POINT_OF_INTEREST, 400);
        poi.nameText = 4000;
        auto outfit = LinkRecord<NamedDef>(CONTENT_TYPE_OUTFIT, 1200);
        outfit.nameText = 12000;
        auto recipe = LinkRecord<NamedDef>(CONTENT_TYPE_CRAFTING_RECIPE, 1100);
        recipe.nameText = 11000;
        CContentSetWriter w;
        w.Add(CONTENT_TYPE_SKIN, &skin);
        w.Add(CONTENT_TYPE_ITEM_DEF, &item);
        w.Add(CONTENT_TYPE_SKILL, &skill);
        w.Add(CONTENT_TYPE_TRAIT, &trait);
        w.Add(CONTENT_TYPE_POINT_OF_INTEREST, &poi);
        w.Add(CONTENT_TYPE_OUTFIT, &outfit);
        w.Add(CONTENT_TYPE_CRAFTING_RECIPE, &recipe);
        TArray<u8> image;
        ASSERT_TRUE(w.Write(&image));
        CPackFile* pack = PackFileCreate(0, image.Count(), image.Ptr());
        ASSERT_TRUE(pack);
        ASSERT_TRUE(CnContextGet()->LoadSetFromPack(0, pack));
        pack->Release();
    }
    void TearDown() override { CnContextGet()->UnloadSet(0); }
};

std::u16string Token(const std::u16string& text) {
    // "[&" ... "]" -> the part between
    EXPECT_GE(text.size(), 3u);
    EXPECT_EQ(text.substr(0, 2), u"[&");
    EXPECT_EQ(text.back(), u']');
    return text.substr(2, text.size() - 3);
}

std::u16string Built(DataLink::CLink& link) {
    wchar out[256];
    EXPECT_TRUE(link.Format(out, 256));
    return out;
}

std::unique_ptr<DataLink::CLink> Parse(const std::u16string& token) {
    return std::unique_ptr<DataLink::CLink>(DlParseLink(token.c_str()));
}

// python3's base64 decodes each payload; its bytes in hexadecimal.
std::vector<std::string> PythonDecode(const std::vector<std::u16string>& tokens) {
    Testing::CTempDir dir;
    std::string input;
    for (const auto& t : tokens)
        input += Testing::Utf8(t) + "\n";
    dir.WriteFile("in.txt", input);
    dir.WriteFile("b64.py",
                  "import sys, base64\n"
                  "for line in sys.stdin:\n"
                  "    print(base64.b64decode(line.strip(), validate=True).hex())\n");
    std::string cmd = std::string(Testing::Python3()) + " '" + dir.File("b64.py") + "' < '" +
                      dir.File("in.txt") + "'";
    std::vector<std::string> out;
    FILE* p = popen(cmd.c_str(), "r");
    char line[1024];
    while (p && std::fgets(line, sizeof line, p)) {
        std::string s = line;
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.pop_back();
        out.push_back(s);
    }
    if (p)
        pclose(p);
    return out;
}

TEST_F(DataLinkFixture, EachKindBuiltShownAndParsedBack) {
    u8 portal[16];
    for (int i = 0; i < 16; ++i)
        portal[i] = u8(0xA0 + i);
    const wchar* coded = TextMakeStrParams(55, TEXT_PARAM_NUM1, 3, 0);
    std::u16string codedCopy = coded;
    struct SCase {
        std::function<void(DataLink::CLink&)> make;
        u32 type;
        const char* hex;
        const char* shape;
    };
    std::vector<SCase> cases = {
        {[](DataLink::CLink& l) { l.SetId(DL_LINK_SKILL, 700); }, DL_LINK_SKILL, "07bc020000", "7000"},
        {[](DataLink::CLink& l) { l.SetId(DL_LINK_TRAIT, 800); }, DL_LINK_TRAIT, "0820030000", "8000"},
        {[](DataLink::CLink& l) { l.SetId(DL_LINK_SKIN, 300); }, DL_LINK_SKIN, "0b2c010000", "3000"},
        {[](DataLink::CLink& l) { l.SetId(DL_LINK_OUTFIT, 1200); }, DL_LINK_OUTFIT, "0cb0040000", "12000"},
        {[](DataLink::CLink& l) { l.SetId(DL_LINK_RECIPE, 1100); }, DL_LINK_RECIPE, "0a4c040000", "11000"},
        {[](DataLink::CLink& l) { l.SetId(DL_LINK_MAP_POINT, 400); }, DL_LINK_MAP_POINT, "0490010000", "4000"},
        {[](DataLink::CLink& l) { l.SetId(DL_LINK_PVP_GAME, 9); }, DL_LINK_PVP_GAME, "0509000000", "49780(n9)"},
        {[](DataLink::CLink& l) { l.SetId(DL_LINK_SHOUTCAST, 10); }, DL_LINK_SHOUTCAST, "060a000000", "49780(n10)"},
        {[](DataLink::CLink& l) { DlLinkSetCoins(&l, 500); }, DL_LINK_COINS, "01f4010000", "49780(n500)"},
        {[](DataLink::CLink& l) { ASSERT_TRUE(DlLinkBuildItem(&l, 1, 100, 0, 300, 0)); },
         DL_LINK_ITEM, "020164000000012c010000", "3000"},
        {[](DataLink::CLink& l) { ASSERT_TRUE(DlLinkBuildItem(&l, 1, 100, 5, 0, 6)); },
         DL_LINK_ITEM, "020164000000060500000006000000", "1000"},
        {[&](DataLink::CLink& l) { DlLinkSetUser(&l, u"Ann", portal); }, DL_LINK_ACCOUNT,
         "09a0a1a2a3a4a5a6a7a8a9aaabacadaeaf41006e006e000000", "49787('Ann')"},
        {[&](DataLink::CLink& l) { DlLinkSetCodedName(&l, codedCopy.c_str()); }, DL_LINK_CODED_NAME,
         nullptr, "55(n3)"},
    };
    std::vector<std::u16string> tokens;
    for (SCase& c : cases) {
        DataLink::CLink link;
        c.make(link);
        std::u16string text = Built(link);
        tokens.push_back(Token(text));
        std::unique_ptr<DataLink::CLink> back = Parse(tokens.back());
        ASSERT_TRUE(back) << Testing::Utf8(text);
        EXPECT_EQ(back->GetType(), c.type);
        EXPECT_EQ(Built(*back), text);
        EXPECT_EQ(TextCodedShape(back->GetText()), c.shape) << c.type;
        EXPECT_EQ(TextCodedShape(DlMakeLinkText(back.get())),
                  "49787('" + Testing::Utf8(text) + "')");
    }
    std::vector<std::string> hex = PythonDecode(tokens);
    ASSERT_EQ(hex.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        if (cases[i].hex) {
            EXPECT_EQ(hex[i], cases[i].hex) << i;
        }
    }
    // Typed getters answer only for their own type.
    std::unique_ptr<DataLink::CLink> skill = Parse(tokens[0]);
    ASSERT_TRUE(skill->GetSkill());
    EXPECT_EQ(skill->GetSkill()->GetId(), 700u);
    EXPECT_EQ(skill->GetItem(), nullptr);
    EXPECT_EQ(skill->GetTrait(), nullptr);
    std::unique_ptr<DataLink::CLink> item = Parse(tokens[10]);
    ASSERT_TRUE(item->GetItem());
    EXPECT_EQ(item->GetItem()->GetId(), 100u);
    EXPECT_EQ(item->GetItem()->upgrade1, 5u);
    EXPECT_EQ(item->GetItem()->upgrade2, 6u);
    std::unique_ptr<DataLink::CLink> account = Parse(tokens[11]);
    ASSERT_TRUE(account->GetAccount());
    EXPECT_EQ(account->GetAccount()->name, u"Ann");
    EXPECT_EQ(std::memcmp(account->GetAccount()->GetId(), portal, 16), 0);
}

TEST_F(DataLinkFixture, BuildersByIdAndUnknownObjects) {
    wchar out[256];
    const struct {
        u32 type, id;
        bool ok;
    } cases[] = {
        {DL_LINK_ITEM, 100, true},   {DL_LINK_ITEM, 101, false},    {DL_LINK_SKILL, 700, true},
        {DL_LINK_SKILL, 1, false},   {DL_LINK_SKIN, 300, true},     {DL_LINK_SKIN, 301, false},
        {DL_LINK_OUTFIT, 1200, true}, {DL_LINK_OUTFIT, 1, false},   {DL_LINK_RECIPE, 1100, true},
        {DL_LINK_RECIPE, 1, false},  {DL_LINK_MAP_POINT, 400, true}, {DL_LINK_MAP_POINT, 1, false},
        {DL_LINK_TRAIT, 800, false},  // not a kind of the id builder
    };
    for (const auto& c : cases)
        EXPECT_EQ(DataLinkBuild(c.type, c.id, out, 256), c.ok) << c.type << " " << c.id;
    ASSERT_TRUE(DataLinkBuild(DL_LINK_ITEM, 100, out, 256));
    std::unique_ptr<DataLink::CLink> item = Parse(Token(out));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->GetItem()->skinId, 300u);  // the default skin
    EXPECT_EQ(item->GetItem()->count, 1u);
    DataLink::CLink link;
    EXPECT_FALSE(DlLinkBuildItem(&link, 2, 100, 0, 0, 0));
    EXPECT_FALSE(DlLinkBuildItem(&link, 1, 999, 0, 0, 0));
    // A buffer too small refuses.
    EXPECT_FALSE(DataLinkBuild(DL_LINK_SKILL, 700, out, 8));
}

TEST(DataLinkParse, RejectsMalformedTokens) {
    const char16_t* tokens[] = {
        u"",
        u"Bw",             // not whole groups
        u"B7wCAAA*",       // a character outside the alphabet
        u"B-wCAAA=",       // "-" is not in the standard alphabet
        u"B7wCAA==",       // skill with 3 bytes of id: wrong length
        u"B7wCAAAA",       // skill with 5 bytes of id
        u"ALwCAAA=",       // type 0
        u"AwAAAAA=",       // type 3 is never a link
        u"DgAAAAA=",       // type 14 unknown
        u"CaChoqOkpaanqKmqq6ytrq9BAG4AbgA=",  // account name without its terminator
        u"CaChoqOkpaanqKmqq6ytrq9BAAAAbgAAAA==",  // a name that ends before the payload's end
        u"AgFkAAAACA==",   // item flags with a bit not known
        u"AgFkAAAAASws",   // item: a flagged skin cut short
    };
    for (const char16_t* t : tokens) {
        std::unique_ptr<DataLink::CLink> link(DlParseLink(t));
        EXPECT_EQ(link, nullptr) << Testing::Utf8(t);
    }
    EXPECT_EQ(DlParseLink(nullptr), nullptr);
}

TEST(DataLinkParse, TheTextLimitRefusesInsteadOfCutting) {
    // A coded name whose link text needs more than 199 characters.
    std::u16string name(80, u'a');
    const wchar* coded = TextLiteralToCoded(name.c_str());
    DataLink::CLink link;
    DlLinkSetCodedName(&link, coded);
    wchar out[512];
    EXPECT_FALSE(link.Format(out, 512));
    EXPECT_EQ(DlMakeLinkText(&link), nullptr);
    std::u16string shorter(40, u'a');
    std::u16string fits = TextLiteralToCoded(shorter.c_str());
    DlLinkSetCodedName(&link, fits.c_str());
    ASSERT_TRUE(link.Format(out, 512));
    EXPECT_LE(std::u16string(out).size(), 199u);
    std::u16string tooLong(200, u'A');
    EXPECT_EQ(DlParseLink(tooLong.c_str()), nullptr);
}

TEST(DataLinkParse, ColorsByTypeAndLiteralLinkText) {
    const struct {
        u32 type;
        u32 color;
    } cases[] = {
        {DL_LINK_COINS, 0xFFFFD700},  {DL_LINK_SKILL, 0xFFFFB74D}, {DL_LINK_TRAIT, 0xFFBA68C8},
        {DL_LINK_SKIN, 0xFF4DB6AC},   {DL_LINK_OUTFIT, 0xFFF06292}, {DL_LINK_RECIPE, 0xFFA1887F},
        {DL_LINK_MAP_POINT, 0xFF81C784}, {DL_LINK_PVP_GAME, 0xFFE57373},
    };
    for (const auto& c : cases) {
        DataLink::CLink link;
        link.SetId(c.type, 1);
        EXPECT_EQ(link.GetColor(), c.color) << c.type;
    }
    DataLink::CLink item;
    item.SetItem(DataLink::CItemData{});
    EXPECT_EQ(item.GetColor(), 0xFF4FC3F7u);
    EXPECT_EQ(TextCodedShape(DlMakeLinkText(u"[&B7wCAAA=]")), "49787('[&B7wCAAA=]')");
    std::u16string tooLong(200, u'A');
    EXPECT_EQ(DlMakeLinkText(tooLong.c_str()), nullptr);
}

TEST(DataLinkParse, ScratchLinksAreThisThreadsRing) {
    DataLink::CLink* first = DlLinkScratch();
    DlLinkSetCoins(first, 5);
    for (u32 i = 0; i < DL_SCRATCH_LINKS - 1; ++i)
        EXPECT_NE(DlLinkScratch(), first);
    EXPECT_EQ(first->GetCoins()->GetId(), 5u);
    EXPECT_EQ(DlLinkScratch(), first);
    EXPECT_EQ(first->GetType(), 0u);  // handed out cleared
}

}  // namespace
