// Game/Launcher/LauncherDialogs.h
// The download splash and the launcher page as software-drawn dialogs, used by the stand-in
// launcher. Both belong to the thread that made them (the client context thread) and are pumped
// without waiting, so a headless run never blocks on them.
#pragma once

#include "Core/Basics/Types.h"
#include "Engine/Dialog/Dialog.h"

struct PatchProgress;

constexpr u32 SPLASH_WIDTH = 512;
constexpr u32 SPLASH_HEIGHT = 360;
constexpr u32 SPLASH_ID_STAGE = 10;
constexpr u32 SPLASH_ID_PROGRESS = 11;
constexpr u32 SPLASH_ID_BYTES = 12;
constexpr u32 SPLASH_ID_CANCEL = 2;
constexpr u32 PAGE_ID_CONTINUE = 1;

class CSplashDialog final : public CDialogDialog {
public:
    CSplashDialog();
    void OnCommand(u32 id) override;
    void SetStage(u32 stage);
    void SetProgress(const PatchProgress& progress);
    void ShowError(u32 code);
    // The progress bar's value (of CDialogProgress::FULL).
    u32 ProgressValue();
    bool m_cancelled = false;
};

class CLauncherPage final : public CDialogDialog {
public:
    CLauncherPage();
    void OnCommand(u32 id) override;
    bool m_continued = false;
};

// Handles the messages waiting for this thread's windows; never waits.
void LauncherPumpDialogs();
// The stage's line of the splash.
const char* LauncherStageText(u32 stage);

// The stand-in launcher's open dialogs (null when none).
CSplashDialog* LauncherStandInSplash();
CLauncherPage* LauncherStandInPage();
