// The executable's own file name and directory.
#include "Core/Basics/Assert.h"
#include "Core/Platform/Env.h"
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
