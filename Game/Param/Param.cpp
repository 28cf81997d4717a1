// Game/Param/Param.cpp
#include "Game/Param/Param.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Log.h"
#include "Game/Param/ParamMemory.h"
#include "Services/Cmd/Cmd.h"

#include <cstring>
#include <string>

namespace {

constexpr u32 FLAG = CMD_KIND_SWITCH | CmdType(CMD_ARG_FLAG);
constexpr u32 STRING = CMD_KIND_SWITCH | CmdType(CMD_ARG_STRING);
constexpr u32 VALUE = CMD_KIND_SWITCH | CmdType(CMD_ARG_UNSIGNED);

// [table] --------------------------------------------------------------------------------------

constexpr CmdDef s_defs[] = {
    {FLAG, u"allowinstall", PARAM_FLAG_ALLOW_INSTALL},
    {FLAG, u"analyze", PARAM_FLAG_ANALYZE},
    {FLAG, u"analyzeFull", PARAM_FLAG_ANALYZE_FULL},
    {FLAG, u"autologin", PARAM_FLAG_AUTOLOGIN},
    {FLAG, u"zovu", PARAM_FLAG_REGIONAL},
    {FLAG, u"copydat", PARAM_FLAG_COPY_DAT},
    {FLAG, u"cuda", PARAM_FLAG_CUDA},
    {FLAG, u"demo", PARAM_FLAG_DEMO},
    {FLAG, u"diag", PARAM_FLAG_DIAG},
    {FLAG, u"dvdInstall", PARAM_FLAG_DVD_INSTALL},
    {FLAG, u"dx9single", PARAM_FLAG_DX9_SINGLE},
    {FLAG, u"forwardrenderer", PARAM_FLAG_FORWARD_RENDERER},
    {FLAG, u"exit", PARAM_FLAG_EXIT},
    {FLAG, u"image", PARAM_FLAG_IMAGE},
    {FLAG, u"isrelaunch", PARAM_FLAG_IS_RELAUNCH},
    {FLAG, u"localdat", PARAM_FLAG_LOCAL_DAT},
    {FLAG, u"log", PARAM_FLAG_LOG},
    {FLAG, u"maploadinfo", PARAM_FLAG_MAP_LOAD_INFO},
    {FLAG, u"multi", PARAM_FLAG_MULTI},
    {FLAG, u"nodelta", PARAM_FLAG_NO_DELTA},
    {FLAG, u"nomusic", PARAM_FLAG_NO_MUSIC},
    {FLAG, u"nopatchui", PARAM_FLAG_NO_PATCH_UI},
    {FLAG, u"nopatch", PARAM_FLAG_NO_PATCH},
    {FLAG, u"nosound", PARAM_FLAG_NO_SOUND},
    {FLAG, u"noui", PARAM_FLAG_NO_UI},
    {FLAG, u"novoice", PARAM_FLAG_NO_VOICE},
    {FLAG, u"perf", PARAM_FLAG_PERF},
    {FLAG, u"mce", PARAM_FLAG_MCE},
    {FLAG, u"repair", PARAM_FLAG_REPAIR},
    {FLAG, u"shareArchive", PARAM_FLAG_SHARE_ARCHIVE},
    {FLAG, u"uispanallmonitors", PARAM_FLAG_UI_SPAN_MONITORS},
    {FLAG, u"uninstall", PARAM_FLAG_UNINSTALL},
    {FLAG, u"uninstallSilent", PARAM_FLAG_UNINSTALL_SILENT},
    {FLAG, u"useOldFov", PARAM_FLAG_USE_OLD_FOV},
    {FLAG, u"verify", PARAM_FLAG_VERIFY},
    {FLAG, u"webdisablecache", PARAM_FLAG_WEB_DISABLE_CACHE},
    {FLAG, u"windowed", PARAM_FLAG_WINDOWED},
    {FLAG, u"coherentweb", PARAM_FLAG_COHERENT_WEB},
    {STRING, u"assetsrv", PARAM_STRING_ASSET_SRV},
    {STRING, u"audio", PARAM_STRING_AUDIO},
    {STRING, u"authsrv", PARAM_STRING_AUTH_SRV},
    {STRING, u"cinema", PARAM_STRING_CINEMA},
    {STRING, u"dat", PARAM_STRING_DAT},
    {STRING, u"email", PARAM_STRING_EMAIL},
    {STRING, u"lang", PARAM_STRING_LANG},
    {STRING, u"defaultLang", PARAM_STRING_DEFAULT_LANG},
    {STRING, u"password", PARAM_STRING_PASSWORD},
    {STRING, u"portal", PARAM_STRING_PORTAL},
    {STRING, u"portalalias", PARAM_STRING_PORTAL_ALIAS},
    {STRING, u"umbra", PARAM_STRING_UMBRA},
    {STRING, u"provider", PARAM_STRING_PROVIDER},
    {STRING, u"userid", PARAM_STRING_USER_ID},
    {STRING, u"token", PARAM_STRING_TOKEN},
    {STRING, u"tokenpassword", PARAM_STRING_TOKEN_PASSWORD},
    {STRING, u"defaultcharname", PARAM_STRING_DEFAULT_CHAR_NAME},
    {VALUE, u"fps", PARAM_VALUE_FPS},
    {VALUE, u"mapviewdist", PARAM_VALUE_MAP_VIEW_DIST},
    {VALUE, u"clientPort", PARAM_VALUE_CLIENT_PORT},
};
constexpr u32 DEF_COUNT = sizeof(s_defs) / sizeof(s_defs[0]);

struct SSwitchTable {
    ParamSwitch rows[DEF_COUNT];
    constexpr SSwitchTable() : rows() {
        for (u32 i = 0; i < DEF_COUNT; ++i)
            rows[i] = {s_defs[i].name, s_defs[i].id};
    }
};
constexpr SSwitchTable s_switches;

// [state] --------------------------------------------------------------------------------------

constexpr u32 SECRET_BYTES = PARAM_STRING_CHARS * sizeof(wchar);
constexpr u32 PARAM_PROTECTED = 1;

u32 s_flags[PARAM_FLAG_TERM - PARAM_FLAG_FIRST];
wchar s_strings[PARAM_STRING_TERM - PARAM_STRING_FIRST][PARAM_STRING_CHARS];
u32 s_values[PARAM_VALUE_TERM - PARAM_VALUE_FIRST];

// The password and its key share one page that is kept out of swap. The key is drawn once per
// process; the password is enciphered whenever it is not being read.
struct alignas(4096) SSecret {
    u8 key[SECRET_BYTES];
    wchar password[PARAM_STRING_CHARS];
};
SSecret s_secret;
bool s_keyReady;
bool s_protected;

constexpr bool MathInRangeFirstTerm(u32 value, u32 first, u32 term) {
    return value >= first && value < term;
}

void Cipher() {
    if (!s_keyReady) {
        ParamLockMemory(&s_secret, sizeof(s_secret));
        ParamSecureRandom(s_secret.key, SECRET_BYTES);
        s_keyReady = true;
    }
    u8 bytes[SECRET_BYTES];
    memcpy(bytes, s_secret.password, SECRET_BYTES);
    for (u32 i = 0; i < SECRET_BYTES; ++i)
        bytes[i] ^= s_secret.key[i];
    memcpy(s_secret.password, bytes, SECRET_BYTES);
    ParamWipe(bytes, SECRET_BYTES);
}

// Copies at most PARAM_STRING_CHARS - 1 characters, never ending on half a surrogate pair.
void CopyValue(wchar* dst, const wchar* src) {
    u32 n = 0;
    while (src[n] && n < PARAM_STRING_CHARS - 1)
        ++n;
    if (src[n] && n && src[n - 1] >= 0xD800 && src[n - 1] < 0xDC00)
        --n;
    memcpy(dst, src, n * sizeof(wchar));
    memset(dst + n, 0, (PARAM_STRING_CHARS - n) * sizeof(wchar));
}

// The parser's own copy of the password is cleared before the parser frees it.
void ReleaseParser(ICmd* cmd) {
    if (cmd->IsGiven(PARAM_STRING_PASSWORD)) {
        wchar* copy = const_cast<wchar*>(cmd->GetString(PARAM_STRING_PASSWORD));
        ParamWipe(copy, StrLen(copy) * sizeof(wchar));
    }
    cmd->Release();
}

void OnParseError(const wchar* message, u32, const wchar*, const wchar*, void*) {
    LogWrite(LOG_ERROR, u"Command line: %s", message);
}

// [hiding] -------------------------------------------------------------------------------------

constexpr wchar TOKEN_DELIMITERS[] = u"\" \t\r\n\x1A";
constexpr wchar PROBE_FILLER = 0x02;  // a positional token no switch name can start

struct SProbe {
    bool fillerOffered = false;
    bool given = false;
    std::u16string value;
};

bool OnProbeExtra(const wchar* token, void* userData) {
    if (token[0] == PROBE_FILLER && !token[1])
        static_cast<SProbe*>(userData)->fillerOffered = true;
    return true;
}

void Wipe(std::u16string* text) {
    ParamWipe(text->data(), u32(text->size() * sizeof(wchar)));
    text->clear();
}

// Parses one token as the parser would see it on the command line, followed by the filler when
// asked: the filler is taken by a switch still waiting for its value.
void Probe(const wchar* token, u32 chars, bool filler, SProbe* out) {
    std::u16string text;
    text.reserve(chars + 5);
    text += u'"';
    text.append(token, chars);
    text += u'"';
    if (filler) {
        text += u' ';
        text += PROBE_FILLER;
    }
    ICmd* cmd = nullptr;
    CmdCreate(DEF_COUNT, s_defs, &cmd);
    ASSERT(cmd);
    out->fillerOffered = false;
    cmd->Parse(nullptr, OnProbeExtra, nullptr, text.c_str(), out);
    out->given = cmd->IsGiven(PARAM_STRING_PASSWORD);
    Wipe(&out->value);
    if (out->given)
        out->value = cmd->GetString(PARAM_STRING_PASSWORD);
    ReleaseParser(cmd);
    Wipe(&text);
}

void Hide(wchar* from, u32 chars) {
    for (u32 i = 0; i < chars; ++i)
        from[i] = u'*';
}

// The password's value inside a switch token that sets it: the shortest prefix of the token
// that sets it shows where the value begins ("-password=" gives an empty value, "-passwordx" a
// one-character one). A prefix that sets it stays setting it as it grows, so the search halves.
void HideInToken(wchar* token, u32 chars, const std::u16string& value) {
    SProbe probe;
    u32 low = 1;
    u32 high = chars;  // the whole token sets it
    while (low < high) {
        const u32 mid = low + (high - low) / 2;
        Probe(token, mid, false, &probe);
        if (probe.given)
            high = mid;
        else
            low = mid + 1;
    }
    Probe(token, low, false, &probe);
    if (!probe.given)
        return;
    const u32 start = probe.value.empty() ? low : low - 1;
    const u32 length = u32(value.size());
    if (start + length <= chars && !memcmp(token + start, value.data(), length * sizeof(wchar)))
        Hide(token + start, length);
    else
        Hide(token + start, chars - start);  // not where it should be: hide all after it
    Wipe(&probe.value);
}

// Every parameter 0, the password unprotected and empty.
void ResetParams() {
    memset(s_flags, 0, sizeof(s_flags));
    memset(s_strings, 0, sizeof(s_strings));
    memset(s_values, 0, sizeof(s_values));
    ParamWipe(s_secret.password, SECRET_BYTES);
    s_protected = false;
}

}  // namespace

// [interface] ----------------------------------------------------------------------------------

const ParamSwitch* ParamGetSwitches(u32* count) {
    *count = DEF_COUNT;
    return s_switches.rows;
}

void ParamParseCommandLine() {
    ResetParams();
    ICmd* cmd = nullptr;
    CmdCreate(DEF_COUNT, s_defs, &cmd);
    ASSERT(cmd);
    if (!cmd)
        return;
    cmd->Parse(nullptr, nullptr, OnParseError, nullptr, nullptr);
    for (const CmdDef& def : s_defs) {
        switch ((def.flags & CMD_TYPE_MASK) >> CMD_TYPE_SHIFT) {
            case CMD_ARG_FLAG:
                s_flags[def.id - PARAM_FLAG_FIRST] = cmd->GetFlag(def.id) ? 1 : 0;
                break;
            case CMD_ARG_STRING:
                CopyValue(def.id == PARAM_STRING_PASSWORD
                              ? s_secret.password
                              : s_strings[def.id - PARAM_STRING_FIRST],
                          cmd->GetString(def.id));
                break;
            case CMD_ARG_UNSIGNED:
                s_values[def.id - PARAM_VALUE_FIRST] = cmd->GetUnsigned(def.id);
                break;
        }
    }
    ReleaseParser(cmd);
    Cipher();
    s_protected = true;
}

u32 ParamGetFlag(u32 paramFlag) {
    ASSERT(MathInRangeFirstTerm(paramFlag, PARAM_FLAG_FIRST, PARAM_FLAG_TERM));
    if (!MathInRangeFirstTerm(paramFlag, PARAM_FLAG_FIRST, PARAM_FLAG_TERM))
        return 0;
    return s_flags[paramFlag - PARAM_FLAG_FIRST];
}

void ParamSetFlag(u32 paramFlag, u32 value) {
    ASSERT(MathInRangeFirstTerm(paramFlag, PARAM_FLAG_FIRST, PARAM_FLAG_TERM));
    if (MathInRangeFirstTerm(paramFlag, PARAM_FLAG_FIRST, PARAM_FLAG_TERM))
        s_flags[paramFlag - PARAM_FLAG_FIRST] = value;
}

const wchar* ParamGetString(u32 paramString) {
    ASSERT(MathInRangeFirstTerm(paramString, PARAM_STRING_FIRST, PARAM_STRING_TERM));
    if (!MathInRangeFirstTerm(paramString, PARAM_STRING_FIRST, PARAM_STRING_TERM))
        return u"";
    if (paramString == PARAM_STRING_PASSWORD)
        return s_protected ? u"" : s_secret.password;
    return s_strings[paramString - PARAM_STRING_FIRST];
}

u32 ParamGetValue(u32 paramValue) {
    ASSERT(MathInRangeFirstTerm(paramValue, PARAM_VALUE_FIRST, PARAM_VALUE_TERM));
    if (!MathInRangeFirstTerm(paramValue, PARAM_VALUE_FIRST, PARAM_VALUE_TERM))
        return 0;
    return s_values[paramValue - PARAM_VALUE_FIRST];
}

void ParamUnprotect(u32 index) {
    ASSERT(index < PARAM_PROTECTED);
    if (index >= PARAM_PROTECTED || !s_protected)
        return;
    Cipher();
    s_protected = false;
}

void ParamProtect() {
    ParamHidePasswordValue();
    if (s_protected)
        return;
    Cipher();
    s_protected = true;
}

// Walks the command line token by token as the parser does, probing each token on its own to
// learn whether it sets the password, or leaves a switch waiting for the next token.
void ParamHidePasswordValue() {
    wchar* line = CmdGetProcessCommandLine();
    const wchar* cursor = line;
    const wchar* start;
    u32 chars;
    if (!StrTokenizeSpan(&cursor, TOKEN_DELIMITERS, &start, &chars))
        return;  // no program path, so no arguments
    enum { NEXT_SWITCH, NEXT_VALUE, NEXT_PASSWORD } next = NEXT_SWITCH;
    SProbe probe;
    while (StrTokenizeSpan(&cursor, TOKEN_DELIMITERS, &start, &chars)) {
        wchar* token = line + (start - line);
        if (next == NEXT_PASSWORD) {
            Hide(token, chars);
            next = NEXT_SWITCH;
            continue;
        }
        if (next == NEXT_VALUE) {
            next = NEXT_SWITCH;
            continue;
        }
        if (chars == 1 && token[0] == u'#')
            break;
        Probe(token, chars, true, &probe);
        const bool waitsForPassword =
            probe.given && probe.value.size() == 1 && probe.value[0] == PROBE_FILLER;
        if (waitsForPassword)
            next = NEXT_PASSWORD;
        else if (!probe.fillerOffered)
            next = NEXT_VALUE;
        if (probe.given && !waitsForPassword && (token[0] == u'-' || token[0] == u'/'))
            HideInToken(token, chars, probe.value);
        Wipe(&probe.value);
    }
}

void ParamReset() {
    ResetParams();
}
