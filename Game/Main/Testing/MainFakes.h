// Game/Main/Testing/MainFakes.h
// A scripted launcher and recording neighbours for the client module's tests: each call the
// start-up, the shutdown and the patch state machine make is recorded in one trace.
#pragma once

#include "Core/Platform/Path.h"
#include "Game/Launcher/Launcher.h"
#include "Game/Main/GamePatcher.h"
#include "Game/Main/MainServices.h"
#include "Game/Param/Param.h"
#include "Testing/Testing.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace MainFakes {

using Trace = std::vector<std::string>;

// What each kind of patcher does when polled.
struct PatcherScript {
    u32 polls = 2;             // polls before it ends
    u32 status = PATCH_DONE;   // how it ends
    u32 error = 0;
    bool mustEnd = false;      // executable patcher
};

class CScriptedPatcher final : public IPatcher {
public:
    CScriptedPatcher(const PatcherScript& script, Trace* trace, u32* alive)
        : m_script(script), m_trace(trace), m_alive(alive) {
        ++*m_alive;
    }
    void Delete() override {
        --*m_alive;
        delete this;
    }
    void Cancel() override {
        m_trace->push_back("cancel");
        m_cancelled = true;
    }
    u32 Status() override {
        if (m_cancelled)
            return PATCH_DONE;
        return m_polls >= m_script.polls ? m_script.status : 1;
    }
    u32 ErrorCode() override { return m_polls >= m_script.polls ? m_script.error : 0; }
    void Progress(PatchProgress* progress) override {
        ++m_polls;
        *progress = {u64(m_polls) * 100, 1, 1 + m_polls};
    }
    void ManifestInfo(u32* build, u32* id) override {
        *build = 777;
        *id = 4101;
    }
    bool MustEnd() override { return m_script.mustEnd; }

private:
    ~CScriptedPatcher() = default;
    PatcherScript m_script;
    Trace* m_trace;
    u32* m_alive;
    u32 m_polls = 0;
    bool m_cancelled = false;
};

class CFakeLauncher final : public ILauncher {
public:
    IPatcher* Make(const std::string& name) {
        trace.push_back(name);
        return new CScriptedPatcher(scripts[name], &trace, &alive);
    }
    IPatcher* ApExeCreate(PatchErrorHandler, u32 exclusive) override {
        return Make(exclusive ? "exe" : "exe-shared");
    }
    IPatcher* ApManifestCreate(u32 rootId, u32 build, u32 id) override {
        EXPECT_EQ(rootId, 4101u);
        manifestBuild = build;
        manifestId = id;
        return Make("manifest");
    }
    IPatcher* ApArchiveCreate(const u32* ids, u32 count) override {
        lastArchiveIds.assign(ids, ids + count);
        return Make("archive" + std::to_string(count));
    }
    IPatcher* ApAnalyzerCreate(const wchar*, u32 full) override {
        return Make(full ? "analyzer-full" : "analyzer");
    }
    IPatcher* ApArchiveFinishCreate() override { return Make("finish"); }
    IPatcher* ApVerifyCreate(const wchar* logPath, u32 repair) override {
        verifyLog = Testing::Utf8(logPath);
        return Make(repair ? "repair" : "verify");
    }
    void ApVerifyGetCounters(u32* first, u32* second) override {
        *first = verifyCounters[0];
        *second = verifyCounters[1];
    }
    u32 PatchErrorCode(u32 error, u32) override { return error; }

    void SplashCreate() override { trace.push_back("splash"); }
    u32 SplashUpdate(const PatchProgress& progress) override {
        lastProgress = progress;
        ++splashUpdates;
        return splashUpdates >= closeSplashAt ? SPLASH_CLOSED : SPLASH_OPEN;
    }
    void SplashSetStage(u32 stage) override { trace.push_back("s" + std::to_string(stage)); }
    void SplashShowError(u32 code) override { trace.push_back("error" + std::to_string(code)); }
    void SplashRun() override { trace.push_back("run"); }
    bool SplashIsDone() override { return true; }
    void SplashDestroy() override { trace.push_back("~splash"); }
    void SplashMessage(u32 textId, u32 argument) override {
        messages.push_back({textId, argument});
        trace.push_back("message" + std::to_string(textId) + ":" + std::to_string(argument));
    }

    bool PageCreate() override {
        trace.push_back("page");
        return pageCreates;
    }
    void PageDestroy() override { trace.push_back("~page"); }
    void PageConnectionIssue(u32 shown) override {
        trace.push_back("connection" + std::to_string(shown));
    }
    u32 PageUninstall() override { return uninstallAccepted; }
    void PageInstallFailed() override { trace.push_back("install-failed"); }
    u32 PageInstallChoice() override { return installChoice; }
    void PageLowDiskSpace(double megabytes) override { lowDisk.push_back(megabytes); }

    u32 InstallCheck(u32, u32) override {
        trace.push_back("install-check");
        return installCheck;
    }
    u32 InstallParentalControlCheck() override {
        trace.push_back("parental");
        return parental;
    }
    u32 PatchSelfCheck() override {
        trace.push_back("self-patch");
        return selfPatch;
    }
    u32 InstanceCheck() override {
        trace.push_back("instance");
        return instance;
    }
    u32 InstallIsElevated() override { return elevated; }
    u32 InstallIsInstalled() override { return installed; }
    u32 InstallFolderPresent() override { return folderPresent; }
    void InstallSetTerritory(u32) override {}
    void InstallSetStrings(const wchar* const*, const wchar*, u32) override {}
    u32 DownloaderHasConnectionIssues() override {
        const u32 poll = connectionPolls++;
        return poll < connectionIssues.size() ? connectionIssues[poll] : 0;
    }

    Trace trace;
    std::map<std::string, PatcherScript> scripts;
    u32 alive = 0;
    u32 closeSplashAt = 1000000;
    u32 splashUpdates = 0;
    PatchProgress lastProgress = {};
    bool pageCreates = true;
    u32 uninstallAccepted = 0;
    u32 installChoice = 0;
    u32 elevated = 1;
    u32 installCheck = 0, parental = 1, selfPatch = 1, instance = 0;
    u32 installed = 0;
    u32 folderPresent = 1;
    u32 verifyCounters[2] = {0, 0};
    std::vector<u32> connectionIssues;
    u32 connectionPolls = 0;
    std::vector<double> lowDisk;
    std::vector<u32> lastArchiveIds;
    std::string verifyLog;
    std::vector<std::pair<u32, u32>> messages;
    u32 manifestBuild = 0, manifestId = 0;
};

class CFakeServices final : public IMainServices {
public:
    void ViewCreate() override { trace->push_back("view-create"); }
    void ViewDestroy() override { trace->push_back("view-destroy"); }
    void ViewQuit() override { trace->push_back("view-quit"); }
    bool ViewCanStart() override { return viewCanStart; }
    bool ViewStart(LogQueue*) override {
        trace->push_back("view");
        return true;
    }
    void AudioInit() override { trace->push_back("audio"); }
    void AudioShutdown() override { trace->push_back("~audio"); }
    void UiInit() override { trace->push_back("ui"); }
    void UiShutdown() override { trace->push_back("~ui"); }
    u32 UiLanguage() override { return uiLanguage; }
    u32 UiTerritory() override { return 1; }
    void GsInit() override { trace->push_back("gs"); }
    void GsShutdown() override { trace->push_back("~gs"); }
    void PrefsInit() override { trace->push_back("prefs"); }
    void PrefsShutdown() override { trace->push_back("~prefs"); }
    void LoginQuit() override {}
    void SetAuthServer(const wchar*) override {}
    void DebugStat(u32 id, u32 first, u32 second, u32 third) override {
        trace->push_back("stat" + std::to_string(id) + ":" + std::to_string(first) + "," +
                         std::to_string(second) + "," + std::to_string(third));
    }
    void DownloaderStart(const wchar* host, u32, const char*, u32) override {
        trace->push_back("downloader:" + Testing::Utf8(host));
    }
    void DownloaderResetRate() override {}
    void DownloaderDisableDelta() override {}
    void DownloaderSetMode(u32 mode) override { trace->push_back("mode" + std::to_string(mode)); }
    void DownloaderShutdown() override { trace->push_back("~downloader"); }
    void DiagRun(const wchar* path) override {
        trace->push_back("diag:" + Testing::Utf8(PathFindFileName(path)));
    }
    u32 CheckMainArchive() override {
        trace->push_back("check-main");
        return mainArchiveOpens;
    }
    u32 ArchiveInfo(u32 fileId) override {
        EXPECT_EQ(fileId, 14u);
        return archiveInfo;
    }
    void ArchiveClearInfo(u32) override { archiveInfo = 0; }
    bool ArchiveRead(u32 fileId, u8** data, u32* bytes) override {
        if (fileId != NOTICE_FILE_ID || notice.empty())
            return false;
        *data = new u8[notice.size()];
        std::copy(notice.begin(), notice.end(), *data);
        *bytes = static_cast<u32>(notice.size());
        return true;
    }
    void ArchiveReadFree(u8* data) override { delete[] data; }
    u32 ManifestId(const wchar* name) override {
        return std::u16string(name) == u"Launcher" ? 0x0F000000 : 0;
    }
    u32 ManifestsForLanguage(u32 language, u32* ids, u32 capacity) override {
        languagesAsked.push_back(language);
        u32 count = 0;
        for (u32 id : manifests)
            if (count < capacity)
                ids[count++] = id;
        return count;
    }
    void ArchivesOpen(const u32* ids, u32 count) override {
        trace->push_back("check" + std::to_string(count));
        (void)ids;
        archivePolls = 0;
    }
    u32 ArchivesPoll() override {
        ++archivePolls;
        if (archivesNeverReady)
            return ARCHIVES_WAITING;
        return archivePolls < 3 ? ARCHIVES_WAITING : archivesResult;
    }
    bool SharedArchiveMode() override { return ParamGetFlag(PARAM_FLAG_SHARE_ARCHIVE) != 0; }
    u64 DiskFreeBytes(const wchar*) override { return diskFree; }
    void ExeDirectory(u32 chars, wchar* out) override {
        Testing::Wide(exeDir).copy(out, chars - 1);
        out[std::min<size_t>(exeDir.size(), chars - 1)] = 0;
    }
    void UserDataPath(u32, u32 chars, wchar* out) override { ExeDirectory(chars, out); }
    u32 ChoiceBox(const char*, const char*, const char*, const char*, const char*,
                  u32 urlId) override {
        trace->push_back("choice" + std::to_string(urlId));
        return choiceAnswer;
    }
    void ModalBox(const char*, const char* text, const char*, u32 urlId) override {
        trace->push_back("box" + std::to_string(urlId) + ":" + text);
    }
    void MessageDialog(const char*, const char*, const char* message) override {
        trace->push_back(std::string("dialog:") + message);
    }

    Trace* trace = nullptr;
    bool viewCanStart = true;
    u32 uiLanguage = 2;
    u32 mainArchiveOpens = 1;
    u32 archiveInfo = 0;
    u32 choiceAnswer = 1;
    std::string notice = "third-party notice\r\n\x01\x02";
    std::vector<u32> manifests = {0x0F000001, 0x0F000000, 0x0F000002};
    std::vector<u32> languagesAsked;
    u64 diskFree = u64(1) << 40;
    u32 archivePolls = 0;
    u32 archivesResult = ARCHIVES_READY;
    bool archivesNeverReady = false;
    std::string exeDir;
};

}  // namespace MainFakes
