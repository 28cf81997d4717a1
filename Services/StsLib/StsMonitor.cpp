// Services/StsLib/StsMonitor.cpp
// [Files]     reading, decoding, INI and XML loading
// [Monitor]   one monitor per file name: snapshots, the registration list and its marker
// [Table]     the library-wide monitor table
//
// Lock order: table lock, then a monitor's lock; observers are called with neither held.
#include "Services/StsLib/StsMonitor.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/AsyncFile.h"
#include "Core/Platform/ChangeMonitor.h"
#include "Core/Platform/File.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Path.h"
#include "Core/Platform/Sync.h"
#include "Core/Platform/Thread.h"
#include "Core/Platform/Time.h"
#include "Services/Config/Config.h"
#include "Services/StsLib/StsLibPrivate.h"
#include "Services/StsLib/StsMain.h"
#include "Services/StsLib/StsTimer.h"
#include "Services/Xml/XParser.h"

#include <cstring>

// [Files] -------------------------------------------------------------------------------------
bool StsFileRead(const wchar* path, TArray<u8>* bytes, u32 maxBytes, const wchar* tag) {
    bytes->Clear();
    u32 error = 0;
    u64 size = 0;
    IFileAsync* file = FileAsyncOpen(path, FILE_OPEN_READ, FILE_OPEN_EXISTING, &error, &size);
    if (!file) {
        LogWrite(LOG_ERROR, u"%s: read error, %u, {%s}", tag, error, path);
        return false;
    }
    if (size > maxBytes || size >= 0x100000000ull) {
        file->Close();
        LogWrite(LOG_ERROR, u"%s: file too large, {%s}", tag, path);
        return false;
    }
    bytes->SetCount(u32(size));
    if (size)
        file->ReadSync(0, bytes->Ptr(), u32(size));
    file->Close();
    return true;
}

void StsTextDecode(const u8* bytes, u32 count, bool utf8, TArray<wchar>* text) {
    text->Clear();
    if (count >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        for (u32 i = 0; i + 1 < count; i += 2)
            text->Add(wchar(bytes[i] | (bytes[i + 1] << 8)));
    } else if (count >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
        for (u32 i = 0; i + 1 < count; i += 2)
            text->Add(wchar((bytes[i] << 8) | bytes[i + 1]));
    } else {
        bool marked = false;
        if (count >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
            bytes += 3;
            count -= 3;
            marked = true;
        }
        text->Add(wchar(0xFEFF));
        if (!marked && !utf8) {
            for (u32 i = 0; i < count; ++i) {
                if (bytes[i] < 0x80)
                    text->Add(wchar(bytes[i]));
            }
        } else if (count) {
            const char* src = reinterpret_cast<const char*>(bytes);
            const u32 chars = StrUtf8Chars(src, count);
            const u32 base = text->Count();
            text->SetCount(base + chars + 1);
            const u32 written = StrUtf8ToWide(text->Ptr() + base, src, chars + 1, count);
            text->SetCount(base + written);
        }
    }
    text->Add(wchar(0));
}

bool StsFileReadText(const wchar* path, TArray<wchar>* text, u32 maxBytes) {
    TArray<u8> bytes;
    if (!StsFileRead(path, &bytes, maxBytes, u"StsFileReadText")) {
        text->Clear();
        text->Add(wchar(0));
        return false;
    }
    StsTextDecode(bytes.Ptr(), bytes.Count(), true, text);
    return true;
}

bool StsFileReadUtf8(const wchar* path, TArray<char>* text, u32 maxBytes) {
    TArray<wchar> wide;
    const bool ok = StsFileReadText(path, &wide, maxBytes);
    text->Clear();
    const wchar* body = wide.Ptr();
    if (ok && body[0] == 0xFEFF)
        ++body;
    if (!ok)
        body = u"";
    const u32 bytes = StrUtf8Bytes(body);
    text->SetCount(bytes);
    StrWideToUtf8(text->Ptr(), body, bytes);
    return ok;
}

StsXmlDoc* StsXmlLoad(const wchar* path, bool emptyOnFailure, u32 maxBytes) {
    TArray<char> text;
    if (!StsFileReadUtf8(path, &text, maxBytes))
        return emptyOnFailure ? new StsXmlDoc{} : nullptr;
    StsXmlDoc* doc = new StsXmlDoc{};
    doc->text = new char[text.Count()];
    std::memcpy(doc->text, text.Ptr(), text.Count());
    doc->parser = new XParser(50000, 50000);
    doc->root = doc->parser->Parse(doc->text);
    return doc;
}

void StsXmlFree(StsXmlDoc* doc) {
    if (!doc)
        return;
    delete doc->parser;
    delete[] doc->text;
    delete doc;
}

CConfig* StsIniLoad(const wchar* path, const wchar* name, bool emptyOnFailure, u32 maxBytes) {
    TArray<wchar> text;
    if (!StsFileReadText(path, &text, maxBytes)) {
        if (!emptyOnFailure)
            return nullptr;
        return ConfigCreate(name ? name : path, u"");
    }
    return ConfigCreate(name ? name : path, text.Ptr());
}

// [Monitor] -----------------------------------------------------------------------------------
namespace {

class CSnapshot {
public:
    CConfig* m_ini = nullptr;
    StsXmlDoc* m_xml = nullptr;
    u64 m_lastWrite = 0;

    void AddRef() { AtomicIncrement(&m_refCount); }
    void Release() {
        ASSERT_TEXT(m_refCount, "m_refCount.count");
        if (m_refCount && !AtomicDecrement(&m_refCount)) {
            if (m_xml)
                StsXmlFree(m_xml);
            else
                ConfigFree(m_ini);
            delete this;
        }
    }

    void Deliver(IStsMonitorNotify* notify) const {
        if (m_xml)
            notify->OnXml(m_xml->root);
        else
            notify->OnIni(m_ini);
    }

private:
    u32 m_refCount = 0;
};

bool HasExtension(const wchar* name, const wchar* ext) {
    const wchar* found = PathFindExtension(name);
    return found && StrCmpI(found, ext) == 0;
}

CSnapshot* LoadSnapshot(const wchar* path, const wchar* name, u64 lastWrite, bool first) {
    CSnapshot* snap = nullptr;
    if (HasExtension(name, u".xml")) {
        StsXmlDoc* doc = StsAppWithConfig() ? StsXmlLoad(path, first, STS_CONFIG_MAX_BYTES)
                                            : new StsXmlDoc{};
        if (doc) {
            snap = new CSnapshot;
            snap->m_xml = doc;
        }
    } else if (HasExtension(name, u".ini") && StsAppWithConfig()) {
        if (CConfig* ini = StsIniLoad(path, name, first, STS_CONFIG_MAX_BYTES)) {
            snap = new CSnapshot;
            snap->m_ini = ini;
        }
    } else {
        snap = new CSnapshot;
        snap->m_ini = ConfigCreate(name, u"");
    }
    if (snap)
        snap->m_lastWrite = lastWrite;
    return snap;
}

class CMonitor;

class CReg final : public IStsMonitorReg {
public:
    CReg(CMonitor* monitor, IStsMonitorNotify* notify) : m_monitor(monitor), m_notify(notify) {}
    void Remove() override;
    void Redeliver() override;

    void AddRef() { AtomicIncrement(&m_refCount); }
    void Release() {
        if (!AtomicDecrement(&m_refCount))
            delete this;
    }

    CMonitor* m_monitor;
    IStsMonitorNotify* m_notify;

private:
    u32 m_refCount = 1;
};

class CMonitor final : public CStsTimerPart, public IChangeNotify {
public:
    explicit CMonitor(const wchar* name) { StrCopy(m_name, name, 260); }

    u32 OnTimer() override {
        m_lock.Enter();
        if (m_pending) {
            m_marker = 0;
            if (m_current)
                m_current->Release();
            m_current = m_pending;
            m_pending = nullptr;
        }
        CSnapshot* snap = m_current;
        if (snap)
            snap->AddRef();
        while (snap && m_marker < m_regs.Count()) {
            CReg* reg = m_regs[m_marker++];
            reg->AddRef();
            m_delivering = reg;
            m_deliveringThread = ThreadGetCurrentId();
            m_lock.Leave();
            snap->Deliver(reg->m_notify);
            m_lock.Enter();
            m_delivering = nullptr;
            m_deliveringThread = 0;
            if (m_removeWaiting) {
                m_removeWaiting = false;
                m_delivered.Set();
            }
            reg->Release();
        }
        m_lock.Leave();
        if (snap)
            snap->Release();
        return STS_TIMER_STOP;
    }

    void OnFileChanged(const wchar* path, u64 lastWriteTime) override {
        CLockGuard guard(m_lock);
        if (!m_current) {
            m_current = LoadSnapshot(path, m_name, lastWriteTime, true);
            if (m_current)
                m_current->AddRef();
            return;
        }
        if (m_pending) {
            m_pending->Release();
            m_pending = nullptr;
        }
        if (m_current->m_lastWrite == lastWriteTime)
            return;
        if (CSnapshot* snap = LoadSnapshot(path, m_name, lastWriteTime, false)) {
            snap->AddRef();
            m_pending = snap;
            StsTimerSet(this, 0, true);
        }
    }

    void OnMonitorDeleted() override {}

    // Takes the registration out of the list; false when it was not there. *wait: a delivery to
    // it runs on another thread, and m_delivered is set when it returns.
    bool Unlink(CReg* reg, bool* wait) {
        CLockGuard guard(m_lock);
        *wait = false;
        for (u32 i = 0; i < m_regs.Count(); ++i) {
            if (m_regs[i] == reg) {
                m_regs.DeleteOrdered(i);
                if (i < m_marker)
                    --m_marker;
                if (m_delivering == reg && m_deliveringThread != ThreadGetCurrentId()) {
                    m_removeWaiting = true;
                    *wait = true;
                }
                return true;
            }
        }
        return false;
    }

    void Destroy() {
        if (m_watch) {
            m_watch->Close();
            m_watch->Release();
            m_watch = nullptr;
        }
        StsTimerDelete(this);
        for (;;) {
            CReg* reg;
            {
                CLockGuard guard(m_lock);
                if (!m_regs.Count())
                    break;
                reg = m_regs[0];
            }
            reg->Remove();
        }
        if (m_pending)
            m_pending->Release();
        if (m_current)
            m_current->Release();
        delete this;
    }

    wchar m_name[260];
    CCritSect m_lock;
    CSnapshot* m_current = nullptr;
    CSnapshot* m_pending = nullptr;
    TArray<CReg*> m_regs;
    u32 m_marker = 0;  // m_regs before it have seen m_current
    // The registration a change is being delivered to, and on which thread.
    CReg* m_delivering = nullptr;
    u32 m_deliveringThread = 0;
    bool m_removeWaiting = false;
    CEvent m_delivered{false, true};
    CChangeMonitor* m_watch = nullptr;
};

// An observer is often freed by its OnRemoved: a change being delivered to it on another thread
// is waited for first.
void CReg::Remove() {
    bool wait;
    if (m_monitor->Unlink(this, &wait)) {
        if (wait)
            m_monitor->m_delivered.WaitInfinite();
        m_notify->OnRemoved();
        Release();
    }
}

void CReg::Redeliver() {
    CSnapshot* snap;
    {
        CLockGuard guard(m_monitor->m_lock);
        snap = m_monitor->m_current;
        if (snap)
            snap->AddRef();
    }
    if (!snap)
        return;
    snap->Deliver(m_notify);
    snap->Release();
}

// [Table] -------------------------------------------------------------------------------------
CCritSect s_tableLock;
TArray<CMonitor*> s_monitors;

CMonitor* FindMonitor(const wchar* name) {
    for (CMonitor* monitor : s_monitors) {
        if (StrCmpI(monitor->m_name, name) == 0)
            return monitor;
    }
    return nullptr;
}

}  // namespace

IStsMonitorReg* StsMonitorAdd(const wchar* fileName, IStsMonitorNotify* notify) {
    ASSERT(!StsAppStopping());
    ASSERT(fileName && notify);
    CMonitor* monitor;
    {
        CLockGuard guard(s_tableLock);
        monitor = FindMonitor(fileName);
        if (!monitor) {
            monitor = new CMonitor(fileName);
            if (StsAppWithConfig()) {
                wchar path[260];
                StsAppConfigPath(260, path, fileName);
                // Watched names are relative to the monitor root: the configuration folder.
                wchar folder[260];
                StsAppConfigPath(260, folder, nullptr);
                ChangeMonitorSetRoot(folder);
                if (ChangeMonitorCreate(fileName, monitor, &monitor->m_watch))
                    monitor->m_watch->Rescan(true);
                // No watch thread (or no watch): the first load is made here.
                CLockGuard monitorGuard(monitor->m_lock);
                if (!monitor->m_current) {
                    monitor->m_current = LoadSnapshot(path, fileName, FileGetWriteTime(path),
                                                      true);
                    if (monitor->m_current)
                        monitor->m_current->AddRef();
                }
            } else {
                monitor->m_current = LoadSnapshot(fileName, fileName, TimeGetFileTime(), true);
                monitor->m_current->AddRef();
            }
            s_monitors.Add(monitor);
        }
    }
    CSnapshot* snap;
    {
        CLockGuard guard(monitor->m_lock);
        // Checked before anything is taken: the assertion may leave by exception.
        bool registered = false;
        for (CReg* other : monitor->m_regs)
            registered |= other->m_notify == notify;
        if (registered) {
            ASSERT_TEXT(false, "monitor->m_notify != notify");
            return nullptr;
        }
        snap = monitor->m_current;
        snap->AddRef();
    }
    snap->Deliver(notify);
    CReg* reg = new CReg(monitor, notify);
    {
        CLockGuard guard(monitor->m_lock);
        for (CReg* other : monitor->m_regs)
            ASSERT_TEXT(other->m_notify != notify, "monitor->m_notify != notify");
        if (snap == monitor->m_current) {
            monitor->m_regs.Insert(monitor->m_marker, reg);
            ++monitor->m_marker;
        } else {
            monitor->m_regs.Add(reg);
            StsTimerSet(monitor, 0, true);
        }
    }
    snap->Release();
    return reg;
}

void StsMonitorRefresh(const wchar* fileName) {
    CLockGuard guard(s_tableLock);
    if (CMonitor* monitor = FindMonitor(fileName)) {
        CLockGuard monitorGuard(monitor->m_lock);
        monitor->m_marker = 0;
        StsTimerSet(monitor, 0, true);
    }
}

void StsMonitorDestroyAll() {
    TArray<CMonitor*> monitors;
    {
        CLockGuard guard(s_tableLock);
        monitors = std::move(s_monitors);
        s_monitors = TArray<CMonitor*>();
    }
    for (CMonitor* monitor : monitors)
        monitor->Destroy();
}

void StsMonitorFileChanged(const wchar* fileName, const wchar* path, u64 lastWriteTime) {
    CMonitor* monitor;
    {
        CLockGuard guard(s_tableLock);
        monitor = FindMonitor(fileName);
    }
    if (monitor)
        monitor->OnFileChanged(path, lastWriteTime);
}
