// Game/Param/ParamTest.cpp
#include "Game/Param/Param.h"

#include "Core/Basics/Str.h"
#include "Game/Param/Testing/ParamTesting.h"
#include "Services/Cmd/Cmd.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using std::string;
using std::u16string;

using Testing::Utf8;
using Testing::Wide;

class ParamTest : public ::testing::Test {
protected:
    void SetUp() override { ParamReset(); }
    void TearDown() override {
        ParamReset();
        CmdSetProcessCommandLine(nullptr);
    }
    static void Parse(const string& arguments) {
        CmdSetProcessCommandLine(Wide("Ov2.exe " + arguments).c_str());
        ParamParseCommandLine();
    }
};

enum EKind { KFLAG, KSTRING, KVALUE };
struct SSwitchCase {
    const char* name;
    u32 id;
    EKind kind;
};

// Every switch the callers name, with the id they read it by.
constexpr SSwitchCase s_switchCases[] = {
    {"allowinstall", 1, KFLAG},      {"analyze", 2, KFLAG},
    {"analyzeFull", 3, KFLAG},       {"autologin", 4, KFLAG},
    {"zovu", 6, KFLAG},              {"copydat", 7, KFLAG},
    {"cuda", 8, KFLAG},              {"demo", 9, KFLAG},
    {"diag", 13, KFLAG},             {"dvdInstall", 14, KFLAG},
    {"dx9single", 15, KFLAG},        {"forwardrenderer", 16, KFLAG},
    {"exit", 17, KFLAG},             {"image", 18, KFLAG},
    {"isrelaunch", 19, KFLAG},       {"localdat", 20, KFLAG},
    {"log", 21, KFLAG},              {"maploadinfo", 22, KFLAG},
    {"multi", 23, KFLAG},            {"nodelta", 25, KFLAG},
    {"nomusic", 26, KFLAG},          {"nopatchui", 27, KFLAG},
    {"nopatch", 28, KFLAG},          {"nosound", 29, KFLAG},
    {"noui", 30, KFLAG},             {"novoice", 31, KFLAG},
    {"perf", 32, KFLAG},             {"mce", 34, KFLAG},
    {"repair", 35, KFLAG},           {"shareArchive", 36, KFLAG},
    {"uispanallmonitors", 37, KFLAG},{"uninstall", 38, KFLAG},
    {"uninstallSilent", 39, KFLAG},  {"useOldFov", 40, KFLAG},
    {"verify", 41, KFLAG},           {"webdisablecache", 42, KFLAG},
    {"windowed", 43, KFLAG},         {"coherentweb", 92, KFLAG},
    {"assetsrv", 102, KSTRING},      {"audio", 103, KSTRING},
    {"authsrv", 104, KSTRING},       {"cinema", 107, KSTRING},
    {"dat", 109, KSTRING},           {"email", 110, KSTRING},
    {"lang", 111, KSTRING},          {"defaultLang", 112, KSTRING},
    {"password", 114, KSTRING},      {"portal", 115, KSTRING},
    {"portalalias", 116, KSTRING},   {"umbra", 119, KSTRING},
    {"provider", 121, KSTRING},      {"userid", 122, KSTRING},
    {"token", 123, KSTRING},         {"tokenpassword", 124, KSTRING},
    {"defaultcharname", 125, KSTRING},
    {"fps", 138, KVALUE},            {"mapviewdist", 139, KVALUE},
    {"clientPort", 140, KVALUE},
};

// Ids whose parameter is not at its initial value.
std::vector<u32> SetIds() {
    std::vector<u32> ids;
    for (u32 id = PARAM_FLAG_FIRST; id < PARAM_FLAG_TERM; ++id)
        if (ParamGetFlag(id))
            ids.push_back(id);
    ParamUnprotect(0);
    for (u32 id = PARAM_STRING_FIRST; id < PARAM_STRING_TERM; ++id)
        if (ParamGetString(id)[0])
            ids.push_back(id);
    ParamProtect();
    for (u32 id = PARAM_VALUE_FIRST; id < PARAM_VALUE_TERM; ++id)
        if (ParamGetValue(id))
            ids.push_back(id);
    return ids;
}

TEST_F(ParamTest, EachSwitchSetsItsOwnIdOnly) {
    u32 count = 0;
    const ParamSwitch* table = ParamGetSwitches(&count);
    ASSERT_EQ(count, std::size(s_switchCases)) << "a switch without a case in this table";
    for (const SSwitchCase& c : s_switchCases) {
        SCOPED_TRACE(c.name);
        bool listed = false;
        for (u32 i = 0; i < count; ++i)
            listed |= Utf8(table[i].name) == c.name && table[i].id == c.id;
        EXPECT_TRUE(listed);

        // Written in capitals with "/" and ":" to go through the parser's other spellings too.
        string upper = c.name;
        for (char& ch : upper)
            ch = char(toupper(ch));
        const string arg = c.kind == KFLAG ? "/" + upper : "-" + upper + ":" + "77";
        Parse("-" + string(c.name) + (c.kind == KFLAG ? "" : " 77"));
        EXPECT_EQ(SetIds(), std::vector<u32>{c.id});
        Parse(arg);
        ASSERT_EQ(SetIds(), std::vector<u32>{c.id});
        if (c.kind == KFLAG) {
            EXPECT_EQ(ParamGetFlag(c.id), 1u);
        } else if (c.kind == KVALUE) {
            EXPECT_EQ(ParamGetValue(c.id), 77u);
        } else {
            ParamUnprotect(0);
            EXPECT_EQ(Utf8(ParamGetString(c.id)), "77");
            ParamProtect();
        }
    }
}

TEST_F(ParamTest, ParseReadsAWholeLineAndReplacesTheLastParse) {
    Parse("-windowed -nomusicnosound -fps=0x19 -lang 2 -assetsrv \"my host\" -nopatchui -zovu-");
    EXPECT_EQ(ParamGetFlag(PARAM_FLAG_WINDOWED), 1u);
    EXPECT_EQ(ParamGetFlag(PARAM_FLAG_NO_MUSIC), 1u);
    EXPECT_EQ(ParamGetFlag(PARAM_FLAG_NO_SOUND), 1u);
    EXPECT_EQ(ParamGetFlag(PARAM_FLAG_NO_PATCH_UI), 1u);
    EXPECT_EQ(ParamGetFlag(PARAM_FLAG_NO_PATCH), 0u);  // a longer name is not its prefix
    EXPECT_EQ(ParamGetFlag(PARAM_FLAG_REGIONAL), 0u);
    EXPECT_EQ(ParamGetValue(PARAM_VALUE_FPS), 25u);
    EXPECT_EQ(Utf8(ParamGetString(PARAM_STRING_LANG)), "2");
    EXPECT_EQ(Utf8(ParamGetString(PARAM_STRING_ASSET_SRV)), "my host");

    // Unknown switches and stray arguments do not stop the parse.
    Parse("-nosuchswitch stray -verify");
    EXPECT_EQ(SetIds(), std::vector<u32>{PARAM_FLAG_VERIFY});
}

TEST_F(ParamTest, StringValuesAreCutToTheBufferWithoutSplittingAPair) {
    const string exact(255, 'a');
    Parse("-email " + exact + "bcd");
    EXPECT_EQ(Utf8(ParamGetString(PARAM_STRING_EMAIL)), exact);

    // 254 letters then a pair: the pair would need characters 255 and 256, so it is dropped.
    const string pair = "\xF0\x9F\x98\x80";  // U+1F600
    Parse("-email " + string(254, 'a') + pair);
    const wchar* value = ParamGetString(PARAM_STRING_EMAIL);
    EXPECT_EQ(StrLen(value), 254u);
    Parse("-email " + string(253, 'a') + pair);
    EXPECT_EQ(u16string(ParamGetString(PARAM_STRING_EMAIL)), Wide(string(253, 'a') + pair));
}

TEST_F(ParamTest, IdsOutsideTheirRangeAssert) {
    EXPECT_ASSERT(ParamGetFlag(PARAM_FLAG_TERM),
                  "MathInRangeFirstTerm(paramFlag, PARAM_FLAG_FIRST, PARAM_FLAG_TERM)");
    EXPECT_ASSERT(ParamSetFlag(PARAM_STRING_FIRST, 1),
                  "MathInRangeFirstTerm(paramFlag, PARAM_FLAG_FIRST, PARAM_FLAG_TERM)");
    EXPECT_ASSERT(ParamGetString(PARAM_FLAG_TERM - 1),
                  "MathInRangeFirstTerm(paramString, PARAM_STRING_FIRST, PARAM_STRING_TERM)");
    EXPECT_ASSERT(ParamGetString(PARAM_STRING_TERM),
                  "MathInRangeFirstTerm(paramString, PARAM_STRING_FIRST, PARAM_STRING_TERM)");
    EXPECT_ASSERT(ParamGetValue(PARAM_STRING_TERM - 1),
                  "MathInRangeFirstTerm(paramValue, PARAM_VALUE_FIRST, PARAM_VALUE_TERM)");
    EXPECT_ASSERT(ParamGetValue(PARAM_VALUE_TERM),
                  "MathInRangeFirstTerm(paramValue, PARAM_VALUE_FIRST, PARAM_VALUE_TERM)");
    EXPECT_ASSERT(ParamUnprotect(1), "index < PARAM_PROTECTED");
    // The boundaries themselves are fine, and flags without a switch can be set by tools.
    ParamSetFlag(PARAM_FLAG_TERM - 1, 1);
    EXPECT_EQ(ParamGetFlag(PARAM_FLAG_TERM - 1), 1u);
    EXPECT_EQ(ParamGetValue(PARAM_VALUE_TERM - 1), 0u);
    EXPECT_STREQ(Utf8(ParamGetString(PARAM_STRING_FIRST)).c_str(), "");
}

bool Contains(const void* block, size_t bytes, const u16string& text) {
    const size_t need = text.size() * sizeof(wchar);
    for (size_t i = 0; i + need <= bytes; ++i)
        if (!memcmp(static_cast<const u8*>(block) + i, text.data(), need))
            return true;
    return false;
}

TEST_F(ParamTest, PasswordIsEncipheredExceptBetweenUnprotectAndProtect) {
    Parse("-password Sesame42 -email user@example.com");
    EXPECT_EQ(Utf8(ParamGetString(PARAM_STRING_PASSWORD)), "");  // protected from the parse on
    EXPECT_EQ(Utf8(ParamGetString(PARAM_STRING_EMAIL)), "user@example.com");

    ParamUnprotect(0);
    const wchar* clear = ParamGetString(PARAM_STRING_PASSWORD);
    EXPECT_EQ(Utf8(clear), "Sesame42");
    ParamUnprotect(0);  // a second unprotect must not encipher again
    EXPECT_EQ(Utf8(ParamGetString(PARAM_STRING_PASSWORD)), "Sesame42");

    // The buffer that held it holds neither the text nor the zeros after it in the clear.
    const u32 bytes = PARAM_STRING_CHARS * sizeof(wchar);
    ParamProtect();
    ParamProtect();  // a second protect must not decipher
    EXPECT_FALSE(Contains(clear, bytes, u"Sesame42"));
    EXPECT_FALSE(Contains(clear, bytes, u"Sesa"));
    u32 zeroChars = 0;
    for (u32 i = 0; i < PARAM_STRING_CHARS; ++i)
        zeroChars += clear[i] == 0;
    EXPECT_LT(zeroChars, 8u) << "the key looks empty";
    EXPECT_EQ(Utf8(ParamGetString(PARAM_STRING_PASSWORD)), "");

    ParamUnprotect(0);
    EXPECT_EQ(Utf8(ParamGetString(PARAM_STRING_PASSWORD)), "Sesame42");
    ParamProtect();
    // The command line no longer shows it.
    EXPECT_EQ(Utf8(CmdGetProcessCommandLine()), "Ov2.exe -password ******** -email user@example.com");
}

struct SHideCase {
    const char* line;      // arguments after the program path
    const char* expected;  // the same after hiding
};

// Every spelling the parser takes for the password's value, and look-alikes it must not touch.
constexpr SHideCase s_hideCases[] = {
    {"-password secret -windowed", "-password ****** -windowed"},
    {"-password=secret", "-password=******"},
    {"/PASSWORD:secret", "/PASSWORD:******"},
    {"-passwordsecret", "-password******"},
    {"-passwordab-lang=2", "-password**-lang=2"},        // the rest of the token is not its value
    {"-password \"my secret\" -log", "-password \"*********\" -log"},
    {"\"-password=a b\"", "\"-password=***\""},
    {"-nosoundpassword=abc", "-nosoundpassword=***"},    // joined after a flag
    {"-nosound-password abc", "-nosound-password ***"},
    {"-windowed-nomusicpassword:correct-horse-battery-staple",  // "-" inside the value
     "-windowed-nomusicpassword:****************************"},
    {"-password a -password bb", "-password * -password **"},
    {"-email secret -password secret", "-email secret -password ******"},
    {"-lang -password secret", "-lang -password secret"},  // "-password" is lang's value
    {"-tokenpassword secret -token x", "-tokenpassword secret -token x"},
    {"-password", "-password"},
    {"-password= -log", "-password= -log"},
    {"-log # -password secret", "-log # -password secret"},
    {"password secret", "password secret"},
};

TEST_F(ParamTest, HidingOverwritesOnlyThePasswordValue) {
    for (const SHideCase& c : s_hideCases) {
        SCOPED_TRACE(c.line);
        CmdSetProcessCommandLine(Wide(string("C:\\-password\\Ov2.exe ") + c.line).c_str());
        ParamHidePasswordValue();
        EXPECT_EQ(Utf8(CmdGetProcessCommandLine()), string("C:\\-password\\Ov2.exe ") + c.expected);
    }
}

TEST_F(ParamTest, HidingFollowsAResponseFileThatLeavesThePasswordWaiting) {
    Testing::CTempDir dir;
    dir.WriteFile("args.txt", "-windowed -password");
    const string path = dir.File("args.txt");
    CmdSetProcessCommandLine(Wide("Ov2.exe @" + path + " secret -log").c_str());
    ParamParseCommandLine();
    ParamProtect();
    EXPECT_EQ(Utf8(CmdGetProcessCommandLine()), "Ov2.exe @" + path + " ****** -log");
    EXPECT_EQ(ParamGetFlag(PARAM_FLAG_WINDOWED), 1u);
    EXPECT_EQ(ParamGetFlag(PARAM_FLAG_LOG), 1u);
    ParamUnprotect(0);
    EXPECT_EQ(Utf8(ParamGetString(PARAM_STRING_PASSWORD)), "secret");
}

}  // namespace
