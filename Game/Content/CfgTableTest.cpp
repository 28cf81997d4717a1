// Game/Content/CfgTableTest.cpp
#include "Game/Content/Content.h"

#include "Services/Packfile/PackFile.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

using namespace Content;

namespace {

TEST(CfgMappingTable, EveryIdWithItsTypeAndDefault) {
    const u32 skill = CONTENT_TYPE_SKILL, i = CONTENT_TYPE_INTEGER, n = CONTENT_TYPE_NUMBER;
    const u32 marker = CONTENT_TYPE_MARKER, map = CONTENT_TYPE_MAP, cur = CONTENT_TYPE_CURRENCY;
    const struct {
        u32 id, type;
        f64 def;
    } expected[] = {
        {15, skill, 0},  {31, i, 0},      {46, n, 0},       {47, i, 0},       {53, skill, 0},
        {54, skill, 0},  {55, skill, 0},  {56, skill, 0},   {57, skill, 0},   {58, skill, 0},
        {59, skill, 0},  {60, skill, 0},  {61, skill, 0},   {62, 92, 0},      {69, n, 0},
        {74, n, 0},      {78, cur, 0},    {84, cur, 0},     {85, cur, 0},     {88, cur, 0},
        {89, cur, 0},    {96, n, 0},      {98, n, 0},       {104, 23, 0},     {114, n, 32.5},
        {115, n, 32.5},  {116, n, 23.5},  {117, n, 9.5},    {118, 8, 0},      {119, n, 0},
        {124, 105, 0},   {126, n, 1000},  {127, n, 2000},   {128, n, 3000},   {138, i, 50},
        {159, n, 70.0},  {199, marker, 0}, {200, marker, 0}, {201, marker, 0}, {202, marker, 0},
        {203, marker, 0}, {204, marker, 0}, {205, marker, 0}, {206, marker, 0}, {207, marker, 0},
        {208, marker, 0}, {211, i, 0},    {238, 130, 0},    {239, 46, 0},     {265, marker, 0},
        {266, marker, 0}, {267, marker, 0}, {270, marker, 0}, {272, marker, 0}, {284, 210, 0},
        {307, 237, 0},   {318, n, 0.8},   {319, n, 0.825},  {326, skill, 0},  {331, 45, 0},
        {359, 39, 0},    {365, map, 0},   {379, 189, 0},    {382, i, 0},      {383, i, 0},
        {385, i, 0},     {387, i, 0},     {418, skill, 0},  {419, skill, 0},  {444, skill, 0},
        {445, skill, 0}, {447, i, 0},     {448, i, 0},      {449, i, 0},      {483, 51, 0},
        {492, 35, 0},    {493, i, 0},     {502, i, 7},      {503, i, 7},      {515, map, 0},
        {516, map, 0},   {517, map, 0},   {518, map, 0},    {519, map, 0},    {520, map, 0},
    };
    EXPECT_EQ(CfgMappingCount(), sizeof(expected) / sizeof(expected[0]));
    for (const auto& e : expected) {
        const CfgMapping* m = CfgMappingFind(e.id);
        ASSERT_TRUE(m) << e.id;
        EXPECT_EQ(m->contentType, e.type) << e.id;
        EXPECT_EQ(m->defaultNumber, e.def) << e.id;
        EXPECT_TRUE(m->name && *m->name) << e.id;
    }
    for (u32 k = 1; k < CfgMappingCount(); ++k)
        EXPECT_LT(CfgMappingAt(k - 1)->config, CfgMappingAt(k)->config);
    EXPECT_EQ(CfgMappingFind(16), nullptr);
}

std::u16string Wide(const char* s) {
    return Testing::Wide(s);
}

struct CfgFixture : ::testing::Test {
    std::vector<std::u16string> names;
    std::vector<ConfigDef> configs;
    ContentSkillDef skill{};
    CurrencyDef coin{};

    void SetUp() override {
        names.reserve(16);
        configs.reserve(16);
        skill.obj.type = CONTENT_TYPE_SKILL;
        skill.obj.dataId = 77;
        memset(skill.obj.guid, 0x42, 16);
        coin.obj.type = CONTENT_TYPE_CURRENCY;
        coin.obj.dataId = 1;
        memset(coin.obj.guid, 0x43, 16);
    }
    ConfigDef& Add(u32 id, u32 valueType) {
        names.push_back(Wide(CfgMappingFind(id)->name));
        ConfigDef c{};
        c.obj.type = CONTENT_TYPE_CONFIG;
        c.obj.dataId = id;
        c.obj.name = names.back().c_str();
        memset(c.obj.guid, 0x10, 16);
        memcpy(c.obj.guid, &id, 4);
        c.value.type = valueType;
        configs.push_back(c);
        return configs.back();
    }
    void Load() {
        CContentSetWriter w;
        w.Add(CONTENT_TYPE_SKILL, &skill);
        w.Add(CONTENT_TYPE_CURRENCY, &coin);
        for (const ConfigDef& c : configs)
            w.Add(CONTENT_TYPE_CONFIG, &c);
        TArray<u8> image;
        ASSERT_TRUE(w.Write(&image));
        CPackFile* pack = PackFileCreate(0, image.Count(), image.Ptr());
        ASSERT_TRUE(CnContextGet()->LoadSetFromPack(0, pack));
        pack->Release();
    }
};

TEST_F(CfgFixture, ValuesDefaultsAndMismatches) {
    Add(138, CONTENT_TYPE_INTEGER).value.raw = 65;
    Add(114, CONTENT_TYPE_INTEGER).value.raw = 3;  // wrong type: a number is expected
    Load();
    Testing::CLogCapture log;
    const CfgValue* dodge = CfgTableGetValue(138, CONTENT_TYPE_INTEGER);
    ASSERT_TRUE(dodge);
    EXPECT_EQ(dodge->GetInteger(), 65);
    EXPECT_TRUE(CfgTableValueExists(138));
    EXPECT_TRUE(log.TakeUtf8().empty());

    const CfgValue* coins = CfgTableGetValue(114, CONTENT_TYPE_NUMBER);
    ASSERT_TRUE(coins);
    EXPECT_EQ(coins->GetNumber(), 32.5f);
    EXPECT_FALSE(CfgTableValueExists(114));
    EXPECT_EQ(log.TakeUtf8(LOG_ERROR).size(), 1u);

    const CfgValue* weapon = CfgTableGetValue(502, CONTENT_TYPE_INTEGER);  // missing
    ASSERT_TRUE(weapon);
    EXPECT_EQ(weapon->GetInteger(), 7);
    auto lines = log.TakeUtf8(LOG_ERROR);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("CfgTable: Unable to find WeaponSetLevel in content."), 0u) << lines[0];
    EXPECT_FALSE(CfgTableValueExists(502));
    EXPECT_FALSE(CfgTableValueExists(16));
}

TEST_F(CfgFixture, ContentFoundThroughConfigObjectsAndMissing) {
    ConfigDef& direct = Add(15, CONTENT_TYPE_CONTENT_REF);
    memcpy(direct.value.content.guid, skill.obj.guid, 16);
    ConfigDef& target = Add(78, CONTENT_TYPE_CONTENT_REF);
    memcpy(target.value.content.guid, coin.obj.guid, 16);
    // 84 names the configuration object of 78, which names the coin.
    ConfigDef& indirect = Add(84, CONTENT_TYPE_CONTENT_REF);
    memcpy(indirect.value.content.guid, configs[1].obj.guid, 16);
    Add(85, CONTENT_TYPE_CONTENT_REF);  // empty
    Load();
    const void* s = CnContextGet()->GetSkillDef(77);
    const void* c = CnContextGet()->GetCurrencyDef(1);
    ASSERT_TRUE(s && c);
    u32 found = 9;
    EXPECT_EQ(CfgTableGetContent(15, CONTENT_TYPE_SKILL, &found), s);
    EXPECT_EQ(found, 1u);
    EXPECT_EQ(CfgTableGetContent(84, CONTENT_TYPE_CURRENCY, &found), c);
    EXPECT_EQ(found, 1u);
    EXPECT_EQ(CfgTableGetContent(85, CONTENT_TYPE_CURRENCY, &found), nullptr);
    EXPECT_EQ(found, 1u);
    EXPECT_EQ(CfgTableGetValue(15, CONTENT_TYPE_SKILL)->GetContent42(), s);
    EXPECT_EQ(CfgTableGetValue(15, CONTENT_TYPE_SKILL)->GetContent12(), nullptr);
    Testing::CLogCapture log;
    EXPECT_EQ(CfgTableGetContent(365, CONTENT_TYPE_MAP, &found), nullptr);
    EXPECT_EQ(found, 0u);
    auto lines = log.TakeUtf8(LOG_ERROR);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("CfgTable: Unable to find DefaultMap in content."), 0u);
    EXPECT_ASSERT(CfgTableGetContent(365, CONTENT_TYPE_ITEM_DEF, &found),
                  "configMapping.contentType == contentType");
    EXPECT_ASSERT(CfgTableGetContent(16, CONTENT_TYPE_MAP, &found), "configMapping.config == config");
}

TEST(CfgValueGetters, EachTypeAndTheOthers) {
    const u32 types[] = {CONTENT_TYPE_INTEGER, CONTENT_TYPE_NUMBER, CONTENT_TYPE_ENUM,
                         CONTENT_TYPE_INT_PAIR, CONTENT_TYPE_STRING, CONTENT_TYPE_DURATION,
                         CONTENT_TYPE_CONTENT_REF};
    int dummy = 0;
    for (u32 t : types) {
        CfgValue v{};
        v.type = t;
        v.raw = 12;
        v.number = 2.5f;
        v.words[0] = 3;
        v.words[1] = u32(-4);
        v.text = u"abc";
        v.content.object = &dummy;
        EXPECT_EQ(v.GetInteger(), t == CONTENT_TYPE_INTEGER ? 12 : 0);
        EXPECT_EQ(v.GetNumber(), t == CONTENT_TYPE_NUMBER ? 2.5f : 0.0f);
        EXPECT_EQ(v.GetEnum(), t == CONTENT_TYPE_ENUM ? 12 : -1);
        i32 a = 9, b = 9;
        v.GetIntPair(&a, &b);
        EXPECT_EQ(a, t == CONTENT_TYPE_INT_PAIR ? 3 : 0);
        EXPECT_EQ(b, t == CONTENT_TYPE_INT_PAIR ? -4 : 0);
        const CfgString s = v.GetString();
        EXPECT_EQ(s.text, t == CONTENT_TYPE_STRING ? v.text : nullptr);
        EXPECT_EQ(s.length, t == CONTENT_TYPE_STRING ? 3u : 0u);
        EXPECT_EQ(v.GetDuration().words[0], t == CONTENT_TYPE_DURATION ? 3u : 0u);
        EXPECT_EQ(v.GetContent(), t == CONTENT_TYPE_CONTENT_REF ? &dummy : nullptr);
        EXPECT_EQ(v.GetInt64(), 12);
    }
    const struct {
        i64 raw, ms;
    } ms[] = {{1499, 1},     {1500, 2},     {-1500, -2},  {-1499, -1}, {0, 0},
              {499, 0},      {500, 1},      {-500, -1},   {-499, 0},
              {LLONG_MAX, LLONG_MAX / 1000 + 1}, {LLONG_MIN, LLONG_MIN / 1000 - 1}};
    for (const auto& c : ms) {
        CfgValue v{};
        v.raw = c.raw;
        EXPECT_EQ(v.GetMilliseconds(), c.ms) << c.raw;
    }
}

}  // namespace
