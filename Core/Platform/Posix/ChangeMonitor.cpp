// File change monitors over inotify.
//
// [state]    the lists, ids, flags and the thread's descriptors, under one lock
// [monitor]  CChangeMonitorImpl: references, rescan, close
// [delete]   the delete list, processed by one caller at a time
// [thread]   folder watches, scans, the wait
// [entry]    creation, root, shutdown
//
// The thread waits in poll() on an eventfd (the wake and delete signals) and on the inotify
// descriptor. It watches the folder of every monitored file, or the nearest folder above that
// exists while it is missing, and after any event compares the last-write time of every monitored
// file with the one it last saw; inotify says only that something changed, as the system's own
// change notifications do. Without inotify (or when a watch cannot be added) it looks once a
// second instead.
#include "Core/Platform/ChangeMonitor.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Collections/List.h"
#include "Core/Platform/File.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Path.h"
#include "Core/Platform/Platform.h"
#include "Core/Platform/Sync.h"
#include "Core/Platform/Thread.h"

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr u32 POLL_FALLBACK_MS = 1000;
constexpr u32 MAX_WATCH_PASSES = 64;
constexpr u32 WATCH_MASK = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                           IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                           IN_ONLYDIR;

// =============================================================================================
// [state]
// =============================================================================================
CCritSect s_lock;
u32 s_nextDeleteId = 0;         // ids never 0
u32 s_lastDeleteProcessed = 0;  // compared by signed difference
bool s_processingDeletes = false;
u32 s_rescanRequested = 0;      // tickets of Rescan, and the last one served
u32 s_rescanServed = 0;
bool s_running = false;
CThread* s_thread = nullptr;
int s_wakeFd = -1;     // eventfd, -1 when closed
int s_inotifyFd = -1;  // -1 when closed or unavailable
wchar s_root[CHANGE_MONITOR_MAX_PATH];

u32 NextDeleteId() {
    if (++s_nextDeleteId == 0)
        ++s_nextDeleteId;
    return s_nextDeleteId;
}

// Under the lock: wakes the thread when it can be woken.
void SignalWakeLocked() {
    if (s_wakeFd < 0)
        return;
    const u64 one = 1;
    ssize_t written;
    do {
        written = write(s_wakeFd, &one, sizeof(one));
    } while (written < 0 && errno == EINTR);
}

bool ThreadExistsLocked() {
    return s_thread != nullptr;
}

// A notification that waited for the thread would wait for itself.
bool OnMonitorThreadLocked() {
    return s_thread && ThreadGetCurrent() == s_thread;
}

void ProcessDeleteList();

// =============================================================================================
// [monitor]
// =============================================================================================
class CChangeMonitorImpl final : public CChangeMonitor {
public:
    CChangeMonitorImpl(const wchar* path, const std::string& posixPath, IChangeNotify* notify)
        : m_notify(notify), m_posixPath(posixPath) {
        StrCopy(m_path, path, CHANGE_MONITOR_MAX_PATH);
        m_lastWriteTime = FileGetWriteTime(m_path);
    }

    u32 Release() override;
    void AddRef() override { AtomicIncrement(&m_refCount); }
    u32 GetRefCount() const override { return __atomic_load_n(&m_refCount, __ATOMIC_SEQ_CST); }
    void Rescan(bool wait) override;
    void Close() override;
    const wchar* GetPath() const override { return m_path; }

    ~CChangeMonitorImpl() override {
        s_lock.Enter();
        m_monitorLink.Unlink();
        m_deleteLink.Unlink();
        s_lock.Leave();
    }

    // Under the lock: moves the monitor to the delete list with a new id. The list holds a
    // reference of its own, so the monitor outlives a Close that did not wait.
    void QueueDeleteLocked();

    u32 m_refCount = 1;
    TLink<CChangeMonitorImpl> m_monitorLink;
    TLink<CChangeMonitorImpl> m_deleteLink;
    IChangeNotify* const m_notify;
    wchar m_path[CHANGE_MONITOR_MAX_PATH];
    u32 m_deleteId = 0;
    bool m_rescan = false;
    // Read and written by the thread only, once the monitor is listed.
    u64 m_lastWriteTime = 0;
    const std::string m_posixPath;  // "" when the path has no form the OS takes
};

// Made before any monitor exists and gone only after the process-exit shutdown has run.
TList<CChangeMonitorImpl> s_monitors(LIST_LINK_OFFSET(CChangeMonitorImpl, m_monitorLink));
TList<CChangeMonitorImpl> s_deletes(LIST_LINK_OFFSET(CChangeMonitorImpl, m_deleteLink));

void CChangeMonitorImpl::QueueDeleteLocked() {
    AddRef();
    m_deleteId = NextDeleteId();
    m_monitorLink.Unlink();
    s_deletes.LinkTail(this);
    SignalWakeLocked();
}

u32 CChangeMonitorImpl::Release() {
    ASSERT_TEXT(GetRefCount(), "m_refCount.count");
    if (!GetRefCount())
        return 0;
    const u32 count = AtomicDecrement(&m_refCount);
    if (count)
        return count;
    s_lock.Enter();
    if (!m_deleteId) {
        // Not closed: the thread (or, without one, this caller) ends it, with the list's
        // reference.
        QueueDeleteLocked();
        const bool threadExists = ThreadExistsLocked();
        s_lock.Leave();
        if (!threadExists)
            ProcessDeleteList();
        return 0;
    }
    s_lock.Leave();
    delete this;
    return 0;
}

void CChangeMonitorImpl::Rescan(bool wait) {
    s_lock.Enter();
    const bool closed = m_deleteId != 0;
    u32 ticket = 0;
    bool threadRuns = false;
    if (!closed) {
        s_monitors.LinkTail(this);
        m_rescan = true;
        ticket = ++s_rescanRequested;
        SignalWakeLocked();
        threadRuns = ThreadExistsLocked() && s_running && !OnMonitorThreadLocked();
    }
    s_lock.Leave();
    ASSERT_TEXT(!closed, "!m_deleteId");
    if (closed || !wait || !threadRuns)
        return;
    ThreadAssertCanWait();
    // The thread serves it after its next scan; a shutdown serves every ticket once the thread
    // has ended.
    SyncTicketWait(&s_rescanServed, ticket);
}

void CChangeMonitorImpl::Close() {
    s_lock.Enter();
    const bool closed = m_deleteId != 0;
    u32 id = 0;
    if (!closed) {
        QueueDeleteLocked();
        id = m_deleteId;
    }
    const bool onThread = OnMonitorThreadLocked();
    s_lock.Leave();
    ASSERT_TEXT(!closed, "!m_deleteId");
    // From a notification: the thread ends the monitor once the notification has returned, and
    // notifies it no more meanwhile.
    if (closed || onThread)
        return;
    // Without the thread the closer works through the list itself (or leaves it to the caller
    // already doing so); with it, the thread does. Either serves the id; so does the shutdown,
    // which works through the list once the thread has ended.
    s_lock.Enter();
    const bool threadExists = ThreadExistsLocked();
    s_lock.Leave();
    if (!threadExists)
        ProcessDeleteList();
    if (!SyncTicketWait(&s_lastDeleteProcessed, id, 0)) {
        ThreadAssertCanWait();
        SyncTicketWait(&s_lastDeleteProcessed, id);
    }
}

// =============================================================================================
// [delete]
// =============================================================================================
// One caller at a time works through the list, so the ids it records only grow; a caller that
// finds the work taken leaves it to the one doing it.
void ProcessDeleteList() {
    s_lock.Enter();
    if (s_processingDeletes) {
        s_lock.Leave();
        return;
    }
    s_processingDeletes = true;
    while (CChangeMonitorImpl* monitor = s_deletes.Head()) {
        s_deletes.Unlink(monitor);
        const u32 id = monitor->m_deleteId;
        s_lock.Leave();
        ASSERT_TEXT(id, "m_deleteId");
        monitor->m_notify->OnMonitorDeleted();
        s_lock.Enter();
        SyncTicketServe(&s_lastDeleteProcessed, id);
        s_lock.Leave();
        monitor->Release();  // the list's: the last one unless a closer still holds its own
        s_lock.Enter();
    }
    s_processingDeletes = false;
    s_lock.Leave();
}

// =============================================================================================
// [thread]
// =============================================================================================
// Thread-only: folder path -> watch descriptor.
std::map<std::string, int> s_watches;
bool s_watchesIncomplete = false;

std::string ParentOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

bool IsDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The file's folder, or the nearest folder above it that exists.
std::string WatchFolderOf(const std::string& file) {
    std::string folder = ParentOf(file);
    while (!IsDirectory(folder)) {
        const std::string up = ParentOf(folder);
        if (up == folder)
            break;
        folder = up;
    }
    return folder;
}

void ForgetWatch(int wd, bool remove) {
    bool shared = false;
    for (auto it = s_watches.begin(); it != s_watches.end();) {
        if (it->second == wd) {
            it = s_watches.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& entry : s_watches)
        shared |= entry.second == wd;
    if (remove && !shared && s_inotifyFd >= 0)
        inotify_rm_watch(s_inotifyFd, wd);
}

void AddWatches(const std::map<std::string, bool>& folders) {
    for (const auto& entry : folders) {
        if (s_watches.count(entry.first))
            continue;
        const int wd = inotify_add_watch(s_inotifyFd, entry.first.c_str(), WATCH_MASK);
        if (wd < 0) {
            LogWriteThrottled(LOG_ERROR, __FILE__, __LINE__,
                              "ChangeMonitor: watch of %s failed (%d)", entry.first.c_str(), errno);
            s_watchesIncomplete = true;
            continue;
        }
        s_watches[entry.first] = wd;
    }
}

void UpdateWatches() {
    std::vector<std::string> files;
    s_lock.Enter();
    for (CChangeMonitorImpl* monitor : s_monitors) {
        if (!monitor->m_posixPath.empty())
            files.push_back(monitor->m_posixPath);
    }
    s_lock.Leave();
    s_watchesIncomplete = false;
    if (s_inotifyFd < 0) {
        s_watchesIncomplete = !files.empty();
        return;
    }
    // A folder made while its parent's watch was being added raised no event there: look again
    // until the folders to watch stay the same.
    std::map<std::string, bool> wanted;
    for (u32 pass = 0; pass < MAX_WATCH_PASSES; ++pass) {
        std::map<std::string, bool> now;
        for (const std::string& file : files)
            now[WatchFolderOf(file)] = true;
        if (now == wanted)
            break;
        wanted.swap(now);
        AddWatches(wanted);
    }
    std::vector<int> unwanted;
    for (const auto& entry : s_watches) {
        if (!wanted.count(entry.first))
            unwanted.push_back(entry.second);
    }
    for (int wd : unwanted) {
        // A descriptor two paths share (links) stays while one of them is wanted.
        bool keep = false;
        for (const auto& entry : s_watches)
            keep |= entry.second == wd && wanted.count(entry.first);
        if (keep) {
            for (auto it = s_watches.begin(); it != s_watches.end();)
                it = it->second == wd && !wanted.count(it->first) ? s_watches.erase(it) : ++it;
        } else {
            ForgetWatch(wd, true);
        }
    }
}

// Reports every monitor whose file's time moved and every one that asked for a rescan.
void Scan() {
    struct SItem {
        CChangeMonitorImpl* monitor;
        bool rescan;
    };
    std::vector<SItem> items;
    s_lock.Enter();
    for (CChangeMonitorImpl* monitor : s_monitors) {
        items.push_back({monitor, monitor->m_rescan});
        monitor->m_rescan = false;
    }
    const u32 served = s_rescanRequested;
    s_lock.Leave();

    // Listed monitors are ended only by the delete list, which this thread works after the scan,
    // so each one stays alive here even when it is closed meanwhile.
    for (const SItem& item : items) {
        CChangeMonitorImpl* monitor = item.monitor;
        const u64 time = FileGetWriteTime(monitor->m_path);
        if (time == monitor->m_lastWriteTime && !item.rescan)
            continue;
        monitor->m_lastWriteTime = time;
        s_lock.Enter();
        const bool closed = monitor->m_deleteId != 0;
        s_lock.Leave();
        if (!closed)
            monitor->m_notify->OnFileChanged(monitor->m_path, time);
    }

    s_lock.Enter();
    SyncTicketServe(&s_rescanServed, served);
    s_lock.Leave();
}

// Drains both descriptors; folder watches whose folder went away are forgotten, so that the next
// UpdateWatches adds them again for whatever stands at that path now.
void DrainEvents() {
    u64 count;
    while (read(s_wakeFd, &count, sizeof(count)) > 0) {
    }
    if (s_inotifyFd < 0)
        return;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t bytes = read(s_inotifyFd, buffer, sizeof(buffer));
        if (bytes <= 0)
            break;
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= bytes;) {
            const inotify_event* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & IN_IGNORED)
                ForgetWatch(event->wd, false);
            else if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF))
                ForgetWatch(event->wd, true);
            at += ssize_t(sizeof(inotify_event)) + event->len;
        }
    }
}

u32 MonitorThreadProc(IThreadContext* context, void*) {
    for (;;) {
        s_lock.Enter();
        const bool running = s_running;
        s_lock.Leave();
        if (!running || context->IsStopRequested())
            break;
        // Watches first: a change made before its watch existed is still seen by the scan.
        UpdateWatches();
        Scan();
        ProcessDeleteList();

        pollfd fds[2] = {{s_wakeFd, POLLIN, 0}, {s_inotifyFd, POLLIN, 0}};
        const int timeout = s_watchesIncomplete ? int(POLL_FALLBACK_MS) : -1;
        context->MarkIdle();
        const int ready = poll(fds, s_inotifyFd >= 0 ? 2 : 1, timeout);
        context->MarkBusy();
        if (ready > 0)
            DrainEvents();
    }
    return 0;
}

// Under the lock: opens the descriptors and starts the thread. False when it cannot run.
bool StartThreadLocked() {
    s_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (s_wakeFd < 0) {
        LogWrite(LOG_ERROR, "ChangeMonitor: eventfd failed (%d), files are not monitored", errno);
        return false;
    }
    s_inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (s_inotifyFd < 0)
        LogWrite(LOG_ERROR, "ChangeMonitor: inotify_init1 failed (%d), files are polled", errno);
    s_running = true;
    CThread* thread = nullptr;
    if (!ThreadCreate(MonitorThreadProc, nullptr, u"ChangeMonitor", &thread) || !thread) {
        s_running = false;
        close(s_wakeFd);
        s_wakeFd = -1;
        if (s_inotifyFd >= 0)
            close(s_inotifyFd);
        s_inotifyFd = -1;
        return false;
    }
    s_thread = thread;
    return true;
}

// The platform runs the monitors' shutdown as its stage.
__attribute__((constructor)) void RegisterStage() {
    PlatformSetStageProc(PLATFORM_STAGE_CHANGE_MONITORS, ChangeMonitorShutdown);
}

}  // namespace

// =============================================================================================
// [entry]
// =============================================================================================
bool ChangeMonitorSetRoot(const wchar* directory) {
    ASSERT_TEXT(directory, "directory");
    if (!directory)
        return false;
    wchar full[CHANGE_MONITOR_MAX_PATH];
    if (!PathGetFullPath(directory, CHANGE_MONITOR_MAX_PATH, full))
        return false;
    s_lock.Enter();
    StrCopy(s_root, full, CHANGE_MONITOR_MAX_PATH);
    s_lock.Leave();
    return true;
}

void ChangeMonitorGetRoot(wchar* dst, u32 chars) {
    ASSERT(dst && chars);
    if (!dst || !chars)
        return;
    s_lock.Enter();
    if (!s_root[0])
        ExeGetModuleDirectory(CHANGE_MONITOR_MAX_PATH, s_root);
    StrCopy(dst, s_root, chars);
    s_lock.Leave();
}

bool ChangeMonitorCreate(const wchar* path, IChangeNotify* notify, CChangeMonitor** out) {
    if (out)
        *out = nullptr;
    ASSERT(path);
    ASSERT(notify);
    ASSERT(out);
    if (!path || !notify || !out)
        return false;
    PlatformInit();

    wchar root[CHANGE_MONITOR_MAX_PATH];
    ChangeMonitorGetRoot(root, CHANGE_MONITOR_MAX_PATH);
    // Joined in room for both parts, so that a path too long fails instead of naming another file.
    wchar full[2 * CHANGE_MONITOR_MAX_PATH + 2];
    if (StrLen(path) >= CHANGE_MONITOR_MAX_PATH)
        return false;
    PathCombine(full, root, path, arrsize(full));
    if (StrLen(full) >= CHANGE_MONITOR_MAX_PATH) {
        LogWrite(LOG_ERROR, u"ChangeMonitorCreate: path too long: %s", full);
        return false;
    }
    char posix[4 * CHANGE_MONITOR_MAX_PATH];
    const std::string posixPath = PosixPathFromSystem(full, posix, sizeof(posix)) ? posix : "";

    CChangeMonitorImpl* monitor = new CChangeMonitorImpl(full, posixPath, notify);
    s_lock.Enter();
    s_monitors.LinkTail(monitor);
    if (!s_thread && PlatformGetState() == PLATFORM_STATE_RUNNING)
        StartThreadLocked();
    SignalWakeLocked();
    s_lock.Leave();
    *out = monitor;
    return true;
}

void ChangeMonitorShutdown() {
    s_lock.Enter();
    s_running = false;
    CThread* thread = s_thread;
    SignalWakeLocked();
    s_lock.Leave();
    if (thread) {
        thread->StopAndJoin();
        thread->Release();
    }
    s_lock.Enter();
    s_thread = nullptr;
    if (s_wakeFd >= 0)
        close(s_wakeFd);
    s_wakeFd = -1;
    if (s_inotifyFd >= 0)
        close(s_inotifyFd);
    s_inotifyFd = -1;
    SyncTicketServe(&s_rescanServed, s_rescanRequested);
    s_lock.Leave();
    s_watches.clear();

    ProcessDeleteList();
    s_lock.Enter();
    const bool stillOpen = s_monitors.Head() != nullptr;
    s_lock.Leave();
    ASSERT_TEXT(!stillOpen, "!s_monitors.Head()");
}
