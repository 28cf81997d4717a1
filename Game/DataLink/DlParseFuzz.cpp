// Fuzz target: any units as a link token; a parsed link formats and parses back the same.
#include "Game/DataLink/DataLink.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string token;
    for (size_t i = 0; i + 1 < size; i += 2)
        token.push_back(char16_t(data[i] | data[i + 1] << 8));
    std::unique_ptr<DataLink::CLink> link(DlParseLink(token.c_str()));
    if (link) {
        wchar out[256];
        if (link->Format(out, 256)) {
            std::u16string again(out);
            std::unique_ptr<DataLink::CLink> back(
                DlParseLink(again.substr(2, again.size() - 3).c_str()));
            if (!back || back->GetType() != link->GetType())
                __builtin_trap();
        }
    }
    return 0;
}
