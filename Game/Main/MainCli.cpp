// Game/Main/MainCli.cpp
// The client's start-up, its first handlers on the client context thread, its shutdown, the
// opening of the local and main archives and the reports of corrupt files.
//
// Sections: module state - entry - start-up - handlers - shutdown - archives - corruption and
// file errors - exe patch errors.
#include "Game/Main/Main.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Basics/String.h"
#include "Core/Basics/Ref.h"
#include "Core/Basics/Str.h"
#include "Core/Collections/HashKey.h"
#include "Core/Platform/AsyncFile.h"
#include "Core/Platform/Clock.h"
#include "Core/Platform/DebugHelp.h"
#include "Core/Platform/Env.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Path.h"
#include "Core/Platform/Platform.h"
#include "Core/Platform/Thread.h"
#include "Core/Platform/ThreadPool.h"
#include "Core/Platform/Time.h"
#include "Engine/Error/Err.h"
#include "Engine/SystemInfo/SystemInfo.h"
#include "Engine/Text/TextEmb.h"
#include "Engine/Text/TextLang.h"
#include "Game/Launcher/Launcher.h"
#include "Game/Main/GamePatcher.h"
#include "Game/Main/MainPriv.h"
#include "Game/Main/MainServices.h"
#include "Game/Param/Param.h"
#include "Game/Program/Program.h"
#include "Platform/System/System.h"
#include "Services/Archive3/Archive.h"
#include "Services/Archive3/ArchiveStream.h"
#include "Services/Archive3/MultiArchive.h"
#include "Services/Asset/Asset.h"
#include "Services/AssetCookie/AssetCookie.h"
#include "Services/Compress/Compress.h"
#include "Services/DnsName/DnsName.h"
#include "Services/File3/ArchiveName.h"
#include "Services/File3/FileLayer.h"
#include "Services/JobManager/JobManager.h"
#include "Services/LaunchExe/LaunchExe.h"
#include "Services/Log/LogQueue.h"
#include "Services/Path/Path.h"
#include "Services/Random/Random.h"
#include "Services/TlsResource/TlsResource.h"
#include "Services/Transgaming/Transgaming.h"
#include "Services/Url/Url.h"

#include <cstdlib>

// ---- Module state ------------------------------------------------------------------------------
namespace {

constexpr u32 PATH_CHARS = 1024;
constexpr u32 OPEN_TRIES = 10;
constexpr u32 OPEN_RETRY_MS = 500;
constexpr u32 CORRUPT_REPAIR_REASON = 14;
constexpr const char* TITLE = "Orvane 2";

CGamePatcher* s_gamePatcher = nullptr;
LogQueue* s_logQueue = nullptr;
u32 s_logFile = 0;
wchar* s_installStrings[INSTALL_STRINGS] = {};
bool s_lowDiskWarned = false;
bool s_contextStarted = false;

IMainServices* S() {
    return MainServicesGet();
}

bool Flag(u32 id) {
    return ParamGetFlag(id) != 0;
}

// Releases what the start-up made even when the shutdown never ran (a quit before it).
struct CMainTermination {
    ~CMainTermination() {
        if (s_logQueue)
            LogQueueDestroy(s_logQueue);
        if (s_logFile)
            LogFileClose(s_logFile);
        s_logQueue = nullptr;
        s_logFile = 0;
    }
} s_termination;

void Quit() {
    EvtQuit();
}

void ContextStart() {
    TlsResourceCreateAll(1);
}

void ContextExit() {
    TlsResourceDestroyAll(1);
}

// Asynchronous files report a disk error by path; the message names no file id.
void MainOnDiskError(const wchar* path, u32 kind) {
    u8 stream = 0;
    MainOnFileError(path ? ExtractArchiveFileId(path, &stream) : 0, kind);
}

}  // namespace

LogQueue* MainLogQueue() {
    return s_logQueue;
}

bool MainLowDiskWarned() {
    return s_lowDiskWarned;
}

void MainSetLowDiskWarned() {
    s_lowDiskWarned = true;
}

CGamePatcher* MainGetPatcher() {
    return s_gamePatcher;
}

// ---- Entry -------------------------------------------------------------------------------------
int WinMain(int, char**) {
    TransgamingAcknowledgeLayer();
    (void)DebugHelpInit();
    // One thread per pool: the client's own threads do the heavy work.
    ThreadPoolSetThreadPoolCount(THREAD_POOL_COMPUTE, 1);
    ThreadPoolSetThreadPoolCount(THREAD_POOL_SOCKET, 1);
    ThreadPoolSetThreadPoolCount(THREAD_POOL_FILE, 1);
    ClientMain();
    PlatformWaitForExit();
    ClientShutdown();
    return 0;
}

// ---- Start-up ----------------------------------------------------------------------------------
void MainSetErrorDialogTexts() {
    // The crash dialog keeps the pointers; the embedded texts live as long as the program.
    static const char* texts[ERR_TEXTS];
    for (u32 i = 0; i < ERR_TEXTS; ++i)
        texts[i] = TextEmbGet(TEXTEMB_ERROR_DIALOG_FIRST + i);
    ErrSetTexts(ERR_TEXTS_ALL, texts);
}

void MainSetReportAddress() {
    // The crash reporter's default mailbox serves unless the deployment names another.
    wchar address[128];
    if (EnvGetVariable(u"OV_REPORT_ADDRESS", 128, address) && address[0])
        ErrSetReportAddress(address);
}

bool MainAnnounceWindow(WndObject* window) {
    // Without a window a second client still finds the lock and gives way after its wait.
    if (!window)
        return false;
    return SystemInfoAnnounceWindow(LauncherInstanceTitle(), window);
}

void ClientMain() {
    MainSetReportAddress();
    PathSetCurrentToExeDirectory();
    UrlSetLanguage(static_cast<i32>(LanguageFromSystem()));
    MainSetErrorDialogTexts();
    ParamParseCommandLine();
    LangSetup(LanguageFromSystem(), Flag(PARAM_FLAG_REGIONAL));
    ErrSetAppName(u"Ov2.exe");

    if (TransgamingStartup(false)) {
        LaunchExeRelaunch();
        Quit();
        return;
    }

    AssetSetCatalog(ArtCatalogGet());
    JmSetupData setup;
    JmSetupDataInitDefault(&setup);
    setup.useLock = TransgamingIsActive();
    JmStartup(&setup);

    InstallStringsInit();

    // Logging.
    s_logQueue = LogQueueCreate(0);
    LogQueueSetFilter([](const wchar* text) { return TextValidateLiteral(text) != 0; });
    wchar dataFolder[PATH_CHARS];
    SysGetUserDataPath(1, PATH_CHARS, dataFolder);
    PathCreateDirectory(dataFolder, 1);
    s_logFile = 0;
    if (Flag(PARAM_FLAG_LOG)) {
        wchar logPath[PATH_CHARS];
        PathCombine(logPath, dataFolder, u"Ov2.log", PATH_CHARS);
        s_logFile = LogFileOpen(logPath);
    }

    ClientReportHandlerInstall();
    ThreadWatchdogEnable(1);

    LogWrite(LOG_PERF, "Build %u", ProgramBuildId());
    char now[32];
    TimeFormatIso8601(now, sizeof(now), TimeGetFileTime());
    LogWrite(LOG_PERF, "%s", now);
    LogWrite(LOG_PERF, "Platform %u", 1u);

    if (Flag(PARAM_FLAG_EXIT)) {
        Quit();
        return;
    }

    if (Flag(PARAM_FLAG_DIAG)) {
        wchar folder[PATH_CHARS];
        wchar path[PATH_CHARS];
        SysGetUserDataPath(2, PATH_CHARS, folder);
        PathCreateDirectory(folder, 1);
        PathCombine(path, folder, u"NetworkDiag.log", PATH_CHARS);
        S()->DiagRun(path);
        Quit();
        return;
    }

    ILauncher* launcher = LauncherGet();
    if (launcher->InstallCheck(Flag(PARAM_FLAG_UNINSTALL) || Flag(PARAM_FLAG_UNINSTALL_SILENT),
                               Flag(PARAM_FLAG_DVD_INSTALL))) {
        Quit();
        return;
    }
    if (!launcher->InstallParentalControlCheck()) {
        Quit();
        return;
    }
    const wchar* authServer = ParamGetString(PARAM_STRING_AUTH_SRV);
    if (authServer[0])
        S()->SetAuthServer(authServer);
    EvtSetFrameRateLimit(ParamGetValue(PARAM_VALUE_FPS));
    if (!launcher->PatchSelfCheck()) {
        Quit();
        return;
    }

    FileAsyncSetDiskErrorCallback(MainOnDiskError);
    FileArchiveSetCorruptCallback(MainOnArchiveCorrupt);

    if (launcher->InstanceCheck()) {
        Quit();
        return;
    }
    // The browser runtime's files belong to the embedded web module, which does not exist yet.

    // Content server.
    wchar host[PARAM_STRING_CHARS];
    StrCopy(host, ParamGetString(PARAM_STRING_ASSET_SRV), PARAM_STRING_CHARS);
    if (!host[0]) {
        // An empty host would fail every request for ever.
        LogWrite(LOG_DEBUG, "No content server given: using the default one.");
        StrCopy(host, u"default", PARAM_STRING_CHARS);
    }
    if (!StrCmpI(host, u"default"))
        DnsNameBuild(0, u"assetcdn", 100, ProgramId(), PARAM_STRING_CHARS, host);
    char cookie[ASSET_COOKIE_CHARS];
    AssetCookieFormat(ProgramId(), ASSET_COOKIE_CHARS, cookie);
    LauncherUseAssetPatcher(!Flag(PARAM_FLAG_NO_PATCH) && !Flag(PARAM_FLAG_SHARE_ARCHIVE));
    S()->DownloaderStart(host, ProgramId(), cookie, AssetCookieGetOption(ProgramId()));
    S()->DownloaderResetRate();
    AssetPlatformStartup();

    // The local archive.
    wchar localPath[PATH_CHARS];
    MainLocalArchivePath(PATH_CHARS, localPath);
    CArchive* local = MainOpenArchive(MainArchiveOpenFlags() & ~MAIN_ARCHIVE_RESERVED, localPath);
    if (!local) {
        LogWrite(LOG_ERROR, u"Failed to open '%s'.", localPath);
        MainShowOpenError(localPath);
        Quit();
        return;
    }
    wchar exeFolder[PATH_CHARS];
    PathGetExeDirectory(exeFolder, PATH_CHARS);
    const bool share = Flag(PARAM_FLAG_SHARE_ARCHIVE);
    MultiArchiveMount(exeFolder, ProgramId(), share ? 1 : 3, 1, local, 0xFFF);
    CRefCounted::Release(local);
    if (share)
        FileArchiveSetShared(1);

    S()->ViewCreate();
    S()->AudioInit();
    S()->UiInit();
    S()->GsInit();

    EvtClientContextStart(MainOnCreate, 0, nullptr, ContextStart, ContextExit);
    s_contextStarted = true;
}

// ---- Handlers on the client context thread -----------------------------------------------------
void MainSeedRandom(u64 t, u32* seedA, u32* seedB) {
    const u32 low = static_cast<u32>(t);
    const u32 high = static_cast<u32>(t >> 32);
    const u32 a = static_cast<u32>(t >> 10) ^ ~low;
    const u32 b = ~high ^ low;
    *seedA = HashU32(a);
    *seedB = HashU32(b);
}

void MainOnCreate(const EvtHandlerInfo*, const void*) {
    EvtHandlerAdd(EVENT_QUIT, MainOnQuit, 0);

    u32 a = 0, b = 0;
    MainSeedRandom(TimeGetFileTime(), &a, &b);
    RandomSeed(a, b);

    LauncherGet()->InstallSetTerritory(S()->UiTerritory());

    const wchar* defaultLang = ParamGetString(PARAM_STRING_DEFAULT_LANG);
    if (defaultLang[0]) {
        const u32 language = StrToUnsigned(defaultLang, nullptr, 10);
        ASSERT_TEXT(language < LANGUAGE_VALID_LOCALES, "languageID < LANGUAGE_VALID_LOCALES");
        if (language < LANGUAGE_VALID_LOCALES) {
            u32 error = 0;
            LanguageSet(language, LANGUAGE_USE_TEXT, &error);
            LanguageSet(language, LANGUAGE_USE_VOICE, &error);
        }
    }

    if (Flag(PARAM_FLAG_NO_DELTA))
        S()->DownloaderDisableDelta();
    S()->DownloaderSetMode(0);

    if (!Flag(PARAM_FLAG_NO_PATCH_UI)) {
        LauncherGet()->SplashCreate();
        MainAnnounceWindow(LauncherGet()->SplashWindow());
    }

    ASSERT_TEXT(!s_gamePatcher, "!s_gamePatcher");
    s_gamePatcher = new CGamePatcher;
    s_gamePatcher->Start();
    if (s_gamePatcher->IsFinished()) {
        delete s_gamePatcher;
        s_gamePatcher = nullptr;
        return;
    }
    EvtHandlerAdd(EVENT_FRAME, MainOnFrame, 0);
}

void MainOnQuit(const EvtHandlerInfo*, const void*) {
    S()->ViewQuit();
    S()->LoginQuit();
}

void MainOnFrame(const EvtHandlerInfo*, const void* data) {
    ASSERT_TEXT(s_gamePatcher, "s_gamePatcher");
    if (!s_gamePatcher)
        return;
    const u32 elapsedMs = data ? EvtDataU32(data, 0) : 0;
    s_gamePatcher->Update(static_cast<f32>(elapsedMs / 1000.0));
    // The machine is deleted only here, once its own calls have returned.
    if (s_gamePatcher->IsFinished()) {
        delete s_gamePatcher;
        s_gamePatcher = nullptr;
    }
}

// ---- Shutdown ----------------------------------------------------------------------------------
void ClientShutdown() {
    // The client context thread goes first: a last frame may still use the contexts below.
    if (s_contextStarted) {
        EvtClientContextStop();
        s_contextStarted = false;
    }
    S()->PrefsShutdown();
    S()->AudioShutdown();
    S()->UiShutdown();
    S()->GsShutdown();

    S()->ViewDestroy();
    S()->DownloaderShutdown();
    // The asset workers read through the archives below; left running, the platform's
    // shutdown waited for them in vain and reported a deadlock.
    AssetPlatformShutdown();
    ClientReportHandlerRemove();

    if (s_logQueue)
        LogQueueDestroy(s_logQueue);
    if (s_logFile)
        LogFileClose(s_logFile);
    s_logQueue = nullptr;
    s_logFile = 0;

    InstallStringsFree();

    MultiArchiveUnmount();
    MultiArchiveShutdown();
    MultiManifestShutdown();
    // The file layer's own reference to the main archive goes last: the file must be closed
    // before the platform's shutdown checks for open files.
    FileArchiveClearMain();
    JmShutdown();
    ArtCatalogDestroy();
    if (Flag(PARAM_FLAG_MCE))
        LogWrite(LOG_DEBUG, "The Media Center shell does not exist on this system.");
}

// ---- Archives ----------------------------------------------------------------------------------
u32 MainArchiveOpenFlags() {
    u32 flags = 0;
    if (Flag(PARAM_FLAG_MULTI))
        flags |= MAIN_ARCHIVE_MULTI;
    if (Flag(PARAM_FLAG_COPY_DAT))
        flags |= MAIN_ARCHIVE_COPY_DAT;
    if (Flag(PARAM_FLAG_LOCAL_DAT))
        flags |= MAIN_ARCHIVE_LOCAL_DAT;
    if (Flag(PARAM_FLAG_SHARE_ARCHIVE))
        flags |= MAIN_ARCHIVE_SHARE;
    return flags;
}

void MainGetArchivePath(u32 flags, u32 chars, wchar* out) {
    const wchar* dat = ParamGetString(PARAM_STRING_DAT);
    if (dat[0]) {
        StrCopy(out, dat, chars);
        return;
    }
    wchar folder[PATH_CHARS];
    if (flags & MAIN_ARCHIVE_LOCAL_DAT)
        SysGetUserDataPath(2, PATH_CHARS, folder);
    else
        PathGetExeDirectory(folder, PATH_CHARS);
    PathCombine(out, folder, u"Ov2.dat", chars);
}

CArchive* MainOpenArchiveFile(u32 flags, const wchar* path) {
    wchar folder[PATH_CHARS];
    PathGetDirectory(folder, path, PATH_CHARS);
    if (folder[0]) {
        const u32 result = PathCreateDirectory(folder, PATH_DIRECTORY_TREE);
        if (result != PATH_DIR_OK) {
            LogWrite(LOG_FATAL, u"Unable to create directory %s (%u)", folder, result);
            return nullptr;
        }
    }
    u32 error = 0;
    u32 corrupt = 0;
    CArchive* archive = nullptr;
    for (u32 attempt = 0; attempt < OPEN_TRIES && !archive; ++attempt) {
        if (attempt)
            ClockSleepMs(OPEN_RETRY_MS);
        corrupt = 0;
        archive = FileStreamedOpenPath(path, ProgramId(),
                                       (flags & MAIN_ARCHIVE_SHARE) ? ARCHIVE_OPEN_SHARED
                                                                    : ARCHIVE_OPEN_EXCLUSIVE,
                                       0, 0, &error, nullptr, &corrupt, 1);
    }
    if (corrupt)
        LogWrite(LOG_ERROR, u"Detected corruption in archive '%s'.", path);
    if (!archive) {
        LogWrite(LOG_ERROR, u"Opening archive '%s' failed with error %u", path, error);
        return nullptr;
    }
    return archive;
}

CArchive* MainOpenMainArchive(u32 flags) {
    wchar path[PATH_CHARS];
    MainGetArchivePath(flags, PATH_CHARS, path);
    wchar folder[PATH_CHARS];
    PathGetDirectory(folder, path, PATH_CHARS);
    for (const wchar* stale : {u"Ov2Stream.dat", u"Ov2DemoStream.dat"}) {
        wchar stalePath[PATH_CHARS];
        PathCombine(stalePath, folder, stale, PATH_CHARS);
        File::Delete(stalePath);
    }
    if (CArchive* main = FileArchiveGetMain())
        return main;
    CArchive* archive = MainOpenArchiveFile(flags, path);
    if (archive)
        FileArchiveSetMain(archive);
    return archive;
}

CArchive* MainOpenArchive(u32 flags, const wchar* path) {
    return MainOpenArchiveFile(flags, path);
}

u32 MainCheckMainArchive() {
    CArchive* archive = MainOpenMainArchive(MainArchiveOpenFlags());
    if (archive) {
        MultiArchiveSetMainArchive(archive);
        CRefCounted::Release(archive);
        return 1;
    }
    LogWrite(LOG_ERROR, "Failed to open archive.");
    wchar path[PATH_CHARS];
    MainGetArchivePath(MainArchiveOpenFlags(), PATH_CHARS, path);
    MainShowOpenError(path);
    return 0;
}

void MainShowOpenError(const wchar* path) {
    char message[520];
    char utf8[PATH_CHARS * 3];
    StrWideToUtf8(utf8, path, sizeof(utf8));
    StrPrintf(message, sizeof(message), TextEmbGet(11), utf8);
    S()->MessageDialog(TITLE, TextEmbGet(16), message);
}

void MainLocalArchivePath(u32 chars, wchar* out) {
    wchar folderA[PATH_CHARS], folderB[PATH_CHARS], a[PATH_CHARS], b[PATH_CHARS];
    SysGetUserDataPath(2, PATH_CHARS, folderA);
    SysGetUserDataPath(1, PATH_CHARS, folderB);
    PathCombine(a, folderA, u"Local.dat", PATH_CHARS);
    PathCombine(b, folderB, u"Local.dat", PATH_CHARS);
    if (File::Exists(a)) {
        PathCreateDirectory(folderB, 1);
        const bool moved = FileMove(a, b);
        StrCopy(out, moved ? b : a, chars);
        return;
    }
    StrCopy(out, b, chars);
}

// ---- Corruption and file errors ----------------------------------------------------------------
void MainOnArchiveCorrupt(u32 fileId, u32 canRepair) {
    CArchive* main = FileArchiveGetMain();
    bool found = false;
    if (main && fileId) {
        wchar name[ARCHIVE_NAME_CHARS];
        MakeArchiveFileName(fileId, name);
        u32 error = 0;
        if (File::CFile* file = FileArchiveOpen(main, fileId, 0, FILE_OPEN_READ, &error)) {
            found = true;
            u32 bytes = 0;
            const void* data = File::Lock(file, &bytes);
            if (data) {
                u32 routed = 0;
                MultiArchiveGetFileId(fileId, &routed);
                LogWrite(LOG_ERROR, "Raw file 0x%08x:0x%08x has CRC 0x%08x.", fileId, routed,
                         Crc32(0, data, bytes));
                File::Unlock(file, data);
            } else {
                LogWrite(LOG_ERROR, "Failed loading file 0x%08x for CRC-computation.", fileId);
            }
            CRefCounted::Release(file);
        }
    }
    if (!found && fileId)
        LogWrite(LOG_ERROR, "File 0x%08x not found in main archive.", fileId);
    CRefCounted::Release(main);

    MultiArchiveMarkForRepair(fileId, CORRUPT_REPAIR_REASON, canRepair == 0);
    if (canRepair)
        return;
    S()->MessageDialog(TITLE, TextEmbGet(16), TextEmbGet(8));
    ErrSetFlags(ErrGetFlags() | ERR_FLAG_NO_REPORT);
    ASSERT_TEXT(false, "A file was corrupted in the archive.");
}

void MainOnFileError(u32 fileId, u32 kind) {
    switch (kind) {
    case 0:
        LauncherGet()->SplashMessage(13, fileId);
        break;
    case 1:
        LauncherGet()->SplashMessage(14, 0);
        break;
    default:
        return;
    }
    ErrSetFlags(ErrGetFlags() | ERR_FLAG_NO_REPORT);
}

// ---- Exe patch errors --------------------------------------------------------------------------
void MainOnExePatchError(u32 error, u32 detail) {
    const u32 code = LauncherGet()->PatchErrorCode(error, detail);
    if (!code)
        return;
    static const u32 s_texts[] = {86, 77, 79, 80, 81};
    char text[260];
    if (code >= 1 && code <= 5)
        StrCopy(text, TextEmbGet(s_texts[code - 1]), sizeof(text));
    else
        StrPrintf(text, sizeof(text), "%s %u", TextEmbGet(85), code);
    S()->ModalBox(TextEmbGet(70), text, TextEmbGet(73), 14);
}

// ---- Installer strings -------------------------------------------------------------------------
namespace {

// A setting of ours: the installation's identity for the installer.
const wchar INSTALL_GUID[] = u"{6F2D8C4A-1B3E-4F5A-9C7D-2E8B0A4D6C11}";
const wchar INSTALL_SETUP_NAME[] = u"Ov2Setup";
const wchar INSTALL_LANGUAGE_FILE[] = u"language_%d.ini";

// Copies the text into the slot (slots 21 and 22 point to constants instead).
void StoreInstallString(u32 key, const wchar* text) {
    ASSERT_TEXT(!s_installStrings[key], "!s_installStrings[key]");
    if (s_installStrings[key])
        return;
    s_installStrings[key] = (key == 21 || key == 22) ? const_cast<wchar*>(text) : StrDup(text);
}

}  // namespace

void InstallStringsInit() {
    u32 language = LanguageGetText(LANGUAGE_USE_TEXT);
    const wchar* defaultLang = ParamGetString(PARAM_STRING_DEFAULT_LANG);
    if (defaultLang[0]) {
        language = StrToUnsigned(defaultLang, nullptr, 10);
        ASSERT_TEXT(language < LANGUAGE_VALID_LOCALES, "languageID < LANGUAGE_VALID_LOCALES");
        if (language >= LANGUAGE_VALID_LOCALES || !LangIsPermitted(language, LANGUAGE_USE_TEXT))
            language = Flag(PARAM_FLAG_REGIONAL) ? LANGUAGE_CHINESE : LANGUAGE_ENGLISH;
    }
    struct Range {
        u32 firstSlot, lastSlot, firstText;
    };
    static const Range s_ranges[] = {
        {0, 0, 30},   {1, 14, 31},  {15, 16, 54}, {17, 20, 45}, {23, 23, 28},
        {24, 25, 50}, {26, 26, 12}, {27, 28, 52}, {29, 30, 56},
    };
    for (const Range& range : s_ranges) {
        for (u32 slot = range.firstSlot; slot <= range.lastSlot; ++slot) {
            TString<wchar> text;
            ConstTextGet(range.firstText + (slot - range.firstSlot), language, &text);
            StoreInstallString(slot, text.Str());
        }
    }
    StoreInstallString(21, INSTALL_SETUP_NAME);
    StoreInstallString(22, INSTALL_LANGUAGE_FILE);
    LauncherGet()->InstallSetStrings(s_installStrings, INSTALL_GUID,
                                     Flag(PARAM_FLAG_ALLOW_INSTALL));
}

void InstallStringsFree() {
    for (u32 key = 0; key < INSTALL_STRINGS; ++key) {
        if (key != 21 && key != 22)
            MemFree(s_installStrings[key]);
        s_installStrings[key] = nullptr;
    }
}

const wchar* InstallStringGet(u32 key) {
    return key < INSTALL_STRINGS ? s_installStrings[key] : nullptr;
}

// ---- Test support ------------------------------------------------------------------------------
// Declared in Testing/MainTesting.h.
void MainResetForTests() {
    delete s_gamePatcher;
    s_gamePatcher = nullptr;
    s_lowDiskWarned = false;
}
