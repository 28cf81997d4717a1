// Engine/Text/TextFixupTest.cpp
#include "Engine/Text/TextFixup.h"

#include "Core/Basics/Str.h"
#include "Core/Platform/Log.h"
#include "Engine/Text/TextLang.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Tag names found for the keys (the key is StrHashI of the name; a replacement's name ends with
// its opening quote).
struct STagName {
    u32 key;
    const char16_t* name;
} const s_tagNames[] = {
    {FIXUP_MARKER_MASCULINE, u"M"},
    {FIXUP_MARKER_DEFINITE, u"PROPER"},
    {FIXUP_MARKER_NO_ARTICLE, u"U"},
    {FIXUP_PLURAL_DE_E, u"E"},
    {FIXUP_PARTICLE_AND, u"과와"},
    {FIXUP_ARTICLE_DE_INDEFINITE_DATIVE, u"EINEM"},
    {FIXUP_MARKER_NEUTER_PLURAL, u"@>"},
    {FIXUP_MARKER_FEMININE_PLURAL, u"@6"},
    {FIXUP_ARTICLE_DE_DEFINITE_ACCUSATIVE, u"DEN"},
    {FIXUP_ARTICLE_EN_INDEFINITE, u"AN"},
    {FIXUP_MARKER_NO_DIGIT_SEPARATOR, u"NOSEP"},
    {FIXUP_PLURAL_S, u"S"},
    {FIXUP_MARKER_FEMININE, u"F"},
    {FIXUP_PARTICLE_TOPIC, u"은는"},
    {FIXUP_PLURAL_DE_EN, u"EN"},
    {FIXUP_ARTICLE_INDEFINITE, u"UN"},
    {FIXUP_MARKER_COUNT, u"PLUR"},
    {FIXUP_PLURAL_REPLACE_MASCULINE, u"PM:\""},
    {FIXUP_ARTICLE_DE_INDEFINITE_GENITIVE, u"EINES"},
    {FIXUP_ARTICLE_ES_DEFINITE, u"EL"},
    {FIXUP_PLURAL_DE_ER, u"ER"},
    {FIXUP_ESCAPE_AUTO_DIGIT_SEPARATOR, u"SEP"},
    {FIXUP_ARTICLE_DE_DEFINITE_NOMINATIVE, u"DER"},
    {FIXUP_GENDER_REPLACE_FEMININE, u"F:\""},
    {FIXUP_ARTICLE_DE_DEFINITE_GENITIVE, u"DES"},
    {FIXUP_ARTICLE_DE_INDEFINITE_ACCUSATIVE, u"EINEN"},
    {FIXUP_ESCAPE_EMPTY, u"NULL"},
    {FIXUP_MARKER_NEUTER, u"N"},
    {FIXUP_MARKER_SINGULAR, u"SING"},
    {FIXUP_ARTICLE_FR_DEFINITE, u"LE"},
    {FIXUP_MARKER_PLURAL, u"P"},
    {FIXUP_PLURAL_ES_ES, u"ES"},
    {FIXUP_ARTICLE_DE_INDEFINITE_NOMINATIVE, u"EIN"},
    {FIXUP_PLURAL_REPLACE_FEMININE, u"PF:\""},
    {FIXUP_ARTICLE_EN_DEFINITE, u"THE"},
    {FIXUP_PLURAL_FR_L, u"AL"},
    {FIXUP_MARKER_MASCULINE_PLURAL, u"@="},
    {FIXUP_GENDER_REPLACE_NEUTER, u"N:\""},
    {FIXUP_ARTICLE_DE_DEFINITE_DATIVE, u"DEM"},
    {FIXUP_PARTICLE_SUBJECT, u"이가"},
    {FIXUP_PLURAL_REPLACE_SHORT, u"\""},
    {FIXUP_BREAK, u"B"},
    {FIXUP_PARTICLE_OBJECT, u"을를"},
    {FIXUP_PLURAL_REPLACE, u"PL:\""},
    {FIXUP_PLURAL_FR_X, u"X"},
    {FIXUP_MARKER_INERT_A, u"IXA_MNX"},
    {FIXUP_MARKER_INERT_B, u"AW:JZPX"},
    {FIXUP_MARKER_INERT_C, u"CT:UBTQ"},
    {FIXUP_ESCAPE_OPEN_BRACKET, u"ETXGGWL"},
    {FIXUP_ESCAPE_CLOSE_BRACKET, u"FYBTYYC"},
    {FIXUP_PARTICLE_TOWARD, u"FOQ_QPZ"},
};

TEST(TextFixupTable, SortedWithTheNamesHashingToTheirKeys) {
    for (u32 i = 1; i < TEXT_FIXUPS; ++i)
        EXPECT_LE(s_fixupTable[i - 1].fixup, s_fixupTable[i].fixup) << i;
    for (const STagName& n : s_tagNames)
        EXPECT_EQ(StrHashI(n.name), n.key) << Testing::Utf8(n.name);
    // Case folds for ASCII letters only.
    EXPECT_EQ(StrHashI(u"the"), u32(FIXUP_ARTICLE_EN_DEFINITE));
}

TEST(TextFixupTable, LookupEdgeCases) {
    struct SCase {
        u32 key, language, position;
        int row;  // -1: null
    } cases[] = {
        {0, 6, 2, -1},
        {0x0477E01A - 1, 6, 2, -1},
        {0xF86832CC + 1, 6, 2, -1},
        {0xFFFFFFFF, 6, 2, -1},
        {0x0477E01A, 0, 0, 0},
        {0xF86832CC, 2, 1, 55},
        {0xF86832CC, 0, 1, -1},
        {0x33A5EAC2, 1, 1, -1},   // Korean: the engine retries with English
        {0x33A5EAC2, 0, 1, 12},
        {0x33A5EAC2, 6, 1, 12},   // any language: the English record wins
        {0x33A5EAC2, 4, 1, 13},
        {0x33A5EAC2, 2, 1, 14},
        {0x33A5EAC2, 3, 1, 15},
        {0x33A5EAC2, 3, 0, -1},   // attached only
        {0x33A5EAC2, 3, 2, 15},
        {0x47988080, 0, 2, -1},   // English uses its own key
        {0x47988080, 2, 0, 20},
        {0x47988080, 4, 1, 21},
        {0x9BB7CEB3, 3, 0, 36},   // German free: the neuter marker
        {0x9BB7CEB3, 3, 1, 37},   // German attached: the plural ending
        {0x9BB7CEB3, 0, 1, -1},
        {0x9BB7CEB3, 0, 0, 36},
        {0xE87B47E7, 5, 1, 51},
        {0xF38BED4A, 6, 0, -1},
        {0xF38BED4A, 6, 1, 54},
    };
    for (const SCase& c : cases) {
        const TextFixupData* d = TextFixupFind(c.key, c.language, c.position);
        if (c.row < 0)
            EXPECT_EQ(d, nullptr) << std::hex << c.key << " " << c.language << " " << c.position;
        else
            EXPECT_EQ(d, &s_fixupTable[c.row])
                << std::hex << c.key << " " << c.language << " " << c.position;
    }
    // Every key finds its own row with the wildcards.
    for (u32 i = 0; i < TEXT_FIXUPS; ++i) {
        const TextFixupData* d = TextFixupFind(s_fixupTable[i].fixup, 6, 2);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->fixup, s_fixupTable[i].fixup);
    }
}

TEST(TextFixupTable, KeyOfATag) {
    EXPECT_EQ(TextFixupKey(u"", 0), 0u);
    EXPECT_EQ(TextFixupKey(u"\"", 1), StrHashI(u"\""));
    EXPECT_EQ(TextFixupKey(u"\"mice\"", 6), u32(FIXUP_PLURAL_REPLACE_SHORT));
    EXPECT_EQ(TextFixupKey(u"F:\"she\"", 7), u32(FIXUP_GENDER_REPLACE_FEMININE));
    EXPECT_EQ(TextFixupKey(u"the", 3), u32(FIXUP_ARTICLE_EN_DEFINITE));
    EXPECT_EQ(TextFixupKey(u"a\"b", 3), StrHashI(u"a\"b"));  // no closing quote: whole text
}

struct SFix {
    const char16_t* in;
    const char16_t* out;
};

void ExpectFixups(u32 language, bool female, std::initializer_list<SFix> cases) {
    TextFixupContext ctx;
    ctx.language = language;
    ctx.female = female;
    for (const SFix& c : cases)
        EXPECT_EQ(Testing::Utf8(TextFixupApply(c.in, ctx)), Testing::Utf8(c.out))
            << "language " << language << ": " << Testing::Utf8(c.in);
}

TEST(TextFixupEngine, English) {
    ExpectFixups(LANGUAGE_ENGLISH, false, {
        {u"[an] sword", u"a sword"},
        {u"[an] apple", u"an apple"},
        {u"[AN] Orb", u"an Orb"},
        {u"[an] 8-ball", u"an 8-ball"},
        {u"[an] 7-ball", u"a 7-ball"},
        {u"You see [an]", u"You see a(n)"},
        {u"You see [an] ", u"You see a(n) "},
        {u"[the] sword", u"the sword"},
        {u"[an] [PROPER]Tyria", u"Tyria"},
        {u"[the] [PROPER]Tyria", u"Tyria"},
        {u"[an] [U]sword", u"sword"},
        {u"[the] [U]sword", u"sword"},
        {u"[an] [PROPER] Rata", u" Rata"},  // only the first space goes
        {u"no tags", u"no tags"},
    });
}

TEST(TextFixupEngine, French) {
    ExpectFixups(LANGUAGE_FRENCH, false, {
        {u"[le] arbre", u"l'arbre"},
        {u"[le] yeux", u"l'yeux"},
        {u"[le]  Ours", u"l' Ours"},
        {u"[le] [M]bouclier", u"le bouclier"},
        {u"[le] [F]lame", u"la lame"},
        {u"[le] lame", u"le(la) lame"},
        {u"[le] [N]lame", u"le(la) lame"},
        {u"[un] [M]bouclier", u"un bouclier"},
        {u"[un] [F]lame", u"une lame"},
        {u"[un] lame", u"un(e) lame"},
        {u"[le] [@=]boucliers", u"les boucliers"},
        {u"[un] [@6]lames", u"des lames"},
        {u"[le] [M][P]boucliers", u"les boucliers"},
        {u"[un] [PROPER][F]lame", u"la lame"},
        {u"[un] [U]lame", u"lame"},
        {u"cheval[AL]", u"cheval"},
        {u"[P]cheval[AL]", u"chevaux"},
        {u"[P]cheva[x]", u"chevax"},
        {u"[P]mot[S]", u"mots"},
    });
}

TEST(TextFixupEngine, GermanCasesGendersAndPlural) {
    struct SRow {
        const char16_t* tag;
        const char16_t* forms[4];  // masculine, feminine, neuter, plural
    } rows[] = {
        {u"DER", {u"der", u"die", u"das", u"die"}},
        {u"DEN", {u"den", u"die", u"das", u"die"}},
        {u"DEM", {u"dem", u"der", u"dem", u"den"}},
        {u"DES", {u"des", u"der", u"des", u"der"}},
        {u"EIN", {u"ein", u"eine", u"ein", u""}},
        {u"EINEN", {u"einen", u"eine", u"ein", u""}},
        {u"EINEM", {u"einem", u"einer", u"einem", u""}},
        {u"EINES", {u"eines", u"einer", u"eines", u""}},
    };
    const char16_t* markers[4] = {u"[M]", u"[F]", u"[N]", u"[@=]"};
    TextFixupContext ctx;
    ctx.language = LANGUAGE_GERMAN;
    for (const SRow& r : rows) {
        for (u32 g = 0; g < 4; ++g) {
            std::u16string in = std::u16string(u"[") + r.tag + u"] " + markers[g] + u"Ding";
            std::u16string want = *r.forms[g] ? std::u16string(r.forms[g]) + u" Ding" : u"Ding";
            EXPECT_EQ(Testing::Utf8(TextFixupApply(in, ctx)), Testing::Utf8(want))
                << Testing::Utf8(in);
        }
    }
    // Under the definite marker each indefinite writes the definite of its case.
    ExpectFixups(LANGUAGE_GERMAN, false, {
        {u"[EIN] [PROPER][M]Mann", u"der Mann"},
        {u"[EINEN] [PROPER][M]Mann", u"den Mann"},
        {u"[EINEM] [PROPER][M]Mann", u"dem Mann"},
        {u"[EINES] [PROPER][M]Mann", u"des Mann"},
        {u"[DER] [PLUR]3 [M]Mann", u"die 3 Mann"},
        {u"[DER] viele [PLUR][M]Mann", u"der viele Mann"},
        {u"[DER] [SING][@=]Mann", u"der Mann"},
        {u"[P]Hund[E]", u"Hunde"},
        {u"[P]Frau[EN]", u"Frauen"},
        {u"[P]Kind[ER]", u"Kinder"},
        {u"[P]Katze[N]", u"Katzen"},
        {u"Katze[N]", u"Katze"},
        {u"[P]Auto[s]", u"Autos"},
    });
}

TEST(TextFixupEngine, SpanishGenderAndNumberTogether) {
    ExpectFixups(LANGUAGE_SPANISH, false, {
        {u"[UN] [F]espada", u"una espada"},
        {u"[UN] [@6]espadas", u"unas espadas"},
        {u"[UN] [F][P]espadas", u"unas espadas"},
        {u"[UN] [@=]escudos", u"unos escudos"},
        {u"[UN] [M]escudo", u"un escudo"},
        {u"[UN] escudo", u"un escudo"},
        {u"[EL] [F]espada", u"la espada"},
        {u"[EL] [F][P]espadas", u"las espadas"},
        {u"[EL] [M][P]escudos", u"los escudos"},
        {u"[EL] [M][P][SING]escudo", u"el escudo"},
        {u"[EL] [PLUR]2 [M]escudos", u"los 2 escudos"},
        {u"[EL] muchos [PLUR][M]escudos", u"el muchos escudos"},
        {u"[UN] [PROPER][F]espada", u"la espada"},
        {u"[P]flor[ES]", u"flores"},
    });
}

TEST(TextFixupEngine, PluralEndingsAndReplacements) {
    ExpectFixups(LANGUAGE_ENGLISH, false, {
        {u"sword[s]", u"sword"},
        {u"[P]sword[s]", u"swords"},
        {u"[SING]sword[s]", u"sword"},
        {u"[PLUR]3 sword[s]", u"3 swords"},
        {u"[P][SING]sword[s]", u"sword"},
        {u"[SING][P]sword[s]", u"swords"},
        {u"[P]x [B]sword[s]", u"x sword"},
        {u"[P]mouse[\"mice\"]", u"mice"},
        {u"mouse[\"mice\"]", u"mouse"},
        {u"[P]mouse[PL:\"mice\"]", u"mice"},
        {u"[@=]lord[PM:\"lords\"]", u"lords"},
        {u"[@6]lord[PM:\"lords\"]", u"lord"},
        {u"[@6]lady[PF:\"ladies\"]", u"ladies"},
        {u"[P]lady[PF:\"ladies\"]", u"lady"},
    });
    // Without a gender marker the default gender decides.
    ExpectFixups(LANGUAGE_ENGLISH, true, {{u"[P]lady[PF:\"ladies\"]", u"ladies"}});
}

TEST(TextFixupEngine, GenderReplacementsWithTheDefaultGender) {
    ExpectFixups(LANGUAGE_ENGLISH, false, {
        {u"he[F:\"she\"] runs", u"he runs"},
        {u"[F]he[F:\"she\"] runs", u"she runs"},
        {u"it[N:\"it\"]", u"it"},
        {u"he[N:\"it\"]", u"he"},
        {u"[N]he[N:\"it\"]", u"it"},
        {u"[@>]they[N:\"it\"]", u"it"},
    });
    ExpectFixups(LANGUAGE_ENGLISH, true, {
        {u"he[F:\"she\"] runs", u"she runs"},
        {u"[M]he[F:\"she\"] runs", u"he runs"},
        {u"he[N:\"it\"]", u"he"},  // no default for neuter
    });
}

// unicodedata: a syllable's NFD form ends in a final consonant (U+11A8..U+11C2). One python3
// run answers for every syllable given.
std::vector<int> PythonSaysConsonant(const std::vector<wchar>& syllables) {
    std::string list;
    for (wchar s : syllables)
        list += std::to_string(unsigned(s)) + ",";
    std::string cmd = "python3 -c \"import unicodedata\nfor c in [" + list +
                      "]: d=unicodedata.normalize('NFD',chr(c)); "
                      "print(1 if 0x11A8<=ord(d[-1])<=0x11C2 else 0)\"";
    std::vector<int> out;
    FILE* p = popen(cmd.c_str(), "r");
    int v;
    while (p && std::fscanf(p, "%d", &v) == 1)
        out.push_back(v);
    if (p)
        pclose(p);
    EXPECT_EQ(out.size(), syllables.size()) << "python3 failed";
    out.resize(syllables.size(), -1);
    return out;
}

TEST(TextFixupEngine, KoreanParticlesFollowTheFinalSound) {
    TextFixupContext ctx;
    ctx.language = LANGUAGE_KOREAN;
    std::vector<wchar> syllables = {0xAC00, 0xAC01, 0xC0AC, 0xACFC, 0xBB3C, 0xD7A3, 0xB098,
                                    0xC774, 0xAC1B, 0xD7A2};
    std::vector<int> consonants = PythonSaysConsonant(syllables);
    for (size_t i = 0; i < syllables.size(); ++i) {
        wchar s = syllables[i];
        bool consonant = consonants[i] == 1;
        std::u16string word(1, s);
        EXPECT_EQ(TextFixupApply(word + u"[이가]", ctx), word + (consonant ? u"이" : u"가"));
        EXPECT_EQ(TextFixupApply(word + u"[을를]", ctx), word + (consonant ? u"을" : u"를"));
        EXPECT_EQ(TextFixupApply(word + u"[은는]", ctx), word + (consonant ? u"은" : u"는"));
        EXPECT_EQ(TextFixupApply(word + u"[과와]", ctx), word + (consonant ? u"과" : u"와"));
        EXPECT_EQ(TextFixupApply(word + u"[FOQ_QPZ]", ctx), word + (consonant ? u"으로" : u"로"));
    }
    for (char16_t d = u'0'; d <= u'9'; ++d) {
        bool vowel = d == u'2' || d == u'4' || d == u'5' || d == u'9';
        std::u16string word(1, d);
        EXPECT_EQ(TextFixupApply(word + u"[이가]", ctx), word + (vowel ? u"가" : u"이"));
    }
    ExpectFixups(LANGUAGE_KOREAN, false, {
        {u"[이가]", u"이(가)"},
        {u"Bob[을를]", u"Bob을(를)"},
        {u"! [은는]", u"! 은(는)"},
    });
}

TEST(TextFixupEngine, EscapesAndDigitSeparators) {
    ExpectFixups(LANGUAGE_ENGLISH, false, {
        {u"1[SEP]000", u"1,000"},
        {u"1[NOSEP][SEP]000", u"1000"},
        {u"[NOSEP]1 2[SEP]000", u"1 2,000"},
        {u"[NOSEP][B]1[SEP]000", u"1,000"},
        {u"a[NULL]b", u"ab"},
        {u"[ETXGGWL]x[FYBTYYC]", u"[x]"},
        {u"a [IXA_MNX][AW:JZPX]b[CT:UBTQ]", u"a b"},
        {u"[S", u"[S"},
    });
    ExpectFixups(LANGUAGE_GERMAN, false, {{u"1[SEP]000", u"1.000"}});
    ExpectFixups(LANGUAGE_SPANISH, false, {{u"1[SEP]000", u"1.000"}});
    ExpectFixups(LANGUAGE_FRENCH, false, {{u"1[SEP]000", u"1000"}});
}

TEST(TextFixupEngine, AnInvalidTagIsLoggedAndWrittenUnchanged) {
    Testing::CLogCapture log;
    TextFixupContext ctx;
    ctx.language = LANGUAGE_ENGLISH;
    EXPECT_EQ(TextFixupApply(u"x [UN] y and [a very long unknown tag]", ctx),
              u"x [UN] y and [a very long unknown tag]");
    std::vector<std::string> lines = log.Utf8Lines(LOG_ERROR);
    ASSERT_EQ(lines.size(), 4u);
    char want[200];
    std::snprintf(want, sizeof want, "Invalid text fixup [UN] hash %u language 0 position 0",
                  unsigned(FIXUP_ARTICLE_INDEFINITE));
    EXPECT_NE(lines[0].find(want), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("in text string \"x [UN] y and [a very long unknown tag]\""),
              std::string::npos)
        << lines[1];
    EXPECT_NE(lines[2].find("Invalid text fixup [a very long un hash"), std::string::npos)
        << lines[2];
    // French finds its own entry; Korean falls back to English for "S".
    ctx.language = LANGUAGE_KOREAN;
    EXPECT_EQ(TextFixupApply(u"[P]sword[S]", ctx), u"swords");
}

}  // namespace
