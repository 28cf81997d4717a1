// Game/Main/MainServices.h
// The neighbours the start-up, the shutdown and the patch state machine call beyond the launcher:
// the game view, audio, UI, graphics settings and preferences contexts, the login context, the
// debug-information client, the asset downloader, the network diagnostic tool, and the few file
// and archive services the state machine reads. One IMainServices is installed; the default
// forwards to the subsystems that exist and has logging stand-ins for those that do not yet (the
// game view starts and ends the client after 100 frames). Tests install recording fakes.
//
// Threads: as the caller of each (first thread or client context thread).
#pragma once

#include "Core/Basics/Types.h"

struct LogQueue;

constexpr u32 VIEW_STAND_IN_FRAMES = 100;
constexpr u32 DEBUG_STAT_VERIFY = 0x3645A5D2;

// Results of polling a manifest list's archives.
enum : u32 {
    ARCHIVES_WAITING = 0,
    ARCHIVES_READY = 1,
    ARCHIVES_NOT_UP_TO_DATE = 2,
};

class IMainServices {
public:
    // Contexts, in the start-up's order and the shutdown's.
    virtual void ViewCreate() = 0;
    virtual void ViewDestroy() = 0;
    virtual void ViewQuit() = 0;
    virtual bool ViewCanStart() = 0;
    virtual bool ViewStart(LogQueue* logQueue) = 0;
    virtual void AudioInit() = 0;
    virtual void AudioShutdown() = 0;
    virtual void UiInit() = 0;
    virtual void UiShutdown() = 0;
    virtual u32 UiLanguage() = 0;
    virtual u32 UiTerritory() = 0;
    virtual void GsInit() = 0;
    virtual void GsShutdown() = 0;
    virtual void PrefsInit() = 0;
    virtual void PrefsShutdown() = 0;
    virtual void LoginQuit() = 0;
    virtual void SetAuthServer(const wchar* host) = 0;
    virtual void DebugStat(u32 id, u32 first, u32 second, u32 third) = 0;

    // The asset downloader.
    virtual void DownloaderStart(const wchar* host, u32 programId, const char* cookie,
                                 u32 cookieFlag) = 0;
    virtual void DownloaderResetRate() = 0;
    virtual void DownloaderDisableDelta() = 0;
    virtual void DownloaderSetMode(u32 mode) = 0;
    virtual void DownloaderShutdown() = 0;

    // The network diagnostic tool, writing into logPath.
    virtual void DiagRun(const wchar* logPath) = 0;

    // What the state machine reads.
    virtual u32 CheckMainArchive() = 0;  // MainCheckMainArchive
    virtual u32 ArchiveInfo(u32 fileId) = 0;
    virtual void ArchiveClearInfo(u32 fileId) = 0;
    // The bytes of an archive file; false when it cannot be read.
    virtual bool ArchiveRead(u32 fileId, u8** data, u32* bytes) = 0;
    virtual void ArchiveReadFree(u8* data) = 0;
    virtual u32 ManifestId(const wchar* name) = 0;
    virtual u32 ManifestsForLanguage(u32 language, u32* ids, u32 capacity) = 0;
    virtual void ArchivesOpen(const u32* ids, u32 count) = 0;
    // Polled once a frame until it is not ARCHIVES_WAITING; then the archives are released.
    virtual u32 ArchivesPoll() = 0;
    virtual bool SharedArchiveMode() = 0;
    virtual u64 DiskFreeBytes(const wchar* folder) = 0;
    virtual void ExeDirectory(u32 chars, wchar* out) = 0;
    virtual void UserDataPath(u32 kind, u32 chars, wchar* out) = 0;

    // Boxes of the software dialogs.
    virtual u32 ChoiceBox(const char* title, const char* text, const char* secondText,
                          const char* yes, const char* no, u32 urlId) = 0;
    virtual void ModalBox(const char* title, const char* text, const char* button, u32 urlId) = 0;
    virtual void MessageDialog(const char* title, const char* button, const char* message) = 0;

protected:
    ~IMainServices() = default;
};

IMainServices* MainServicesGet();
void MainServicesSet(IMainServices* services);  // null: the default again
