// Engine/Text/TextFixup.cpp
// [Table] the known tags; [Lookup]; [Engine] tokens, marker searches and the forms written.
#include "Engine/Text/TextFixup.h"

#include "Core/Basics/Str.h"
#include "Core/Platform/Log.h"
#include "Engine/Text/TextLang.h"

#include <memory>
#include <string_view>
#include <vector>

// ---------------------------------------------------------------------------------------------
// [Table]

namespace {
constexpr u32 ANY = 6;
constexpr u32 EN = 0, KO = 1, FR = 2, DE = 3, ES = 4;
constexpr u32 MK = FIXUP_TYPE_MARKER, PL = FIXUP_TYPE_PLURAL, PT = FIXUP_TYPE_PARTICLE,
              AR = FIXUP_TYPE_ARTICLE, EC = FIXUP_TYPE_ESCAPE, GD = FIXUP_TYPE_GENDER,
              BR = FIXUP_TYPE_BREAK;
constexpr u32 PF = FIXUP_POSITION_FREE, PA = FIXUP_POSITION_ATTACHED, PY = FIXUP_POSITION_ANY;
}  // namespace

const TextFixupData s_fixupTable[TEXT_FIXUPS] = {
    {ANY, MK, FIXUP_MARKER_INERT_A, PF},
    {ANY, MK, FIXUP_MARKER_MASCULINE, PF},
    {ANY, MK, FIXUP_MARKER_DEFINITE, PF},
    {ANY, MK, FIXUP_MARKER_NO_ARTICLE, PF},
    {DE, PL, FIXUP_PLURAL_DE_E, PA},
    {KO, PT, FIXUP_PARTICLE_AND, PY},
    {DE, AR, FIXUP_ARTICLE_DE_INDEFINITE_DATIVE, PY},
    {ANY, MK, FIXUP_MARKER_NEUTER_PLURAL, PF},
    {ANY, MK, FIXUP_MARKER_FEMININE_PLURAL, PF},
    {DE, AR, FIXUP_ARTICLE_DE_DEFINITE_ACCUSATIVE, PY},
    {EN, AR, FIXUP_ARTICLE_EN_INDEFINITE, PY},
    {ANY, MK, FIXUP_MARKER_NO_DIGIT_SEPARATOR, PY},
    {EN, PL, FIXUP_PLURAL_S, PA},
    {ES, PL, FIXUP_PLURAL_S, PA},
    {FR, PL, FIXUP_PLURAL_S, PA},
    {DE, PL, FIXUP_PLURAL_S, PA},
    {ANY, MK, FIXUP_MARKER_FEMININE, PF},
    {ANY, EC, FIXUP_ESCAPE_CLOSE_BRACKET, PY},
    {KO, PT, FIXUP_PARTICLE_TOPIC, PY},
    {DE, PL, FIXUP_PLURAL_DE_EN, PA},
    {FR, AR, FIXUP_ARTICLE_INDEFINITE, PY},
    {ES, AR, FIXUP_ARTICLE_INDEFINITE, PY},
    {ANY, MK, FIXUP_MARKER_COUNT, PY},
    {ANY, PL, FIXUP_PLURAL_REPLACE_MASCULINE, PA},
    {DE, AR, FIXUP_ARTICLE_DE_INDEFINITE_GENITIVE, PY},
    {ES, AR, FIXUP_ARTICLE_ES_DEFINITE, PY},
    {ANY, EC, FIXUP_ESCAPE_OPEN_BRACKET, PY},
    {KO, PT, FIXUP_PARTICLE_TOWARD, PY},
    {DE, PL, FIXUP_PLURAL_DE_ER, PA},
    {ANY, EC, FIXUP_ESCAPE_AUTO_DIGIT_SEPARATOR, PY},
    {DE, AR, FIXUP_ARTICLE_DE_DEFINITE_NOMINATIVE, PY},
    {ANY, MK, FIXUP_MARKER_INERT_B, PF},
    {ANY, GD, FIXUP_GENDER_REPLACE_FEMININE, PA},
    {DE, AR, FIXUP_ARTICLE_DE_DEFINITE_GENITIVE, PY},
    {DE, AR, FIXUP_ARTICLE_DE_INDEFINITE_ACCUSATIVE, PY},
    {ANY, EC, FIXUP_ESCAPE_EMPTY, PY},
    {ANY, MK, FIXUP_MARKER_NEUTER, PF},
    {DE, PL, FIXUP_MARKER_NEUTER, PA},
    {ANY, MK, FIXUP_MARKER_SINGULAR, PY},
    {FR, AR, FIXUP_ARTICLE_FR_DEFINITE, PY},
    {ANY, MK, FIXUP_MARKER_PLURAL, PF},
    {ES, PL, FIXUP_PLURAL_ES_ES, PA},
    {DE, AR, FIXUP_ARTICLE_DE_INDEFINITE_NOMINATIVE, PY},
    {ANY, PL, FIXUP_PLURAL_REPLACE_FEMININE, PA},
    {EN, AR, FIXUP_ARTICLE_EN_DEFINITE, PY},
    {FR, PL, FIXUP_PLURAL_FR_L, PA},
    {ANY, MK, FIXUP_MARKER_MASCULINE_PLURAL, PF},
    {ANY, GD, FIXUP_GENDER_REPLACE_NEUTER, PA},
    {DE, AR, FIXUP_ARTICLE_DE_DEFINITE_DATIVE, PY},
    {KO, PT, FIXUP_PARTICLE_SUBJECT, PY},
    {ANY, PL, FIXUP_PLURAL_REPLACE_SHORT, PA},
    {ANY, BR, FIXUP_BREAK, PY},
    {KO, PT, FIXUP_PARTICLE_OBJECT, PY},
    {ANY, PL, FIXUP_PLURAL_REPLACE, PA},
    {ANY, MK, FIXUP_MARKER_INERT_C, PA},
    {FR, PL, FIXUP_PLURAL_FR_X, PA},
};

// ---------------------------------------------------------------------------------------------
// [Lookup]

const TextFixupData* TextFixupFind(u32 key, u32 language, u32 position) {
    const TextFixupData* lo = s_fixupTable;
    const TextFixupData* hi = s_fixupTable + TEXT_FIXUPS;
    for (;;) {
        const TextFixupData* mid = lo + (hi - lo) / 2;
        if (mid->fixup < key) {
            if (mid == lo)
                break;
            lo = mid;
        } else {
            hi = mid;
            if (mid == lo)
                break;
        }
    }
    for (const TextFixupData* p = hi; p < s_fixupTable + TEXT_FIXUPS && p->fixup == key; ++p) {
        bool lang = p->language == language || p->language == ANY || language == ANY;
        bool pos = p->position == position || p->position == PY || position == PY;
        if (lang && pos)
            return p;
    }
    return nullptr;
}

u32 TextFixupKey(const wchar* tag, u32 chars) {
    if (!chars)
        return 0;
    if (chars >= 2 && tag[chars - 1] == u'"') {
        for (u32 i = 0; i < chars; ++i) {
            if (tag[i] == u'"')
                return StrHashI(tag, i + 1);
        }
    }
    return StrHashI(tag, chars);
}

// ---------------------------------------------------------------------------------------------
// [Engine]

namespace {

bool IsWordChar(wchar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
           c >= 0xC0;
}

// Plain text, or a tag's inner text, as a view into the text being fixed or into the run's
// store of plain text.
struct SToken {
    bool isFixup = false;
    std::u16string_view text;
    const TextFixupData* data = nullptr;
};

enum EGender { GENDER_NONE, GENDER_MASCULINE, GENDER_FEMININE, GENDER_NEUTER };

// A gender marker's gender and whether it is a plural form.
bool MarkerGender(u32 key, EGender* gender, bool* plural) {
    switch (key) {
    case FIXUP_MARKER_MASCULINE: *gender = GENDER_MASCULINE; *plural = false; return true;
    case FIXUP_MARKER_FEMININE: *gender = GENDER_FEMININE; *plural = false; return true;
    case FIXUP_MARKER_NEUTER: *gender = GENDER_NEUTER; *plural = false; return true;
    case FIXUP_MARKER_MASCULINE_PLURAL: *gender = GENDER_MASCULINE; *plural = true; return true;
    case FIXUP_MARKER_FEMININE_PLURAL: *gender = GENDER_FEMININE; *plural = true; return true;
    case FIXUP_MARKER_NEUTER_PLURAL: *gender = GENDER_NEUTER; *plural = true; return true;
    default: return false;
    }
}

bool IsMarker(const SToken& t) {
    return t.isFixup && t.data->type == FIXUP_TYPE_MARKER;
}
bool EndsSearch(const SToken& t) {
    return t.isFixup &&
           (t.data->type == FIXUP_TYPE_ARTICLE || t.data->type == FIXUP_TYPE_BREAK);
}

// Whether every word of a plain text begins with a digit.
bool OnlyDigitWords(std::u16string_view text) {
    bool atStart = true;
    for (wchar c : text) {
        if (IsWordChar(c)) {
            if (atStart && !(c >= u'0' && c <= u'9'))
                return false;
            atStart = false;
        } else {
            atStart = true;
        }
    }
    return true;
}

class CFixupRun {
public:
    CFixupRun(std::vector<SToken>& tokens, const TextFixupContext& ctx)
        : m_tokens(tokens), m_ctx(ctx) {}

    std::u16string Run() {
        for (size_t i = 0; i < m_tokens.size(); ++i) {
            SToken& t = m_tokens[i];
            if (!t.isFixup) {
                std::u16string_view text = t.text;
                if (m_dropSpace && !text.empty() && text[0] == u' ')
                    text.remove_prefix(1);
                m_dropSpace = false;
                m_out.append(text);
                continue;
            }
            Apply(i);
        }
        return std::move(m_out);
    }

private:
    void Apply(size_t i) {
        const TextFixupData& d = *m_tokens[i].data;
        switch (d.type) {
        case FIXUP_TYPE_MARKER:
        case FIXUP_TYPE_BREAK:
            break;
        case FIXUP_TYPE_ESCAPE:
            Escape(i, d.fixup);
            break;
        case FIXUP_TYPE_PLURAL:
            Plural(i, d);
            break;
        case FIXUP_TYPE_GENDER:
            GenderReplace(i, d);
            break;
        case FIXUP_TYPE_PARTICLE:
            Particle(d.fixup);
            break;
        case FIXUP_TYPE_ARTICLE:
            Article(i, d);
            break;
        default:
            break;
        }
    }

    void Escape(size_t i, u32 key) {
        switch (key) {
        case FIXUP_ESCAPE_OPEN_BRACKET: m_out += u'['; break;
        case FIXUP_ESCAPE_CLOSE_BRACKET: m_out += u']'; break;
        case FIXUP_ESCAPE_AUTO_DIGIT_SEPARATOR: {
            // Cancelled by an earlier no-separator marker with no separator run or break between.
            for (size_t j = i; j-- > 0;) {
                const SToken& t = m_tokens[j];
                if (!t.isFixup) {
                    bool separators = false;
                    for (wchar c : t.text)
                        separators |= !IsWordChar(c);
                    if (separators)
                        break;
                    continue;
                }
                if (t.data->type == FIXUP_TYPE_BREAK)
                    break;
                if (t.data->fixup == FIXUP_MARKER_NO_DIGIT_SEPARATOR &&
                    t.data->type == FIXUP_TYPE_MARKER)
                    return;
            }
            if (m_ctx.language == LANGUAGE_GERMAN || m_ctx.language == LANGUAGE_SPANISH)
                m_out += u'.';
            else if (m_ctx.language != LANGUAGE_FRENCH)
                m_out += u',';
            break;
        }
        default:
            break;
        }
    }

    // Backward from a fixup: the nearest number decision.
    bool PluralBackward(size_t i) const {
        for (size_t j = i; j-- > 0;) {
            const SToken& t = m_tokens[j];
            if (EndsSearch(t))
                break;
            if (!IsMarker(t))
                continue;
            EGender g;
            bool plural;
            if (MarkerGender(t.data->fixup, &g, &plural)) {
                if (plural)
                    return true;
                continue;
            }
            if (t.data->fixup == FIXUP_MARKER_PLURAL || t.data->fixup == FIXUP_MARKER_COUNT)
                return true;
            if (t.data->fixup == FIXUP_MARKER_SINGULAR)
                return false;
        }
        return false;
    }

    EGender GenderBackward(size_t i) const {
        for (size_t j = i; j-- > 0;) {
            const SToken& t = m_tokens[j];
            if (EndsSearch(t))
                break;
            EGender g;
            bool plural;
            if (IsMarker(t) && MarkerGender(t.data->fixup, &g, &plural))
                return g;
        }
        return GENDER_NONE;
    }

    // The quoted text of a replacement tag.
    static std::u16string_view Quoted(std::u16string_view tag) {
        size_t open = tag.find(u'"');
        if (open == std::u16string_view::npos || open + 1 >= tag.size())
            return std::u16string_view();
        return tag.substr(open + 1, tag.size() - open - 2);
    }

    void ReplaceWord(std::u16string_view with) {
        while (!m_out.empty() && IsWordChar(m_out.back()))
            m_out.pop_back();
        m_out += with;
    }

    void Plural(size_t i, const TextFixupData& d) {
        bool plural = PluralBackward(i);
        if (!plural)
            return;
        std::u16string_view tag = m_tokens[i].text;
        switch (d.fixup) {
        case FIXUP_PLURAL_REPLACE_SHORT:
        case FIXUP_PLURAL_REPLACE:
            ReplaceWord(Quoted(tag));
            return;
        case FIXUP_PLURAL_REPLACE_MASCULINE:
        case FIXUP_PLURAL_REPLACE_FEMININE: {
            EGender g = GenderBackward(i);
            if (g == GENDER_NONE)
                g = m_ctx.female ? GENDER_FEMININE : GENDER_MASCULINE;
            EGender want =
                d.fixup == FIXUP_PLURAL_REPLACE_MASCULINE ? GENDER_MASCULINE : GENDER_FEMININE;
            if (g == want)
                ReplaceWord(Quoted(tag));
            return;
        }
        case FIXUP_PLURAL_S: m_out += u"s"; return;
        case FIXUP_PLURAL_DE_E: m_out += u"e"; return;
        case FIXUP_PLURAL_DE_EN: m_out += u"en"; return;
        case FIXUP_PLURAL_DE_ER: m_out += u"er"; return;
        case FIXUP_MARKER_NEUTER: m_out += u"n"; return;
        case FIXUP_PLURAL_ES_ES: m_out += u"es"; return;
        case FIXUP_PLURAL_FR_X: m_out += u"x"; return;
        case FIXUP_PLURAL_FR_L:
            // cheval -> chevaux: the final "l" becomes "ux".
            if (!m_out.empty() && (m_out.back() == u'l' || m_out.back() == u'L'))
                m_out.pop_back();
            m_out += u"ux";
            return;
        default:
            return;
        }
    }

    void GenderReplace(size_t i, const TextFixupData& d) {
        EGender g = GenderBackward(i);
        if (d.fixup == FIXUP_GENDER_REPLACE_NEUTER) {
            if (g == GENDER_NEUTER)
                ReplaceWord(Quoted(m_tokens[i].text));
            return;
        }
        if (g == GENDER_NONE)
            g = m_ctx.female ? GENDER_FEMININE : GENDER_MASCULINE;
        if (g == GENDER_FEMININE)
            ReplaceWord(Quoted(m_tokens[i].text));
    }

    void Particle(u32 key) {
        // 0 unknown, 1 vowel, 2 consonant: the last character of the nearest word before.
        int sound = 0;
        size_t n = m_out.size();
        while (n && !IsWordChar(m_out[n - 1]))
            --n;
        if (n) {
            wchar c = m_out[n - 1];
            if (c >= 0xAC00 && c <= 0xD7A3)
                sound = (c - 0xAC00) % 28 == 0 ? 1 : 2;
            else if (c >= u'0' && c <= u'9')
                sound = (c == u'2' || c == u'4' || c == u'5' || c == u'9') ? 1 : 2;
        }
        const char16_t* forms[3] = {};
        switch (key) {
        case FIXUP_PARTICLE_AND: forms[0] = u"과(와)"; forms[1] = u"와"; forms[2] = u"과"; break;
        case FIXUP_PARTICLE_TOPIC: forms[0] = u"은(는)"; forms[1] = u"는"; forms[2] = u"은"; break;
        case FIXUP_PARTICLE_TOWARD: forms[0] = u"(으)로"; forms[1] = u"로"; forms[2] = u"으로"; break;
        case FIXUP_PARTICLE_SUBJECT: forms[0] = u"이(가)"; forms[1] = u"가"; forms[2] = u"이"; break;
        case FIXUP_PARTICLE_OBJECT: forms[0] = u"을(를)"; forms[1] = u"를"; forms[2] = u"을"; break;
        default: return;
        }
        m_out += forms[sound];
    }

    // The first character of the next word after token i, 0 when no word follows.
    wchar NextWordChar(size_t i) const {
        for (size_t j = i + 1; j < m_tokens.size(); ++j) {
            if (m_tokens[j].isFixup)
                continue;
            for (wchar c : m_tokens[j].text) {
                if (IsWordChar(c))
                    return c;
            }
        }
        return 0;
    }

    void DropNextSpace() { m_dropSpace = true; }

    void Article(size_t i, const TextFixupData& d) {
        // Forward search up to the next article or break.
        EGender gender = GENDER_NONE;
        bool genderPlural = false;
        bool definite = false, noArticle = false;
        int number = -1;       // French/German: first deciding marker
        int esNumber = -1;     // Spanish: last number marker
        bool nonDigitWord = false;
        for (size_t j = i + 1; j < m_tokens.size(); ++j) {
            const SToken& t = m_tokens[j];
            if (EndsSearch(t))
                break;
            if (!t.isFixup) {
                if (!OnlyDigitWords(t.text))
                    nonDigitWord = true;
                continue;
            }
            if (!IsMarker(t))
                continue;
            u32 key = t.data->fixup;
            EGender g;
            bool plural;
            if (MarkerGender(key, &g, &plural)) {
                if (gender == GENDER_NONE) {
                    gender = g;
                    genderPlural = plural;
                }
                if (plural && number < 0)
                    number = 1;
            } else if (key == FIXUP_MARKER_PLURAL) {
                if (number < 0)
                    number = 1;
                esNumber = 1;
            } else if (key == FIXUP_MARKER_SINGULAR) {
                if (number < 0)
                    number = 0;
                esNumber = 0;
            } else if (key == FIXUP_MARKER_COUNT) {
                if (!nonDigitWord) {
                    if (number < 0)
                        number = 1;
                    esNumber = 1;
                }
            } else if (key == FIXUP_MARKER_DEFINITE) {
                definite = true;
            } else if (key == FIXUP_MARKER_NO_ARTICLE) {
                noArticle = true;
            }
        }
        bool plural = number == 1;
        if (noArticle) {
            DropNextSpace();
            return;
        }
        u32 key = d.fixup;
        if (d.language == LANGUAGE_ENGLISH) {
            if (definite) {
                DropNextSpace();
                return;
            }
            if (key == FIXUP_ARTICLE_EN_DEFINITE) {
                m_out += u"the";
                return;
            }
            wchar c = NextWordChar(i);
            if (!c)
                m_out += u"a(n)";
            else if (StrChr(u"aeiouAEIOU8", c))
                m_out += u"an";
            else
                m_out += u"a";
            return;
        }
        if (d.language == LANGUAGE_FRENCH) {
            if (key == FIXUP_ARTICLE_INDEFINITE && !definite) {
                m_out += plural ? u"des"
                         : gender == GENDER_MASCULINE ? u"un"
                         : gender == GENDER_FEMININE  ? u"une"
                                                      : u"un(e)";
                return;
            }
            if (plural) {
                m_out += u"les";
                return;
            }
            wchar c = NextWordChar(i);
            if (c && StrChr(u"aeiouyAEIOUY", c)) {
                m_out += u"l'";
                DropNextSpace();
                return;
            }
            m_out += gender == GENDER_MASCULINE ? u"le"
                     : gender == GENDER_FEMININE ? u"la"
                                                 : u"le(la)";
            return;
        }
        if (d.language == LANGUAGE_SPANISH) {
            bool esPlural = esNumber >= 0 ? esNumber == 1 : genderPlural;
            bool indefinite = key == FIXUP_ARTICLE_INDEFINITE && !definite;
            if (gender == GENDER_FEMININE)
                m_out += indefinite ? (esPlural ? u"unas" : u"una") : (esPlural ? u"las" : u"la");
            else if (gender == GENDER_MASCULINE && esPlural)
                m_out += indefinite ? u"unos" : u"los";
            else
                m_out += indefinite ? u"un" : u"el";
            return;
        }
        if (d.language == LANGUAGE_GERMAN) {
            if (definite) {
                switch (key) {
                case FIXUP_ARTICLE_DE_INDEFINITE_NOMINATIVE: key = FIXUP_ARTICLE_DE_DEFINITE_NOMINATIVE; break;
                case FIXUP_ARTICLE_DE_INDEFINITE_ACCUSATIVE: key = FIXUP_ARTICLE_DE_DEFINITE_ACCUSATIVE; break;
                case FIXUP_ARTICLE_DE_INDEFINITE_DATIVE: key = FIXUP_ARTICLE_DE_DEFINITE_DATIVE; break;
                case FIXUP_ARTICLE_DE_INDEFINITE_GENITIVE: key = FIXUP_ARTICLE_DE_DEFINITE_GENITIVE; break;
                default: break;
                }
            }
            // Forms: masculine, feminine, neuter, plural.
            const char16_t* forms[4] = {u"", u"", u"", u""};
            switch (key) {
            case FIXUP_ARTICLE_DE_DEFINITE_NOMINATIVE: forms[0] = u"der"; forms[1] = u"die"; forms[2] = u"das"; forms[3] = u"die"; break;
            case FIXUP_ARTICLE_DE_DEFINITE_ACCUSATIVE: forms[0] = u"den"; forms[1] = u"die"; forms[2] = u"das"; forms[3] = u"die"; break;
            case FIXUP_ARTICLE_DE_DEFINITE_DATIVE: forms[0] = u"dem"; forms[1] = u"der"; forms[2] = u"dem"; forms[3] = u"den"; break;
            case FIXUP_ARTICLE_DE_DEFINITE_GENITIVE: forms[0] = u"des"; forms[1] = u"der"; forms[2] = u"des"; forms[3] = u"der"; break;
            case FIXUP_ARTICLE_DE_INDEFINITE_NOMINATIVE: forms[0] = u"ein"; forms[1] = u"eine"; forms[2] = u"ein"; break;
            case FIXUP_ARTICLE_DE_INDEFINITE_ACCUSATIVE: forms[0] = u"einen"; forms[1] = u"eine"; forms[2] = u"ein"; break;
            case FIXUP_ARTICLE_DE_INDEFINITE_DATIVE: forms[0] = u"einem"; forms[1] = u"einer"; forms[2] = u"einem"; break;
            case FIXUP_ARTICLE_DE_INDEFINITE_GENITIVE: forms[0] = u"eines"; forms[1] = u"einer"; forms[2] = u"eines"; break;
            default: break;
            }
            const char16_t* form = plural ? forms[3]
                                   : gender == GENDER_MASCULINE ? forms[0]
                                   : gender == GENDER_FEMININE  ? forms[1]
                                                                : forms[2];
            if (!*form)
                DropNextSpace();
            m_out += form;
        }
    }

    std::vector<SToken>& m_tokens;
    const TextFixupContext& m_ctx;
    std::u16string m_out;
    bool m_dropSpace = false;
};

}  // namespace

std::u16string TextFixupApply(const std::u16string& text, const TextFixupContext& ctx) {
    if (text.find(u'[') == std::u16string::npos)
        return text;
    // Plain runs are views into the text; a tag written unchanged joins the plain run before it,
    // so runs that hold one are copied into their own store.
    std::vector<SToken> tokens;
    tokens.reserve(16);
    std::vector<std::unique_ptr<std::u16string>> stores;
    const std::u16string_view all(text);
    auto addPlain = [&](std::u16string_view s) {
        if (s.empty())
            return;
        if (!tokens.empty() && !tokens.back().isFixup) {
            SToken& last = tokens.back();
            if (last.text.data() + last.text.size() == s.data()) {
                last.text = std::u16string_view(last.text.data(), last.text.size() + s.size());
                return;
            }
            auto joined = std::make_unique<std::u16string>(last.text);
            joined->append(s);
            last.text = *joined;
            stores.push_back(std::move(joined));
            return;
        }
        tokens.push_back(SToken{false, s, nullptr});
    };
    // Position: attached when the last plain character before the tag is a word character.
    size_t i = 0;
    wchar lastPlain = 0;
    while (i < all.size()) {
        size_t open = all.find(u'[', i);
        size_t close = open == std::u16string_view::npos ? open : all.find(u']', open + 1);
        if (close == std::u16string_view::npos) {
            addPlain(all.substr(i));
            break;
        }
        if (open > i) {
            addPlain(all.substr(i, open - i));
            lastPlain = all[open - 1];
        }
        std::u16string_view inner = all.substr(open + 1, close - open - 1);
        u32 key = TextFixupKey(inner.data(), u32(inner.size()));
        u32 position = lastPlain && IsWordChar(lastPlain) ? FIXUP_POSITION_ATTACHED
                                                          : FIXUP_POSITION_FREE;
        const TextFixupData* data = key ? TextFixupFind(key, ctx.language, position) : nullptr;
        if (!data && key && ctx.language != LANGUAGE_ENGLISH)
            data = TextFixupFind(key, LANGUAGE_ENGLISH, position);
        if (!data) {
            std::u16string_view whole = all.substr(open, close - open + 1);
            std::u16string shown(whole.substr(0, 15));
            LogWrite(LOG_ERROR, "Invalid text fixup %S hash %u language %u position %u",
                     shown.c_str(), key, ctx.language, position);
            LogWrite(LOG_ERROR, "in text string \"%S\"", text.c_str());
            addPlain(whole);
            lastPlain = u']';
        } else {
            tokens.push_back(SToken{true, inner, data});
        }
        i = close + 1;
    }
    CFixupRun run(tokens, ctx);
    return run.Run();
}
