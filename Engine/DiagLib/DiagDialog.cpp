// The diagnostic dialog: six group lines and one button, driven by the "Diag" thread's posts.
#include "Engine/DiagLib/DiagLib.h"

#include "Core/Basics/Assert.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Path.h"
#include "Core/Platform/Thread.h"
#include "Engine/DiagLib/DiagTests.h"
#include "Platform/Window/Window.h"
#include "Services/Url/Url.h"

namespace {

enum : u32 {
    DIAG_MSG_END = 0x8000,
    DIAG_MSG_STATUS = 0x8001,
    DIAG_MSG_STATE = 0x8002,
};
enum : u32 {
    STATE_RUNNING = 0,
    STATE_CANCELING = 1,
    STATE_DONE = 2,
};
constexpr u32 BUTTON_ID = IDCANCEL;
constexpr u32 NAME_ID = 2000;
constexpr u32 STATUS_ID = 3000;

class CDialogUi final : public IDiagUi {
public:
    void GroupStatus(u32 group, bool complete) override {
        WndPostMessage(dialog, DIAG_MSG_STATUS, group, complete ? 1 : 0);
    }
    void RunEnded(bool complete) override {
        if (complete)
            WndPostMessage(dialog, DIAG_MSG_STATE, STATE_DONE, 0);
        else
            WndPostMessage(dialog, DIAG_MSG_END, 0, 0);
    }
    WndHandle dialog{};
};

struct DiagDialogRun {
    DiagContext context;
    CDialogUi ui;
    std::vector<std::unique_ptr<CDiagTest>> tests;
    std::string logPath;
    CThread* thread = nullptr;
    u32 state = STATE_RUNNING;
};

u32 DiagThreadProc(IThreadContext*, void* param) {
    auto* run = static_cast<DiagDialogRun*>(param);
    DiagRunTests(&run->context, run->tests, run->logPath.c_str());
    return 0;
}

void ShowState(WndHandle dialog, u32 state) {
    switch (state) {
    case STATE_RUNNING:
        WndSetItemText(dialog, BUTTON_ID, "&Cancel");
        WndEnableItem(dialog, BUTTON_ID, true);
        WndSetItemFocus(dialog, BUTTON_ID);
        break;
    case STATE_CANCELING:
        WndSetItemText(dialog, BUTTON_ID, "Canceling");
        WndEnableItem(dialog, BUTTON_ID, false);
        break;
    default:
        ASSERT_UNREACHABLE_SWITCH(state);
        [[fallthrough]];
    case STATE_DONE:
        WndSetItemText(dialog, BUTTON_ID, "&View results");
        WndEnableItem(dialog, BUTTON_ID, true);
        WndSetItemFocus(dialog, BUTTON_ID);
        break;
    }
}

i64 DiagDialogProc(WndHandle dialog, u32 message, u64 wParam, i64 lParam) {
    auto* run = static_cast<DiagDialogRun*>(WndDialogGetData(dialog));
    switch (message) {
    case WM_INITDIALOG: {
        run = reinterpret_cast<DiagDialogRun*>(lParam);
        WndDialogSetData(dialog, run);
        run->ui.dialog = dialog;
        run->context.ui = &run->ui;
        ShowState(dialog, STATE_RUNNING);
        if (!ThreadCreate(DiagThreadProc, run, u"Diag", &run->thread)) {
            LogWrite(LOG_ERROR, "Diag: the test thread could not start");
            run->thread = nullptr;
            WndPostMessage(dialog, DIAG_MSG_END, 0, 0);
        }
        return 0;
    }
    case WM_COMMAND:
        if (wParam != BUTTON_ID || !run)
            return 0;
        if (run->state == STATE_RUNNING) {
            run->context.signals.Cancel();
            run->state = STATE_CANCELING;
            ShowState(dialog, run->state);
        } else if (run->state == STATE_DONE) {
            WndEndDialog(dialog, 1);
        }
        return 1;
    case DIAG_MSG_END:
        WndEndDialog(dialog, 0);
        return 1;
    case DIAG_MSG_STATUS:
        WndSetItemText(dialog, STATUS_ID + u32(wParam), lParam == 1 ? "Complete" : "Testing...");
        return 1;
    case DIAG_MSG_STATE:
        if (run) {
            run->state = u32(wParam);
            ShowState(dialog, run->state);
        }
        return 1;
    case WM_DESTROY:
        if (run && run->thread) {
            run->context.signals.Cancel();
            run->thread->StopAndJoin();
            run->thread->Release();
            run->thread = nullptr;
        }
        return 0;
    default:
        return 0;
    }
}

}  // namespace

i64 DiagRunTestsInDialog(const wchar* title, const wchar* logPath,
                         std::vector<std::unique_ptr<CDiagTest>> tests) {
    static WndControlTemplate controls[1 + 2 * DIAG_GROUPS];
    controls[0] = {BUTTON_ID, WND_CONTROL_DEFAULT_BUTTON, WND_CONTROL_TAB_STOP, 70, 80, 50, 12,
                   "&Cancel"};
    for (u32 g = 0; g < DIAG_GROUPS; ++g) {
        const i32 y = i32(10 + 10 * g);
        controls[1 + g] = {NAME_ID + g, WND_CONTROL_STATIC, 0, 10, y, 130, 8, DiagGroupName(g)};
        controls[1 + DIAG_GROUPS + g] = {STATUS_ID + g, WND_CONTROL_STATIC, 0, 140, y, 170, 8, ""};
    }
    const WndDialogTemplate dialogTemplate{title, 190, 100, controls, 1 + 2 * DIAG_GROUPS};

    auto run = std::make_unique<DiagDialogRun>();
    run->tests = std::move(tests);
    char posix[4096];
    if (logPath && PosixPathFromSystem(logPath, posix, sizeof(posix)))
        run->logPath = posix;
    WndHandle active = WndGetActive();
    const i64 result = WndDialogBox(dialogTemplate, DiagDialogProc, reinterpret_cast<i64>(run.get()));
    if (result == 1) {
        if (active)
            WndMinimize(active);
        if (logPath)
            UrlOpenW(logPath);
    }
    return result;
}

i64 DiagRun(const wchar* title, const wchar* logPath, const DiagSettings& settings) {
    return DiagRunTestsInDialog(title, logPath, DiagBuildTests(settings));
}
