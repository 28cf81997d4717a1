// The in-process modules that stand for the platform's libraries, registered by name with the
// module registry. Each answers "installed" from the profile in force.
#include "Platform/Direct3D9/D3d9Priv.h"
#include "Platform/Direct3D9/D3d9ProbesPriv.h"

#include "Platform/System/System.h"

#include <cstring>
#include <mutex>

namespace {

class CModule final : public ISysModule {
public:
    using Present = bool (*)(const D3d9Profile&);
    using Unloaded = void (*)();
    CModule(Present present, std::vector<D3d9ProbeExport> exports, Unloaded unloaded = nullptr)
        : m_present(present), m_exports(std::move(exports)), m_unloaded(unloaded) {}
    bool IsPresent() override {
        D3d9ProfileLock();
        const bool present = m_present(D3d9ProfileLocked());
        D3d9ProfileUnlock();
        return present;
    }
    void* GetExport(const char* name) override {
        for (const auto& e : m_exports)
            if (std::strcmp(e.name, name) == 0)
                return e.proc;
        return nullptr;
    }
    void OnUnload() override {
        if (m_unloaded)
            m_unloaded();
    }

private:
    Present m_present;
    std::vector<D3d9ProbeExport> m_exports;
    Unloaded m_unloaded;
};

template <class F>
void* Proc(F* f) {
    return reinterpret_cast<void*>(f);
}

}  // namespace

void D3d9RegisterModules() {
    static std::once_flag once;
    std::call_once(once, [] {
        static CModule d3d9([](const D3d9Profile& p) { return !p.adapters.empty(); },
                            {{"Direct3DCreate9", Proc(&Direct3DCreate9)}});
        SysModuleRegister(D3D9_MODULE_NAME, &d3d9);
        static CModule nvapi([](const D3d9Profile& p) { return p.nvapi.installed; }, D3d9NvApiExports(),
                             &D3d9NvApiUnloaded);
        SysModuleRegister(D3D9_NVAPI_MODULE_NAME, &nvapi);
        // The display library ships under two names; both serve the same answers.
        static CModule adl([](const D3d9Profile& p) { return p.adl.installedPrimary; }, D3d9AdlExports(),
                           &D3d9AdlUnloaded);
        SysModuleRegister(D3D9_ADL_MODULE_NAME, &adl);
        static CModule adlAlt([](const D3d9Profile& p) { return p.adl.installedSecondary; }, D3d9AdlExports(),
                              &D3d9AdlUnloaded);
        SysModuleRegister(D3D9_ADL_MODULE_NAME_ALT, &adlAlt);
        static CModule dxdiag([](const D3d9Profile& p) { return p.dxdiag.installed; }, D3d9DxDiagExports());
        SysModuleRegister(D3D9_DXDIAG_MODULE_NAME, &dxdiag);
        static CModule ddraw([](const D3d9Profile& p) { return p.ddraw.installed; }, D3d9DDrawExports());
        SysModuleRegister(D3D9_DDRAW_MODULE_NAME, &ddraw);
    });
}
