// The in-process modules that stand for the platform's libraries, registered by name with the
// module registry. Each answers "installed" from the profile in force.
#include "Platform/Direct3D9/D3d9Priv.h"

#include "Platform/System/System.h"

#include <cstring>
#include <mutex>

namespace {

class CModule final : public ISysModule {
public:
    using Present = bool (*)(const D3d9Profile&);
    struct Export {
        const char* name;
        void* proc;
    };
    CModule(Present present, std::vector<Export> exports) : m_present(present), m_exports(std::move(exports)) {}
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

private:
    Present m_present;
    std::vector<Export> m_exports;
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
    });
}
