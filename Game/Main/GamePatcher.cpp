// Game/Main/GamePatcher.cpp
// The launcher and patching state machine: one patcher object per step, polled each frame.
//
// Two things differ from a machine that runs each step to its end at once: a step that finishes
// early inside EnterState returns at once (Finish runs once and never deletes the machine), and
// a manifest list's archives are polled once a frame with a limit instead of being waited for on
// the client context thread; archives that do not become ready are data, not a contract, so
// they lead to the error state.
#include "Game/Main/GamePatcher.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/File.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Path.h"
#include "Engine/Event/Event.h"
#include "Engine/Text/TextEmb.h"
#include "Engine/Text/TextLang.h"
#include "Game/Main/Main.h"
#include "Game/Main/MainPriv.h"
#include "Game/Main/MainServices.h"
#include "Game/Param/Param.h"
#include "Services/LaunchExe/LaunchExe.h"
#include "Services/Path/Path.h"

#include <algorithm>
#include <string>

namespace {

constexpr u32 PATH_CHARS = 1024;
constexpr u32 MAX_MANIFESTS = 64;

bool Flag(u32 id) {
    return ParamGetFlag(id) != 0;
}

bool Uninstalling() {
    return Flag(PARAM_FLAG_UNINSTALL) || Flag(PARAM_FLAG_UNINSTALL_SILENT);
}

bool SkipPatching() {
    return Flag(PARAM_FLAG_SHARE_ARCHIVE) || Flag(PARAM_FLAG_NO_PATCH);
}

ILauncher* L() {
    return LauncherGet();
}

IMainServices* S() {
    return MainServicesGet();
}

bool WriteNotice(const std::u16string& folder) {
    u8* data = nullptr;
    u32 bytes = 0;
    if (!S()->ArchiveRead(NOTICE_FILE_ID, &data, &bytes)) {
        LogWrite(LOG_ERROR, "Failed to read file 0x%08x.", NOTICE_FILE_ID);
        return false;
    }
    wchar path[PATH_CHARS];
    PathCombine(path, folder.c_str(), u"THIRDPARTYSOFTWAREREADME.txt", PATH_CHARS);
    char posix[PATH_CHARS * 3];
    bool ok = false;
    FILE* file = PosixPathFromSystem(path, posix, sizeof(posix)) ? fopen(posix, "wb") : nullptr;
    if (!file) {
        LogWrite(LOG_ERROR, u"Failed to create %s(%u)", path, u32(errno));
    } else {
        ok = fwrite(data, 1, bytes, file) == bytes;
        ok = fclose(file) == 0 && ok;
        if (!ok)
            LogWrite(LOG_ERROR, u"Failed to write %s(%u)", path, u32(errno));
    }
    S()->ArchiveReadFree(data);
    return ok;
}

}  // namespace

CGamePatcher::CGamePatcher() = default;

CGamePatcher::~CGamePatcher() {
    if (m_activePatcher && m_activePatcher != m_exePatcher)
        m_activePatcher->Delete();
    if (m_exePatcher)
        m_exePatcher->Delete();
}

bool CGamePatcher::NoPatchUi() const {
    return Flag(PARAM_FLAG_NO_PATCH_UI);
}

void CGamePatcher::Start() {
    if (!NoPatchUi()) {
        if (!L()->PageCreate()) {
            EvtPostQuitEvent();
            m_finished = true;
            return;
        }
        m_launcher = true;
    }
    m_savedFrameRateLimit = EvtGetFrameRateLimit();
    EvtSetFrameRateLimit(PATCH_FRAME_LIMIT);
    m_finishedEarly = Flag(PARAM_FLAG_IMAGE);
    EnterState(Uninstalling() ? 1 : 0);
}

void CGamePatcher::NextState() {
    if (m_finished)
        return;
    ASSERT_TEXT(m_state + 1 < PATCH_STATES, "state < STATES");
    if (m_state + 1 >= PATCH_STATES)
        return;
    EnterState(m_state + 1);
}

void CGamePatcher::StartPatcher(IPatcher* patcher) {
    ASSERT_TEXT(!m_activePatcher, "!m_activePatcher");
    m_activePatcher = patcher;
}

void CGamePatcher::Fail(u32 code) {
    m_state = PATCH_STATE_ERROR;
    if (!NoPatchUi())
        L()->SplashShowError(code);
}

void CGamePatcher::EnterState(u32 state) {
    m_state = state;
    switch (state) {
    case 0:
        ASSERT_TEXT(!m_exePatcher, "!m_exePatcher");
        ASSERT_TEXT(!m_activePatcher, "!m_activePatcher");
        m_exePatcher = L()->ApExeCreate(MainOnExePatchError, !Flag(PARAM_FLAG_SHARE_ARCHIVE));
        m_activePatcher = m_exePatcher;
        if (!NoPatchUi())
            L()->SplashSetStage(SPLASH_STAGE_EXE);
        break;
    case 1:
        if (m_exePatcher) {
            IPatcher* exe = m_exePatcher;
            m_exePatcher = nullptr;
            if (exe->MustEnd()) {
                exe->Delete();
                FinishEarly();
                return;
            }
            exe->ManifestInfo(&m_manifestBuild, &m_manifestId);
            exe->Delete();
        }
        ParamHidePasswordValue();
        S()->PrefsInit();
        if (Uninstalling() && L()->InstallIsInstalled()) {
            if (!L()->InstallIsElevated()) {
                FinishEarly();
                return;
            }
            if (m_launcher && L()->PageUninstall()) {
                FinishEarly();
                return;
            }
        }
        if (S()->CheckMainArchive()) {
            m_archiveChecked = 1;
            NextState();
        } else {
            Fail(3);
        }
        break;
    case 2:
        StartPatcher(L()->ApManifestCreate(ROOT_MANIFEST_ID, m_manifestBuild, m_manifestId));
        if (!NoPatchUi())
            L()->SplashSetStage(SPLASH_STAGE_MANIFEST);
        break;
    case 3:
        if (S()->SharedArchiveMode())
            NextState();
        else
            StartPatcher(L()->ApArchiveFinishCreate());
        break;
    case 4:
        if (!Flag(PARAM_FLAG_ANALYZE) && !Flag(PARAM_FLAG_ANALYZE_FULL)) {
            NextState();
        } else {
            if (!NoPatchUi())
                L()->SplashSetStage(SPLASH_STAGE_VERIFY);
            wchar folder[PATH_CHARS];
            S()->UserDataPath(2, PATH_CHARS, folder);
            StartPatcher(L()->ApAnalyzerCreate(folder, Flag(PARAM_FLAG_ANALYZE_FULL)));
        }
        break;
    case 5:
        EnterVerify();
        break;
    case 6: {
        const u32 launcherId = S()->ManifestId(u"Launcher");
        if (!SkipPatching())
            StartPatcher(L()->ApArchiveCreate(&launcherId, 1));
        else
            CheckArchives(&launcherId, 1);
        break;
    }
    case 7:
        EnterContent();
        break;
    case 8:
        if (!NoPatchUi())
            L()->SplashRun();
        break;
    case 9:
        break;
    default:
        ASSERT_TEXT(false, "No valid case for switch variable 'state'");
        break;
    }
}

void CGamePatcher::EnterVerify() {
    m_archiveInfo = S()->ArchiveInfo(ARCHIVE_INFO_FILE_ID);
    const bool repairGiven = Flag(PARAM_FLAG_REPAIR);
    u32 repair = 0;
    if (!repairGiven && m_archiveInfo) {
        S()->ArchiveClearInfo(ARCHIVE_INFO_FILE_ID);
        const u32 answer = S()->ChoiceBox(TextEmbGet(70), TextEmbGet(83), TextEmbGet(84),
                                          TextEmbGet(71), TextEmbGet(72), 14);
        if (!answer) {
            LogWrite(LOG_ERROR, "Verify/repair was skipped by the user.");
            NextState();
            return;
        }
        repair = 1;
    } else if (Flag(PARAM_FLAG_VERIFY) || repairGiven) {
        repair = repairGiven;
    } else {
        NextState();
        return;
    }
    wchar folder[PATH_CHARS];
    wchar logPath[PATH_CHARS];
    S()->UserDataPath(2, PATH_CHARS, folder);
    PathCombine(logPath, folder, u"VerifyResults.log", PATH_CHARS);
    if (!NoPatchUi())
        L()->SplashSetStage(SPLASH_STAGE_VERIFY);
    StartPatcher(L()->ApVerifyCreate(logPath, repair));
}

void CGamePatcher::EnterContent() {
    // 1. An installation whose folder is gone.
    if (!L()->InstallFolderPresent()) {
        if (L()->InstallIsElevated() && !NoPatchUi())
            L()->PageInstallFailed();
        FinishEarly();
        return;
    }
    // 2. The player's choice on the launcher page.
    if (!NoPatchUi()) {
        switch (L()->PageInstallChoice()) {
        case INSTALL_CHOICE_CLOSE:
            FinishEarly();
            return;
        case INSTALL_CHOICE_RELAUNCH:
            LaunchExeRelaunchEx(0);
            FinishEarly();
            return;
        case INSTALL_CHOICE_UNINSTALL:
            LaunchExeRestartWithArgs(u"-uninstallSilent");
            FinishEarly();
            return;
        default:
            break;
        }
    }
    // 3. The third-party notice beside the executable.
    wchar exeDir[PATH_CHARS];
    S()->ExeDirectory(PATH_CHARS, exeDir);
    if (WriteNotice(exeDir))
        LogWrite(LOG_DEBUG, "Third-party notice written.");
    // 4. Watch the free space of the installation from now on.
    if (!NoPatchUi())
        L()->SplashSetStage(SPLASH_STAGE_CONTENT);
    m_diskPath = exeDir;
    // 5. The content of the interface's language.
    u32 language = S()->UiLanguage();
    if (language >= LANGUAGE_VALID_LOCALES) {
        LogWrite(LOG_ERROR, "Invalid language %u specified.", language);
        language = LanguageGetText(LANGUAGE_USE_VOICE);
    }
    // 6. Its manifests, without the launcher's.
    u32 ids[MAX_MANIFESTS];
    u32 count = S()->ManifestsForLanguage(language, ids, MAX_MANIFESTS);
    const u32 launcherId = S()->ManifestId(u"Launcher");
    u32* found = std::find(ids, ids + count, launcherId);
    if (found != ids + count) {
        std::copy(found + 1, ids + count, found);
        --count;
    }
    // 7.
    if (!SkipPatching())
        StartPatcher(L()->ApArchiveCreate(ids, count));
    else
        CheckArchives(ids, count);
}

void CGamePatcher::CheckArchives(const u32* ids, u32 count) {
    S()->ArchivesOpen(ids, count);
    m_checkingArchives = true;
    m_archiveWaitFrames = 0;
}

void CGamePatcher::PollArchives() {
    const u32 result = S()->ArchivesPoll();
    if (result == ARCHIVES_WAITING && ++m_archiveWaitFrames <= PATCH_ARCHIVE_WAIT_FRAMES)
        return;
    m_checkingArchives = false;
    if (result == ARCHIVES_READY) {
        NextState();
        return;
    }
    LogWrite(LOG_ERROR, "Archive is not up to date.");
    Fail(3);
}

void CGamePatcher::Update(f32) {
    if (m_finished)
        return;
    ASSERT_TEXT(m_launcher || NoPatchUi(), "m_launcher");
    switch (m_state) {
    case 0:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
        if (m_checkingArchives)
            PollArchives();
        else if (m_activePatcher)
            PollActive();
        break;
    case 8:
        PollSplash();
        break;
    case 9: {
        // Without the patch interface there is no splash to wait for: it counts as closed.
        const bool closed = NoPatchUi() || L()->SplashUpdate(m_progress) == SPLASH_CLOSED;
        if (closed) {
            m_finishedEarly = 1;
            if (!NoPatchUi())
                L()->SplashSetStage(SPLASH_STAGE_END);
            Finish();
        }
        break;
    }
    default:
        ASSERT_TEXT(false, "Wrong Patching State");
        break;
    }
}

void CGamePatcher::PollActive() {
    IPatcher* patcher = m_activePatcher;
    patcher->Progress(&m_progress);
    if (!NoPatchUi() && !m_cancelled && L()->SplashUpdate(m_progress) == SPLASH_CLOSED) {
        m_cancelled = 1;
        patcher->Cancel();
        L()->SplashSetStage(SPLASH_STAGE_END);
    }

    if (!m_diskPath.empty()) {
        const u64 freeBytes = S()->DiskFreeBytes(m_diskPath.c_str());
        if (freeBytes <= PATCH_LOW_DISK_BYTES) {
            const double megabytes = double(freeBytes) / 1048576.0;
            if (!MainLowDiskWarned()) {
                MainSetLowDiskWarned();
                LogWrite(LOG_PERF, "Warning: low disk space! (less than %0.2f MB remaining)",
                         megabytes);
            }
            if (m_launcher)
                L()->PageLowDiskSpace(megabytes);
        }
    }

    const u32 issues = L()->DownloaderHasConnectionIssues();
    if (issues && !m_connectionIssue) {
        if (m_launcher)
            L()->PageConnectionIssue(1);
        LogWrite(LOG_ERROR, "Connection-issues detected! Retrying...");
        m_connectionIssue = 1;
    } else if (!issues && m_connectionIssue) {
        m_connectionIssue = 0;
        if (m_launcher)
            L()->PageConnectionIssue(0);
    }

    const u32 status = patcher->Status();
    if (status < PATCH_DONE)
        return;
    const u32 error = patcher->ErrorCode();
    const bool keepExe = patcher == m_exePatcher && m_state == 0 && status != PATCH_FAILED;
    if (!keepExe) {
        if (patcher == m_exePatcher)
            m_exePatcher = nullptr;
        patcher->Delete();
    }
    m_activePatcher = nullptr;
    if (m_cancelled) {
        FinishEarly();
    } else if (status != PATCH_FAILED) {
        NextState();
    } else {
        LogWrite(LOG_ERROR, "Download failed with error %u!", error);
        Fail(error);
    }
}

void CGamePatcher::PollSplash() {
    if (NoPatchUi()) {
        Finish();
        return;
    }
    const PatchProgress done = {0, 1, 1};
    if (L()->SplashUpdate(done) == SPLASH_CLOSED || m_finishedEarly) {
        FinishEarly();
    } else if (L()->SplashIsDone()) {
        Finish();
    }
}

void CGamePatcher::FinishEarly() {
    m_finishedEarly = 1;
    if (!NoPatchUi())
        L()->SplashSetStage(SPLASH_STAGE_END);
    Finish();
}

void CGamePatcher::Finish() {
    if (m_finished)
        return;
    m_finished = true;
    EvtHandlerRemove(EVENT_FRAME, MainOnFrame);
    EvtSetFrameRateLimit(m_savedFrameRateLimit);

    u32 first = 0, second = 0;
    L()->ApVerifyGetCounters(&first, &second);
    if (first || second || m_archiveInfo)
        S()->DebugStat(DEBUG_STAT_VERIFY, first, second, 0);

    S()->DownloaderSetMode(1);
    if (!NoPatchUi()) {
        L()->SplashDestroy();
        L()->PageDestroy();
        m_launcher = false;
    }
    const bool start = !m_finishedEarly && (m_archiveChecked || S()->CheckMainArchive()) &&
                       S()->ViewCanStart() && S()->ViewStart(MainLogQueue());
    if (!start)
        EvtPostQuitEvent();
}
