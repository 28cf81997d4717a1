// Services/GameLib/GmNameTest.cpp
#include "Services/GameLib/GmName.h"

#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr wchar F = NAME_FAIL_CHAR;

using CheckFn = void (*)(wchar*, const wchar*, u32, u32, u32*, u32*);
const CheckFn s_kinds[NAME_CREATOR_TYPES] = {NameCheckKind0, NameCheckKind1, NameCheckKind2,
                                             NameCheckKind3, NameCheckKind4, NameCheckKind5,
                                             NameCheckKind6};

const char* ModeName(u32 mode) {
    static const char* names[] = {"CHS", "CHT", "ENGLISH", "JPN", "KOR"};
    return mode < NAME_MODES ? names[mode] : "?";
}

struct Result {
    u32 failed;
    u32 vacant;
    std::u16string dst;
};

// Runs a check into a buffer with sentinels behind cchMaxDst, which must stay untouched.
template <class Run>
Result RunInBuffer(u32 cchMaxDst, Run run) {
    std::vector<wchar> buffer(cchMaxDst + 4, wchar(0xBEEF));
    Result r{0xDEAD, 0xDEAD, {}};
    run(buffer.data(), &r.failed, &r.vacant);
    for (u32 i = cchMaxDst; i < buffer.size(); ++i)
        EXPECT_EQ(buffer[i], 0xBEEF) << "write past the destination at " << i;
    r.dst = buffer.data();
    return r;
}

Result Kind(u32 kind, u32 mode, const std::u16string& name, u32 cchMaxDst = 256) {
    return RunInBuffer(cchMaxDst, [&](wchar* dst, u32* failed, u32* vacant) {
        s_kinds[kind](dst, name.c_str(), cchMaxDst, mode, failed, vacant);
    });
}

Result Check(u32 mode, u32 minChars, u32 maxChars, u32 flags, const std::u16string& name,
             u32 cchMaxDst = 256) {
    return RunInBuffer(cchMaxDst, [&](wchar* dst, u32* failed, u32* vacant) {
        NameCheck(dst, name.c_str(), cchMaxDst, mode, minChars, maxChars, flags, failed, vacant);
    });
}

std::string Hex(const std::u16string& s) {
    std::string out;
    char piece[8];
    for (char16_t c : s) {
        snprintf(piece, sizeof(piece), c < 0x80 && c >= 0x20 ? "%c" : "<%04X>", unsigned(c));
        out += piece;
    }
    return out;
}

std::u16string Repeat(const std::u16string& s, u32 n) {
    std::u16string out;
    for (u32 i = 0; i < n; ++i)
        out += s;
    return out;
}

struct NameCase {
    u32 mode;
    std::u16string name;
    u32 failed;
    std::u16string dst;  // the copy with its marks
};

void ExpectKind1(const NameCase& c) {
    Result r = Kind(1, c.mode, c.name);
    EXPECT_EQ(r.failed, c.failed) << ModeName(c.mode) << " " << Hex(c.name);
    EXPECT_EQ(Hex(r.dst), Hex(c.dst)) << ModeName(c.mode) << " " << Hex(c.name);
}

}  // namespace

// [SECTION] The rules of each writing system, kind 1

TEST(NameCheck, EnglishWordsCapitalsSpacesAndRefusedClasses) {
    const u32 E = NAME_MODE_ENGLISH;
    const NameCase cases[] = {
        {E, u"Abc", 0, u"Abc"},
        {E, u"abc", 0x10, u"\u00A7bc"},            // a word may not begin small
        {E, u"ABc", 0x10, u"A\u00A7c"},            // a capital only begins a word
        {E, u"Ab Cd", 0, u"Ab Cd"},
        {E, u"Ab  Cd", 0x10, u"Ab \u00A7Cd"},      // the second space
        {E, u"Ab ", 0x10, u"Ab\u00A7"},            // trailing space
        {E, u"Ab1", 0x20, u"Ab\u00A7"},
        {E, u"Ab!", 0x80, u"Ab\u00A7"},
        {E, u" Abc", 0, u" Abc"},                  // one leading space is allowed
        {E, u"A bc", 0x10, u"A \u00A7c"},          // the second word begins small
        {E, u"\u00C9lo\u00EFse \u0152uvre", 0, u"\u00C9lo\u00EFse \u0152uvre"},
        {E, u"Ren\u00E5", 0x10, u"Ren\u00A7"},     // not among the 45 accented letters
        {E, u"\u0141ukasz", 0x10, u"\u00A7\u00A7kasz"},  // the letter after a refused one starts over
        {E, u"Ab", 0x2, u"Ab"},
        {E, u"", 0x2, u""},
        {E, u"Abcdefghijklmnopqrs", 0, u"Abcdefghijklmnopqrs"},  // 19
        {E, u"Abcdefghijklmnopqrstu", 0x1, u"Abcdefghijklmnopqrs\u00A7\u00A7"},
        {E, u"A\u4E00c", 0x10, u"A\u00A7\u00A7"},  // no ideographs in English
    };
    for (const NameCase& c : cases)
        ExpectKind1(c);
}

TEST(NameCheck, ChineseModesWeighIdeographsTwiceAndTakeOnlyTheirOwn) {
    const u32 S = NAME_MODE_CHS, T = NAME_MODE_CHT;
    const std::u16string one = u"\u4E00";  // simplified and traditional
    const NameCase cases[] = {
        {S, one, 0x2, one},                  // weight 2, but one character is too few
        {T, one, 0x2, one},                  // weight 2 < 3
        {T, one + one, 0, one + one},        // weight 4 >= 3
        {S, Repeat(one, 9), 0, Repeat(one, 9)},
        {S, Repeat(one, 10), 0x1, Repeat(one, 9) + u"\u00A7"},
        {T, Repeat(one, 9), 0x1, Repeat(one, 8) + u"\u00A7"},
        {S, u"\u6C49\u5B57", 0, u"\u6C49\u5B57"},            // simplified only
        {T, u"\u6C49\u6F22", 0x10, u"\u00A7\u6F22"},          // the simplified form is refused
        {S, u"\u6F22\u6C49", 0x10, u"\u00A7\u6C49"},          // and the traditional form here
        {T, u"Lin", 0x4, u"Lin"},                              // CHT wants an ideograph
        {S, u"Li", 0, u"Li"},                                  // CHS does not
        {S, u"\u6C49\u5B57\u0031", 0x20, u"\u6C49\u5B57\u00A7"},
        {S, u"\u6C49 \u5B57", 0x40, u"\u6C49\u00A7\u5B57"},
        {S, u"\u6C49\u5B57!", 0x80, u"\u6C49\u5B57\u00A7"},
        {S, u"\u6C49\u5B57Li", 0, u"\u6C49\u5B57Li"},
        {S, u"\u6C49\u3042", 0x10, u"\u6C49\u00A7"},           // no kana outside Japanese
    };
    for (const NameCase& c : cases)
        ExpectKind1(c);
}

TEST(NameCheck, JapaneseKanaMarksAndOwnScript) {
    const u32 J = NAME_MODE_JPN;
    const NameCase cases[] = {
        {J, u"Abcd", 0x4, u"Abcd"},                          // Latin alone is not enough
        {J, u"\u30A2\u30FC", 0, u"\u30A2\u30FC"},            // prolonged mark after a kana
        {J, u"\u4E00\u30FC", 0, u"\u4E00\u30FC"},            // ... or after an ideograph
        {J, u"\u30FC\u30A2", 0x10, u"\u00A7\u30A2"},         // ... never first
        {J, u"A\u30FC\u30A2", 0x10, u"A\u00A7\u30A2"},       // ... nor after a letter
        {J, u"\u30A2\u30FB\u30A4", 0, u"\u30A2\u30FB\u30A4"},
        {J, u"\u30FB\u30A2\u30A4", 0x10, u"\u00A7\u30A2\u30A4"},  // the dot may not lead
        {J, u"\u30A2\u30A4\u30FB", 0x10, u"\u30A2\u30A4\u00A7"},  // ... nor trail
        {J, u"\u30A2\u30A4 ", 0x50, u"\u30A2\u30A4\u00A7"},       // space refused and trailing
        {J, u"\u3055\u304F\u3089", 0, u"\u3055\u304F\u3089"},
        {J, u"\u56FD\u30A2", 0, u"\u56FD\u30A2"},            // level 1 kanji
        {J, u"\u4EDD\u4EDD", 0, u"\u4EDD\u4EDD"},            // the row-1 ideograph
        {J, u"\u570B\u30A2\u30A4", 0x10, u"\u00A7\u30A2\u30A4"},  // level 2 only: refused
        {J, u"\u30A2", 0x2, u"\u30A2"},                      // weight 2 < 4
        {J, Repeat(u"\u30A2", 9), 0x1, Repeat(u"\u30A2", 8) + u"\u00A7"},
    };
    for (const NameCase& c : cases)
        ExpectKind1(c);
}

TEST(NameCheck, KoreanHangulDigitsSpacesAndNoLatinAfterHangul) {
    const u32 K = NAME_MODE_KOR;
    const NameCase cases[] = {
        {K, u"\uAE40\uCCA0\uC2181", 0, u"\uAE40\uCCA0\uC2181"},
        {K, u"\uAE40 \uCCA0\uC218", 0, u"\uAE40 \uCCA0\uC218"},
        {K, u"\uAE40a\uCCA0", 0x10, u"\uAE40\u00A7\uCCA0"},
        {K, u"\uAE40A\uCCA0", 0x10, u"\uAE40\u00A7\uCCA0"},
        {K, u"Kim", 0x4, u"Kim"},
        {K, u"\uAE40\uCCA0!", 0x80, u"\uAE40\uCCA0\u00A7"},
        {K, u"\uAE40\uCCA0 ", 0x10, u"\uAE40\uCCA0\u00A7"},
        {K, u"\uAE40\uCCA0", 0x2, u"\uAE40\uCCA0"},              // Hangul weighs one
        {K, Repeat(u"\uAC00", 19), 0, Repeat(u"\uAC00", 19)},
        {K, Repeat(u"\uAC00", 21), 0x1, Repeat(u"\uAC00", 19) + u"\u00A7\u00A7"},
        {K, u"\u4E00\uAC00\uAC00", 0x10, u"\u00A7\uAC00\uAC00"},  // no ideographs in Korean
    };
    for (const NameCase& c : cases)
        ExpectKind1(c);
}

TEST(NameCheck, AnyCaseAndLetterStart) {
    const u32 E = NAME_MODE_ENGLISH;
    const struct {
        u32 flags;
        const char16_t* name;
        u32 failed;
        const char16_t* dst;
    } cases[] = {
        {0x113, u"abc", 0, u"abc"},
        {0x113, u"aBC dEF", 0, u"aBC dEF"},
        {0x113, u"1abc", 0, u"1abc"},
        {0x513, u"abc", 0x10, u"\u00A7bc"},
        {0x513, u"Abc def", 0, u"Abc def"},
        {0x513, u"1abc", 0x10, u"\u00A7abc"},
        {0x513, u"-abc", 0x10, u"\u00A7abc"},
        {0x413, u"Abc", 0, u"Abc"},
        {0x413, u"1Abc", 0x10, u"\u00A7Abc"},
        {0x013, u"a-b", 0x10, u"\u00A7-b"},
        {0x013, u"A--b", 0x10, u"A-\u00A7b"},  // no two punctuation marks in a row
    };
    for (const auto& c : cases) {
        Result r = Check(E, 1, 19, c.flags, c.name);
        EXPECT_EQ(r.failed, c.failed) << std::hex << c.flags << " " << Hex(c.name);
        EXPECT_EQ(Hex(r.dst), Hex(c.dst)) << std::hex << c.flags << " " << Hex(c.name);
    }
}

// [SECTION] Lengths, the cut and the vacant count

TEST(NameCheck, SourceLongerThanDestinationIsCutAndFailsEvenWithoutTheMaximumFlag) {
    // English kind 1: five characters of room, eight given.
    Result r = Kind(1, NAME_MODE_ENGLISH, u"Abcdefgh", 5);
    EXPECT_EQ(r.failed, NAME_RULE_FLAG_MAXIMUM_CHARS);
    EXPECT_EQ(Hex(r.dst), "Abcd");

    // Korean needs only one of its flags: without the maximum flag, a name over the maximum
    // passes, but one that does not fit the destination still fails.
    const u32 flags = NAME_RULE_FLAG_NO_FOREIGN_CHARS;
    EXPECT_EQ(Check(NAME_MODE_KOR, 1, 3, flags, Repeat(u"\uAC00", 5)).failed, 0u);
    r = Check(NAME_MODE_KOR, 1, 3, flags, Repeat(u"\uAC00", 6), 6);
    EXPECT_EQ(r.failed, NAME_RULE_FLAG_MAXIMUM_CHARS);
    EXPECT_EQ(Hex(r.dst), Hex(Repeat(u"\uAC00", 3) + u"\u00A7\u00A7"));

    // The cut also counts a wide character twice: JPN, 16 at most, 12 characters of room.
    r = Kind(1, NAME_MODE_JPN, Repeat(u"\u30A2", 20), 12);
    EXPECT_EQ(r.failed, NAME_RULE_FLAG_MAXIMUM_CHARS);
    EXPECT_EQ(Hex(r.dst), Hex(Repeat(u"\u30A2", 8) + Repeat(u"\u00A7", 3)));
}

TEST(NameCheck, VacantCountIsTheRoomLeftInSingleWidthCharacters) {
    const struct {
        u32 kind, mode;
        std::u16string name;
        u32 failed, vacant;
    } cases[] = {
        {1, NAME_MODE_ENGLISH, u"Abc", 0, 16},
        {3, NAME_MODE_ENGLISH, u"Abc", 0, 28},
        {1, NAME_MODE_CHS, u"\u6C49\u5B57", 0, 14},
        {1, NAME_MODE_CHS, Repeat(u"\u6C49", 12), 0x1, 0},  // never below 0
        {1, NAME_MODE_JPN, u"A\u30A2\u30FC", 0, 11},
        {1, NAME_MODE_KOR, u"\uAE40\uCCA0\uC218", 0, 16},
        // Single width: wide characters count once toward the length and the room alike.
        {5, NAME_MODE_CHS, u"\u6C49\u5B57", 0, 2},
        {5, NAME_MODE_JPN, u"\u30A2\u30A4\u30A6\u30A8", 0, 0},
        {5, NAME_MODE_JPN, u"\u30A2\u30A4\u30A6\u30A8\u30AA", 0x1, 0},
    };
    for (const auto& c : cases) {
        Result r = Kind(c.kind, c.mode, c.name);
        EXPECT_EQ(r.failed, c.failed) << c.kind << " " << ModeName(c.mode) << " " << Hex(c.name);
        EXPECT_EQ(r.vacant, c.vacant) << c.kind << " " << ModeName(c.mode) << " " << Hex(c.name);
    }
}

// [SECTION] The kinds: their tables, and the checks keep to what the getters show

TEST(NameKinds, LengthsAndFlagsPerModeAsShown) {
    // CHS, CHT, ENGLISH, JPN, KOR.
    const struct {
        u32 min[NAME_MODES], max[NAME_MODES], flags[NAME_MODES];
    } kinds[NAME_CREATOR_TYPES] = {
        {{1, 1, 1, 1, 1}, {120, 120, 120, 120, 120}, {0xF3, 0xF3, 0xF3, 0xF3, 0xF3}},
        {{2, 3, 3, 4, 3}, {18, 16, 19, 16, 19}, {0xF3, 0xF7, 0xB3, 0xF7, 0x97}},
        {{1, 1, 1, 1, 1}, {63, 63, 63, 63, 63}, {0x153, 0x153, 0x113, 0x153, 0x113}},
        {{2, 3, 3, 4, 3}, {18, 16, 31, 16, 31}, {0xF3, 0xF7, 0xB3, 0xF7, 0x97}},
        {{1, 1, 1, 1, 1}, {16, 16, 16, 16, 16}, {0xF3, 0xF7, 0xB3, 0xF7, 0x97}},
        {{2, 2, 2, 2, 2}, {4, 4, 4, 4, 4}, {0x3F3, 0x3F3, 0x3F3, 0x3F3, 0x3F3}},
        {{2, 3, 3, 4, 3}, {18, 16, 19, 16, 19}, {0xF3, 0xF7, 0xB3, 0xF7, 0x97}},
    };
    for (u32 kind = 0; kind < NAME_CREATOR_TYPES; ++kind) {
        for (u32 mode = 0; mode <= NAME_MODES; ++mode) {
            u32 min = 99, max = 99;
            NameGetLength(kind, mode, &min, &max);
            const bool valid = mode < NAME_MODES;
            EXPECT_EQ(min, valid ? kinds[kind].min[mode] : 0) << kind << " " << mode;
            EXPECT_EQ(max, valid ? kinds[kind].max[mode] : 0) << kind << " " << mode;
            EXPECT_EQ(NameGetRuleFlags(kind, mode), valid ? kinds[kind].flags[mode] : 0)
                << kind << " " << mode;
        }
    }
}

namespace {

// A name of the given weight that every kind accepts in the mode (apart from its length).
std::u16string Weighted(u32 mode, bool singleWidth, u32 weight) {
    std::u16string latin = weight ? u"A" + std::u16string(weight - 1, u'a') : u"";
    switch (mode) {
    case NAME_MODE_ENGLISH: return latin;
    case NAME_MODE_KOR: return Repeat(u"\uAC00", weight);
    default:
        if (singleWidth)
            return Repeat(u"\u4E00", weight);
        return (weight % 2 ? u"A" : u"") + Repeat(u"\u4E00", weight / 2);
    }
}

}  // namespace

TEST(NameKinds, EveryKindAndModeChecksTheLimitsItShows) {
    for (u32 kind = 0; kind < NAME_CREATOR_TYPES; ++kind) {
        for (u32 mode = 0; mode < NAME_MODES; ++mode) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << " " << ModeName(mode));
            u32 min = 0, max = 0;
            NameGetLength(kind, mode, &min, &max);
            const u32 flags = NameGetRuleFlags(kind, mode);
            const bool single = flags & NAME_RULE_FLAG_SINGLE_WIDTH;

            EXPECT_EQ(Kind(kind, mode, Weighted(mode, single, max)).failed, 0u);
            Result over = Kind(kind, mode, Weighted(mode, single, max + 1));
            EXPECT_EQ(over.failed, NAME_RULE_FLAG_MAXIMUM_CHARS);
            EXPECT_EQ(over.dst.back(), F);

            // At the minimum (simplified Chinese counts characters there, so Latin letters).
            const u32 lowMode = mode == NAME_MODE_CHS && !single ? NAME_MODE_ENGLISH : mode;
            std::u16string low = Weighted(lowMode, single, min);
            EXPECT_EQ(Kind(kind, mode, low).failed & 0x3, 0u) << Hex(low);
            low = Weighted(lowMode, single, min - 1);
            EXPECT_TRUE(Kind(kind, mode, low).failed & NAME_RULE_FLAG_MINIMUM_CHARS) << Hex(low);
        }
    }
}

TEST(NameKinds, ModeListsPerTerritory) {
    const struct {
        u32 territory;
        std::vector<ENameMode> listA, listB;
    } cases[] = {
        {0, {NAME_MODE_ENGLISH}, {NAME_MODE_ENGLISH}},
        {1, {NAME_MODE_ENGLISH}, {NAME_MODE_ENGLISH}},
        {2, {NAME_MODE_KOR}, {NAME_MODE_KOR, NAME_MODE_ENGLISH}},
        {3, {NAME_MODE_ENGLISH}, {NAME_MODE_ENGLISH}},
        {4, {NAME_MODE_CHT}, {NAME_MODE_CHT, NAME_MODE_ENGLISH}},
        {5, {NAME_MODE_JPN}, {NAME_MODE_JPN, NAME_MODE_ENGLISH}},
        {6, {NAME_MODE_CHS}, {NAME_MODE_CHS, NAME_MODE_ENGLISH}},
        {7, {NAME_MODE_CHS}, {NAME_MODE_CHS, NAME_MODE_ENGLISH}},
        {8, {NAME_MODE_CHS}, {NAME_MODE_CHS, NAME_MODE_ENGLISH}},
        {9, {NAME_MODE_ENGLISH}, {NAME_MODE_ENGLISH}},
        {0xFFFFFFFF, {NAME_MODE_ENGLISH}, {NAME_MODE_ENGLISH}},
    };
    for (const auto& c : cases) {
        for (u32 kind = 0; kind < NAME_CREATOR_TYPES; ++kind) {
            u32 count = 99;
            const ENameMode* modes = NameGetModes(kind, c.territory, &count);
            const auto& expected = kind == 0 || kind == 5 ? c.listA : c.listB;
            EXPECT_EQ(std::vector<ENameMode>(modes, modes + count), expected)
                << "territory " << c.territory << " kind " << kind;
        }
    }
}

// [SECTION] Programming errors

TEST(NameCheck, ProgrammingErrorsAssert) {
    wchar dst[32];
    u32 failed = 7, vacant = 7;
    EXPECT_ASSERT(NameCheckKind1(nullptr, u"Abc", 32, NAME_MODE_ENGLISH, &failed, &vacant), "dst");
    EXPECT_ASSERT(NameCheckKind1(dst, nullptr, 32, NAME_MODE_ENGLISH, &failed, &vacant), "src");
    EXPECT_ASSERT(NameCheckKind1(dst, u"Abc", 0, NAME_MODE_ENGLISH, &failed, &vacant),
                  "cchMaxDst");
    EXPECT_ASSERT(NameCheckKind1(dst, u"Abc", 32, NAME_MODE_ENGLISH, nullptr, &vacant),
                  "failedRuleFlags");
    EXPECT_ASSERT(NameCheckKind1(dst, u"Abc", 32, NAME_MODE_ENGLISH, &failed, nullptr),
                  "vacantEnglishCount");
    EXPECT_ASSERT(NameCheckKind1(dst, u"Abc", 1, NAME_MODE_ENGLISH, &failed, &vacant),
                  "maxDstChars > 1");
    EXPECT_ASSERT(NameCheck(dst, u"Abc", 32, NAME_MODE_ENGLISH, 1, 19, 0x03, &failed, &vacant),
                  "(ruleFlags & NAME_RULE_FLAGS_ENGLISH_FORCE) == NAME_RULE_FLAGS_ENGLISH_FORCE");
    EXPECT_ASSERT(NameCheck(dst, u"Abc", 32, NAME_MODE_JPN, 1, 19, 0x13, &failed, &vacant),
                  "(ruleFlags & NAME_RULE_FLAGS_JPN_FORCE) == NAME_RULE_FLAGS_JPN_FORCE");
    EXPECT_ASSERT(NameCheck(dst, u"Abc", 32, NAME_MODE_KOR, 1, 19, 0x04, &failed, &vacant),
                  "ruleFlags & NAME_RULE_FLAGS_KOR_FORCE");
    EXPECT_ASSERT(NameCheck(dst, u"Abc", 32, NAME_MODE_KOR, 1, 1, 0x13, &failed, &vacant),
                  "maxValidChars > 1");

    // An invalid mode leaves everything as it was once the assertion returns.
    dst[0] = u'X';
    failed = vacant = 7;
    for (u32 kind = 0; kind < NAME_CREATOR_TYPES; ++kind) {
        EXPECT_ASSERT_RETURNS(s_kinds[kind](dst, u"Abc", 32, NAME_MODES, &failed, &vacant),
                              "(unsigned)nameMode < NAME_MODES");
    }
    EXPECT_EQ(dst[0], u'X');
    EXPECT_EQ(failed, 7u);
    EXPECT_EQ(vacant, 7u);

    // A destination of one character is terminated and nothing more.
    Testing::CAssertReturns returns;
    NameCheckKind1(dst, u"Abc", 1, NAME_MODE_ENGLISH, &failed, &vacant);
    EXPECT_EQ(dst[0], 0);
    EXPECT_EQ(failed, NAME_RULE_FLAG_MAXIMUM_CHARS);
    Testing::TakeReports();
}

// [SECTION] The ideograph table

TEST(NameCjkClass, DocumentedEntriesAndTheEdgesOfTheRange) {
    EXPECT_EQ(NameCjkClass(0x4E00), 0x55);
    EXPECT_EQ(NameCjkClass(0x6C49), 0x40);
    EXPECT_EQ(NameCjkClass(0x6F22), 0x95);
    EXPECT_EQ(NameCjkClass(0x570B), 0x99);
    EXPECT_EQ(NameCjkClass(0x56FD), 0x44);
    EXPECT_EQ(NameCjkClass(0x4EDD) & 0x04, 0x04);
    for (u32 cp : {0u, 0x41u, 0x4DFFu, 0x9FA6u, 0xAC00u, 0xFFFFu, 0x14E00u})
        EXPECT_EQ(NameCjkClass(cp), 0) << std::hex << cp;
}

namespace {

// The C library's iconv as the oracle: every two-byte code of an encoding that decodes to one
// ideograph of the table's range, with the code it came from.
std::vector<std::pair<u32, u32>> DecodeIdeographs(const char* encoding, u32 leadFirst,
                                                  u32 leadLast, const std::vector<u32>& trails) {
    std::vector<std::pair<u32, u32>> found;
    iconv_t cd = iconv_open("UTF-32LE", encoding);
    EXPECT_NE(cd, iconv_t(-1)) << encoding;
    if (cd == iconv_t(-1))
        return found;
    for (u32 lead = leadFirst; lead <= leadLast; ++lead) {
        for (u32 trail : trails) {
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            char in[2] = {char(lead), char(trail)};
            char out[16];
            char* inp = in;
            char* outp = out;
            size_t inLeft = 2, outLeft = sizeof(out);
            if (iconv(cd, &inp, &inLeft, &outp, &outLeft) == size_t(-1) || inLeft ||
                sizeof(out) - outLeft != 4)
                continue;
            const u32 cp = u8(out[0]) | u8(out[1]) << 8 | u8(out[2]) << 16 | u32(u8(out[3])) << 24;
            if (cp >= 0x4E00 && cp <= 0x9FA5)
                found.push_back({lead << 8 | trail, cp});
        }
    }
    iconv_close(cd);
    return found;
}

std::vector<u32> Range(u32 first, u32 last) {
    std::vector<u32> out;
    for (u32 i = first; i <= last; ++i)
        out.push_back(i);
    return out;
}

}  // namespace

TEST(NameCjkClass, EveryEntryAgreesWithTheCLibrarysCodeTables) {
    std::set<u32> gb, big5, big5Level1, big5Level2, jisLevel1, jisLevel2;
    for (auto [code, cp] : DecodeIdeographs("GB2312", 0xB0, 0xF7, Range(0xA1, 0xFE)))
        gb.insert(cp);
    std::vector<u32> big5Trails = Range(0x40, 0x7E);
    for (u32 t : Range(0xA1, 0xFE))
        big5Trails.push_back(t);
    for (auto [code, cp] : DecodeIdeographs("BIG5", 0xA1, 0xFE, big5Trails)) {
        big5.insert(cp);
        if (code >= 0xA440 && code <= 0xC67E)
            big5Level1.insert(cp);
        if (code >= 0xC940 && code <= 0xF9D5)
            big5Level2.insert(cp);
    }
    for (auto [code, cp] : DecodeIdeographs("EUC-JP", 0xA1, 0xF4, Range(0xA1, 0xFE)))
        (code < 0xD000 ? jisLevel1 : jisLevel2).insert(cp);
    ASSERT_EQ(gb.size(), 6763u);
    ASSERT_EQ(big5Level1.size(), 5401u);
    ASSERT_EQ(jisLevel1.size(), 2966u);  // 2,965 of level 1 and U+4EDD
    ASSERT_EQ(jisLevel2.size(), 3390u);

    u32 mismatches = 0;
    for (u32 cp = 0x4E00; cp <= 0x9FA5; ++cp) {
        u32 expected = 0;
        if (gb.count(cp))
            expected |= 0x40;
        if (big5Level1.count(cp) || (big5Level2.count(cp) && gb.count(cp)))
            expected |= 0x10;
        if (jisLevel1.count(cp))
            expected |= 0x04;
        if (jisLevel2.count(cp))
            expected |= 0x08;
        if (big5.count(cp))
            expected |= gb.count(cp) ? 0x01 : 0x81;
        if (NameCjkClass(cp) != expected && ++mismatches <= 10)
            ADD_FAILURE() << std::hex << "U+" << cp << ": table " << u32(NameCjkClass(cp))
                          << ", iconv " << expected;
    }
    EXPECT_EQ(mismatches, 0u);
}
