// The manager's side of text input, end to end: the fake manager sends its messages to a window
// whose procedure feeds the input API, and the records the input API hands out are read back.
#include "Core/Basics/Mem.h"
#include "Engine/Input/IME/ImePriv.h"
#include "Engine/Input/Testing/InputTesting.h"
#include "Platform/TextInput/Testing/TxtFake.h"
#include "Platform/Window/Testing/WndTesting.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using TxtTest::CFakeProvider;
using TxtTest::ImeFile;

i64 ImeTestProc(WndHandle window, u32 message, u64 wParam, i64 lParam) {
    WndTest::SeenMessages().push_back({window, message, wParam, lParam});
    if (InputOnWindowMessage(window, message, wParam, lParam))
        return 0;
    return WndDefProc(window, message, wParam, lParam);
}

struct Composition {
    u32 words[6];
    std::u16string text;
    std::vector<u32> runs;  // start, end, attribute, ...
};

Composition ReadComposition(const InputRecord& record) {
    Composition c{};
    EXPECT_EQ(record.type, INPUT_EVENT_IME_COMPOSITION);
    if (!record.record)
        return c;
    for (u32 i = 0; i < 6; ++i)
        c.words[i] = ImeGetWord(record.record, i);
    const u8* p = static_cast<const u8*>(record.record) + IME_COMPOSITION_HEADER_BYTES;
    for (u32 i = 0; i + 1 < ImeGetWord(record.record, 6) / 2; ++i)
        c.text.push_back(char16_t(p[2 * i] | p[2 * i + 1] << 8));
    p += ImeGetWord(record.record, 6);
    for (u32 i = 0; i < ImeGetWord(record.record, 7) / 4; ++i)
        c.runs.push_back(ImeGetWord(p, i));
    MemFree(record.record);
    return c;
}

struct Candidates {
    u32 words[8];
    std::vector<std::u16string> strings;
};

Candidates ReadCandidates(const InputRecord& record) {
    Candidates c{};
    if (!record.record)
        return c;
    for (u32 i = 0; i < 8; ++i)
        c.words[i] = ImeGetWord(record.record, i);
    const u8* p = static_cast<const u8*>(record.record) + IME_CANDIDATE_HEADER_BYTES;
    for (u32 i = 0; i < c.words[6]; ++i) {
        std::u16string s;
        for (; p[0] | p[1]; p += 2)
            s.push_back(char16_t(p[0] | p[1] << 8));
        p += 2;
        c.strings.push_back(s);
    }
    MemFree(record.record);
    return c;
}

class ImeInputFixture : public ::testing::Test {
protected:
    Testing::CTempDir m_dir;
    Testing::CEnvVar m_xdg{"XDG_DATA_HOME", m_dir.Path().c_str()};
    // The manager's side alone: no text-services framework on this system (CtfTest.cpp runs both).
    CFakeProvider m_provider{true, false};
    WndHandle m_window = nullptr;

    TxtTest::CFakeImm& Imm() { return m_provider.Imm(); }
    TxtTest::ImmScript& Script() { return m_provider.Imm().script; }

    void SetUp() override {
        WndResetForTests();
        InputResetForTests();
    }
    void TearDown() override {
        if (m_window)
            ImeShutdown(m_window);
        InputResetForTests();
        WndResetForTests();
    }

    // Starts the module for a window of the style under the layout.
    void Start(TxtHkl layout, u32 style = WND_STYLE_VISIBLE, const char* file = nullptr,
               const ImeFile& version = {}) {
        m_provider.layout = layout;
        if (file) {
            m_provider.imeNames[layout] = file;
            m_provider.imeFiles[file] = version;
        }
        WndCreateInfo info{u"game", 0, 0, 640, 480, style, nullptr, ImeTestProc, nullptr};
        m_window = WndCreate(info);
        WndSetFocus(m_window);
        ImeInit();
        ImeAttachWindow(m_window);
        ImeEnable(m_window);
        ImeUpdateLanguage(layout);
        Records();
        Imm().calls.clear();
        WndTest::SeenMessages().clear();
    }

    static std::vector<InputRecord> Records() {
        u32 quit = 0;
        while (InputPumpMessage(&quit) && !quit) {
        }
        std::vector<InputRecord> out;
        InputRecord record;
        while (InputGetRecord(&record))
            out.push_back(record);
        return out;
    }

    // One composition message and its one record.
    Composition Compose(u32 flags) {
        Imm().SendComposition(m_window, flags);
        const std::vector<InputRecord> records = Records();
        EXPECT_EQ(records.size(), 1u);
        return records.empty() ? Composition{} : ReadComposition(records[0]);
    }

    void SetText(const std::u16string& text, u32 caret, u32 start, u32 end) {
        InputTextSetText(reinterpret_cast<const wchar*>(text.c_str()), u32(text.size()) + 1);
        InputTextSetSelection(caret, start, end);
    }
};

// ---- Compositions --------------------------------------------------------------------------------
TEST_F(ImeInputFixture, CompositionsTypedIntoAnEmptyControlAndOverASelection) {
    Start(0xE0010411);  // Japanese
    // An empty control.
    Script().composition = u"\u304B";
    Script().cursor = 1;
    Composition c = Compose(GCS_COMPSTR | GCS_CURSORPOS);
    EXPECT_EQ(c.text, u"\u304B");
    EXPECT_EQ(std::vector<u32>(c.words, c.words + 5), (std::vector<u32>{0, 1, 1, 1, 0}));

    // A commit, then the end of the composition: the text stays as committed.
    Script().result = u"\u4EEE";
    c = Compose(GCS_RESULTSTR);
    EXPECT_EQ(c.text, u"\u4EEE");
    EXPECT_EQ(std::vector<u32>(c.words, c.words + 4), (std::vector<u32>{1, 1, 1, 0}));
    Imm().Send(m_window, WM_IME_ENDCOMPOSITION, 0, 0);
    std::vector<InputRecord> records = Records();
    ASSERT_EQ(records.size(), 1u);
    c = ReadComposition(records[0]);
    EXPECT_EQ(c.text, u"\u4EEE");
    EXPECT_EQ(std::vector<u32>(c.words, c.words + 6), (std::vector<u32>{1, 1, 0, 0, 0, 0}));

    // Over a selection: the composition replaces the selected range.
    SetText(u"hello", 4, 1, 4);
    Script().composition = u"XY";
    Script().cursor = 2;
    c = Compose(GCS_COMPSTR);
    EXPECT_EQ(c.text, u"hXYo");
    EXPECT_EQ(std::vector<u32>(c.words, c.words + 4), (std::vector<u32>{1, 3, 3, 1}));
    // A result and a new composition in one message: the commit comes first.
    Script().result = u"Z";
    Script().composition = u"q";
    Script().cursor = 0;
    c = Compose(GCS_RESULTSTR | GCS_COMPSTR);
    EXPECT_EQ(c.text, u"hZqo");
    EXPECT_EQ(std::vector<u32>(c.words, c.words + 4), (std::vector<u32>{2, 3, 2, 1}));
    EXPECT_EQ(Imm().OutstandingContexts(), 0);
}

TEST_F(ImeInputFixture, ResultsAndCompositionsAreCutTo255CharactersAndErrorsReadEmpty) {
    Start(0xE0010411);
    Script().result = std::u16string(300, u'r');
    Composition c = Compose(GCS_RESULTSTR);
    EXPECT_EQ(c.text, std::u16string(255, u'r'));
    Script().composition = std::u16string(400, u'c');
    Script().cursor = 399;
    c = Compose(GCS_COMPSTR);
    EXPECT_EQ(c.text.size(), 510u);
    EXPECT_EQ(c.words[2], 510u);  // the caret stays inside the composition
    Script().readError = IMM_ERROR_GENERAL;
    c = Compose(GCS_RESULTSTR);
    EXPECT_EQ(c.text, std::u16string(255, u'r'));
    EXPECT_EQ(c.words[3], 0u);
    // Other change flags read nothing, but the record comes all the same.
    Script().readError = 0;
    Script().result = u"x";
    c = Compose(GCS_CURSORPOS);
    EXPECT_EQ(c.text, std::u16string(255, u'r'));
}

TEST_F(ImeInputFixture, KoreanCompositionsCarryTheBlockCaretAndJapaneseOnesTheirClauses) {
    Start(0xE0010412);
    Script().composition = u"\uD55C";
    Composition c = Compose(GCS_COMPSTR);
    EXPECT_EQ(c.words[4], 1u);
    EXPECT_TRUE(c.runs.empty());
    ImeShutdown(m_window);
    m_window = nullptr;

    Start(0xE0010411);
    SetText(u"ab", 1, 1, 1);
    Script().composition = u"\u304B\u3093\u3058";
    Script().attributes = {1, 1, 9};
    Script().clauses = {0, 2, 3};
    c = Compose(GCS_COMPSTR | GCS_COMPATTR | GCS_COMPCLAUSE);
    EXPECT_EQ(c.words[4], 0u);
    EXPECT_EQ(c.runs, (std::vector<u32>{1, 3, 1, 3, 4, 6}));
}

TEST_F(ImeInputFixture, AnUnidentifiedTraditionalMethodOnlySendsReadings) {
    Start(0xE0010404, WND_STYLE_VISIBLE, "other.ime", ImeFile{});
    SetText(u"ab", 2, 2, 2);
    Script().composition = u"\u3105\u3106";
    Imm().SendComposition(m_window, GCS_COMPSTR);
    std::vector<InputRecord> records = Records();
    ASSERT_EQ(records.size(), 2u);
    // The reading, posted while the message was handled, then the message's own record with
    // the text untouched.
    const Composition c = ReadComposition(records[1]);
    EXPECT_EQ(c.text, u"ab");
    EXPECT_EQ(c.words[3], 0u);
    ASSERT_EQ(records[0].type, INPUT_EVENT_IME_READING);
    const void* reading = records[0].record;
    EXPECT_EQ(ImeGetWord(reading, 0), 1u);
    EXPECT_EQ(ImeGetWord(reading, 1), 2u);
    EXPECT_EQ(ImeGetWord(reading, 2), IME_NO_INDEX);
    EXPECT_EQ(ImeGetWord(reading, 4), 0x3105u);
    MemFree(records[0].record);

    // The same under an identified method goes into the text.
    ImeShutdown(m_window);
    m_window = nullptr;
    ImeFile known;
    known.versionMs = 0x00050001;
    Start(0xE0010404, WND_STYLE_VISIBLE, "MSTCIPHA.IME", known);
    Script().composition = u"\u3105";
    EXPECT_EQ(Compose(GCS_COMPSTR).text, u"\u3105");
}

TEST_F(ImeInputFixture, NarrowFormsOfOldSystemsConvertTheCodePage) {
    m_provider.version = 0x80000004;  // 4.0 of the older consumer line
    Imm().codePage = 932;
    Start(0xE0010411);
    ASSERT_TRUE(s_ime.narrowForms);
    Script().composition = u"\u304Bx\u3093";
    Script().cursor = 2;
    Script().attributes = {1, 2, 3};
    Script().clauses = {0, 1, 2, 3};
    const Composition c = Compose(GCS_COMPSTR | GCS_COMPATTR);
    EXPECT_EQ(c.text, u"\u304Bx\u3093");
    EXPECT_EQ(c.words[2], 2u);
    // Byte offsets of the clauses as the narrow form gives them; attributes one per character.
    EXPECT_EQ(c.runs[2], 1u);
    EXPECT_EQ(c.runs[5], 2u);
}

// ---- Candidate lists ---------------------------------------------------------------------------------
std::vector<std::u16string> Numbered(u32 count, const std::u16string& stem = u"c") {
    std::vector<std::u16string> out;
    for (u32 i = 0; i < count; ++i)
        out.push_back(stem + char16_t(u'A' + i));
    return out;
}

TEST_F(ImeInputFixture, CandidatePagesFollowTheLanguageRules) {
    ImeFile chsKnown;
    chsKnown.versionMs = 0x00050003;
    struct {
        const char* what;
        TxtHkl layout;
        const char* file;
        ImeFile version;
        std::vector<std::u16string> candidates;
        u32 selection, pageStart, pageSize;
        // Expected words: vertical, count, second, selection, page start, page size, strings.
        std::vector<u32> words;
        std::u16string first;
    } const cases[] = {
        {"Japanese, twelve a page", 0xE0010411, nullptr, {}, Numbered(30), 3, 0, 12,
         {1, 30, 1, 3, 0, 10, 10}, u"cA"},
        {"Japanese, the page of the selection", 0xE0010411, nullptr, {}, Numbered(30), 23, 9, 9,
         {1, 30, 1, 23, 18, 9, 9}, u"cS"},
        {"Japanese, the list's page", 0xE0010411, nullptr, {}, Numbered(30), 9, 9, 9,
         {1, 30, 1, 9, 9, 9, 9}, u"cJ"},
        {"Japanese, page size 0", 0xE0010411, nullptr, {}, Numbered(5), 3, 0, 0,
         {1, 5, 1, 3, 0, 0, 0}, u""},
        {"Korean, no selection", 0xE0010412, nullptr, {}, Numbered(5), 2, 0, 9,
         {0, 5, 1, IME_NO_INDEX, 0, 9, 5}, u"cA"},
        {"Traditional, unidentified", 0xE0010404, "x.ime", {}, Numbered(5), 2, 0, 9,
         {1, 5, 1, IME_NO_INDEX, 0, 9, 5}, u"cA"},
        {"Traditional phonetic 6", 0xE0060404, "x.ime", {}, Numbered(5), 2, 0, 9,
         {1, 5, 0, IME_NO_INDEX, 0, 9, 5}, u"cA"},
        // Two characters each: four fit in nine characters.
        {"Simplified, identified", 0xE0050804, "MSSCIPYA.IME", chsKnown, Numbered(12), 1, 0, 9,
         {0, 12, 1, 1, 0, 4, 4}, u"cA"},
        {"Simplified, second page", 0xE0050804, "MSSCIPYA.IME", chsKnown, Numbered(12), 5, 0, 9,
         {0, 12, 1, 5, 4, 4, 4}, u"cE"},
        {"Simplified, id 4 unidentified", 0xE0040804, "x.ime", {}, Numbered(12), 9, 0, 9,
         {1, 12, 1, IME_NO_INDEX, 8, 4, 4}, u"cI"},
        {"Simplified, one long candidate", 0xE0050804, "MSSCIPYA.IME", chsKnown,
         {u"a", u"bcdefghijklm", u"n"}, 1, 0, 9, {0, 3, 1, 1, 1, 1, 1}, u"bcdefghijklm"},
        {"Simplified, short candidates", 0xE0050804, "MSSCIPYA.IME", chsKnown,
         std::vector<std::u16string>(12, u"x"), 0, 0, 9, {0, 12, 1, 0, 0, 9, 9}, u"x"},
        {"Simplified, empty candidates", 0xE0050804, "MSSCIPYA.IME", chsKnown,
         std::vector<std::u16string>(20, u""), 0, 0, 9, {0, 20, 1, 0, 0, 10, 10}, u""},
        {"Simplified, other method", 0xE0050804, "x.ime", {}, Numbered(12), 3, 0, 9,
         {1, 12, 1, IME_NO_INDEX, 0, 9, 9}, u"cA"},
        {"spaces and controls go", 0xE0010411, nullptr, {}, {u" a\tb\u3000", u"\u0001"}, 0, 0,
         9, {1, 2, 1, 0, 0, 9, 2}, u"ab\u3000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (m_window)
            ImeShutdown(m_window);
        WndResetForTests();
        InputResetForTests();
        Start(c.layout, WND_STYLE_VISIBLE, c.file, c.version);
        Script().hasCandidates = true;
        Script().candidates = c.candidates;
        Script().selection = c.selection;
        Script().pageStart = c.pageStart;
        Script().pageSize = c.pageSize;
        Imm().SendNotify(m_window, IMN_OPENCANDIDATE, 1);
        std::vector<InputRecord> records = Records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].type, INPUT_EVENT_IME_CAND_OPEN);
        const Candidates got = ReadCandidates(records[0]);
        EXPECT_EQ(std::vector<u32>(got.words, got.words + 7), c.words);
        if (!got.strings.empty()) {
            EXPECT_EQ(got.strings[0], c.first);
        }
        EXPECT_TRUE(s_ime.candidateOpen);
        EXPECT_EQ(Imm().OutstandingContexts(), 0);
    }
}

TEST_F(ImeInputFixture, CandidateNotificationsOfOtherListsAndTheClose) {
    Start(0xE0100804, WND_STYLE_VISIBLE, "winabc.ime", ImeFile{});
    Script().hasCandidates = true;
    Script().candidates = Numbered(3);
    // Lists other than the first go to the input method's own window.
    EXPECT_EQ(WndSendMessage(m_window, WM_IME_NOTIFY, IMN_OPENCANDIDATE, 2), 0);
    EXPECT_FALSE(s_ime.candidateOpen);
    // No list to read: the input method shows its own.
    Script().hasCandidates = false;
    Imm().SendNotify(m_window, IMN_CHANGECANDIDATE, 1);
    EXPECT_TRUE(s_ime.candidateOpen);
    std::vector<InputRecord> records = Records();
    EXPECT_TRUE(records.empty());
    // The close of an id 0x10 Simplified Chinese method goes on to the default procedure.
    Imm().SendNotify(m_window, IMN_CLOSECANDIDATE, 1);
    EXPECT_FALSE(s_ime.candidateOpen);
    records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].type, INPUT_EVENT_IME_CAND_CLOSE);
    EXPECT_EQ(records[0].record, nullptr);
}

// ---- Popup and windowed clients ----------------------------------------------------------------------
TEST_F(ImeInputFixture, PopupWindowsSwallowTheStatusMessagesAndWindowedOnesPassThem) {
    struct {
        u32 message;
        u64 wParam;
        i64 lParam;
        i64 popup, windowed;
    } const cases[] = {
        {WM_IME_SETCONTEXT, 1, 0, 1, 0},
        {WM_IME_NOTIFY, IMN_CLOSESTATUSWINDOW, 0, 1, 0},
        {WM_IME_NOTIFY, IMN_OPENSTATUSWINDOW, 0, 1, 0},
        {WM_IME_NOTIFY, IMN_SETCONVERSIONMODE, 0, 1, 0},
        {WM_IME_NOTIFY, IMN_SETOPENSTATUS, 0, 1, 0},
        {WM_IME_NOTIFY, 0x9, 0, 1, 1},
        {WM_IME_STARTCOMPOSITION, 0, 0, 1, 1},
        {WM_INPUTLANGCHANGE, 0, 0x04090409, 1, 1},
        {WM_CHAR, 'a', 0, 0, 0},
    };
    for (u32 style : {WND_STYLE_VISIBLE | WND_STYLE_POPUP, u32(WND_STYLE_VISIBLE)}) {
        SCOPED_TRACE(style);
        if (m_window)
            ImeShutdown(m_window);
        WndResetForTests();
        InputResetForTests();
        Start(0xE0010411, style);
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.message << " " << c.wParam);
            InputOsMsg msg{m_window, c.message, c.wParam, c.lParam, nullptr};
            EXPECT_EQ(ImeHandleWindowMessage(&msg),
                      u32((style & WND_STYLE_POPUP) ? c.popup : c.windowed));
        }
    }
}

// ---- States ---------------------------------------------------------------------------------------------
TEST_F(ImeInputFixture, StateRecordsTellOpennessLanguageAndTheChineseIndex) {
    struct {
        TxtHkl layout;
        bool open;
        u32 conversion;
        u32 word3, lang;
    } const cases[] = {
        {0xE0010411, true, 0, 1, IME_LANG_JPN},  // Japanese ignores the native bit
        {0xE0010412, true, 0, 0, IME_LANG_KOR},
        {0xE0010412, true, 1, 1, IME_LANG_KOR},
        {0xE01F0404, true, 1, 10 << 16 | 1, IME_LANG_CHT},
        {0xE0020404, true, 0, 0, IME_LANG_CHT},
        {0xE0020404, false, 1, 0, IME_LANG_CHT},
        {0xE0030804, true, 1, 3 << 16 | 1, IME_LANG_CHS},
        {0x04090409, true, 1, 1, IME_LANG_NONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.layout);
        if (m_window)
            ImeShutdown(m_window);
        WndResetForTests();
        InputResetForTests();
        Start(0x04090409);
        Script().open = c.open;
        Script().conversion = c.conversion;
        m_provider.layout = c.layout;
        Imm().Send(m_window, WM_INPUTLANGCHANGE, 0, i64(c.layout));
        std::vector<InputRecord> records = Records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].type, INPUT_EVENT_IME_STATE);
        EXPECT_EQ(records[0].p1, 0u);
        EXPECT_EQ(records[0].p3, c.word3);
        EXPECT_EQ(records[0].p4, c.lang);
        EXPECT_EQ(s_ime.curLang, EImeLang(c.lang));
        // The conversion notification answers from the current class alone.
        Imm().SendNotify(m_window, IMN_SETOPENSTATUS, 0);
        records = Records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].p3, c.word3);
    }
}

TEST_F(ImeInputFixture, MissingEntryPointsBehaveAsAClosedMethodThatReportsNothing) {
    Start(0xE0010411);
    Imm().api.ImmGetContext = nullptr;
    Script().composition = u"x";
    const Composition c = Compose(GCS_COMPSTR);
    EXPECT_EQ(c.text, u"");
    Imm().Send(m_window, WM_IME_SETCONTEXT, 1, 0);
    std::vector<InputRecord> records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].p3, 0u);
    EXPECT_EQ(records[0].p4, u32(IME_LANG_NONE));
    // With no manager at all nothing is called and nothing breaks.
    ImeShutdown(m_window);
    m_window = nullptr;
    m_provider.withImm = false;
    Start(0xE0010411);
    ImeCancelComposition();
    ImeSelectCandidate(0, 1);
    Imm().SendComposition(m_window, GCS_COMPSTR);
    records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(ReadComposition(records[0]).text, u"");
    EXPECT_TRUE(Imm().calls.empty());
}

// ---- Commands, keys and the life cycle --------------------------------------------------------------------
TEST_F(ImeInputFixture, CommandsBecomeNotificationsOfTheOwnContext) {
    Start(0xE0010411);
    ImeCloseCandidates(0);
    ImeSelectCandidate(0, 3);
    ImeSelectCandidatePageStart(0, 9);
    ImeCancelComposition();
    ImeCompleteComposition();
    ImeDisable(m_window);
    EXPECT_FALSE(s_ime.inputEnabled);
    EXPECT_EQ(Imm().ContextOf(m_window), nullptr);
    ImeEnable(m_window);
    EXPECT_TRUE(s_ime.inputEnabled);
    EXPECT_EQ(Imm().calls,
              (std::vector<std::string>{
                  "ImmNotifyIME own 11 0 0", "ImmNotifyIME own 12 0 3", "ImmNotifyIME own 12 0 9",
                  "ImmNotifyIME own 16 0 9", "ImmNotifyIME own 15 4 0", "ImmNotifyIME own 15 1 0",
                  "ImmAssociateContext none", "ImmAssociateContext own"}));
}

TEST_F(ImeInputFixture, ShutdownGivesTheDefaultContextBackAndReleasesEverything) {
    Imm().toolbarFlags = 3;
    Start(0xE0010411, WND_STYLE_VISIBLE, "x.ime", ImeFile{});
    EXPECT_EQ(Imm().DetachedDefaults(), 1u);
    EXPECT_EQ(Imm().CreatedContexts(), 1u);
    EXPECT_TRUE(s_ime.keepToolbarHidden);
    ImeOnFocusLost();
    ImeOnFocusGained();
    ImeShutdown(m_window);
    EXPECT_EQ(Imm().DetachedDefaults(), 0u);
    EXPECT_EQ(Imm().CreatedContexts(), 0u);
    EXPECT_TRUE(Imm().IsDefault(Imm().ContextOf(m_window)));
    EXPECT_EQ(m_provider.LoadedLibraries(), 0);
    EXPECT_EQ(Imm().calls,
              (std::vector<std::string>{"CtfImmRestoreToolbarWnd 3", "CtfImmHideToolbarWnd",
                                        "ImmAssociateContext default", "ImmDestroyContext",
                                        "CtfImmRestoreToolbarWnd 3"}));
    m_window = nullptr;
    // A language bar that was not shown is given back at once and left alone after.
    Imm().toolbarFlags = 0;
    Imm().calls.clear();
    ImeInit();
    EXPECT_FALSE(s_ime.keepToolbarHidden);
    ImeShutdown(nullptr);
    EXPECT_EQ(Imm().calls,
              (std::vector<std::string>{"ImmDisableTextFrameService FFFFFFFF", "CtfImmHideToolbarWnd",
                                        "CtfImmRestoreToolbarWnd 0"}));
}

TEST_F(ImeInputFixture, BlockedKeysAreEatenOnlyWithTheirModifiers) {
    Start(0xE0010411);
    constexpr u32 SCAN_CONTROL = 0x1D;
    constexpr u32 SCAN_SHIFT = 0x2A;
    struct {
        u32 vk;
        bool control, shift, eaten;
    } const cases[] = {
        {VK_F10, true, false, true},   {VK_F10, true, true, true},   {VK_F10, false, true, false},
        {VK_F10, false, false, false}, {0x71, false, false, true},   {0x71, true, false, false},
        {0x75, false, true, true},     {0x75, false, false, false},  {0x59, true, false, true},
        {0x59, false, false, false},   {0x5D, false, false, true},   {0x76, true, false, true},
        {0x76, false, true, true},     {0x76, true, true, false},    {0x41, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.vk << " " << c.control << c.shift);
        WndInject(WndRecKey(SCAN_CONTROL, c.control));
        WndInject(WndRecKey(SCAN_SHIFT, c.shift));
        Records();
        Script().virtualKey = c.vk;
        WndPostMessage(m_window, WM_KEYDOWN, VK_PROCESSKEY, 0);
        WndMsg msg;
        bool eaten = true;
        ASSERT_TRUE(ImeGetMessage(&msg, &eaten));
        EXPECT_EQ(msg.message, u32(WM_KEYDOWN));
        EXPECT_EQ(eaten, c.eaten);
        // The key itself, not a processed one, is never eaten.
        WndPostMessage(m_window, WM_KEYDOWN, c.vk, 0);
        ASSERT_TRUE(ImeGetMessage(&msg, &eaten));
        EXPECT_FALSE(eaten);
    }
    WndMsg msg;
    bool eaten = true;
    EXPECT_FALSE(ImePeekMessage(&msg));
    EXPECT_FALSE(ImeGetMessage(&msg, &eaten));
    EXPECT_FALSE(eaten);
}

TEST_F(ImeInputFixture, PageKeysAreOneKeyDownWithoutAKeyUp) {
    Start(0xE0010411);
    InputTextPageKey(true);
    InputTextPageKey(false);
    Records();
    std::vector<std::pair<u32, u64>> keys;
    for (const WndTest::Seen& seen : WndTest::SeenMessages()) {
        if (seen.message == WM_KEYDOWN || seen.message == WM_KEYUP)
            keys.push_back({seen.message, seen.wParam});
    }
    EXPECT_EQ(keys, (std::vector<std::pair<u32, u64>>{{WM_KEYDOWN, VK_NEXT},
                                                      {WM_KEYDOWN, VK_PRIOR}}));
}

TEST_F(ImeInputFixture, PrivateMessagesBecomeTheirRecordsAndEventsArriveWhole) {
    Start(0xE0010411);
    int target = 0;
    InputPostMessage(m_window, IME_MSG_EVENT, 0, 0,
                     ImeEventRecord({INPUT_EVENT_IME_SELECTION, 4, 0, 1, 3, &target}));
    InputPostMessage(m_window, IME_MSG_EVENT, 0, 0, nullptr);
    void* block = MemAlloc(8, true);
    InputPostMessage(m_window, IME_MSG_CAND_CHANGE, 0, 0, block);
    InputPostMessage(m_window, IME_MSG_CAND_CLOSE, 0, 0, nullptr);
    InputPostMessage(m_window, IME_MSG_READING_CLOSE, 0, 0, nullptr);
    const std::vector<InputRecord> records = Records();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].type, INPUT_EVENT_IME_SELECTION);
    EXPECT_EQ(records[0].p1, 4u);
    EXPECT_EQ(records[0].p4, 3u);
    EXPECT_EQ(records[0].record, &target);
    EXPECT_EQ(records[1].type, INPUT_EVENT_IME_CAND_CHANGE);
    EXPECT_EQ(records[1].record, block);
    MemFree(block);
    EXPECT_EQ(records[2].type, INPUT_EVENT_IME_CAND_CLOSE);
    EXPECT_EQ(records[3].type, INPUT_EVENT_IME_READING_CLOSE);

    InputRecord out;
    const InputOsMsg msg{m_window, IME_MSG_CAND_CLOSE, 0, 0, nullptr};
    EXPECT_ASSERT(ImeTranslatePrivate(msg, nullptr), "osMsg");
    EXPECT_ASSERT(ImeTranslateMessage(msg, nullptr), "osMsg");
    (void)out;
}

TEST_F(ImeInputFixture, SimplifiedCharactersOfTheInputMethodArePostedAsTheirOwnRecords) {
    Start(0xE0040804, WND_STYLE_VISIBLE, "x.ime", ImeFile{});
    WndSendMessage(m_window, WM_CHAR, 0x4E2D, 0x11);
    Script().open = false;
    WndSendMessage(m_window, WM_CHAR, 'b', 0x22);
    const std::vector<InputRecord> records = Records();
    std::vector<u32> imeChars;
    for (const InputRecord& r : records) {
        if (r.type == INPUT_EVENT_IME_CHAR)
            imeChars.push_back(r.p3);
    }
    EXPECT_EQ(imeChars, (std::vector<u32>{0x4E2D}));
}

}  // namespace
