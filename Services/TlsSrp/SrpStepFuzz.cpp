// Fuzz target: TlsClientStep of both SRP classes over any ServerKeyExchange body. A step either
// fails with both outputs empty or gives a key exchange and a secret of sane sizes.
#include "Services/Srp/Srp.h"
#include "Services/Srp2/Srp2.h"

#include <cstdlib>
#include <cstring>

namespace {
void FuzzRandom(u32 count, u8* buffer) {
    for (u32 i = 0; i < count; ++i)
        buffer[i] = u8(i * 37 + 11);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (size < 1 || size > 4096)
        return 0;
    TArray<u8> cke, pms;
    bool ok = false;
    if (data[0] & 1) {
        CSrp srp(FuzzRandom);
        srp.SetCredentials("fuzz", "pw");
        ok = srp.TlsClientStep(&cke, &pms, u32(size - 1), data + 1);
        if (ok && (cke.Count() < 4 || cke.Count() > 4 + 128 || pms.Count() > 4 + 128))
            abort();
    } else {
        CSrp2 srp(FuzzRandom);
        srp.SetCredentials("fuzz", "pw");
        ok = srp.TlsClientStep(&cke, &pms, u32(size - 1), data + 1);
        if (ok && (cke.Count() < 3 || cke.Count() > 2 + 128 || pms.Count() > 128))
            abort();
    }
    if (!ok && (cke.Count() || pms.Count()))
        abort();
    return 0;
}
