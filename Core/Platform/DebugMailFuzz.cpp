// The crash report mail's reply reader on arbitrary server bytes in arbitrary chunks.
#include "Core/Platform/Common/DebugMail.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const patterns[] = {"2?? ", "354 "};
    CMailReplyReader reader;
    reader.Expect(patterns[size % 2]);
    size_t at = 0;
    while (at < size) {
        // The first byte of each step says how many bytes arrive.
        size_t chunk = 1 + data[at] % 200;
        ++at;
        while (chunk && at < size) {
            u32 n = u32(chunk < reader.SpaceBytes() ? chunk : reader.SpaceBytes());
            if (n > size - at)
                n = u32(size - at);
            memcpy(reader.Space(), data + at, n);
            reader.Commit(n);
            at += n;
            chunk -= n;
            while (reader.TakeMatch())
                reader.Expect(patterns[at % 2]);
        }
    }
    return 0;
}
