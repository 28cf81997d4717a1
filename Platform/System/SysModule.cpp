// The module registry: one table of registered names, each with its load count. Handles are the
// table's entries, which live until the process ends (an unregistered name keeps its entry,
// marked gone), so a stale handle is never a dangling pointer.
#include "Platform/System/System.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Platform/System/SysPriv.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct SysModuleEntry {
    std::string name;
    ISysModule* module = nullptr;  // null once unregistered
    u32 loads = 0;
    bool forcedAbsent = false;
    std::vector<std::string> missingExports;
};

namespace {

struct Registry {
    std::mutex lock;
    std::vector<std::unique_ptr<SysModuleEntry>> entries;
};

Registry& Reg() {
    static Registry* registry = new Registry;  // outlives every static user
    return *registry;
}

thread_local u32 t_lastError = SYS_ERROR_SUCCESS;
std::atomic<u32> s_version{SYS_VERSION_DEFAULT};

SysModuleEntry* FindLocked(Registry& reg, const char* name) {
    for (auto& e : reg.entries)
        if (e->module && StrCmpI(e->name.c_str(), name) == 0)
            return e.get();
    return nullptr;
}

bool ExportMissing(const SysModuleEntry& e, const char* name) {
    for (const auto& m : e.missingExports)
        if (m == name)
            return true;
    return false;
}

}  // namespace

void SysModuleRegister(const char* name, ISysModule* module) {
    ASSERT(name && module);
    if (!name || !module)
        return;
    Registry& reg = Reg();
    std::lock_guard<std::mutex> guard(reg.lock);
    const bool known = FindLocked(reg, name) != nullptr;
    ASSERT_TEXT(!known, "!SysModuleFind(name)");
    if (known)
        return;
    auto e = std::make_unique<SysModuleEntry>();
    e->name = name;
    e->module = module;
    reg.entries.push_back(std::move(e));
}

void SysModuleUnregister(const char* name) {
    Registry& reg = Reg();
    std::lock_guard<std::mutex> guard(reg.lock);
    if (SysModuleEntry* e = FindLocked(reg, name)) {
        e->module = nullptr;
        e->loads = 0;
    }
}

bool SysModuleIsRegistered(const char* name) {
    Registry& reg = Reg();
    std::lock_guard<std::mutex> guard(reg.lock);
    return name && FindLocked(reg, name) != nullptr;
}

u32 SysModuleLoadCount(const char* name) {
    Registry& reg = Reg();
    std::lock_guard<std::mutex> guard(reg.lock);
    SysModuleEntry* e = name ? FindLocked(reg, name) : nullptr;
    return e ? e->loads : 0;
}

SysModuleHandle SysLoadLibrary(const char* name) {
    if (!name) {
        t_lastError = SYS_ERROR_MOD_NOT_FOUND;
        return nullptr;
    }
    Registry& reg = Reg();
    ISysModule* module = nullptr;
    SysModuleEntry* entry = nullptr;
    {
        std::lock_guard<std::mutex> guard(reg.lock);
        entry = FindLocked(reg, name);
        if (entry && !entry->forcedAbsent)
            module = entry->module;
    }
    // The module's own answer is asked outside the lock: it may read its profile, which may log.
    if (!module || !module->IsPresent()) {
        t_lastError = SYS_ERROR_MOD_NOT_FOUND;
        return nullptr;
    }
    bool first = false;
    {
        std::lock_guard<std::mutex> guard(reg.lock);
        if (entry->module != module) {
            t_lastError = SYS_ERROR_MOD_NOT_FOUND;
            return nullptr;
        }
        first = entry->loads++ == 0;
    }
    if (first)
        module->OnLoad();
    t_lastError = SYS_ERROR_SUCCESS;
    return entry;
}

void* SysGetProcAddress(SysModuleHandle handle, const char* name) {
    ISysModule* module = nullptr;
    bool missing = false;
    {
        Registry& reg = Reg();
        std::lock_guard<std::mutex> guard(reg.lock);
        if (handle && handle->module && handle->loads) {
            module = handle->module;
            missing = !name || ExportMissing(*handle, name);
        }
    }
    if (!module) {
        t_lastError = SYS_ERROR_INVALID_HANDLE;
        return nullptr;
    }
    void* proc = missing ? nullptr : module->GetExport(name);
    t_lastError = proc ? SYS_ERROR_SUCCESS : SYS_ERROR_PROC_NOT_FOUND;
    return proc;
}

bool SysFreeLibrary(SysModuleHandle handle) {
    ISysModule* unload = nullptr;
    {
        Registry& reg = Reg();
        std::lock_guard<std::mutex> guard(reg.lock);
        if (!handle || !handle->module || !handle->loads) {
            t_lastError = SYS_ERROR_INVALID_HANDLE;
            return false;
        }
        if (--handle->loads == 0)
            unload = handle->module;
    }
    if (unload)
        unload->OnUnload();
    t_lastError = SYS_ERROR_SUCCESS;
    return true;
}

u32 SysGetLastError() {
    return t_lastError;
}

void SysSetLastError(u32 error) {
    t_lastError = error;
}

u32 SysGetVersion() {
    return s_version.load(std::memory_order_relaxed);
}

void SysSetVersion(u32 version) {
    s_version.store(version, std::memory_order_relaxed);
}

// ---- Hooks for the module's test support ----------------------------------------------------
void SysPrivSetAbsent(const char* name, bool absent) {
    Registry& reg = Reg();
    std::lock_guard<std::mutex> guard(reg.lock);
    if (SysModuleEntry* e = FindLocked(reg, name))
        e->forcedAbsent = absent;
}

void SysPrivSetExportMissing(const char* module, const char* exportName, bool missing) {
    Registry& reg = Reg();
    std::lock_guard<std::mutex> guard(reg.lock);
    SysModuleEntry* e = FindLocked(reg, module);
    if (!e)
        return;
    auto& list = e->missingExports;
    for (auto it = list.begin(); it != list.end(); ++it)
        if (*it == exportName) {
            if (!missing)
                list.erase(it);
            return;
        }
    if (missing)
        list.push_back(exportName);
}

void SysPrivReset() {
    Registry& reg = Reg();
    std::lock_guard<std::mutex> guard(reg.lock);
    for (auto& e : reg.entries) {
        e->forcedAbsent = false;
        e->missingExports.clear();
    }
    s_version.store(SYS_VERSION_DEFAULT, std::memory_order_relaxed);
}
