// Services/CharClass/CharClass.h
// Character tests and case conversions on UTF-16 code units, for name rules and text entry.
// Pure functions; any thread.
#pragma once

#include "Core/Basics/Types.h"

// Letters of the scripts allowed in names: Latin, Latin-1 and Latin Extended-A, Greek and
// Cyrillic, Hangul, Bopomofo, kana, CJK ideographs and full-width Latin.
bool CharIsNameLetter(wchar c);
// Printable ASCII other than letters, digits and the space.
bool CharIsAsciiPunct(wchar c);
// ASCII and the Latin-1 letters (but not U+00D8 and U+00DE), and U+0152/U+0153; all other
// characters come back unchanged.
wchar CharToLower(wchar c);
wchar CharToUpper(wchar c);
// True when a character below U+0020, or U+007F, occurs among the first maxChars characters
// before the terminator.
bool StrHasControlChar(const wchar* text, u32 maxChars);
