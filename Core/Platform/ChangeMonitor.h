// Core/Platform/ChangeMonitor.h
// File change monitors: a module names a file (relative to the monitor root) and is told when the
// file's last-write time changes. The STS library reloads its configuration files this way.
//
// - Monitors share one list with the monitor thread "ChangeMonitor", started with the first
//   monitor. The thread watches the folders of the monitored files and calls OnFileChanged for
//   every monitor whose file's last-write time differs from the one it last saw (a file created,
//   written, replaced or deleted; a missing file has time 0), and for every monitor that asked
//   for a Rescan. A new monitor starts from the file's time at creation, so it reports nothing
//   until the file changes or it is rescanned.
// - Notifications run on the monitor thread, outside every lock, one at a time.
// - Ending a monitor is a hand-shake with the thread: once Close has returned, the notify's
//   OnMonitorDeleted has run and no notification of that monitor runs any more. Releasing the
//   last reference without Close hands the monitor to the thread, which calls OnMonitorDeleted
//   and frees it soon after. Close and Rescan(true) wait for the thread, except when called from
//   one of its notifications (then OnMonitorDeleted and the rescan follow once the notification
//   has returned) or when no thread runs (after the shutdown: Close then calls OnMonitorDeleted
//   itself).
// - Any thread may create, rescan, close and release monitors.
#pragma once

#include "Core/Basics/Types.h"

constexpr u32 CHANGE_MONITOR_MAX_PATH = 260;  // full paths, terminator included

// What a monitor tells its owner. The notify must outlive the monitor's OnMonitorDeleted.
class IChangeNotify {
public:
    // path: the monitored file's full path; lastWriteTime: its last-write time as a FILETIME
    // (0 when the file does not exist). The receiver compares it with the time it knows.
    virtual void OnFileChanged(const wchar* path, u64 lastWriteTime) = 0;
    // The monitor is about to be destroyed.
    virtual void OnMonitorDeleted() = 0;

protected:
    virtual ~IChangeNotify() = default;
};

class CChangeMonitor {
public:
    // Asserts "m_refCount.count" when no reference is left. See the banner for the last one.
    virtual u32 Release() = 0;
    virtual void AddRef() = 0;
    virtual u32 GetRefCount() const = 0;

protected:
    virtual ~CChangeMonitor() = default;

public:
    // Asks the thread to report the file whatever its time; with wait, returns once it has
    // (at once when no thread runs).
    virtual void Rescan(bool wait) = 0;
    // Ends the monitor (see the banner); the caller then releases its reference. Asserts
    // "!m_deleteId" on a monitor that was already closed.
    virtual void Close() = 0;
    // The monitored file's full path.
    virtual const wchar* GetPath() const = 0;
};

// Creates a monitor of path (joined to the monitor root) with one reference for the caller.
// False, with *out null, when the full path does not fit in CHANGE_MONITOR_MAX_PATH characters.
// Asserts "path", "notify" and "out".
bool ChangeMonitorCreate(const wchar* path, IChangeNotify* notify, CChangeMonitor** out);

// The folder monitored paths are relative to: by default the executable's folder. Made a full
// path; it applies to monitors created later. False (root unchanged) when it does not fit.
bool ChangeMonitorSetRoot(const wchar* directory);
void ChangeMonitorGetRoot(wchar* dst, u32 chars);

// The monitors' part of the platform shutdown (registered as its change-monitor stage): stops
// and joins the thread, ends the monitors released or closed meanwhile, and asserts
// "!s_monitors.Head()" when a monitor is still open. A later ChangeMonitorCreate starts a new
// thread while the platform runs (tests).
void ChangeMonitorShutdown();
