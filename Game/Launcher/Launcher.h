// Game/Launcher/Launcher.h
// What the client's start-up and its patch state machine ask of the launcher, patcher and
// installer: the patcher objects, the download splash, the launcher page and the install checks.
//
// All of it goes through one ILauncher installed at start-up. Until the launcher subsystem
// exists the installed default is a stand-in that logs each call: checks pass, patchers run a
// few polls with progress and finish, the verify counts 0, the splash and the page are the
// software dialogs' message boxes (the page answers "continue"). Tests install scripted fakes.
//
// Threads: the client context thread (the state machine), the first thread (start-up checks).
// Ownership: a patcher belongs to its creator until its Delete.
#pragma once

#include "Core/Basics/Types.h"

struct WndObject;

struct PatchProgress {
    u64 bytes;
    u32 count1;
    u32 count2;
};

// Patcher status: below PATCH_DONE the patcher still runs.
constexpr u32 PATCH_DONE = 3;
constexpr u32 PATCH_FAILED = 4;

// A patcher object, polled each frame. The executable patcher also answers the last two.
class IPatcher {
public:
    virtual void Delete() = 0;
    virtual void Cancel() = 0;
    virtual u32 Status() = 0;
    virtual u32 ErrorCode() = 0;
    virtual void Progress(PatchProgress* progress) = 0;
    virtual void ManifestInfo(u32* build, u32* id) {
        *build = 0;
        *id = 0;
    }
    virtual bool MustEnd() { return false; }

protected:
    ~IPatcher() = default;
};

using PatchErrorHandler = void (*)(u32 error, u32 detail);

// Splash answers of Update.
constexpr u32 SPLASH_CLOSED = 2;
constexpr u32 SPLASH_OPEN = 3;

// Launcher page install choices.
enum : u32 {
    INSTALL_CHOICE_CLOSE = 1,
    INSTALL_CHOICE_RELAUNCH = 2,
    INSTALL_CHOICE_UNINSTALL = 3,
};

constexpr u32 ROOT_MANIFEST_ID = 4101;

class ILauncher {
public:
    // Patchers.
    virtual IPatcher* ApExeCreate(PatchErrorHandler onError, u32 exclusive) = 0;
    virtual IPatcher* ApManifestCreate(u32 rootId, u32 build, u32 id) = 0;
    virtual IPatcher* ApArchiveCreate(const u32* manifestIds, u32 count) = 0;
    virtual IPatcher* ApAnalyzerCreate(const wchar* folder, u32 full) = 0;
    virtual IPatcher* ApArchiveFinishCreate() = 0;
    virtual IPatcher* ApVerifyCreate(const wchar* logPath, u32 repair) = 0;
    virtual void ApVerifyGetCounters(u32* first, u32* second) = 0;
    // 0 nothing to show, 1-5 known errors, other values unknown.
    virtual u32 PatchErrorCode(u32 error, u32 detail) = 0;

    // The download splash.
    virtual void SplashCreate() = 0;
    virtual u32 SplashUpdate(const PatchProgress& progress) = 0;
    virtual void SplashSetStage(u32 stage) = 0;
    virtual void SplashShowError(u32 code) = 0;
    virtual void SplashRun() = 0;
    virtual bool SplashIsDone() = 0;
    virtual void SplashDestroy() = 0;
    // A modal message of embedded text id with its argument, shown until closed.
    virtual void SplashMessage(u32 textId, u32 argument) = 0;
    // The splash's window while it is open (the client's window until the game view has one).
    virtual WndObject* SplashWindow() { return nullptr; }

    // The launcher page.
    virtual bool PageCreate() = 0;
    virtual void PageDestroy() = 0;
    virtual void PageConnectionIssue(u32 shown) = 0;
    virtual u32 PageUninstall() = 0;
    virtual void PageInstallFailed() = 0;
    virtual u32 PageInstallChoice() = 0;
    virtual void PageLowDiskSpace(double megabytes) = 0;

    // Installation.
    virtual u32 InstallCheck(u32 uninstall, u32 dvdInstall) = 0;  // non-zero: end
    virtual u32 InstallParentalControlCheck() = 0;               // zero: end
    virtual u32 PatchSelfCheck() = 0;                            // zero: end
    virtual u32 InstanceCheck() = 0;                             // non-zero: end
    virtual u32 InstallIsElevated() = 0;
    virtual u32 InstallIsInstalled() = 0;
    virtual u32 InstallFolderPresent() = 0;
    virtual void InstallSetTerritory(u32 territory) = 0;
    // The installer's 31 texts, the installation's GUID and the "allowinstall" switch.
    virtual void InstallSetStrings(const wchar* const* strings, const wchar* guid,
                                   u32 allowInstall) = 0;

    // The asset downloader's connection state.
    virtual u32 DownloaderHasConnectionIssues() = 0;

protected:
    ~ILauncher() = default;
};

// The title whose single-instance lock the client holds and whose window a second client brings
// to the front: "OV_INSTANCE_TITLE" when set (runs of several builds on one machine keep apart),
// else "Ov2".
const char* LauncherInstanceTitle();

// The installed launcher (the logging stand-in until another is installed).
ILauncher* LauncherGet();
// Installs one (null: the stand-in again). Before the start-up, or in tests.
void LauncherSet(ILauncher* launcher);
// Whether the stand-in's executable, root manifest, archive and completion patchers are the real
// asset patcher tasks (patching from the content servers) rather than logging stand-ins. The
// start-up sets it unless "nopatch" or "shareArchive" is given; off by default.
void LauncherUseAssetPatcher(bool use);
