// Services/Url/Url.cpp
#include "Services/Url/Url.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Language.h"
#include "Core/Basics/Mem.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/PlatformInfo.h"

#include <cerrno>

namespace {

// [SECTION] Tables

enum EUrlType : u32 {
    URL_TYPE_FORUM,        // host with "-<language>" on its first label, path "/"
    URL_TYPE_LEADERBOARD,  // "/<language>/<territory>/<board>"
    URL_TYPE_FIXED,        // host and a fixed path
    URL_TYPE_OLD_SUPPORT,  // "/support/<page>[-<language>].html"
    URL_TYPE_SUPPORT,      // "<language>." before the host, path "/"
    URL_TYPE_WIKI,         // "/wiki/<page>"
    URL_TYPE_NONE,
};

constexpr u32 NO_HOST = URL_SETTINGS;

struct UrlData {
    u32 type;
    const char* data;  // a path, a page, or (leaderboards) the setting that holds the board
    u32 host;          // the host setting, or NO_HOST
};

const UrlData s_urls[] = {
    {URL_TYPE_NONE, "", NO_HOST},
    {URL_TYPE_FIXED, "/", URL_SETTING_SUPPORT_HOST},
    {URL_TYPE_FIXED, "/", URL_SETTING_SUPPORT_HOST},
    {URL_TYPE_FIXED, "/", URL_SETTING_STORE_HOST},
    {URL_TYPE_FIXED, "/competitive", URL_SETTING_MAIN_HOST},
    {URL_TYPE_FIXED, "/ov2/index.html", URL_SETTING_REGIONAL_HOST},
    {URL_TYPE_FORUM, "", URL_SETTING_FORUM_HOST},
    {URL_TYPE_FIXED, "/", URL_SETTING_SUPPORT_HOST},
    {URL_TYPE_OLD_SUPPORT, "hardware-failure", URL_SETTING_OLD_SITE_HOST},
    {URL_TYPE_LEADERBOARD, nullptr, URL_SETTING_LEADERBOARD_HOST},
    {URL_TYPE_LEADERBOARD, nullptr, URL_SETTING_LEADERBOARD_HOST},
    {URL_TYPE_FIXED, "/competitive/pvp", URL_SETTING_MAIN_HOST},
    {URL_TYPE_FIXED, "/ov2/index.html", URL_SETTING_REGIONAL_HOST},
    {URL_TYPE_FIXED, "/", URL_SETTING_REGISTRATION_HOST},
    {URL_TYPE_SUPPORT, "", URL_SETTING_SUPPORT_HOST},
    {URL_TYPE_WIKI, "", URL_SETTING_WIKI_HOST},
    {URL_TYPE_FIXED, "", NO_HOST},
};
static_assert(sizeof(s_urls) / sizeof(s_urls[0]) == URL_IDS);

// Indexed by the client language (Core/Basics/Language.h).
const char* const s_languageAbbrev[] = {"en", "kr", "fr", "de", "es", "chs"};
static_assert(sizeof(s_languageAbbrev) / sizeof(s_languageAbbrev[0]) == LANGUAGES);

const char* const s_territoriesAbrev[] = {"", "na", "", "eu", "", "", "", "", ""};
static_assert(sizeof(s_territoriesAbrev) / sizeof(s_territoriesAbrev[0]) == TERRITORIES);

const char* const s_defaultSettings[URL_SETTINGS] = {
    "https://support.ov2.example.com",
    "https://store.ov2.example.com",
    "https://www.ov2.example.com",
    "https://ov2.publisher.example.com",
    "https://register.ov2.example.com",
    "https://forum.ov2.example.com",
    "https://leaderboards.ov2.example.com",
    "https://legacy.ov2.example.com",
    "https://wiki.ov2.example.com",
    "teamarena",
    "soloarena",
};

// [SECTION] Module state

struct CUrlState {
    char settings[URL_SETTINGS][URL_SETTING_CHARS];
    u32 language;
    UrlOpener opener;
    CUrlState() { Reset(); }
    void Reset() {
        for (u32 i = 0; i < URL_SETTINGS; ++i)
            StrCopy(settings[i], s_defaultSettings[i], URL_SETTING_CHARS);
        language = LANGUAGE_INVALID;
        opener = UrlShellOpen;
    }
};

// Built on first use, so a static initialiser elsewhere may already build addresses.
CUrlState& State() {
    static CUrlState s_state;
    return s_state;
}

// [SECTION] Builders

// The language in a builder's form ("-%s" or "%s."); empty for English.
void LanguagePart(const char* form, char (&out)[10]) {
    out[0] = 0;
    const u32 language = State().language;
    if (language == LANGUAGE_INVALID) {
        ASSERT_TEXT(LANGUAGE_INVALID != language, "LANGUAGE_INVALID != language");
        return;
    }
    ASSERT_TEXT(language < LANGUAGES, "(unsigned)language < arrsize(s_languageAbbrev)");
    if (language == 0 || language >= LANGUAGES)
        return;
    StrPrintf(out, sizeof(out), form, s_languageAbbrev[language]);
}

// Where the host begins: after "scheme://" when there is one.
const char* HostStart(const char* origin) {
    const char* sep = StrStr(origin, "://");
    return sep ? sep + 3 : origin;
}

// The end of the host's first label.
const char* FirstLabelEnd(const char* host) {
    while (*host && *host != '.' && *host != ':' && *host != '/')
        ++host;
    return host;
}

void BuildLeaderboard(u32 urlId, const char* origin, u32 chars, char* buffer) {
    const u32 language = State().language;
    const char* lang = language < LANGUAGES ? s_languageAbbrev[language] : "";
    const u32 territory = TerritoryFromSystem();
    const char* terr = territory == TERRITORY_INVALID ? "" : UrlGetTerritoryAbbrev(territory);
    const char* board = UrlGetSetting(urlId == URL_ID_LEADERBOARD_TEAMS
                                          ? URL_SETTING_LEADERBOARD_TEAMS
                                          : URL_SETTING_LEADERBOARD_SOLO);
    StrPrintf(buffer, chars, "%s/%s/%s/%s", origin, lang, terr, board);
}

// Whole UTF-8 characters of a UTF-16 text (surrogate pairs joined, a lone one as U+FFFD) into
// dst of dstBytes, terminated; returns the bytes written.
u32 WideToUtf8(char* dst, const wchar* src, u32 dstBytes) {
    u32 used = 0;
    for (u32 i = 0; src[i];) {
        u32 cp = src[i++];
        if (cp >= 0xD800 && cp <= 0xDBFF && src[i] >= 0xDC00 && src[i] <= 0xDFFF)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (src[i++] - 0xDC00);
        else if (cp >= 0xD800 && cp <= 0xDFFF)
            cp = 0xFFFD;
        char piece[4];
        u32 n;
        if (cp < 0x80) {
            piece[0] = char(cp);
            n = 1;
        } else if (cp < 0x800) {
            piece[0] = char(0xC0 | (cp >> 6));
            piece[1] = char(0x80 | (cp & 0x3F));
            n = 2;
        } else if (cp < 0x10000) {
            piece[0] = char(0xE0 | (cp >> 12));
            piece[1] = char(0x80 | ((cp >> 6) & 0x3F));
            piece[2] = char(0x80 | (cp & 0x3F));
            n = 3;
        } else {
            piece[0] = char(0xF0 | (cp >> 18));
            piece[1] = char(0x80 | ((cp >> 12) & 0x3F));
            piece[2] = char(0x80 | ((cp >> 6) & 0x3F));
            piece[3] = char(0x80 | (cp & 0x3F));
            n = 4;
        }
        if (used + n + 1 > dstBytes)
            break;
        MemCopy(dst + used, piece, n);
        used += n;
    }
    if (dstBytes)
        dst[used] = 0;
    return used;
}

bool IsPlain(u8 b) {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_';
}

}  // namespace

// [SECTION] Settings

void UrlSetSetting(EUrlSetting setting, const char* value) {
    ASSERT(setting < URL_SETTINGS);
    ASSERT(value);
    ASSERT(value && StrLen(value) < URL_SETTING_CHARS);
    if (setting >= URL_SETTINGS || !value)
        return;
    StrCopy(State().settings[setting], value, URL_SETTING_CHARS);
}

const char* UrlGetSetting(EUrlSetting setting) {
    ASSERT(setting < URL_SETTINGS);
    return setting < URL_SETTINGS ? State().settings[setting] : "";
}

void UrlResetSettings() {
    State().Reset();
}

void UrlSetLanguage(i32 language) {
    State().language = language < 0 || language >= i32(LANGUAGES) ? 0 : u32(language);
}

u32 UrlGetLanguage() {
    return State().language;
}

u32 TerritoryFromSystem() {
    switch (LocaleGetRegion()) {
    case LOCALE_REGION_NORTH_AMERICA: return 1;
    case LOCALE_REGION_KOREA: return 2;
    default: return TERRITORY_INVALID;
    }
}

const char* UrlGetTerritoryAbbrev(u32 territory) {
    ASSERT_TEXT(TERRITORY_INVALID != territory, "TERRITORY_INVALID != territory");
    ASSERT_TEXT(territory < TERRITORIES, "(unsigned)territory < arrsize(s_territoriesAbrev)");
    return territory < TERRITORIES ? s_territoriesAbrev[territory] : "";
}

// [SECTION] Building

void UrlBuild(u32 urlId, u32 chars, char* buffer) {
    UrlBuildPage(urlId, "", chars, buffer);
}

void UrlBuildPage(u32 urlId, const char* pageName, u32 chars, char* buffer) {
    ASSERT(urlId != URL_ID_NONE);
    ASSERT_TEXT(urlId < URL_IDS, "urlId < arrsize(s_urls)");
    ASSERT(pageName);
    ASSERT(chars > 0);
    ASSERT(buffer);
    if (!buffer || !chars)
        return;
    buffer[0] = 0;
    if (urlId == URL_ID_NONE || urlId >= URL_IDS || !pageName)
        return;

    const UrlData& urlData = s_urls[urlId];
    const char* origin = urlData.host == NO_HOST ? "" : State().settings[urlData.host];
    char lang[10];
    switch (urlData.type) {
    case URL_TYPE_FORUM: {
        ASSERT(!pageName[0]);
        LanguagePart("-%s", lang);
        const char* labelEnd = FirstLabelEnd(HostStart(origin));
        StrPrintf(buffer, chars, "%.*s%s%s/", int(labelEnd - origin), origin, lang, labelEnd);
        break;
    }
    case URL_TYPE_LEADERBOARD:
        BuildLeaderboard(urlId, origin, chars, buffer);
        break;
    case URL_TYPE_FIXED:
        ASSERT(!pageName[0]);
        if (urlData.host != NO_HOST)
            StrPrintf(buffer, chars, "%s%s", origin, urlData.data);
        break;
    case URL_TYPE_OLD_SUPPORT:
        ASSERT(!pageName[0]);
        LanguagePart("-%s", lang);
        StrPrintf(buffer, chars, "%s/support/%s%s.html", origin, urlData.data, lang);
        break;
    case URL_TYPE_SUPPORT: {
        ASSERT(!pageName[0]);
        LanguagePart("%s.", lang);
        const char* host = HostStart(origin);
        StrPrintf(buffer, chars, "%.*s%s%s/", int(host - origin), origin, lang, host);
        break;
    }
    case URL_TYPE_WIKI: {
        const char* host = HostStart(origin);
        StrPrintf(buffer, chars, "%.*s%s%s/wiki/%s", int(host - origin), origin, "", host,
                  pageName[0] ? pageName : "Main_Page");
        break;
    }
    default:
        ASSERT_UNREACHABLE_SWITCH(urlData.type);
        break;
    }
}

u32 UrlEncode(char* dst, const char* utf8, u32 chars) {
    ASSERT(chars);
    ASSERT(dst);
    ASSERT(utf8);
    if (!chars || !dst || !utf8)
        return 0;
    u32 used = 0;
    for (u32 i = 0; utf8[i];) {
        // One character: a lead byte and the continuation bytes that follow it.
        const u8 lead = u8(utf8[i]);
        u32 length = 1;
        if (lead >= 0xC0) {
            const u32 want = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
            while (length < want && (u8(utf8[i + length]) & 0xC0) == 0x80)
                ++length;
        }
        u32 size = 0;
        for (u32 k = 0; k < length; ++k)
            size += IsPlain(u8(utf8[i + k])) || utf8[i + k] == ' ' ? 1 : 3;
        if (used + size + 1 > chars)
            break;
        for (u32 k = 0; k < length; ++k) {
            const u8 b = u8(utf8[i + k]);
            if (IsPlain(b)) {
                dst[used++] = char(b);
            } else if (b == ' ') {
                dst[used++] = '+';
            } else {
                dst[used++] = '%';
                dst[used++] = StrHexDigit(b >> 4);
                dst[used++] = StrHexDigit(b & 15);
            }
        }
        i += length;
    }
    dst[used] = 0;
    return used;
}

void UrlBuildSearch(const wchar* searchText, u32 chars, char* buffer) {
    ASSERT(searchText);
    ASSERT_TEXT(searchText && searchText[0], "searchText[0]");
    if (!searchText || !searchText[0]) {
        if (buffer && chars)
            buffer[0] = 0;
        return;
    }
    // The page name holds at most 255 bytes; the encoding is cut to fit it after "?search=",
    // and each byte of text encodes to at least one byte, so more text than that is never read.
    constexpr char PREFIX[] = "?search=";
    constexpr u32 PAGE_BYTES = 256;
    char text[PAGE_BYTES];
    WideToUtf8(text, searchText, sizeof(text));
    char encoded[PAGE_BYTES - (sizeof(PREFIX) - 1)];
    UrlEncode(encoded, text, sizeof(encoded));
    char page[PAGE_BYTES];
    StrPrintf(page, sizeof(page), "%s%s", PREFIX, encoded);
    UrlBuildPage(URL_ID_WIKI, page, chars, buffer);
}

// [SECTION] Opening

int UrlOpenId(u32 urlId) {
    char url[256];
    UrlBuild(urlId, sizeof(url), url);
    return UrlOpen(url);
}

int UrlOpen(const char* url) {
    ASSERT(url);
    ASSERT_TEXT(url && url[0], "url[0]");
    if (!url || !url[0])
        return EINVAL;
    return State().opener(url);
}

int UrlOpenW(const wchar* url) {
    ASSERT(url);
    ASSERT_TEXT(url && url[0], "url[0]");
    if (!url || !url[0])
        return EINVAL;
    // At most three bytes a unit; a text too long for that is no address.
    u32 bytes;
    if (!MemArrayBytes(u64(StrLen(url)) + 1, 3, &bytes))
        return EINVAL;
    char* narrow = static_cast<char*>(MemAlloc(bytes));
    WideToUtf8(narrow, url, bytes);
    const int result = UrlOpen(narrow);
    MemFree(narrow);
    return result;
}

UrlOpener UrlSetOpener(UrlOpener opener) {
    const UrlOpener previous = State().opener;
    State().opener = opener ? opener : UrlShellOpen;
    return previous;
}
