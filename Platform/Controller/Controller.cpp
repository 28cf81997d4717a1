// The null back end of the controller libraries and the provider in use.
#include "Platform/Controller/Controller.h"

#include <atomic>

namespace {

// Finds no library.
class CNullProvider final : public ICtlProvider {
public:
    ITabletLibrary* LoadTablet() override { return nullptr; }
    IDeviceLibrary* LoadDevices() override { return nullptr; }
    IPadLibrary* LoadPads() override { return nullptr; }
    void Free(const void*) override {}
};

CNullProvider s_null;

ICtlProvider* CreateNull() {
    return &s_null;
}

struct BackEnd {
    const char* name;
    ICtlProvider* (*create)();
};
const BackEnd s_backEnds[] = {
    {"null", CreateNull},
};
static_assert(sizeof(s_backEnds) / sizeof(s_backEnds[0]) == CTL_BACKENDS);

std::atomic<ICtlProvider*> s_provider{nullptr};

}  // namespace

ICtlProvider* CtlGetProvider() {
    ICtlProvider* provider = s_provider.load();
    return provider ? provider : s_backEnds[CTL_BACKEND_NULL].create();
}

void CtlSetProvider(ICtlProvider* provider) {
    s_provider.store(provider);
}

const char* CtlBackEndName(ECtlBackEnd backEnd) {
    return backEnd < CTL_BACKENDS ? s_backEnds[backEnd].name : "";
}
