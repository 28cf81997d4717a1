// Services/Url/Url.h
// Web addresses that the client shows or opens in the user's browser (support, store, forum,
// wiki, leaderboards, registration), built from a fixed table of URL ids, the client's language
// and the user's territory.
//
// The paths are fixed here; every host is a setting ("scheme://host[:port]", no trailing slash),
// with the built-in values as defaults, so tests and local runs can point them elsewhere.
// Builders cut their result to the buffer and always terminate it. Opening hands the address to
// the installed opener: by default the desktop's "xdg-open", started with an argument vector
// (never through a shell) and reaped in the background.
//
// Builders and openers may run on any thread; change the settings, the language and the opener
// during start-up (or in a test) while nothing is being built or opened.
#pragma once

#include "Core/Basics/Types.h"

enum EUrlId : u32 {
    URL_ID_NONE,
    URL_ID_SUPPORT,
    URL_ID_SUPPORT_ACCOUNT,
    URL_ID_PURCHASE,
    URL_ID_COMPETITIVE,
    URL_ID_COMPETITIVE_REGIONAL,
    URL_ID_FORUM,
    URL_ID_SUPPORT_GAME,
    URL_ID_HARDWARE_FAILURE,
    URL_ID_LEADERBOARD_TEAMS,
    URL_ID_LEADERBOARD_SOLO,
    URL_ID_PVP,
    URL_ID_PVP_REGIONAL,
    URL_ID_REGISTRATION,
    URL_ID_SUPPORT_LOCALIZED,
    URL_ID_WIKI,
    URL_ID_EMPTY,
    URL_IDS
};

// The URL language before UrlSetLanguage (all bits set).
constexpr u32 LANGUAGE_INVALID = 0xFFFFFFFF;

// Territories of the leaderboard path: 0 is no territory; 1 is North America, 2 Korea, 3 Europe.
constexpr u32 TERRITORY_INVALID = 0;
constexpr u32 TERRITORIES = 9;

// The settings: hosts, and the two leaderboard names that end the leaderboard path.
enum EUrlSetting : u32 {
    URL_SETTING_SUPPORT_HOST,       // support site (ids 1, 2, 7; id 14 with "<language>." before it)
    URL_SETTING_STORE_HOST,         // store (id 3)
    URL_SETTING_MAIN_HOST,          // main web site (ids 4, 11)
    URL_SETTING_REGIONAL_HOST,      // regional publisher's competitive-play pages (ids 5, 12)
    URL_SETTING_REGISTRATION_HOST,  // account registration (id 13)
    URL_SETTING_FORUM_HOST,         // forum (id 6); "-<language>" joins its first label
    URL_SETTING_LEADERBOARD_HOST,   // leaderboards (ids 9, 10)
    URL_SETTING_OLD_SITE_HOST,      // support pages of the older web site (id 8)
    URL_SETTING_WIKI_HOST,          // wiki and searches (id 15)
    URL_SETTING_LEADERBOARD_TEAMS,  // board name for teams
    URL_SETTING_LEADERBOARD_SOLO,   // board name for single players
    URL_SETTINGS
};
constexpr u32 URL_SETTING_CHARS = 128;  // a setting, terminator included

void UrlSetSetting(EUrlSetting setting, const char* value);
const char* UrlGetSetting(EUrlSetting setting);

// Stores the URL language; a negative value or one of 6 or more stores 0 (English).
void UrlSetLanguage(i32 language);
u32 UrlGetLanguage();

// The territory of the user's locale: 1 (North America), 2 (Korea) or 0.
u32 TerritoryFromSystem();
// The territory's part of the leaderboard path ("na", "eu" or empty); 0 < territory < TERRITORIES.
const char* UrlGetTerritoryAbbrev(u32 territory);

// Builds the address of a URL id into buffer (chars bytes). Only the wiki takes a page name
// ("Main_Page" when empty); the forum, fixed, older-site and support ids assert on a non-empty
// one, the leaderboards ignore it.
void UrlBuild(u32 urlId, u32 chars, char* buffer);
void UrlBuildPage(u32 urlId, const char* pageName, u32 chars, char* buffer);
// The wiki address of a search for the text (UTF-8, URL-encoded, "?search=<text>").
void UrlBuildSearch(const wchar* searchText, u32 chars, char* buffer);

// Copies ASCII letters, digits and "_", turns a space into "+" and every other byte into "%XX".
// The output is cut before the first character (a UTF-8 sequence) whose encoding does not fit
// whole, so neither an escape nor a character is ever split. Returns the bytes written.
u32 UrlEncode(char* dst, const char* utf8, u32 chars);

// Opening. The result is the opener's: 0 when the browser was started, an errno value otherwise.
int UrlOpenId(u32 urlId);
int UrlOpen(const char* url);
int UrlOpenW(const wchar* url);

// The opener takes a non-empty UTF-8 address. Installing nullptr restores the default;
// returns the opener that was installed.
using UrlOpener = int (*)(const char* url);
UrlOpener UrlSetOpener(UrlOpener opener);
// The default: starts "xdg-open" with the address as its one argument, found through PATH.
int UrlShellOpen(const char* url);
