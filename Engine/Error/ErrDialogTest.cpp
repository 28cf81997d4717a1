#include "Engine/Error/Err.h"

#include "Core/Platform/Clock.h"
#include "Core/Platform/DebugHelp.h"
#include "Core/Platform/Testing/DebugHelpTesting.h"
#include "Core/Platform/Testing/MailPeer.h"
#include "Engine/Error/Testing/ErrTesting.h"
#include "Platform/Window/Testing/WndTesting.h"
#include "Platform/Window/Window.h"
#include "Testing/Testing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using ::testing::HasSubstr;

namespace {

class CDialogRecord final : public IErrorInfo {
public:
    ErrorExceptionRecord exception = {};
    ErrorCpuContext context = {};
    ErrorExceptionPointers pointers = {&exception, &context};
    EErrorType GetType() const override { return ERROR_TYPE_ASSERTION; }
    const char* GetMessage() const override { return "y > 4"; }
    const char* GetFile() const override { return "Engine\\Map\\Grid.cpp"; }
    u32 GetLine() const override { return 12; }
    const char* GetDescription() const override { return nullptr; }
    const ErrorExceptionPointers* GetExceptionPointers() const override { return &pointers; }
    const ErrorCallerContext* GetCallerContext() const override { return nullptr; }
    u32 GetThreadCount() const override { return 1; }
    const wchar* GetThreadName(u32) const override { return u""; }
    bool IsThreadDeadlocked(u32) const override { return false; }
    u32 GetThreadId(u32) const override { return 1; }
    const ErrorCpuContext* GetThreadContext(u32) const override { return &context; }
    ErrorContextProc GetContextProc() const override { return nullptr; }
};

class ErrDialog : public ::testing::Test {
protected:
    void SetUp() override {
        if (!CMailPeer::Available())
            GTEST_SKIP() << "python3-aiosmtpd is not installed";
        ErrSettingsReset();
        ErrDialogResetForTests();
        m_report = DebugReportAllocate(8192);
        m_report->Printf("*--> Crash <--*\r\nthe report\r\n");
    }
    void TearDown() override {
        if (m_report)
            DebugReportRelease(m_report);
        ErrSetReportServer("errors.zantrel.com:6112");
        ErrSettingsReset();
    }
    CDialogRecord m_record;
    CDebugReport* m_report = nullptr;
};

}  // namespace

TEST_F(ErrDialog, SilentFlagsSendTheReportWithoutADialog) {
    for (u32 flag : {u32(ERR_FLAG_SILENT_SEND), u32(ERR_FLAG_COMPAT_LAYER)}) {
        SCOPED_TRACE(flag);
        CMailPeer peer("selector");
        ASSERT_TRUE(peer.Started());
        ErrSetReportServer(peer.Server().c_str());
        ErrSetFlags(flag);
        ErrShowDialog("Client", &m_record, m_report);
        ASSERT_TRUE(peer.WaitForMail());
        EXPECT_EQ(peer.FirstByte(), "08");
        EXPECT_THAT(peer.Data(), HasSubstr("*--> Crash <--*\r\nthe report\r\n"));
    }
}

TEST_F(ErrDialog, NoReportFlagAndNoConsentSendNothing) {
    // 0x20 wins over the silent send; without a flag nothing leaves without the player's consent.
    for (u32 flags : {u32(ERR_FLAG_NO_REPORT | ERR_FLAG_SILENT_SEND), 0u}) {
        SCOPED_TRACE(flags);
        CMailPeer peer("selector");
        ASSERT_TRUE(peer.Started());
        ErrSetReportServer(peer.Server().c_str());
        ErrSetFlags(flags);
        // Synchronous: a send would have reached the peer before this returns.
        ErrShowDialog("Client", &m_record, m_report);
        EXPECT_EQ(peer.FirstByte(), "");
        EXPECT_EQ(peer.Data(), "");
    }
}

TEST_F(ErrDialog, SilentServerIsGivenUpAfterSixtySecondsOnTheClock) {
    CMailPeer peer("silent");
    ASSERT_TRUE(peer.Started());
    ErrSetReportServer(peer.Server().c_str());
    ErrSetFlags(ERR_FLAG_SILENT_SEND);
    Testing::CFakeClock clock;
    std::atomic<bool> done{false};
    std::thread shower([&] {
        ErrShowDialog("Client", &m_record, m_report);
        done.store(true);
    });
    // The clock moves a second at a time until the send is given up: never before the limit.
    const u64 start = clock.MonotonicNs();
    EXPECT_TRUE(Testing::WaitUntil([&] {
        if (done.load())
            return true;
        clock.AdvanceMs(1000);
        return false;
    }));
    EXPECT_GE(clock.MonotonicNs() - start, u64(ERR_SEND_TIME_LIMIT_MS) * 1000000ull);
    shower.join();
}

namespace {

// A loopback port nothing listens on: a send there fails at once.
std::string RefusingServer() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0)
            close(fd);
        return "127.0.0.1:1";
    }
    close(fd);
    return "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

// Scripted steps of the dialog's input: test code run between the dialog's messages.
std::vector<std::function<void()>>& Steps() {
    static std::vector<std::function<void()>> steps;
    return steps;
}
void RunStep(void* index) {
    Steps()[reinterpret_cast<uintptr_t>(index)]();
}
void Step(std::function<void()> step) {
    Steps().push_back(std::move(step));
    WndScriptPush(WndRecCall(RunStep, reinterpret_cast<void*>(uintptr_t(Steps().size() - 1))));
}
// A click in the middle of a control given in dialog units.
void ClickAt(i32 x, i32 y, i32 width, i32 height) {
    const i32 px = WndDialogUnitsX(x + width / 2), py = WndDialogUnitsY(y + height / 2);
    WndScriptPush(WndRecButton(px, py, 0, true));
    WndScriptPush(WndRecButton(px, py, 0, false));
}
void ClickSend() {
    ClickAt(212, 49, 120, 14);
}
void ClickDetails() {
    ClickAt(10, 49, 66, 14);
}
void Type(const std::string& text) {
    for (char c : text)
        WndScriptPush(WndRecChar(u8(c)));
}
std::string ItemText(WndHandle dialog, u32 id) {
    char text[4096];
    WndGetItemText(dialog, id, text, sizeof(text));
    return text;
}
std::string Title(WndHandle window) {
    wchar title[256];
    const u32 n = WndGetTitle(window, title, 256);
    return WndWideToUtf8(title, n);
}

class ErrCrashDialog : public ErrDialog {
protected:
    void SetUp() override {
        ErrDialog::SetUp();
        WndResetForTests();
        WndKeyboardSetLayout("us", nullptr);
        Steps().clear();
    }
    void TearDown() override {
        WndScriptClear();
        WndResetForTests();
        Steps().clear();
        ErrDialog::TearDown();
    }
    // The next steps find the dialog here.
    void NoteDialog() {
        Step([this] {
            m_dialog = WndGetActive();
            ASSERT_TRUE(WndIsDialog(m_dialog));
        });
    }
    // Waits (really) for the send to end, then lets the dialog's timer see it.
    void SendEnds(Testing::CFakeClock& clock) {
        Step([&clock] {
            EXPECT_TRUE(Testing::WaitUntil([] { return ErrDialogSendEnded(); }));
            clock.AdvanceMs(50);
        });
    }
    // Reads the message box on screen, then closes it.
    void ReadBox(std::vector<std::string>* boxes) {
        Step([boxes] {
            WndHandle box = WndGetActive();
            boxes->push_back(Title(box) + "|" + ItemText(box, 1000));
        });
        WndScriptPush(WndRecClose());
    }
    void CloseDialog() {
        Step([this] { WndPostMessage(m_dialog, WM_CLOSE, 0, 0); });
    }
    WndHandle m_dialog = nullptr;
};

}  // namespace

TEST_F(ErrCrashDialog, SendingWithConsentMailsTheNotesAndShowsTheSuccessBox) {
    CMailPeer peer("selector");
    ASSERT_TRUE(peer.Started());
    ErrSetReportServer(peer.Server().c_str());
    Testing::CFakeClock clock;
    std::vector<std::string> boxes;
    NoteDialog();
    Step([this] {
        // What the player sees at first.
        EXPECT_EQ(Title(m_dialog), "Client");
        EXPECT_EQ(ItemText(m_dialog, 1), ErrGetText(ERR_TEXT_SEND));
        EXPECT_EQ(ItemText(m_dialog, 1000), ErrGetText(ERR_TEXT_MESSAGE));
        EXPECT_EQ(ItemText(m_dialog, 1006), ErrGetText(ERR_TEXT_DETAILS));
        EXPECT_FALSE(WndIsItemEnabled(m_dialog, 2));
        EXPECT_FALSE(WndIsItemVisible(m_dialog, 1003));
        EXPECT_TRUE(WndIsItemChecked(m_dialog, 1005));
        EXPECT_EQ(WndGetItemFocus(m_dialog), 1004u);
    });
    Type("It crashed when I opened the map.");
    ClickSend();
    Step([this] {
        // Sending: the countdown on the send button; the choices are gone.
        EXPECT_EQ(ItemText(m_dialog, 1), "Cancel send:60");
        EXPECT_FALSE(WndIsItemVisible(m_dialog, 1005));
        EXPECT_FALSE(WndIsItemVisible(m_dialog, 2));
        EXPECT_FALSE(WndIsItemEnabled(m_dialog, 1004));
    });
    SendEnds(clock);
    ReadBox(&boxes);
    ErrShowDialog("Client", &m_record, m_report);
    ASSERT_TRUE(peer.WaitForMail());
    EXPECT_THAT(peer.Data(), HasSubstr("It crashed when I opened the map."));
    EXPECT_THAT(peer.Data(), HasSubstr("the report"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], std::string("Client|") + ErrGetText(ERR_TEXT_SENT));
    EXPECT_EQ(WndScriptPending(), 0u);
    EXPECT_EQ(WndCountThreadWindows(), 0u);
}

TEST_F(ErrCrashDialog, AFailedSendShowsTheFailureBoxAndKeepsTheDialogOpen) {
    ErrSetReportServer(RefusingServer().c_str());
    Testing::CFakeClock clock;
    std::vector<std::string> boxes;
    NoteDialog();
    ClickSend();
    SendEnds(clock);
    ReadBox(&boxes);
    Step([this] {
        ASSERT_TRUE(WndIsDialog(m_dialog));
        EXPECT_FALSE(WndIsItemVisible(m_dialog, 1));
        EXPECT_FALSE(WndIsItemVisible(m_dialog, 2));
    });
    // A press that cannot reach the hidden button changes nothing; the close box ends it.
    ClickSend();
    CloseDialog();
    ErrShowDialog("Client", &m_record, m_report);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], std::string("Client|") + ErrGetText(ERR_TEXT_NOT_SENT));
    EXPECT_EQ(WndScriptPending(), 0u);
}

TEST_F(ErrCrashDialog, TheCountdownRunsOnTheClockAndASilentServerFailsAtTheDeadline) {
    CMailPeer peer("silent");
    ASSERT_TRUE(peer.Started());
    ErrSetReportServer(peer.Server().c_str());
    Testing::CFakeClock clock;
    std::vector<std::string> boxes;
    NoteDialog();
    ClickSend();
    Step([&clock] { clock.AdvanceMs(1000); });
    Step([this] { EXPECT_EQ(ItemText(m_dialog, 1), "Cancel send:59"); });
    Step([&clock] { clock.AdvanceMs(30000); });
    Step([this] {
        EXPECT_EQ(ItemText(m_dialog, 1), "Cancel send:29");
        EXPECT_TRUE(WndIsItemVisible(m_dialog, 1));
    });
    Step([&clock] { clock.AdvanceMs(29000); });
    ReadBox(&boxes);
    CloseDialog();
    ErrShowDialog("Client", &m_record, m_report);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], std::string("Client|") + ErrGetText(ERR_TEXT_NOT_SENT));
    EXPECT_EQ(peer.Data(), "");
}

TEST_F(ErrCrashDialog, ASecondPressEndsTheDialogAndCancelsTheSend) {
    CMailPeer peer("silent");
    ASSERT_TRUE(peer.Started());
    ErrSetReportServer(peer.Server().c_str());
    Testing::CFakeClock clock;
    ClickSend();
    ClickSend();
    // Returns without the 60 s passing: the send was stopped, not waited out.
    ErrShowDialog("Client", &m_record, m_report);
    EXPECT_EQ(WndScriptPending(), 0u);
    EXPECT_EQ(WndCountThreadWindows(), 0u);
    EXPECT_EQ(peer.Data(), "");
}

TEST_F(ErrCrashDialog, DetailsGrowTheDialogAndClosingSendsNothing) {
    CMailPeer peer("selector");
    ASSERT_TRUE(peer.Started());
    ErrSetReportServer(peer.Server().c_str());
    struct Geometry {
        i32 x, y;
        u32 width, height;
    } before{}, after{};
    NoteDialog();
    Step([this, &before] {
        WndGetPosition(m_dialog, &before.x, &before.y);
        WndGetClientSize(m_dialog, &before.width, &before.height);
    });
    ClickDetails();
    Step([this, &after] {
        WndGetPosition(m_dialog, &after.x, &after.y);
        WndGetClientSize(m_dialog, &after.width, &after.height);
        EXPECT_FALSE(WndIsItemVisible(m_dialog, 1006));
        EXPECT_TRUE(WndIsItemVisible(m_dialog, 1003));
        EXPECT_EQ(ItemText(m_dialog, 1003), "*--> Crash <--*\r\nthe report\r\n");
    });
    WndScriptPush(WndRecClose());
    ErrShowDialog("Client", &m_record, m_report);
    // The details box's bottom (121 + 126 units) against the notes box's (84 + 33).
    const i32 grow = WndDialogUnitsY(247) - WndDialogUnitsY(117);
    EXPECT_EQ(i32(after.height) - i32(before.height), grow);
    EXPECT_EQ(after.width, before.width);
    EXPECT_EQ(before.y - after.y, grow / 2);
    EXPECT_EQ(after.x, before.x);
    // Closed without a press: nothing left the machine.
    EXPECT_EQ(peer.FirstByte(), "");
    EXPECT_EQ(peer.Data(), "");
}

TEST_F(ErrCrashDialog, NotesAreCappedAt512Characters) {
    CMailPeer peer("selector");
    ASSERT_TRUE(peer.Started());
    ErrSetReportServer(peer.Server().c_str());
    Testing::CFakeClock clock;
    std::vector<std::string> boxes;
    NoteDialog();
    Type(std::string(600, 'n'));
    Step([this] { EXPECT_EQ(WndGetItemTextLength(m_dialog, 1004), ERR_NOTES_CHARS); });
    ClickSend();
    SendEnds(clock);
    ReadBox(&boxes);
    ErrShowDialog("Client", &m_record, m_report);
    ASSERT_TRUE(peer.WaitForMail());
    EXPECT_THAT(peer.Data(), HasSubstr(std::string(512, 'n')));
    EXPECT_THAT(peer.Data(), ::testing::Not(HasSubstr(std::string(513, 'n'))));
}

TEST_F(ErrCrashDialog, CompatibilityLayerSendsSilentlyThenTellsThePlayerByBoxes) {
    ErrSetReportServer(RefusingServer().c_str());
    ErrSetFlags(ERR_FLAG_COMPAT_LAYER);
    std::vector<std::string> boxes;
    ReadBox(&boxes);
    ReadBox(&boxes);
    ErrShowDialog("Client", &m_record, m_report);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], std::string("|y > 4 \r\n") + ErrGetText(ERR_TEXT_SENT_SILENTLY));
    EXPECT_EQ(boxes[1], std::string("|") + ErrGetText(ERR_TEXT_NOT_SENT));
    // Once per process.
    ErrShowDialog("Client", &m_record, m_report);
    EXPECT_EQ(WndCountThreadWindows(), 0u);
}

TEST_F(ErrCrashDialog, WithNothingToAnswerTheDialogEndsUnsent) {
    CMailPeer peer("selector");
    ASSERT_TRUE(peer.Started());
    ErrSetReportServer(peer.Server().c_str());
    Testing::CLogCapture log;
    ErrShowDialog("Client", &m_record, m_report);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "no input can answer \"Client\""));
    EXPECT_EQ(peer.Data(), "");
    EXPECT_EQ(WndCountThreadWindows(), 0u);
}
