// Services/Url/UrlTest.cpp
#include "Services/Url/Url.h"

#include "Core/Basics/Language.h"
#include "Services/Url/Testing/UrlTesting.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

// The locale decides the leaderboard territory; North America unless a test says otherwise.
class UrlTest : public ::testing::Test {
protected:
    UrlTest() : m_lcAll("LC_ALL", "en_US.UTF-8") {}
    void SetUp() override { UrlResetSettings(); }
    void TearDown() override { UrlResetSettings(); }

    Testing::CEnvVar m_lcAll;
};

std::string Build(u32 id, const char* page = "", u32 chars = 512) {
    std::vector<char> buffer(chars + 4, '#');
    UrlBuildPage(id, page, chars, buffer.data());
    for (u32 i = chars; i < buffer.size(); ++i)
        EXPECT_EQ(buffer[i], '#') << "write past the buffer, id " << id;
    return buffer.data();
}

std::string Search(const std::u16string& text, u32 chars = 1024) {
    std::vector<char> buffer(chars + 4, '#');
    UrlBuildSearch(text.c_str(), chars, buffer.data());
    for (u32 i = chars; i < buffer.size(); ++i)
        EXPECT_EQ(buffer[i], '#') << "write past the buffer";
    return buffer.data();
}

std::vector<std::string> s_opened;
int s_openResult = 0;
int Recorder(const char* url) {
    s_opened.push_back(url);
    return s_openResult;
}

}  // namespace

// [SECTION] Building

TEST_F(UrlTest, EveryIdInGerman) {
    UrlSetLanguage(3);
    const char* expected[URL_IDS] = {
        nullptr,
        "https://support.ov2.example.com/",
        "https://support.ov2.example.com/",
        "https://store.ov2.example.com/",
        "https://www.ov2.example.com/competitive",
        "https://ov2.publisher.example.com/ov2/index.html",
        "https://forum-de.ov2.example.com/",
        "https://support.ov2.example.com/",
        "https://legacy.ov2.example.com/support/hardware-failure-de.html",
        "https://leaderboards.ov2.example.com/de/na/teamarena",
        "https://leaderboards.ov2.example.com/de/na/soloarena",
        "https://www.ov2.example.com/competitive/pvp",
        "https://ov2.publisher.example.com/ov2/index.html",
        "https://register.ov2.example.com/",
        "https://de.support.ov2.example.com/",
        "https://wiki.ov2.example.com/wiki/Main_Page",
        "",
    };
    for (u32 id = 1; id < URL_IDS; ++id) {
        EXPECT_EQ(Build(id), expected[id]) << id;
        char buffer[256];
        UrlBuild(id, sizeof(buffer), buffer);
        EXPECT_STREQ(buffer, expected[id]) << id;
    }
}

TEST_F(UrlTest, LanguageFormsForEveryClientLanguage) {
    // The URL table's own abbreviations, by the language's name in the client's table.
    const struct {
        const char16_t* name;
        const char* abbrev;
    } abbrevs[] = {
        {u"English", "en"}, {u"Korean", "kr"},  {u"French", "fr"},
        {u"German", "de"},  {u"Spanish", "es"}, {u"ChineseSimplified", "chs"},
    };
    ASSERT_EQ(std::size(abbrevs), LANGUAGES);
    for (const auto& a : abbrevs) {
        const u32 language = LanguageFromName(a.name);
        ASSERT_LT(language, LANGUAGES);
        SCOPED_TRACE(a.abbrev);
        UrlSetLanguage(i32(language));
        EXPECT_EQ(UrlGetLanguage(), language);
        const std::string ab = a.abbrev;
        const bool english = language == 0;
        EXPECT_EQ(Build(URL_ID_FORUM),
                  english ? "https://forum.ov2.example.com/"
                          : "https://forum-" + ab + ".ov2.example.com/");
        EXPECT_EQ(Build(URL_ID_SUPPORT_LOCALIZED),
                  english ? "https://support.ov2.example.com/"
                          : "https://" + ab + ".support.ov2.example.com/");
        EXPECT_EQ(Build(URL_ID_HARDWARE_FAILURE),
                  english ? "https://legacy.ov2.example.com/support/hardware-failure.html"
                          : "https://legacy.ov2.example.com/support/hardware-failure-" + ab +
                                ".html");
        // The leaderboards carry the language even for English; the wiki never does.
        EXPECT_EQ(Build(URL_ID_LEADERBOARD_SOLO),
                  "https://leaderboards.ov2.example.com/" + ab + "/na/soloarena");
        EXPECT_EQ(Build(URL_ID_WIKI), "https://wiki.ov2.example.com/wiki/Main_Page");
        EXPECT_EQ(Build(URL_ID_PURCHASE), "https://store.ov2.example.com/");
    }
}

TEST_F(UrlTest, LanguageOutOfRangeMeansEnglishAndUnsetAsserts) {
    for (i32 language : {-1, 6, 7, i32(0x80000000)}) {
        UrlSetLanguage(3);
        UrlSetLanguage(language);
        EXPECT_EQ(UrlGetLanguage(), 0u) << language;
        EXPECT_EQ(Build(URL_ID_FORUM), "https://forum.ov2.example.com/") << language;
    }

    UrlResetSettings();
    EXPECT_EQ(UrlGetLanguage(), LANGUAGE_INVALID);
    EXPECT_ASSERT(Build(URL_ID_FORUM), "LANGUAGE_INVALID != language");
    EXPECT_ASSERT(Build(URL_ID_SUPPORT_LOCALIZED), "LANGUAGE_INVALID != language");
    EXPECT_ASSERT(Build(URL_ID_HARDWARE_FAILURE), "LANGUAGE_INVALID != language");
    // Once returned, the address is the English one.
    EXPECT_ASSERT_RETURNS(EXPECT_EQ(Build(URL_ID_FORUM), "https://forum.ov2.example.com/"),
                          "LANGUAGE_INVALID != language");
    // The leaderboards and fixed addresses do not need a language.
    EXPECT_EQ(Build(URL_ID_LEADERBOARD_TEAMS), "https://leaderboards.ov2.example.com//na/teamarena");
    EXPECT_EQ(Build(URL_ID_PVP), "https://www.ov2.example.com/competitive/pvp");
}

TEST_F(UrlTest, LeaderboardTerritoryComesFromTheLocale) {
    UrlSetLanguage(0);
    const struct {
        const char* lcAll;
        const char* lang;
        const char* expected;
    } cases[] = {
        {"en_US.UTF-8", nullptr, "https://leaderboards.ov2.example.com/en/na/teamarena"},
        {"fr_CA", nullptr, "https://leaderboards.ov2.example.com/en/na/teamarena"},
        {"ko_KR.UTF-8", nullptr, "https://leaderboards.ov2.example.com/en//teamarena"},
        {"de_DE@euro", nullptr, "https://leaderboards.ov2.example.com/en//teamarena"},
        {nullptr, nullptr, "https://leaderboards.ov2.example.com/en//teamarena"},
        {nullptr, "en_CA.UTF-8", "https://leaderboards.ov2.example.com/en/na/teamarena"},
    };
    for (const auto& c : cases) {
        Testing::CEnvVar all("LC_ALL", c.lcAll), telephone("LC_TELEPHONE", nullptr), lang("LANG", c.lang);
        EXPECT_EQ(Build(URL_ID_LEADERBOARD_TEAMS), c.expected) << (c.lcAll ? c.lcAll : "-");
        // A page name is ignored here.
        EXPECT_EQ(Build(URL_ID_LEADERBOARD_TEAMS, "ignored"), c.expected);
    }

    const struct {
        u32 territory;
        const char* abbrev;
    } territories[] = {{1, "na"}, {2, ""}, {3, "eu"}, {4, ""}, {8, ""}};
    for (const auto& t : territories)
        EXPECT_STREQ(UrlGetTerritoryAbbrev(t.territory), t.abbrev) << t.territory;
    EXPECT_ASSERT(UrlGetTerritoryAbbrev(0), "TERRITORY_INVALID != territory");
    EXPECT_ASSERT(UrlGetTerritoryAbbrev(9), "(unsigned)territory < arrsize(s_territoriesAbrev)");
}

TEST_F(UrlTest, HostsAreSettings) {
    UrlSetLanguage(2);
    UrlSetSetting(URL_SETTING_FORUM_HOST, "http://localhost:8080");
    UrlSetSetting(URL_SETTING_SUPPORT_HOST, "http://127.0.0.1:8081");
    UrlSetSetting(URL_SETTING_WIKI_HOST, "wiki.test");
    UrlSetSetting(URL_SETTING_LEADERBOARD_HOST, "http://[::1]:9");
    UrlSetSetting(URL_SETTING_LEADERBOARD_TEAMS, "squads");
    EXPECT_EQ(Build(URL_ID_FORUM), "http://localhost-fr:8080/");
    EXPECT_EQ(Build(URL_ID_SUPPORT_LOCALIZED), "http://fr.127.0.0.1:8081/");
    EXPECT_EQ(Build(URL_ID_SUPPORT), "http://127.0.0.1:8081/");
    EXPECT_EQ(Build(URL_ID_WIKI, "Guild_Hall"), "wiki.test/wiki/Guild_Hall");
    EXPECT_EQ(Build(URL_ID_LEADERBOARD_TEAMS), "http://[::1]:9/fr/na/squads");
    EXPECT_STREQ(UrlGetSetting(URL_SETTING_LEADERBOARD_TEAMS), "squads");

    UrlSetSetting(URL_SETTING_FORUM_HOST, "forum.test");
    EXPECT_EQ(Build(URL_ID_FORUM), "forum-fr.test/");

    UrlResetSettings();
    EXPECT_STREQ(UrlGetSetting(URL_SETTING_FORUM_HOST), "https://forum.ov2.example.com");
    EXPECT_ASSERT(UrlSetSetting(URL_SETTING_WIKI_HOST, std::string(URL_SETTING_CHARS, 'w').c_str()),
                  "value && StrLen(value) < URL_SETTING_CHARS");
}

TEST_F(UrlTest, BufferIsCutAndTerminated) {
    UrlSetLanguage(0);
    const std::string full = "https://wiki.ov2.example.com/wiki/Main_Page";
    for (u32 chars : {1u, 2u, 9u, u32(full.size()), u32(full.size() + 1)})
        EXPECT_EQ(Build(URL_ID_WIKI, "", chars), full.substr(0, chars - 1)) << chars;
}

TEST_F(UrlTest, ProgrammingErrorsAssert) {
    UrlSetLanguage(0);
    char buffer[64];
    EXPECT_ASSERT(UrlBuild(URL_ID_NONE, 64, buffer), "urlId != URL_ID_NONE");
    EXPECT_ASSERT(UrlBuild(URL_IDS, 64, buffer), "urlId < arrsize(s_urls)");
    EXPECT_ASSERT(UrlBuildPage(URL_ID_WIKI, nullptr, 64, buffer), "pageName");
    EXPECT_ASSERT(UrlBuild(URL_ID_WIKI, 0, buffer), "chars > 0");
    EXPECT_ASSERT(UrlBuild(URL_ID_WIKI, 64, nullptr), "buffer");
    for (u32 id : {URL_ID_FORUM, URL_ID_SUPPORT, URL_ID_HARDWARE_FAILURE, URL_ID_SUPPORT_LOCALIZED})
        EXPECT_ASSERT(UrlBuildPage(id, "page", 64, buffer), "!pageName[0]");
    EXPECT_ASSERT(UrlBuildSearch(u"", 64, buffer), "searchText[0]");
    EXPECT_ASSERT(UrlEncode(buffer, "abc", 0), "chars");

    // An id out of range leaves an empty, terminated buffer once the assertion returns.
    strcpy(buffer, "junk");
    EXPECT_ASSERT_RETURNS(UrlBuild(URL_IDS + 5, 64, buffer), "urlId < arrsize(s_urls)");
    EXPECT_STREQ(buffer, "");
}

// [SECTION] Searches and encoding

TEST_F(UrlTest, SearchesAreUtf8AndUrlEncoded) {
    UrlSetLanguage(4);
    const std::string wiki = "https://wiki.ov2.example.com/wiki/?search=";
    const struct {
        std::u16string text;
        const char* encoded;
    } cases[] = {
        {u"a b&c", "a+b%26c"},
        {u"Guild_Hall 2", "Guild_Hall+2"},
        {u"a.b-c~d/e", "a%2Eb%2Dc%7Ed%2Fe"},
        {u"\u00DCber", "%C3%9Cber"},
        {u"\u6C49", "%E6%B1%89"},
        {u"\U0001F600", "%F0%9F%98%80"},          // a surrogate pair is one character
        {std::u16string(1, char16_t(0xD800)) + u"x", "%EF%BF%BDx"},  // a lone surrogate
    };
    for (const auto& c : cases)
        EXPECT_EQ(Search(c.text), wiki + c.encoded);
}

TEST_F(UrlTest, LongSearchesStopAtTheLastWholeEscapeAndCharacter) {
    UrlSetLanguage(0);
    const std::string wiki = "https://wiki.ov2.example.com/wiki/?search=";
    // The page name "?search=..." holds at most 255 bytes, so 247 of encoding.
    EXPECT_EQ(Search(std::u16string(300, u'a')), wiki + std::string(247, 'a'));
    std::string amps;
    for (int i = 0; i < 82; ++i)
        amps += "%26";
    EXPECT_EQ(Search(std::u16string(100, u'&')), wiki + amps);
    std::string hanzi;
    for (int i = 0; i < 27; ++i)
        hanzi += "%E6%B1%89";
    EXPECT_EQ(Search(std::u16string(100, u'\u6C49')), wiki + hanzi);

    const struct {
        const char* text;
        u32 chars;
        const char* expected;
    } cases[] = {
        {"&", 4, "%26"}, {"&", 3, ""},  {"ab&", 5, "ab"}, {"ab&c", 7, "ab%26c"},
        {"\xE6\xB1\x89x", 9, ""}, {"\xE6\xB1\x89x", 10, "%E6%B1%89"}, {"", 1, ""},
        {"\xE6\xB1", 16, "%E6%B1"},  // a broken sequence is still encoded byte by byte
    };
    for (const auto& c : cases) {
        char dst[32];
        memset(dst, '#', sizeof(dst));
        EXPECT_EQ(UrlEncode(dst, c.text, c.chars), strlen(c.expected)) << c.text << " " << c.chars;
        EXPECT_STREQ(dst, c.expected) << c.text << " " << c.chars;
        EXPECT_EQ(dst[c.chars], '#');
    }
}

TEST_F(UrlTest, EncodingDecodesBackWithPythonsUrllib) {
    const std::vector<std::u16string> texts = {
        u"a b&c",         u"100% sure?",  u"x=1;y=2#frag", u"\u00E9t\u00E9 \u00E0 Paris",
        u"\uAE40\uCCA0\uC218", u"\U0001F600 \U0001F680", u"+-*/\\\"'<>~._",
    };
    Testing::CTempDir dir;
    std::string original, encoded;
    for (const std::u16string& text : texts) {
        for (char16_t c : text + u"\n") {
            original += char(c & 0xFF);
            original += char(c >> 8);
        }
        const std::string url = Search(text);
        encoded += url.substr(url.find("?search=") + 8) + "\n";
    }
    dir.WriteFile("original.txt", original);
    dir.WriteFile("encoded.txt", encoded);
    dir.WriteFile("check.py",
                  "import sys, urllib.parse\n"
                  "texts = open(sys.argv[1], 'rb').read().decode('utf-16-le').split('\\n')[:-1]\n"
                  "codes = open(sys.argv[2], encoding='ascii').read().split('\\n')[:-1]\n"
                  "assert len(texts) == len(codes) == 7, (len(texts), len(codes))\n"
                  "bad = [(t, c) for t, c in zip(texts, codes) if urllib.parse.unquote_plus(c) != t]\n"
                  "print(bad)\n"
                  "sys.exit(1 if bad else 0)\n");
    Testing::CEnvVar locale("LC_ALL", "C.UTF-8");
    const std::string command = std::string(Testing::Python3()) + " " + dir.File("check.py") + " " + dir.File("original.txt") +
                                " " + dir.File("encoded.txt");
    EXPECT_EQ(system(command.c_str()), 0);
}

// [SECTION] Opening

TEST_F(UrlTest, OpenHandsTheAddressToTheInstalledOpener) {
    UrlSetLanguage(0);
    s_opened.clear();
    s_openResult = 0;
    UrlSetOpener(Recorder);

    EXPECT_EQ(UrlOpenId(URL_ID_WIKI), 0);
    const char* hostile = "https://x.test/a b?q=1;touch /tmp/x&y=$(id)`id`|cat>z 'q\"\n";
    EXPECT_EQ(UrlOpen(hostile), 0);
    s_openResult = 2;
    EXPECT_EQ(UrlOpenW(u"https://x.test/\u00FC\U0001F600"), 2);  // the opener's result
    EXPECT_EQ(s_opened, (std::vector<std::string>{"https://wiki.ov2.example.com/wiki/Main_Page",
                                                   hostile,
                                                   "https://x.test/\xC3\xBC\xF0\x9F\x98\x80"}));

    // The empty id has no address to open.
    s_opened.clear();
    EXPECT_ASSERT(UrlOpenId(URL_ID_EMPTY), "url[0]");
    EXPECT_ASSERT(UrlOpen(""), "url[0]");
    EXPECT_ASSERT(UrlOpenW(u""), "url[0]");
    EXPECT_TRUE(s_opened.empty());

    EXPECT_EQ(UrlSetOpener(nullptr), &Recorder);
    EXPECT_EQ(UrlSetOpener(nullptr), &UrlShellOpen);
}

namespace {

// A stand-in "xdg-open" that writes its argument count and arguments, one per line, into a file
// beside itself (renamed into place, so a reader never sees half of it).
void WriteFakeOpener(const Testing::CTempDir& dir) {
    dir.WriteFile("xdg-open",
                  "#!/bin/sh\n"
                  "out=\"$(dirname \"$0\")/args\"\n"
                  "{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; }"
                  " > \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n");
    ASSERT_EQ(chmod(dir.File("xdg-open").c_str(), 0755), 0);
}

std::string WaitForFile(const Testing::CTempDir& dir, const std::string& name) {
    std::string text;
    Testing::WaitUntil([&] {
        text = dir.ReadFile(name);
        return !text.empty();
    });
    return text;
}

// Whether a process started by this one is still there (running, or ended and not yet reaped).
bool HasChildProcesses() {
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/self/task", error), end;
         !error && it != end; it.increment(error)) {
        std::ifstream children(it->path() / "children");
        std::string pids;
        if (std::getline(children, pids) && !pids.empty())
            return true;
    }
    return false;
}

}  // namespace

TEST_F(UrlTest, DefaultOpenerPassesTheAddressAsOneArgumentWithoutAShell) {
    Testing::CTempDir dir;
    WriteFakeOpener(dir);
    const std::string search = dir.Path() + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
    Testing::CEnvVar path("PATH", search.c_str());

    // Every shell metacharacter stays data: nothing runs, the opener sees one argument.
    const std::string marker = dir.File("ran");
    const std::string url = "https://x.test/?a=1;touch " + marker + "1&b=$(touch " + marker +
                            "2)`touch " + marker + "3`|tee " + marker + "4>" + marker +
                            "5 'q\" *";
    EXPECT_EQ(UrlOpen(url.c_str()), 0);
    EXPECT_EQ(WaitForFile(dir, "args"), "1\n[" + url + "]\n");
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(dir.ReadFile("ran" + std::to_string(i)), "") << i;
    struct stat st;
    for (int i = 1; i <= 5; ++i)
        EXPECT_NE(stat((marker + std::to_string(i)).c_str(), &st), 0) << i;
}

TEST_F(UrlTest, DefaultOpenerReportsFailures) {
    // Openers started by earlier tests of this process end first, so that any child seen below
    // is one this test started.
    ASSERT_TRUE(Testing::WaitUntil([] { return !HasChildProcesses(); }));
    Testing::CTempDir dir;
    {
        // No opener on the path: the failure comes back instead of a success.
        Testing::CEnvVar path("PATH", dir.Path().c_str());
        EXPECT_EQ(UrlShellOpen("https://x.test/"), ENOENT);
    }
    WriteFakeOpener(dir);
    Testing::CEnvVar path("PATH", dir.Path().c_str());
    // An address that would read as an option is refused before anything starts.
    EXPECT_EQ(UrlOpen("--help"), EINVAL);
    // No opener was started: none runs now, and once every child is gone none wrote its file.
    EXPECT_FALSE(HasChildProcesses());
    EXPECT_TRUE(Testing::WaitUntil([] { return !HasChildProcesses(); }));
    EXPECT_EQ(dir.ReadFile("args"), "");
}
