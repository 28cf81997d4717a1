// Engine/Text/TextEmb.cpp
#include "Engine/Text/TextEmb.h"

#include "Core/Basics/Assert.h"
#include "Engine/Text/TextEmbTables.h"
#include "Engine/Text/TextLang.h"

namespace {

const char* const* s_embTables[LANGUAGE_VALID_LOCALES][2];
const wchar* const* s_constTables[LANGUAGE_VALID_LOCALES];

}  // namespace

const char* TextEmbGetFor(u32 textEmb, u32 language, bool regional) {
    ASSERT(textEmb < TEXTEMBS);
    if (textEmb >= TEXTEMBS)
        return "";
    if (language >= LANGUAGE_VALID_LOCALES)
        language = LANGUAGE_ENGLISH;
    // Own region's table, then the language's ordinary one, then the same for English.
    const u32 languages[] = {language, LANGUAGE_ENGLISH};
    for (u32 l : languages) {
        for (u32 r = regional ? 1 : 0;; --r) {
            const char* const* table = s_embTables[l][r];
            if (table && table[textEmb])
                return table[textEmb];
            if (!r)
                break;
        }
    }
    return g_textEmbEnglish[textEmb];
}

const char* TextEmbGet(u32 textEmb) {
    return TextEmbGetFor(textEmb, LanguageGetCurrentText(), LangIsRegional());
}

void ConstTextGet(u32 textId, u32 language, TString<wchar>* out) {
    ASSERT(out);
    if (!out)
        return;
    ASSERT(textId < CONST_TEXTS);
    if (textId >= CONST_TEXTS) {
        out->Assign(u"");
        return;
    }
    const wchar* text = g_constTextEnglish[textId];
    if (language < LANGUAGE_VALID_LOCALES && s_constTables[language] &&
        s_constTables[language][textId])
        text = s_constTables[language][textId];
    out->Assign(text);
}

void TextEmbSetTable(u32 language, bool regional, const char* const* texts) {
    ASSERT(language < LANGUAGE_VALID_LOCALES);
    if (language < LANGUAGE_VALID_LOCALES)
        s_embTables[language][regional ? 1 : 0] = texts;
}

void ConstTextSetTable(u32 language, const wchar* const* texts) {
    ASSERT(language < LANGUAGE_VALID_LOCALES);
    if (language < LANGUAGE_VALID_LOCALES)
        s_constTables[language] = texts;
}

u32 TextValidateLiteral(const wchar* literalString) {
    ASSERT(literalString);
    if (!literalString)
        return 0;
    for (const wchar* c = literalString; *c; ++c)
        if (*c < 10)
            return 0;
    return 1;
}

void TextEmbReset() {
    for (auto& row : s_embTables)
        row[0] = row[1] = nullptr;
    for (auto& table : s_constTables)
        table = nullptr;
}
