// Services/Config/ConfigTest.cpp
#include "Services/Config/Config.h"

#include "Core/Platform/Log.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using std::string;
using std::u16string;

using Testing::Utf8;

// Configuration files as the STS library reads them: UTF-16LE with a byte-order mark, read whole
// from disk and handed over as wide text.
class ConfigFile : public ::testing::Test {
protected:
    void Write(const string& name, const u16string& text, bool bom = true) const {
        string bytes = bom ? "\xFF\xFE" : "";
        for (char16_t c : text) {
            bytes += char(c & 0xFF);
            bytes += char(c >> 8);
        }
        m_dir.WriteFile(name, bytes);
    }
    // The file's text (its byte-order mark kept), or "" when it is missing.
    u16string Read(const string& name) const {
        const string bytes = m_dir.ReadFile(name);
        u16string text;
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
            text += char16_t(u8(bytes[i]) | (u8(bytes[i + 1]) << 8));
        return text;
    }
    CConfig* Load(const string& name, const u16string& text, bool bom = true) const {
        Write(name, text, bom);
        return ConfigCreate(u"Network.ini", Read(name).c_str());
    }
    // Every value of an occurrence, "|" between them.
    static string Values(const CConfigVar* var) {
        string out;
        for (u32 i = 0;; ++i) {
            const wchar* value = ConfigVarGetValue(var, i, nullptr);
            if (!value)
                return out;
            out += (i ? "|" : "") + Utf8(value);
        }
    }
    // Every section's keys with their occurrences: "S.key=v1|v2@line".
    static string Dump(const CConfig* config, const std::vector<const char16_t*>& sections) {
        string out;
        for (const char16_t* section : sections) {
            wchar name[64];
            for (const CConfigKey* key = ConfigFirstKey(config, section, 64, name); key;
                 key = ConfigNextKey(key, 64, name)) {
                u32 line = 0;
                for (const CConfigVar* var = ConfigKeyFirstVar(key, &line); var;
                     var = ConfigNextVar(var, &line)) {
                    out += (out.empty() ? "" : " ") + Utf8(section) + "." + Utf8(name) + "=" +
                           Values(var) + "@" + std::to_string(line);
                }
            }
        }
        return out;
    }

    Testing::CTempDir m_dir;
};

TEST_F(ConfigFile, DatacenterLines) {
    Testing::CLogCapture log;
    CConfig* config = Load("Network.ini",
                           u"; data centres\r\n"
                           u"[Datacenters]\r\n"
                           u"center = \"us\", 1\r\n"
                           u"\tcenter\t=\teu ,2 ; second\r\n"
                           u"[Auth]\r\n"
                           u"port=0x1A0B\r\n");
    EXPECT_EQ(Utf8(ConfigGetName(config)), "Network.ini");
    u32 line = 99;
    const CConfigVar* first = ConfigFindVar(config, u"Datacenters", u"center", &line);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(line, 3u);
    EXPECT_EQ(Values(first), "us|1");
    EXPECT_EQ(ConfigVarGetNumber(first, 1, 7), 1u);
    EXPECT_EQ(u16string(ConfigVarGetValue(first, 2, u"none")), u"none");
    const CConfigVar* second = ConfigNextVar(first, &line);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(line, 4u);
    EXPECT_EQ(Values(second), "eu|2");
    EXPECT_EQ(ConfigNextVar(second, &line), nullptr);
    EXPECT_EQ(line, 0u);
    // The key-level lookups read the first occurrence.
    EXPECT_EQ(u16string(ConfigGetValue(config, u"Datacenters", u"center", 0, u"-")), u"us");
    EXPECT_EQ(ConfigGetNumber(config, u"Auth", u"port", 0, 0), 0x1A0Bu);
    EXPECT_EQ(log.Joined(LOG_ERROR), "");
    ConfigFree(config);
}

TEST_F(ConfigFile, KeysAndSectionsInFirstAppearanceOrder) {
    CConfig* config = Load("order.ini",
                           u"[Zeta]\nz=1\n[Alpha]\nb=1\na=2\nB=3\n[zeta]\nc=4\nZ=5\n[Empty]\n");
    EXPECT_EQ(Dump(config, {u"Zeta", u"Alpha", u"Empty", u"Missing"}),
              "Zeta.z=1@2 Zeta.z=5@9 Zeta.c=4@8 Alpha.b=1@4 Alpha.b=3@6 Alpha.a=2@5");
    // Names are kept as first written and found in any case.
    wchar name[8] = u"junk";
    const CConfigKey* key = ConfigFirstKey(config, u"ALPHA", 8, name);
    EXPECT_EQ(u16string(name), u"b");
    EXPECT_EQ(ConfigNextKey(key, 8, name), ConfigNextKey(key, 0, nullptr));
    EXPECT_EQ(u16string(name), u"a");
    EXPECT_EQ(ConfigNextKey(ConfigNextKey(key, 0, nullptr), 8, name), nullptr);
    EXPECT_EQ(u16string(name), u"");
    // A missing or empty section: null, the name emptied.
    u16string junk = u"junk";
    EXPECT_EQ(ConfigFirstKey(config, u"Empty", 5, junk.data()), nullptr);
    EXPECT_EQ(junk[0], u'\0');
    junk = u"junk";
    EXPECT_EQ(ConfigFirstKey(config, u"Missing", 5, junk.data()), nullptr);
    EXPECT_EQ(junk[0], u'\0');
    // The name is cut to the buffer.
    CConfig* longNames = ConfigCreate(u"n", u"[S]\nlongname=1\n");
    wchar shortName[5];
    ASSERT_NE(ConfigFirstKey(longNames, u"s", 5, shortName), nullptr);
    EXPECT_EQ(u16string(shortName), u"long");
    ConfigFree(longNames);
    ConfigFree(config);
}

TEST_F(ConfigFile, ValueLists) {
    struct SCase {
        const char16_t* line;
        const char* values;
    } cases[] = {
        {u"k = a, b ,c", "a|b|c"},
        {u"k=\"a;b\"", "a;b"},
        {u"k=a;b", "a"},
        {u"k=\"a,b\" , \" c \"", "a,b| c "},
        {u"k=\"say \"\"hi\"\"\"", "say \"hi\""},
        {u"k=\"\"", ""},
        {u"k=\"a\" b", "\"a\" b"},      // no closing mark at the end: the opening one stays
        {u"k=x\"y\"", "x\"y\""},       // only a value that begins with a mark is unquoted
        {u"k=\"a\" \"b\"", "a\" \"b"},
        {u"k=", ""},
        {u"k=a,", "a|"},
        {u"k=,,", "||"},
        {u"k\t=\ta\tb\t", "a b"},
        {u"k=a\rb", "a"},              // a carriage return ends the text in place
        // Trimming takes U+0009 to U+000D; vertical tab and form feed inside a value stay.
        {u"k=\va\fb\f , \f\v", "a\fb|"},
        {u"\f\vk\v\f=\fv", "v"},
        {u"k=\x0B\x0C", ""},
        {u"  k  =  v", "v"},
        {u"k=a=b", "a=b"},
        {u"k=\"a\";\"b\"", "a"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(Utf8(c.line));
        Testing::CLogCapture log;
        CConfig* config = Load("values.ini", u"[S]\n" + u16string(c.line) + u"\n");
        const CConfigVar* var = ConfigFindVar(config, u"S", u"k", nullptr);
        ASSERT_NE(var, nullptr);
        EXPECT_EQ(Values(var), c.values);
        EXPECT_EQ(log.Joined(LOG_ERROR), "");
        ConfigFree(config);
    }
}

TEST_F(ConfigFile, SyntaxErrorsAreLoggedAndSkipped) {
    struct SCase {
        const char16_t* text;
        const char* dump;
        const char* errors;
    } cases[] = {
        {u"k=1\n[S]\nk=2", "S.k=2@3", "Config: no section for key at Network.ini:1"},
        {u"[S]\nk=1\n[Sec\nk=2\n[S]\nj=3",
         "S.k=1@2 S.j=3@6",
         "Config: bad section at Network.ini:3; Config: no section for key at Network.ini:4"},
        {u"[S]\nk=1\njunk\nj=2", "S.k=1@2 S.j=2@4", "Config: bad key at Network.ini:3"},
        {u"[S]\nk=\"open, 1\nj=2", "S.k=@2 S.j=2@3", "Config: unterminated quote at Network.ini:2"},
        {u"[S]\nk=a, \"open\nj=2", "S.k=a@2 S.j=2@3",
         "Config: unterminated quote at Network.ini:2"},
        {u"[S]\r\n\r\nk=1\r\n=2\r\nj=3", "S.k=1@3 S.j=3@5", "Config: bad key at Network.ini:4"},
        // Unfinished at the end of the text: a value list ends as at a line end (a quote left
        // open is no error there), anything else is dropped without a word.
        {u"[S]\nk=\"open", "S.k=\"open@2", ""},
        {u"[S]\nk=1\nj", "S.k=1@2", ""},
        {u"[S]\nk=1\n[T", "S.k=1@2", ""},
        // The rest of a section line is ignored; a section's name is taken as written.
        {u"[S] trailing = 1\nk=1", "S.k=1@2", ""},
        {u"; [S]\n[S]\n;k=1\n  ; k=2\nk=3", "S.k=3@5", ""},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(Utf8(c.text));
        Testing::CLogCapture log;
        CConfig* config = Load("errors.ini", c.text);
        EXPECT_EQ(Dump(config, {u"S", u" S "}), c.dump);
        EXPECT_EQ(log.Joined(LOG_ERROR), c.errors);
        ConfigFree(config);
    }
}

TEST_F(ConfigFile, SectionNamesWrittenWithSpacesStayDistinct) {
    CConfig* config = Load("spaces.ini", u"[S]\nk=1\n[ S ]\nk=2\n");
    EXPECT_EQ(Dump(config, {u"S", u" S "}), "S.k=1@2  S .k=2@4");
    ConfigFree(config);
}

TEST_F(ConfigFile, Numbers) {
    CConfig* config = Load("numbers.ini",
                           u"[N]\nhex=0x10\noct=010\ndec=42, 7\nempty=\nword=abc\nbig=4294967295\n");
    struct SCase {
        const char16_t* key;
        u32 index;
        u32 expected;
    } cases[] = {
        {u"hex", 0, 16}, {u"oct", 0, 8}, {u"dec", 0, 42}, {u"dec", 1, 7}, {u"dec", 2, 99},
        {u"empty", 0, 99}, {u"word", 0, 0}, {u"big", 0, 4294967295u}, {u"none", 0, 99},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(Utf8(c.key));
        EXPECT_EQ(ConfigGetNumber(config, u"n", c.key, c.index, 99), c.expected);
        EXPECT_EQ(ConfigVarGetNumber(ConfigFindVar(config, u"N", c.key, nullptr), c.index, 99),
                  c.expected);
    }
    EXPECT_EQ(ConfigGetNumber(config, u"Missing", u"hex", 0, 99), 99u);
    ConfigFree(config);
}

TEST_F(ConfigFile, MissingFileAndMissingThings) {
    // A missing file reads as empty text: a store with nothing in it.
    Testing::CLogCapture log;
    CConfig* config = ConfigCreate(u"StServer.ini", Read("StServer.ini").c_str());
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(Utf8(ConfigGetName(config)), "StServer.ini");
    u32 line = 5;
    wchar name[4] = u"abc";
    EXPECT_EQ(ConfigFirstKey(config, u"S", 4, name), nullptr);
    EXPECT_EQ(ConfigFindVar(config, u"S", u"k", &line), nullptr);
    EXPECT_EQ(line, 0u);
    EXPECT_EQ(ConfigFindVar(config, u"S", u"k", nullptr), nullptr);
    EXPECT_EQ(u16string(ConfigGetValue(config, u"S", u"k", 0, u"def")), u"def");
    EXPECT_EQ(ConfigGetNumber(config, u"S", u"k", 0, 3), 3u);
    ConfigFree(config);

    // Null records and stores give the defaults.
    line = 5;
    EXPECT_EQ(u16string(ConfigGetName(nullptr)), u"");
    EXPECT_EQ(ConfigFirstKey(nullptr, u"S", 0, nullptr), nullptr);
    EXPECT_EQ(ConfigNextKey(nullptr, 4, name), nullptr);
    EXPECT_EQ(ConfigKeyFirstVar(nullptr, &line), nullptr);
    EXPECT_EQ(line, 0u);
    EXPECT_EQ(ConfigNextVar(nullptr, nullptr), nullptr);
    EXPECT_EQ(u16string(ConfigVarGetValue(nullptr, 0, u"d")), u"d");
    EXPECT_EQ(ConfigVarGetNumber(nullptr, 0, 4), 4u);
    EXPECT_EQ(ConfigGetValue(nullptr, u"S", u"k", 0, nullptr), nullptr);
    ConfigFree(nullptr);

    // An existing key, a missing value index.
    config = ConfigCreate(u"x", u"[S]\nk=1\n");
    EXPECT_EQ(u16string(ConfigGetValue(config, u"S", u"k", 1, u"def")), u"def");
    EXPECT_EQ(ConfigGetValue(config, u"S", nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(ConfigGetValue(config, nullptr, u"k", 0, nullptr), nullptr);
    ConfigFree(config);
    EXPECT_EQ(log.Joined(LOG_ERROR), "");
}

TEST_F(ConfigFile, TextIsCopiedAndTheMarkAddedOnce) {
    // With and without the byte-order mark the same store comes out; the first line is no key.
    for (bool bom : {true, false}) {
        SCOPED_TRACE(bom);
        Testing::CLogCapture log;
        CConfig* config = Load("bom.ini", u"[S]\nk=v\n", bom);
        EXPECT_EQ(Dump(config, {u"S"}), "S.k=v@2");
        EXPECT_EQ(log.Joined(LOG_ERROR), "");
        ConfigFree(config);
    }
    // The caller's text is copied: changing it later changes nothing.
    u16string text = u"[S]\nk=value\n";
    CConfig* config = ConfigCreate(u"copy.ini", text.c_str());
    text.assign(text.size(), u'x');
    EXPECT_EQ(u16string(ConfigGetValue(config, u"S", u"k", 0, nullptr)), u"value");
    ConfigFree(config);
}

TEST_F(ConfigFile, DisplayNameIsCutTo259Characters) {
    const u16string longName(300, u'n');
    Testing::CLogCapture log;
    CConfig* config = ConfigCreate(longName.c_str(), u"[S]\njunk\n");
    EXPECT_EQ(u16string(ConfigGetName(config)), longName.substr(0, 259));
    EXPECT_EQ(log.Joined(LOG_ERROR), "Config: bad key at " + string(259, 'n') + ":2");
    ConfigFree(config);
    config = ConfigCreate(nullptr, u"");
    EXPECT_EQ(u16string(ConfigGetName(config)), u"");
    ConfigFree(config);
}

TEST(Config, NullTextAsserts) {
    CConfig* config = nullptr;
    EXPECT_ASSERT(config = ConfigCreate(u"x", nullptr), "text");
    ConfigFree(config);
}

}  // namespace
