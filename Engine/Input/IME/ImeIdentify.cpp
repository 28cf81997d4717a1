// What the manager's side knows of the active input method: the layout's language class and code
// page, which Chinese input method it is and in which version, its index for the UI, whether a
// character came from it, and its reading string (its own export, or the private data of known
// input methods).
#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Engine/Input/IME/ImePriv.h"
#include "Platform/System/KeyStore.h"

namespace {

// Input methods whose private data and versions are known (compared whole).
const char* const s_microsoftNames[] = {
    "TINTLGNT.IME", "CINTLGNT.IME", "MSTCIPHA.IME", "PINTLGNT.IME", "MSSCIPYA.IME", "IMSC40W.IME",
};

// Other input methods (compared on their first nine characters); the id replaces the layout's.
struct OtherIme {
    const char* name;
    u32 id;
};
const OtherIme s_otherImes[] = {
    {"winabc.ime", 0x10},   {"chenhu4.ime", 0x23},       {"pyjj4.ime", 0x21},
    {"unispim.ime", 0x22},  {"unispim5.ime", 0x22},      {"googlepinyin2.ime", 0x20},
    {"sogoupy.ime", 0x24},  {"baiducn.ime", 0x25},       {"qqpinyin.ime", 0x26},
};
constexpr u32 OTHER_NAME_CHARS = 9;

// Versions (major << 8 | minor, language id) identified without an export.
const u32 s_knownVersions[] = {
    0x04020404, 0x04030404, 0x04040404, 0x05000404, 0x05010404, 0x05020404, 0x06000404,
    0x04010804, 0x04020804, 0x05030804, 0x06000804,
};

constexpr u32 LANG_CHT = 0x0404;
constexpr u32 LANG_CHS = 0x0804;
constexpr u32 VERSION_RESOURCE_MAX = 8192;
constexpr u32 FILE_NAME_CHARS = 260;

u32 ReadWord(const u8* image, u32 size, u64 offset, bool* ok) {
    if (offset + 4 > size) {
        *ok = false;
        return 0;
    }
    const u8* p = image + offset;
    return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
}

bool IsMicrosoftName(const char* name) {
    for (const char* known : s_microsoftNames) {
        if (!StrCmpI(name, known))
            return true;
    }
    return false;
}

bool IsKnownVersion(u32 version) {
    for (u32 known : s_knownVersions) {
        if (known == version)
            return true;
    }
    return false;
}

bool IsNt() {
    return !(TxtGetProvider()->GetVersion() & 0x80000000);
}

// The code page text of the locale as a decimal number (0 for none).
u32 LocaleCodePage(u16 langId) {
    char text[10] = {};
    if (!TxtGetProvider()->GetLocaleInfo(langId, LOCALE_IDEFAULTANSICODEPAGE, text, 10))
        return 0;
    u32 value = 0;
    for (u32 i = 0; i < 10 && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10 + u32(text[i] - '0');
    return value;
}

}  // namespace

u32 ImeIsReadingHorizontal(u32 version) {
    const TxtHkl layout = s_ime.curLayout;
    if (layout == 0xE0090404 || layout == 0xE0040804 || layout == 0xE00E0804 || version == 0)
        return 1;
    if ((version & 0xFFFF) != LANG_CHT)
        return 0;
    const u32 release = version >> 16;  // major << 8 | minor
    const char* key = release < 0x0501 ? "software\\microsoft\\windows\\currentversion\\TINTLGNT"
                                        : "software\\microsoft\\windows\\currentversion\\MSTCIPH";
    u32 mapping = 0;
    if (!SysValueGetDword(SYS_KEY_CURRENT_USER, key, "keyboard mapping", &mapping))
        return 0;
    const u32 low = mapping & 0xFF;
    if (release <= 0x0500 && (low == 0x22 || low == 0x23))
        return 1;
    if ((release == 0x0501 || release == 0x0502) && (low == 0x22 || low == 0x23 || low == 0x24))
        return 1;
    return 0;
}

namespace {

// Reads the reading string and attaches its record to the OS record.
void ReadReading(InputOsMsg* osMsg, const ImeIdentity& identity) {
    auto getContext = IMM_FN(ImmGetContext);
    auto lock = IMM_FN(ImmLockIMC);
    auto unlock = IMM_FN(ImmUnlockIMC);
    auto release = IMM_FN(ImmReleaseContext);
    HIMC context = getContext ? getContext(osMsg->window) : nullptr;
    if (!context)
        return;
    INPUTCONTEXT* locked = lock ? lock(context) : nullptr;
    if (!locked) {
        if (release)
            release(osMsg->window, context);
        return;
    }
    wchar chars[IME_STRING_MAX];
    u32 count = 0;
    u32 cursor = IME_NO_INDEX;
    u32 horizontal;
    if (s_ime.getReadingString) {
        i32 error = 0;
        bool vertical = false;
        u32 maxLength = 0;
        u32 length = s_ime.getReadingString(context, 0, nullptr, &error, &vertical, &maxLength);
        if (length > IME_STRING_MAX)
            length = IME_STRING_MAX;
        if (length) {
            count = s_ime.getReadingString(context, length, chars, &error, &vertical, &maxLength);
            if (count > length)
                count = length;
        }
        if (u32(error) < count)
            cursor = u32(error);
        horizontal = vertical ? 0 : 1;
    } else {
        auto lockCc = IMM_FN(ImmLockIMCC);
        auto unlockCc = IMM_FN(ImmUnlockIMCC);
        auto sizeCc = IMM_FN(ImmGetIMCCSize);
        const u8* image = lockCc ? static_cast<const u8*>(lockCc(locked->hPrivate)) : nullptr;
        const u32 size = image && sizeCc ? sizeCc(locked->hPrivate) : 0;
        ImePrivateReading reading;
        if (image && ImeReadPrivateReading(image, size, identity.version,
                                           identity.fileVersionLow, IsNt(), &reading)) {
            if (reading.wide) {
                for (u32 i = 0; i < reading.units; ++i)
                    chars[count++] = wchar(reading.data[i * 2] | reading.data[i * 2 + 1] << 8);
                if (reading.cursor < count)
                    cursor = reading.cursor;
            } else {
                // One character at a time: two bytes when the first is a lead byte.
                for (u32 i = 0; i < reading.units && count < IME_STRING_MAX;) {
                    const u32 bytes = s_ime.leadBytes[reading.data[i]] && i + 1 < reading.units
                                          ? 2 : 1;
                    wchar unit = 0xFFFD;
                    TxtMultiByteToWide(s_ime.codePage, reading.data + i, bytes, &unit, 1);
                    if (cursor == IME_NO_INDEX && i >= reading.cursor)
                        cursor = count;
                    chars[count++] = unit;
                    i += bytes;
                }
            }
        }
        if (image && unlockCc)
            unlockCc(locked->hPrivate);
        horizontal = ImeIsReadingHorizontal(identity.version);
    }
    osMsg->record = ImeReadingRecord(horizontal, chars, count, cursor);
    if (unlock)
        unlock(context);
    if (release)
        release(osMsg->window, context);
}

}  // namespace

// ---- Private data ---------------------------------------------------------------------------------
bool ImeReadPrivateReading(const u8* image, u32 size, u32 version, u32 fileVersionLow, bool nt,
                           ImePrivateReading* out) {
    *out = {};
    if (!image)
        return false;
    bool ok = true;
    u64 q;
    u32 lengthAt, cursorAt, charsAt;
    bool wide = true;
    bool cursorInside = false;
    switch (version) {
    case 0x05000404:
        if (size <= 12)
            return false;
        q = ReadWord(image, size, 12, &ok);
        if (!ok || !q)
            return false;
        q = ReadWord(image, size, q + 32, &ok);
        lengthAt = 0x50, cursorAt = 0x54, charsAt = 0x40;
        wide = false;
        break;
    case 0x04020804:
        if (size <= 32)
            return false;
        q = ReadWord(image, size, 32, &ok);
        lengthAt = nt ? 0x60 : 0x50;
        cursorAt = nt ? 0x64 : 0x54;
        charsAt = 0x40;
        wide = nt;
        break;
    case 0x04010804:
        if (size <= 28)
            return false;
        q = ReadWord(image, size, fileVersionLow < 2 ? 28 : 32, &ok);
        lengthAt = 0x9C, cursorAt = 0xA0, charsAt = 0x38;
        cursorInside = true;
        break;
    case 0x04020404:
    case 0x04030404:
    case 0x04040404:
        if (size <= 24)
            return false;
        q = ReadWord(image, size, 24, &ok);
        lengthAt = 0x9C, cursorAt = 0xA0, charsAt = 0x38;
        break;
    case 0x05010404:
    case 0x05020404:
    case 0x05030804:
    case 0x06000804:
        if (size <= 4)
            return false;
        q = ReadWord(image, size, 4, &ok);
        if (!ok || !q)
            return false;
        q = ReadWord(image, size, q + 24, &ok);
        lengthAt = 0x60, cursorAt = 0x64, charsAt = 0x40;
        break;
    default:
        return false;
    }
    if (!ok || !q)
        return false;
    u32 length = ReadWord(image, size, q + lengthAt, &ok);
    u32 cursor = ReadWord(image, size, q + cursorAt, &ok);
    if (!ok)
        return false;
    if (cursorInside && cursor > length)
        cursor = length;
    if (length > IME_STRING_MAX)
        length = IME_STRING_MAX;
    const u64 start = q + charsAt;
    const u32 unit = wide ? 2 : 1;
    const u64 available = start <= size ? (size - start) / unit : 0;
    if (length > available)
        length = u32(available);
    out->wide = wide;
    out->units = length;
    out->cursor = cursor;
    out->data = length ? image + start : nullptr;
    return true;
}

// ---- Languages ------------------------------------------------------------------------------------
EImeLang ImeLanguageFromLangId(u16 langId) {
    switch (TxtPrimaryLanguage(langId)) {
    case 0x04:
        if (TxtSubLanguage(langId) == 1)
            return IME_LANG_CHT;
        if (TxtSubLanguage(langId) == 2)
            return IME_LANG_CHS;
        return IME_LANG_NONE;
    case 0x11:
        return IME_LANG_JPN;
    case 0x12:
        return IME_LANG_KOR;
    default:
        return IME_LANG_NONE;
    }
}

EImeLang ImeUpdateLanguage(TxtHkl layout) {
    if (layout == s_ime.curLayout)
        return s_ime.curLang;
    s_ime.curLayout = layout;
    s_ime.candSecondFlag = 1;
    const u16 langId = TxtLangId(layout);
    switch (TxtPrimaryLanguage(langId)) {
    case 0x04: {
        s_ime.candVertical = 1;
        const u32 sub = TxtSubLanguage(langId);
        if (sub == 1) {
            s_ime.curLang = IME_LANG_CHT;
            if (((layout >> 16) & 0x1FFF) == 6)
                s_ime.candSecondFlag = 0;
        } else if (sub == 2) {
            s_ime.curLang = IME_LANG_CHS;
            ImeIdentity identity;
            if (ImeIdentify(&identity))
                s_ime.candVertical = 0;
        } else {
            s_ime.curLang = IME_LANG_NONE;
        }
        break;
    }
    case 0x11:
        s_ime.curLang = IME_LANG_JPN;
        s_ime.candVertical = 1;
        break;
    case 0x12:
        s_ime.curLang = IME_LANG_KOR;
        s_ime.candVertical = 0;
        break;
    default:
        s_ime.curLang = IME_LANG_NONE;
        break;
    }
    const u32 codePage = LocaleCodePage(langId);
    if (codePage != s_ime.codePage) {
        s_ime.codePage = codePage;
        TxtCodePageLeadBytes(codePage, s_ime.leadBytes);
    }
    return s_ime.curLang;
}

// ---- Identification --------------------------------------------------------------------------------
bool ImeIdentify(ImeIdentity* out) {
    const TxtHkl layout = TxtGetProvider()->GetKeyboardLayout();
    const u16 langId = TxtLangId(layout);
    *out = {};
    if (s_ime.identityCached && layout == s_ime.identityLayout) {
        *out = s_ime.identity;
        return s_ime.identified;
    }
    s_ime.identityCached = true;
    s_ime.identityLayout = layout;
    ImeIdentity identity{};
    bool identified = false;
    auto done = [&]() {
        s_ime.identity = identity;
        s_ime.identified = identified;
        *out = identity;
        return identified;
    };
    if (langId != LANG_CHT && langId != LANG_CHS)
        return done();
    identity.id = (layout >> 16) & 0x1FFF;
    auto getName = IMM_FN(ImmGetIMEFileNameA);
    char name[FILE_NAME_CHARS] = {};
    if (!getName || !getName(layout, name, FILE_NAME_CHARS))
        return done();
    name[FILE_NAME_CHARS - 1] = 0;
    if (identity.id > 5) {
        for (const OtherIme& other : s_otherImes) {
            if (!StrCmpI(name, other.name, OTHER_NAME_CHARS)) {
                identity.id = other.id;
                break;
            }
        }
    }
    if (!s_ime.getReadingString && !IsMicrosoftName(name))
        return done();
    ITxtProvider* provider = TxtGetProvider();
    const u32 resource = provider->GetFileVersionInfoSize(name);
    u32 versionMs = 0, versionLs = 0;
    if (!resource || resource > VERSION_RESOURCE_MAX ||
        !provider->GetFileVersion(name, &versionMs, &versionLs))
        return done();
    identity.version = ((versionMs >> 16) & 0xFF) << 24 | (versionMs & 0xFF) << 16 | langId;
    identity.fileVersionLow = versionLs;
    identified = s_ime.getReadingString || IsKnownVersion(identity.version);
    return done();
}

void ImeLoadModule(TxtHkl layout) {
    s_ime.getReadingString = nullptr;
    s_ime.showReadingWindow = nullptr;
    auto getName = IMM_FN(ImmGetIMEFileNameA);
    char name[FILE_NAME_CHARS] = {};
    if (!getName || !getName(layout, name, FILE_NAME_CHARS))
        return;
    name[FILE_NAME_CHARS - 1] = 0;
    ITxtProvider* provider = TxtGetProvider();
    if (s_ime.imeModule)
        provider->FreeImeModule(s_ime.imeModule);
    s_ime.imeModule = provider->LoadImeModule(name);
    if (s_ime.imeModule) {
        s_ime.getReadingString = s_ime.imeModule->GetReadingString;
        s_ime.showReadingWindow = s_ime.imeModule->ShowReadingWindow;
    }
}

void ImeResetIdentification() {
    if (s_ime.imeModule)
        TxtGetProvider()->FreeImeModule(s_ime.imeModule);
    s_ime.imeModule = nullptr;
    s_ime.getReadingString = nullptr;
    s_ime.showReadingWindow = nullptr;
    s_ime.identityCached = false;
    s_ime.identityLayout = 0;
    s_ime.identity = {};
    s_ime.identified = false;
    s_ime.curLayout = 0;
    s_ime.curLang = IME_LANG_NONE;
    s_ime.codePage = 0;
    for (bool& lead : s_ime.leadBytes)
        lead = false;
    s_ime.candVertical = 0;
    s_ime.candSecondFlag = 0;
}

// ---- Indices ----------------------------------------------------------------------------------------
u32 ImeChtIndex() {
    ASSERT_TEXT(s_ime.curLang == IME_LANG_CHT, "s_imeCurLang == IME_LANG_CHT");
    const u32 id = (s_ime.curLayout >> 16) & 0x1FFF;
    if (id >= 1 && id <= 9)
        return id;
    if (id == 31 || id == 32)
        return id - 21;
    return 0;
}

u32 ImeChsIndex() {
    ASSERT_TEXT(s_ime.curLang == IME_LANG_CHS, "s_imeCurLang == IME_LANG_CHS");
    ImeIdentity identity;
    ImeIdentify(&identity);
    switch (identity.id) {
    case 1: case 2: case 3: case 4: case 5:
        return identity.id;
    case 14:
        return 6;
    case 0x10:
        return 4;
    case 0x21:
        return 7;
    case 0x22:
        return 8;
    default:
        return 0;
    }
}

// ---- Characters from a Simplified Chinese input method -------------------------------------------------
bool ImeIsChsImeChar(WndHandle window, u16 character) {
    ASSERT_TEXT(s_ime.curLang == IME_LANG_CHS, "s_imeCurLang == IME_LANG_CHS");
    const TxtHkl layout = TxtGetProvider()->GetKeyboardLayout();
    if (!(layout & 0xE0000000))
        return false;
    ImeIdentity identity;
    if (ImeIdentify(&identity))
        return false;
    switch (identity.id) {
    case 0x20: case 0x21: case 0x22: case 0x24: case 0x25: case 0x26:
        return false;
    default:
        break;
    }
    if (WndGetKeyState(VK_SHIFT) & 0x8000)
        return false;
    // '*' to '/' typed on the numeric pad (the pad's key is the character + 0x40).
    const bool padOperator =
        character >= '*' && character <= '/' && (WndGetKeyState(character + 0x40u) & 0x8000);
    if (identity.id == 4) {
        if (padOperator)
            return false;
        if (WndGetKeyState(VK_CAPITAL) & 0x1)
            return true;
    } else if (identity.id == 5) {
        if (padOperator)
            return false;
        if (character >= '0' && character <= '9' && (WndGetKeyState(character + 0x30u) & 0x8000))
            return false;
    }
    auto getContext = IMM_FN(ImmGetContext);
    HIMC context = getContext ? getContext(window) : nullptr;
    if (!context)
        return false;
    auto openStatus = IMM_FN(ImmGetOpenStatus);
    auto conversionStatus = IMM_FN(ImmGetConversionStatus);
    u32 conversion = 0, sentence = 0;
    const bool open = openStatus && openStatus(context);
    if (conversionStatus)
        conversionStatus(context, &conversion, &sentence);
    if (auto release = IMM_FN(ImmReleaseContext))
        release(window, context);
    return open && conversion != 0x500;
}

// ---- Reading strings ---------------------------------------------------------------------------------
u32 ImeOnPrivateNotify(InputOsMsg* osMsg) {
    ImeIdentity identity;
    if (!ImeIdentify(&identity))
        return 0;
    if (!s_ime.candidateOpen && identity.version)
        ReadReading(osMsg, identity);
    const u32 v = identity.version;
    const i64 l = osMsg->lParam;
    const bool older = v == 0x04010804 || v == 0x04020804 || v == 0x04020404 ||
                       v == 0x04030404 || v == 0x04040404;
    const bool newer = v == 0x05000404 || v == 0x05010404 || v == 0x05020404 ||
                       v == 0x06000404 || v == 0x05030804 || v == 0x06000804;
    if (older && (l == 1 || l == 2))
        return 1;
    if (newer && (l == 0x10 || l == 0x11 || l == 0x1A || l == 0x1B || l == 0x1C))
        return 1;
    return 0;
}
