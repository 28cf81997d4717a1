// The executable's own file name and directory.
#include "Core/Basics/Assert.h"
#include "Core/Platform/Env.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Path.h"
#include "Services/Path/Path.h"

wchar* PathGetExeFile(wchar* dst, u32 dstChars) {
    ASSERT(dst);
    ASSERT(dstChars);
    if (!dst || !dstChars)
        return dst;
    ExeGetModuleFileName(dstChars, dst);
    return dst;
}

wchar* PathGetExeDirectory(wchar* dst, u32 dstChars) {
    PathGetExeFile(dst, dstChars);
    if (dst && dstChars)
        PathGetDirectory(dst, dst, dstChars);
    return dst;
}

bool PathSetCurrentToExeDirectory() {
    // Wider than a file path: the folder only has to be entered, not to name files in it.
    constexpr u32 EXE_DIRECTORY_CHARS = 1024;
    wchar dir[EXE_DIRECTORY_CHARS];
    if (!PathGetExeDirectory(dir, EXE_DIRECTORY_CHARS)[0]) {
        LogWrite(LOG_ERROR, "PathSetCurrentToExeDirectory: the executable's path cannot be read");
        return false;
    }
    if (!EnvSetCurrentDirectory(dir)) {
        LogWrite(LOG_ERROR, "PathSetCurrentToExeDirectory: cannot enter '%S'", dir);
        return false;
    }
    return true;
}
