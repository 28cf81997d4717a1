// Fuzz target: clipboard bytes from another program into UTF-16 and back.
#include "Platform/Window/Window.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TArray<wchar> wide;
    WndUtf8ToWide(data, size, &wide);
    // Only whole surrogate pairs come out.
    for (u32 i = 0; i < wide.Count(); ++i) {
        const wchar c = wide[i];
        if (c >= 0xD800 && c < 0xDC00) {
            if (i + 1 >= wide.Count() || wide[i + 1] < 0xDC00 || wide[i + 1] >= 0xE000)
                std::abort();
            ++i;
        } else if (c >= 0xDC00 && c < 0xE000) {
            std::abort();
        }
    }
    // What was decoded encodes and decodes to itself.
    const std::string utf8 = WndWideToUtf8(wide.Ptr(), wide.Count());
    TArray<wchar> again;
    WndUtf8ToWide(reinterpret_cast<const u8*>(utf8.data()), utf8.size(), &again);
    if (again.Count() != wide.Count())
        std::abort();
    for (u32 i = 0; i < wide.Count(); ++i) {
        if (again[i] != wide[i])
            std::abort();
    }
    return 0;
}
