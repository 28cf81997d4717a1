#include "Services/CharClass/CharClass.h"

namespace {

struct CRange {
    wchar first;
    wchar last;
};

// In ascending order.
const CRange s_nameLetters[] = {
    {0x0041, 0x005A}, {0x0061, 0x007A}, {0x00C0, 0x017F}, {0x0391, 0x045F},
    {0x3041, 0x3094}, {0x30A1, 0x30FE}, {0x3105, 0x3129}, {0x3131, 0x318E},
    {0x4E00, 0x9FA5}, {0xAC00, 0xD7A3}, {0xF900, 0xFA6A}, {0xFF21, 0xFF3A},
    {0xFF41, 0xFF5A},
};

inline bool InRange(wchar c, wchar first, wchar last) {
    return u32(c - first) <= u32(last - first);
}

}  // namespace

bool CharIsNameLetter(wchar c) {
    if (c < 0x80)
        return InRange(c | 0x20, u'a', u'z');
    for (const CRange& r : s_nameLetters) {
        if (c <= r.last)
            return c >= r.first;
    }
    return false;
}

bool CharIsAsciiPunct(wchar c) {
    if (!InRange(c, 0x21, 0x7E))
        return false;
    return !InRange(c, u'0', u'9') && !InRange(c | 0x20, u'a', u'z');
}

wchar CharToLower(wchar c) {
    if (InRange(c, 0x41, 0x5A) || (InRange(c, 0xC0, 0xDD) && c != 0xD7 && c != 0xD8))
        return wchar(c + 0x20);
    return c == 0x152 ? wchar(0x153) : c;
}

wchar CharToUpper(wchar c) {
    if (InRange(c, 0x61, 0x7A) || (InRange(c, 0xE0, 0xFD) && c != 0xF7 && c != 0xF8))
        return wchar(c - 0x20);
    return c == 0x153 ? wchar(0x152) : c;
}

bool StrHasControlChar(const wchar* text, u32 maxChars) {
    for (u32 i = 0; i < maxChars && text[i]; ++i) {
        if (text[i] < 0x20 || text[i] == 0x7F)
            return true;
    }
    return false;
}
