// Game/Content/ContentTest.cpp
#include "Game/Content/Content.h"

#include "Core/Collections/HashKey.h"
#include "Core/Basics/Str.h"
#include "Services/Packfile/PackFile.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

using namespace Content;

namespace {

// A 16-byte id made from a type and a number, never all zero.
void MakeGuid(u8* g, u32 type, u32 n) {
    for (u32 i = 0; i < 16; ++i)
        g[i] = u8(0xA0 + i);
    memcpy(g, &type, 4);
    memcpy(g + 4, &n, 4);
}

template <class T>
T MakeRecord(u32 type, u32 dataId, u32 key = 0, const wchar* name = nullptr) {
    T r{};
    MakeGuid(r.obj.guid, type, dataId ^ (key << 8));
    r.obj.type = type;
    r.obj.dataId = dataId;
    r.obj.key = key;
    r.obj.name = name;
    return r;
}

void RefTo(ContentRef* ref, const ContentObject& target) {
    memcpy(ref->guid, target.guid, 16);
}

CPackFile* Pack(const CContentSetWriter& w) {
    TArray<u8> image;
    EXPECT_TRUE(w.Write(&image));
    return PackFileCreate(0, image.Count(), image.Ptr());
}

// Loads a set and drops the caller's reference to the pack file.
bool Load(CContext& c, u32 set, const CContentSetWriter& w) {
    CPackFile* pack = Pack(w);
    if (!pack)
        return false;
    const bool ok = c.LoadSetFromPack(set, pack);
    pack->Release();
    return ok;
}

struct Observer : IContentObserver {
    std::vector<std::string>* calls;
    std::string tag;
    void OnCommonContentLoaded() override { calls->push_back(tag + ":common"); }
    void OnContentLoaded() override { calls->push_back(tag + ":loaded"); }
    void OnContentReloaded() override { calls->push_back(tag + ":reloaded"); }
};

TEST(ContentSets, LookupsTrySetZeroFirstAndReferencesCrossSets) {
    CContext c;
    auto item0 = MakeRecord<ContentItemDef>(CONTENT_TYPE_ITEM_DEF, 7, 0, u"Sword.Of.Dawn");
    item0.level = 10;
    auto skin = MakeRecord<ContentSkinDef>(CONTENT_TYPE_SKIN, 3);
    RefTo(&item0.defaultSkin, skin.obj);
    CContentSetWriter common;
    common.Add(CONTENT_TYPE_ITEM_DEF, &item0);
    common.Add(CONTENT_TYPE_SKIN, &skin);
    ASSERT_TRUE(Load(c, CONTENT_SET_COMMON, common));

    // Set 1 holds another item with the same data id (set 0 wins) and one that refers to set 0.
    auto item1 = MakeRecord<ContentItemDef>(CONTENT_TYPE_ITEM_DEF, 7, 0, nullptr);
    MakeGuid(item1.obj.guid, 99, 1);
    item1.level = 20;
    auto item2 = MakeRecord<ContentItemDef>(CONTENT_TYPE_ITEM_DEF, 8);
    RefTo(&item2.defaultSkin, skin.obj);
    CContentSetWriter map;
    map.Add(CONTENT_TYPE_ITEM_DEF, &item1);
    map.Add(CONTENT_TYPE_ITEM_DEF, &item2);
    ASSERT_TRUE(Load(c, CONTENT_SET_MAP, map));

    const ContentItemDef* a = c.GetItemDef(7);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->level, 10u);
    const ContentSkinDef* s = c.GetSkinDef(3);
    ASSERT_TRUE(s);
    EXPECT_EQ(a->defaultSkin.object, s);
    const ContentItemDef* b = c.GetItemDef(8);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->defaultSkin.object, s);
    EXPECT_EQ(c.GetObjectById(item1.obj.guid), c.GetObjectById(item1.obj.guid));
    EXPECT_EQ(static_cast<const ContentItemDef*>(c.GetObjectById(item1.obj.guid))->level, 20u);
    EXPECT_EQ(c.GetObjectByRef(a->defaultSkin), s);
    EXPECT_EQ(c.Count(CONTENT_TYPE_ITEM_DEF), 3u);
    EXPECT_EQ(CnDataGetType(a), u32(CONTENT_TYPE_ITEM_DEF));
    EXPECT_EQ(CnDataGetType(nullptr), MAP_TYPES);
    EXPECT_EQ(c.GetItemDef(9), nullptr);

    // Unloading set 1 leaves set 0's records and pointers as they were.
    c.UnloadSet(CONTENT_SET_MAP);
    EXPECT_FALSE(c.IsMapContentLoaded());
    EXPECT_TRUE(c.IsCommonContentLoaded());
    EXPECT_EQ(c.GetItemDef(7), a);
    EXPECT_EQ(a->defaultSkin.object, s);
    EXPECT_EQ(c.GetItemDef(8), nullptr);
    EXPECT_EQ(c.Count(CONTENT_TYPE_ITEM_DEF), 1u);
}

TEST(ContentSets, MissingTargetIsNullWithOneLineAndCyclesResolve) {
    CContext c;
    auto h1 = MakeRecord<HintDef>(CONTENT_TYPE_HINT, 1);
    auto h2 = MakeRecord<HintDef>(CONTENT_TYPE_HINT, 2);
    RefTo(&h1.next, h2.obj);
    RefTo(&h2.previous, h1.obj);
    RefTo(&h2.next, h2.obj);
    auto ghost = MakeRecord<HintDef>(CONTENT_TYPE_HINT, 3);
    RefTo(&h1.previous, ghost.obj);  // never added
    CContentSetWriter w;
    w.Add(CONTENT_TYPE_HINT, &h1);
    w.Add(CONTENT_TYPE_HINT, &h2);
    Testing::CLogCapture log;
    ASSERT_TRUE(Load(c, 0, w));
    const HintDef* a = c.GetHintDef(1);
    const HintDef* b = c.GetHintDef(2);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->next.object, b);
    EXPECT_EQ(b->previous.object, a);
    EXPECT_EQ(b->next.object, b);
    EXPECT_EQ(a->previous.object, nullptr);
    auto lines = log.TakeUtf8(LOG_ERROR);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("not found"), std::string::npos);
    // The objects of a type that refer to a target.
    u32 cursor = 0;
    EXPECT_EQ(c.GetNextObjectReferring(CONTENT_TYPE_HINT, b, &cursor), a);
    EXPECT_EQ(c.GetNextObjectReferring(CONTENT_TYPE_HINT, b, &cursor), b);
    EXPECT_EQ(c.GetNextObjectReferring(CONTENT_TYPE_HINT, b, &cursor), nullptr);
    cursor = 0;
    EXPECT_EQ(c.GetNextObjectReferring(CONTENT_TYPE_HINT, a, &cursor), b);
}

TEST(ContentSets, ObserversInOrderAndLoadedTests) {
    CContext c;
    std::vector<std::string> calls;
    Observer first, second;
    first.calls = second.calls = &calls;
    first.tag = "1";
    second.tag = "2";
    c.AddObserver(&first);
    c.AddObserver(&second);
    c.AddObserver(&first);  // no duplicates
    EXPECT_FALSE(c.commonContentLoaded());
    EXPECT_FALSE(c.mapContentLoaded());
    auto mad = MakeRecord<NamedDef>(CONTENT_TYPE_MAD_LIB, 1);
    CContentSetWriter w;
    w.Add(CONTENT_TYPE_MAD_LIB, &mad);
    ASSERT_TRUE(Load(c, 0, w));
    EXPECT_TRUE(c.commonContentLoaded());
    ASSERT_TRUE(Load(c, 1, CContentSetWriter()));
    EXPECT_TRUE(c.mapContentLoaded());
    ASSERT_TRUE(Load(c, 1, CContentSetWriter()));
    c.RemoveObserver(&first);
    c.UnloadSet(1);
    ASSERT_TRUE(Load(c, 1, CContentSetWriter()));
    EXPECT_EQ(calls, (std::vector<std::string>{"1:common", "2:common", "1:loaded", "2:loaded",
                                               "1:reloaded", "2:reloaded", "2:loaded"}));
    // The biography type is counted once.
    EXPECT_EQ(c.Count(CONTENT_TYPE_MAD_LIB), 1u);
    EXPECT_EQ(c.GetMadLibDef(), c.GetObjectByTypeAndIndex(CONTENT_TYPE_MAD_LIB, 1));
}

TEST(ContentSets, BadSetsLeaveTheLoadedTestFalse) {
    CContext c;
    Testing::CLogCapture log;
    CPackFile* other = PackFileCreateEmpty(PackFourCC("TEST"));
    EXPECT_FALSE(c.LoadSetFromPack(0, other));
    other->Release();
    EXPECT_FALSE(c.IsCommonContentLoaded());
    CPackFile* noIndex = PackFileCreateEmpty(CONTENT_FILE_TYPE);
    EXPECT_FALSE(c.LoadSetFromPack(0, noIndex));
    noIndex->Release();
    EXPECT_FALSE(c.IsCommonContentLoaded());
    EXPECT_EQ(log.TakeUtf8(LOG_ERROR).size(), 2u);
}

TEST(ContentKeys, BothKeyMapsAndAliasesRefused) {
    CContext c;
    auto team = MakeRecord<TeamDef>(CONTENT_TYPE_TEAM, 1, 5);
    auto effect = MakeRecord<EffectDef>(CONTENT_TYPE_EFFECT, 2, 0x123);
    auto score = MakeRecord<ScoreDef>(CONTENT_TYPE_SCORE, 3, 9);
    auto skill = MakeRecord<ContentSkillDef>(CONTENT_TYPE_SKILL, 0x10);
    // Differs from the skill only above the 22 bits of the key.
    auto alias = MakeRecord<ContentSkillDef>(CONTENT_TYPE_SKILL, 0x10 | (1u << 22));
    CContentSetWriter w;
    w.Add(CONTENT_TYPE_TEAM, &team);
    w.Add(CONTENT_TYPE_EFFECT, &effect);
    w.Add(CONTENT_TYPE_SCORE, &score);
    w.Add(CONTENT_TYPE_SKILL, &skill);
    w.Add(CONTENT_TYPE_SKILL, &alias);
    Testing::CLogCapture log;
    ASSERT_TRUE(Load(c, 0, w));
    EXPECT_EQ(ContentMakeKey(CONTENT_TYPE_TEAM, 5), 5u | (213u << 22));
    ASSERT_TRUE(c.GetTeamDef(5));
    EXPECT_EQ(c.GetTeamDef(5)->obj.dataId, 1u);
    EXPECT_EQ(c.GetEffectDef(0x123)->obj.dataId, 2u);
    EXPECT_EQ(c.GetScoreDef(9)->obj.dataId, 3u);
    EXPECT_EQ(c.GetObjectByTypeAndKey(CONTENT_TYPE_TEAM, 1), nullptr);
    EXPECT_EQ(c.GetObjectByTypeAndIndex(CONTENT_TYPE_TEAM, 1), c.GetTeamDef(5));
    EXPECT_EQ(c.GetSkillDef(0x10)->obj.dataId, 0x10u);
    EXPECT_EQ(c.GetSkillDef(0x10 | (1u << 22)), c.GetSkillDef(0x10));  // the key keeps 22 bits
    EXPECT_EQ(c.Count(CONTENT_TYPE_SKILL), 1u);
    auto lines = log.TakeUtf8(LOG_ERROR);
    ASSERT_GE(lines.size(), 1u);
    EXPECT_NE(lines[0].find("refused"), std::string::npos);
}

TEST(ContentEnumeration, CursorOrderEndAndBadType) {
    CContext c;
    auto a = MakeRecord<ContentTraitDef>(CONTENT_TYPE_TRAIT, 1);
    auto b = MakeRecord<ContentTraitDef>(CONTENT_TYPE_TRAIT, 2);
    auto m = MakeRecord<ContentTraitDef>(CONTENT_TYPE_TRAIT, 3);
    CContentSetWriter w0, w1;
    w0.Add(CONTENT_TYPE_TRAIT, &a);
    w0.Add(CONTENT_TYPE_TRAIT, &b);
    w1.Add(CONTENT_TYPE_TRAIT, &m);
    ASSERT_TRUE(Load(c, 1, w1));
    ASSERT_TRUE(Load(c, 0, w0));
    u32 cursor = 0;
    std::vector<std::pair<u32, u32>> seen;  // data id, cursor after
    while (const void* o = c.GetNextObject(CONTENT_TYPE_TRAIT, &cursor))
        seen.push_back({static_cast<const ContentObject*>(o)->dataId, cursor});
    EXPECT_EQ(seen, (std::vector<std::pair<u32, u32>>{{1, 1}, {2, 2}, {3, 0x80000001u}}));
    EXPECT_EQ(c.GetNextObject(CONTENT_TYPE_TRAIT, &cursor), nullptr);
    EXPECT_EQ(c.GetNextObject(CONTENT_TYPE_TRAIT, &cursor), nullptr);
    cursor = 0x80000000u;
    EXPECT_EQ(static_cast<const ContentObject*>(c.EnumObjects(CONTENT_TYPE_TRAIT, &cursor))->dataId, 3u);
    cursor = 0;
    EXPECT_EQ(c.GetNextObject(CONTENT_TYPE_SKILL, &cursor), nullptr);
    EXPECT_EQ(c.Count(CONTENT_TYPE_SKILL), 0u);
    EXPECT_EQ(c.Count(CONTENT_TYPE_TRAIT), 3u);
    cursor = 0;
    EXPECT_ASSERT(c.GetNextObject(CONTENT_TYPES, &cursor), "type < CONTENT_TYPES");
    EXPECT_ASSERT(c.Count(268), "type < CONTENT_TYPES");
}

TEST(ContentNames, LookupByNameWithAndWithoutDots) {
    EXPECT_EQ(StrHashIgnoreDots(u"a.b", 1), StrHashIgnoreDots(u"ab", 1));
    EXPECT_EQ(StrHashIgnoreDots(u"A.B", 1), StrHashIgnoreDots(u"ab", 0));
    EXPECT_NE(StrHashIgnoreDots(u"a.b", 0), StrHashIgnoreDots(u"ab", 0));
    EXPECT_EQ(StrHashIgnoreDots(u"a.b", 0), StrHashI(u"a.b"));
    std::u16string longName(600, u'x');
    std::u16string dotted = longName + u"." + longName;
    EXPECT_EQ(StrHashIgnoreDots(dotted.c_str(), 1), StrHashI((longName + longName).c_str()));

    CContext c;
    auto skill = MakeRecord<ContentSkillDef>(CONTENT_TYPE_SKILL, 4, 0, u"Skill.Fire.Ball");
    CContentSetWriter w;
    w.Add(CONTENT_TYPE_SKILL, &skill);
    ASSERT_TRUE(Load(c, 0, w));
    const void* s = c.GetSkillDef(4);
    EXPECT_EQ(c.GetObjectByName(CONTENT_TYPE_SKILL, u"skillfireball"), s);
    EXPECT_EQ(c.GetObjectByName(CONTENT_TYPE_SKILL, u"Skill.Fire.Ball",
                                StrHashIgnoreDots(u"Skill.Fire.Ball", 1)), s);
    EXPECT_EQ(c.GetObjectByName(CONTENT_TYPE_TRAIT, u"skillfireball"), nullptr);
    EXPECT_EQ(c.GetObjectByName(CONTENT_TYPE_SKILL, u"other"), nullptr);
}

TEST(ContentNames, HashGuidIsTheByteHash) {
    u8 g[16];
    for (u32 n = 0; n < 50; ++n) {
        MakeGuid(g, n * 7, n * 1315423911u);
        EXPECT_EQ(HashGuid(g), HashBytesContinue(0x325D1EAE, g, 16));
    }
}

TEST(ContentSingles, PvpWvwAndDirection) {
    CContext c;
    EXPECT_EQ(c.GetPvpDef(), nullptr);
    EXPECT_EQ(c.GetWvwDef(), nullptr);
    auto pvp = MakeRecord<PvpDef>(CONTENT_TYPE_PVP, 1);
    auto track = MakeRecord<NamedDef>(CONTENT_TYPE_REWARD_TRACK, 2);
    ContentRefElem tracks[1];
    RefTo(&tracks[0].ref, track.obj);
    pvp.rewardTracks = {1, tracks};
    PvpRankTier ranks[2] = {{1, 0, 100, nullptr, 1, 1}, {2, 500, 101, u"\u0101\u0001", 2, 5}};
    pvp.ranks = {2, ranks};
    auto wvw = MakeRecord<WvwDef>(CONTENT_TYPE_WVW, 1);
    auto dir = MakeRecord<NamedDef>(CONTENT_TYPE_CONTENT_DIRECTION, 1);
    CContentSetWriter w;
    w.Add(CONTENT_TYPE_PVP, &pvp);
    w.Add(CONTENT_TYPE_REWARD_TRACK, &track);
    w.Add(CONTENT_TYPE_WVW, &wvw);
    w.Add(CONTENT_TYPE_CONTENT_DIRECTION, &dir);
    ASSERT_TRUE(Load(c, 0, w));
    const PvpDef* p = c.GetPvpDef();
    ASSERT_TRUE(p);
    EXPECT_EQ(p, c.GetType169Def());
    ASSERT_EQ(p->rewardTracks.count, 1u);
    EXPECT_EQ(p->rewardTracks.data[0].ref.object, c.GetObjectByTypeAndIndex(CONTENT_TYPE_REWARD_TRACK, 2));
    ASSERT_EQ(p->ranks.count, 2u);
    EXPECT_EQ(p->ranks.data[1].points, 500u);
    EXPECT_EQ(std::u16string(p->ranks.data[1].icon), u"\u0101\u0001");
    EXPECT_TRUE(c.GetWvwDef());
    EXPECT_TRUE(c.GetContentDirectionDef());
}

TEST(ContentContextSlot, OnePerPropertyContext) {
    CContext* a = CnContextGet();
    EXPECT_EQ(a, ContentContext());
}

}  // namespace

namespace {

const char* const DATE_SCRIPT = R"(
import sys, datetime
base = datetime.datetime(2001, 1, 1, tzinfo=datetime.timezone.utc)
for line in sys.stdin:
    y, mo, d, h, mi, s = map(int, line.split())
    t = datetime.datetime(y, mo, d, h, mi, s, tzinfo=datetime.timezone.utc)
    print(int((t - base).total_seconds()))
)";

std::vector<std::string> RunDatePython(const std::string& input) {
    Testing::CTempDir dir;
    dir.WriteFile("dates.py", DATE_SCRIPT);
    dir.WriteFile("dates.txt", input);
    const std::string command = std::string(Testing::Python3()) + " '" + dir.File("dates.py") + "' < '" + dir.File("dates.txt") + "'";
    std::vector<std::string> lines;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return lines;
    char line[128];
    while (fgets(line, sizeof(line), pipe)) {
        std::string s(line);
        while (!s.empty() && s.back() == '\n')
            s.pop_back();
        lines.push_back(s);
    }
    pclose(pipe);
    return lines;
}

void PackDate(u8* d, i32 y, u32 mo, u32 day, u32 h, u32 mi, u32 s) {
    d[0] = u8(y);
    d[1] = u8(u32(y) >> 8);
    d[2] = u8(mo);
    d[3] = u8(day);
    d[4] = u8(h);
    d[5] = u8(mi);
    d[6] = u8(s);
    d[7] = 0xEE;  // unused
}

TEST(ContentDates, AgreeWithPythonDatetime) {
    std::vector<std::array<i32, 6>> dates = {
        {2001, 1, 1, 0, 0, 0}, {2004, 2, 29, 12, 0, 0}, {2000 + 100, 2, 28, 23, 59, 59},
        {2400 - 265, 12, 31, 23, 59, 59}, {2016, 2, 29, 0, 0, 1}, {2001, 3, 1, 0, 0, 0}};
    u32 seed = 2024;
    auto next = [&seed](u32 n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    static const u32 days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (u32 i = 0; i < 500; ++i) {
        const i32 y = 2001 + i32(next(135));
        const u32 mo = 1 + next(12);
        const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        const u32 d = 1 + next(days[mo - 1] + (mo == 2 && leap));
        dates.push_back({y, i32(mo), i32(d), i32(next(24)), i32(next(60)), i32(next(60))});
    }
    std::string input;
    for (const auto& d : dates)
        input += std::to_string(d[0]) + " " + std::to_string(d[1]) + " " + std::to_string(d[2]) +
                 " " + std::to_string(d[3]) + " " + std::to_string(d[4]) + " " +
                 std::to_string(d[5]) + "\n";
    const auto expected = RunDatePython(input);
    ASSERT_EQ(expected.size(), dates.size());
    for (size_t i = 0; i < dates.size(); ++i) {
        u8 packed[8];
        PackDate(packed, dates[i][0], dates[i][1], dates[i][2], dates[i][3], dates[i][4], dates[i][5]);
        EXPECT_EQ(std::to_string(ContentDateToSeconds(packed)), expected[i]) << i;
    }
    u8 first[8];
    PackDate(first, 2001, 1, 1, 0, 0, 0);
    EXPECT_EQ(ContentDateToSeconds(first), 0u);
}

TEST(ContentDates, OutOfRangeFieldsGiveZeroWithOneLine) {
    const struct {
        i32 y;
        u32 mo, d, h, mi, s;
    } bad[] = {
        {2005, 0, 1, 0, 0, 0},  {2005, 13, 1, 0, 0, 0}, {2005, 4, 31, 0, 0, 0}, {2005, 2, 29, 0, 0, 0},
        {2100, 2, 29, 0, 0, 0}, {2005, 1, 0, 0, 0, 0},  {2005, 1, 1, 24, 0, 0},  {2005, 1, 1, 0, 60, 0},
        {2005, 1, 1, 0, 0, 60}, {2000, 12, 31, 23, 59, 59}, {-5, 1, 1, 0, 0, 0},
    };
    for (const auto& b : bad) {
        Testing::CLogCapture log;
        u8 packed[8];
        PackDate(packed, b.y, b.mo, b.d, b.h, b.mi, b.s);
        EXPECT_EQ(ContentDateToSeconds(packed), 0u) << b.y << "-" << b.mo << "-" << b.d;
        EXPECT_EQ(log.TakeUtf8(LOG_ERROR).size(), 1u);
    }
    u8 leap[8];
    PackDate(leap, 2000 + 400, 2, 29, 0, 0, 0);  // 2400 is beyond 2135 but valid: past u32 range
    Testing::CLogCapture log;
    EXPECT_EQ(ContentDateToSeconds(leap), 0u);
}

}  // namespace
