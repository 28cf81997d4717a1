// Game/Main/GamePatcher.h
// The launcher and patching state machine (the module's own; the client's handlers drive it).
// Runs on the client context thread. Finish never deletes the machine: the handler that called
// into it deletes it once it has unwound (IsFinished), so no step goes on with a freed object.
#pragma once

#include "Core/Basics/Types.h"
#include "Game/Launcher/Launcher.h"

#include <string>

constexpr u32 PATCH_STATES = 10;
constexpr u32 PATCH_STATE_NONE = 10;
constexpr u32 PATCH_STATE_ERROR = 9;
constexpr u32 PATCH_FRAME_LIMIT = 40;
constexpr u64 PATCH_LOW_DISK_BYTES = 0x20000000;
constexpr u32 NOTICE_FILE_ID = 791413;
constexpr u32 ARCHIVE_INFO_FILE_ID = 14;
// Frames a manifest list's archives may take to become ready (about a minute at 40 per second).
constexpr u32 PATCH_ARCHIVE_WAIT_FRAMES = 2400;

// Splash stages.
enum : u32 {
    SPLASH_STAGE_EXE = 2,
    SPLASH_STAGE_VERIFY = 3,
    SPLASH_STAGE_MANIFEST = 5,
    SPLASH_STAGE_CONTENT = 6,
    SPLASH_STAGE_END = 7,
};

class CGamePatcher {
public:
    CGamePatcher();
    ~CGamePatcher();
    CGamePatcher(const CGamePatcher&) = delete;
    CGamePatcher& operator=(const CGamePatcher&) = delete;

    void Start();
    void Update(f32 seconds);
    bool IsFinished() const { return m_finished; }
    u32 State() const { return m_state; }
    u32 FinishedEarly() const { return m_finishedEarly; }

private:
    void EnterState(u32 state);
    void NextState();
    void Finish();
    void FinishEarly();
    void PollActive();
    void PollSplash();
    void PollArchives();
    void EnterVerify();
    void EnterContent();
    void CheckArchives(const u32* ids, u32 count);
    void StartPatcher(IPatcher* patcher);
    void Fail(u32 code);
    bool NoPatchUi() const;

    u32 m_archiveChecked = 0;
    u32 m_finishedEarly = 0;
    u32 m_cancelled = 0;
    bool m_launcher = false;
    u32 m_manifestBuild = 0;
    u32 m_manifestId = 0;
    u32 m_state = PATCH_STATE_NONE;
    PatchProgress m_progress = {};
    u32 m_savedFrameRateLimit = 0;
    IPatcher* m_exePatcher = nullptr;
    IPatcher* m_activePatcher = nullptr;
    std::u16string m_diskPath;
    u32 m_connectionIssue = 0;
    u32 m_archiveInfo = 0;
    bool m_checkingArchives = false;
    u32 m_archiveWaitFrames = 0;
    bool m_finished = false;
};

// The machine of the running client (null outside patching).
CGamePatcher* MainGetPatcher();
