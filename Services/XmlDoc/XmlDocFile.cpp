// Services/XmlDoc/XmlDocFile.cpp
// Plain synchronous reads and writes through the C library on the OS's path. The shared file
// objects with whole-file buffers will take over here.
#include "Services/XmlDoc/XmlDocFile.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Platform/Path.h"
#include "Core/Platform/Platform.h"

#include <cstdio>

namespace {

constexpr u32 POSIX_PATH_BYTES = 4096;

FILE* Open(const wchar* path, const char* mode) {
    ASSERT(path);
    char posixPath[POSIX_PATH_BYTES];
    if (!path || !PosixPathFromSystem(path, posixPath, sizeof(posixPath)))
        return nullptr;
    return std::fopen(posixPath, mode);
}

}  // namespace

bool XmlFileRead(const wchar* path, TArray<u8>* out) {
    out->SetCount(0);
    FILE* file = Open(path, "rb");
    if (!file)
        return false;
    bool ok = std::fseek(file, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(file) : -1;
    ok = ok && size >= 0 && u64(size) < MAX_ALLOC && std::fseek(file, 0, SEEK_SET) == 0;
    if (ok) {
        out->SetCount(u32(size));
        ok = std::fread(out->Ptr(), 1, size_t(size), file) == size_t(size);
    }
    std::fclose(file);
    if (!ok)
        out->SetCount(0);
    return ok;
}

bool XmlFileWrite(const wchar* path, const void* data, u32 bytes) {
    FILE* file = Open(path, "wb");
    if (!file)
        return false;
    bool ok = std::fwrite(data, 1, bytes, file) == bytes;
    ok = std::fclose(file) == 0 && ok;
    return ok;
}
