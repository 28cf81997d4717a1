#include "Services/SspiAuth/SspiAuth.h"

#include "Core/Platform/Log.h"

#include <atomic>

namespace {
std::atomic<ISspiProvider*> s_provider{nullptr};
}  // namespace

void SspiAuthSetProvider(ISspiProvider* provider) {
    s_provider.store(provider);
}

CSspiAuth* SspiAuthCreate(const char* package, u32 role) {
    ISspiProvider* provider = s_provider.load();
    CSspiAuth* auth = provider ? provider->Create(package, role) : nullptr;
    if (!auth)
        LogWrite(LOG_ERROR, "SspiAuth: no security package \"%s\" on this system",
                 package ? package : "");
    return auth;
}
