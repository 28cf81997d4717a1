// Services/StrList/StrList.cpp
#include "Services/StrList/StrList.h"

#include <cstdint>

const wchar* StrListNext(const wchar** cursor, const void* end) {
    const uintptr_t s = uintptr_t(*cursor);
    const uintptr_t limit = uintptr_t(end) - 1;
    if (s >= limit)
        return nullptr;
    for (uintptr_t p = s; p < limit; p += sizeof(wchar)) {
        wchar unit;
        __builtin_memcpy(&unit, reinterpret_cast<const void*>(p), sizeof unit);
        if (!unit) {
            *cursor = reinterpret_cast<const wchar*>(p + sizeof(wchar));
            return reinterpret_cast<const wchar*>(s);
        }
    }
    return nullptr;
}
