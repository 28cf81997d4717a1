// Services/GameLib/GmName.cpp
#include "Services/GameLib/GmName.h"

#include "Core/Basics/Assert.h"

#include <bit>
#include <iterator>

namespace {

// [SECTION] Tables

const u8 s_cjkClass[] = {
#include "Services/GameLib/GmNameCjkTable.inc"
};
constexpr u32 CJK_FIRST = 0x4E00;
constexpr u32 CJK_LAST = 0x9FA5;
static_assert(sizeof(s_cjkClass) == CJK_LAST - CJK_FIRST + 1);

// The table bit that admits an ideograph in each mode (0: the mode has no ideographs).
constexpr u8 s_modeCjkBit[NAME_MODES] = {0x40, 0x10, 0, 0x04, 0};

struct ModeData {
    u32 ruleFlags;
    u32 minChars;
    u32 maxShort;
    u32 maxLong;
};
constexpr ModeData s_modeData[NAME_MODES] = {
    {0xF3, 2, 18, 18},  // CHS
    {0xF7, 3, 16, 16},  // CHT
    {0xB3, 3, 19, 31},  // ENGLISH
    {0xF7, 4, 16, 16},  // JPN
    {0x97, 3, 19, 31},  // KOR
};

// Mode lists by territory: list A for kinds 0 and 5, list B for the others.
constexpr ENameMode s_listEnglish[] = {NAME_MODE_ENGLISH};
constexpr ENameMode s_listKor[] = {NAME_MODE_KOR, NAME_MODE_ENGLISH};
constexpr ENameMode s_listCht[] = {NAME_MODE_CHT, NAME_MODE_ENGLISH};
constexpr ENameMode s_listJpn[] = {NAME_MODE_JPN, NAME_MODE_ENGLISH};
constexpr ENameMode s_listChs[] = {NAME_MODE_CHS, NAME_MODE_ENGLISH};
struct ModeList {
    const ENameMode* modes;
    u32 countA;
    u32 countB;
};
constexpr ModeList s_territoryModes[NAME_TERRITORIES] = {
    {s_listEnglish, 1, 1}, {s_listEnglish, 1, 1}, {s_listKor, 1, 2},
    {s_listEnglish, 1, 1}, {s_listCht, 1, 2},     {s_listJpn, 1, 2},
    {s_listChs, 1, 2},     {s_listChs, 1, 2},     {s_listChs, 1, 2},
};

// [SECTION] Kinds

struct KindParams {
    u32 minChars;
    u32 maxChars;
    u32 ruleFlags;
};

// Kind 0 is checked and shown with 0xF3 in every mode: its modes come from list A, which offers
// no English fallback, so it must not demand the mode's own script. Kind 2 forbids spaces in the
// ideograph modes, whose checks require that.
bool GetKindParams(u32 kind, u32 mode, KindParams* params) {
    if (mode >= NAME_MODES)
        return false;
    const ModeData& data = s_modeData[mode];
    switch (kind) {
    case 0: *params = {1, 120, 0xF3}; return true;
    case 1: *params = {data.minChars, data.maxShort, data.ruleFlags}; return true;
    case 2:
        *params = {1, 63, mode == NAME_MODE_ENGLISH || mode == NAME_MODE_KOR ? 0x113u : 0x153u};
        return true;
    case 3: *params = {data.minChars, data.maxLong, data.ruleFlags}; return true;
    case 4: *params = {1, 16, data.ruleFlags}; return true;
    case 5: *params = {2, 4, 0x3F3}; return true;
    case 6: *params = {data.minChars, data.maxShort, data.ruleFlags}; return true;
    default: ASSERT_UNREACHABLE_SWITCH(kind); return false;
    }
}

// [SECTION] Character classes

enum : u32 {
    CLASS_INVALID = 0x001,  // also the class before the first character
    CLASS_SPACE = 0x002,
    CLASS_SMALL = 0x004,
    CLASS_CAPITAL = 0x008,
    CLASS_DIGIT = 0x010,
    CLASS_PUNCT = 0x020,
    CLASS_HANGUL = 0x040,
    CLASS_IDEOGRAPH = 0x080,
    CLASS_KANA = 0x100,
    CLASS_MIDDLE_DOT = 0x200,
    CLASS_PROLONGED = 0x400,
    CLASS_COUNT = 11,
    CLASS_ALL = 0x7FF,
};

// The classes a passing name may contain, per mode.
constexpr u32 s_modeClasses[NAME_MODES] = {
    0x0BE,  // CHS
    0x0BE,  // CHT
    0x03E,  // ENGLISH
    0x7BE,  // JPN
    0x07E,  // KOR
};

constexpr wchar s_accentedSmall[] = {
    0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x00E4, 0x00E6, 0x00E7, 0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00ED,
    0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F4, 0x00F6, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0153,
};
constexpr wchar s_accentedCapital[] = {
    0x00C0, 0x00C1, 0x00C2, 0x00C4, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CD,
    0x00CE, 0x00CF, 0x00D1, 0x00D3, 0x00D4, 0x00D6, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x0152,
};
static_assert(std::size(s_accentedSmall) + std::size(s_accentedCapital) == 45);

template <size_t N>
bool Contains(const wchar (&set)[N], wchar c) {
    for (wchar s : set) {
        if (s == c)
            return true;
    }
    return false;
}

u32 Classify(wchar c, u32 mode) {
    if (c == 0x20 || (c >= 0x09 && c <= 0x0D))
        return CLASS_SPACE;
    if (c >= u'a' && c <= u'z')
        return CLASS_SMALL;
    if (c >= u'A' && c <= u'Z')
        return CLASS_CAPITAL;
    if (c >= u'0' && c <= u'9')
        return CLASS_DIGIT;
    if (c >= 0x21 && c <= 0x7E)
        return CLASS_PUNCT;
    switch (mode) {
    case NAME_MODE_ENGLISH:
        if (Contains(s_accentedSmall, c))
            return CLASS_SMALL;
        if (Contains(s_accentedCapital, c))
            return CLASS_CAPITAL;
        return CLASS_INVALID;
    case NAME_MODE_KOR:
        return c >= 0xAC00 && c <= 0xD7A3 ? CLASS_HANGUL : CLASS_INVALID;
    case NAME_MODE_JPN:
        if ((c >= 0x3041 && c <= 0x3094) || (c >= 0x30A1 && c <= 0x30FA))
            return CLASS_KANA;
        if (c == 0x30FB)
            return CLASS_MIDDLE_DOT;
        if (c == 0x30FC)
            return CLASS_PROLONGED;
        [[fallthrough]];
    case NAME_MODE_CHS:
    case NAME_MODE_CHT:
        return NameCjkClass(c) & s_modeCjkBit[mode] ? CLASS_IDEOGRAPH : CLASS_INVALID;
    default:
        return CLASS_INVALID;
    }
}

bool IsWide(u32 cls, u32 mode) {
    if (mode == NAME_MODE_JPN)
        return cls & (CLASS_IDEOGRAPH | CLASS_KANA | CLASS_MIDDLE_DOT | CLASS_PROLONGED);
    if (mode == NAME_MODE_CHS || mode == NAME_MODE_CHT)
        return cls == CLASS_IDEOGRAPH;
    return false;
}

// For each class (by bit index), the classes the character before it may have.
void BuildPredecessorMasks(u32 mode, u32 ruleFlags, u32 (&masks)[CLASS_COUNT]) {
    const bool anyCase = ruleFlags & NAME_RULE_FLAG_ANY_CASE;
    const bool letterStart = ruleFlags & NAME_RULE_FLAG_LETTER_START;
    const u32 start = letterStart ? u32(CLASS_INVALID) : 0u;
    u32 extra = 0;
    if (mode == NAME_MODE_CHS || mode == NAME_MODE_CHT || mode == NAME_MODE_KOR)
        extra = CLASS_IDEOGRAPH;
    else if (mode == NAME_MODE_JPN)
        extra = CLASS_IDEOGRAPH | CLASS_KANA;

    auto at = [&](u32 cls) -> u32& { return masks[std::countr_zero(cls)]; };
    at(CLASS_INVALID) = 0;
    at(CLASS_SPACE) = CLASS_ALL & ~CLASS_SPACE;
    at(CLASS_SMALL) = 0x3C | extra;
    if (anyCase)
        at(CLASS_SMALL) |= CLASS_SPACE | (letterStart ? 0u : u32(CLASS_INVALID));
    at(CLASS_CAPITAL) = (anyCase ? 0x3Fu : 0x33u) | extra;
    at(CLASS_DIGIT) = CLASS_ALL & ~start;
    at(CLASS_PUNCT) = CLASS_ALL & ~CLASS_PUNCT & ~start;
    at(CLASS_HANGUL) = CLASS_ALL;
    at(CLASS_IDEOGRAPH) = CLASS_ALL;
    at(CLASS_KANA) = CLASS_ALL;
    at(CLASS_MIDDLE_DOT) = 0x31FC;
    at(CLASS_PROLONGED) = CLASS_IDEOGRAPH | CLASS_KANA;
}

bool HasRequiredFlags(u32 mode, u32 ruleFlags) {
    switch (mode) {
    case NAME_MODE_CHS:
        ASSERT((ruleFlags & NAME_RULE_FLAGS_CHS_FORCE) == NAME_RULE_FLAGS_CHS_FORCE);
        return (ruleFlags & NAME_RULE_FLAGS_CHS_FORCE) == NAME_RULE_FLAGS_CHS_FORCE;
    case NAME_MODE_CHT:
        ASSERT((ruleFlags & NAME_RULE_FLAGS_CHT_FORCE) == NAME_RULE_FLAGS_CHT_FORCE);
        return (ruleFlags & NAME_RULE_FLAGS_CHT_FORCE) == NAME_RULE_FLAGS_CHT_FORCE;
    case NAME_MODE_ENGLISH:
        ASSERT((ruleFlags & NAME_RULE_FLAGS_ENGLISH_FORCE) == NAME_RULE_FLAGS_ENGLISH_FORCE);
        return (ruleFlags & NAME_RULE_FLAGS_ENGLISH_FORCE) == NAME_RULE_FLAGS_ENGLISH_FORCE;
    case NAME_MODE_JPN:
        ASSERT((ruleFlags & NAME_RULE_FLAGS_JPN_FORCE) == NAME_RULE_FLAGS_JPN_FORCE);
        return (ruleFlags & NAME_RULE_FLAGS_JPN_FORCE) == NAME_RULE_FLAGS_JPN_FORCE;
    case NAME_MODE_KOR:
        ASSERT(ruleFlags & NAME_RULE_FLAGS_KOR_FORCE);
        return ruleFlags & NAME_RULE_FLAGS_KOR_FORCE;
    default:
        ASSERT_UNREACHABLE_SWITCH(mode);
        return false;
    }
}

// [SECTION] The check

bool ArgumentsValid(const wchar* dst, const wchar* src, u32 cchMaxDst, u32 nameMode,
                    const u32* failedRuleFlags, const u32* vacantEnglishCount) {
    ASSERT(dst);
    ASSERT(src);
    ASSERT(cchMaxDst);
    ASSERT(failedRuleFlags);
    ASSERT(vacantEnglishCount);
    ASSERT_TEXT(nameMode < NAME_MODES, "(unsigned)nameMode < NAME_MODES");
    return dst && src && cchMaxDst && failedRuleFlags && vacantEnglishCount &&
           nameMode < NAME_MODES;
}

// src and dst must not overlap: the cut at the end looks back at the source characters.
void CheckMode(wchar* dst, const wchar* src, u32 maxDstChars, u32 mode, u32 minChars,
               u32 maxValidChars, u32 ruleFlags, u32* failedRuleFlags, u32* vacantEnglishCount) {
    ASSERT(maxDstChars > 1);
    ASSERT(maxValidChars > 1);
    if (maxDstChars < 2 || maxValidChars < 2) {
        dst[0] = 0;
        *failedRuleFlags = NAME_RULE_FLAG_MAXIMUM_CHARS;
        *vacantEnglishCount = 0;
        return;
    }
    HasRequiredFlags(mode, ruleFlags);

    u32 masks[CLASS_COUNT];
    BuildPredecessorMasks(mode, ruleFlags, masks);
    // Wide characters count twice toward the length and the vacant count, unless single width.
    const bool singleWidth = ruleFlags & NAME_RULE_FLAG_SINGLE_WIDTH;

    u32 vacant = maxValidChars;
    u32 failed = 0;
    u32 count = 0;
    u32 wide = 0;
    u32 previous = CLASS_INVALID;
    u32 allClasses = 0;
    bool terminated = false;
    while (count < maxDstChars) {
        const wchar c = src[count];
        dst[count] = c;
        if (!c) {
            terminated = true;
            break;
        }
        const u32 cls = Classify(c, mode);
        u32 bits = 0;
        if (!(masks[std::countr_zero(cls)] & previous))
            bits |= NAME_RULE_FLAG_NO_FOREIGN_CHARS;
        if (cls == CLASS_DIGIT)
            bits |= ruleFlags & NAME_RULE_FLAG_NO_DIGITS;
        else if (cls == CLASS_SPACE)
            bits |= ruleFlags & NAME_RULE_FLAG_NO_SPACES;
        else if (cls == CLASS_PUNCT)
            bits |= ruleFlags & NAME_RULE_FLAG_NO_PUNCTUATION;
        if (bits) {
            failed |= bits;
            dst[count] = NAME_FAIL_CHAR;
        }
        if (vacant)
            --vacant;
        if (!singleWidth && IsWide(cls, mode)) {
            ++wide;
            if (vacant)
                --vacant;
        }
        allClasses |= cls;
        previous = cls;
        ++count;
    }

    if (terminated) {
        const u32 length = mode == NAME_MODE_ENGLISH || mode == NAME_MODE_KOR ? count : count + wide;
        // A simplified Chinese name needs its minimum in characters, whatever their weight.
        if (mode == NAME_MODE_CHS && count < minChars)
            failed |= NAME_RULE_FLAG_MINIMUM_CHARS;
        if (length < minChars)
            failed |= ruleFlags & NAME_RULE_FLAG_MINIMUM_CHARS;
        if (!length)
            failed |= ruleFlags & NAME_RULE_FLAG_MINIMUM_CHARS;
        else if (length > maxValidChars)
            failed |= ruleFlags & NAME_RULE_FLAG_MAXIMUM_CHARS;

        // The last character: no trailing space (and in Japanese no trailing middle dot).
        if (count) {
            const u32 last = Classify(src[count - 1], mode);
            bool refuse;
            if (mode == NAME_MODE_JPN)
                refuse = last == CLASS_SPACE || last == CLASS_MIDDLE_DOT;
            else
                refuse = !(ruleFlags & NAME_RULE_FLAG_NO_SPACES) && last == CLASS_SPACE;
            if (refuse) {
                failed |= NAME_RULE_FLAG_NO_FOREIGN_CHARS;
                dst[count - 1] = NAME_FAIL_CHAR;
            }
        }
    }

    if ((ruleFlags & NAME_RULE_FLAG_NATIVE_CHARS) && mode != NAME_MODE_ENGLISH) {
        u32 native = CLASS_IDEOGRAPH;
        if (mode == NAME_MODE_JPN)
            native = CLASS_IDEOGRAPH | CLASS_KANA;
        else if (mode == NAME_MODE_KOR)
            native = CLASS_HANGUL;
        if (!(allClasses & native))
            failed |= NAME_RULE_FLAG_NATIVE_CHARS;
    }

    *vacantEnglishCount = vacant;
    if (!failed && terminated) {
        const u32 allowed = s_modeClasses[mode];
        ASSERT_TEXT(!(allClasses & ~allowed), "!(allFlags & ~MASK)");
        if (count)
            ASSERT_TEXT(allClasses & allowed, "allFlags & MASK");
        *failedRuleFlags = 0;
        return;
    }

    // Cut to the destination, then mark whatever lies beyond the maximum length.
    if (!terminated)
        failed |= NAME_RULE_FLAG_MAXIMUM_CHARS;
    if (failed & NAME_RULE_FLAG_MAXIMUM_CHARS) {
        const u32 end = count < maxDstChars - 1 ? count : maxDstChars - 1;
        dst[end] = 0;
        // Characters lost to the cut no longer weigh on what is kept.
        for (u32 index = end; index < count; ++index) {
            if (!singleWidth && wide && IsWide(Classify(src[index], mode), mode))
                --wide;
        }
        for (u32 index = end; index-- > 0;) {
            if (wide + index < maxValidChars)
                break;
            if (!singleWidth && wide && IsWide(Classify(src[index], mode), mode))
                --wide;
            dst[index] = NAME_FAIL_CHAR;
        }
    }
    *failedRuleFlags = failed;
}

void CheckKind(u32 kind, wchar* dst, const wchar* src, u32 cchMaxDst, u32 nameMode,
               u32* failedRuleFlags, u32* vacantEnglishCount) {
    if (!ArgumentsValid(dst, src, cchMaxDst, nameMode, failedRuleFlags, vacantEnglishCount))
        return;
    KindParams params;
    if (!GetKindParams(kind, nameMode, &params))
        return;
    CheckMode(dst, src, cchMaxDst, nameMode, params.minChars, params.maxChars, params.ruleFlags,
              failedRuleFlags, vacantEnglishCount);
}

}  // namespace

// [SECTION] Interface

void NameCheck(wchar* dst, const wchar* src, u32 cchMaxDst, u32 nameMode, u32 minChars,
               u32 maxValidChars, u32 ruleFlags, u32* failedRuleFlags, u32* vacantEnglishCount) {
    if (!ArgumentsValid(dst, src, cchMaxDst, nameMode, failedRuleFlags, vacantEnglishCount))
        return;
    CheckMode(dst, src, cchMaxDst, nameMode, minChars, maxValidChars, ruleFlags, failedRuleFlags,
              vacantEnglishCount);
}

#define OV_NAME_CHECK_KIND(n)                                                                  \
    void NameCheckKind##n(wchar* dst, const wchar* src, u32 cchMaxDst, u32 nameMode,          \
                          u32* failedRuleFlags, u32* vacantEnglishCount) {                    \
        CheckKind(n, dst, src, cchMaxDst, nameMode, failedRuleFlags, vacantEnglishCount);     \
    }
OV_NAME_CHECK_KIND(0)
OV_NAME_CHECK_KIND(1)
OV_NAME_CHECK_KIND(2)
OV_NAME_CHECK_KIND(3)
OV_NAME_CHECK_KIND(4)
OV_NAME_CHECK_KIND(5)
OV_NAME_CHECK_KIND(6)
#undef OV_NAME_CHECK_KIND

void NameGetLength(u32 kind, u32 nameMode, u32* cchMin, u32* cchMax) {
    ASSERT(cchMin);
    ASSERT(cchMax);
    ASSERT(kind < NAME_CREATOR_TYPES);
    KindParams params{0, 0, 0};
    if (kind >= NAME_CREATOR_TYPES || !GetKindParams(kind, nameMode, &params))
        params = {0, 0, 0};
    if (cchMin)
        *cchMin = params.minChars;
    if (cchMax)
        *cchMax = params.maxChars;
}

u32 NameGetRuleFlags(u32 kind, u32 nameMode) {
    ASSERT(kind < NAME_CREATOR_TYPES);
    KindParams params;
    if (kind >= NAME_CREATOR_TYPES || !GetKindParams(kind, nameMode, &params))
        return 0;
    return params.ruleFlags;
}

const ENameMode* NameGetModes(u32 kind, u32 territory, u32* nameModeCount) {
    ASSERT(nameModeCount);
    ASSERT(kind < NAME_CREATOR_TYPES);
    const ModeList& list = s_territoryModes[territory < NAME_TERRITORIES ? territory : 1];
    if (nameModeCount)
        *nameModeCount = kind == 0 || kind == 5 ? list.countA : list.countB;
    return list.modes;
}

u8 NameCjkClass(u32 codePoint) {
    if (codePoint < CJK_FIRST || codePoint > CJK_LAST)
        return 0;
    return s_cjkClass[codePoint - CJK_FIRST];
}
