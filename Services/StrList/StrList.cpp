// Services/StrList/StrList.cpp
#include "Services/StrList/StrList.h"

#include <cstdint>

const wchar* StrListNext(const wchar** cursor, const void* end) {
    if (!cursor || !*cursor || !end)
        return nullptr;
    const uintptr_t s = uintptr_t(*cursor);
    const uintptr_t stop = uintptr_t(end);
    // A unit at p is whole when p + 2 <= stop (an odd last byte is never read).
    if (s >= stop || stop - s < sizeof(wchar))
        return nullptr;
    for (uintptr_t p = s; stop - p >= sizeof(wchar); p += sizeof(wchar)) {
        wchar unit;
        __builtin_memcpy(&unit, reinterpret_cast<const void*>(p), sizeof unit);
        if (!unit) {
            *cursor = reinterpret_cast<const wchar*>(p + sizeof(wchar));
            return reinterpret_cast<const wchar*>(s);
        }
    }
    return nullptr;
}
