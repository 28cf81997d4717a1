// Game/Launcher/LauncherDialogs.cpp
#include "Game/Launcher/LauncherDialogs.h"

#include "Game/Launcher/Launcher.h"

#include <cstdio>

namespace {

constexpr u32 SPLASH_TEXT = 0xFFFFFFFF;
constexpr u32 SPLASH_SHADE = 0xA0000000;
constexpr u32 SPLASH_BAR = 0xFF3C8CDC;
constexpr u32 SPLASH_ERROR = 0xFFFF5040;
constexpr u32 PAGE_WIDTH = 400;
constexpr u32 PAGE_HEIGHT = 160;

// A window pump handles one message per call; a bound keeps a flood of input from holding a frame.
constexpr u32 PUMP_MESSAGES_PER_FRAME = 64;

}  // namespace

const char* LauncherStageText(u32 stage) {
    switch (stage) {
    case 2: return "Checking the program for updates...";
    case 3: return "Verifying the game files...";
    case 5: return "Checking the game data for updates...";
    case 6: return "Downloading the game data...";
    case 7: return "Starting the game...";
    default: return "Preparing...";
    }
}

CSplashDialog::CSplashDialog() : CDialogDialog(u"Ov2", {SPLASH_WIDTH, SPLASH_HEIGHT}, true, nullptr) {
    AddControl(new CDialogFill(0, {0, 0, i32(SPLASH_WIDTH), i32(SPLASH_HEIGHT)}, 0xFF102030));
    AddControl(new CDialogImage(0, {0, 0, i32(SPLASH_WIDTH), i32(SPLASH_HEIGHT)},
                                *DialogGetBackgroundImage()));
    AddControl(new CDialogFill(0, {0, 250, i32(SPLASH_WIDTH), i32(SPLASH_HEIGHT)}, SPLASH_SHADE));
    AddControl(new CDialogLabel(SPLASH_ID_STAGE, {24, 262, 488, 282}, SPLASH_TEXT, DIALOG_TEXT_BOLD,
                                LauncherStageText(0)));
    AddControl(new CDialogFrame(0, {23, 289, 489, 307}, SPLASH_TEXT));
    AddControl(new CDialogProgress(SPLASH_ID_PROGRESS, {24, 290, 488, 306}, SPLASH_BAR, 0));
    AddControl(new CDialogLabel(SPLASH_ID_BYTES, {24, 316, 380, 336}, SPLASH_TEXT, 0, ""));
    AddControl(new CDialogButton(SPLASH_ID_CANCEL, {404, 318, 488, 344}, DIALOG_BIT_DEFAULT_BUTTON,
                                 0xFFECE9D8, 0xFF000000, DIALOG_TEXT_CENTER | DIALOG_TEXT_VCENTER,
                                 "Cancel"));
    MoveFocus(FOCUS_STAY);
}

void CSplashDialog::OnCommand(u32 id) {
    if (id == SPLASH_ID_CANCEL) {
        m_cancelled = true;
        WindowDestroy(this);
    }
}

void CSplashDialog::SetStage(u32 stage) {
    SetControlText(SPLASH_ID_STAGE, LauncherStageText(stage));
}

void CSplashDialog::SetProgress(const PatchProgress& progress) {
    // count1 of count2 done; no count yet is an empty bar.
    u32 value = 0;
    if (progress.count2)
        value = u32(u64(progress.count1 < progress.count2 ? progress.count1 : progress.count2) *
                    CDialogProgress::FULL / progress.count2);
    auto* bar = static_cast<CDialogProgress*>(FindControl(SPLASH_ID_PROGRESS));
    if (bar->m_value != value) {
        bar->m_value = value;
        MarkDirty();
    }
    char text[64] = "";
    if (progress.bytes)
        std::snprintf(text, sizeof(text), "%llu KiB received",
                      static_cast<unsigned long long>(progress.bytes / 1024));
    SetControlText(SPLASH_ID_BYTES, text);
}

void CSplashDialog::ShowError(u32 code) {
    char text[96];
    std::snprintf(text, sizeof(text), "The update failed (error %u).", code);
    auto* label = static_cast<CDialogLabel*>(FindControl(SPLASH_ID_STAGE));
    label->m_colour = SPLASH_ERROR;
    SetControlText(SPLASH_ID_STAGE, text);
}

u32 CSplashDialog::ProgressValue() {
    return static_cast<CDialogProgress*>(FindControl(SPLASH_ID_PROGRESS))->m_value;
}

CLauncherPage::CLauncherPage()
    : CDialogDialog(u"Ov2 Launcher", {PAGE_WIDTH, PAGE_HEIGHT}, true, nullptr) {
    AddControl(new CDialogFill(0, {0, 0, i32(PAGE_WIDTH), i32(PAGE_HEIGHT)}, MESSAGE_BOX_BACKGROUND));
    AddControl(new CDialogLabel(0, {16, 16, 384, 96}, MESSAGE_BOX_TEXT, DIALOG_TEXT_LINES,
                                "The game is up to date."));
    AddControl(new CDialogButton(PAGE_ID_CONTINUE, {296, 120, 384, 146}, DIALOG_BIT_DEFAULT_BUTTON,
                                 MESSAGE_BOX_BACKGROUND, MESSAGE_BOX_TEXT,
                                 DIALOG_TEXT_CENTER | DIALOG_TEXT_VCENTER, "Continue"));
    MoveFocus(FOCUS_STAY);
}

void CLauncherPage::OnCommand(u32 id) {
    if (id == PAGE_ID_CONTINUE)
        m_continued = true;
}

void LauncherPumpDialogs() {
    for (u32 i = 0; i < PUMP_MESSAGES_PER_FRAME; ++i) {
        if (!WindowPumpMessages(0))
            break;
    }
}
