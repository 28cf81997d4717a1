// Game/Launcher/LauncherStandIn.cpp
// The logging stand-in of the launcher subsystem: every check passes, every patcher runs a few
// polls with progress and finishes, the splash and the page answer as a player who lets the
// launcher go on would. The splash and the page are real dialogs; the splash is written as a PNG
// to the path in "OV_SPLASH_PNG" (when set) just before it goes.
#include "Game/Launcher/Launcher.h"

#include "Core/Platform/Env.h"
#include "Core/Platform/Log.h"
#include "Engine/SystemInfo/SystemInfo.h"
#include "Game/Launcher/LauncherDialogs.h"
#include "Platform/Window/Window.h"
#include "Services/Archive3/Archive.h"
#include "Services/Archive3/MultiArchive.h"
#include "Services/Asset/AssetDownload.h"
#include "Services/AssetPatcher/AssetPatcher.h"

#include <string>

namespace {

constexpr u32 STAND_IN_POLLS = 3;

class CStandInPatcher final : public IPatcher {
public:
    CStandInPatcher(const char* name, bool exe) : m_name(name), m_exe(exe) {
        LogWrite(LOG_DEBUG, "Launcher stand-in: %s started", m_name);
    }
    void Delete() override { delete this; }
    void Cancel() override {
        LogWrite(LOG_DEBUG, "Launcher stand-in: %s cancelled", m_name);
        m_cancelled = true;
    }
    u32 Status() override { return m_polls >= STAND_IN_POLLS || m_cancelled ? PATCH_DONE : 1; }
    u32 ErrorCode() override { return 0; }
    void Progress(PatchProgress* progress) override {
        if (m_polls < STAND_IN_POLLS)
            ++m_polls;
        progress->bytes = u64(m_polls) * 4096;
        progress->count1 = 0;
        progress->count2 = m_polls;
    }
    void ManifestInfo(u32* build, u32* id) override {
        // The executable is current: the root manifest as it stands.
        *build = m_exe ? MultiManifestGetBuild() : 0;
        *id = m_exe ? ROOT_MANIFEST_ID : 0;
    }
    bool MustEnd() override { return false; }

private:
    ~CStandInPatcher() = default;
    const char* m_name;
    bool m_exe;
    bool m_cancelled = false;
    u32 m_polls = 0;
};

// An asset patcher task in the state machine's polled form.
class CTaskPatcher final : public IPatcher {
public:
    CTaskPatcher(IAssetPatcher* task, IExePatcher* exe, const char* name)
        : m_task(task), m_exe(exe), m_name(name) {}
    void Delete() override {
        delete m_task;
        delete this;
    }
    void Cancel() override { m_task->RequestExit(); }
    u32 Status() override {
        const u32 state = m_task->GetState();
        if (state < AP_STATE_DONE)
            return 1;
        if (!m_ended) {
            m_ended = true;
            ApProgress p;
            m_task->GetProgress(&p, nullptr);
            LogWrite(LOG_DEBUG, "%s ended in state %u (error %u): %u of %u files, %llu bytes", m_name,
                     state, m_task->GetError(), p.filesDone, p.filesTotal,
                     static_cast<unsigned long long>(p.bytes));
        }
        return state == AP_STATE_FAILED ? PATCH_FAILED : PATCH_DONE;
    }
    u32 ErrorCode() override { return m_task->GetError(); }
    void Progress(PatchProgress* progress) override {
        ApProgress p;
        m_task->GetProgress(&p, nullptr);
        progress->bytes = p.bytes;
        progress->count1 = p.filesDone;
        progress->count2 = p.filesTotal;
    }
    // The root manifest task takes these as the root's file id and size.
    void ManifestInfo(u32* build, u32* id) override {
        *build = 0;
        *id = 0;
        if (m_exe)
            m_exe->GetManifestFile(build, id);
    }
    bool MustEnd() override { return m_exe && m_exe->IsExitRequired(); }

private:
    ~CTaskPatcher() = default;
    IAssetPatcher* m_task;
    IExePatcher* m_exe;
    const char* m_name;
    bool m_ended = false;
};

bool s_useAssetPatcher = false;
PatchErrorHandler s_exeErrorHandler = nullptr;

// The self-update's stand-in: records the new executable; nothing is written or started.
void SelfUpdateStandIn(const u8* data, u32 bytes) {
    (void)data;
    LogWrite(LOG_DEBUG, "Launcher stand-in: self-update with a new executable of %u bytes "
                        "(not written, not started)", bytes);
}

class CStandInLauncher final : public ILauncher {
public:
    IPatcher* ApExeCreate(PatchErrorHandler onError, u32 exclusive) override {
        LogWrite(LOG_DEBUG, "Launcher stand-in: executable patcher (exclusive %u)", exclusive);
        if (s_useAssetPatcher) {
            s_exeErrorHandler = onError;
            IExePatcher* task = PatchExeCreate(SelfUpdateStandIn, exclusive);
            return new CTaskPatcher(task, task, "PatchExeThread");
        }
        return new CStandInPatcher("executable patcher", true);
    }
    IPatcher* ApManifestCreate(u32 rootId, u32 build, u32 id) override {
        LogWrite(LOG_DEBUG, "Launcher stand-in: manifest patcher %u build %u id %u", rootId,
                 build, id);
        if (s_useAssetPatcher)
            return new CTaskPatcher(PatchManifestCreate(rootId, build, id), nullptr,
                                    "PatchManifestThread");
        return new CStandInPatcher("PatchManifestThread", false);
    }
    IPatcher* ApArchiveCreate(const u32* ids, u32 count) override {
        LogWrite(LOG_DEBUG, "Launcher stand-in: archive patcher over %u manifests", count);
        if (s_useAssetPatcher)
            return new CTaskPatcher(PatchArchiveCreate(ids, count, true), nullptr,
                                    "PatchArchiveThread");
        return new CStandInPatcher("PatchArchiveThread", false);
    }
    IPatcher* ApAnalyzerCreate(const wchar* folder, u32 full) override {
        LogWrite(LOG_DEBUG, "Launcher stand-in: analyzer (full %u)", full);
        if (s_useAssetPatcher)
            return new CTaskPatcher(PatchAnalyzerCreate(folder, full), nullptr, "PatchAnalyzer");
        return new CStandInPatcher("PatchAnalyzer", false);
    }
    IPatcher* ApArchiveFinishCreate() override {
        if (s_useAssetPatcher && !FileWritesDisallowed())
            return new CTaskPatcher(PatchTrimCreate(0), nullptr, "archive trim");
        return new CStandInPatcher("archive completion", false);
    }
    IPatcher* ApVerifyCreate(const wchar* logPath, u32 repair) override {
        LogWrite(LOG_DEBUG, u"Launcher: verify into %s (repair %u)", logPath, repair);
        if (!s_useAssetPatcher)
            return new CStandInPatcher("verify", false);
        CArchive* archive = MultiArchiveGetMain();
        IAssetPatcher* task = PatchVerifyCreate(archive, logPath, repair ? AP_VERIFY_REPAIR : 0);
        CRefCounted::Release(archive);  // the task holds its own reference
        return new CTaskPatcher(task, nullptr, "verify");
    }
    void ApVerifyGetCounters(u32* first, u32* second) override {
        PatchVerifyGetFailureCounts(first, second);
    }
    u32 PatchErrorCode(u32 error, u32) override { return error ? 100 + error : 0; }

    void SplashCreate() override {
        if (!m_splash)
            m_splash = new CSplashDialog;
        LogWrite(LOG_DEBUG, "Launcher stand-in: splash created");
    }
    u32 SplashUpdate(const PatchProgress& progress) override {
        if (!m_splash)
            return SPLASH_OPEN;
        if (WindowGetHandle(m_splash))
            m_splash->SetProgress(progress);
        LauncherPumpDialogs();
        return WindowGetHandle(m_splash) ? SPLASH_OPEN : SPLASH_CLOSED;
    }
    void SplashSetStage(u32 stage) override {
        LogWrite(LOG_DEBUG, "Launcher stand-in: splash stage %u", stage);
        if (m_splash)
            m_splash->SetStage(stage);
    }
    void SplashShowError(u32 code) override {
        LogWrite(LOG_ERROR, "Launcher stand-in: splash shows error %u", code);
        if (m_splash)
            m_splash->ShowError(code);
    }
    void SplashRun() override {}
    bool SplashIsDone() override { return true; }
    void SplashDestroy() override {
        if (!m_splash)
            return;
        SaveSnapshot();
        WindowDestroy(m_splash);
        DeleteOwned(&m_splash);
        LogWrite(LOG_DEBUG, "Launcher stand-in: splash destroyed");
    }
    void SplashMessage(u32 textId, u32 argument) override {
        LogWrite(LOG_ERROR, "Launcher stand-in: message %u (%u)", textId, argument);
    }
    WndObject* SplashWindow() override { return m_splash ? WindowGetHandle(m_splash) : nullptr; }

    bool PageCreate() override {
        if (!m_page)
            m_page = new CLauncherPage;
        LogWrite(LOG_DEBUG, "Launcher stand-in: launcher page created");
        return true;
    }
    void PageDestroy() override {
        if (!m_page)
            return;
        WindowDestroy(m_page);
        DeleteOwned(&m_page);
        LogWrite(LOG_DEBUG, "Launcher stand-in: launcher page destroyed");
    }
    void PageConnectionIssue(u32) override {}
    u32 PageUninstall() override { return 0; }
    void PageInstallFailed() override {}
    u32 PageInstallChoice() override { return 0; }  // continue
    void PageLowDiskSpace(double) override {}

    u32 InstallCheck(u32, u32) override { return 0; }
    u32 InstallParentalControlCheck() override { return 1; }
    u32 PatchSelfCheck() override { return 1; }
    u32 InstanceCheck() override {
        bool timedOut = false;
        if (!SystemInfoCheckSingleInstance(LauncherInstanceTitle(), &timedOut))
            return 0;
        if (timedOut)
            LogWrite(LOG_ERROR, "Launcher stand-in: another client is running and did not answer");
        else
            LogWrite(LOG_ERROR, "Launcher stand-in: another client is running; it was brought to "
                                "the front");
        return 1;
    }
    u32 InstallIsElevated() override { return 1; }
    u32 InstallIsInstalled() override { return 0; }
    u32 InstallFolderPresent() override { return 1; }
    void InstallSetTerritory(u32) override {}
    void InstallSetStrings(const wchar* const*, const wchar*, u32) override {}
    u32 DownloaderHasConnectionIssues() override {
        return s_useAssetPatcher ? AssetDownloaderHasConnectionIssues() : 0;
    }

    CSplashDialog* Splash() { return m_splash; }
    CLauncherPage* Page() { return m_page; }

private:
    void SaveSnapshot() {
        wchar path[1024];
        if (!EnvGetVariable(u"OV_SPLASH_PNG", 1024, path) || !path[0])
            return;
        WndHandle window = WindowGetHandle(m_splash);
        if (!window)
            return;
        WindowRedraw(m_splash);
        u32 chars = 0;
        while (path[chars])
            ++chars;
        const std::string file = WndWideToUtf8(path, chars);
        if (WndSavePng(window, file.c_str()))
            LogWrite(LOG_DEBUG, "Launcher stand-in: splash written to %s", file.c_str());
        else
            LogWrite(LOG_ERROR, "Launcher stand-in: the splash could not be written to %s",
                     file.c_str());
    }

    CSplashDialog* m_splash = nullptr;
    CLauncherPage* m_page = nullptr;
};

CStandInLauncher s_standIn;
ILauncher* s_launcher = &s_standIn;

}  // namespace

const char* LauncherInstanceTitle() {
    static const std::string title = [] {
        wchar value[128];
        if (EnvGetVariable(u"OV_INSTANCE_TITLE", 128, value) && value[0]) {
            u32 chars = 0;
            while (value[chars])
                ++chars;
            return WndWideToUtf8(value, chars);
        }
        return std::string("Ov2");
    }();
    return title.c_str();
}

void LauncherUseAssetPatcher(bool use) {
    s_useAssetPatcher = use;
}

ILauncher* LauncherGet() {
    return s_launcher;
}

CSplashDialog* LauncherStandInSplash() {
    return s_standIn.Splash();
}

CLauncherPage* LauncherStandInPage() {
    return s_standIn.Page();
}

void LauncherSet(ILauncher* launcher) {
    s_launcher = launcher ? launcher : &s_standIn;
}
