// What the manager's side knows of the active input method, over the fake manager: language
// classes and code pages, identification by file name and version (cached per layout), the
// Chinese index tables, characters from Simplified Chinese input methods, and reading strings
// from the input method's export and from private-data images of every known layout.
#include "Core/Basics/Mem.h"
#include "Engine/Input/IME/ImePriv.h"
#include "Platform/System/KeyStore.h"
#include "Platform/TextInput/Testing/TxtFake.h"
#include "Platform/Window/Testing/WndTesting.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using TxtTest::CFakeProvider;
using TxtTest::ImeFile;

constexpr TxtHkl CHT_NEW_PHONETIC = 0xE0060404;
constexpr TxtHkl CHT_PHONETIC = 0xE0010404;
constexpr TxtHkl CHS_LAYOUT_4 = 0xE0040804;

ImeFile Version(u32 major, u32 minor, u32 low = 0, bool exports = false) {
    ImeFile file;
    file.versionMs = major << 16 | minor;
    file.versionLs = low;
    file.getReadingString = exports;
    return file;
}

class ImeIdentifyFixture : public ::testing::Test {
protected:
    Testing::CTempDir m_dir;
    Testing::CEnvVar m_xdg{"XDG_DATA_HOME", m_dir.Path().c_str()};
    CFakeProvider m_provider;

    void SetUp() override {
        WndResetForTests();
        ImeLoadImm();
    }
    void TearDown() override {
        ImeResetIdentification();
        ImeFreeImm();
    }

    // The thread's layout becomes the input method of the file; its module is loaded.
    void Use(TxtHkl layout, const std::string& name, const ImeFile& file) {
        m_provider.layout = layout;
        m_provider.imeFiles.clear();
        m_provider.imeNames[layout] = name;
        m_provider.imeFiles[name] = file;
        ImeLoadModule(layout);
    }
};

// ---- Language classes and code pages ----------------------------------------------------------
TEST_F(ImeIdentifyFixture, LayoutsGiveTheirLanguageClassCandidateFlagsAndCodePage) {
    struct {
        TxtHkl layout;
        bool identified;  // an identified Simplified Chinese method draws lists horizontally
        EImeLang lang;
        u32 vertical, secondFlag, codePage;
    } const cases[] = {
        {CHT_PHONETIC, false, IME_LANG_CHT, 1, 1, 950},
        {CHT_NEW_PHONETIC, false, IME_LANG_CHT, 1, 0, 950},
        {CHS_LAYOUT_4, false, IME_LANG_CHS, 1, 1, 936},
        {CHS_LAYOUT_4, true, IME_LANG_CHS, 0, 1, 936},
        {0x0C040C04, false, IME_LANG_NONE, 1, 1, 950},  // Chinese, another sublanguage
        {0xE0010411, false, IME_LANG_JPN, 1, 1, 932},
        {0xE0010412, false, IME_LANG_KOR, 0, 1, 949},
        {0x04090409, false, IME_LANG_NONE, 0, 1, 1252},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.layout << " " << c.identified);
        ImeResetIdentification();
        Use(c.layout, "MSSCIPYA.IME", c.identified ? Version(5, 3) : Version(9, 9));
        EXPECT_EQ(ImeUpdateLanguage(c.layout), c.lang);
        EXPECT_EQ(s_ime.curLang, c.lang);
        EXPECT_EQ(s_ime.candVertical, c.vertical);
        EXPECT_EQ(s_ime.candSecondFlag, c.secondFlag);
        EXPECT_EQ(s_ime.codePage, c.codePage);
        EXPECT_EQ(ImeLanguageFromLangId(TxtLangId(c.layout)), c.lang);
    }
}

TEST_F(ImeIdentifyFixture, LeadBytesFollowTheCodePageAndTheSameLayoutChangesNothing) {
    m_provider.layout = CHT_PHONETIC;
    ImeUpdateLanguage(CHT_PHONETIC);
    EXPECT_TRUE(s_ime.leadBytes[0xA4]);   // CP950 lead byte
    EXPECT_FALSE(s_ime.leadBytes['a']);
    EXPECT_FALSE(s_ime.leadBytes[0x80]);

    // Switching to the same layout again reads nothing anew, the code page included.
    m_provider.localeText[0x0404] = "932";
    s_ime.candVertical = 7;
    EXPECT_EQ(ImeUpdateLanguage(CHT_PHONETIC), IME_LANG_CHT);
    EXPECT_EQ(s_ime.candVertical, 7u);
    EXPECT_EQ(s_ime.codePage, 950u);

    // Another layout of the locale reads the locale's answer again.
    ImeUpdateLanguage(CHT_NEW_PHONETIC);
    EXPECT_EQ(s_ime.codePage, 932u);
    EXPECT_TRUE(s_ime.leadBytes[0x81]);
    EXPECT_FALSE(s_ime.leadBytes[0xA1]);  // half-width katakana in CP932

    // A locale without a readable code page: no lead bytes.
    m_provider.localeText[0x0804] = "none";
    ImeUpdateLanguage(CHS_LAYOUT_4);
    EXPECT_EQ(s_ime.codePage, 0u);
}

// ---- Identification -----------------------------------------------------------------------------
TEST_F(ImeIdentifyFixture, FileNamesOfOtherInputMethodsGiveTheirIdsOnNineCharacters) {
    struct {
        u32 layoutId;
        const char* name;
        u32 id, chsIndex;
    } const cases[] = {
        {0x0E, "unispim.ime", 0x22, 8},
        {0x0E, "UNISPIM5.IME", 0x22, 8},
        {0x0E, "googlepinyin2.ime", 0x20, 0},
        {0x0E, "googlepinXYZ.ime", 0x20, 0},  // only nine characters are compared
        {0x0E, "googlepi.ime", 0x0E, 6},
        {0x0E, "WinAbc.ime", 0x10, 4},
        {0x0E, "pyjj4.ime", 0x21, 7},
        {0x0E, "chenhu4.ime", 0x23, 0},
        {0x0E, "sogoupy.ime", 0x24, 0},
        {0x0E, "baiducn.ime", 0x25, 0},
        {0x0E, "qqpinyin.ime", 0x26, 0},
        {0x0E, "other.ime", 0x0E, 6},
        {0x10, "other.ime", 0x10, 4},
        {0x0F, "other.ime", 0x0F, 0},
        // Ids up to 5 keep their own number whatever the file.
        {0x04, "winabc.ime", 0x04, 4},
        {0x01, "unispim.ime", 0x01, 1},
        {0x05, "other.ime", 0x05, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImeResetIdentification();
        const TxtHkl layout = 0xE0000000 | c.layoutId << 16 | 0x0804;
        Use(layout, c.name, Version(5, 3));
        ImeIdentity identity;
        EXPECT_FALSE(ImeIdentify(&identity));  // neither a Microsoft name nor an export
        EXPECT_EQ(identity.id, c.id);
        EXPECT_EQ(identity.version, 0u);
        ASSERT_EQ(ImeUpdateLanguage(layout), IME_LANG_CHS);
        EXPECT_EQ(ImeChsIndex(), c.chsIndex);
    }
}

TEST_F(ImeIdentifyFixture, VersionsIdentifyKnownMicrosoftMethodsAndEveryMethodWithAnExport) {
    struct {
        TxtHkl layout;
        const char* name;
        ImeFile file;
        bool identified;
        u32 version;
    } const cases[] = {
        {CHT_PHONETIC, "TINTLGNT.IME", Version(4, 2, 7), true, 0x04020404},
        {CHT_PHONETIC, "tintlgnt.ime", Version(4, 3), true, 0x04030404},
        {CHT_PHONETIC, "MSTCIPHA.IME", Version(5, 1), true, 0x05010404},
        {CHT_PHONETIC, "MSTCIPHA.IME", Version(6, 0), true, 0x06000404},
        {CHT_PHONETIC, "CINTLGNT.IME", Version(4, 1), false, 0x04010404},
        {CHT_PHONETIC, "MSTCIPHA.IME", Version(5, 3), false, 0x05030404},
        {CHS_LAYOUT_4, "PINTLGNT.IME", Version(4, 1, 1), true, 0x04010804},
        {CHS_LAYOUT_4, "MSSCIPYA.IME", Version(5, 3), true, 0x05030804},
        {CHS_LAYOUT_4, "IMSC40W.IME", Version(6, 0), true, 0x06000804},
        {CHS_LAYOUT_4, "MSSCIPYA.IME", Version(5, 0), false, 0x05000804},
        // Only the low bytes of major and minor count.
        {CHS_LAYOUT_4, "MSSCIPYA.IME", Version(0x105, 0x203), true, 0x05030804},
        // An export identifies any name in any version.
        {CHS_LAYOUT_4, "own.ime", Version(9, 9, 0, true), true, 0x09090804},
        {CHS_LAYOUT_4, "MSSCIPYA.IME", Version(3, 0, 0, true), true, 0x03000804},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " " << std::hex << c.version);
        ImeResetIdentification();
        Use(c.layout, c.name, c.file);
        ImeIdentity identity;
        EXPECT_EQ(ImeIdentify(&identity), c.identified);
        EXPECT_EQ(identity.version, c.version);
        EXPECT_EQ(identity.fileVersionLow, c.file.versionLs);
        EXPECT_EQ(identity.id, (c.layout >> 16) & 0x1FFF);
    }
}

TEST_F(ImeIdentifyFixture, UnreadableVersionsAndOtherLanguagesAreNotIdentified) {
    ImeFile tooBig = Version(5, 3);
    tooBig.versionInfoSize = 8193;
    ImeFile noResource = Version(5, 3);
    noResource.versionInfoSize = 0;
    ImeFile noFixed = Version(5, 3);
    noFixed.fixedInfo = false;
    ImeFile largest = Version(5, 3);
    largest.versionInfoSize = 8192;
    struct {
        TxtHkl layout;
        ImeFile file;
        bool identified;
        u32 id;
    } const cases[] = {
        {CHS_LAYOUT_4, tooBig, false, 4},
        {CHS_LAYOUT_4, noResource, false, 4},
        {CHS_LAYOUT_4, noFixed, false, 4},
        {CHS_LAYOUT_4, largest, true, 4},
        {0xE0010411, Version(5, 3), false, 0},  // Japanese: nothing is read
        {0xE0040C04, Version(5, 3), false, 0},  // Chinese of Hong Kong
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.layout << " " << c.file.versionInfoSize);
        ImeResetIdentification();
        Use(c.layout, "MSSCIPYA.IME", c.file);
        ImeIdentity identity;
        EXPECT_EQ(ImeIdentify(&identity), c.identified);
        EXPECT_EQ(identity.id, c.id);
        EXPECT_EQ(identity.version != 0, c.identified);
    }

    // No file name, and no manager entry point for it.
    ImeResetIdentification();
    m_provider.layout = 0xE0070804;
    ImeIdentity identity;
    EXPECT_FALSE(ImeIdentify(&identity));
    EXPECT_EQ(identity.id, 7u);
    ImeResetIdentification();
    Use(CHS_LAYOUT_4, "MSSCIPYA.IME", Version(5, 3));
    m_provider.Imm().api.ImmGetIMEFileNameA = nullptr;
    EXPECT_FALSE(ImeIdentify(&identity));
    EXPECT_EQ(identity.version, 0u);
}

TEST_F(ImeIdentifyFixture, TheAnswerIsCachedPerLayout) {
    Use(CHS_LAYOUT_4, "MSSCIPYA.IME", Version(5, 3));
    ImeIdentity identity;
    ASSERT_TRUE(ImeIdentify(&identity));

    // The file changes under the same layout: the cached answer stays.
    m_provider.imeFiles["MSSCIPYA.IME"] = Version(5, 0);
    EXPECT_TRUE(ImeIdentify(&identity));
    EXPECT_EQ(identity.version, 0x05030804u);

    // Another layout asks again; coming back asks again as well.
    m_provider.layout = 0xE0050804;
    m_provider.imeNames[0xE0050804] = "MSSCIPYA.IME";
    EXPECT_FALSE(ImeIdentify(&identity));
    EXPECT_EQ(identity.version, 0x05000804u);
    EXPECT_EQ(identity.id, 5u);
    m_provider.layout = CHS_LAYOUT_4;
    EXPECT_FALSE(ImeIdentify(&identity));
    EXPECT_EQ(identity.id, 4u);
}

TEST_F(ImeIdentifyFixture, LoadingAModuleFreesThePreviousOneAndFindsItsExports) {
    ImeFile both = Version(5, 3, 0, true);
    both.showReadingWindow = true;
    Use(CHS_LAYOUT_4, "own.ime", both);
    EXPECT_NE(s_ime.getReadingString, nullptr);
    EXPECT_NE(s_ime.showReadingWindow, nullptr);
    const i32 loaded = m_provider.LoadedLibraries();
    Use(CHT_PHONETIC, "TINTLGNT.IME", Version(4, 2));
    EXPECT_EQ(s_ime.getReadingString, nullptr);
    EXPECT_EQ(s_ime.showReadingWindow, nullptr);
    EXPECT_EQ(m_provider.LoadedLibraries(), loaded);  // one module out, one in
    // A layout without a file forgets the exports and keeps what is loaded.
    m_provider.layout = 0x04090409;
    Use(CHS_LAYOUT_4, "own.ime", both);
    ImeLoadModule(0x04090409);
    EXPECT_EQ(s_ime.getReadingString, nullptr);
    EXPECT_EQ(m_provider.moduleLoads,
              (std::vector<std::string>{"own.ime", "TINTLGNT.IME", "own.ime"}));
    ImeResetIdentification();
    EXPECT_EQ(m_provider.LoadedLibraries(), 1);  // the manager alone
}

// ---- Index tables ----------------------------------------------------------------------------------
TEST_F(ImeIdentifyFixture, TraditionalIndicesComeFromTheLayoutId) {
    const std::pair<u32, u32> cases[] = {{1, 1}, {5, 5}, {9, 9},  {10, 0}, {31, 10},
                                         {32, 11}, {33, 0}, {0, 0}, {0x1FFF, 0}};
    for (const auto& [id, index] : cases) {
        SCOPED_TRACE(id);
        const TxtHkl layout = 0xE0000000 | id << 16 | 0x0404;
        m_provider.layout = layout;
        ASSERT_EQ(ImeUpdateLanguage(layout), IME_LANG_CHT);
        EXPECT_EQ(ImeChtIndex(), index);
    }
    EXPECT_ASSERT(ImeChsIndex(), "s_imeCurLang == IME_LANG_CHS");
    ImeUpdateLanguage(CHS_LAYOUT_4);
    EXPECT_ASSERT(ImeChtIndex(), "s_imeCurLang == IME_LANG_CHT");
}

// ---- Characters of Simplified Chinese input methods ---------------------------------------------
constexpr u32 SCAN_SHIFT = 0x2A;
constexpr u32 SCAN_CAPS = 0x3A;
constexpr u32 SCAN_PAD_MULTIPLY = 0x37;

void Press(u32 scan, bool extended = false) {
    WndInject(WndRecKey(scan, true, extended));
}
void Toggle(u32 scan) {
    WndInject(WndRecKey(scan, true));
    WndInject(WndRecKey(scan, false));
}

TEST_F(ImeIdentifyFixture, CharactersComeFromTheInputMethodOnlyWhenNoRuleSaysOtherwise) {
    struct {
        const char* what;
        TxtHkl layout;
        const char* name;
        ImeFile file;
        u16 character;
        std::vector<u32> keys;  // held: scan codes; SCAN_CAPS is toggled
        bool open;
        u32 conversion;
        bool expected;
    } const cases[] = {
        {"open, native", CHS_LAYOUT_4, "x.ime", Version(1, 0), 'a', {}, true, 1, true},
        {"closed", CHS_LAYOUT_4, "x.ime", Version(1, 0), 'a', {}, false, 1, false},
        {"conversion 0x500", CHS_LAYOUT_4, "x.ime", Version(1, 0), 'a', {}, true, 0x500, false},
        {"conversion 0x501", CHS_LAYOUT_4, "x.ime", Version(1, 0), 'a', {}, true, 0x501, true},
        {"not a manager layout", 0x00040804, "x.ime", Version(1, 0), 'a', {}, true, 1, false},
        {"identified", CHS_LAYOUT_4, "MSSCIPYA.IME", Version(5, 3), 'a', {}, true, 1, false},
        {"shift", CHS_LAYOUT_4, "x.ime", Version(1, 0), 'a', {SCAN_SHIFT}, true, 1, false},
        {"id 4, pad '*'", CHS_LAYOUT_4, "x.ime", Version(1, 0), '*', {SCAN_PAD_MULTIPLY}, true,
         1, false},
        {"id 4, '*' typed", CHS_LAYOUT_4, "x.ime", Version(1, 0), '*', {}, true, 1, true},
        {"id 4, caps lock, closed", CHS_LAYOUT_4, "x.ime", Version(1, 0), 'a', {SCAN_CAPS},
         false, 1, true},
        {"id 5, pad '*'", 0xE0050804, "x.ime", Version(1, 0), '*', {SCAN_PAD_MULTIPLY}, true, 1,
         false},
        {"id 5, digit", 0xE0050804, "x.ime", Version(1, 0), '5', {}, true, 1, true},
        {"id 5, caps lock, closed", 0xE0050804, "x.ime", Version(1, 0), 'a', {SCAN_CAPS}, false,
         1, false},
        {"googlepinyin", 0xE0140804, "googlepinyin2.ime", Version(1, 0), 'a', {}, true, 1, false},
        {"qqpinyin", 0xE0140804, "qqpinyin.ime", Version(1, 0), 'a', {}, true, 1, false},
        {"chenhu", 0xE0140804, "chenhu4.ime", Version(1, 0), 'a', {}, true, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WndResetForTests();
        ImeResetIdentification();
        const WndHandle window = WndTest::MakeWindow();
        WndSetFocus(window);
        for (u32 scan : c.keys) {
            if (scan == SCAN_CAPS)
                Toggle(scan);
            else
                Press(scan);
        }
        Use(c.layout, c.name, c.file);
        ImeUpdateLanguage(CHS_LAYOUT_4);
        m_provider.Imm().script.open = c.open;
        m_provider.Imm().script.conversion = c.conversion;
        EXPECT_EQ(ImeIsChsImeChar(window, c.character), c.expected);
        EXPECT_EQ(m_provider.Imm().OutstandingContexts(), 0);
    }
}

TEST_F(ImeIdentifyFixture, WithoutAContextACharacterIsNotTheInputMethods) {
    Use(CHS_LAYOUT_4, "x.ime", Version(1, 0));
    ImeUpdateLanguage(CHS_LAYOUT_4);
    const WndHandle window = WndTest::MakeWindow();
    EXPECT_TRUE(ImeIsChsImeChar(window, 'a'));
    m_provider.Imm().api.ImmGetContext = nullptr;
    EXPECT_FALSE(ImeIsChsImeChar(window, 'a'));
    ImeUpdateLanguage(CHT_PHONETIC);
    EXPECT_ASSERT(ImeIsChsImeChar(window, 'a'), "s_imeCurLang == IME_LANG_CHS");
}

// ---- Private data ----------------------------------------------------------------------------------
// An image whose pointer words are offsets inside it.
struct Image {
    std::vector<u8> bytes = std::vector<u8>(0x400, 0);
    void Word(u32 at, u32 value) {
        for (u32 i = 0; i < 4; ++i)
            bytes[at + i] = u8(value >> (8 * i));
    }
    void Wide(u32 at, const std::u16string& text) {
        for (u32 i = 0; i < text.size(); ++i) {
            bytes[at + 2 * i] = u8(text[i]);
            bytes[at + 2 * i + 1] = u8(text[i] >> 8);
        }
    }
    void Narrow(u32 at, const std::vector<u8>& text) {
        for (u32 i = 0; i < text.size(); ++i)
            bytes[at + i] = text[i];
    }
};

struct PrivateRow {
    u32 version;
    u32 fileVersionLow;
    bool nt;
    std::vector<u32> hops;  // where the pointer words are: in p, then in the first target
    u32 lengthAt, cursorAt, charsAt;
    bool wide;
};

const PrivateRow s_rows[] = {
    {0x05000404, 0, true, {12, 32}, 0x50, 0x54, 0x40, false},
    {0x04020804, 0, true, {32}, 0x60, 0x64, 0x40, true},
    {0x04020804, 0, false, {32}, 0x50, 0x54, 0x40, false},
    {0x04010804, 1, true, {28}, 0x9C, 0xA0, 0x38, true},
    {0x04010804, 2, true, {32}, 0x9C, 0xA0, 0x38, true},
    {0x04020404, 0, true, {24}, 0x9C, 0xA0, 0x38, true},
    {0x04030404, 0, true, {24}, 0x9C, 0xA0, 0x38, true},
    {0x04040404, 0, true, {24}, 0x9C, 0xA0, 0x38, true},
    {0x05010404, 0, true, {4, 24}, 0x60, 0x64, 0x40, true},
    {0x05020404, 0, true, {4, 24}, 0x60, 0x64, 0x40, true},
    {0x05030804, 0, true, {4, 24}, 0x60, 0x64, 0x40, true},
    {0x06000804, 0, true, {4, 24}, 0x60, 0x64, 0x40, true},
};
constexpr u32 READING_AT = 0x100;

// The row's image with a reading of three units (wide "abc", or bytes "abc") and the cursor.
Image RowImage(const PrivateRow& row, u32 length, u32 cursor) {
    Image image;
    if (row.hops.size() == 1) {
        image.Word(row.hops[0], READING_AT);
    } else {
        image.Word(row.hops[0], 0x80);
        image.Word(0x80 + row.hops[1], READING_AT);
    }
    image.Word(READING_AT + row.lengthAt, length);
    image.Word(READING_AT + row.cursorAt, cursor);
    if (row.wide)
        image.Wide(READING_AT + row.charsAt, u"abc");
    else
        image.Narrow(READING_AT + row.charsAt, {'a', 'b', 'c'});
    return image;
}

TEST(ImePrivateReading, EveryRowFindsItsReading) {
    for (const PrivateRow& row : s_rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.version << " low " << row.fileVersionLow
                                        << " nt " << row.nt);
        const Image image = RowImage(row, 3, 1);
        ImePrivateReading reading;
        ASSERT_TRUE(ImeReadPrivateReading(image.bytes.data(), u32(image.bytes.size()),
                                          row.version, row.fileVersionLow, row.nt, &reading));
        EXPECT_EQ(reading.wide, row.wide);
        EXPECT_EQ(reading.units, 3u);
        EXPECT_EQ(reading.cursor, 1u);
        ASSERT_NE(reading.data, nullptr);
        EXPECT_EQ(reading.data, image.bytes.data() + READING_AT + row.charsAt);
        EXPECT_EQ(reading.data[0], 'a');
        EXPECT_EQ(reading.data[row.wide ? 4 : 2], 'c');
    }
}

TEST(ImePrivateReading, BrokenImagesGiveNothingAndLengthsStayInsideTheImage) {
    const PrivateRow& cht42 = s_rows[5];
    const PrivateRow& cht51 = s_rows[8];
    ImePrivateReading reading;
    auto read = [&](const Image& image, const PrivateRow& row, u32 size = 0) {
        return ImeReadPrivateReading(image.bytes.data(), size ? size : u32(image.bytes.size()),
                                     row.version, row.fileVersionLow, row.nt, &reading);
    };
    // A block at its minimum size is too small; one byte more is read (and its pointer leads out).
    EXPECT_FALSE(read(RowImage(cht42, 3, 0), cht42, 24));
    EXPECT_FALSE(read(RowImage(cht42, 3, 0), cht42, 25));
    EXPECT_FALSE(read(RowImage(cht51, 3, 0), cht51, 4));
    // Null pointers on the way.
    Image nullFirst = RowImage(cht51, 3, 0);
    nullFirst.Word(4, 0);
    EXPECT_FALSE(read(nullFirst, cht51));
    Image nullSecond = RowImage(cht51, 3, 0);
    nullSecond.Word(0x80 + 24, 0);
    EXPECT_FALSE(read(nullSecond, cht51));
    // Pointers that lead outside the image, or whose words straddle its end.
    Image outside = RowImage(cht42, 3, 0);
    outside.Word(24, 0xFFFFFFF0);
    EXPECT_FALSE(read(outside, cht42));
    Image straddle = RowImage(cht42, 3, 0);
    straddle.Word(24, 0x400 - 0x9E);
    EXPECT_FALSE(read(straddle, cht42));
    // A version without a row, and no image.
    EXPECT_FALSE(read(RowImage(cht42, 3, 0), {0x06000404, 0, true, {24}, 0, 0, 0, true}));
    EXPECT_FALSE(ImeReadPrivateReading(nullptr, 100, 0x04020404, 0, true, &reading));

    // Lengths: at most 255 characters, and never past the image.
    ASSERT_TRUE(read(RowImage(cht42, 0x7FFFFFFF, 0), cht42));
    EXPECT_EQ(reading.units, IME_STRING_MAX);
    const u32 available = (0x400 - READING_AT - 0x38) / 2;
    ASSERT_TRUE(read(RowImage(cht42, 0x7FFFFFFF, 0), cht42, 0x400) && available > 255);
    ASSERT_TRUE(read(RowImage(cht42, 200, 0), cht42, READING_AT + 0xA4 + 10));
    EXPECT_EQ(reading.units, (0xA4u + 10 - 0x38) / 2);
    // The 4.1 row keeps its cursor inside the reading; the others leave it as read.
    ASSERT_TRUE(read(RowImage(s_rows[3], 3, 9), s_rows[3]));
    EXPECT_EQ(reading.cursor, 3u);
    ASSERT_TRUE(read(RowImage(cht42, 3, 9), cht42));
    EXPECT_EQ(reading.cursor, 9u);
}

// ---- Reading strings through the private notification ----------------------------------------------
struct ReadingSeen {
    bool attached;
    u32 horizontal, count, cursor;
    std::u16string text;
};

ReadingSeen ReadRecord(InputOsMsg& msg) {
    ReadingSeen seen{msg.record != nullptr, 0, 0, 0, {}};
    if (!msg.record)
        return seen;
    seen.horizontal = ImeGetWord(msg.record, 0);
    seen.count = ImeGetWord(msg.record, 1);
    seen.cursor = ImeGetWord(msg.record, 2);
    EXPECT_EQ(ImeGetWord(msg.record, 3), seen.count * 4);
    const u8* p = static_cast<const u8*>(msg.record) + IME_READING_HEADER_BYTES;
    for (u32 i = 0; i < seen.count; ++i, p += 4) {
        seen.text.push_back(char16_t(p[0] | p[1] << 8));
        EXPECT_EQ(p[2] | p[3], 0);
    }
    MemFree(msg.record);
    msg.record = nullptr;
    return seen;
}

TEST_F(ImeIdentifyFixture, PrivateReadingsBecomeReadingRecordsWideAndNarrow) {
    const WndHandle window = WndTest::MakeWindow();
    // Wide: Traditional Chinese 4.2.
    {
        Use(CHT_PHONETIC, "TINTLGNT.IME", Version(4, 2));
        ImeUpdateLanguage(CHT_PHONETIC);
        const std::pair<u32, u32> cursors[] = {{0, 0}, {2, 2}, {3, IME_NO_INDEX},
                                               {40, IME_NO_INDEX}};
        for (const auto& [cursor, expected] : cursors) {
            SCOPED_TRACE(cursor);
            Image image = RowImage(s_rows[5], 3, cursor);
            image.Wide(READING_AT + 0x38, u"\u3105\u3106\u3107");
            m_provider.Imm().script.privateData = image.bytes;
            InputOsMsg msg{window, WM_IME_NOTIFY, IMN_PRIVATE, 1, nullptr};
            EXPECT_EQ(ImeOnPrivateNotify(&msg), 1u);
            const ReadingSeen seen = ReadRecord(msg);
            ASSERT_TRUE(seen.attached);
            EXPECT_EQ(seen.text, u"\u3105\u3106\u3107");
            EXPECT_EQ(seen.cursor, expected);
            EXPECT_EQ(seen.horizontal, 0u);
        }
    }
    // Narrow: Traditional Chinese 5.0 in CP950, two bytes for each Bopomofo.
    {
        ImeResetIdentification();
        Use(CHT_PHONETIC, "MSTCIPHA.IME", Version(5, 0));
        ImeUpdateLanguage(CHT_PHONETIC);
        const std::pair<u32, u32> cursors[] = {
            {0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, IME_NO_INDEX}, {99, IME_NO_INDEX}};
        for (const auto& [cursor, expected] : cursors) {
            SCOPED_TRACE(cursor);
            Image image = RowImage(s_rows[0], 5, cursor);
            image.Narrow(READING_AT + 0x40, {0xA3, 0x74, 0xA3, 0x75, 'x'});
            m_provider.Imm().script.privateData = image.bytes;
            InputOsMsg msg{window, WM_IME_NOTIFY, IMN_PRIVATE, 0x10, nullptr};
            EXPECT_EQ(ImeOnPrivateNotify(&msg), 1u);
            const ReadingSeen seen = ReadRecord(msg);
            EXPECT_EQ(seen.text, u"\u3105\u3106x");
            EXPECT_EQ(seen.count, 3u);
            EXPECT_EQ(seen.cursor, expected);
        }
        // A lead byte cut off by the length becomes one replacement character.
        Image image = RowImage(s_rows[0], 3, 0);
        image.Narrow(READING_AT + 0x40, {0xA3, 0x74, 0xA3, 0x75});
        m_provider.Imm().script.privateData = image.bytes;
        InputOsMsg msg{window, WM_IME_NOTIFY, IMN_PRIVATE, 0x10, nullptr};
        ImeOnPrivateNotify(&msg);
        EXPECT_EQ(ReadRecord(msg).text, u"\u3105\uFFFD");
    }
    // Every lock and context is given back; a failed lock attaches nothing.
    EXPECT_EQ(m_provider.Imm().OutstandingContexts(), 0);
    EXPECT_EQ(m_provider.Imm().OutstandingLocks(), 0);
    m_provider.Imm().api.ImmLockIMC = nullptr;
    InputOsMsg msg{window, WM_IME_NOTIFY, IMN_PRIVATE, 0x10, nullptr};
    EXPECT_EQ(ImeOnPrivateNotify(&msg), 1u);
    EXPECT_EQ(msg.record, nullptr);
    EXPECT_EQ(m_provider.Imm().OutstandingContexts(), 0);
}

TEST_F(ImeIdentifyFixture, TheInputMethodsOwnReadingUsesItsCursorAndDirection) {
    const WndHandle window = WndTest::MakeWindow();
    Use(CHS_LAYOUT_4, "own.ime", Version(9, 9, 0, true));
    ImeUpdateLanguage(CHS_LAYOUT_4);
    TxtTest::ImmScript& script = m_provider.Imm().script;
    struct {
        std::u16string reading;
        i32 error;
        bool vertical;
        u32 horizontal, cursor;
    } const cases[] = {
        {u"abc", 1, true, 0, 1},
        {u"abc", 3, false, 1, IME_NO_INDEX},
        {u"abc", -1, false, 1, IME_NO_INDEX},
        {u"", 0, false, 1, IME_NO_INDEX},
        {std::u16string(300, u'z'), 0, false, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reading.size());
        script.reading = c.reading;
        script.readingError = c.error;
        script.readingVertical = c.vertical;
        InputOsMsg msg{window, WM_IME_NOTIFY, IMN_PRIVATE, 0x10, nullptr};
        EXPECT_EQ(ImeOnPrivateNotify(&msg), 0u);  // version 9.9 is in neither list
        const ReadingSeen seen = ReadRecord(msg);
        ASSERT_TRUE(seen.attached);
        EXPECT_EQ(seen.text, c.reading.substr(0, IME_STRING_MAX));
        EXPECT_EQ(seen.horizontal, c.horizontal);
        EXPECT_EQ(seen.cursor, c.cursor);
    }
    // While a candidate list is open nothing is read.
    s_ime.candidateOpen = true;
    InputOsMsg msg{window, WM_IME_NOTIFY, IMN_PRIVATE, 0x10, nullptr};
    ImeOnPrivateNotify(&msg);
    EXPECT_EQ(msg.record, nullptr);
}

TEST_F(ImeIdentifyFixture, PrivateNotificationsAreHandledForTheirVersionsAndCodes) {
    const WndHandle window = WndTest::MakeWindow();
    s_ime.candidateOpen = true;  // results only
    struct {
        TxtHkl layout;
        const char* name;
        ImeFile file;
        std::vector<i64> handled;
    } const cases[] = {
        {CHS_LAYOUT_4, "PINTLGNT.IME", Version(4, 1), {1, 2}},
        {CHS_LAYOUT_4, "PINTLGNT.IME", Version(4, 2), {1, 2}},
        {CHT_PHONETIC, "TINTLGNT.IME", Version(4, 2), {1, 2}},
        {CHT_PHONETIC, "TINTLGNT.IME", Version(4, 4), {1, 2}},
        {CHT_PHONETIC, "MSTCIPHA.IME", Version(5, 0), {0x10, 0x11, 0x1A, 0x1B, 0x1C}},
        {CHT_PHONETIC, "MSTCIPHA.IME", Version(6, 0), {0x10, 0x11, 0x1A, 0x1B, 0x1C}},
        {CHS_LAYOUT_4, "MSSCIPYA.IME", Version(5, 3), {0x10, 0x11, 0x1A, 0x1B, 0x1C}},
        {CHS_LAYOUT_4, "MSSCIPYA.IME", Version(6, 0), {0x10, 0x11, 0x1A, 0x1B, 0x1C}},
        {CHS_LAYOUT_4, "MSSCIPYA.IME", Version(5, 0), {}},  // not identified
        {CHS_LAYOUT_4, "own.ime", Version(4, 1, 0, true), {1, 2}},
    };
    const i64 codes[] = {0, 1, 2, 3, 0x10, 0x11, 0x12, 0x1A, 0x1B, 0x1C, 0x1D};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " " << c.file.versionMs);
        ImeResetIdentification();
        Use(c.layout, c.name, c.file);
        for (i64 code : codes) {
            SCOPED_TRACE(code);
            InputOsMsg msg{window, WM_IME_NOTIFY, IMN_PRIVATE, code, nullptr};
            const bool expected =
                std::find(c.handled.begin(), c.handled.end(), code) != c.handled.end();
            EXPECT_EQ(ImeOnPrivateNotify(&msg), expected ? 1u : 0u);
        }
    }
}

TEST_F(ImeIdentifyFixture, TraditionalReadingsRunAcrossForTheirKeyboardMappings) {
    const char* before51 = "software\\microsoft\\windows\\currentversion\\TINTLGNT";
    const char* since51 = "Software\\Microsoft\\Windows\\CurrentVersion\\MSTCIPH";
    struct {
        TxtHkl layout;
        u32 version;
        const char* key;
        u32 mapping;  // 0: no value
        u32 horizontal;
    } const cases[] = {
        {CHT_PHONETIC, 0x05010404, since51, 0x24, 1},
        {CHT_PHONETIC, 0x05000404, before51, 0x24, 0},
        {CHT_PHONETIC, 0x05000404, since51, 0x22, 0},  // the other key
        {CHT_PHONETIC, 0x05000404, before51, 0x22, 1},
        {CHT_PHONETIC, 0x04020404, before51, 0x123, 1},  // the low byte counts
        {CHT_PHONETIC, 0x05020404, since51, 0x23, 1},
        {CHT_PHONETIC, 0x05020404, since51, 0x25, 0},
        {CHT_PHONETIC, 0x06000404, since51, 0x22, 0},
        {CHT_PHONETIC, 0x05010404, since51, 0, 0},
        {0xE0050804, 0x05030804, since51, 0x22, 0},
        {0xE0040804, 0x05030804, nullptr, 0, 1},
        {0xE0090404, 0x05010404, nullptr, 0, 1},
        {0xE00E0804, 0x05030804, nullptr, 0, 1},
        {CHT_PHONETIC, 0, nullptr, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.version << " " << c.mapping);
        SysKeyDelete(SYS_KEY_CURRENT_USER, "software");
        if (c.mapping) {
            ASSERT_TRUE(SysValueSetDword(SYS_KEY_CURRENT_USER, c.key, "Keyboard Mapping",
                                         c.mapping));
        }
        s_ime.curLayout = c.layout;
        EXPECT_EQ(ImeIsReadingHorizontal(c.version), c.horizontal);
    }
    // A value of another type reads as none.
    const u8 bytes[4] = {0x24, 0, 0, 0};
    SysKeyDelete(SYS_KEY_CURRENT_USER, "software");
    ASSERT_TRUE(SysValueSet(SYS_KEY_CURRENT_USER, since51, "keyboard mapping", SYS_VALUE_BINARY,
                            bytes, 4));
    s_ime.curLayout = CHT_PHONETIC;
    EXPECT_EQ(ImeIsReadingHorizontal(0x05010404), 0u);
}

}  // namespace
