// Engine/Text/TextLang.h
// The client's text and voice languages: which languages each use permits, the defaults drawn
// from the system's language and the regional edition, the language chosen for each use and the
// alternate language shown while a key is held.
//
// The start-up hands in the system's language and the regional-edition switch (LangSetup)
// before anything reads a language; until a use's language is set it is that use's default. A
// change of the language shown for a use calls the change procedure (the frame system's
// language broadcast). Client context thread, or the first thread during start-up.
#pragma once

#include "Core/Basics/Language.h"
#include "Core/Basics/Types.h"

constexpr u32 LANGUAGE_VALID_LOCALES = LANGUAGES;
constexpr u32 LANGUAGE_USES = 2;

enum : u32 {
    LANGUAGE_ENGLISH = 0,
    LANGUAGE_KOREAN = 1,
    LANGUAGE_FRENCH = 2,
    LANGUAGE_GERMAN = 3,
    LANGUAGE_SPANISH = 4,
    LANGUAGE_CHINESE = 5,
};

enum : u32 {
    LANGUAGE_USE_TEXT = 0,
    LANGUAGE_USE_VOICE = 1,
};

// The error a refused language gives.
constexpr u32 LANGUAGE_ERROR_NOT_PERMITTED = 2;

using LangChangedProc = void (*)(u32 use, u32 language);

// systemLanguage: LanguageFromSystem's answer (anything above 5 counts as English);
// regional: the regional edition's switch, which adds Chinese to the text languages.
void LangSetup(u32 systemLanguage, bool regional);
bool LangIsRegional();
void LangSetChangedProc(LangChangedProc proc);

// Text: the system's language when it is 0, 2, 3 or 4, else Chinese in the regional edition,
// else English. Voice: the text default when it is 0, 2 or 3, else English.
u32 LangGetDefault(u32 use);

// Language below 6 and permitted for the use (text 0, 2, 3, 4 and in the regional edition 5;
// voice 0, 2, 3); otherwise false with LANGUAGE_ERROR_NOT_PERMITTED in *error (when given).
bool LangIsPermitted(u32 language, u32 use, u32* error = nullptr);
// Chooses the use's language when it is permitted; otherwise false, error as above and nothing
// changes. LangSet is the same without the error.
bool LanguageSet(u32 language, u32 use, u32* error);
bool LangSet(u32 language, u32 use);
// Chooses the defaults of both uses.
void LangApplyDefault();

// The language shown for the use (asserts "(unsigned)use < LANGUAGE_USES").
u32 LanguageGet(u32 use);
u32 LanguageGetText(u32 use);
u32 LanguageGetCurrentText();

// While the alternate key is held, texts show in the system's language when it is a permitted
// text language, else English; English when that one is already shown. Begin again while held
// and End without Begin do nothing.
void LangAlternateBegin();
void LangAlternateEnd();
bool LangAlternateIsActive();

// The language of a POSIX locale name ("de_DE.UTF-8", "zh_TW", "C"), read the way the system's
// user-interface language is: Catalan, Spanish, Basque and Galician give Spanish; Chinese gives
// Chinese for the regions of its sub-languages 1-5 (TW, CN, HK, SG, MO), else English; German,
// French; anything else English.
u32 LangFromLocaleName(const char* locale);

