// Game/Launcher/LauncherStandIn.cpp
// The logging stand-in of the launcher subsystem: every check passes, every patcher runs a few
// polls with progress and finishes, the splash and the page answer as a player who lets the
// launcher go on would.
#include "Game/Launcher/Launcher.h"

#include "Core/Platform/Log.h"
#include "Services/Archive3/MultiArchive.h"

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

class CStandInLauncher final : public ILauncher {
public:
    IPatcher* ApExeCreate(PatchErrorHandler, u32 exclusive) override {
        LogWrite(LOG_DEBUG, "Launcher stand-in: executable patcher (exclusive %u)", exclusive);
        return new CStandInPatcher("executable patcher", true);
    }
    IPatcher* ApManifestCreate(u32 rootId, u32 build, u32 id) override {
        LogWrite(LOG_DEBUG, "Launcher stand-in: manifest patcher %u build %u id %u", rootId,
                 build, id);
        return new CStandInPatcher("PatchManifestThread", false);
    }
    IPatcher* ApArchiveCreate(const u32*, u32 count) override {
        LogWrite(LOG_DEBUG, "Launcher stand-in: archive patcher over %u manifests", count);
        return new CStandInPatcher("PatchArchiveThread", false);
    }
    IPatcher* ApAnalyzerCreate(const wchar*, u32 full) override {
        LogWrite(LOG_DEBUG, "Launcher stand-in: analyzer (full %u)", full);
        return new CStandInPatcher("PatchAnalyzer", false);
    }
    IPatcher* ApArchiveFinishCreate() override {
        return new CStandInPatcher("archive completion", false);
    }
    IPatcher* ApVerifyCreate(const wchar* logPath, u32 repair) override {
        LogWrite(LOG_DEBUG, u"Launcher stand-in: verify into %s (repair %u)", logPath, repair);
        return new CStandInPatcher("verify", false);
    }
    void ApVerifyGetCounters(u32* first, u32* second) override {
        *first = 0;
        *second = 0;
    }
    u32 PatchErrorCode(u32 error, u32) override { return error ? 100 + error : 0; }

    void SplashCreate() override { LogWrite(LOG_DEBUG, "Launcher stand-in: splash created"); }
    u32 SplashUpdate(const PatchProgress&) override { return SPLASH_OPEN; }
    void SplashSetStage(u32 stage) override {
        LogWrite(LOG_DEBUG, "Launcher stand-in: splash stage %u", stage);
    }
    void SplashShowError(u32 code) override {
        LogWrite(LOG_ERROR, "Launcher stand-in: splash shows error %u", code);
    }
    void SplashRun() override {}
    bool SplashIsDone() override { return true; }
    void SplashDestroy() override { LogWrite(LOG_DEBUG, "Launcher stand-in: splash destroyed"); }
    void SplashMessage(u32 textId, u32 argument) override {
        LogWrite(LOG_ERROR, "Launcher stand-in: message %u (%u)", textId, argument);
    }

    bool PageCreate() override { return true; }
    void PageDestroy() override {}
    void PageConnectionIssue(u32) override {}
    u32 PageUninstall() override { return 0; }
    void PageInstallFailed() override {}
    u32 PageInstallChoice() override { return 0; }  // continue
    void PageLowDiskSpace(double) override {}

    u32 InstallCheck(u32, u32) override { return 0; }
    u32 InstallParentalControlCheck() override { return 1; }
    u32 PatchSelfCheck() override { return 1; }
    u32 InstanceCheck() override { return 0; }
    u32 InstallIsElevated() override { return 1; }
    u32 InstallIsInstalled() override { return 0; }
    u32 InstallFolderPresent() override { return 1; }
    void InstallSetTerritory(u32) override {}
    void InstallSetStrings(const wchar* const*, const wchar*, u32) override {}
    u32 DownloaderHasConnectionIssues() override { return 0; }
};

CStandInLauncher s_standIn;
ILauncher* s_launcher = &s_standIn;

}  // namespace

ILauncher* LauncherGet() {
    return s_launcher;
}

void LauncherSet(ILauncher* launcher) {
    s_launcher = launcher ? launcher : &s_standIn;
}
