#include "Services/Token/Token.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"

namespace {

template <typename C>
u32 Length(const C* text) {
    u32 n = 0;
    while (text[n])
        ++n;
    return n;
}

template <typename C>
bool IsDigit(C c) {
    return c >= C('0') && c <= C('9');
}

template <typename C>
Token FromString(const C* text) {
    if (!text)
        return 0;
    u32 length = Length(text);
    Token number = 0;
    if (length >= 2 && IsDigit(text[length - 2]) && IsDigit(text[length - 1])) {
        u32 n = u32(text[length - 2] - C('0')) * 10 + u32(text[length - 1] - C('0'));
        number = Token(n & 15) << TOKEN_NUMBER_SHIFT;
        length -= 2;
    }
    if (length > TOKEN_MAX_LETTERS)
        length = TOKEN_MAX_LETTERS;
    Token letters = 0;
    for (u32 k = 0; k < length; ++k) {
        C c = text[k];
        Token v = 0;
        if (c >= C('a') && c <= C('z'))
            v = Token(c - C('a') + 1);
        else if (c >= C('A') && c <= C('Z'))
            v = Token(c - C('A') + 1);
        letters |= v << (TOKEN_LETTER_BITS * k);
    }
    return letters | number;
}

template <typename C>
void ToString(C* dest, u32 destChars, Token token) {
    u32 i = 0;
    Token letters = token & TOKEN_LETTER_MASK;
    while (letters && i + 1 < destChars) {
        u32 v = u32(letters & 31);
        letters >>= TOKEN_LETTER_BITS;
        dest[i++] = v ? C('a' + v - 1) : C(' ');
    }
    u32 number = TokenGetNumber(token);
    if (number && i + 1 < destChars) {
        dest[i++] = C('0' + number / 10);
        if (i + 1 < destChars)
            dest[i++] = C('0' + number % 10);
    }
    ASSERT(i < destChars);
    if (i < destChars)
        dest[i] = 0;
}

constexpr char s_idAlphabet[] = "abcdefghiklmnopvrstuwxy";
static_assert(sizeof(s_idAlphabet) - 1 == 23);

template <typename C>
void IdToString(u32 id, C* dest, u32 destChars) {
    ASSERT_TEXT(id, "token");
    if (!id)
        id = TOKEN_ID_BASE;  // an empty text
    u32 i = 0;
    u32 v = id - TOKEN_ID_BASE;
    while (v && i + 1 < destChars) {
        dest[i++] = C(s_idAlphabet[v % 23]);
        v /= 23;
    }
    ASSERT(i < destChars);
    if (i < destChars)
        dest[i] = 0;
}

}  // namespace

Token TokenFromString(const char* text) {
    return FromString(text);
}

Token TokenFromString(const wchar* text) {
    return FromString(text);
}

void TokenToString(char* dest, u32 destChars, Token token) {
    ToString(dest, destChars, token);
}

void TokenToString(wchar* dest, u32 destChars, Token token) {
    ToString(dest, destChars, token);
}

const wchar* TokenToStringTemp(Token token) {
    // One buffer per thread: callers on different threads do not overwrite each other's text.
    thread_local wchar t_buffer[TOKEN_TEMP_CHARS];
    ToString(t_buffer, TOKEN_TEMP_CHARS, token);
    return t_buffer;
}

bool TokenIsValidString(const wchar* text) {
    if (!text)
        return false;
    wchar back[30];
    ToString(back, 30, FromString(text));
    return StrCmpI(back, text) == 0;
}

Token TokenAppend(Token first, Token second) {
    Token firstLetters = first & TOKEN_LETTER_MASK;
    u32 n = 0;
    for (Token rest = firstLetters; rest; rest >>= TOKEN_LETTER_BITS)
        ++n;
    Token secondLetters = second & TOKEN_LETTER_MASK;
    Token shifted = n < TOKEN_MAX_LETTERS ? secondLetters << (TOKEN_LETTER_BITS * n) : 0;
    Token letters = (firstLetters | shifted) & TOKEN_LETTER_MASK;
    u32 number = TokenGetNumber(first) + TokenGetNumber(second);
    if (number > 15)
        number = 15;
    return letters | (Token(number) << TOKEN_NUMBER_SHIFT);
}

void TokenIdToString(u32 id, char* dest, u32 destChars) {
    IdToString(id, dest, destChars);
}

void TokenIdToString(u32 id, wchar* dest, u32 destChars) {
    IdToString(id, dest, destChars);
}
