// The text input stand-in: code pages (checked against Python's codecs, whose bytes are written
// out below), candidate list blocks read back at every truncation, global memory, counted strings,
// and the null back end.
#include "Platform/TextInput/TextInput.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::u16string Wide(const std::vector<u8>& bytes, u32 codePage) {
    const u32 n = TxtMultiByteToWide(codePage, bytes.data(), u32(bytes.size()), nullptr, 0);
    std::u16string out(n, u'\0');
    EXPECT_EQ(TxtMultiByteToWide(codePage, bytes.data(), u32(bytes.size()),
                                 reinterpret_cast<wchar*>(out.data()), n),
              n);
    return out;
}

std::vector<u8> Narrow(const std::u16string& text, u32 codePage) {
    const wchar* w = reinterpret_cast<const wchar*>(text.data());
    const u32 n = TxtWideToMultiByte(codePage, w, u32(text.size()), nullptr, 0);
    std::vector<u8> out(n);
    EXPECT_EQ(TxtWideToMultiByte(codePage, w, u32(text.size()), out.data(), n), n);
    return out;
}

struct CodePageCase {
    u32 codePage;
    std::vector<u8> bytes;  // Python: text.encode("cp<n>")
    std::u16string text;
};

TEST(TextInputCodePages, NarrowTextConvertsBothWaysAsTheCodePageDefinesIt) {
    const CodePageCase cases[] = {
        {932, {0x93, 0xFA, 0x96, 0x7B, 0x8C, 0xEA, 0xB1}, u"\u65E5\u672C\u8A9E\uFF71"},
        {936, {0xD6, 0xD0, 0xCE, 0xC4}, u"\u4E2D\u6587"},
        {949, {0xC7, 0xD1, 0xB1, 0xB9, 0xBE, 0xEE}, u"\uD55C\uAD6D\uC5B4"},
        {950, {0xA4, 0xA4, 0xA4, 0xE5, 0xA6, 0x72}, u"\u4E2D\u6587\u5B57"},
        {1252, {'a', 0xE9}, u"a\u00E9"},
        {0, {'a', 0xE9}, u"a\u00E9"},  // the system's code page
    };
    for (const CodePageCase& c : cases) {
        SCOPED_TRACE(c.codePage);
        EXPECT_EQ(Wide(c.bytes, c.codePage), c.text);
        EXPECT_EQ(Narrow(c.text, c.codePage), c.bytes);
    }
}

TEST(TextInputCodePages, BytesThatAreNoCharacterBecomeReplacements) {
    struct {
        std::vector<u8> bytes;
        std::u16string text;
    } const cases[] = {
        {{0x81}, u"\uFFFD"},                    // a lead byte cut off at the end
        {{'a', 0x93}, u"a\uFFFD"},
        {{0x93, 0xFA, 0x81}, u"\u65E5\uFFFD"},
        {{0x80, 'b'}, u"\uFFFD" u"b"},          // no character in CP932
    };
    for (const auto& c : cases)
        EXPECT_EQ(Wide(c.bytes, 932), c.text);
    // What the code page cannot hold becomes '?'; a short output is cut, never overrun.
    EXPECT_EQ(Narrow(u"a\u4E2D\U0001F600", 1252), (std::vector<u8>{'a', '?', '?'}));
    wchar out[3] = {0, 0, 0x7777};
    const std::vector<u8> text = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(TxtMultiByteToWide(1252, text.data(), 4, out, 2), 2u);
    EXPECT_EQ(out[2], 0x7777);
    // A code page iconv does not know converts nothing.
    EXPECT_EQ(TxtMultiByteToWide(4711, text.data(), 4, nullptr, 0), 0u);
    bool lead[256];
    EXPECT_FALSE(TxtCodePageLeadBytes(4711, lead));
}

TEST(TextInputCodePages, LeadBytesAreTheBytesThatBeginTwoByteCharacters) {
    struct {
        u32 codePage;
        std::vector<u8> leads;
        std::vector<u8> singles;
    } const cases[] = {
        {932, {0x81, 0x93, 0x9F, 0xE0, 0xFC}, {0x41, 0x7F, 0x80, 0xA0, 0xB1, 0xDF, 0xFD}},
        {936, {0x81, 0xB0, 0xD6, 0xFE}, {0x41, 0x80, 0xFF}},
        {949, {0x81, 0xB1, 0xC7, 0xFD}, {0x41, 0x80}},
        {950, {0xA1, 0xA4, 0xF9}, {0x41, 0x80}},
        {1252, {}, {0x41, 0x81, 0xE9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codePage);
        bool lead[256];
        ASSERT_TRUE(TxtCodePageLeadBytes(c.codePage, lead));
        for (u8 b : c.leads)
            EXPECT_TRUE(lead[b]) << std::hex << u32(b);
        for (u8 b : c.singles)
            EXPECT_FALSE(lead[b]) << std::hex << u32(b);
        for (u32 b = 0; b < 0x80; ++b)
            EXPECT_FALSE(lead[b]);
    }
}

TEST(TextInputCodePages, EachLanguageHasItsCodePage) {
    EXPECT_EQ(TxtDefaultAnsiCodePage(0x0411), 932u);
    EXPECT_EQ(TxtDefaultAnsiCodePage(0x0804), 936u);
    EXPECT_EQ(TxtDefaultAnsiCodePage(0x0412), 949u);
    EXPECT_EQ(TxtDefaultAnsiCodePage(0x0404), 950u);
    EXPECT_EQ(TxtDefaultAnsiCodePage(0x0C04), 950u);  // Hong Kong
    EXPECT_EQ(TxtDefaultAnsiCodePage(0x0409), 1252u);
}

TEST(TextInputCandidateLists, ABlockReadsBackAndNoTruncationReadsOutsideIt) {
    const std::u16string strings[] = {u"\u4E2D", u"", u"ab c"};
    const wchar* pointers[3];
    u32 lengths[3];
    for (u32 i = 0; i < 3; ++i) {
        pointers[i] = reinterpret_cast<const wchar*>(strings[i].data());
        lengths[i] = u32(strings[i].size());
    }
    const TxtCandidateList header{1, 3, 2, 0, 9};
    const u32 bytes = TxtCandidateListWrite(header, pointers, lengths, nullptr, 0);
    EXPECT_EQ(bytes, 24u + 12u + 4u + 2u + 10u);
    std::vector<u8> block(bytes);
    ASSERT_EQ(TxtCandidateListWrite(header, pointers, lengths, block.data(), bytes), bytes);
    EXPECT_EQ(block[0], bytes);  // the size leads the block
    TxtCandidateList read;
    ASSERT_TRUE(TxtCandidateListRead(block.data(), bytes, &read));
    EXPECT_EQ(read.count, 3u);
    EXPECT_EQ(read.selection, 2u);
    EXPECT_EQ(read.pageSize, 9u);
    for (u32 i = 0; i < 3; ++i) {
        wchar out[8] = {};
        const u32 n = TxtCandidateListString(block.data(), bytes, i, false, out, 8);
        EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(out), n), strings[i]);
    }
    wchar two[2];
    EXPECT_EQ(TxtCandidateListString(block.data(), bytes, 2, false, two, 2), 2u);  // at most max
    EXPECT_EQ(TxtCandidateListString(block.data(), bytes, 3, false, two, 2), 0u);

    // Every truncation: copied into a block of exactly that size, so a read past it is caught
    // by the sanitizers.
    for (u32 size = 0; size < bytes; ++size) {
        SCOPED_TRACE(size);
        std::vector<u8> cut(block.begin(), block.begin() + size);
        const bool ok = TxtCandidateListRead(cut.data(), size, &read);
        EXPECT_EQ(ok, size >= 24);
        if (!ok)
            continue;
        EXPECT_LE(read.count, (size - 24) / 4);
        for (u32 i = 0; i < 3; ++i) {
            wchar out[8];
            EXPECT_LE(TxtCandidateListString(cut.data(), size, i, false, out, 8), lengths[i]);
        }
    }
}

TEST(TextInputCandidateLists, ANarrowBlockKeepsItsBytes) {
    const std::vector<u8> first = {0x93, 0xFA};
    const u8* pointers[1] = {first.data()};
    const u32 lengths[1] = {2};
    const TxtCandidateList header{0, 1, 0, 0, 1};
    std::vector<u8> block(TxtCandidateListWriteNarrow(header, pointers, lengths, nullptr, 0));
    ASSERT_EQ(block.size(), 24u + 4u + 3u);
    TxtCandidateListWriteNarrow(header, pointers, lengths, block.data(), u32(block.size()));
    u8 out[4] = {};
    EXPECT_EQ(TxtCandidateListString(block.data(), u32(block.size()), 0, true, out, 4), 2u);
    EXPECT_EQ(out[0], 0x93);
    EXPECT_EQ(out[1], 0xFA);
}

TEST(TextInputMemory, GlobalBlocksAndCountedStrings) {
    HGLOBAL block = TxtGlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 6);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(TxtGlobalSize(block), 6u);
    u8* bytes = static_cast<u8*>(TxtGlobalLock(block));
    ASSERT_NE(bytes, nullptr);
    for (u32 i = 0; i < 6; ++i)
        EXPECT_EQ(bytes[i], 0);
    EXPECT_FALSE(TxtGlobalUnlock(block));  // the last lock is undone
    EXPECT_FALSE(TxtGlobalUnlock(block));  // nothing left to undo
    TxtGlobalFree(block);
    EXPECT_EQ(TxtGlobalLock(nullptr), nullptr);
    EXPECT_EQ(TxtGlobalSize(nullptr), 0u);

    BSTR text = TxtStringAlloc(reinterpret_cast<const wchar*>(u"abc"), 2);
    EXPECT_EQ(TxtStringLen(text), 2u);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(text)), u"ab");
    TxtStringFree(text);
    EXPECT_EQ(TxtStringLen(nullptr), 0u);
    TxtStringFree(nullptr);
}

TEST(TextInputNullBackEnd, FindsNoInputMethodAndNoFramework) {
    ITxtProvider* provider = TxtGetProvider();
    EXPECT_STREQ(TxtBackEndName(TXT_BACKEND_NULL), "null");
    EXPECT_EQ(provider->GetVersion() & 0xFFFF, 0x0105u);  // 5.1
    EXPECT_EQ(provider->GetKeyboardLayout(), 0x04090409u);
    EXPECT_EQ(provider->LoadImm(), nullptr);
    EXPECT_EQ(provider->LoadImeModule("MSTCIPHA.IME"), nullptr);
    u32 ms = 0, ls = 0;
    EXPECT_FALSE(provider->GetFileVersion("x", &ms, &ls));
    void* out = &ms;
    EXPECT_EQ(provider->CoCreateInstance(CLSID_TF_ThreadMgr, IUnknown::IID, &out),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(out, nullptr);
    char text[10];
    EXPECT_EQ(provider->GetLocaleInfo(0x0411, LOCALE_IDEFAULTANSICODEPAGE, text, 10), 4u);
    EXPECT_STREQ(text, "932");
    EXPECT_EQ(provider->GetLocaleInfo(0x0411, LOCALE_IDEFAULTANSICODEPAGE, text, 3), 0u);
}

}  // namespace
