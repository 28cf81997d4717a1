// The crash dialog: the player reads what happened, may add notes and sends the report, or not.
// Without a press of the send button (or a silent-send flag) nothing leaves the machine.
#include "Core/Basics/Str.h"
#include "Core/Platform/Clock.h"
#include "Core/Platform/Time.h"
#include "Engine/Error/Err.h"
#include "Platform/Window/Window.h"

#include <atomic>
#include <unistd.h>

namespace {

enum : u32 {
    ID_SEND = 1,
    ID_DONT_SEND = 2,
    ID_MESSAGE = 1000,
    ID_ASSISTANCE = 1001,
    ID_NOTES_LABEL = 1002,
    ID_DETAILS_BOX = 1003,
    ID_NOTES = 1004,
    ID_INCLUDE_EMAIL = 1005,
    ID_DETAILS = 1006,
};
constexpr u64 SEND_TIMER = 1;
constexpr u32 SEND_TIMER_MS = 50;
constexpr u32 NOTES_BYTES = ERR_NOTES_CHARS * 3;

struct DialogState {
    u32 sendAttempts = 0;
    ReportSendHandle send = nullptr;
    bool sending = false;  // the send handle is live
    u32 deadline = 0;
    i32 lastShown = -1;
    IErrorInfo* record = nullptr;
    CDebugReport* report = nullptr;
    const char* caption = "";
};

// 420 x 122 dialog units; the details box lies below the bottom edge until it is shown.
const WndControlTemplate s_controls[] = {
    {ID_MESSAGE, WND_CONTROL_STATIC, 0, 10, 3, 399, 24, nullptr},
    {ID_ASSISTANCE, WND_CONTROL_STATIC, 0, 10, 30, 399, 16, nullptr},
    {ID_DETAILS, WND_CONTROL_BUTTON, WND_CONTROL_TAB_STOP, 10, 49, 66, 14, nullptr},
    {ID_SEND, WND_CONTROL_DEFAULT_BUTTON, WND_CONTROL_TAB_STOP, 212, 49, 120, 14, nullptr},
    {ID_DONT_SEND, WND_CONTROL_BUTTON, WND_CONTROL_TAB_STOP | WND_CONTROL_DISABLED, 339, 49, 70, 14,
     nullptr},
    {ID_INCLUDE_EMAIL, WND_CONTROL_CHECK_BOX, WND_CONTROL_TAB_STOP | WND_CONTROL_CHECKED, 212, 64, 185,
     10, nullptr},
    {ID_NOTES_LABEL, WND_CONTROL_STATIC, 0, 10, 73, 399, 8, nullptr},
    {ID_NOTES, WND_CONTROL_EDIT,
     WND_CONTROL_MULTI_LINE | WND_CONTROL_WANT_RETURN | WND_CONTROL_TAB_STOP, 10, 84, 399, 33,
     nullptr},
    {ID_DETAILS_BOX, WND_CONTROL_EDIT,
     WND_CONTROL_MULTI_LINE | WND_CONTROL_READ_ONLY | WND_CONTROL_TAB_STOP | WND_CONTROL_FIXED_PITCH,
     10, 121, 399, 126, nullptr},
};
static_assert(sizeof(s_controls) / sizeof(s_controls[0]) == 9, "the dialog has nine controls");

std::u16string WideOf(const char* text) {
    TArray<wchar> wide;
    WndUtf8ToWide(reinterpret_cast<const u8*>(text), StrLen(text), &wide);
    return std::u16string(wide.Ptr(), wide.Count());
}

void ShowRemaining(WndHandle dialog, i32 seconds) {
    char text[128];
    StrPrintf(text, sizeof(text), ErrGetText(ERR_TEXT_CANCEL_SEND), u32(seconds < 0 ? 0 : seconds));
    WndSetItemText(dialog, ID_SEND, text);
}

// Only the first call starts a send; later ones answer false.
bool StartSending(WndHandle dialog, DialogState* state) {
    if (state->sendAttempts > 0)
        return false;
    if (state->sending) {
        ReportSendCancel(state->send);
        state->sending = false;
    }
    ++state->sendAttempts;
    WndSetTimer(dialog, SEND_TIMER, SEND_TIMER_MS);
    WndShowItem(dialog, ID_INCLUDE_EMAIL, false);
    WndShowItem(dialog, ID_DONT_SEND, false);
    const bool includeReply = WndIsItemChecked(dialog, ID_INCLUDE_EMAIL);
    WndEnableItem(dialog, ID_INCLUDE_EMAIL, false);
    // The box holds at most 512 characters; their UTF-8 fits 1,536 bytes.
    char notes[NOTES_BYTES + 1];
    WndGetItemText(dialog, ID_NOTES, notes, sizeof(notes));
    WndEnableItem(dialog, ID_NOTES, false);
    state->send = ReportSendStart(ErrGetReportServer(), state->record, state->report, notes, false,
                                  includeReply);
    state->sending = state->send != nullptr;
    state->deadline = TimeGetTime() + ERR_SEND_TIME_LIMIT_MS;
    state->lastShown = i32(ERR_SEND_TIME_LIMIT_MS / 1000);
    ShowRemaining(dialog, state->lastShown);
    return true;
}

void SendTimerStep(WndHandle dialog, DialogState* state) {
    const i32 left = TimeTickDiff(state->deadline, TimeGetTime());
    const i32 seconds = left / 1000;
    if (seconds != state->lastShown) {
        state->lastShown = seconds;
        ShowRemaining(dialog, seconds);
    }
    u32 result = REPORT_SEND_FAILED;
    const bool finished = !state->sending || ReportSendPoll(state->send, &result);
    if (finished && state->sending) {
        ReportSendFinish(state->send);
        state->sending = false;
        state->send = nullptr;
    }
    if (finished && result == REPORT_SEND_DELIVERED) {
        WndKillTimer(dialog, SEND_TIMER);
        WndShowItem(dialog, ID_SEND, false);
        WndMessageBox(dialog, ErrGetText(ERR_TEXT_SENT), state->caption);
        WndEndDialog(dialog, 0);
    } else if (finished || left <= 0) {
        StartSending(dialog, state);  // refused: one attempt per dialog
        WndKillTimer(dialog, SEND_TIMER);
        WndShowItem(dialog, ID_SEND, false);
        WndMessageBox(dialog, ErrGetText(ERR_TEXT_NOT_SENT), state->caption);
    }
}

void ShowDetails(WndHandle dialog) {
    WndRect details, notes;
    if (!WndGetItemScreenRect(dialog, ID_DETAILS_BOX, &details) ||
        !WndGetItemScreenRect(dialog, ID_NOTES, &notes))
        return;
    const i32 grow = details.bottom - notes.bottom;
    u32 width = 0, height = 0;
    i32 x = 0, y = 0;
    WndGetClientSize(dialog, &width, &height);
    WndGetPosition(dialog, &x, &y);
    // Half of it upwards, half downwards; the width stays.
    WndMove(dialog, x, y - grow / 2);
    WndSetClientSize(dialog, width, u32(i32(height) + grow));
    WndShowItem(dialog, ID_DETAILS, false);
    WndShowItem(dialog, ID_DETAILS_BOX, true);
}

i64 CrashDialogProc(WndHandle dialog, u32 message, u64 wParam, i64 lParam) {
    auto* state = static_cast<DialogState*>(WndDialogGetData(dialog));
    switch (message) {
    case WM_INITDIALOG: {
        state = reinterpret_cast<DialogState*>(lParam);
        WndDialogSetData(dialog, state);
        WndSetTitle(dialog, WideOf(state->caption).c_str());
        WndSetItemText(dialog, ID_DETAILS_BOX, DebugReportGetText(state->report));
        WndLimitItemText(dialog, ID_NOTES, ERR_NOTES_CHARS);
        static const u32 texts[][2] = {
            {ID_SEND, ERR_TEXT_SEND},
            {ID_DONT_SEND, ERR_TEXT_DONT_SEND},
            {ID_MESSAGE, ERR_TEXT_MESSAGE},
            {ID_ASSISTANCE, ERR_TEXT_ASSISTANCE},
            {ID_NOTES_LABEL, ERR_TEXT_NOTES_LABEL},
            {ID_INCLUDE_EMAIL, ERR_TEXT_INCLUDE_EMAIL},
            {ID_DETAILS, ERR_TEXT_DETAILS},
        };
        for (const auto& t : texts)
            WndSetItemText(dialog, t[0], ErrGetText(t[1]));
        WndShowItem(dialog, ID_DETAILS_BOX, false);
        WndCheckItem(dialog, ID_INCLUDE_EMAIL, true);
        WndSetItemFocus(dialog, ID_NOTES);
        return 1;
    }
    case WM_COMMAND:
        if (!state)
            return 0;
        switch (wParam) {
        case ID_SEND:
            // A second press while the countdown runs ends the dialog, which cancels the send.
            if (state->sending)
                WndEndDialog(dialog, 0);
            else
                StartSending(dialog, state);
            return 1;
        case ID_DONT_SEND:
            WndEndDialog(dialog, 0);
            return 1;
        case ID_DETAILS:
            ShowDetails(dialog);
            return 1;
        default:
            return 0;
        }
    case WM_CLOSE:
        WndEndDialog(dialog, 0);
        return 1;
    case WM_TIMER:
        if (state && wParam == SEND_TIMER)
            SendTimerStep(dialog, state);
        return 1;
    case WM_DESTROY:
        if (state && state->sending) {
            ReportSendCancel(state->send);
            state->sending = false;
            state->send = nullptr;
        }
        return 1;
    default:
        return 0;
    }
}

// The silent send: no dialog; polled every 100 ms, given up after the time limit on the clock.
bool SendSilently(IErrorInfo* record, CDebugReport* report) {
    ReportSendHandle send = ReportSendStart(ErrGetReportServer(), record, report, "", false, true);
    const u64 start = ClockMonotonicNs();
    u32 result = REPORT_SEND_FAILED;
    for (;;) {
        if (ReportSendPoll(send, &result)) {
            ReportSendFinish(send);
            return result == REPORT_SEND_DELIVERED;
        }
        if (ClockMonotonicNs() - start >= u64(ERR_SEND_TIME_LIMIT_MS) * 1000000ull) {
            ReportSendCancel(send);
            return false;
        }
        // The send runs on its own thread: a short real nap, the limit on the clock hook.
        usleep(10000);
    }
}

std::atomic<bool> s_compatBoxShown{false};
// The dialog on screen, for the test seam.
DialogState* s_current = nullptr;

}  // namespace

void ErrShowDialog(const char* caption, IErrorInfo* record, CDebugReport* report) {
    u32 flags = ErrGetFlags();
    // The player knows the cause already: nothing is shown or sent.
    if ((flags & ERR_FLAG_NO_REPORT) || !report)
        return;
    WndShowCursor(true);
    if (flags & ERR_FLAG_COMPAT_LAYER)
        flags |= ERR_FLAG_SILENT_SEND;
    bool sent = false;
    if (flags & ERR_FLAG_SILENT_SEND) {
        sent = SendSilently(record, report);
    } else {
        DialogState state;
        state.record = record;
        state.report = report;
        state.caption = caption ? caption : "";
        const std::u16string title = WideOf(state.caption);
        const WndDialogTemplate dialog{title.c_str(), 420, 122, s_controls,
                                       u32(sizeof(s_controls) / sizeof(s_controls[0]))};
        s_current = &state;
        WndDialogBox(dialog, CrashDialogProc, i64(reinterpret_cast<intptr_t>(&state)));
        s_current = nullptr;
        if (state.sending)
            ReportSendCancel(state.send);
    }
    if ((flags & ERR_FLAG_COMPAT_LAYER) && !s_compatBoxShown.exchange(true)) {
        char text[512];
        if (record && record->GetType() == ERROR_TYPE_EXCEPTION) {
            const ErrorExceptionPointers* pointers = record->GetExceptionPointers();
            const u32 code = pointers && pointers->record ? pointers->record->code : 0xFFFFFFFFu;
            StrPrintf(text, sizeof(text), "%s: %08x\r\n%s", record->GetMessage(), code,
                      ErrGetText(ERR_TEXT_SENT_SILENTLY));
        } else {
            StrPrintf(text, sizeof(text), "%s \r\n%s", record ? record->GetMessage() : "",
                      ErrGetText(ERR_TEXT_SENT_SILENTLY));
        }
        WndMessageBox(nullptr, text, "");
        if (!sent)
            WndMessageBox(nullptr, ErrGetText(ERR_TEXT_NOT_SENT), "");
    }
}

// Declared for the tests in Testing/ErrTesting.h.
bool ErrDialogSendEnded();
void ErrDialogResetForTests();

void ErrDialogResetForTests() {
    s_compatBoxShown.store(false);
}

bool ErrDialogSendEnded() {
    u32 result = 0;
    return !s_current || !s_current->sending || ReportSendPoll(s_current->send, &result);
}
