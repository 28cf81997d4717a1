// Engine/Text/TextLang.cpp
#include "Engine/Text/TextLang.h"

#include "Core/Basics/Assert.h"

#include <cstring>
#include <initializer_list>

namespace {

constexpr u32 LANG_NONE = ~0u;

// Permitted languages per use, one bit per language.
constexpr u32 TEXT_MASK = 1u << LANGUAGE_ENGLISH | 1u << LANGUAGE_FRENCH | 1u << LANGUAGE_GERMAN |
                          1u << LANGUAGE_SPANISH;
constexpr u32 VOICE_MASK = 1u << LANGUAGE_ENGLISH | 1u << LANGUAGE_FRENCH | 1u << LANGUAGE_GERMAN;

u32 s_system = LANGUAGE_ENGLISH;
bool s_regional;
u32 s_chosen[LANGUAGE_USES] = {LANG_NONE, LANG_NONE};
u32 s_alternate = LANG_NONE;  // the text language shown while the key is held
LangChangedProc s_changed;

u32 Mask(u32 use) {
    if (use == LANGUAGE_USE_TEXT)
        return TEXT_MASK | (s_regional ? 1u << LANGUAGE_CHINESE : 0);
    return VOICE_MASK;
}

u32 Chosen(u32 use) {
    return s_chosen[use] != LANG_NONE ? s_chosen[use] : LangGetDefault(use);
}

u32 Shown(u32 use) {
    if (use == LANGUAGE_USE_TEXT && s_alternate != LANG_NONE)
        return s_alternate;
    return Chosen(use);
}

// Runs change, then tells the procedure about every use whose shown language moved.
template <class F>
void Change(F change) {
    const u32 before[LANGUAGE_USES] = {Shown(0), Shown(1)};
    change();
    for (u32 use = 0; use < LANGUAGE_USES; ++use) {
        const u32 now = Shown(use);
        if (now != before[use] && s_changed)
            s_changed(use, now);
    }
}

}  // namespace

void LangSetup(u32 systemLanguage, bool regional) {
    Change([&] {
        s_system = systemLanguage < LANGUAGE_VALID_LOCALES ? systemLanguage : LANGUAGE_ENGLISH;
        s_regional = regional;
    });
}

bool LangIsRegional() {
    return s_regional;
}

void LangSetChangedProc(LangChangedProc proc) {
    s_changed = proc;
}

u32 LangGetDefault(u32 use) {
    ASSERT((unsigned)use < LANGUAGE_USES);
    u32 text = LANGUAGE_ENGLISH;
    if (TEXT_MASK & (1u << s_system))
        text = s_system;
    else if (s_regional)
        text = LANGUAGE_CHINESE;
    if (use == LANGUAGE_USE_TEXT)
        return text;
    return (VOICE_MASK & (1u << text)) ? text : LANGUAGE_ENGLISH;
}

bool LangIsPermitted(u32 language, u32 use, u32* error) {
    ASSERT((unsigned)use < LANGUAGE_USES);
    if (use < LANGUAGE_USES && language < LANGUAGE_VALID_LOCALES && (Mask(use) & (1u << language)))
        return true;
    if (error)
        *error = LANGUAGE_ERROR_NOT_PERMITTED;
    return false;
}

bool LanguageSet(u32 language, u32 use, u32* error) {
    if (!LangIsPermitted(language, use, error))
        return false;
    Change([&] { s_chosen[use] = language; });
    return true;
}

bool LangSet(u32 language, u32 use) {
    return LanguageSet(language, use, nullptr);
}

void LangApplyDefault() {
    Change([] {
        s_chosen[LANGUAGE_USE_TEXT] = LangGetDefault(LANGUAGE_USE_TEXT);
        s_chosen[LANGUAGE_USE_VOICE] = LangGetDefault(LANGUAGE_USE_VOICE);
    });
}

u32 LanguageGet(u32 use) {
    ASSERT((unsigned)use < LANGUAGE_USES);
    if (use >= LANGUAGE_USES)
        return LANGUAGE_ENGLISH;
    return Shown(use);
}

u32 LanguageGetText(u32 use) {
    return LanguageGet(use);
}

u32 LanguageGetCurrentText() {
    return LanguageGet(LANGUAGE_USE_TEXT);
}

void LangAlternateBegin() {
    if (s_alternate != LANG_NONE)
        return;
    u32 alternate = LangIsPermitted(s_system, LANGUAGE_USE_TEXT) ? s_system : LANGUAGE_ENGLISH;
    if (alternate == Chosen(LANGUAGE_USE_TEXT))
        alternate = LANGUAGE_ENGLISH;
    Change([&] { s_alternate = alternate; });
}

void LangAlternateEnd() {
    Change([] { s_alternate = LANG_NONE; });
}

bool LangAlternateIsActive() {
    return s_alternate != LANG_NONE;
}

u32 LangFromLocaleName(const char* locale) {
    if (!locale)
        return LANGUAGE_ENGLISH;
    // language[_REGION][.codeset][@modifier]
    char language[4] = {};
    u32 n = 0;
    while (n < 3 && locale[n] >= 'a' && locale[n] <= 'z') {
        language[n] = locale[n];
        ++n;
    }
    if (locale[n] >= 'a' && locale[n] <= 'z')
        return LANGUAGE_ENGLISH;  // a longer language code than any below
    const char* region = locale[n] == '_' ? locale + n + 1 : "";
    auto is = [&](const char* code) { return !strcmp(language, code); };
    auto regionIs = [&](const char* code) {
        return !strncmp(region, code, 2) && (region[2] == 0 || region[2] == '.' || region[2] == '@');
    };
    if (is("ca") || is("es") || is("eu") || is("gl"))
        return LANGUAGE_SPANISH;
    if (is("zh")) {
        for (const char* code : {"TW", "CN", "HK", "SG", "MO"})
            if (regionIs(code))
                return LANGUAGE_CHINESE;
        return LANGUAGE_ENGLISH;
    }
    if (is("de"))
        return LANGUAGE_GERMAN;
    if (is("fr"))
        return LANGUAGE_FRENCH;
    return LANGUAGE_ENGLISH;
}

void LangReset() {
    s_system = LANGUAGE_ENGLISH;
    s_regional = false;
    s_chosen[0] = s_chosen[1] = LANG_NONE;
    s_alternate = LANG_NONE;
    s_changed = nullptr;
}
