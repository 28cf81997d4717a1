#include "Services/Token/Token.h"

#include "Core/Basics/Str.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Testing::Latin1;
using Testing::Utf8;

std::string ToText(Token token, u32 chars = 64) {
    char buffer[64];
    TokenToString(buffer, chars, token);
    return buffer;
}

constexpr Token L(u64 letter, u32 position) {
    return letter << (5 * position);
}
constexpr Token N(u64 number) {
    return number << 60;
}

TEST(TokenTest, TextPacksIntoLettersAndNumberAndComesBack) {
    struct Case {
        const char* text;
        Token token;
        const char* back;
    } const cases[] = {
        {"ABC", L(1, 0) | L(2, 1) | L(3, 2), "abc"},
        {"abc", L(1, 0) | L(2, 1) | L(3, 2), "abc"},
        {"a b", L(1, 0) | L(0, 1) | L(2, 2), "a b"},
        {"x99", L(24, 0) | N(3), "x03"},  // 99 keeps its low four bits
        {"12", N(12), "12"},
        {"boss01", L(2, 0) | L(15, 1) | L(19, 2) | L(19, 3) | N(1), "boss01"},
        {"zz15", L(26, 0) | L(26, 1) | N(15), "zz15"},
        {"abcdefghijklm", 0x062D4941CC520C41ull, "abcdefghijkl"},  // the 13th letter is lost
        {"a1", L(1, 0), "a"},           // one digit is not a number, and not a letter
        {"x.y", L(24, 0) | L(25, 2), "x y"},
        {"abc16", L(1, 0) | L(2, 1) | L(3, 2), "abc"},
        {"9", 0, ""},
        {"", 0, ""},
        {"_a", L(1, 1), " a"},
        {"a_", L(1, 0), "a"},           // trailing zero letters are not written
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.token, TokenFromString(c.text));
        EXPECT_EQ(c.token, TokenFromString(reinterpret_cast<const wchar*>(Latin1(c.text).c_str())));
        EXPECT_EQ(c.back, ToText(c.token));
        wchar wide[64];
        TokenToStringW(wide, 64, c.token);
        EXPECT_EQ(c.back, Utf8(wide));
    }
    EXPECT_EQ(0u, TokenFromString(static_cast<const char*>(nullptr)));
    EXPECT_EQ(0u, TokenFromString(static_cast<const wchar*>(nullptr)));
}

TEST(TokenTest, ValidTextsRoundTripAndGiveDistinctTokens) {
    std::mt19937 rng(9);
    std::set<Token> tokens;
    std::set<std::string> texts;
    for (u32 i = 0; i < 20000; ++i) {
        std::string text;
        u32 letters = 1 + rng() % 12;
        for (u32 k = 0; k < letters; ++k)
            text.push_back(char((rng() % 2 ? 'a' : 'A') + rng() % 26));
        if (rng() % 2) {
            u32 n = rng() % 16;
            text.push_back(char('0' + n / 10));
            text.push_back(char('0' + n % 10));
        }
        std::string lower = text;
        for (char& c : lower)
            c = char(std::tolower(c));
        if (lower.size() >= 2 && lower.substr(lower.size() - 2) == "00")
            lower.resize(lower.size() - 2);  // number 0 is not written
        Token token = TokenFromString(text.c_str());
        ASSERT_EQ(lower, ToText(token)) << text;
        if (texts.insert(lower).second) {
            ASSERT_TRUE(tokens.insert(token).second) << "two texts share a token: " << text;
        }
    }
}

TEST(TokenTest, WritingStopsAtTheDestinationSize) {
    const Token token = TokenFromString("abcd05");
    struct Case {
        u32 chars;
        const char* text;
    } const cases[] = {{1, ""}, {2, "a"}, {5, "abcd"}, {6, "abcd0"}, {7, "abcd05"}, {64, "abcd05"}};
    for (const Case& c : cases) {
        char buffer[10];
        MemSet(buffer, '#', sizeof(buffer));
        TokenToString(buffer, c.chars, token);
        EXPECT_EQ(c.text, std::string(buffer)) << c.chars;
        EXPECT_EQ('#', buffer[std::min<u32>(c.chars, 9)]) << "written past the destination";
    }
    char sentinel = '#';
    EXPECT_ASSERT(TokenToString(&sentinel, 0, token), "i < destChars");
    EXPECT_EQ('#', sentinel);
}

TEST(TokenTest, TempTextBelongsToTheCallingThread) {
    const wchar* first = TokenToStringTemp(TokenFromString("alpha"));
    EXPECT_EQ("alpha", Utf8(first));
    TokenToStringTemp(TokenFromString("beta"));
    EXPECT_EQ("beta", Utf8(first)) << "the next call on this thread reuses the buffer";

    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (u32 t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            std::string mine = std::string("thread") + char('a' + t);
            Token token = TokenFromString(mine.c_str());
            for (u32 i = 0; i < 20000; ++i) {
                const wchar* text = TokenToStringTemp(token);
                std::this_thread::yield();
                if (Utf8(text) != mine)
                    ++failures[t];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), failures);
}

TEST(TokenTest, ValidStringsSurviveTheRoundTrip) {
    struct Case {
        const char16_t* text;
        bool valid;
    } const cases[] = {
        {u"Music", true}, {u"boss01", true}, {u"a b", true},  {u"", true},
        {u"a1", false},   {u"x.y", false},   {u"abc16", false}, {u"x99", false},
        {u"abcdefghijklm", false}, {u"b00", false}, {u"\u00e9t\u00e9", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.valid, TokenIsValidString(c.text)) << Utf8(c.text);
    EXPECT_FALSE(TokenIsValidString(nullptr));
}

TEST(TokenTest, AppendJoinsLettersAndAddsNumbers) {
    struct Case {
        const char *first, *second, *result;
    } const cases[] = {
        {"ab02", "cd03", "abcd05"},
        {"abcdefghijkl", "m", "abcdefghijkl"},
        {"abcdefghijk", "xyz", "abcdefghijkx"},
        {"a b", "c", "a bc"},
        {"ab10", "cd09", "abcd15"},  // the sum stops at 15
        {"ab", "", "ab"},
        {"", "cd", "cd"},
        {"07", "ab", "ab07"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result,
                  ToText(TokenAppend(TokenFromString(c.first), TokenFromString(c.second))))
            << c.first << " + " << c.second;
}

TEST(TokenTest, NameIdsAreBase23DigitsLowestFirst) {
    struct Case {
        u32 id;
        u32 chars;
        const char* text;
    } const cases[] = {
        {0x30000000, 16, ""},
        {0x30000000 + 1, 16, "b"},
        {0x30000000 + 22, 16, "y"},
        {0x30000000 + 23, 16, "ab"},
        {0x30000000 + 15, 16, "v"},   // the sixteenth letter
        {0x30000000 + 23 * 23, 16, "aab"},
        {0x30000000 + 23 * 23 - 1, 16, "yy"},
        {0x30000000 + 23 * 23, 3, "aa"},
    };
    for (const Case& c : cases) {
        char narrow[16];
        wchar wide[16];
        TokenIdToString(c.id, narrow, c.chars);
        TokenIdToString(c.id, wide, c.chars);
        EXPECT_EQ(c.text, std::string(narrow)) << std::hex << c.id;
        EXPECT_EQ(c.text, Utf8(wide)) << std::hex << c.id;
    }
    char buffer[8] = "x";
    EXPECT_ASSERT(TokenIdToString(0, buffer, 8), "token");
}

}  // namespace
