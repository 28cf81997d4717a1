// The text services side end to end over the fake framework: which side is in charge, UI elements
// turned into candidate and reading records, compartments, profiles, keystrokes, the commands and
// shutdown; records are read back through the input API.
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

using TxtTest::CandidateElement;
using TxtTest::CFakeProvider;
using TxtTest::ReadingElement;

i64 CtfWindowProc(WndHandle window, u32 message, u64 wParam, i64 lParam) {
    if (InputOnWindowMessage(window, message, wParam, lParam))
        return 0;
    return WndDefProc(window, message, wParam, lParam);
}

struct CtfCandidatePage {
    u32 type = 0;
    u32 words[8] = {};
    std::vector<std::u16string> strings;
};

CtfCandidatePage CtfReadPage(const InputRecord& record) {
    CtfCandidatePage c;
    c.type = record.type;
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
    return c;
}

std::vector<std::u16string> CtfNumbered(u32 count) {
    std::vector<std::u16string> out;
    for (u32 i = 0; i < count; ++i)
        out.push_back(u"c" + std::u16string(1, char16_t(u'A' + i)));
    return out;
}

class CtfFixture : public ::testing::Test {
protected:
    Testing::CTempDir m_dir;
    Testing::CEnvVar m_xdg{"XDG_DATA_HOME", m_dir.Path().c_str()};
    CFakeProvider m_provider;
    WndHandle m_window = nullptr;

    TxtTest::CFakeTsf& Tsf() { return m_provider.Tsf(); }

    void SetUp() override {
        WndResetForTests();
        InputResetForTests();
    }
    void TearDown() override {
        if (m_window)
            ImeShutdown(m_window);
        Drop(Records());
        InputResetForTests();
        WndResetForTests();
        // Every framework object went, and nothing of the client is held.
        EXPECT_EQ(Tsf().Live(), 0);
        EXPECT_EQ(Tsf().Held(), 0);
    }

    void Start(TxtHkl layout, bool fullScreen = true) {
        m_provider.layout = layout;
        WndCreateInfo info{u"game", 0, 0, 640, 480, WND_STYLE_VISIBLE | WND_STYLE_POPUP, nullptr,
                           CtfWindowProc, nullptr};
        m_window = WndCreate(info);
        WndSetFocus(m_window);
        ImeInit();
        ImeAttachWindow(m_window);
        ImeSetFullScreen(fullScreen);
        ImeEnable(m_window);
        Drop(Records());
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
    static void Drop(const std::vector<InputRecord>& records) {
        for (const InputRecord& r : records)
            if (r.record)
                MemFree(r.record);
    }
    // The candidate records among the records (their blocks freed).
    static std::vector<CtfCandidatePage> Pages(const std::vector<InputRecord>& records) {
        std::vector<CtfCandidatePage> pages;
        for (const InputRecord& r : records) {
            if (r.type == INPUT_EVENT_IME_CAND_OPEN || r.type == INPUT_EVENT_IME_CAND_CHANGE ||
                r.type == INPUT_EVENT_IME_CAND_CLOSE)
                pages.push_back(CtfReadPage(r));
        }
        Drop(records);
        return pages;
    }
};

// ---- The side in charge -------------------------------------------------------------------------------
TEST_F(CtfFixture, TheSideInChargeAtStartUp) {
    struct {
        const char* name;
        u32 version;
        TxtHkl layout;
        bool withTsf;
        bool available, active;
    } const cases[] = {
        {"a plain layout on 6.1", 0x1DB10106, 0x04090409, true, true, true},
        {"any top bit marks an input method", 0x1DB10106, 0x20010411, true, true, false},
        {"all top bits", 0x1DB10106, 0xE0010411, true, true, false},
        {"5.1 has no text services", 0x0A280105, 0x04090409, true, false, false},
        {"the consumer line has none", 0x80000A04, 0x04090409, true, false, false},
        {"a framework that cannot start", 0x1DB10106, 0x04090409, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_provider.version = c.version;
        m_provider.withTsf = c.withTsf;
        Start(c.layout);
        EXPECT_EQ(s_ime.tsfAvailable, c.available);
        EXPECT_EQ(s_ime.tsfActive, c.active);
        // The manager's library is loaded only for its own side.
        EXPECT_EQ(s_ime.imm != nullptr, !c.active);
        if (c.available) {
            EXPECT_TRUE(Tsf().Activated());
            EXPECT_EQ(Tsf().ActivationFlags(), u32(TF_TMAE_UIELEMENTENABLEDONLY));
        }
        ImeShutdown(m_window);
        m_window = nullptr;
        EXPECT_EQ(Tsf().Live(), 0);
        WndResetForTests();
        InputResetForTests();
    }
}

TEST_F(CtfFixture, AFailedStartLeavesNothingAliveAndTheManagerServes) {
    // A missing second document manager is no failure: the game's context is simply not there.
    Tsf().failDocumentMgrAfter = 1;
    Start(0x04090409);
    EXPECT_TRUE(s_ime.tsfActive);
    EXPECT_FALSE(Tsf().FocusHasContext());
    ImeShutdown(m_window);
    m_window = nullptr;
    WndResetForTests();
    InputResetForTests();
    Tsf().failDocumentMgrAfter = 0xFFFFFFFF;
    for (const char* failing : {"ThreadMgr", "CategoryMgr", "DisplayAttributeMgr", "Profiles"}) {
        SCOPED_TRACE(failing);
        Tsf().failClasses = {failing};
        Start(0x04090409);
        EXPECT_FALSE(s_ime.tsfAvailable);
        EXPECT_FALSE(s_ime.tsfActive);
        EXPECT_EQ(Tsf().Live(), 0);
        EXPECT_EQ(m_provider.coInits, 0);
        EXPECT_NE(s_ime.imm, nullptr);
        ImeShutdown(m_window);
        m_window = nullptr;
        WndResetForTests();
        InputResetForTests();
    }
}

TEST_F(CtfFixture, ALayoutChangeNeedsAllThreeBitsForTheManagersSide) {
    Start(0x04090409);
    ASSERT_TRUE(s_ime.tsfActive);
    EXPECT_TRUE(Tsf().FocusHasContext());
    struct {
        TxtHkl layout;
        bool tsf;
    } const steps[] = {
        {0xE0010411, false}, {0x20010411, true}, {0xE0010412, false},
        {0xC0010411, true},  {0xE0010411, false}, {0x04090409, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(testing::Message() << std::hex << step.layout);
        m_provider.layout = step.layout;
        m_provider.Imm().Send(m_window, WM_INPUTLANGCHANGE, 0, i64(step.layout));
        Drop(Records());
        EXPECT_EQ(s_ime.tsfActive, step.tsf);
        EXPECT_EQ(s_ime.imm != nullptr, !step.tsf);
        // The enabled input follows to the side in charge.
        EXPECT_EQ(Tsf().FocusHasContext(), step.tsf);
        if (!step.tsf) {
            EXPECT_NE(s_ime.ownContext, nullptr);
            EXPECT_EQ(m_provider.Imm().ContextOf(m_window), s_ime.ownContext);
        } else {
            EXPECT_EQ(s_ime.ownContext, nullptr);
            EXPECT_EQ(m_provider.Imm().CreatedContexts(), 0u);
        }
    }
    // Disabled input stays disabled across a change of side.
    ImeDisable(m_window);
    m_provider.Imm().Send(m_window, WM_INPUTLANGCHANGE, 0, i64(0xE0010411));
    Drop(Records());
    EXPECT_EQ(m_provider.Imm().ContextOf(m_window), nullptr);
    m_provider.Imm().Send(m_window, WM_INPUTLANGCHANGE, 0, i64(0x04090409));
    Drop(Records());
    EXPECT_FALSE(Tsf().FocusHasContext());
}

// ---- UI elements ----------------------------------------------------------------------------------------
TEST_F(CtfFixture, CandidateListsAreRepagedAndPostedAPageAtATime) {
    Start(0x04090409);
    struct {
        const char* name;
        u32 count;
        std::vector<u32> starts;
        std::vector<u32> paging;
    } const cases[] = {
        {"12 on one page become pages of 10", 12, {0}, {0, 10}},
        {"pages never above 9 become pages of 9", 20, {0, 7, 14}, {0, 9, 18}},
        {"a page of 10 among short ones", 25, {0, 5, 15}, {0, 10, 20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CandidateElement element;
        element.strings = CtfNumbered(c.count);
        element.pageStarts = c.starts;
        bool show = true;
        const u32 id = Tsf().BeginCandidates(element, &show);
        EXPECT_FALSE(show);  // the game draws the list
        Tsf().Update(id);
        ASSERT_EQ(Tsf().Candidates(id)->pagings.size(), 1u);
        EXPECT_EQ(Tsf().Candidates(id)->pagings[0], c.paging);
        std::vector<CtfCandidatePage> pages = Pages(Records());
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(pages[0].type, u32(INPUT_EVENT_IME_CAND_OPEN));
        const u32 size = c.paging.size() > 1 ? c.paging[1] : c.count;
        EXPECT_EQ(pages[0].words[1], c.count);
        EXPECT_EQ(pages[0].words[4], 0u);     // page start
        EXPECT_EQ(pages[0].words[6], std::min(size, c.count));
        EXPECT_EQ(pages[0].strings[0], u"cA");

        // The last page is short, yet its record states a page size of 9 or more.
        Tsf().Candidates(id)->selection = c.count - 1;
        Tsf().Candidates(id)->updatedFlags = TF_CLUIE_SELECTION;
        Tsf().Update(id);
        pages = Pages(Records());
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(pages[0].type, u32(INPUT_EVENT_IME_CAND_CHANGE));
        EXPECT_EQ(pages[0].words[3], c.count - 1);
        EXPECT_EQ(pages[0].words[4], c.paging.back());
        EXPECT_EQ(pages[0].words[6], c.count - c.paging.back());
        EXPECT_GE(pages[0].words[5], 9u);
        EXPECT_EQ(pages[0].words[5], std::max(9u, c.count - c.paging.back()));
        Tsf().End(id);
        pages = Pages(Records());
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(pages[0].type, u32(INPUT_EVENT_IME_CAND_CLOSE));
    }
}

TEST_F(CtfFixture, DirectionSelectionAndStringsOfTheRecords) {
    struct {
        const char* name;
        LANGID language;
        GUID guid;
        u32 vertical;
    } const cases[] = {
        {"Japanese", 0x0411, GUID_NULL, 1},
        {"Traditional Chinese", 0x0404, GUID_NULL, 1},
        {"Simplified Chinese", 0x0804, GUID_NULL, 1},
        {"the horizontal Simplified Chinese service", 0x0804, IME_GUID_CHS_HORIZONTAL_CANDIDATES, 0},
        {"Korean", 0x0412, GUID_NULL, 0},
        {"English", 0x0409, GUID_NULL, 0},
    };
    Start(0x04090409);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tsf().language = c.language;
        CandidateElement element;
        element.guid = c.guid;
        element.strings = {u" a\tb ", u"\u4E2D"};
        element.selectionFails = true;
        const u32 id = Tsf().BeginCandidates(element);
        Tsf().Update(id);
        std::vector<CtfCandidatePage> pages = Pages(Records());
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(pages[0].words[0], c.vertical);
        EXPECT_EQ(pages[0].words[2], 1u);                 // the second flag
        EXPECT_EQ(pages[0].words[3], IME_NO_INDEX);       // no selection could be read
        EXPECT_EQ(pages[0].strings, (std::vector<std::u16string>{u"ab", u"\u4E2D"}));
        Tsf().End(id);
        Drop(Records());
    }
}

TEST_F(CtfFixture, NestedCandidateElementsCloseOnceAndReadingsCloseEachTime) {
    Start(0x04090409);
    CandidateElement element;
    element.strings = CtfNumbered(3);
    const u32 outer = Tsf().BeginCandidates(element);
    const u32 inner = Tsf().BeginCandidates(element);
    Tsf().Update(inner);
    Tsf().End(inner);
    std::vector<CtfCandidatePage> pages = Pages(Records());
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].type, u32(INPUT_EVENT_IME_CAND_OPEN));
    Tsf().End(outer);
    pages = Pages(Records());
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].type, u32(INPUT_EVENT_IME_CAND_CLOSE));

    ReadingElement reading;
    reading.text = u"\u3105\u3106";
    reading.vertical = true;
    reading.errorIndex = 1;
    bool show = true;
    const u32 id = Tsf().BeginReading(reading, &show);
    EXPECT_FALSE(show);
    Tsf().Update(id);
    Tsf().Reading(id)->errorFails = true;
    Tsf().Update(id);
    Tsf().End(id);
    std::vector<InputRecord> records = Records();
    ASSERT_EQ(records.size(), 3u);
    ASSERT_EQ(records[0].type, u32(INPUT_EVENT_IME_READING));
    EXPECT_EQ(ImeGetWord(records[0].record, 0), 0u);  // vertical: not horizontal
    EXPECT_EQ(ImeGetWord(records[0].record, 1), 2u);
    EXPECT_EQ(ImeGetWord(records[0].record, 2), 1u);
    EXPECT_EQ(ImeGetWord(records[1].record, 2), IME_NO_INDEX);
    EXPECT_EQ(records[2].type, u32(INPUT_EVENT_IME_READING_CLOSE));
    Drop(records);
}

TEST_F(CtfFixture, InAWindowTheTextServiceDrawsItsOwnListsAndNothingIsPosted) {
    Start(0x04090409, false);
    CandidateElement element;
    element.strings = CtfNumbered(12);
    bool show = false;
    const u32 id = Tsf().BeginCandidates(element, &show);
    EXPECT_TRUE(show);
    Tsf().Update(id);
    Tsf().End(id);
    const u32 reading = Tsf().BeginReading(ReadingElement{u"x"}, &show);
    EXPECT_TRUE(show);
    Tsf().Update(reading);
    Tsf().End(reading);
    EXPECT_TRUE(Records().empty());
    EXPECT_TRUE(Tsf().Candidates(id)->pagings.empty());
    // Back to full screen: the lists reach the game again.
    ImeSetFullScreen(true);
    const u32 again = Tsf().BeginCandidates(element, &show);
    EXPECT_FALSE(show);
    Tsf().Update(again);
    EXPECT_EQ(Pages(Records()).size(), 1u);
    Tsf().End(again);
    Drop(Records());
}

// ---- Compartments and profiles ----------------------------------------------------------------------------
TEST_F(CtfFixture, OpenStateFollowsTheCompartmentsAndKoreanHasItsOwn) {
    Tsf().language = 0x0411;
    Start(0x04090409);
    EXPECT_EQ(Tsf().CompartmentSinks(GUID_COMPARTMENT_KEYBOARD_OPENCLOSE), 1u);
    EXPECT_EQ(Tsf().CompartmentSinks(IME_GUID_COMPARTMENT_KOREAN_MODE), 1u);
    auto states = [&] {
        std::vector<std::pair<u32, u32>> out;
        for (const InputRecord& r : Records()) {
            EXPECT_EQ(r.type, u32(INPUT_EVENT_IME_STATE));
            EXPECT_EQ(r.p1, 1u);  // from the text services side
            out.push_back({r.p3, r.p4});
        }
        return out;
    };
    Tsf().SetCompartmentI4(GUID_COMPARTMENT_KEYBOARD_OPENCLOSE, 1);
    EXPECT_EQ(states(), (std::vector<std::pair<u32, u32>>{{1, IME_LANG_JPN}}));
    // A value of another kind is no state: closed, and no assertion.
    VARIANT odd{};
    odd.vt = VT_BOOL;
    odd.boolVal = -1;
    Tsf().SetCompartment(GUID_COMPARTMENT_KEYBOARD_OPENCLOSE, odd);
    EXPECT_EQ(states(), (std::vector<std::pair<u32, u32>>{{0, IME_LANG_JPN}}));

    // Korean: the open/close compartment alone posts nothing; the input mode decides.
    Tsf().language = 0x0412;
    Tsf().SetCompartmentI4(GUID_COMPARTMENT_KEYBOARD_OPENCLOSE, 1);
    EXPECT_TRUE(states().empty());
    Tsf().SetCompartmentI4(IME_GUID_COMPARTMENT_KOREAN_MODE, 1);
    EXPECT_EQ(states(), (std::vector<std::pair<u32, u32>>{{1, IME_LANG_KOR}}));
    Tsf().SetCompartmentI4(IME_GUID_COMPARTMENT_KOREAN_MODE, 2);
    EXPECT_EQ(states(), (std::vector<std::pair<u32, u32>>{{0, IME_LANG_KOR}}));

    // Disabled: no state goes out; an unknown language posts nothing at all.
    ImeDisable(m_window);
    Tsf().SetCompartmentI4(IME_GUID_COMPARTMENT_KOREAN_MODE, 1);
    EXPECT_TRUE(states().empty());
    ImeEnable(m_window);
    EXPECT_EQ(states(), (std::vector<std::pair<u32, u32>>{{1, IME_LANG_KOR}}));
    Tsf().languageFails = true;
    Tsf().SetCompartmentI4(IME_GUID_COMPARTMENT_KOREAN_MODE, 0);
    EXPECT_TRUE(states().empty());
}

TEST_F(CtfFixture, ProfilesSetTheSecondFlagAndBringNewCompartments) {
    Start(0x04090409);
    struct {
        const char* name;
        GUID category, profile;
        u32 flags;
        u32 secondFlag;
    } const steps[] = {
        {"the Traditional Chinese profile", GUID_TFCAT_TIP_KEYBOARD, IME_GUID_CHT_PROFILE,
         TF_IPSINK_FLAG_ACTIVE, 0},
        {"deactivation changes nothing", GUID_TFCAT_TIP_KEYBOARD, TxtOwnId(0x999), 0, 0},
        {"another category changes nothing", TxtOwnId(0x998), TxtOwnId(0x999),
         TF_IPSINK_FLAG_ACTIVE, 0},
        {"any other keyboard profile", GUID_TFCAT_TIP_KEYBOARD, TxtOwnId(0x999),
         TF_IPSINK_FLAG_ACTIVE, 1},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const bool active = (step.flags & TF_IPSINK_FLAG_ACTIVE) &&
                            step.category == GUID_TFCAT_TIP_KEYBOARD;
        Tsf().ActivateProfile(step.category, step.profile, 0x0404, step.flags, active);
        // The new text service's compartments are watched.
        EXPECT_EQ(Tsf().CompartmentSinks(GUID_COMPARTMENT_KEYBOARD_OPENCLOSE), 1u);
        CandidateElement element;
        element.strings = CtfNumbered(2);
        const u32 id = Tsf().BeginCandidates(element);
        Tsf().Update(id);
        Tsf().End(id);
        std::vector<CtfCandidatePage> pages = Pages(Records());
        ASSERT_EQ(pages.size(), 2u);
        EXPECT_EQ(pages[0].words[2], step.secondFlag);
    }
    // The new compartments report.
    Tsf().SetCompartmentI4(GUID_COMPARTMENT_KEYBOARD_OPENCLOSE, 1);
    std::vector<InputRecord> records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].p3, 1u);
}

// ---- Keys and commands ------------------------------------------------------------------------------------
TEST_F(CtfFixture, KeystrokesTheTextServiceEatsAreNotTranslated) {
    Start(0x04090409);
    Tsf().eatenKeys = {VK_A};
    constexpr u32 SCAN_A = 0x1E, SCAN_B = 0x30;
    WndInject(WndRecKey(SCAN_A, true));
    WndInject(WndRecKey(SCAN_A, false));
    WndInject(WndRecKey(SCAN_B, true));
    std::vector<InputRecord> records = Records();
    u32 keyDowns = 0;
    for (const InputRecord& r : records)
        keyDowns += r.type == INPUT_EVENT_KEY_DOWN;
    Drop(records);
    EXPECT_EQ(keyDowns, 1u);  // only B arrives
    EXPECT_EQ(Tsf().keyCalls,
              (std::vector<std::string>{"TestKeyDown 65", "KeyDown 65", "TestKeyUp 65", "KeyUp 65",
                                        "TestKeyDown 66"}));
    // Without a keystroke manager every key arrives.
    ImeShutdown(m_window);
    m_window = nullptr;
    WndResetForTests();
    InputResetForTests();
    Tsf().noKeystrokeMgr = true;
    Tsf().keyCalls.clear();
    Start(0x04090409);
    WndInject(WndRecKey(SCAN_A, true));
    records = Records();
    keyDowns = 0;
    for (const InputRecord& r : records)
        keyDowns += r.type == INPUT_EVENT_KEY_DOWN;
    Drop(records);
    EXPECT_EQ(keyDowns, 1u);
    EXPECT_TRUE(Tsf().keyCalls.empty());
}

TEST_F(CtfFixture, CommandsReachTheShownListAndTheCompositions) {
    Start(0x04090409);
    // Nothing is shown yet: the candidate commands do nothing.
    EXPECT_EQ(CtfAbortCandidates(), S_OK);
    CandidateElement element;
    element.strings = CtfNumbered(5);
    const u32 id = Tsf().BeginCandidates(element);
    Tsf().Update(id);
    Drop(Records());
    ImeSelectCandidate(0, 3);
    ImeSelectCandidatePageStart(0, 4);  // nothing on this side
    ImeCloseCandidates(0);
    EXPECT_EQ(Tsf().Candidates(id)->selected, (std::vector<u32>{3}));
    EXPECT_EQ(Tsf().Candidates(id)->aborts, 1u);
    Tsf().End(id);
    Drop(Records());

    for (void (*command)() : {ImeCancelComposition, ImeCompleteComposition}) {
        ASSERT_TRUE(Tsf().Service().Compose(u"ab", 2));
        EXPECT_TRUE(Tsf().Service().Composing());
        command();
        EXPECT_FALSE(Tsf().Service().Composing());
        Drop(Records());
    }
    EXPECT_TRUE(m_provider.Imm().calls.empty());

    // Disable focuses the empty document manager; enable the game's and reports the state.
    ImeDisable(m_window);
    EXPECT_TRUE(Tsf().FocusIsSet());
    EXPECT_FALSE(Tsf().FocusHasContext());
    EXPECT_FALSE(Tsf().Service().Compose(u"x", 1));
    ImeEnable(m_window);
    EXPECT_TRUE(Tsf().FocusHasContext());
    std::vector<InputRecord> records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].type, u32(INPUT_EVENT_IME_STATE));
    // Focus comes back to the game's document only while enabled.
    ImeDisable(m_window);
    ImeOnFocusGained();
    EXPECT_FALSE(Tsf().FocusHasContext());
    ImeEnable(m_window);
    Drop(Records());
    ImeOnFocusGained();
    EXPECT_TRUE(Tsf().FocusHasContext());
}

TEST_F(CtfFixture, TheControlsTextReachesTheStoreAndCompositionsComeBack) {
    Start(0x04090409);
    const std::u16string text = u"hello";
    InputTextSetText(reinterpret_cast<const wchar*>(text.c_str()), u32(text.size()) + 1);
    InputTextSetSelection(5, 5, 5);
    Drop(Records());
    ASSERT_TRUE(Tsf().Service().Compose(u"xy", 2));
    std::vector<InputRecord> records = Records();
    bool composition = false;
    for (const InputRecord& r : records) {
        if (r.type == INPUT_EVENT_IME_COMPOSITION) {
            composition = true;
            EXPECT_EQ(ImeGetWord(r.record, 3), 1u);  // composing
        }
    }
    Drop(records);
    EXPECT_TRUE(composition);
    ASSERT_TRUE(Tsf().Service().Commit());
    Drop(Records());
}

TEST_F(CtfFixture, ShutdownReleasesEverythingAndPostsNothingAfterItBegins) {
    Start(0x04090409);
    CandidateElement element;
    element.strings = CtfNumbered(3);
    const u32 id = Tsf().BeginCandidates(element);
    Tsf().Update(id);
    ASSERT_TRUE(Tsf().Service().Compose(u"ab", 2));
    Drop(Records());
    ImeShutdown(m_window);
    m_window = nullptr;
    // The composition ended and the list closed while shutting down: nothing arrives.
    EXPECT_TRUE(Records().empty());
    EXPECT_EQ(Tsf().Live(), 0);
    EXPECT_EQ(Tsf().Held(), 0);
    EXPECT_EQ(Tsf().UiSinks(), 0u);
    EXPECT_EQ(m_provider.coInits, 0);
}

}  // namespace
