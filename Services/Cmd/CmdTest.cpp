// Services/Cmd/CmdTest.cpp
#include "Services/Cmd/Cmd.h"

#include "Core/Basics/Str.h"
#include "Services/Cmd/CmdFile.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using std::string;
using std::u16string;

using Testing::Utf8;
using Testing::Wide;

// What the callbacks saw.
struct SCapture {
    bool acceptExtra = false;
    std::vector<string> errors;  // "code:message|name|value"
    std::vector<string> extra;
    std::vector<string> rest;
};

void OnRest(const wchar* text, void* user) {
    static_cast<SCapture*>(user)->rest.push_back(Utf8(text));
}

bool OnExtra(const wchar* token, void* user) {
    SCapture* capture = static_cast<SCapture*>(user);
    capture->extra.push_back(Utf8(token));
    return capture->acceptExtra;
}

void OnError(const wchar* message, u32 code, const wchar* name, const wchar* value, void* user) {
    static_cast<SCapture*>(user)->errors.push_back(
        std::to_string(code) + ":" + Utf8(message) + "|" + (name ? Utf8(name) : "-") + "|" +
        (value ? Utf8(value) : "-"));
}

string Join(const std::vector<string>& parts) {
    string out;
    for (const string& part : parts)
        out += (out.empty() ? "" : "; ") + part;
    return out;
}

constexpr u32 FLAG = CMD_KIND_SWITCH | CmdType(CMD_ARG_FLAG);

// The switches most cases use.
const CmdDef s_switches[] = {
    {FLAG, u"a", 1},
    {FLAG, u"b", 2},
    {FLAG, u"nosound", 3},
    {FLAG, u"nomusic", 4},
    {FLAG | CMD_FLAG_DEFAULT_ON, u"quiet", 5},
    {CMD_KIND_SWITCH | CmdType(CMD_ARG_UNSIGNED), u"fps", 6},
    {CMD_KIND_SWITCH | CmdType(CMD_ARG_INT), u"lang", 7},
    {CMD_KIND_SWITCH | CmdType(CMD_ARG_FLOAT), u"scale", 8},
    {CMD_KIND_SWITCH | CmdType(CMD_ARG_STRING), u"name", 9},
    {FLAG | CMD_FLAG_CASE_SENSITIVE, u"Z", 10},
    {FLAG, u"v", 11},
    {FLAG, u"verbose", 12},
};

// Positional arguments: the optional one is defined first, yet the required one comes first.
const CmdDef s_positionals[] = {
    {CMD_KIND_OPTIONAL | CmdType(CMD_ARG_INT), nullptr, 2},
    {CMD_KIND_REQUIRED | CmdType(CMD_ARG_STRING), nullptr, 1},
    {FLAG, u"a", 3},
};

// Every given argument in definition order, as name=value ("#id" for positional ones).
string Given(const ICmd* cmd, u32 count, const CmdDef* defs) {
    string out;
    for (u32 i = 0; i < count; ++i) {
        const u32 id = defs[i].id;
        if (!cmd->IsGiven(id))
            continue;
        string value;
        char number[32];
        switch ((defs[i].flags & CMD_TYPE_MASK) >> CMD_TYPE_SHIFT) {
        case CMD_ARG_FLAG:
            value = cmd->GetFlag(id) ? "1" : "0";
            break;
        case CMD_ARG_FLOAT:
            std::snprintf(number, sizeof(number), "%g", double(cmd->GetFloat(id)));
            value = number;
            break;
        case CMD_ARG_INT:
            value = std::to_string(cmd->GetInt(id));
            break;
        case CMD_ARG_STRING:
            value = Utf8(cmd->GetString(id));
            break;
        case CMD_ARG_UNSIGNED:
            value = std::to_string(cmd->GetUnsigned(id));
            break;
        }
        const string name = defs[i].name ? Utf8(defs[i].name) : "#" + std::to_string(id);
        out += (out.empty() ? "" : " ") + name + "=" + value;
    }
    return out;
}

struct SParseCase {
    const char16_t* text;
    const char* given;
    const char* errors;
    bool result;
};

void RunCases(u32 count, const CmdDef* defs, const std::vector<SParseCase>& cases) {
    for (const SParseCase& c : cases) {
        SCOPED_TRACE(Utf8(c.text));
        ICmd* cmd = nullptr;
        CmdCreate(count, defs, &cmd);
        ASSERT_NE(cmd, nullptr);
        SCapture capture;
        EXPECT_EQ(cmd->Parse(OnRest, OnExtra, OnError, c.text, &capture), c.result);
        EXPECT_EQ(Given(cmd, count, defs), c.given);
        EXPECT_EQ(Join(capture.errors), c.errors);
        cmd->Release();
    }
}

TEST(Cmd, SwitchSyntax) {
    RunCases(arrsize(s_switches), s_switches, {
        {u"", "", "", true},
        // Signs after a flag set it; a "-" that follows a flag is its sign, not a new switch.
        {u"-a-b", "a=0 b=1", "", true},
        {u"-a+ /b-", "a=1 b=0", "", true},
        {u"-nosound+", "nosound=1", "", true},
        {u"-nosound-nomusic", "nosound=0 nomusic=1", "", true},
        {u"-quiet", "quiet=0", "", true},
        {u"-quiet+", "quiet=1", "", true},
        // Values: after "=" or ":", in the next token, or straight after the name.
        {u"-fps 60", "fps=60", "", true},
        {u"-lang:2", "lang=2", "", true},
        {u"-lang=2", "lang=2", "", true},
        {u"/lang 2", "lang=2", "", true},
        {u"-fps30", "fps=30", "", true},
        {u"-lang0x10", "lang=16", "", true},
        {u"-lang=010", "lang=8", "", true},
        {u"-lang=-5", "lang=-5", "", true},
        {u"-lang -5", "lang=-5", "", true},
        {u"-lang:", "lang=0", "", true},
        {u"-scale=1.5", "scale=1.5", "", true},
        {u"-name=x=y", "name=x=y", "", true},
        {u"-name \"a b\"", "name=a b", "", true},
        {u"-name \"\"", "name=", "", true},
        // The quote ends the token: the value is empty and "a b" is a token of its own.
        {u"-name=\"a b\"", "name=", "4:Too many arguments: a b|a b|-", false},
        {u"\"-a\"", "a=1", "", true},
        {u"-a\t-b\r\n-nosound\x1A-nomusic", "a=1 b=1 nosound=1 nomusic=1", "", true},
        // A number keeps what it could read; a bad value fails nothing.
        {u"-fps 6x", "fps=6", "2:Argument fps invalid value: 6x|fps|6x", true},
        {u"-scale=abc", "scale=0", "2:Argument scale invalid value: abc|scale|abc", true},
        {u"-a=yes", "a=0", "2:Argument a invalid value: yes|a|yes", true},
        // A switch waiting for its value at the end keeps its value and is not given.
        {u"-fps", "", "", true},
        {u"-a -fps", "a=1", "", true},
        // Joined flags, the next name may drop the part it shares with the one before.
        {u"-ab", "a=1 b=1", "", true},
        {u"-nomusicsound", "nosound=1 nomusic=1", "", true},
        {u"-vverbose", "v=1 verbose=1", "", true},
        {u"-verbose", "verbose=1", "", true},
        {u"-nomusicx", "nomusic=1", "0:Invalid argument: x|x|-", false},
        // Case: ignored unless the definition says otherwise.
        {u"-NOSOUND", "nosound=1", "", true},
        {u"-Z", "Z=1", "", true},
        {u"-z", "", "0:Invalid argument: z|z|-", false},
        // Unknown switches fail their token; the last token decides.
        {u"-nosuchswitch", "", "0:Invalid argument: nosuchswitch|nosuchswitch|-", false},
        {u"-xyz -a", "a=1", "0:Invalid argument: xyz|xyz|-", true},
        {u"-a -xyz", "a=1", "0:Invalid argument: xyz|xyz|-", false},
        {u"-", "", "", true},
    });
}

// The message is sized by the text it quotes no further than a few thousand characters: a token
// of a large response file would otherwise ask the allocator for its own size twice over. The
// callback still gets the whole name and value.
TEST(Cmd, MessagesAreCutButNamesAndValuesComeWhole) {
    const u16string token(100000, u'x');
    for (const u16string& text : {token, u"-" + token, u"-fps " + token}) {
        ICmd* cmd = nullptr;
        CmdCreate(arrsize(s_switches), s_switches, &cmd);
        ASSERT_NE(cmd, nullptr);
        SCapture capture;
        cmd->Parse(nullptr, nullptr, OnError, text.c_str(), &capture);
        ASSERT_EQ(capture.errors.size(), 1u);
        const string& error = capture.errors[0];
        const size_t bar = error.find('|');
        EXPECT_EQ(bar, 2 + 4095u) << error.substr(0, 40);  // "n:" and 4,095 characters
        EXPECT_NE(error.find("|" + Utf8(token)), string::npos);
        cmd->Release();
    }
}

TEST(Cmd, PositionalArguments) {
    RunCases(arrsize(s_positionals), s_positionals, {
        {u"in.txt 3", "#2=3 #1=in.txt", "", true},
        {u"in.txt", "#1=in.txt", "", true},
        {u"\"\"", "#1=", "", true},
        {u"\"my file.txt\" -a", "#1=my file.txt a=1", "", true},
        {u"", "", "3:Too few arguments|-|-", false},
        {u"-a", "a=1", "3:Too few arguments|-|-", false},
        {u"in.txt 3 extra", "#2=3 #1=in.txt", "4:Too many arguments: extra|extra|-", false},
        {u"in.txt 3 extra -a", "#2=3 #1=in.txt a=1", "4:Too many arguments: extra|extra|-", true},
        {u"in.txt x", "#2=0 #1=in.txt", "2:Argument (null) invalid value: x|-|x", true},
        // "#" hands the rest on: the required argument never comes.
        {u"# in.txt", "", "3:Too few arguments|-|-", false},
        // A failed token last, with the required argument missing too: one report per fault.
        {u"-xyz", "", "0:Invalid argument: xyz|xyz|-", false},
    });
}

TEST(Cmd, ExtraArgumentsGoToTheCallback) {
    ICmd* cmd = nullptr;
    CmdCreate(arrsize(s_positionals), s_positionals, &cmd);
    SCapture capture;
    capture.acceptExtra = true;
    // An accepted extra token leaves the result of the one before it.
    EXPECT_TRUE(cmd->Parse(nullptr, OnExtra, OnError, u"in.txt 3 x y", &capture));
    EXPECT_EQ(Join(capture.extra), "x; y");
    EXPECT_EQ(Join(capture.errors), "");
    EXPECT_FALSE(cmd->Parse(nullptr, OnExtra, OnError, u"in.txt 3 -xyz z", &capture));
    // Without an error callback the result still tells.
    EXPECT_FALSE(cmd->Parse(nullptr, nullptr, nullptr, u"in.txt 3 x", nullptr));
    cmd->Release();
}

TEST(Cmd, HashHandsOverTheRestOfTheLine) {
    struct SCase {
        const char16_t* text;
        const char* given;
        const char* rest;
        const char* errors;
    } cases[] = {
        {u"-a # -b rest  of line ", "a=1", "-b rest  of line ", ""},
        {u"-a #   \t\r\n x", "a=1", "x", ""},
        {u"#", "", "", ""},
        {u"\"#\" -a", "", "-a", ""},
        // Only a lone "#" counts: "#-b" is a positional token.
        {u"-a #-b", "a=1", "", "4:Too many arguments: #-b|#-b|-"},
        // A switch waiting for its value takes the "#" itself.
        {u"-name # -a", "a=1 name=#", "", ""},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(Utf8(c.text));
        ICmd* cmd = nullptr;
        CmdCreate(arrsize(s_switches), s_switches, &cmd);
        SCapture capture;
        cmd->Parse(OnRest, nullptr, OnError, c.text, &capture);
        EXPECT_EQ(Given(cmd, arrsize(s_switches), s_switches), c.given);
        EXPECT_EQ(Join(capture.rest), c.rest);
        EXPECT_EQ(Join(capture.errors), c.errors);
        cmd->Release();
    }
    // Without the callback the parse just stops.
    ICmd* cmd = nullptr;
    CmdCreate(arrsize(s_switches), s_switches, &cmd);
    EXPECT_TRUE(cmd->Parse(nullptr, nullptr, nullptr, u"# -a", nullptr));
    EXPECT_FALSE(cmd->IsGiven(u"a"));
    cmd->Release();
}

TEST(Cmd, ValuesAccumulateAndGettersFindArguments) {
    ICmd* cmd = nullptr;
    CmdCreate(arrsize(s_switches), s_switches, &cmd);
    // Before any parse: defaults, nothing given, strings empty but never null.
    EXPECT_FALSE(cmd->GetFlag(1u));
    EXPECT_TRUE(cmd->GetFlag(u"quiet"));
    ASSERT_NE(cmd->GetString(9u), nullptr);
    EXPECT_EQ(u16string(cmd->GetString(u"name")), u"");
    EXPECT_FALSE(cmd->IsGiven(u"quiet"));

    EXPECT_TRUE(cmd->Parse(nullptr, nullptr, nullptr, u"-fps 30 -name first -scale 2.5", nullptr));
    EXPECT_TRUE(cmd->Parse(nullptr, nullptr, nullptr, u"-a -name second -lang -7", nullptr));
    EXPECT_EQ(cmd->GetUnsigned(u"fps"), 30u);
    EXPECT_EQ(cmd->GetUnsigned(6u), 30u);
    EXPECT_TRUE(cmd->IsGiven(u"fps"));
    EXPECT_TRUE(cmd->GetFlag(u"A"));
    EXPECT_EQ(cmd->GetInt(7u), -7);
    EXPECT_EQ(cmd->GetFloat(u"scale"), 2.5f);
    EXPECT_EQ(u16string(cmd->GetString(9u)), u"second");
    // By name, the longest defined name that begins the text.
    EXPECT_FALSE(cmd->IsGiven(u"verbosely"));
    EXPECT_TRUE(cmd->Parse(nullptr, nullptr, nullptr, u"-verbose", nullptr));
    EXPECT_TRUE(cmd->IsGiven(u"verbosely"));
    EXPECT_FALSE(cmd->IsGiven(u"v"));
    // The stored value is read without regard to its type.
    EXPECT_EQ(cmd->GetUnsigned(u"scale"), 0x40200000u);

    // An argument that has no definition is the caller's error.
    EXPECT_ASSERT(cmd->GetInt(99u), "argument defined");
    EXPECT_ASSERT(cmd->GetFlag(u"nothing"), "argument defined");
    EXPECT_ASSERT(cmd->GetString(u""), "argument defined");

    cmd->AddRef();
    EXPECT_EQ(cmd->GetRefCount(), 2u);
    cmd->Release();
    EXPECT_EQ(cmd->GetRefCount(), 1u);
    cmd->Release();
}

TEST(Cmd, IdsBeyondTheIndexAreFoundBySearch) {
    // Ids above twice the count miss the index; ids sharing its slots must not be confused.
    const CmdDef defs[] = {
        {CMD_KIND_SWITCH | CmdType(CMD_ARG_INT), u"x", 1000},
        {CMD_KIND_SWITCH | CmdType(CMD_ARG_INT), u"y", 0},
        {CMD_KIND_SWITCH | CmdType(CMD_ARG_INT), u"z", 3},
    };
    ICmd* cmd = nullptr;
    CmdCreate(arrsize(defs), defs, &cmd);
    EXPECT_TRUE(cmd->Parse(nullptr, nullptr, nullptr, u"-x 1 -y 2 -z 3", nullptr));
    EXPECT_EQ(cmd->GetInt(1000u), 1);
    EXPECT_EQ(cmd->GetInt(0u), 2);
    EXPECT_EQ(cmd->GetInt(3u), 3);
    EXPECT_ASSERT(cmd->GetInt(2u), "argument defined");
    cmd->Release();
}

TEST(Cmd, NamesEqualIgnoringCase) {
    // Equal matches: the later definition wins, unless the name is the whole word.
    const CmdDef defs[] = {
        {CMD_KIND_SWITCH | CmdType(CMD_ARG_INT), u"x", 1},
        {CMD_KIND_SWITCH | CmdType(CMD_ARG_INT), u"X", 2},
    };
    RunCases(arrsize(defs), defs, {
        {u"-x5", "X=5", "", true},
        {u"-X5", "X=5", "", true},
        {u"-x 7", "x=7", "", true},
        {u"-X=7", "x=7", "", true},
    });
}

TEST(Cmd, CreateRejectsBrokenDefinitions) {
    ICmd* cmd = reinterpret_cast<ICmd*>(1);
    const CmdDef named[] = {{FLAG, u"a", 1}, {CMD_KIND_REQUIRED, u"file", 2}};
    EXPECT_ASSERT(CmdCreate(arrsize(named), named, &cmd), "flagged || !def[loop].name");
    EXPECT_EQ(cmd, nullptr);
    const CmdDef badType[] = {{CMD_KIND_SWITCH | CmdType(5), u"a", 1}};
    EXPECT_ASSERT(CmdCreate(arrsize(badType), badType, &cmd),
                  "No valid case for switch variable 'argType'");
    EXPECT_EQ(cmd, nullptr);

    // No definitions: a parser all the same, with nothing to give tokens to. A switch without a
    // name never matches.
    const CmdDef unnamed[] = {{FLAG, nullptr, 1}, {FLAG, u"", 2}};
    CmdCreate(arrsize(unnamed), unnamed, &cmd);
    SCapture capture;
    EXPECT_FALSE(cmd->Parse(nullptr, nullptr, OnError, u"- x", &capture));
    EXPECT_EQ(Join(capture.errors), "4:Too many arguments: x|x|-");
    EXPECT_FALSE(cmd->Parse(nullptr, nullptr, OnError, u"-a", &capture));
    cmd->Release();
    CmdCreate(0, nullptr, &cmd);
    EXPECT_TRUE(cmd->Parse(nullptr, nullptr, nullptr, u"", nullptr));
    cmd->Release();
}

// ---------------------------------------------------------------------------------------------
// Response files

class CmdFile : public ::testing::Test {
protected:
    // The system path of a file in the temporary folder.
    u16string PathOf(const string& name) const { return m_dir.SystemPath() + u"\\" + Wide(name); }

    // Writes text (UTF-8) in the given encoding, converted by iconv.
    void WriteEncoded(const string& name, const string& text, const char* encoding,
                      const string& prefix = "", const string& suffix = "") const {
        m_dir.WriteFile("plain.tmp", text);
        const string command = string("iconv -f UTF-8 -t ") + encoding + " '" +
                               m_dir.File("plain.tmp") + "' > '" + m_dir.File("conv.tmp") + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        m_dir.WriteFile(name, prefix + m_dir.ReadFile("conv.tmp") + suffix);
    }

    string Parse(const u16string& text, SCapture* capture, bool* result = nullptr) const {
        ICmd* cmd = nullptr;
        CmdCreate(arrsize(s_switches), s_switches, &cmd);
        const bool ok = cmd->Parse(OnRest, OnExtra, OnError, text.c_str(), capture);
        if (result)
            *result = ok;
        string given = Given(cmd, arrsize(s_switches), s_switches);
        cmd->Release();
        return given;
    }

    Testing::CTempDir m_dir;
};

TEST_F(CmdFile, EncodingsGiveTheSameResult) {
    const string text = "-fps 30\r\n-name \"Ünïcödé 中文 €\"\n\t-a-b  # the rest\n-nosound";
    const string expected = "a=0 b=1 fps=30 name=Ünïcödé 中文 €";
    WriteEncoded("utf8.rsp", text, "UTF-8");
    WriteEncoded("utf8bom.rsp", text, "UTF-8", "\xEF\xBB\xBF");
    WriteEncoded("utf16.rsp", text, "UTF-16LE", "\xFF\xFE");
    // No terminator, and an odd byte at the end: reads stop at the file's end.
    WriteEncoded("utf16odd.rsp", text, "UTF-16LE", "\xFF\xFE", "x");
    for (const char* name : {"utf8.rsp", "utf8bom.rsp", "utf16.rsp", "utf16odd.rsp"}) {
        SCOPED_TRACE(name);
        SCapture capture;
        bool result = false;
        EXPECT_EQ(Parse(u"@" + PathOf(name), &capture, &result), expected);
        EXPECT_TRUE(result);
        EXPECT_EQ(Join(capture.errors), "");
        EXPECT_EQ(Join(capture.rest), "the rest\n-nosound");
    }
}

TEST_F(CmdFile, ShortAndEmptyFiles) {
    struct SCase {
        const char* bytes;
        u32 size;
        const char* given;
    } cases[] = {
        {"", 0, ""},
        {"\xFF\xFE", 2, ""},
        {"\xFF\xFE-", 3, ""},
        {"\xEF\xBB\xBF", 3, ""},
        {"-a", 2, "a=1"},
        {"\xFF\xFE-\0a\0", 6, "a=1"},
        // Text ends at a zero character.
        {"-a\0-b", 5, "a=1"},
        // UTF-16 without its byte-order mark is read as UTF-8 and ends at the first zero byte.
        {"-\0a\0", 4, ""},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(string(c.bytes, c.size));
        m_dir.WriteFile("f.rsp", string(c.bytes, c.size));
        SCapture capture;
        bool result = false;
        EXPECT_EQ(Parse(u"@" + PathOf("f.rsp"), &capture, &result), c.given);
        EXPECT_TRUE(result);
        EXPECT_EQ(Join(capture.errors), "");
    }
}

TEST_F(CmdFile, FilesNestAndShareTheParseState) {
    // A switch waiting at the end of a file takes the token after the one that named the file.
    m_dir.WriteFile("wait.rsp", "-fps");
    // "#" ends only the file it stands in.
    m_dir.WriteFile("inner.rsp", "-nosound # inner rest");
    m_dir.WriteFile("outer.rsp", Utf8(u"-a \"@" + PathOf("inner.rsp") + u"\" -b"));
    SCapture capture;
    bool result = false;
    EXPECT_EQ(Parse(u"@" + PathOf("wait.rsp") + u" 45 @" + PathOf("outer.rsp") + u" -nomusic",
                    &capture, &result),
              "a=1 b=1 nosound=1 nomusic=1 fps=45");
    EXPECT_TRUE(result);
    EXPECT_EQ(Join(capture.rest), "inner rest");
    EXPECT_EQ(Join(capture.errors), "");
}

TEST_F(CmdFile, UnreadableFilesAreReported) {
    m_dir.WriteFile("fail.rsp", "-xyz");
    const string missing = Utf8(PathOf("missing.rsp"));
    const string dir = Utf8(m_dir.SystemPath());
    struct SCase {
        u16string text;
        const char* given;
        string errors;
        bool result;
    } cases[] = {
        {u"@" + PathOf("missing.rsp"), "", "1:Invalid file: " + missing + "|" + missing + "|-",
         false},
        {u"@" + PathOf("missing.rsp") + u" -a", "a=1",
         "1:Invalid file: " + missing + "|" + missing + "|-", true},
        {u"@" + m_dir.SystemPath(), "", "1:Invalid file: " + dir + "|" + dir + "|-", false},
        {u"@", "", "1:Invalid file: ||-", false},
        {u"@C:\\x.rsp", "", "1:Invalid file: C:\\x.rsp|C:\\x.rsp|-", false},
        // The file's last token decides for the token that named it.
        {u"@" + PathOf("fail.rsp"), "", "0:Invalid argument: xyz|xyz|-", false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(Utf8(c.text));
        SCapture capture;
        bool result = !c.result;
        EXPECT_EQ(Parse(c.text, &capture, &result), c.given);
        EXPECT_EQ(Join(capture.errors), c.errors);
        EXPECT_EQ(result, c.result);
    }
}

TEST_F(CmdFile, FilesThatNameThemselvesStop) {
    // Directly, twice over, and through a second file under another spelling of the path.
    const string self = Utf8(PathOf("self.rsp"));
    m_dir.WriteFile("self.rsp", "-a @" + self + " @" + self + " -b");
    const string loopA = Utf8(PathOf("loopA.rsp"));
    const string loopB = Utf8(PathOf("loopB.rsp"));
    const string loopAOther = Utf8(m_dir.SystemPath() + u"\\.\\sub\\..\\loopA.rsp");
    m_dir.WriteFile("loopA.rsp", "-nosound @" + loopB);
    m_dir.WriteFile("loopB.rsp", "-nomusic @" + loopAOther + " -v");

    SCapture capture;
    bool result = false;
    EXPECT_EQ(Parse(Wide("@" + self), &capture, &result), "a=1 b=1");
    EXPECT_TRUE(result);
    const string selfError = "1:Invalid file: " + self + "|" + self + "|-";
    EXPECT_EQ(Join(capture.errors), selfError + "; " + selfError);

    capture = SCapture();
    EXPECT_EQ(Parse(Wide("@" + loopA), &capture, &result), "nosound=1 nomusic=1 v=1");
    EXPECT_EQ(Join(capture.errors),
              "1:Invalid file: " + loopAOther + "|" + loopAOther + "|-");
}

TEST_F(CmdFile, ChainsStopAtTheDepthLimit) {
    // f0 names f1 ... names f19, which sets a: the file one past the limit is refused.
    const u32 files = CMD_MAX_FILE_DEPTH + 4;
    for (u32 i = 0; i < files; ++i) {
        const string name = "f" + std::to_string(i) + ".rsp";
        const string next = Utf8(PathOf("f" + std::to_string(i + 1) + ".rsp"));
        m_dir.WriteFile(name, i + 1 < files ? "-b @" + next : "-a");
    }
    SCapture capture;
    bool result = true;
    EXPECT_EQ(Parse(u"@" + PathOf("f0.rsp"), &capture, &result), "b=1");
    EXPECT_FALSE(result);
    const string refused = Utf8(PathOf("f" + std::to_string(CMD_MAX_FILE_DEPTH) + ".rsp"));
    EXPECT_EQ(Join(capture.errors), "1:Invalid file: " + refused + "|" + refused + "|-");

    // Just inside the limit the chain is read to its end.
    m_dir.WriteFile("f" + std::to_string(CMD_MAX_FILE_DEPTH - 1) + ".rsp", "-a");
    capture = SCapture();
    EXPECT_EQ(Parse(u"@" + PathOf("f0.rsp"), &capture, &result), "a=1 b=1");
    EXPECT_TRUE(result);
    EXPECT_EQ(Join(capture.errors), "");
}

// ---------------------------------------------------------------------------------------------
// The process's command line

TEST(CmdProcess, ArgumentsJoinIntoOneLine) {
    const char* args[] = {"/opt/ov/Ov", "-a", "two words", "", "tab\there", "\xC3\xA9t\xC3\xA9",
                          "-x=\"q\""};
    EXPECT_EQ(CmdJoinArguments(arrsize(args), args),
              u"/opt/ov/Ov -a \"two words\" \"\" \"tab\there\" \u00E9t\u00E9 -x=\"q\"");
    EXPECT_EQ(CmdJoinArguments(0, nullptr), u"");
    // The process's own line is its arguments as main received them.
    std::vector<string> argv = ::testing::internal::GetArgvs();
    std::vector<const char*> pointers;
    for (const string& arg : argv)
        pointers.push_back(arg.c_str());
    EXPECT_EQ(u16string(CmdGetProcessCommandLine()),
              CmdJoinArguments(u32(pointers.size()), pointers.data()));
}

TEST(CmdProcess, NullTextParsesTheProcessLineWithoutTheProgram) {
    struct SCase {
        const char16_t* line;
        const char* given;
    } cases[] = {
        {u"\"C:\\Program Files\\Ov\\Ov.exe\"  -a -fps 30", "a=1 fps=30"},
        {u"Ov.exe\t\r\n-b", "b=1"},
        {u"-a -b", "b=1"},  // the first token is the program, whatever it looks like
        {u"Ov.exe", ""},
        {u"", ""},
        {u"\"Ov -a", ""},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(Utf8(c.line));
        CmdSetProcessCommandLine(c.line);
        EXPECT_EQ(u16string(CmdGetProcessCommandLine()), c.line);
        ICmd* cmd = nullptr;
        CmdCreate(arrsize(s_switches), s_switches, &cmd);
        SCapture capture;
        EXPECT_TRUE(cmd->Parse(nullptr, nullptr, OnError, nullptr, &capture));
        EXPECT_EQ(Given(cmd, arrsize(s_switches), s_switches), c.given);
        EXPECT_EQ(Join(capture.errors), "");
        cmd->Release();
    }
    CmdSetProcessCommandLine(nullptr);
    std::vector<string> argv = ::testing::internal::GetArgvs();
    std::vector<const char*> pointers;
    for (const string& arg : argv)
        pointers.push_back(arg.c_str());
    EXPECT_EQ(u16string(CmdGetProcessCommandLine()),
              CmdJoinArguments(u32(pointers.size()), pointers.data()));
}

}  // namespace
