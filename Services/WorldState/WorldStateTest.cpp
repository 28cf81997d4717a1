// Services/WorldState/WorldStateTest.cpp
#include "Services/WorldState/WorldState.h"

#include "Core/Basics/Str.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

using std::u16string;

using Testing::Utf8;

// xmllint's verdict on a text.
bool WellFormed(const u16string& text) {
    Testing::CTempDir dir;
    dir.WriteFile("state.xml", Utf8(text));
    const std::string command = "xmllint --noout '" + dir.File("state.xml") + "' 2>/dev/null";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class WorldState : public ::testing::Test {
protected:
    void SetUp() override {
        WorldStateClear();
        WorldStateSetClipboard(nullptr);
    }
    void TearDown() override {
        WorldStateClear();
        WorldStateSetClipboard(nullptr);
    }

    // Every field set, strings holding every character that needs escaping; values chosen to
    // survive "%f" and "%g" exactly.
    static void SetEverything() {
        WorldStateData* data = WorldStateGetData();
        StrCopy(data->Map, u"maps\\<tyria> & \"friends\" 'x'\r\n\tend", WORLD_STATE_MAP_CHARS);
        data->validMask |= WORLD_STATE_MAP;
        data->OcclusionDynamicObjects = 77;
        data->validMask |= WORLD_STATE_OCCLUSION_DYNAMIC_OBJECTS;
        WorldStateSetBufferCapacity(1 << 30);
        WorldStateSetBufferUsed(-5);
        WorldStateSetDrawCalls(1234);
        WorldStateSetFps(60);
        WorldStateSetEffectLights(3);
        WorldStateSetLights(8);
        WorldStateSetMaterials(99);
        WorldStateSetParticles(100000);
        WorldStateSetSubmodels(12);
        WorldStateSetTextureLoadsPending(0);
        WorldStateSetTextureMemory(0x7FFFFFFF);
        WorldStateSetTriangles(-2147483647 - 1);
        WorldStateSetVerticesSoftwareTransformed(42);
        WorldStateSetVideoMemoryTotal(512);
        WorldStateSetCameraPos({1.5f, -2.25f, 1000.5f});
        WorldStateSetCameraFwd({0.0f, 1.0f, -0.125f});
        WorldStateSetPlayerFacing({-1.0f, 0.5f, 0.0f});
        WorldStateSetPlayerPos({12345.5f, -0.0625f, 3e10f});
        WorldStateSetPlayerVelocity({0.25f, 0.0f, -7.0f});
        WorldStateSetMapFloor(-2);
        WorldStateSetMapId(15);
        WorldStateSetMapTimeOfDay(0.75f);
        WorldStateSetMapName(u"Lion's Arch <East>");
        WorldStateSetMapNamespace(u"a&b");
        WorldStateSetMapSector(u"\"Sector\"");
        WorldStateSetMapType(u"Public");
    }
};

TEST_F(WorldState, FormatWritesTheValidFieldsInTableOrder) {
    EXPECT_EQ(u16string(WorldStateFormat(WORLD_STATE_ALL)), u"<WorldState />");
    WorldStateSetMapId(15);
    WorldStateSetFps(60);
    EXPECT_EQ(u16string(WorldStateFormat(WORLD_STATE_ALL)),
              u"<WorldState Fps=\"60\" MapId=\"15\" />");
    EXPECT_EQ(u16string(WorldStateFormat(~WORLD_STATE_FPS)), u"<WorldState MapId=\"15\" />");

    WorldStateClear();
    WorldStateSetMapTimeOfDay(0.5f);
    WorldStateSetCameraPos({1.0f, -2.5f, 3e10f});
    WorldStateSetMapType(u"Pvp");
    EXPECT_EQ(u16string(WorldStateFormat(WORLD_STATE_ALL)),
              u"<WorldState CameraPos=\"1, -2.5, 3e+10\" MapType=\"Pvp\" "
              u"MapTimeOfDay=\"0.500000\" />");
}

TEST_F(WorldState, StringSettersCutAndClear) {
    WorldStateSetMapName(u16string(200, u'n').c_str());
    EXPECT_EQ(u16string(WorldStateGetData()->MapName), u16string(127, u'n'));
    WorldStateSetMapType(u"Public");
    WorldStateSetMapSector(u"North");
    const u32 before = WorldStateGetData()->validMask;
    EXPECT_EQ(before, WORLD_STATE_MAP_NAME | WORLD_STATE_MAP_TYPE | WORLD_STATE_MAP_SECTOR);

    // Empty or null empties that field only, and the text leaves it out.
    WorldStateSetMapType(u"");
    EXPECT_EQ(WorldStateGetData()->MapType[0], 0);
    EXPECT_EQ(u16string(WorldStateGetData()->MapSector), u"North");
    EXPECT_EQ(WorldStateGetData()->validMask, before & ~WORLD_STATE_MAP_TYPE);
    WorldStateSetMapSector(nullptr);
    EXPECT_EQ(WorldStateGetData()->validMask, WORLD_STATE_MAP_NAME);
    EXPECT_EQ(u16string(WorldStateFormat(WORLD_STATE_ALL)),
              u"<WorldState MapName=\"" + u16string(127, u'n') + u"\" />");
}

TEST_F(WorldState, TextRoundTripsEveryField) {
    SetEverything();
    const u16string text = WorldStateFormat(WORLD_STATE_ALL);
    EXPECT_TRUE(WellFormed(text)) << Utf8(text);
    EXPECT_NE(text.find(u"Map=\"maps\\&lt;tyria&gt; &amp; &quot;friends&quot; &apos;x&apos;"),
              u16string::npos);
    WorldStateData parsed;
    std::memset(&parsed, 0xCD, sizeof(parsed));
    WorldStateParse(&parsed, text.c_str());
    EXPECT_EQ(parsed.validMask, WorldStateGetData()->validMask);
    EXPECT_EQ(u16string(parsed.Map), u16string(WorldStateGetData()->Map));
    EXPECT_EQ(u16string(parsed.MapName), u"Lion's Arch <East>");
    EXPECT_EQ(parsed.PlayerPos.z, 3e10f);
    EXPECT_EQ(std::memcmp(&parsed, WorldStateGetData(), sizeof(parsed)), 0);

    // A mask picks fields for the text and so for the parsed record.
    WorldStateParse(&parsed, WorldStateFormat(WORLD_STATE_FPS | WORLD_STATE_PLAYER_POS));
    EXPECT_EQ(parsed.validMask, WORLD_STATE_FPS | WORLD_STATE_PLAYER_POS);
    EXPECT_EQ(parsed.Fps, 60);
    EXPECT_EQ(parsed.PlayerPos.x, 12345.5f);
    EXPECT_EQ(parsed.MapId, 0);
}

TEST_F(WorldState, ParseReadsAttributesByTheirRules) {
    struct Case {
        const wchar* text;
        u32 mask;
        i32 fps, lights, drawCalls;
        Vector3 cameraPos;
        f32 timeOfDay;
        const wchar* mapType;
    } cases[] = {
        // integers detect their base
        {u"<WorldState Fps=\"0x10\" Lights=\"010\" DrawCalls=\"-7\"/>",
         WORLD_STATE_FPS | WORLD_STATE_LIGHTS | WORLD_STATE_DRAW_CALLS, 16, 8, -7, {}, 0, u""},
        // missing vector parts are 0; spaces alone separate too
        {u"<WorldState CameraPos=\"1.5, 2\"/>", WORLD_STATE_CAMERA_POS, 0, 0, 0, {1.5f, 2, 0},
         0, u""},
        {u"<WorldState CameraPos=\"1 2 3 4\" MapTimeOfDay=\"0.25\"/>",
         WORLD_STATE_CAMERA_POS | WORLD_STATE_MAP_TIME_OF_DAY, 0, 0, 0, {1, 2, 3}, 0.25f, u""},
        // the root's name is not checked; unknown attributes are ignored
        {u"<Other MapType=\"Pve\" Bogus=\"1\"/>", WORLD_STATE_MAP_TYPE, 0, 0, 0, {}, 0, u"Pve"},
        // characters beyond 7 bits become "?"
        {u"<WorldState MapType=\"caf\u00E9\u4E2D\"/>", WORLD_STATE_MAP_TYPE, 0, 0, 0, {}, 0,
         u"caf??"},
        // text that is not XML leaves the record zeroed
        {u"Fps=\"60\"", 0, 0, 0, 0, {}, 0, u""},
        {u"<WorldState Fps=\"60\"", 0, 0, 0, 0, {}, 0, u""},
        {u"", 0, 0, 0, 0, {}, 0, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.text));
        WorldStateData data;
        std::memset(&data, 0x5A, sizeof(data));
        WorldStateParse(&data, c.text);
        EXPECT_EQ(data.validMask, c.mask);
        EXPECT_EQ(data.Fps, c.fps);
        EXPECT_EQ(data.Lights, c.lights);
        EXPECT_EQ(data.DrawCalls, c.drawCalls);
        EXPECT_EQ(data.CameraPos.x, c.cameraPos.x);
        EXPECT_EQ(data.CameraPos.y, c.cameraPos.y);
        EXPECT_EQ(data.CameraPos.z, c.cameraPos.z);
        EXPECT_EQ(data.MapTimeOfDay, c.timeOfDay);
        EXPECT_EQ(u16string(data.MapType), c.mapType);
        EXPECT_EQ(data.MapId, 0);
        EXPECT_EQ(data.Map[0], 0);
    }
    WorldStateData data;
    std::memset(&data, 0x5A, sizeof(data));
    WorldStateParse(&data, nullptr);
    EXPECT_EQ(data.validMask, 0u);
    EXPECT_EQ(data.Fps, 0);
}

// Strings that grow when escaped can overflow the text: attributes that do not fit whole are
// left out, and the text stays well-formed.
TEST_F(WorldState, TextThatWouldOverflowDropsWholeAttributes) {
    WorldStateData* data = WorldStateGetData();
    for (u32 i = 0; i < WORLD_STATE_MAP_CHARS - 1; ++i)
        data->Map[i] = u'&';  // 5 characters each once escaped
    data->validMask |= WORLD_STATE_MAP;
    WorldStateSetMapName(u16string(127, u'"').c_str());
    WorldStateSetMapNamespace(u"ns");
    WorldStateSetMapId(15);
    const u16string text = WorldStateFormat(WORLD_STATE_ALL);
    EXPECT_LT(text.size(), WORLD_STATE_TEXT_CHARS);
    EXPECT_EQ(text.substr(text.size() - 2), u"/>");
    EXPECT_TRUE(WellFormed(text));
    WorldStateData parsed;
    WorldStateParse(&parsed, text.c_str());
    EXPECT_EQ(parsed.validMask, WORLD_STATE_MAP | WORLD_STATE_MAP_NAMESPACE | WORLD_STATE_MAP_ID);
    EXPECT_EQ(u16string(parsed.Map), u16string(WORLD_STATE_MAP_CHARS - 1, u'&'));
    EXPECT_EQ(u16string(parsed.MapNamespace), u"ns");
    EXPECT_EQ(parsed.MapId, 15);
}

TEST_F(WorldState, ClipboardRoundTripsEveryField) {
    SetEverything();
    EXPECT_TRUE(WorldStateCopyToClipboard(WORLD_STATE_ALL));
    WorldStateData pasted;
    WorldStatePaste(&pasted);
    EXPECT_EQ(std::memcmp(&pasted, WorldStateGetData(), sizeof(pasted)), 0);

    // An installed clipboard gets the text; a refusal is reported.
    struct CFake final : IWorldStateClipboard {
        u16string text;
        bool accept = true;
        u32 askedChars = 0;
        bool SetText(const wchar* t) override {
            text = t;
            return accept;
        }
        void GetText(u32 maxChars, TArray<wchar>* out) override {
            askedChars = maxChars;
            out->Add(text.c_str(), u32(std::min<size_t>(text.size(), maxChars - 1)));
            out->Add(wchar(0));
        }
    } fake;
    WorldStateSetClipboard(&fake);
    EXPECT_EQ(WorldStateGetClipboard(), &fake);
    EXPECT_TRUE(WorldStateCopyToClipboard(WORLD_STATE_FPS));
    EXPECT_EQ(fake.text, u"<WorldState Fps=\"60\" />");
    fake.accept = false;
    EXPECT_FALSE(WorldStateCopyToClipboard(WORLD_STATE_FPS));
    WorldStatePaste(&pasted);
    EXPECT_EQ(fake.askedChars, WORLD_STATE_TEXT_CHARS);
    EXPECT_EQ(pasted.validMask, WORLD_STATE_FPS);
    WorldStateSetClipboard(nullptr);
    EXPECT_NE(WorldStateGetClipboard(), &fake);
}

// The stand-in hands out at most 2,047 characters: a longer text is cut before parsing.
TEST_F(WorldState, PasteCutsLongTextBeforeParsing) {
    for (u32 length : {WORLD_STATE_TEXT_CHARS - 1, WORLD_STATE_TEXT_CHARS}) {
        SCOPED_TRACE(length);
        const u16string head = u"<WorldState Fps=\"60\"";
        const u16string text = head + u16string(length - head.size() - 2, u' ') + u"/>";
        ASSERT_EQ(text.size(), length);
        EXPECT_TRUE(WorldStateGetClipboard()->SetText(text.c_str()));
        WorldStateData pasted;
        WorldStatePaste(&pasted);
        const bool whole = length < WORLD_STATE_TEXT_CHARS;
        EXPECT_EQ(pasted.Fps, whole ? 60 : 0);
        EXPECT_EQ(pasted.validMask, whole ? u32(WORLD_STATE_FPS) : 0u);
    }
    EXPECT_ASSERT(WorldStatePaste(nullptr), "data != NULL");
}

}  // namespace
