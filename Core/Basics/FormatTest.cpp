#include "Core/Basics/Format.h"
#include "Core/Basics/Str.h"
#include "Testing/Testing.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <iconv.h>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

std::u16string WidenAscii(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// The wide run of a table case gets its strings as UTF-16; other arguments pass unchanged.
template <typename T>
const T& Widen(std::deque<std::u16string>&, const T& value) {
    return value;
}
inline const wchar* Widen(std::deque<std::u16string>& store, const char* s) {
    if (!s)
        return nullptr;
    store.push_back(WidenAscii(s));
    return store.back().c_str();
}
template <size_t N>
const wchar* Widen(std::deque<std::u16string>& store, const char (&s)[N]) {
    return Widen(store, static_cast<const char*>(s));
}

template <typename... A>
void CheckAgainstLibrary(int line, const char* format, const std::string& expected, const A&... args) {
    SCOPED_TRACE(::testing::Message() << "line " << line << ": \"" << format << "\"");
    char out[600];
    memset(out, 0x7F, sizeof(out));
    u32 n = FmtFormat(out, sizeof(out), format, FmtCaptureAll(args...));
    EXPECT_EQ(expected, std::string(out));
    EXPECT_EQ(expected.size(), n);

    std::deque<std::u16string> store;
    std::u16string wideFormat = WidenAscii(format);
    wchar wout[600];
    u32 wn = FmtFormat(wout, arrsize(wout), wideFormat.c_str(), FmtCaptureAll(Widen(store, args)...));
    EXPECT_EQ(WidenAscii(expected), std::u16string(wout));
    EXPECT_EQ(expected.size(), wn);
}

// The C library formats the same literal (checked by the compiler's format warnings), then both
// widths of FmtFormat must give its text.
#define LIBRARY_CASE(format, ...)                                                       \
    do {                                                                                \
        char expected_[600];                                                            \
        int r_ = snprintf(expected_, sizeof(expected_), format __VA_OPT__(, ) __VA_ARGS__); \
        ASSERT_TRUE(r_ >= 0 && r_ < int(sizeof(expected_)));                            \
        CheckAgainstLibrary(__LINE__, format, std::string(expected_, size_t(r_))       \
                                                  __VA_OPT__(, ) __VA_ARGS__);          \
    } while (0)

// The same for the flag combinations the compiler's format check calls pointless (and would warn
// about): the format goes to the C library as a plain pointer.
#define ODD_LIBRARY_CASE(format, ...)                                                   \
    do {                                                                                \
        const char* format_ = format;                                                   \
        char expected_[600];                                                            \
        _Pragma("GCC diagnostic push");                                                 \
        _Pragma("GCC diagnostic ignored \"-Wformat-security\"");                        \
        int r_ = snprintf(expected_, sizeof(expected_), format_ __VA_OPT__(, ) __VA_ARGS__); \
        _Pragma("GCC diagnostic pop");                                                  \
        ASSERT_TRUE(r_ >= 0 && r_ < int(sizeof(expected_)));                            \
        CheckAgainstLibrary(__LINE__, format_, std::string(expected_, size_t(r_))      \
                                                   __VA_OPT__(, ) __VA_ARGS__);         \
    } while (0)

template <typename C, typename... A>
std::basic_string<C> Fmt(const C* format, const A&... args) {
    C out[512];
    FmtFormat(out, arrsize(out), format, FmtCaptureAll(args...));
    return out;
}

}  // namespace

TEST(Format, IntegersMatchTheCLibrary) {
    const i32 imin = std::numeric_limits<i32>::min();
    const i64 lmin = std::numeric_limits<i64>::min();
    // Plain conversions and the extremes of each width.
    LIBRARY_CASE("%d %i %u %o %x %X", 42, -42, 42u, 42u, 255u, 255u);
    LIBRARY_CASE("[%d] [%u] [%x]", imin, 0xFFFFFFFFu, 0u);
    LIBRARY_CASE("[%lld] [%llu] [%llx] [%llo]", (long long)lmin, ~0ull, 0x123456789ABCDEFull, ~0ull);
    LIBRARY_CASE("[%jd] [%zu] [%td] [%zx]", intmax_t(-7), size_t(1) << 40, ptrdiff_t(-3), size_t(0xABC));
    // Flags, width and precision, with zero and negative values where they differ.
    ODD_LIBRARY_CASE("[%+d] [% d] [%+ d] [%+d] [% d]", 5, 5, 5, -5, 0);
    ODD_LIBRARY_CASE("[%+u] [% u] [%+x]", 5u, 5u, 5u);  // sign flags do nothing on unsigned
    ODD_LIBRARY_CASE("[%5d] [%-5d] [%05d] [%-05d] [%05d]", 42, 42, 42, 42, -42);
    LIBRARY_CASE("[%.3d] [%.0d] [%.0d] [%5.0d] [%.0x]", 7, 0, 1, 0, 0u);
    ODD_LIBRARY_CASE("[%08.3d] [%-8.3d] [%+08d] [% 08d] [%08.0d]", -7, 7, 7, 7, 0);
    LIBRARY_CASE("[%#x] [%#X] [%#x] [%#08x] [%-#8x] [%#5.3x]", 255u, 255u, 0u, 1u, 1u, 1u);
    LIBRARY_CASE("[%#o] [%#o] [%#.0o] [%#.3o] [%#5o] [%#05o]", 8u, 0u, 0u, 8u, 8u, 8u);
    LIBRARY_CASE("[%*d] [%-*d] [%*d] [%.*d] [%.*d] [%*.*d]", 6, 1, 6, 2, -6, 3, 4, 5, -1, 6, 7, 3, 8);
    LIBRARY_CASE("[%40d] [%.40d]", 1, 1);
    // Narrowing by hh and h, of both signs.
    LIBRARY_CASE("[%hhd] [%hhu] [%hhx] [%hhd]", 300, 300, -1, 128);
    LIBRARY_CASE("[%hd] [%hu] [%hx] [%hd]", 70000, -1, -1, 32768);
    LIBRARY_CASE("%%[%d%%]%%", 3);
    ODD_LIBRARY_CASE("[%5%] [%-5%]");  // flags and width are ignored on %%
}

TEST(Format, CharactersAndStringsMatchTheCLibrary) {
    ODD_LIBRARY_CASE("[%c] [%3c] [%-3c] [%03c]", 'a', 'b', 'c', 'd');
    ODD_LIBRARY_CASE("[%s] [%8s] [%-8s] [%08s]", "text", "text", "text", "text");
    LIBRARY_CASE("[%.2s] [%.0s] [%6.2s] [%-6.9s] [%.*s] [%*s]", "text", "text", "text", "text", 3,
                 "text", -6, "x");
    LIBRARY_CASE("[%s%s] [%s]", "", "a", "");
}

TEST(Format, FloatsMatchTheCLibrary) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    LIBRARY_CASE("%f %e %g %a %F %E %G %A", 1.5, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5);
    LIBRARY_CASE("%f %e %g %a", 0.1, 0.1, 0.1, 0.1);
    LIBRARY_CASE("%f %e %g %a", -0.0, -0.0, -0.0, -0.0);
    LIBRARY_CASE("%.0f %.0f %.0f %.0f %.1f %.2f", 0.5, 1.5, 2.5, -0.5, 0.25, 1.005);  // ties
    LIBRARY_CASE("%.17g %.20e %.0e %#.0e %#.0f %#g", 0.1, 1.0 / 3, 5.0, 5.0, 1.0, 1.0);
    LIBRARY_CASE("%g %g %g %g %g %G", 100000.0, 1000000.0, 0.0001, 0.00001, 123456789.0, 1e-20);
    LIBRARY_CASE("%.3g %.10g %.0g %#.3g %#g", 3.14159, 2.0 / 3, 1234.5, 1.0, 0.0);
    LIBRARY_CASE("%e %g %a %.3a %.0a %#.0a", 5e-324, 2.2250738585072014e-308, 5e-324, 1.0 / 3, 1.5, 1.0);
    LIBRARY_CASE("%f", DBL_MAX);
    LIBRARY_CASE("%.330f", 1e-310);
    LIBRARY_CASE("%e %g %a", DBL_MAX, DBL_MAX, DBL_MAX);
    // Flags and padding: zeros go after the sign and "0x", never into inf or nan.
    ODD_LIBRARY_CASE("[%+f] [% e] [%+g] [% a] [%+ f]", 1.0, 1.0, 1.0, 1.0, 1.0);
    LIBRARY_CASE("[%012f] [%-12f] [%+012e] [% 012g] [%012a] [%-+12.2f]", -1.5, 1.5, 1.5, 1.5, -1.5, 1.5);
    LIBRARY_CASE("[%012f] [%-12f] [%+012e] [%012g] [% 012a]", inf, -inf, inf, nan, -nan);
    LIBRARY_CASE("[%f] [%F] [%e] [%E] [%g] [%G] [%a] [%A]", nan, nan, inf, inf, -inf, -inf, nan, inf);
    LIBRARY_CASE("[%*.*f] [%-*.*e] [%.*g]", 14, 3, 3.14159, 14, 2, 3.14159, -1, 3.14159);
    // float arguments are promoted as C does
    LIBRARY_CASE("%f %.9g", 0.1f, 0.1f);
}

// Random specs against the C library: floats over every class of value, integers of every width.
TEST(Format, RandomConversionsMatchTheCLibrary) {
    std::mt19937_64 rng(20240531);
    const char* floatConvs = "eEfFgGaA";
    const char* flagChars = "-+ #0";
    auto randomSpec = [&](char conv, bool allowPrecision) {
        std::string spec = "%";
        for (int i = 0; i < 5; ++i) {
            if (rng() % 4 == 0)
                spec += flagChars[i];
        }
        if (rng() % 2)
            spec += std::to_string(rng() % 40);
        if (allowPrecision && rng() % 2)
            spec += "." + std::to_string(rng() % 3 ? rng() % 25 : rng() % 400);
        spec += conv;
        return spec;
    };
    auto randomDouble = [&]() {
        switch (rng() % 4) {
            case 0: {
                u64 bits = rng();
                double d;
                memcpy(&d, &bits, sizeof(d));
                return d;  // any class: subnormals, inf, nan with payload
            }
            case 1: return std::ldexp(double(rng() % 2000000) - 1000000.0, int(rng() % 80) - 40);
            case 2: return double(i64(rng() % 200000) - 100000) / 1000.0;  // decimal ties
            default: return double(rng() % 1000) + 0.5;
        }
    };

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::string expected(4096, '\0');
    char out[4096];
    wchar wout[4096];
    for (int i = 0; i < 40000; ++i) {
        std::string spec = randomSpec(floatConvs[rng() % 8], true);
        double value = randomDouble();
        int r = snprintf(expected.data(), expected.size(), spec.c_str(), value);
        ASSERT_TRUE(r >= 0 && r < int(expected.size()));
        std::string want(expected.data(), size_t(r));
        u32 n = FmtFormat(out, sizeof(out), spec.c_str(), FmtCaptureAll(value));
        ASSERT_EQ(want, std::string(out)) << spec << " of " << std::hexfloat << value;
        ASSERT_EQ(want.size(), n);
        if (i % 8 == 0) {
            FmtFormat(wout, arrsize(wout), WidenAscii(spec).c_str(), FmtCaptureAll(value));
            ASSERT_EQ(WidenAscii(want), std::u16string(wout)) << spec;
        }
    }

    const char* intConvs = "diouxX";
    for (int i = 0; i < 40000; ++i) {
        char conv = intConvs[rng() % 6];
        u64 bits = rng() >> (rng() % 64);
        std::string spec = randomSpec(conv, true);
        int r;
        u32 n;
        switch (rng() % 5) {
            case 0:  // own width, signed
                r = snprintf(expected.data(), expected.size(), spec.c_str(), i32(bits));
                n = FmtFormat(out, sizeof(out), spec.c_str(), FmtCaptureAll(i32(bits)));
                break;
            case 1:  // own width, unsigned
                r = snprintf(expected.data(), expected.size(), spec.c_str(), u32(bits));
                n = FmtFormat(out, sizeof(out), spec.c_str(), FmtCaptureAll(u32(bits)));
                break;
            case 2:
                spec.insert(spec.size() - 1, "ll");
                r = snprintf(expected.data(), expected.size(), spec.c_str(), i64(bits));
                n = FmtFormat(out, sizeof(out), spec.c_str(), FmtCaptureAll(i64(bits)));
                break;
            case 3:
                spec.insert(spec.size() - 1, "hh");
                r = snprintf(expected.data(), expected.size(), spec.c_str(), int(bits));
                n = FmtFormat(out, sizeof(out), spec.c_str(), FmtCaptureAll(int(bits)));
                break;
            default:
                spec.insert(spec.size() - 1, "h");
                r = snprintf(expected.data(), expected.size(), spec.c_str(), int(bits));
                n = FmtFormat(out, sizeof(out), spec.c_str(), FmtCaptureAll(int(bits)));
                break;
        }
        ASSERT_TRUE(r >= 0 && r < int(expected.size()));
        ASSERT_EQ(std::string(expected.data(), size_t(r)), std::string(out)) << spec << " of " << bits;
        ASSERT_EQ(u32(r), n);
    }
#pragma GCC diagnostic pop
}

// Precision beyond what a double can show is made up with zeros; the text must still be the C
// library's, and a huge width must cost no memory.
TEST(Format, HugePrecisionAndWidth) {
    struct Case {
        const char* format;
        double value;
    };
    const Case cases[] = {
        {"%.1500f", 1e-310},       {"%.1500f", 1.0 / 3},       {"%.2000e", 5e-324},
        {"%.2000E", -DBL_MAX},     {"%#.3000g", 1e-300},       {"%#.3000g", 1e300},
        {"%.3000g", 1.0 / 3},      {"%.1200a", 0.1},           {"%#.1500G", 2.5e-310},
        {"%+03000.1200f", -2.5},   {"%-3000.1101e", 1.0},      {"%.1101f", 0.0},
        {"%.5000f", std::numeric_limits<double>::infinity()},
    };
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    for (const Case& c : cases) {
        std::string want(8192, '\0');
        int r = snprintf(want.data(), want.size(), c.format, c.value);
        ASSERT_TRUE(r >= 0 && r < int(want.size()));
        want.resize(size_t(r));
        std::string got(8192, '\0');
        u32 n = FmtFormat(got.data(), u32(got.size()), c.format, FmtCaptureAll(c.value));
        got.resize(strlen(got.c_str()));
        EXPECT_EQ(want, got) << c.format;
        EXPECT_EQ(want.size(), n) << c.format;
    }
#pragma GCC diagnostic pop

    // INT_MAX of padding: counted, not written; totals beyond 32 bits saturate.
    char small[16];
    memset(small, 'x', sizeof(small));
    EXPECT_EQ(0x7FFFFFFFu, FmtFormat(small, 8, "%*d", FmtCaptureAll(0x7FFFFFFF, 5)));
    EXPECT_EQ("       ", std::string(small));
    EXPECT_EQ('x', small[8]);
    EXPECT_EQ(0x7FFFFFFFu, FmtFormat(small, 8, "%.2147483647d", FmtCaptureAll(5)));
    EXPECT_EQ("0000000", std::string(small));
    EXPECT_EQ(0xFFFFFFFFu, FmtFormat(nullptr, 0, "%*d%*d%*d", FmtCaptureAll(0x7FFFFFFF, 1, 0x7FFFFFFF, 2, 0x7FFFFFFF, 3)));
}

// l and I32 mean 32 bits whatever the argument; I64, ll and j widen by the argument's own sign;
// with no length an integer prints at its own width.
TEST(Format, IntegerLengthsKeepTheirOriginalMeaning) {
    struct Case {
        const char* format;
        std::function<std::string(const char*)> run;
        const char* expected;
    };
    auto with = [](auto value) {
        return [value](const char* f) { return Fmt(f, value); };
    };
    const Case cases[] = {
        {"%08lx", with(-1), "ffffffff"},
        {"%08lx", with(0xAB), "000000ab"},
        {"%lx", with(u64(0x1234567890ull)), "34567890"},
        {"%ld", with(i64(0x1FFFFFFFFll)), "-1"},
        {"%lu", with(-1), "4294967295"},
        {"%I32d", with(i64(0x180000000ll)), "-2147483648"},
        {"%I32u", with(u64(~0ull)), "4294967295"},
        {"%I64d", with(-5), "-5"},
        {"%I64x", with(-1), "ffffffffffffffff"},
        {"%I64u", with(0xFFFFFFFFu), "4294967295"},
        {"%llx", with(i16(-2)), "fffffffffffffffe"},
        {"%Ix", with(u64(1) << 40), "10000000000"},
        {"%d", with(i64(-1) << 40), "-1099511627776"},
        {"%u", with(-1), "4294967295"},
        {"%u", with(i64(-1)), "18446744073709551615"},
        {"%d", with(0xFFFFFFFFu), "-1"},
        {"%x", with(i8(-1)), "ffffffff"},   // promoted to int first, as C does
        {"%u", with(u8(200)), "200"},
        {"%d", with(true), "1"},
        {"%hhx", with(u64(0x1FF)), "ff"},
        {"%hd", with(i64(0x18000)), "-32768"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, c.run(c.format)) << c.format;

    // The same in a wide format.
    EXPECT_EQ(u"ffffffff 34567890 -5", Fmt(u"%08lx %lx %I64d", -1, u64(0x1234567890ull), -5));
}

// %S is the other width, converted: UTF-16 becomes UTF-8 in a narrow format and UTF-8 becomes
// UTF-16 in a wide one; h and l force a width; the precision never splits a character.
TEST(Format, OtherWidthTextIsConverted) {
    const wchar* wide = u"h\u00e9\u20ac!";                  // 1 + 2 + 3 + 1 bytes in UTF-8
    const char* utf8 = "h\xc3\xa9\xe2\x82\xac!";
    EXPECT_EQ(utf8, Fmt("%S", wide));
    EXPECT_EQ(utf8, Fmt("%ls", wide));
    EXPECT_EQ(utf8, Fmt("%ws", wide));
    EXPECT_EQ("h\xc3\xa9", Fmt("%.5S", wide));  // the euro sign would need bytes 4 to 6
    EXPECT_EQ("h\xc3\xa9\xe2\x82\xac", Fmt("%.6S", wide));
    EXPECT_EQ("h", Fmt("%.2S", wide));
    EXPECT_EQ("  h\xc3\xa9\xe2\x82\xac!|", Fmt("%9S|", wide));  // width counts bytes
    EXPECT_EQ("h\xc3\xa9 |", Fmt("%-4.3S|", wide));  // 3 bytes, 1 of padding
    // A surrogate pair is one 4-byte character, never split; a lone half is U+FFFD.
    EXPECT_EQ("\xf0\x9f\x98\x80", Fmt("%S", u"\xd83d\xde00"));
    EXPECT_EQ("a", Fmt("%.4S", u"a\xd83d\xde00"));
    EXPECT_EQ("a\xf0\x9f\x98\x80", Fmt("%.5S", u"a\xd83d\xde00"));
    EXPECT_EQ("\xef\xbf\xbdx\xef\xbf\xbd", Fmt("%S", u"\xde00x\xd83d"));
    EXPECT_EQ("\xef\xbf\xbd", Fmt("%C", wchar(0xD83D)));
    EXPECT_EQ("a\xe2\x82\xac", Fmt("%hs%C", "a", wchar(0x20AC)));
    EXPECT_EQ("\xc3\xa9", Fmt("%lc", wchar(0xE9)));

    EXPECT_EQ(wide, Fmt(u"%S", utf8));
    EXPECT_EQ(wide, Fmt(u"%hs", utf8));
    EXPECT_EQ(u"h\u00e9", Fmt(u"%.2S", utf8));  // precision counts the units written
    EXPECT_EQ(u"   h\u00e9\u20ac!", Fmt(u"%7S", utf8));
    EXPECT_EQ(u"h\u00e9\u20ac!", Fmt(u"%ls", wide));
    EXPECT_EQ(u"a\u00e9z", Fmt(u"%C%c%hc", 'a', wchar(0xE9), 'z'));
    // Broken UTF-8 decodes as the string library does: U+FFFD for each broken part.
    EXPECT_EQ(u"a\uFFFDb", Fmt(u"%S", "a\x80" "b"));
    EXPECT_EQ(u"a\uFFFD", Fmt(u"%S", "a\xe2\x82"));  // cut sequence at the end
    EXPECT_EQ(u"\uFFFD\uFFFD.", Fmt(u"%S", "\xc0\xae."));  // an overlong "." stays broken
    // Above U+FFFF: a surrogate pair, never split by the precision.
    EXPECT_EQ(u"\xd83d\xde00!", Fmt(u"%S", "\xf0\x9f\x98\x80!"));
    EXPECT_EQ(u"a", Fmt(u"%.2S", "a\xf0\x9f\x98\x80"));
    EXPECT_EQ(u"a\xd83d\xde00", Fmt(u"%.3S", "a\xf0\x9f\x98\x80"));
}

// Both directions over random BMP text against iconv.
TEST(Format, OtherWidthTextMatchesIconv) {
    iconv_t toUtf8 = iconv_open("UTF-8", "UTF-16LE");
    ASSERT_NE(iconv_t(-1), toUtf8);
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        std::u16string text;
        u32 len = rng() % 40;
        for (u32 i = 0; i < len; ++i) {
            u32 c;
            switch (rng() % 3) {
                case 0: c = 0x20 + rng() % 0x5F; break;
                case 1: c = 0x80 + rng() % 0x780; break;
                default: c = 0x800 + rng() % (0xD800 - 0x800); break;
            }
            text.push_back(wchar(c));
        }
        std::string bytes(text.size() * 2, '\0');
        memcpy(bytes.data(), text.data(), bytes.size());
        char* in = bytes.data();
        size_t inLeft = bytes.size();
        std::string utf8(text.size() * 3 + 1, '\0');
        char* outp = utf8.data();
        size_t outLeft = utf8.size();
        ASSERT_NE(size_t(-1), iconv(toUtf8, &in, &inLeft, &outp, &outLeft));
        utf8.resize(utf8.size() - outLeft);

        std::string narrow(text.size() * 3 + 1, '\0');
        FmtFormat(narrow.data(), u32(narrow.size()), "%S", FmtCaptureAll(text.c_str()));
        EXPECT_EQ(utf8, std::string(narrow.c_str()));
        std::u16string back(text.size() + 1, u'\0');
        FmtFormat(back.data(), u32(back.size()), u"%S", FmtCaptureAll(utf8.c_str()));
        EXPECT_EQ(text, std::u16string(back.c_str()));
    }
    iconv_close(toUtf8);
}

TEST(Format, PointersPrintSixteenUpperCaseDigits) {
    int object = 0;
    char expected[32];
    snprintf(expected, sizeof(expected), "%016llX", (unsigned long long)(unsigned_ptr)&object);
    EXPECT_EQ(expected, Fmt("%p", &object));
    EXPECT_EQ(WidenAscii(expected), Fmt(u"%p", &object));
    EXPECT_EQ("0000000000000000", Fmt("%p", nullptr));
    EXPECT_EQ("00007FFF12345678", Fmt("%p", reinterpret_cast<void*>(0x7FFF12345678ull)));
    EXPECT_EQ("FFFFFFFFFFFFFFFF", Fmt("%p", -1));  // an integer is taken at 64 bits
    EXPECT_EQ("    00000000000000AB|00000000000000AB    |",
              Fmt("%20p|%-20p|", reinterpret_cast<void*>(0xAB), reinterpret_cast<void*>(0xAB)));
    EXPECT_EQ("00000000DEADBEEF", Fmt("%#.3p", reinterpret_cast<void*>(0xDEADBEEF)));
    const char* text = "x";  // a string pointer prints its address
    snprintf(expected, sizeof(expected), "%016llX", (unsigned long long)(unsigned_ptr)text);
    EXPECT_EQ(expected, Fmt("%p", text));
}

TEST(Format, NullStringsPrintNull) {
    const char* none = nullptr;
    const wchar* wnone = nullptr;
    EXPECT_EQ("[(null)] [  (null)] [(nu]", Fmt("[%s] [%8s] [%.3s]", none, none, none));
    EXPECT_EQ("(null) (null)", Fmt("%S %s", wnone, nullptr));
    EXPECT_EQ(u"(null) (null)", Fmt(u"%s %S", wnone, none));
}

// A broken call asserts; when the assertion returns, that conversion prints nothing and the rest
// of the format goes on.
TEST(Format, BrokenConversionsAssertAndPrintNothing) {
    const char* text = "str";
    const wchar* wtext = u"str";
    struct Case {
        const char* what;
        std::function<std::string()> run;
        const char* expected;
        const char* assertion;
    };
    const Case cases[] = {
        {"missing", [] { return Fmt("a%db"); }, "ab", "Missing format argument"},
        {"missing second", [] { return Fmt("%d-%d|", 1); }, "1-|", "Missing format argument"},
        {"missing star", [] { return Fmt("a%*d"); }, "a", "Missing format argument"},
        {"number for %s", [] { return Fmt("a%sb%d", 5, 6); }, "ab6", "Format argument does not fit the conversion"},
        {"text for %d", [=] { return Fmt("a%db%s", text, text); }, "abstr", "Format argument does not fit the conversion"},
        {"float for %x", [] { return Fmt("%x.", 1.5); }, ".", "Format argument does not fit the conversion"},
        {"int for %f", [] { return Fmt("%f.", 1); }, ".", "Format argument does not fit the conversion"},
        {"float for *", [] { return Fmt("[%*d]", 2.0, 7); }, "[7]", "Format argument does not fit the conversion"},
        {"text for %c", [=] { return Fmt("%c.", text); }, ".", "Format argument does not fit the conversion"},
        {"wide for %s", [=] { return Fmt("%s.", wtext); }, ".", "Format argument does not fit the conversion"},
        {"narrow for %S", [=] { return Fmt("%S.", text); }, ".", "Format argument does not fit the conversion"},
        {"float for %p", [] { return Fmt("%p.", 1.0); }, ".", "Format argument does not fit the conversion"},
        {"%n", [] { int n = 0; return Fmt("a%nb%d", &n, 4); }, "ab4", "%n is not supported"},
        {"unknown", [] { return Fmt("a%yb%d", 4); }, "ab4", "Unknown format conversion"},
        {"non-ASCII conversion", [] { return Fmt("a%\xe9" "b"); }, "ab", "Unknown format conversion"},
        {"ends inside", [] { return Fmt("abc%-5"); }, "abc", "Format ends inside a conversion"},
        {"ends after %", [] { return Fmt("abc%"); }, "abc", "Format ends inside a conversion"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string got;
        EXPECT_ASSERT_RETURNS(got = c.run(), c.assertion);
        EXPECT_EQ(c.expected, got);
    }

    // The wide form checks the same way.
    std::u16string wgot;
    EXPECT_ASSERT_RETURNS(wgot = Fmt(u"a%sb%d", text, 2), "Format argument does not fit the conversion");
    EXPECT_EQ(u"ab2", wgot);

    // Raised (as the client runs), the assertion leaves the buffer terminated after what was written.
    char out[16];
    memset(out, 'x', sizeof(out));
    EXPECT_ASSERT(FmtFormat(out, sizeof(out), "abc%d", FmtCaptureAll()), "Missing format argument");
    EXPECT_EQ("abc", std::string(out));
}

// FmtFormat writes what fits and reports the whole length; StrPrintf turns that into the
// library's result: 0 for no room, dstChars - 1 for a cut text.
TEST(Format, TruncationKeepsBufferBoundsAndReportsTheRightLength) {
    char buf[32];
    struct Case {
        const char* format;
        std::vector<FmtArg> args;
        u32 dstChars;
        const char* written;
        u32 full;
        int printfResult;
    };
    const Case cases[] = {
        {"%020d", {FmtCapture(5)}, 8, "0000000", 20, 7},                      // cut in zero padding
        {"%s-%s", {FmtCapture("abc"), FmtCapture("abc")}, 4, "abc", 7, 3},    // cut in a string
        {"%.3f|", {FmtCapture(3.14159)}, 3, "3.", 6, 2},                      // cut in float digits
        {"%6s", {FmtCapture("ab")}, 5, "    ", 6, 4},                         // cut in space padding
        {"%d", {FmtCapture(123)}, 3, "12", 3, 2},   // exactly dstChars characters do not fit
        {"%d", {FmtCapture(123)}, 4, "123", 3, 3},  // dstChars - 1 characters fit
        {"%d", {FmtCapture(123)}, 1, "", 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        FmtArgs args{c.args.data(), u32(c.args.size())};
        memset(buf, 'x', sizeof(buf));
        EXPECT_EQ(c.full, FmtFormat(buf, c.dstChars, c.format, args));
        EXPECT_EQ(c.written, std::string(buf));
        EXPECT_EQ('x', buf[c.dstChars]);
        memset(buf, 'x', sizeof(buf));
        EXPECT_EQ(c.printfResult, StrPrintfV(buf, c.dstChars, c.format, args));
        EXPECT_EQ(c.written, std::string(buf));
        EXPECT_EQ('x', buf[c.dstChars]);
    }

    // No room: nothing is written, the length is still counted.
    memset(buf, 'x', sizeof(buf));
    EXPECT_EQ(5u, FmtFormat(buf, 0, "%d", FmtCaptureAll(12345)));
    EXPECT_EQ(5u, FmtFormat(nullptr, 0, "%d", FmtCaptureAll(12345)));
    EXPECT_EQ(0, StrPrintf(buf, 0, "%d", 12345));
    EXPECT_EQ('x', buf[0]);

    // A 20-character text into 8 characters: the first 7 and the terminator.
    EXPECT_EQ(7, StrPrintf(buf, 8, "%s", "abcdefghijklmnopqrst"));
    EXPECT_EQ("abcdefg", std::string(buf));

    // The same rules in the wide form, with sentinels.
    wchar wbuf[16];
    std::fill(std::begin(wbuf), std::end(wbuf), u'x');
    EXPECT_EQ(7, StrPrintf(wbuf, 8, u"%s%d", u"abcdef", 123456));
    EXPECT_EQ(u"abcdef1", std::u16string(wbuf));
    EXPECT_EQ(u'x', wbuf[8]);
    EXPECT_EQ(5, StrPrintf(wbuf, 6, u"%S", "\xe2\x82\xac" "abcd"));
    EXPECT_EQ(u"\u20acabcd", std::u16string(wbuf));
    EXPECT_EQ(0, StrPrintf(wbuf, 0, u"%d", 1));
}
