#include "Services/HwLighting/Testing/HwLightingTesting.h"

#include <dlfcn.h>

#include "Services/HwLighting/HwlAlienFx.h"

void HwlTestingSetReady(bool ready) {
    if (CHwlAlienFX* driver = HwlDriver())
        driver->m_ready = ready;
}

namespace {
template <typename Fn>
bool Find(void* lib, Fn* slot, const char* name) {
    *slot = reinterpret_cast<Fn>(dlsym(lib, name));
    return *slot != nullptr;
}
}  // namespace

bool HwlTestingLoadFake(const char* path, HwlFakeScript* script) {
    void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        return false;
    return Find(lib, &script->reset, "FakeLfxReset") &&
           Find(lib, &script->setInitResult, "FakeLfxSetInitResult") &&
           Find(lib, &script->addDevice, "FakeLfxAddDevice") &&
           Find(lib, &script->addLight, "FakeLfxAddLight") &&
           Find(lib, &script->setReportedDevices, "FakeLfxSetReportedDevices") &&
           Find(lib, &script->setReportedLights, "FakeLfxSetReportedLights") &&
           Find(lib, &script->setHook, "FakeLfxSetHook") && Find(lib, &script->calls, "FakeLfxCalls") &&
           Find(lib, &script->lastLightWord, "FakeLfxLastLightWord") &&
           Find(lib, &script->lastSetColor, "FakeLfxLastSetColor");
}
