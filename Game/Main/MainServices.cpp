// Game/Main/MainServices.cpp
// The default neighbours: the subsystems that exist are called, the others are logging
// stand-ins until their issues replace them.
#include "Game/Main/MainServices.h"

#include "Core/Basics/Mem.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/AsyncFile.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Path.h"
#include "Engine/DiagLib/DiagLib.h"
#include "Engine/Dialog/Dialog.h"
#include "Engine/Event/Event.h"
#include "Engine/Text/TextLang.h"
#include "Game/Main/Main.h"
#include "Game/Program/Program.h"
#include "Platform/System/System.h"
#include "Services/Archive3/Archive.h"
#include "Services/Archive3/MultiArchive.h"
#include "Services/Asset/Asset.h"
#include "Services/Asset/AssetDownload.h"
#include "Services/HttpRequest/HttpRequest.h"
#include "Services/File3/ArchiveName.h"
#include "Services/File3/FileLayer.h"
#include "Services/HwTest/HwTest.h"
#include "Services/Path/Path.h"

#include <cstdio>
#include <cstring>

namespace {

u32 s_viewFrames = 0;

void ViewStandInFrame(const EvtHandlerInfo*, const void*) {
    // The in-game views run the hardware self-test a few milliseconds a frame.
    if (!HwTestRun(5))
        HwTestReportFailure();
    ++s_viewFrames;
    LogWrite(LOG_DEBUG, "Game view frame %u", s_viewFrames);
    if (s_viewFrames == VIEW_STAND_IN_FRAMES) {
        LogWrite(LOG_PERF, "Game view: %u frames shown, the client ends", s_viewFrames);
        EvtHandlerRemove(EVENT_FRAME, ViewStandInFrame);
        EvtQuit();
    }
}

void StandIn(const char* what) {
    LogWrite(LOG_DEBUG, "Stand-in: %s", what);
}

class CDefaultServices final : public IMainServices {
public:
    void ViewCreate() override { StandIn("game view created"); }
    void ViewDestroy() override { StandIn("game view destroyed"); }
    void ViewQuit() override { StandIn("game view quit"); }
    bool ViewCanStart() override { return true; }
    bool ViewStart(LogQueue*) override {
        LogWrite(LOG_PERF, "Game view started");
        HwTestSetApplication("Orvane 2", 1);
        s_viewFrames = 0;
        EvtHandlerAdd(EVENT_FRAME, ViewStandInFrame, 0);
        return true;
    }
    void AudioInit() override { StandIn("audio context initialised"); }
    void AudioShutdown() override { StandIn("audio context shut down"); }
    void UiInit() override { StandIn("UI context initialised"); }
    void UiShutdown() override { StandIn("UI context shut down"); }
    u32 UiLanguage() override { return LanguageGetText(LANGUAGE_USE_TEXT); }
    u32 UiTerritory() override { return 1; }
    void GsInit() override { StandIn("graphics settings initialised"); }
    void GsShutdown() override { StandIn("graphics settings shut down"); }
    void PrefsInit() override { StandIn("preferences initialised"); }
    void PrefsShutdown() override { StandIn("preferences shut down"); }
    void LoginQuit() override { StandIn("login context quit"); }
    void SetAuthServer(const wchar* host) override {
        LogWrite(LOG_DEBUG, u"Stand-in: authentication server %s", host);
    }
    void DebugStat(u32 id, u32 first, u32 second, u32 third) override {
        LogWrite(LOG_DEBUG, "Stand-in: statistic 0x%08x (%u, %u, %u)", id, first, second, third);
    }

    void DownloaderStart(const wchar* host, u32 programId, const char* cookie,
                         u32 cookieFlag) override {
        // The cookie carries the access code: it is not logged.
        LogWrite(LOG_DEBUG, u"Asset downloader for %s, program %u", host, programId);
        char narrow[HTTP_HOST_HEADER_CHARS];
        StrWideToUtf8(narrow, host, sizeof(narrow));
        AssetDownloaderStart(narrow, programId, cookie, cookieFlag);
    }
    void DownloaderResetRate() override { AssetDownloaderResetRate(); }
    void DownloaderDisableDelta() override { AssetDownloaderDisableDelta(); }
    void DownloaderSetMode(u32 mode) override {
        LogWrite(LOG_DEBUG, "Asset downloader mode %u", mode);
        AssetDownloaderSetMode(mode);
    }
    void DownloaderShutdown() override {
        AssetDownloaderShutdown();
        AssetDownloaderWorkerShutdown();
        LogWrite(LOG_DEBUG, "Asset downloader shut down");
    }

    void DiagRun(const wchar* logPath) override {
        DiagSettings settings;
        settings.buildId = ProgramBuildId();
        settings.programId = ProgramId();
        ::DiagRun(u"Zantrel", logPath, settings);
    }

    u32 CheckMainArchive() override { return MainCheckMainArchive(); }
    u32 ArchiveInfo(u32 fileId) override {
        wchar name[ARCHIVE_NAME_CHARS];
        MakeArchiveFileName(fileId, name);
        return AssetGetInfo(name, nullptr);
    }
    void ArchiveClearInfo(u32 fileId) override {
        wchar name[ARCHIVE_NAME_CHARS];
        MakeArchiveFileName(fileId, name);
        AssetClearInfo(name);
    }
    bool ArchiveRead(u32 fileId, u8** data, u32* bytes) override {
        wchar name[ARCHIVE_NAME_CHARS];
        MakeArchiveFileName(fileId, name);
        u32 error = 0;
        File::CFile* file = File::Open(name, FILE_OPEN_READ, &error);
        if (!file)
            return false;
        u32 size = 0;
        const void* content = File::Lock(file, &size);
        bool ok = content != nullptr;
        if (ok) {
            *data = static_cast<u8*>(MemAlloc(size ? size : 1));
            std::memcpy(*data, content, size);
            *bytes = size;
            File::Unlock(file, content);
        }
        CRefCounted::Release(file);
        return ok;
    }
    void ArchiveReadFree(u8* data) override { MemFree(data); }
    u32 ManifestId(const wchar* name) override { return MultiManifestGetId(name); }
    u32 ManifestsForLanguage(u32 language, u32* ids, u32 capacity) override {
        TArray<u32> list;
        MultiManifestGetForLanguage(language, &list);
        const u32 count = list.Count() < capacity ? list.Count() : capacity;
        for (u32 i = 0; i < count; ++i)
            ids[i] = list[i];
        return count;
    }
    void ArchivesOpen(const u32* ids, u32 count) override {
        // An absent manifest (id 0) has no archives to wait for.
        TArray<u32> list;
        for (u32 i = 0; i < count; ++i) {
            if (ids[i])
                list.Add(ids[i]);
        }
        ReleaseMounts();
        MultiManifestOpenArchives(list, &m_mounts);
    }
    u32 ArchivesPoll() override {
        for (u32 i = 0; i < m_mounts.Count(); ++i) {
            m_mounts[i]->Update();
            if (m_mounts[i]->GetState() < 4)
                return ARCHIVES_WAITING;
        }
        bool ready = true;
        for (u32 i = 0; i < m_mounts.Count(); ++i) {
            if (m_mounts[i]->GetState() < 5 || m_mounts[i]->IsFailed())
                ready = false;
        }
        for (u32 i = 0; i < m_mounts.Count() && ready; ++i)
            m_mounts[i]->Activate();
        ReleaseMounts();
        return ready ? ARCHIVES_READY : ARCHIVES_NOT_UP_TO_DATE;
    }
    bool SharedArchiveMode() override { return FileArchiveIsShared(); }
    u64 DiskFreeBytes(const wchar* folder) override { return SysGetDiskFreeBytes(folder); }
    void ExeDirectory(u32 chars, wchar* out) override { PathGetExeDirectory(out, chars); }
    void UserDataPath(u32 kind, u32 chars, wchar* out) override {
        SysGetUserDataPath(kind, chars, out);
    }

    u32 ChoiceBox(const char* title, const char* text, const char* secondText, const char* yes,
                  const char* no, u32 urlId) override {
        return MessageBoxShowChoice(title, text, secondText, yes, no, urlId, nullptr);
    }
    void ModalBox(const char* title, const char* text, const char* button, u32 urlId) override {
        MessageBoxShowModal(title, text, button, urlId, nullptr);
    }
    void MessageDialog(const char* title, const char* button, const char* message) override {
        MessageDialogShow(title, button, message);
    }

private:
    void ReleaseMounts() {
        for (u32 i = 0; i < m_mounts.Count(); ++i)
            m_mounts[i]->Release();
        m_mounts.SetCount(0);
    }
    TArray<CManifestMount*> m_mounts;
};

CDefaultServices s_default;
IMainServices* s_services = &s_default;

}  // namespace

IMainServices* MainServicesGet() {
    return s_services;
}

void MainServicesSet(IMainServices* services) {
    s_services = services ? services : &s_default;
}
