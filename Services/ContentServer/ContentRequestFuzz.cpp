// Services/ContentServer/ContentRequestFuzz.cpp
#include "Services/ContentServer/ContentServer.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ContentRequest request;
    const i64 used = ContentRequestParse(reinterpret_cast<const char*>(data), size, &request);
    if (used > i64(size))
        __builtin_trap();
    if (used > 0 && (request.path.empty() || request.path[0] != '/'))
        __builtin_trap();
    return 0;
}
