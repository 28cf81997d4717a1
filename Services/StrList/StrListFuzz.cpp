// Fuzz target: any bytes as a packed string list, read to the end.
#include "Services/StrList/StrList.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> copy(data, data + size);  // unaligned starts are allowed
    const wchar* cursor = reinterpret_cast<const wchar*>(copy.data());
    const void* end = copy.data() + copy.size();
    while (const wchar* s = StrListNext(&cursor, end))
        (void)s;
    return 0;
}
