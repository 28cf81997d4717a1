// Core/Basics/StrTest.cpp
// The string library: each behaviour over a table, narrow and wide, with sentinels after every
// destination; encodings against glibc's iconv, numbers against glibc's printf and strto*.
#include "Core/Basics/Str.h"

#include "Core/Basics/Mem.h"
#include "Core/Basics/String.h"
#include "Core/Collections/Array.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <iconv.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr char SENTINEL = '\x7F';
constexpr wchar WSENTINEL = 0x7F7F;

// Each byte of an ASCII (or Latin-1) text as one code unit.
using Testing::Latin1;

// A destination buffer of dstChars characters followed by sentinels; checks that nothing past
// dstChars was written.
template <class C>
struct TBuffer {
    explicit TBuffer(u32 chars) : chars(chars), data(chars + 8, C(sizeof(C) == 1 ? SENTINEL : WSENTINEL)) {}
    C* Ptr() { return data.data(); }
    std::basic_string<C> Text() const { return std::basic_string<C>(data.data()); }
    bool TailIntact() const {
        for (u32 i = chars; i < data.size(); ++i) {
            if (data[i] != C(sizeof(C) == 1 ? SENTINEL : WSENTINEL))
                return false;
        }
        return true;
    }
    bool Untouched() const { return chars == 0 && TailIntact(); }
    u32 chars;
    std::vector<C> data;
};

// Characters placed at the very end of a readable page, before an unreadable one: any read past
// them faults.
class CPageEnd {
public:
    CPageEnd() {
        m_page = size_t(sysconf(_SC_PAGESIZE));
        void* base = mmap(nullptr, m_page * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                          -1, 0);
        EXPECT_NE(base, MAP_FAILED);
        m_base = static_cast<char*>(base);
        EXPECT_EQ(mprotect(m_base + m_page, m_page, PROT_NONE), 0);
    }
    ~CPageEnd() { munmap(m_base, m_page * 2); }
    CPageEnd(const CPageEnd&) = delete;
    CPageEnd& operator=(const CPageEnd&) = delete;

    template <class C>
    const C* Place(const C* data, size_t count) {
        C* at = reinterpret_cast<C*>(m_base + m_page) - count;
        memcpy(at, data, count * sizeof(C));
        return at;
    }

private:
    size_t m_page = 0;
    char* m_base = nullptr;
};

std::string Iconv(const char* to, const char* from, const std::string& in) {
    iconv_t cd = iconv_open(to, from);
    EXPECT_NE(cd, iconv_t(-1));
    std::string out(in.size() * 4 + 16, '\0');
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = out.data();
    size_t dstLeft = out.size();
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    EXPECT_NE(r, size_t(-1)) << "iconv failed: " << strerror(errno);
    iconv_close(cd);
    out.resize(out.size() - dstLeft);
    return out;
}

std::string AsBytes(const std::u16string& wide) {
    return std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
}
std::u16string FromBytes(const std::string& bytes) {
    std::u16string wide(bytes.size() / 2, 0);
    memcpy(wide.data(), bytes.data(), wide.size() * 2);
    return wide;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Lengths and copies

TEST(StrLen, MatchesCharTraitsAtEveryLengthAndAlignment) {
    // The wide length reads aligned blocks: every start offset within a block and every length
    // across a few blocks.
    alignas(16) wchar buffer[80];
    for (u32 offset = 0; offset < 8; ++offset) {
        for (u32 length = 0; length < 60; ++length) {
            for (u32 i = 0; i < 80; ++i)
                buffer[i] = wchar('a' + i % 26);
            buffer[offset + length] = 0;
            ASSERT_EQ(StrLen(buffer + offset), length) << offset;
            ASSERT_EQ(StrBytes(buffer + offset), (length + 1) * 2);
        }
    }
    EXPECT_EQ(StrLen(""), 0u);
    EXPECT_EQ(StrLen("hello"), 5u);
    EXPECT_EQ(StrBytes("hello"), 6u);
    EXPECT_EQ(StrBytes(u"hello"), 12u);
    EXPECT_EQ(StrLen(u"\u20AC\xD800x"), 3u);  // units, not characters
}

TEST(StrLen, ReadsNothingPastTheTerminatorAtAPageEnd) {
    CPageEnd page;
    for (u32 length = 0; length < 20; ++length) {
        std::u16string text(length, u'x');
        const wchar* at = page.Place(text.c_str(), length + 1);
        EXPECT_EQ(StrLen(at), length);
        EXPECT_EQ(StrHash(at), StrHash(text.c_str()));
        std::string utf8(length + 1, 0);
        EXPECT_EQ(StrWideToUtf8(utf8.data(), at, length + 1), length);
    }
}

struct CopyCase {
    const char* src;
    u32 dstChars;
    const char* expected;
};

const CopyCase COPY_CASES[] = {
    {"hello", 10, "hello"},
    {"hello", 6, "hello"},  // exactly fits
    {"hello", 5, "hell"},   // cut by one
    {"hello", 1, ""},       // only the terminator
    {"", 4, ""},
};

template <class C>
void CheckCopies(const std::basic_string<C>& src, const CopyCase& c, const std::basic_string<C>& expected) {
    u32 n = c.dstChars;
    TBuffer<C> copy(n), counted(n), padded(n);
    StrCopy(copy.Ptr(), src.c_str(), n);
    EXPECT_EQ(copy.Text(), expected);
    EXPECT_TRUE(copy.TailIntact());
    EXPECT_EQ(StrCopyCount(counted.Ptr(), src.c_str(), n), expected.size());
    EXPECT_EQ(counted.Text(), expected);
    EXPECT_TRUE(counted.TailIntact());
    StrCopyPadded(padded.Ptr(), src.c_str(), n);
    EXPECT_EQ(padded.Text(), expected);
    for (u32 i = u32(expected.size()); i < n; ++i)
        EXPECT_EQ(padded.data[i], 0) << i;
    EXPECT_TRUE(padded.TailIntact());
}

TEST(StrCopy, CopiesAtMostAllButOneCharacterAndTerminates) {
    for (const CopyCase& c : COPY_CASES) {
        SCOPED_TRACE(std::string(c.src) + " into " + std::to_string(c.dstChars));
        CheckCopies<char>(c.src, c, c.expected);
        CheckCopies<wchar>(Latin1(c.src), c, Latin1(c.expected));
    }
}

TEST(StrCopy, ZeroCapacityWritesNothing) {
    TBuffer<char> narrow(0);
    TBuffer<wchar> wide(0);
    StrCopy(narrow.Ptr(), "abc", 0);
    StrCopyPadded(narrow.Ptr(), "abc", 0);
    EXPECT_EQ(StrCopyCount(narrow.Ptr(), "abc", 0), 0u);
    StrCopy(wide.Ptr(), u"abc", 0);
    StrCopyPadded(wide.Ptr(), u"abc", 0);
    EXPECT_TRUE(narrow.Untouched());
    EXPECT_TRUE(wide.Untouched());
}

struct CatCase {
    const char* dst;  // the buffer's initial characters (copied without a terminator)
    bool terminated;  // whether a terminator follows them
    const char* src;
    u32 dstChars;
    const char* expected;
};

const CatCase CAT_CASES[] = {
    {"ab", true, "cd", 10, "abcd"},
    {"ab", true, "cdef", 5, "abcd"},   // cut to the whole buffer
    {"abcd", true, "x", 5, "abcd"},    // already full
    {"", true, "xyz", 2, "x"},
    {"abcdef", false, "xyz", 4, "abc"}, // no terminator in reach: the last character becomes one
    {"abc", true, "", 8, "abc"},
};

template <class C>
void CheckCat(const CatCase& c) {
    auto conv = [](const char* s) {
        std::basic_string<C> r;
        for (; *s; ++s)
            r += C(*s);
        return r;
    };
    TBuffer<C> buffer(c.dstChars);
    std::basic_string<C> initial = conv(c.dst);
    for (u32 i = 0; i < initial.size() && i < c.dstChars; ++i)
        buffer.data[i] = initial[i];
    if (c.terminated)
        buffer.data[initial.size()] = 0;
    StrCat(buffer.Ptr(), conv(c.src).c_str(), c.dstChars);
    EXPECT_EQ(buffer.Text(), conv(c.expected));
    EXPECT_TRUE(buffer.TailIntact());
}

TEST(StrCat, AppendsWithinTheWholeBuffer) {
    for (const CatCase& c : CAT_CASES) {
        SCOPED_TRACE(std::string(c.dst) + " + " + c.src);
        CheckCat<char>(c);
        CheckCat<wchar>(c);
    }
    TBuffer<char> none(0);
    StrCat(none.Ptr(), "x", 0);
    EXPECT_TRUE(none.Untouched());
}

TEST(StrDup, MakesAHeapCopyWithItsTerminator) {
    char* narrow = StrDup("caf\xC3\xA9");
    wchar* wide = StrDup(u"\u20ACuro");
    EXPECT_STREQ(narrow, "caf\xC3\xA9");
    EXPECT_EQ(MemSize(narrow), 6u);
    EXPECT_EQ(std::u16string(wide), u"\u20ACuro");
    EXPECT_EQ(MemSize(wide), 10u);
    char* empty = StrDup("");
    EXPECT_STREQ(empty, "");
    MemFree(narrow);
    MemFree(wide);
    MemFree(empty);
}

TEST(StrSubstringBound, ChecksTheOffsetAndCutsTheCount) {
    struct {
        const char* src;
        u32 offset;
        u32 count;
        bool ok;
        u32 cut;
    } cases[] = {
        {"hello", 0, STR_ALL, true, 5},
        {"hello", 2, 2, true, 2},
        {"hello", 2, 10, true, 3},
        {"hello", 5, STR_ALL, true, 0},  // the terminator itself is still reached
        {"hello", 6, STR_ALL, false, 0},
        {nullptr, 0, STR_ALL, false, 0},
    };
    for (const auto& c : cases) {
        u32 count = c.count;
        EXPECT_EQ(StrSubstringBound(c.src, c.offset, &count), c.ok) << c.offset;
        if (c.ok) {
            EXPECT_EQ(count, c.cut) << c.offset;
        }
        std::u16string wide = c.src ? Latin1(c.src) : u"";
        u32 wideCount = c.count;
        EXPECT_EQ(StrSubstringBound(c.src ? wide.c_str() : nullptr, c.offset, &wideCount), c.ok);
        if (c.ok) {
            EXPECT_EQ(wideCount, c.cut);
        }
    }
    EXPECT_TRUE(StrSubstringBound("abc", 1, nullptr));
}

// ---------------------------------------------------------------------------------------------
// Comparison and search

TEST(StrCmp, OrdersAsTheTableSays) {
    struct {
        const char* a;
        const char* b;
        u32 count;
        int cmp;
        int cmpI;
    } cases[] = {
        {"abc", "abd", 2, 0, 0},  // count used up
        {"abc", "abd", STR_ALL, -1, -1},
        {"a", "ab", STR_ALL, -1, -1},  // the shorter ends first
        {"ab", "a", STR_ALL, 1, 1},
        {"abc", "abc", STR_ALL, 0, 0},
        {"abc", "abc", 10, 0, 0},  // both end together before count
        {"x", "y", 0, 0, 0},
        {"Hello", "hELLO", STR_ALL, -1, 0},
        {"Z", "a", STR_ALL, -1, 1},  // folding goes to lower case: z > a
        {"_", "a", STR_ALL, -1, -1}, // '_' (0x5F) stays below 'a' (would be above 'A')
        {"[", "{", STR_ALL, -1, -1}, // only letters fold
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(StrCmp(c.a, c.b, c.count), c.cmp);
        EXPECT_EQ(StrCmpI(c.a, c.b, c.count), c.cmpI);
        EXPECT_EQ(StrCmp(Latin1(c.a).c_str(), Latin1(c.b).c_str(), c.count), c.cmp);
        EXPECT_EQ(StrCmpI(Latin1(c.a).c_str(), Latin1(c.b).c_str(), c.count), c.cmpI);
    }
}

TEST(StrCmp, NarrowOrdersSignedBytesWideUnsignedUnits) {
    // Narrow: 0xE9 is -23, before 'a', and below the terminator too.
    EXPECT_EQ(StrCmp("\xE9t\xE9", "a"), -1);
    EXPECT_EQ(StrCmp("a", "a\xE9"), 1);
    EXPECT_EQ(StrCmpI("\xE9", "A"), -1);
    // Wide: U+00E9 is above 'a'; U+FFFF above everything.
    EXPECT_EQ(StrCmp(u"\u00E9t\u00E9", u"a"), 1);
    EXPECT_EQ(StrCmp(u"\xFFFF", u"\x7FFF"), 1);
    // No folding beyond A-Z.
    EXPECT_NE(StrCmpI(u"\u00C9", u"\u00E9"), 0);
    EXPECT_NE(StrCmpI("\xC3\x89", "\xC3\xA9"), 0);
}

TEST(StrSearch, FindsCharactersAndTexts) {
    struct {
        const char* text;
        char ch;
        u32 count;
        int at;  // -1: null
    } chrCases[] = {
        {"hello", 'l', STR_ALL, 2}, {"hello", 'z', STR_ALL, -1}, {"hello", 'l', 2, -1},
        {"hello", 'o', 5, 4},       {"hello", 0, STR_ALL, 5},    {"hello", 0, 3, -1},
        {"", 0, STR_ALL, 0},        {"", 'a', STR_ALL, -1},
    };
    for (const auto& c : chrCases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.ch);
        const char* found = StrChr(c.text, c.ch, c.count);
        EXPECT_EQ(found ? int(found - c.text) : -1, c.at);
        std::u16string wide = Latin1(c.text);
        const wchar* wfound = StrChr(wide.c_str(), wchar(c.ch), c.count);
        EXPECT_EQ(wfound ? int(wfound - wide.c_str()) : -1, c.at);
    }

    struct {
        const char* text;
        char ch;
        int at;
    } rchrCases[] = {
        {"hello", 'l', 3}, {"hello", 'h', 0}, {"hello", 'z', -1}, {"", 'a', -1}, {"", 0, -1},
        {"hello", 0, 5},
    };
    for (const auto& c : rchrCases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.ch);
        const char* found = StrRChr(c.text, c.ch);
        EXPECT_EQ(found ? int(found - c.text) : -1, c.at);
        std::u16string wide = Latin1(c.text);
        const wchar* wfound = StrRChr(wide.c_str(), wchar(c.ch));
        EXPECT_EQ(wfound ? int(wfound - wide.c_str()) : -1, c.at);
    }

    struct {
        const char* text;
        const char* find;
        int at;
        int atI;
    } strCases[] = {
        {"hello world", "world", 6, 6},  {"hello", "", 0, 0},        {"", "a", -1, -1},
        {"Hello World", "world", -1, 6}, {"aaab", "aab", 1, 1},      {"abc", "abcd", -1, -1},
        {"abcabd", "abd", 3, 3},         {"[x", "{X", -1, -1},       {"xAbC", "aBc", -1, 1},
    };
    for (const auto& c : strCases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.find);
        const char* found = StrStr(c.text, c.find);
        const char* foundI = StrStrI(c.text, c.find);
        EXPECT_EQ(found ? int(found - c.text) : -1, c.at);
        EXPECT_EQ(foundI ? int(foundI - c.text) : -1, c.atI);
        std::u16string wide = Latin1(c.text);
        const wchar* wfound = StrStr(wide.c_str(), Latin1(c.find).c_str());
        const wchar* wfoundI = StrStrI(wide.c_str(), Latin1(c.find).c_str());
        EXPECT_EQ(wfound ? int(wfound - wide.c_str()) : -1, c.at);
        EXPECT_EQ(wfoundI ? int(wfoundI - wide.c_str()) : -1, c.atI);
    }
}

// ---------------------------------------------------------------------------------------------
// Case

TEST(StrLower, LowersOnlyAsciiLettersWithinTheBuffer) {
    struct {
        const char* text;
        u32 chars;
        const char* expected;
    } cases[] = {
        {"HeLLo [@Z]", STR_ALL, "hello [@z]"},
        {"HELLO", 3, "heLLO"},  // chars - 1 characters
        {"HELLO", 1, "HELLO"},
        {"HELLO", 0, "HELLO"},
        {"AB", 10, "ab"},       // stops at the terminator
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string narrow = c.text;
        StrLower(narrow.data(), c.chars);
        EXPECT_EQ(narrow, c.expected);
        std::u16string wide = Latin1(c.text);
        StrLower(wide.data(), c.chars);
        EXPECT_EQ(wide, Latin1(c.expected));
    }
    std::u16string accented = u"\u00C9A\u0130";
    StrLower(accented.data());
    EXPECT_EQ(accented, u"\u00C9a\u0130");
}

TEST(StrLower, CopyLowersTruncatesAndTerminates) {
    struct {
        const char* src;
        u32 dstChars;
        const char* expected;
    } cases[] = {
        {"ABC def", 10, "abc def"}, {"ABCDEF", 4, "abc"}, {"ABC", 1, ""}, {"", 3, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.src);
        TBuffer<char> narrow(c.dstChars);
        StrLowerCopy(narrow.Ptr(), c.src, c.dstChars);
        EXPECT_EQ(narrow.Text(), c.expected);
        EXPECT_TRUE(narrow.TailIntact());
        TBuffer<wchar> wide(c.dstChars);
        StrLowerCopy(wide.Ptr(), Latin1(c.src).c_str(), c.dstChars);
        EXPECT_EQ(wide.Text(), Latin1(c.expected));
        EXPECT_TRUE(wide.TailIntact());
    }
    TBuffer<char> none(0);
    StrLowerCopy(none.Ptr(), "ABC", 0);
    EXPECT_TRUE(none.Untouched());
}

// ---------------------------------------------------------------------------------------------
// Hashes

TEST(StrHash, GivesTheKnownValues) {
    // Values worked out independently (python) from the mixing rule.
    struct {
        const char* text;
        u32 count;
        u32 hash;
        u32 hashI;
    } cases[] = {
        {"", STR_ALL, 0x325D1EAE, 0x325D1EAE},
        {"abc", 0, 0x325D1EAE, 0x325D1EAE},
        {"a", STR_ALL, 0x5B02395F, 0x5B0236BF},
        {"Hello, world", STR_ALL, 0xFF5BEAAA, 0x0C12F1CA},
        {"English", STR_ALL, 0x05FB652D, 0x05CB34AD},
        {"ChineseSimplified", STR_ALL, 0x5F3D82CD, 0xA90D8E2D},
        {"abcdefgh", 3, 0x34EA71C8, 0x34EA7428},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(StrHash(c.text, c.count), c.hash);
        EXPECT_EQ(StrHashI(c.text, c.count), c.hashI);
        // The wide form of the same ASCII text agrees.
        EXPECT_EQ(StrHash(Latin1(c.text).c_str(), c.count), c.hash);
        EXPECT_EQ(StrHashI(Latin1(c.text).c_str(), c.count), c.hashI);
    }
    // Narrow bytes of 128 and above are sign-extended, wide units zero-extended.
    EXPECT_EQ(StrHash("caf\xC3\xA9"), 0xCB3B6311u);
    EXPECT_EQ(StrHashI("caf\xC3\xA9"), 0xCB3D4A71u);
    EXPECT_EQ(StrHash("\xFF\x80"), 0xFDD5C980u);
    EXPECT_EQ(StrHash(u"caf\u00E9"), 0x8081B111u);
    EXPECT_EQ(StrHashI(u"caf\u00E9"), 0x80817271u);
    EXPECT_EQ(StrHash(u"\u00E9\u20AC\xD800x"), 0xFD2E94D9u);
    EXPECT_EQ(StrHashI(u"\u00E9\u20AC\xD800x"), 0xFD2E94B9u);
    EXPECT_EQ(StrHash(u"a\xFFFF"), 0x8ACA1EF4u);
    EXPECT_NE(StrHash("\xE9"), StrHash(u"\u00E9"));
    EXPECT_EQ(StrHashI("english"), StrHashI(u"ENGLISH"));
}

namespace {

// The mixing rule one character at a time, as the reference for the unrolled loop.
template <class C>
u32 PlainHash(const C* str, u32 count, bool fold) {
    static const u32 T[16] = {0x92B9A528, 0x25D4FC88, 0xEDCBEFB8, 0x51063A80, 0x91341C61, 0x261229D,
                              0x726F48ED, 0xCE1C088C, 0x76253EB5, 0x31E3A0DE, 0xA2AAD215, 0xCA7D6D27,
                              0xA5F98970, 0x541C365,  0x3C14FF04, 0x5056AF4F};
    u32 a = 0xE2C15C9D, h = 0x325D1EAE, s = 0x2170A28A;
    for (u32 i = 0; i < count && str[i]; ++i) {
        C c = str[i];
        if (fold && c >= 'a' && c <= 'z')
            c = C(c - 32);
        u32 v = sizeof(C) == 1 ? u32(i32(i8(c))) : u32(c);
        a = (a << 3) ^ v;
        s += T[a & 15];
        h ^= s + a;
    }
    return h;
}

}  // namespace

TEST(StrHash, AgreesWithThePlainRuleAtEveryLengthAndCount) {
    std::mt19937 rng(7);
    for (u32 length = 0; length < 70; ++length) {
        std::string narrow;
        std::u16string wide;
        for (u32 i = 0; i < length; ++i) {
            narrow += char(1 + rng() % 255);
            wide += wchar(1 + rng() % 0xFFFF);
        }
        for (u32 count : {STR_ALL, length / 2, length + 3}) {
            ASSERT_EQ(StrHash(narrow.c_str(), count), PlainHash(narrow.c_str(), count, false));
            ASSERT_EQ(StrHashI(narrow.c_str(), count), PlainHash(narrow.c_str(), count, true));
            ASSERT_EQ(StrHash(wide.c_str(), count), PlainHash(wide.c_str(), count, false));
            ASSERT_EQ(StrHashI(wide.c_str(), count), PlainHash(wide.c_str(), count, true));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Numbers

TEST(StrFromNumber, MatchesPrintfAndKeepsLeadingDigits) {
    std::mt19937_64 rng(11);
    std::vector<u64> values = {0, 1, 9, 10, 99, 100, 4294967295u, 4294967296ull, ~0ull};
    for (int i = 0; i < 40; ++i)
        values.push_back(rng() >> (rng() % 64));
    for (u64 v : values) {
        char full[32];
        for (u32 chars = 0; chars < 24; ++chars) {
            SCOPED_TRACE(std::to_string(v) + " into " + std::to_string(chars));
            snprintf(full, sizeof(full), "%" PRIu64, v);
            std::string expected = std::string(full).substr(0, chars ? chars - 1 : 0);
            TBuffer<char> b64(chars);
            EXPECT_EQ(StrFromUnsigned64(b64.Ptr(), chars, v), expected.size());
            EXPECT_TRUE(chars ? b64.Text() == expected : b64.Untouched());
            EXPECT_TRUE(b64.TailIntact());

            u32 v32 = u32(v);
            snprintf(full, sizeof(full), "%" PRIu32, v32);
            expected = std::string(full).substr(0, chars ? chars - 1 : 0);
            TBuffer<char> b32(chars);
            TBuffer<wchar> w32(chars);
            EXPECT_EQ(StrFromUnsigned(b32.Ptr(), chars, v32), expected.size());
            EXPECT_EQ(StrFromUnsigned(w32.Ptr(), chars, v32), expected.size());
            EXPECT_TRUE(chars ? b32.Text() == expected : b32.Untouched());
            EXPECT_TRUE(chars ? w32.Text() == Latin1(expected) : w32.Untouched());
            EXPECT_TRUE(b32.TailIntact() && w32.TailIntact());

            i32 s32 = i32(v32);
            snprintf(full, sizeof(full), "%" PRId32, s32);
            expected = std::string(full).substr(0, chars ? chars - 1 : 0);
            TBuffer<char> bs(chars);
            EXPECT_EQ(StrFromInt(bs.Ptr(), chars, s32), expected.size());
            EXPECT_TRUE(chars ? bs.Text() == expected : bs.Untouched());
            EXPECT_TRUE(bs.TailIntact());
        }
    }
}

TEST(StrFromNumber, NegativeEdgeCases) {
    struct {
        i32 value;
        u32 chars;
        const char* expected;
    } cases[] = {
        {INT32_MIN, 12, "-2147483648"}, {INT32_MIN, 20, "-2147483648"}, {-123, 3, "-1"},
        {-123, 2, "-"},                 {-5, 1, ""},                    {-1, 3, "-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        TBuffer<char> narrow(c.chars);
        EXPECT_EQ(StrFromInt(narrow.Ptr(), c.chars, c.value), strlen(c.expected));
        EXPECT_EQ(narrow.Text(), c.expected);
        EXPECT_TRUE(narrow.TailIntact());
        TBuffer<wchar> wide(c.chars);
        EXPECT_EQ(StrFromInt(wide.Ptr(), c.chars, c.value), strlen(c.expected));
        EXPECT_EQ(wide.Text(), Latin1(c.expected));
    }
}

TEST(StrHex, DigitsAndValues) {
    for (u32 v = 0; v < 64; ++v)
        EXPECT_EQ(StrHexDigit(v), "0123456789ABCDEF"[v % 16]);
    for (int c = -128; c < 128; ++c) {
        char text[2] = {char(c), 0};
        u32 expected = (c > 0 && isxdigit(c)) ? u32(strtoul(text, nullptr, 16)) : 0;
        EXPECT_EQ(StrHexValue(char(c)), expected) << c;
        if (c >= 0) {
            EXPECT_EQ(StrHexValue(wchar(c)), expected) << c;
        }
    }
    EXPECT_EQ(StrHexValue(wchar(0xFF10)), 0u);  // a full-width digit is not one
    EXPECT_EQ(StrHexValue(wchar(0x0141)), 0u);  // 'A' + 256
}

TEST(StrHexToBytes, ReadsDigitPairsAndSkipsWhatItIsTold) {
    struct {
        const char* text;
        u32 bytes;
        const char* skip;
        bool ok;
        std::vector<u8> expected;
        u32 consumed;
    } cases[] = {
        {"0A1b", 2, nullptr, true, {0x0A, 0x1B}, 4},
        {"0x0A1b", 2, nullptr, true, {0x0A, 0x1B}, 6},
        {"0XfF", 1, nullptr, true, {0xFF}, 4},
        {"0A1Bzz", 2, nullptr, true, {0x0A, 0x1B}, 4},  // stops after the last digit
        {"0A-1B", 2, "-", true, {0x0A, 0x1B}, 5},
        {"-0A1B-", 2, "-", true, {0x0A, 0x1B}, 5},     // a skip character after the end stays
        {"0A- 1B", 2, "- ", true, {0x0A, 0x1B}, 6},
        {"0A-1B", 2, nullptr, false, {}, 0},            // '-' is not skipped by default
        {"0A1", 2, nullptr, false, {}, 0},              // the terminator comes first
        {"0xg1", 1, nullptr, false, {}, 0},
        {"x0A", 1, nullptr, false, {}, 0},
        {"0x", 1, nullptr, false, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        u8 out[8] = {};
        const char* cursor = c.text;
        EXPECT_EQ(StrHexToBytes(&cursor, c.bytes, out, c.skip), c.ok);
        EXPECT_EQ(u32(cursor - c.text), c.consumed);
        if (c.ok) {
            EXPECT_EQ(std::vector<u8>(out, out + c.bytes), c.expected);
        }

        std::u16string wide = Latin1(c.text);
        std::u16string wideSkip = c.skip ? Latin1(c.skip) : u"";
        const wchar* wcursor = wide.c_str();
        u8 wout[8] = {};
        EXPECT_EQ(StrHexToBytes(&wcursor, c.bytes, wout, c.skip ? wideSkip.c_str() : nullptr), c.ok);
        EXPECT_EQ(u32(wcursor - wide.c_str()), c.consumed);
        if (c.ok) {
            EXPECT_EQ(std::vector<u8>(wout, wout + c.bytes), c.expected);
        }
    }
}

namespace {

const char* const PARSE_TEXTS[] = {
    "0", "123", "-123", "+77", "  42x", "\t\n-5", "0x1F", "0X1f", "0x", "0xg", "017", "09",
    "2147483647", "2147483648", "-2147483648", "-2147483649", "4294967295", "4294967296", "-1",
    "-4294967295", "-4294967296", "9223372036854775807", "9223372036854775808",
    "-9223372036854775808", "-9223372036854775809", "18446744073709551615",
    "18446744073709551616", "99999999999999999999999", "-99999999999999999999999", "zz", "Zz9",
    "", "   ", "-", "+", "- 1", "1_000", "\xEF\xBC\x91",
};

// The 32-bit conversions behave like strtol and strtoul with a 32-bit long; glibc's 64-bit
// strtoll and strtoull give the scan, and the clamping to 32 bits follows from them.
i32 ClampToI32(i64 v) {
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : i32(v);
}
u32 UnsignedAs32(const char* text, u64 value, bool overflow) {
    const char* p = text;
    while (isspace(u8(*p)))
        ++p;
    bool negative = *p == '-';
    u64 magnitude = negative ? 0 - value : value;
    if (overflow || magnitude > 0xFFFFFFFFull)
        return 0xFFFFFFFF;
    return negative ? u32(0 - u32(magnitude)) : u32(magnitude);
}

}  // namespace

TEST(StrToNumber, IntegersFollowTheCLibrary) {
    for (const char* text : PARSE_TEXTS) {
        for (u32 base : {0u, 8u, 10u, 16u, 36u}) {
            SCOPED_TRACE(std::string("'") + text + "' base " + std::to_string(base));
            std::u16string wide = Latin1(text);
            char* libEnd = nullptr;
            errno = 0;
            long long sll = strtoll(text, &libEnd, int(base));
            u32 sEnd = u32(libEnd - text);
            errno = 0;
            unsigned long long ull = strtoull(text, &libEnd, int(base));
            bool overflow = errno == ERANGE;
            u32 uEnd = u32(libEnd - text);

            char* end = nullptr;
            wchar* wend = nullptr;
            EXPECT_EQ(StrToInt(text, &end, base), ClampToI32(sll));
            EXPECT_EQ(u32(end - text), sEnd);
            EXPECT_EQ(StrToInt(wide.c_str(), &wend, base), ClampToI32(sll));
            EXPECT_EQ(u32(wend - wide.c_str()), sEnd);

            EXPECT_EQ(StrToInt64(text, &end, base), sll);
            EXPECT_EQ(u32(end - text), sEnd);
            EXPECT_EQ(StrToInt64(wide.c_str(), &wend, base), sll);
            EXPECT_EQ(u32(wend - wide.c_str()), sEnd);

            u32 u32Expected = UnsignedAs32(text, ull, overflow);
            EXPECT_EQ(StrToUnsigned(text, &end, base), u32Expected);
            EXPECT_EQ(u32(end - text), uEnd);
            EXPECT_EQ(StrToUnsigned(wide.c_str(), &wend, base), u32Expected);
            EXPECT_EQ(u32(wend - wide.c_str()), uEnd);

            EXPECT_EQ(StrToUnsigned64(text, &end, base), ull);
            EXPECT_EQ(u32(end - text), uEnd);
            EXPECT_EQ(StrToUnsigned64(wide.c_str(), &wend, base), ull);
            EXPECT_EQ(u32(wend - wide.c_str()), uEnd);
        }
    }
    // Defaults: base 10, no end pointer.
    EXPECT_EQ(StrToInt("010"), 10);
    EXPECT_EQ(StrToUnsigned(u"4000000000"), 4000000000u);
}

TEST(StrToNumber, FloatingPointFollowsTheCLibrary) {
    const char* texts[] = {
        "1.5",  "-0.25e3", "  3.14abc", "inf",  "-Infinity", "nan", "0x1.8p1", "1e400",
        "1e-400", "abc",   "",          ".5",   "5.",        "1,5", "+.e1",    "4.9e-324",
        "0.1",  "123456789012345678901234567890", "nan(0x12)x",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        char* libEnd = nullptr;
        double expected = strtod(text, &libEnd);
        char* end = nullptr;
        double got = StrToDouble(text, &end);
        EXPECT_EQ(memcmp(&got, &expected, 8), 0) << got << " vs " << expected;
        EXPECT_EQ(end, libEnd);
        std::u16string wide = Latin1(text);
        wchar* wend = nullptr;
        double wgot = StrToDouble(wide.c_str(), &wend);
        EXPECT_EQ(memcmp(&wgot, &expected, 8), 0);
        EXPECT_EQ(wend - wide.c_str(), libEnd - text);
        float f = StrToFloat(text, &end);
        float fexpected = float(expected);
        EXPECT_EQ(memcmp(&f, &fexpected, 4), 0);
        EXPECT_EQ(end, libEnd);
    }
    // A wide character that is not ASCII ends the number.
    std::u16string wide = u"12\u0660";
    wchar* wend = nullptr;
    EXPECT_EQ(StrToDouble(wide.c_str(), &wend), 12.0);
    EXPECT_EQ(wend - wide.c_str(), 2);
}

// ---------------------------------------------------------------------------------------------
// Formatting

TEST(StrPrintf, CutsTextThatDoesNotFit) {
    const char* text = "abcdefghijklmnopqrst";  // 20 characters
    struct {
        u32 chars;
        int result;
    } cases[] = {{8, 7}, {20, 19}, {21, 20}, {64, 20}, {1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chars);
        std::string expected = std::string(text).substr(0, c.result);
        TBuffer<char> narrow(c.chars);
        EXPECT_EQ(StrPrintf(narrow.Ptr(), c.chars, "%s", text), c.result);
        EXPECT_EQ(narrow.Text(), expected);
        EXPECT_TRUE(narrow.TailIntact());
        TBuffer<wchar> wide(c.chars);
        EXPECT_EQ(StrPrintf(wide.Ptr(), c.chars, u"%s", Latin1(text).c_str()), c.result);
        EXPECT_EQ(wide.Text(), Latin1(expected));
        EXPECT_TRUE(wide.TailIntact());
    }
    TBuffer<char> none(0);
    EXPECT_EQ(StrPrintf(none.Ptr(), 0, "%s", text), 0);
    EXPECT_TRUE(none.Untouched());
    TBuffer<char> numbers(16);
    EXPECT_EQ(StrPrintf(numbers.Ptr(), 16, "%d-%u-%s", -5, 7u, "x"), 6);
    EXPECT_EQ(numbers.Text(), "-5-7-x");
}

TEST(StrPrintf, NullFormatAsserts) {
    char buffer[8];
    EXPECT_ASSERT(StrPrintf(buffer, 8, static_cast<const char*>(nullptr)), "format");
}

TEST(StrPrintfArray, AppendsToTheTerminatedText) {
    TArray<char> narrow;
    EXPECT_EQ(StrPrintfArray(&narrow, "%s", "ab"), 2);
    EXPECT_EQ(narrow.Count(), 3u);
    EXPECT_EQ(StrPrintfArray(&narrow, "%d-%s", 12, "x"), 4);
    EXPECT_EQ(narrow.Count(), 7u);
    EXPECT_STREQ(narrow.Ptr(), "ab12-x");
    EXPECT_EQ(narrow.Top(), 0);

    // An array without a terminator is extended as it stands.
    TArray<char> bare;
    bare.Add("xy", 2);
    StrPrintfArray(&bare, "%u", 5u);
    EXPECT_EQ(bare.Count(), 4u);
    EXPECT_STREQ(bare.Ptr(), "xy5");

    // Text longer than the first 128 and 256 characters of room.
    std::string longText(300, 'q');
    TArray<wchar> wide;
    StrPrintfArray(&wide, u"<%s>", Latin1(longText).c_str());
    EXPECT_EQ(wide.Count(), 303u);
    EXPECT_EQ(std::u16string(wide.Ptr()), u"<" + Latin1(longText) + u">");
    StrPrintfArray(&wide, u"%d", 9);
    EXPECT_EQ(std::u16string(wide.Ptr()), u"<" + Latin1(longText) + u">9");
    EXPECT_EQ(wide.Count(), 304u);
}

TEST(StrPrintfArray, TakesArgumentsFromItsOwnText) {
    TArray<char> array;
    StrPrintfArray(&array, "%s", "0123456789");
    for (int i = 0; i < 6; ++i)
        StrPrintfArray(&array, "%s", array.Ptr());  // doubles, moving the block on the way
    std::string expected;
    for (int i = 0; i < 64; ++i)
        expected += "0123456789";
    EXPECT_EQ(std::string(array.Ptr()), expected);
    EXPECT_EQ(array.Count(), 641u);
}

TEST(StrPrintfArray, AFailedConversionGivesTheTextBack) {
    TArray<char> array;
    StrPrintfArray(&array, "%s", "keep");
    Testing::TakeReports();
    bool raised = false;
    try {
        StrPrintfArray(&array, "%s %d", "more");  // the number is missing
    } catch (const ErrorRaised& e) {
        raised = true;
        Testing::HandleRaised(e);
    }
    EXPECT_FALSE(Testing::TakeReports().empty());
    if (raised) {
        EXPECT_EQ(array.Count(), 5u);
        EXPECT_STREQ(array.Ptr(), "keep");
    }
}

// ---------------------------------------------------------------------------------------------
// Tokenizing

struct TokenCase {
    const char* text;
    const char* delimiters;
    u32 dstChars;
    std::vector<std::string> tokens;  // each read with true; then one false
};

const TokenCase TOKEN_CASES[] = {
    {" a \"b c\" d", " \"", 64, {"a", "b c", "d"}},
    {"a,,b,", ",", 64, {"a", "b"}},
    {"\"\"", " \"", 64, {""}},              // an empty pair of quotes is a token
    {"x \"\" y", " \"", 64, {"x", "", "y"}},
    {"\"abc", " \"", 64, {"abc"}},          // an open quote runs to the end
    {"x \"y z\"", " ", 64, {"x", "\"y", "z\""}},  // quotes are plain when not delimiters
    {"  a  ", " ", 64, {"a"}},
    {"abcdef gh", " ", 4, {"abc", "gh"}},   // cut, but the whole token is consumed
    {"", " ", 64, {}},
    {"   ", " ", 64, {}},
    {"a\"b\"c", "\"", 64, {"a", "b", "c"}},
};

TEST(StrTokenize, ReadsTokensAsTheTableSays) {
    for (const TokenCase& c : TOKEN_CASES) {
        SCOPED_TRACE(c.text);
        const char* cursor = c.text;
        std::u16string wideText = Latin1(c.text);
        std::u16string wideDelims = Latin1(c.delimiters);
        const wchar* wcursor = wideText.c_str();
        const char* acursor = c.text;
        for (size_t i = 0; i <= c.tokens.size(); ++i) {
            bool expected = i < c.tokens.size();
            TBuffer<char> narrow(c.dstChars);
            EXPECT_EQ(StrTokenize(&cursor, narrow.Ptr(), c.dstChars, c.delimiters), expected);
            TBuffer<wchar> wide(c.dstChars);
            EXPECT_EQ(StrTokenize(&wcursor, wide.Ptr(), c.dstChars, wideDelims.c_str()), expected);
            EXPECT_EQ(wcursor - wideText.c_str(), cursor - c.text);
            TArray<char> array;
            EXPECT_EQ(StrTokenizeToArray(&acursor, &array, c.delimiters), expected);
            ASSERT_GE(array.Count(), 1u);
            EXPECT_EQ(array.Top(), 0);
            if (expected) {
                EXPECT_EQ(narrow.Text(), c.tokens[i]);
                EXPECT_EQ(wide.Text(), Latin1(c.tokens[i]));
                EXPECT_TRUE(narrow.TailIntact() && wide.TailIntact());
                // The array takes the whole token, whatever the buffer size above.
                std::string whole(array.Ptr(), array.Count() - 1);
                EXPECT_TRUE(c.tokens[i].size() < c.dstChars - 1 ? whole == c.tokens[i]
                                                                : whole.compare(0, c.tokens[i].size(), c.tokens[i]) == 0);
            } else {
                EXPECT_EQ(narrow.Text(), "");
                EXPECT_EQ(array.Count(), 1u);
            }
        }
    }
}

TEST(StrTokenize, LeavesTheDelimiterAtTheCursorAndConsumesTheClosingQuote) {
    const char* text = "ab cd \"e f\"g";
    const char* cursor = text;
    char token[8];
    EXPECT_TRUE(StrTokenize(&cursor, token, 8, " \""));
    EXPECT_EQ(cursor - text, 2);
    EXPECT_TRUE(StrTokenize(&cursor, token, 8, " \""));
    EXPECT_EQ(cursor - text, 5);
    EXPECT_TRUE(StrTokenize(&cursor, token, 8, " \""));
    EXPECT_STREQ(token, "e f");
    EXPECT_EQ(cursor - text, 11);  // just past the closing quote
    EXPECT_TRUE(StrTokenize(&cursor, token, 8, " \""));
    EXPECT_STREQ(token, "g");
    // No room at all: nothing written, the token still read.
    const char* other = "xyz";
    TBuffer<char> none(0);
    EXPECT_TRUE(StrTokenize(&other, none.Ptr(), 0, " "));
    EXPECT_TRUE(none.Untouched());
    EXPECT_EQ(*other, 0);
}

TEST(StrTokenize, ToArrayWantsAnEmptyArray) {
    TArray<char> array;
    array.Add('x');
    const char* cursor = "abc";
    EXPECT_ASSERT(StrTokenizeToArray(&cursor, &array, " "), "!destArray->Count()");
}

// ---------------------------------------------------------------------------------------------
// Encodings

TEST(StrAsciiWide, WidensAndNarrowsSevenBitText) {
    struct {
        const char* src;
        u32 chars;
        std::u16string expected;
    } toWide[] = {
        {"abc", 10, u"abc"},
        {"a\xE9z", 10, u"az"},  // dropped, not replaced
        {"\xC3\xA9", 10, u""},
        {"abc", 3, u"ab"},
        {"abc", 1, u""},
    };
    for (const auto& c : toWide) {
        SCOPED_TRACE(c.src);
        TBuffer<wchar> b(c.chars);
        EXPECT_EQ(StrAsciiToWide(b.Ptr(), c.src, c.chars), c.expected.size());
        EXPECT_EQ(b.Text(), c.expected);
        EXPECT_TRUE(b.TailIntact());
    }
    struct {
        std::u16string src;
        u32 chars;
        const char* expected;
    } toAscii[] = {
        {u"abc", 10, "abc"},
        {u"a\u00E9z\u20AC", 10, "a?z?"},
        {u"\x7F\x80", 10, "\x7F?"},
        {u"abc", 3, "ab"},
        {u"abc", 1, ""},
    };
    for (const auto& c : toAscii) {
        SCOPED_TRACE(c.expected);
        TBuffer<char> b(c.chars);
        EXPECT_EQ(StrWideToAscii(b.Ptr(), c.src.c_str(), c.chars), strlen(c.expected));
        EXPECT_EQ(b.Text(), c.expected);
        EXPECT_TRUE(b.TailIntact());
    }
    TBuffer<wchar> w(0);
    TBuffer<char> n(0);
    EXPECT_EQ(StrAsciiToWide(w.Ptr(), "abc", 0), 0u);
    EXPECT_EQ(StrWideToAscii(n.Ptr(), u"abc", 0), 0u);
    EXPECT_TRUE(w.Untouched() && n.Untouched());
}

TEST(StrWideToUtf8, EncodesWholeCharactersThatFitWithTheTerminator) {
    const std::u16string ascii16 = u"abcdefghijklmnopqrstuvwxyz";
    struct {
        std::u16string src;
        u32 bytes;
        u32 count;
        std::string expected;
    } cases[] = {
        {u"\u20AC", 3, STR_ALL, ""},  // 3 bytes and the terminator need 4
        {u"\u20AC", 4, STR_ALL, "\xE2\x82\xAC"},
        {u"a\u00E9", 3, STR_ALL, "a"},
        {u"a\u00E9", 4, STR_ALL, "a\xC3\xA9"},
        {u"\x7F\x80\u07FF\u0800\uFFFF", 32, STR_ALL, "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
        // A surrogate pair is one 4-byte character, never split; a lone half is U+FFFD.
        {u"\xD83D\xDE00", 5, STR_ALL, "\xF0\x9F\x98\x80"},
        {u"\xD83D\xDE00", 4, STR_ALL, ""},
        {u"x\xDC00", 8, STR_ALL, "x\xEF\xBF\xBD"},
        {u"\xD83Dx", 8, STR_ALL, "\xEF\xBF\xBDx"},
        {u"\xDE00\xD83D", 8, STR_ALL, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // the wrong order
        {u"\xD83D\xDE00", 32, 1, "\xEF\xBF\xBD"},  // the count cuts the pair
        // Pairs inside and across the eight-at-a-time blocks.
        {u"abcdefg\xD83D\xDE00hijklmnopqrstuv", 64, STR_ALL,
         "abcdefg\xF0\x9F\x98\x80hijklmnopqrstuv"},
        {u"ab\xD83D\xDE00\xD83D\xDE00\u00E9\u20ACxyzabcdefgh", 64, STR_ALL,
         "ab\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xC3\xA9\xE2\x82\xACxyzabcdefgh"},
        {u"\u20AC\u20AC\u20AC\u20AC\u20AC\u20AC\u20AC\xD83D\xDE00" u"abcdefgh", 32, STR_ALL,
         "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"
         "\xF0\x9F\x98\x80" "abcdef"},  // the pair ends the first block
        {u"abcdef", 32, 3, "abc"},
        {u"abcdef", 32, 0, ""},
        {ascii16, 10, STR_ALL, "abcdefghi"},  // the eight-at-a-time path meets the end of room
        {ascii16, 9, STR_ALL, "abcdefgh"},
        {ascii16, 64, 13, "abcdefghijklm"},
        {u"abcdefg\u00E9hijklmnopq", 64, STR_ALL, "abcdefg\xC3\xA9hijklmnopq"},
        {u"abcdefgh\u00E9", 10, STR_ALL, "abcdefgh"},
        {u"", 4, STR_ALL, ""},
        {u"abc", 1, STR_ALL, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        TBuffer<char> b(c.bytes);
        EXPECT_EQ(StrWideToUtf8(b.Ptr(), c.src.c_str(), c.bytes, c.count), c.expected.size());
        EXPECT_EQ(b.Text(), c.expected);
        EXPECT_TRUE(b.TailIntact());
    }
    TBuffer<char> none(0);
    EXPECT_EQ(StrWideToUtf8(none.Ptr(), u"abc", 0), 0u);
    EXPECT_TRUE(none.Untouched());
}

TEST(StrUtf8Bytes, CountsTheTerminatorAndEachUnit) {
    EXPECT_EQ(StrUtf8Bytes(u""), 1u);
    EXPECT_EQ(StrUtf8Bytes(u"abc"), 4u);
    EXPECT_EQ(StrUtf8Bytes(u"a\u00E9\u20AC"), 7u);
    EXPECT_EQ(StrUtf8Bytes(u"\xD83D\xDE00"), 5u);     // a pair: 4 bytes
    EXPECT_EQ(StrUtf8Bytes(u"\xD83Dx"), 5u);           // a lone half: U+FFFD's 3
    EXPECT_EQ(StrUtf8Bytes(u"\xD83D\xDE00", 1), 4u);  // the count cuts the pair
    EXPECT_EQ(StrUtf8Bytes(u"a\u00E9\u20AC", 2), 4u);
    EXPECT_EQ(StrUtf8Bytes(u"ab", 10), 3u);
    EXPECT_EQ(StrUtf8Bytes(u"ab", 0), 1u);
}

TEST(StrUtf8ToWide, DecodesStrictlyAsTheTableSays) {
    const std::string ascii = "abcdefghijklmnopqrstuvwxyz";
    struct {
        std::string src;
        u32 chars;
        u32 bytes;
        std::u16string expected;
    } cases[] = {
        {"abc", 10, STR_ALL, u"abc"},
        {"\xC3\xA9\xE2\x82\xAC", 10, STR_ALL, u"\u00E9\u20AC"},
        {"\xF0\x9F\x98\x80x", 10, STR_ALL, u"\xD83D\xDE00x"},  // above U+FFFF: a pair
        {"a\xF0\x9F\x98\x80", 3, STR_ALL, u"a"},   // a pair is never split by the room
        {"a\xF0\x9F\x98\x80", 4, STR_ALL, u"a\xD83D\xDE00"},
        {"\x80" "a\xBF\xFF", 10, STR_ALL, u"\uFFFDa\uFFFD\uFFFD"},  // stray and invalid bytes
        {"\xC3" "A", 10, STR_ALL, u"\uFFFDA"},      // a bad continuation is not consumed
        {"\xE2" "A\x82z", 10, STR_ALL, u"\uFFFDA\uFFFDz"},
        {"\xC0\xAE\xC1\xBC", 10, STR_ALL, u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // overlong forms
        {"\xE0\x80\xAF", 10, STR_ALL, u"\uFFFD\uFFFD\uFFFD"},
        {"\xC0" "b", 10, STR_ALL, u"\uFFFDb"},      // never a U+0000 inside the text
        {"\xE2\x82", 10, STR_ALL, u"\uFFFD"},      // the terminator inside a sequence
        {"a\xE2\x82\xAC", 10, 3, u"a\uFFFD"},      // the byte limit inside a sequence
        {"abc", 10, 2, u"ab"},
        {"abc", 3, STR_ALL, u"ab"},                 // only the terminator's place left
        {"abc", 1, STR_ALL, u""},
        // Surrogates written as 3-byte forms are broken: each byte its own U+FFFD.
        {"\xED\xA0\xBD\xED\xB8\x80", 10, STR_ALL, u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"abcdefghijklmno\xF0\x9F\x98\x80pqrstuvwxyz0123456789", 64, STR_ALL,
         u"abcdefghijklmno\xD83D\xDE00pqrstuvwxyz0123456789"},
        {"abcdefghijklmno\xC0\xAFpqrstuvwxyz0123456789", 64, STR_ALL,
         u"abcdefghijklmno\uFFFD\uFFFDpqrstuvwxyz0123456789"},
        {ascii, 17, STR_ALL, u"abcdefghijklmnop"},  // sixteen at a time meets the end of room
        {ascii, 64, 20, u"abcdefghijklmnopqrst"},
        {"abcdefghijklmno\xC3\xA9pqrstuvwxyz0123456789", 64, STR_ALL,
         u"abcdefghijklmno\u00E9pqrstuvwxyz0123456789"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.src);
        TBuffer<wchar> b(c.chars);
        EXPECT_EQ(StrUtf8ToWide(b.Ptr(), c.src.c_str(), c.chars, c.bytes), c.expected.size());
        EXPECT_EQ(b.Text(), c.expected);
        EXPECT_TRUE(b.TailIntact());
    }
    TBuffer<wchar> none(0);
    EXPECT_EQ(StrUtf8ToWide(none.Ptr(), "abc", 0), 0u);
    EXPECT_TRUE(none.Untouched());
}

TEST(StrUtf8, ReadsNothingPastTheTerminatorAtAPageEnd) {
    CPageEnd page;
    const char cut[] = "\xE2\x82";  // and its terminator
    const char* at = page.Place(cut, 3);
    wchar out[8];
    EXPECT_EQ(StrUtf8ToWide(out, at, 8), 1u);  // the cut sequence, then the end
    EXPECT_EQ(out[0], 0xFFFD);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(StrUtf8Chars(at), 0u);
    char copy[8];
    EXPECT_EQ(StrUtf8CopyChars(copy, at, 8), 0u);
    const char* ascii = page.Place("abcdefghijklmnopqrs", 20);
    EXPECT_EQ(StrUtf8ToWide(out, ascii, 8), 7u);
    EXPECT_EQ(StrUtf8Chars(ascii), 19u);
}

TEST(StrUtf8Chars, CountsWholeWellFormedCharacters) {
    struct {
        const char* src;
        u32 bytes;
        u32 chars;
    } cases[] = {
        {"abc", STR_ALL, 3},         {"a\xC3\xA9z", STR_ALL, 3},
        {"a\xC3\xA9z", 2, 1},        // cut sequence
        {"a\xC3\xA9z", 3, 2},
        {"a\xF0\x9F\x98\x80", STR_ALL, 3},  // counted in UTF-16 units: a pair is 2
        {"a\xF0\x9F\x98\x80", 4, 1},        // cut
        {"a\xC0\xAE", STR_ALL, 1},          // overlong
        {"a\xED\xA0\x80", STR_ALL, 1},      // a surrogate
        {"a\xF4\x90\x80\x80", STR_ALL, 1},  // above U+10FFFF
        {"a\xF8\x88\x80\x80\x80", STR_ALL, 1},
        {"a\x80", STR_ALL, 1},       {"a\xC3" "A", STR_ALL, 1},
        {"", STR_ALL, 0},            {"abc", 0, 0},
        {"\xE2\x82\xAC", 3, 1},      {"\xE2\x82\xAC", 2, 0},
        {"\xFF", STR_ALL, 0},        {"ab\0cd", 5, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.src);
        EXPECT_EQ(StrUtf8Chars(c.src, c.bytes), c.chars);
    }
}

TEST(StrUtf8CopyChars, CopiesWholeCharactersAndTerminates) {
    struct {
        const char* src;
        u32 maxChars;
        u32 bytes;
        const char* expected;
    } cases[] = {
        {"a\xC3\xA9z", 3, STR_ALL, "a\xC3\xA9"},
        {"a\xC3\xA9z", 1, STR_ALL, ""},
        {"a\xC3\xA9z", 10, 3, "a\xC3\xA9"},
        {"a\xC3\xA9z", 10, 2, "a"},
        {"ab\x80" "cd", 10, STR_ALL, "ab"},
        {"\xE2\x82\xAC\xE2\x82\xAC", 2, STR_ALL, "\xE2\x82\xAC"},
        // A character above U+FFFF takes two of maxChars, so that the bytes stay within three
        // a unit.
        {"a\xF0\x9F\x98\x80z", 3, STR_ALL, "a"},
        {"a\xF0\x9F\x98\x80z", 4, STR_ALL, "a\xF0\x9F\x98\x80"},
        {"\xF0\x9F\x98\x80", 3, STR_ALL, "\xF0\x9F\x98\x80"},
        {"a\xC0\xAEz", 10, STR_ALL, "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.src);
        TBuffer<char> b(u32(strlen(c.expected)) + 1);
        EXPECT_EQ(StrUtf8CopyChars(b.Ptr(), c.src, c.maxChars, c.bytes), strlen(c.expected));
        EXPECT_EQ(b.Text(), c.expected);
        EXPECT_TRUE(b.TailIntact());
    }
    TBuffer<char> none(0);
    EXPECT_EQ(StrUtf8CopyChars(none.Ptr(), "abc", 0), 0u);
    EXPECT_TRUE(none.Untouched());
}

namespace {

// Random BMP text without surrogates or terminators: asciiPercent of ASCII, the rest from the
// encoded sizes in `sizes` (bit 1: 2 bytes, bit 2: 3 bytes).
std::u16string RandomBmp(std::mt19937& rng, u32 length, u32 asciiPercent, u32 sizes = 6) {
    std::u16string text;
    for (u32 i = 0; i < length; ++i) {
        u32 pick = rng() % 100;
        u32 size = sizes == 2 ? 2 : sizes == 4 ? 3 : 2 + rng() % 2;
        u32 unit;
        if (pick < asciiPercent)
            unit = 1 + rng() % 0x7F;
        else if (size == 2)
            unit = 0x80 + rng() % (0x800 - 0x80);
        else if (pick % 2)
            unit = 0x800 + rng() % (0xD800 - 0x800);
        else
            unit = 0xE000 + rng() % 0x2000;
        text += wchar(unit);
    }
    return text;
}

}  // namespace

TEST(StrUtf8Iconv, BothDirectionsMatchIconvOnBmpText) {
    std::mt19937 rng(3);
    for (u32 round = 0; round < 400; ++round) {
        u32 length = rng() % 200;
        // Mixed text, then runs of one size only, with and without some ASCII between.
        u32 sizes = round < 200 ? 6 : round < 300 ? 2 : 4;
        u32 asciiPercent = round < 200 ? round % 101 : round % 2 ? 0 : 15;
        std::u16string text = RandomBmp(rng, length, asciiPercent, sizes);
        std::string reference = Iconv("UTF-8", "UTF-16LE", AsBytes(text));

        std::string utf8(length * 3 + 1, SENTINEL);
        u32 written = StrWideToUtf8(utf8.data(), text.c_str(), u32(utf8.size()));
        ASSERT_EQ(std::string(utf8.data(), written), reference) << round;
        ASSERT_EQ(StrUtf8Bytes(text.c_str()), reference.size() + 1);
        ASSERT_EQ(StrUtf8Chars(reference.c_str()), length);

        std::u16string back = FromBytes(Iconv("UTF-16LE", "UTF-8", reference));
        std::vector<wchar> wide(length + 1, WSENTINEL);
        u32 units = StrUtf8ToWide(wide.data(), reference.c_str(), length + 1);
        ASSERT_EQ(std::u16string(wide.data(), units), back) << round;
        ASSERT_EQ(back, text);
    }
}

TEST(StrUtf8Iconv, SurrogatePairsAreFourByteSequencesAndLoneHalvesAreReplaced) {
    // iconv writes a pair as one 4-byte sequence, as the converters do; a lone half has no
    // UTF-8 form and becomes U+FFFD, and the 3-byte forms of surrogates read as broken bytes.
    const std::u16string pair = u"\xD83D\xDE00";
    const std::string fourBytes = Iconv("UTF-8", "UTF-16LE", AsBytes(pair));
    ASSERT_EQ(fourBytes, "\xF0\x9F\x98\x80");
    char bytes[8];
    ASSERT_EQ(StrWideToUtf8(bytes, pair.c_str(), 8), 4u);
    EXPECT_EQ(std::string(bytes), fourBytes);
    wchar back[4];
    ASSERT_EQ(StrUtf8ToWide(back, fourBytes.c_str(), 4), 2u);
    EXPECT_EQ(std::u16string(back), pair);

    for (u32 unit : {0xD800u, 0xDBFFu, 0xDC00u, 0xDFFFu, 0xD83Du, 0xDE00u}) {
        wchar one[2] = {wchar(unit), 0};
        ASSERT_EQ(StrWideToUtf8(bytes, one, 4), 3u);
        EXPECT_EQ(std::string(bytes), "\xEF\xBF\xBD");
        const char threeBytes[4] = {char(0xE0 | (unit >> 12)), char(0x80 | ((unit >> 6) & 0x3F)),
                                    char(0x80 | (unit & 0x3F)), 0};
        ASSERT_EQ(StrUtf8ToWide(back, threeBytes, 4), 3u);
        EXPECT_EQ(std::u16string(back), u"\uFFFD\uFFFD\uFFFD");
    }

    std::mt19937 rng(5);
    for (u32 round = 0; round < 100; ++round) {
        std::u16string text = RandomBmp(rng, rng() % 40, 50);
        u32 at = text.empty() ? 0 : u32(rng() % text.size());
        const bool paired = round % 2;
        text.insert(at, paired ? pair : std::u16string(1, wchar(0xDC00 + round)));
        std::string utf8(text.size() * 3 + 1, 0);
        u32 written = StrWideToUtf8(utf8.data(), text.c_str(), u32(utf8.size()));
        utf8.resize(written);
        std::u16string expectedText = text;
        if (!paired)
            expectedText[at] = 0xFFFD;
        ASSERT_EQ(utf8, Iconv("UTF-8", "UTF-16LE", AsBytes(expectedText))) << round;
        ASSERT_EQ(StrUtf8Bytes(text.c_str()), utf8.size() + 1);
        std::vector<wchar> decoded(text.size() + 1);
        u32 units = StrUtf8ToWide(decoded.data(), utf8.c_str(), u32(decoded.size()));
        ASSERT_EQ(std::u16string(decoded.data(), units), expectedText);
    }
}

namespace {

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (char c : bytes) {
        out += digits[u8(c) >> 4];
        out += digits[u8(c) & 15];
    }
    return out;
}

std::string Unhex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// python3's UTF-8 codec as the oracle, one run for a batch of byte strings (hex in, hex out).
// "decode": each decoded with errors="replace" (one U+FFFD for each error span of the strict
// decoder, the maximal parts of broken sequences), as UTF-16LE. "encode": each UTF-16LE text
// encoded to UTF-8 by the strict codec.
std::vector<std::string> Python(const char* direction, const std::vector<std::string>& inputs) {
    Testing::CTempDir dir;
    std::string lines;
    for (const std::string& input : inputs)
        lines += Hex(input) + "\n";
    dir.WriteFile("in.txt", lines);
    dir.WriteFile("codec.py",
                  "import sys\n"
                  "decode = sys.argv[1] == 'decode'\n"
                  "with open(sys.argv[2]) as f, open(sys.argv[3], 'w') as out:\n"
                  "    for line in f:\n"
                  "        b = bytes.fromhex(line.strip())\n"
                  "        if decode:\n"
                  "            r = b.decode('utf-8', 'replace').encode('utf-16-le')\n"
                  "        else:\n"
                  "            r = b.decode('utf-16-le').encode('utf-8')\n"
                  "        out.write(r.hex() + '\\n')\n");
    const std::string command = std::string(Testing::Python3()) + " " + dir.File("codec.py") + " " + direction + " " +
                                dir.File("in.txt") + " " + dir.File("out.txt");
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<std::string> results;
    const std::string out = dir.ReadFile("out.txt");
    size_t start = 0;
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
        results.push_back(Unhex(out.substr(start, end - start)));
    EXPECT_EQ(results.size(), inputs.size());
    results.resize(inputs.size());
    return results;
}

std::vector<std::u16string> PythonUtf8Decode(const std::vector<std::string>& inputs) {
    std::vector<std::u16string> out;
    for (const std::string& bytes : Python("decode", inputs))
        out.push_back(FromBytes(bytes));
    return out;
}

// The longest prefix of text within units code units that does not split a surrogate pair.
std::u16string WholePrefix(const std::u16string& text, size_t units) {
    if (units >= text.size())
        return text;
    if (units && text[units - 1] >= 0xD800 && text[units - 1] <= 0xDBFF)
        --units;
    return text.substr(0, units);
}

// Random text with characters of every UTF-8 size: ASCII, 2 and 3 bytes (no surrogates) and,
// when wanted, pairs for characters above U+FFFF.
std::u16string RandomText(std::mt19937& rng, u32 characters, bool supplementary) {
    std::u16string text;
    for (u32 i = 0; i < characters; ++i) {
        switch (rng() % (supplementary ? 4 : 3)) {
        case 0: text += wchar(1 + rng() % 0x7F); break;
        case 1: text += wchar(0x80 + rng() % (0x800 - 0x80)); break;
        case 2: {
            u32 c = 0x800 + rng() % (0x10000 - 0x800 - 0x800);
            text += wchar(c < 0xD800 ? c : c + 0x800);
            break;
        }
        default: {
            const u32 c = rng() % 0x100000;  // the code point less 0x10000
            text += wchar(0xD800 + (c >> 10));
            text += wchar(0xDC00 + (c & 0x3FF));
        }
        }
    }
    return text;
}

}  // namespace

// Broken sequences of every kind, alone, between ASCII and long enough for the block paths:
// stray and invalid bytes, bad continuations of 2-, 3- and 4-byte sequences at every place,
// overlong forms, surrogates, code points above U+10FFFF and sequences cut by the end. Each
// decodes as python3's codec decodes it: U+FFFD for each maximal broken part, never U+0000 or a
// character the bytes do not hold.
TEST(StrUtf8Python, BrokenSequencesDecodeAsPythonsCodecDoes) {
    std::vector<std::string> cores = {"\xC0\xAE\xC0\xAE\xC0\xAF", "\xC1\xBC", "\xC0\x62",
                                      "\xE0\x80\xAF", "\xF0\x80\x80\xAF", "\xF8\x88\x80\x80\x80",
                                      "\xED\xA0\xBD\xED\xB8\x80", "\xF4\x90\x80\x80"};
    const u8 seconds[] = {0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
    const u8 tails[] = {0x7F, 0x80, 0xBF, 0xC0};
    for (u32 b = 0x80; b <= 0xFF; ++b) {
        cores.push_back(std::string(1, char(b)));
        for (u8 second : seconds)
            cores.push_back(std::string{char(b), char(second)});
        if (b >= 0xE0 && b <= 0xEF) {
            for (u8 second : seconds)
                for (u8 third : tails)
                    cores.push_back(std::string{char(b), char(second), char(third)});
        }
        if (b >= 0xF0 && b <= 0xF7) {
            for (u8 second : seconds)
                for (u8 third : tails)
                    for (u8 fourth : tails)
                        cores.push_back(std::string{char(b), char(second), char(third), char(fourth)});
        }
    }
    std::vector<std::string> inputs;
    for (const std::string& core : cores) {
        inputs.push_back(core);
        inputs.push_back("a" + core + "z");
        inputs.push_back("abcdefghijklmnopq" + core + "\xC3\xA9rstuvwxyz0123456789");
    }
    const std::vector<std::u16string> expected = PythonUtf8Decode(inputs);
    ASSERT_EQ(expected.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::string& input = inputs[i];
        TBuffer<wchar> out(u32(input.size()) + 1);
        const u32 units = StrUtf8ToWide(out.Ptr(), input.c_str(), u32(input.size()) + 1);
        ASSERT_EQ(out.Text(), expected[i]) << Hex(input);
        ASSERT_EQ(units, expected[i].size()) << Hex(input);
        ASSERT_TRUE(out.TailIntact());
        // The same through the formatter and the counted string.
        wchar formatted[256];
        StrPrintf(formatted, 256, u"%S", input.c_str());
        ASSERT_EQ(std::u16string(formatted), expected[i]) << Hex(input);
    }
}

// Text above U+FFFF both ways: UTF-16 with pairs encodes as python3's strict codec encodes it,
// decodes back to the same units, and the counters agree.
TEST(StrUtf8Python, TextAboveUFFFFMatchesPythonsCodecBothWays) {
    std::mt19937 rng(23);
    std::vector<std::u16string> texts;
    std::vector<std::string> inputs;
    for (u32 round = 0; round < 300; ++round) {
        texts.push_back(RandomText(rng, rng() % 60, true));
        inputs.push_back(AsBytes(texts.back()));
    }
    const std::vector<std::string> expected = Python("encode", inputs);
    for (size_t i = 0; i < texts.size(); ++i) {
        const std::u16string& text = texts[i];
        std::string utf8(text.size() * 3 + 1, SENTINEL);
        const u32 written = StrWideToUtf8(utf8.data(), text.c_str(), u32(utf8.size()));
        ASSERT_EQ(std::string(utf8.data(), written), expected[i]) << i;
        ASSERT_EQ(StrUtf8Bytes(text.c_str()), expected[i].size() + 1);
        ASSERT_EQ(StrUtf8Chars(expected[i].c_str()), text.size());
        std::vector<wchar> wide(text.size() + 1, WSENTINEL);
        const u32 units = StrUtf8ToWide(wide.data(), expected[i].c_str(), u32(wide.size()));
        ASSERT_EQ(std::u16string(wide.data(), units), text) << i;
        // Copies of whole characters stay within three bytes a unit.
        const u32 maxChars = 1 + u32(rng() % (text.size() + 1));
        std::vector<char> copy(3 * maxChars + 8, SENTINEL);
        const u32 copied = StrUtf8CopyChars(copy.data(), expected[i].c_str(), maxChars);
        ASSERT_LE(copied, 3 * (maxChars - 1));
        std::u16string copiedText = WholePrefix(text, maxChars - 1);
        ASSERT_EQ(copied, Iconv("UTF-8", "UTF-16LE", AsBytes(copiedText)).size());
        ASSERT_EQ(copy[copied], 0);
        ASSERT_EQ(copy[copied + 1], SENTINEL);
        TString<char> viaString;
        TStringConstPtr<wchar>(text.c_str()).ToUtf8(&viaString);
        ASSERT_EQ(std::string(viaString.Ptr() ? viaString.Ptr() : ""), expected[i]);
    }
}

TEST(StrUtf8ToWide, LongMalformedTextDecodesAsPythonsCodecDoes) {
    // Runs of ASCII and well-formed sequences broken by stray, cut and invalid bytes, long
    // enough for the block paths; every capacity cuts the same result without splitting a pair.
    std::mt19937 rng(13);
    const char* const pieces[] = {"abcdefghijklmnopq", "\xC3\xA9", "\xE2\x82\xAC", "\x80", "\xBF",
                                  "\xC3", "\xE2\x82", "\xF0\x9F\x98\x80", "\xFF", "\xC3" "A",
                                  "\xE2" "Az", " ", "\xD0\x96\xD0\xB8", "\xC0\xAF", "\xED\xA0\x80",
                                  "\xF0\x9F\x98"};
    std::vector<std::string> texts;
    std::vector<u32> limits;
    std::vector<std::string> inputs;
    for (u32 round = 0; round < 300; ++round) {
        std::string text;
        u32 parts = 1 + rng() % 40;
        for (u32 p = 0; p < parts; ++p)
            text += pieces[rng() % (sizeof(pieces) / sizeof(pieces[0]))];
        texts.push_back(text);
        limits.push_back(u32(rng() % (text.size() + 1)));
        inputs.push_back(text);
        inputs.push_back(text.substr(0, limits.back()));
    }
    const std::vector<std::u16string> decoded = PythonUtf8Decode(inputs);
    for (u32 round = 0; round < texts.size(); ++round) {
        const std::string& text = texts[round];
        const std::u16string& expected = decoded[2 * round];
        std::vector<wchar> out(text.size() + 1, WSENTINEL);
        u32 units = StrUtf8ToWide(out.data(), text.c_str(), u32(out.size()));
        ASSERT_EQ(std::u16string(out.data(), units), expected) << round;
        u32 chars = 1 + rng() % u32(expected.size() + 1);
        TBuffer<wchar> cut(chars);
        units = StrUtf8ToWide(cut.Ptr(), text.c_str(), chars);
        ASSERT_EQ(cut.Text(), WholePrefix(expected, chars - 1)) << round;
        ASSERT_TRUE(cut.TailIntact());
        // A byte limit inside the text decodes as the text cut there.
        units = StrUtf8ToWide(out.data(), text.c_str(), u32(out.size()), limits[round]);
        ASSERT_EQ(std::u16string(out.data(), units), decoded[2 * round + 1]) << round;
    }
}

TEST(StrWideToUtf8, EveryCapacityKeepsTheLongestWholePrefix) {
    std::mt19937 rng(17);
    for (u32 round = 0; round < 300; ++round) {
        std::u16string text = round < 200
                                  ? RandomBmp(rng, 8 + rng() % 80, round % 60, round % 3 ? 6 : 2)
                                  : RandomText(rng, 8 + rng() % 80, true);
        std::string full(text.size() * 3 + 1, 0);
        full.resize(StrWideToUtf8(full.data(), text.c_str(), u32(full.size())));
        u32 bytes = 1 + u32(rng() % (full.size() + 2));
        // The bytes of the first whole characters (a pair is one) that leave room for the
        // terminator.
        u32 fit = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            const bool pair = text[i] >= 0xD800 && text[i] <= 0xDBFF;
            const wchar c = text[i];
            u32 size = pair ? 4 : c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
            if (fit + size > bytes - 1)
                break;
            fit += size;
            i += pair;
        }
        TBuffer<char> cut(bytes);
        ASSERT_EQ(StrWideToUtf8(cut.Ptr(), text.c_str(), bytes), fit) << round;
        ASSERT_EQ(cut.Text(), full.substr(0, fit));
        ASSERT_TRUE(cut.TailIntact());
    }
}
