// Platform/System/Posix/SystemFolders.cpp
// The user data folders and free disk space on this OS.
#include "Platform/System/System.h"

#include "Core/Basics/Str.h"
#include "Core/Platform/Path.h"

#include <cstdlib>
#include <string>
#include <sys/statvfs.h>

namespace {

// Only absolute settings count, as the XDG rules say.
const char* AbsoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    return value && value[0] == '/' ? value : nullptr;
}

}  // namespace

bool SysGetUserDataPath(u32 kind, u32 chars, wchar* out) {
    if (chars)
        out[0] = 0;
    std::string path;
    if (kind == 1) {
        char folder[4096];
        if (!PosixUserDataFolder(folder, sizeof(folder)))
            return false;
        path = folder;
    } else if (kind == 2) {
        if (const char* docs = AbsoluteEnv("XDG_DOCUMENTS_DIR")) {
            path = docs;
        } else if (const char* home = AbsoluteEnv("HOME")) {
            path = std::string(home) + "/Documents";
        } else {
            return false;
        }
        path += "/Ov2";
    } else {
        return false;
    }
    if (!PosixPathToSystem(path.c_str(), out, chars)) {
        if (chars)
            out[0] = 0;
        return false;
    }
    return true;
}

u64 SysGetDiskFreeBytes(const wchar* folder) {
    char posix[4096];
    if (!folder || !PosixPathFromSystem(folder, posix, sizeof(posix)))
        return 0;
    struct statvfs info;
    if (statvfs(posix, &info) != 0)
        return 0;
    return u64(info.f_bavail) * info.f_frsize;
}
