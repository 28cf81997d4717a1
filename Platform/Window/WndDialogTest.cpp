// System dialogs driven by scripted input: typing with a limit, focus moves, the default button,
// check boxes, cancelling, a dialog nothing can answer, message boxes, and foreground requests.
#include "Platform/Window/Testing/WndTesting.h"
#include "Platform/Window/Window.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

constexpr u32 ID_EDIT = 10;
constexpr u32 ID_CHECK = 11;
constexpr u32 ID_OTHER = 12;

const WndControlTemplate s_controls[] = {
    {100, WND_CONTROL_STATIC, 0, 5, 5, 190, 10, "Label"},
    {ID_EDIT, WND_CONTROL_EDIT, WND_CONTROL_TAB_STOP | WND_CONTROL_MULTI_LINE | WND_CONTROL_WANT_RETURN,
     5, 20, 190, 30, nullptr},
    {ID_CHECK, WND_CONTROL_CHECK_BOX, WND_CONTROL_TAB_STOP, 5, 55, 100, 10, "Check"},
    {ID_OTHER, WND_CONTROL_BUTTON, WND_CONTROL_TAB_STOP, 110, 70, 40, 14, "Other"},
    {IDOK, WND_CONTROL_DEFAULT_BUTTON, WND_CONTROL_TAB_STOP, 155, 70, 40, 14, "OK"},
};

struct Seen {
    std::string text;
    bool checked = false;
    std::string commands;
    u32 limit = 0;
};
Seen s_seen;

i64 TestDialogProc(WndHandle dialog, u32 message, u64 wParam, i64 lParam) {
    switch (message) {
    case WM_INITDIALOG:
        s_seen.limit = u32(lParam);
        WndLimitItemText(dialog, ID_EDIT, u32(lParam));
        WndSetItemFocus(dialog, ID_EDIT);
        return 1;
    case WM_COMMAND: {
        s_seen.commands += std::to_string(wParam) + ";";
        char text[256];
        WndGetItemText(dialog, ID_EDIT, text, sizeof(text));
        s_seen.text = text;
        s_seen.checked = WndIsItemChecked(dialog, ID_CHECK);
        if (wParam == IDOK || wParam == IDCANCEL)
            WndEndDialog(dialog, i64(wParam) + 100);
        return 1;
    }
    default:
        return 0;
    }
}

class WndDialogFixture : public ::testing::Test {
protected:
    void SetUp() override {
        WndResetForTests();
        WndKeyboardSetLayout("us", nullptr);
        s_seen = Seen();
    }
    void TearDown() override { WndResetForTests(); }
    static void Keys(u32 scan) {
        WndScriptPush(WndRecKey(scan, true));
        WndScriptPush(WndRecKey(scan, false));
    }
    static void Type(const char* text) {
        for (const char* p = text; *p; ++p)
            WndScriptPush(WndRecChar(u8(*p)));
    }
    static void Click(u32 id) {
        // Controls are placed in dialog units; the click lands in the control's middle.
        for (const WndControlTemplate& c : s_controls) {
            if (c.id == id) {
                const i32 x = WndDialogUnitsX(c.x + c.width / 2), y = WndDialogUnitsY(c.y + c.height / 2);
                WndScriptPush(WndRecButton(x, y, 0, true));
                WndScriptPush(WndRecButton(x, y, 0, false));
            }
        }
    }
    static i64 Run(u32 limit) {
        const WndDialogTemplate t{u"Dialog", 200, 90, s_controls, 5};
        return WndDialogBox(t, TestDialogProc, limit);
    }
};

TEST_F(WndDialogFixture, ScriptedInputDrivesTheControls) {
    struct Case {
        const char* name;
        void (*script)();
        u32 limit;
        i64 result;
        const char* text;
        bool checked;
        const char* commands;
    } cases[] = {
        // Return in a multi-line edit box that wants it is a line break, not the default button.
        {"typing, a line break, backspace, then OK clicked",
         [] { Type("ab"); Keys(0x1C); Type("cdX"); WndScriptPush(WndRecChar(8)); Click(IDOK); },
         0, IDOK + 100, "ab\r\ncd", false, "1;"},
        {"the limit cuts what is typed", [] { Type("abcdefgh"); Click(IDOK); }, 5, IDOK + 100,
         "abcde", false, "1;"},
        {"the check box toggles and sends its command",
         [] { Click(ID_CHECK); Click(ID_CHECK); Click(ID_CHECK); Click(IDOK); }, 0, IDOK + 100, "",
         true, "11;11;11;1;"},
        {"Tab from the edit box to the check box, Space toggles it, Tab twice, Return presses OK",
         [] { Keys(0x0F); Keys(0x39); Keys(0x0F); Keys(0x0F); WndScriptPush(WndRecKey(0x1C, true)); },
         0, IDOK + 100, "", true,
         "11;1;"},
        {"Tab to the other button, Return presses that one; Escape cancels",
         [] { Keys(0x0F); Keys(0x0F); Keys(0x1C); WndScriptPush(WndRecKey(0x01, true)); }, 0,
         IDCANCEL + 100, "", false,
         "12;2;"},
        {"the close box is the cancel command", [] { WndScriptPush(WndRecClose()); }, 0,
         IDCANCEL + 100, "", false, "2;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s_seen = Seen();
        WndScriptClear();
        WndResetKeyState();
        c.script();
        EXPECT_EQ(Run(c.limit), c.result);
        EXPECT_EQ(s_seen.text, c.text);
        EXPECT_EQ(s_seen.checked, c.checked);
        EXPECT_EQ(s_seen.commands, c.commands);
        EXPECT_EQ(WndScriptPending(), 0u);
        EXPECT_EQ(WndCountThreadWindows(), 0u);
    }
}

i64 StubbornProc(WndHandle, u32 message, u64, i64) {
    // Takes every close and every command without ending.
    return message == WM_CLOSE || message == WM_COMMAND ? 1 : 0;
}

TEST_F(WndDialogFixture, ADialogNothingCanAnswerEndsAsCancelled) {
    Testing::CLogCapture log;
    const WndDialogTemplate t{u"Unanswered", 200, 90, s_controls, 5};
    EXPECT_EQ(WndDialogBox(t, StubbornProc, 0), IDCANCEL);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "no input can answer \"Unanswered\""));
    EXPECT_EQ(WndCountThreadWindows(), 0u);
}

TEST_F(WndDialogFixture, MessageBoxShowsItsTextAndEndsWithOkOrClose) {
    struct Look {
        std::string title, text;
    } look;
    WndScriptPush(WndRecCall(
        [](void* p) {
            auto* l = static_cast<Look*>(p);
            WndHandle box = WndGetActive();
            wchar title[64];
            WndGetTitle(box, title, 64);
            l->title = WndWideToUtf8(title, u32(std::char_traits<char16_t>::length(title)));
            char text[128];
            WndGetItemText(box, 1000, text, sizeof(text));
            l->text = text;
        },
        &look));
    Keys(0x1C);
    EXPECT_EQ(WndMessageBox(nullptr, "Something happened.", "Client"), IDOK);
    EXPECT_EQ(look.title, "Client");
    EXPECT_EQ(look.text, "Something happened.");
    WndScriptPush(WndRecClose());
    EXPECT_EQ(WndMessageBox(nullptr, "Again.", "Client"), IDCANCEL);
}

TEST_F(WndDialogFixture, ItemTextIsCutAtAWholeCharacter) {
    WndScriptPush(WndRecCall(
        [](void*) {
            WndHandle box = WndGetActive();
            ASSERT_TRUE(WndSetItemText(box, 1000, "a\xC3\xA9z"));
            char out[3] = {'x', 'x', 'x'};
            EXPECT_EQ(WndGetItemText(box, 1000, out, sizeof(out)), 1u);  // "a", not half of "é"
            EXPECT_STREQ(out, "a");
            EXPECT_EQ(WndGetItemTextLength(box, 1000), 3u);
            EXPECT_FALSE(WndSetItemText(box, 4242, "no such item"));
        },
        nullptr));
    WndScriptPush(WndRecClose());
    WndMessageBox(nullptr, "Text", "Cut");
}

TEST_F(WndDialogFixture, ForegroundFromAnotherThreadIsDoneByTheOwner) {
    WndHandle first = WndTest::MakeWindow();
    WndHandle second = WndTest::MakeWindow();
    ASSERT_EQ(WndGetActive(), second);
    std::thread other([&] { EXPECT_TRUE(WndSetForeground(first)); });
    other.join();
    // Nothing changes until the owner dispatches its messages.
    EXPECT_EQ(WndGetActive(), second);
    WndTest::Drain();
    EXPECT_EQ(WndGetActive(), first);
    EXPECT_TRUE(WndSetForeground(second));  // the owner's own call acts at once
    EXPECT_EQ(WndGetActive(), second);
    WndDestroy(first);
    EXPECT_FALSE(WndSetForeground(first));
    for (const WndTest::Seen& seen : WndTest::SeenMessages())
        EXPECT_NE(seen.message, 0x7FF0u);  // the request never reaches a procedure
}

}  // namespace
