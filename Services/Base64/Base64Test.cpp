// Services/Base64/Base64Test.cpp
// Encoding and decoding are checked against coreutils' base64 in both directions.
#include "Services/Base64/Base64.h"

#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

// Runs a shell command (fixed text, file names of our own temporary folder) and returns its
// standard output; *status gets the exit status.
std::string RunCommand(const std::string& command, int* status) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        *status = -1;
        return out;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        out.append(buffer, n);
    const int raw = pclose(pipe);
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

std::u16string Widen(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

std::string OurEncoding(const std::vector<u8>& data) {
    std::string text(Base64EncodeSize(u32(data.size())), 'X');
    const u32 chars = Base64Encode(u32(data.size()), data.data(), u32(text.size()), text.data());
    EXPECT_EQ(chars, text.size());
    EXPECT_EQ(text.back(), '\0');
    text.pop_back();
    return text;
}

TEST(Base64, MatchesCoreutilsBothWaysForEveryLengthModuloThree) {
    Testing::CTempDir dir;
    std::mt19937 rng(7);
    std::vector<u32> lengths;
    for (u32 n = 0; n <= 40; ++n)
        lengths.push_back(n);
    for (u32 n : {255u, 256u, 257u, 4095u, 4096u, 65537u})
        lengths.push_back(n);
    for (u32 length : lengths) {
        SCOPED_TRACE(length);
        std::vector<u8> data(length);
        for (u8& b : data)
            b = u8(rng());
        dir.WriteFile("data", std::string(data.begin(), data.end()));
        int status = 0;
        const std::string expected = RunCommand("base64 -w0 '" + dir.File("data") + "'", &status);
        ASSERT_EQ(status, 0);

        // Encoding, narrow, wide and into an array.
        EXPECT_EQ(OurEncoding(data), expected);
        std::u16string wide(Base64EncodeSize(length), u'X');
        EXPECT_EQ(Base64Encode(length, data.data(), u32(wide.size()), wide.data()), wide.size());
        wide.pop_back();
        EXPECT_EQ(wide, Widen(expected));
        TArray<wchar> array;
        Base64EncodeToArray(&array, data.data(), length);
        ASSERT_EQ(array.Count(), expected.size() + 1);
        EXPECT_EQ(std::u16string(array.Ptr(), array.Count() - 1), Widen(expected));

        // Decoding coreutils' text, narrow and wide, with a guard byte after the output.
        std::vector<u8> out(Base64DecodeSize(u32(expected.size())) + 1, 0xEE);
        const u32 bytes = Base64Decode(u32(expected.size()), expected.c_str(),
                                       u32(out.size() - 1), out.data());
        EXPECT_EQ(bytes, length);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
        EXPECT_EQ(out.back(), 0xEE);
        const std::u16string wideExpected = Widen(expected);
        TArray<u8> decoded;
        Base64DecodeToArray(&decoded, wideExpected.c_str(), 0xFFFFFFFF);
        ASSERT_EQ(decoded.Count(), length);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), decoded.Ptr()));

        // coreutils decodes our text back to the data.
        dir.WriteFile("text", OurEncoding(data));
        const std::string back = RunCommand("base64 -d '" + dir.File("text") + "'", &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(back, std::string(data.begin(), data.end()));
    }
}

TEST(Base64, DecodesTheKnownCases) {
    struct Case {
        const char* text;
        std::string bytes;
    } cases[] = {
        {"YWJj", "abc"},
        {"YWI=", "ab"},
        {"YQ==", "a"},
        {"YW", ""},            // fewer than four characters
        {"YWJjZA", "abc"},     // the trailing partial group is ignored
        {"-w==", "\xFF"},      // "-" reads like "/"
        {"/w==", "\xFF"},
        {"YQ==YWJj", "a"},     // padding ends the data
        {"", ""},
        // Any character outside the alphabet in the third or fourth place ends the data there.
        {"YW!!", "a"},
        {"YWJ!", "ab"},
        {"YWJjYW.j", "abca"},
        {"YW*j", "a"},
        {"YWJ*", "ab"},
        {"YW J", "a"},
        {"YW=j", "a"},         // padding in the third place with data after it
        {"YWJjYW!!Y!!!", "abca"},  // nothing after the end is read
        {"YWJj\x01\x01\x01\x01", ""},  // control characters: refused
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TArray<u8> out;
        Base64DecodeToArray(&out, c.text, 0xFFFFFFFF);
        EXPECT_EQ(std::string(out.Ptr(), out.Ptr() + out.Count()), c.bytes);
        const std::u16string wide = Widen(c.text);
        Base64DecodeToArray(&out, wide.c_str(), u32(wide.size()));
        EXPECT_EQ(std::string(out.Ptr(), out.Ptr() + out.Count()), c.bytes);
    }
    char text[8];
    EXPECT_EQ(Base64Encode(0, nullptr, 1, text), 1u);
    EXPECT_EQ(text[0], '\0');
}

// Text that is not Base64 decodes to nothing; coreutils rejects each case as well.
TEST(Base64, RejectsTextThatIsNotBase64) {
    const std::string cases[] = {
        "!!!!",          // nothing of the alphabet
        "Y!Jj",          // a bad second character (once read as garbage)
        "*WJj",          // a bad first character
        "=WJj",          // padding where data must be
        "Y===",          // padding in the second place
        "YWJjY!Jj",      // a bad group after a good one
        "YWJj\xC3\xA9" "AA",  // a byte above 0x7F
        " YWJ",          // a space in the first place
    };
    Testing::CTempDir dir;
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        u8 out[16];
        EXPECT_EQ(Base64Decode(u32(text.size()), text.c_str(), sizeof(out), out), 0u);
        std::u16string wide = Widen(text);
        for (char16_t& c : wide)
            c = char16_t(u8(c));
        EXPECT_EQ(Base64Decode(u32(wide.size()), wide.c_str(), sizeof(out), out), 0u);
        dir.WriteFile("bad", text);
        int status = 0;
        RunCommand("base64 -d '" + dir.File("bad") + "' 2>/dev/null", &status);
        EXPECT_NE(status, 0) << "coreutils accepts it";
    }
    // A wide character above U+00FF rejects the text, even after good groups; U+00E9 is outside
    // the alphabet but not the range, so in the fourth place it ends the data.
    const std::u16string wide = u"YWJjYWJ\u0100";
    u8 out[8];
    EXPECT_EQ(Base64Decode(u32(wide.size()), wide.c_str(), sizeof(out), out), 0u);
    const std::u16string latin = u"YWJjYWJ\u00E9";
    EXPECT_EQ(Base64Decode(u32(latin.size()), latin.c_str(), sizeof(out), out), 5u);
    EXPECT_EQ(std::string(out, out + 5), "abcab");
    // Narrow, a byte above 0x7F refuses the text even where another bad character would end it.
    EXPECT_EQ(Base64Decode(4, "YW\xC3\xA9", sizeof(out), out), 0u);
    const std::u16string latinFirst = u"YWJj\u00E9WJj";
    EXPECT_EQ(Base64Decode(u32(latinFirst.size()), latinFirst.c_str(), sizeof(out), out), 0u);
}

TEST(Base64, IsCharAndSizes) {
    for (wchar c : {u'A', u'z', u'0', u'+', u'-', u'/', u'='})
        EXPECT_TRUE(Base64IsChar(c)) << char(c);
    for (wchar c : {u' ', u'*', u'\0', u'\u00E9', u'\u0141', wchar(0x0100 + 'A')})
        EXPECT_FALSE(Base64IsChar(c)) << int(c);
    EXPECT_EQ(Base64EncodeSize(0), 1u);
    EXPECT_EQ(Base64EncodeSize(1), 5u);
    EXPECT_EQ(Base64EncodeSize(3), 5u);
    EXPECT_EQ(Base64EncodeSize(4), 9u);
    EXPECT_EQ(Base64DecodeSize(7), 3u);
    EXPECT_EQ(Base64DecodeSize(8), 6u);
}

TEST(Base64, MissingBuffersAndShortDestinationsAssert) {
    char text[8];
    u8 bytes[8] = {};
    EXPECT_ASSERT(Base64Encode(3, nullptr, sizeof(text), text), "srcData");
    EXPECT_ASSERT(Base64Encode(3, bytes, 4, text), "dstChars >= Base64EncodeSize(srcChars)");
    EXPECT_ASSERT(Base64Decode(4, static_cast<const char*>(nullptr), 8, bytes), "srcData");
    EXPECT_ASSERT(Base64Decode(8, "YWJjYWJj", 5, bytes),
                  "dstChars >= Base64DecodeSize(srcChars)");
    // When the assertion returns nothing is written.
    Testing::CAssertReturns returns;
    text[0] = 'X';
    EXPECT_EQ(Base64Encode(3, bytes, 4, text), 0u);
    EXPECT_EQ(text[0], 'X');
    Testing::TakeReports();
}

}  // namespace
