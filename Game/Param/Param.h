// Game/Param/Param.h
// The client's command-line parameters: one table of named switches over the argument parser,
// read once at start-up into three id ranges: flags 0-101, strings 102-137 (256 wide characters
// each, the terminator included; longer values are cut) and unsigned values 138-146.
//
// The password string is kept enciphered in memory from the end of the parse on: ParamGetString
// returns an empty text for it while it is protected. A reader brackets the read with
// ParamUnprotect(0) and ParamProtect(), which also hides the value in the process command line.
// An id outside its range is a programming error and asserts. Parse, protect and unprotect are
// for the first thread during start-up and the client context thread afterwards; the getters
// may be called from any thread once the parse is done.
#pragma once

#include "Core/Basics/Types.h"

constexpr u32 PARAM_FLAG_FIRST = 0;
constexpr u32 PARAM_FLAG_TERM = 102;
constexpr u32 PARAM_STRING_FIRST = 102;
constexpr u32 PARAM_STRING_TERM = 138;
constexpr u32 PARAM_VALUE_FIRST = 138;
constexpr u32 PARAM_VALUE_TERM = 147;
constexpr u32 PARAM_STRING_CHARS = 256;

// Flags. Ids without a switch are never set from the command line.
enum : u32 {
    PARAM_FLAG_ALLOW_INSTALL = 1,       // "allowinstall"
    PARAM_FLAG_ANALYZE = 2,             // "analyze"
    PARAM_FLAG_ANALYZE_FULL = 3,        // "analyzeFull"
    PARAM_FLAG_AUTOLOGIN = 4,           // "autologin"
    PARAM_FLAG_SCREENSHOT_BMP = 5,      // no switch
    PARAM_FLAG_REGIONAL = 6,            // "zovu": the regional edition
    PARAM_FLAG_COPY_DAT = 7,            // "copydat"
    PARAM_FLAG_CUDA = 8,                // "cuda"
    PARAM_FLAG_DEMO = 9,                // "demo"
    PARAM_FLAG_DIAG = 13,               // "diag"
    PARAM_FLAG_DVD_INSTALL = 14,        // "dvdInstall"
    PARAM_FLAG_DX9_SINGLE = 15,         // "dx9single"
    PARAM_FLAG_FORWARD_RENDERER = 16,   // "forwardrenderer"
    PARAM_FLAG_EXIT = 17,               // "exit"
    PARAM_FLAG_IMAGE = 18,              // "image"
    PARAM_FLAG_IS_RELAUNCH = 19,        // "isrelaunch"
    PARAM_FLAG_LOCAL_DAT = 20,          // "localdat"
    PARAM_FLAG_LOG = 21,                // "log"
    PARAM_FLAG_MAP_LOAD_INFO = 22,      // "maploadinfo"
    PARAM_FLAG_MULTI = 23,              // "multi"
    PARAM_FLAG_NO_DELTA = 25,           // "nodelta"
    PARAM_FLAG_NO_MUSIC = 26,           // "nomusic"
    PARAM_FLAG_NO_PATCH_UI = 27,        // "nopatchui"
    PARAM_FLAG_NO_PATCH = 28,           // "nopatch"
    PARAM_FLAG_NO_SOUND = 29,           // "nosound"
    PARAM_FLAG_NO_UI = 30,              // "noui"
    PARAM_FLAG_NO_VOICE = 31,           // "novoice"
    PARAM_FLAG_PERF = 32,               // "perf"
    PARAM_FLAG_MCE = 34,                // "mce"
    PARAM_FLAG_REPAIR = 35,             // "repair"
    PARAM_FLAG_SHARE_ARCHIVE = 36,      // "shareArchive"
    PARAM_FLAG_UI_SPAN_MONITORS = 37,   // "uispanallmonitors"
    PARAM_FLAG_UNINSTALL = 38,          // "uninstall"
    PARAM_FLAG_UNINSTALL_SILENT = 39,   // "uninstallSilent"
    PARAM_FLAG_USE_OLD_FOV = 40,        // "useOldFov"
    PARAM_FLAG_VERIFY = 41,             // "verify"
    PARAM_FLAG_WEB_DISABLE_CACHE = 42,  // "webdisablecache"
    PARAM_FLAG_WINDOWED = 43,           // "windowed"
    PARAM_FLAG_NO_HINTS = 62,           // no switch: every hint off
    PARAM_FLAG_COHERENT_WEB = 92,       // "coherentweb"
};

// Strings.
enum : u32 {
    PARAM_STRING_ASSET_SRV = 102,         // "assetsrv"
    PARAM_STRING_AUDIO = 103,             // "audio"
    PARAM_STRING_AUTH_SRV = 104,          // "authsrv"
    PARAM_STRING_CINEMA = 107,            // "cinema"
    PARAM_STRING_DAT = 109,               // "dat"
    PARAM_STRING_EMAIL = 110,             // "email"
    PARAM_STRING_LANG = 111,              // "lang"
    PARAM_STRING_DEFAULT_LANG = 112,      // "defaultLang"
    PARAM_STRING_PASSWORD = 114,          // "password" (protected)
    PARAM_STRING_PORTAL = 115,            // "portal"
    PARAM_STRING_PORTAL_ALIAS = 116,      // "portalalias"
    PARAM_STRING_UMBRA = 119,             // "umbra"
    PARAM_STRING_PROVIDER = 121,          // "provider"
    PARAM_STRING_USER_ID = 122,           // "userid"
    PARAM_STRING_TOKEN = 123,             // "token"
    PARAM_STRING_TOKEN_PASSWORD = 124,    // "tokenpassword"
    PARAM_STRING_DEFAULT_CHAR_NAME = 125, // "defaultcharname"
    PARAM_STRING_PARTNER = 135,           // no switch: the partner text
};

// Values.
enum : u32 {
    PARAM_VALUE_FPS = 138,          // "fps"
    PARAM_VALUE_MAP_VIEW_DIST = 139,// "mapviewdist"
    PARAM_VALUE_CLIENT_PORT = 140,  // "clientPort"
    PARAM_VALUE_WORLD = 143,        // no switch: a world id
};

// One row of the switch table, for tools that list the switches.
struct ParamSwitch {
    const wchar* name;
    u32 id;
};
// The named switches (count out); the table lives as long as the process.
const ParamSwitch* ParamGetSwitches(u32* count);

// Parses the process command line (Cmd's; see CmdSetProcessCommandLine for tests) into the
// parameters, replacing what an earlier parse stored, and protects the password. Problems are
// written to the log; the parse goes on past them.
void ParamParseCommandLine();

u32 ParamGetFlag(u32 paramFlag);
// The parameter's copy; "" when absent (and for the password while it is protected).
const wchar* ParamGetString(u32 paramString);
u32 ParamGetValue(u32 paramValue);
// For tests and tools: flags without a switch can only be set this way.
void ParamSetFlag(u32 paramFlag, u32 value);

// Index 0 is the password, the one protected parameter. ParamUnprotect deciphers it for a read;
// ParamProtect hides its value in the process command line and enciphers it again. Both are
// idempotent.
void ParamUnprotect(u32 index);
void ParamProtect();
// Overwrites every value of the password switch in the process command line with '*' (the
// text keeps its length).
void ParamHidePasswordValue();

