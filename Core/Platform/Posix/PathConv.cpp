// Path text between the system's grammar ("\\", UTF-16) and POSIX paths ("/", UTF-8).
#include "Core/Platform/Path.h"

#include "Core/Basics/Str.h"
#include "Core/Platform/Platform.h"

#include <cstdlib>
#include <cstring>

bool PosixPathFromSystem(const wchar* path, char* dst, u32 dstBytes) {
    if (!path || !dstBytes)
        return false;
    // Drive letters and UNC prefixes have no meaning here.
    if ((path[0] && path[1] == u':') || (path[0] == u'\\' && path[1] == u'\\'))
        return false;
    u32 out = 0;
    for (u32 i = 0; path[i]; ++i) {
        u32 c = path[i];
        if (c >= 0xD800 && c <= 0xDBFF && path[i + 1] >= 0xDC00 && path[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (u32(path[i + 1]) - 0xDC00);
            ++i;
        }
        if (c == u'\\')
            c = '/';
        u8 bytes[4];
        u32 n;
        if (c < 0x80) {
            bytes[0] = u8(c);
            n = 1;
        } else if (c < 0x800) {
            bytes[0] = u8(0xC0 | (c >> 6));
            bytes[1] = u8(0x80 | (c & 0x3F));
            n = 2;
        } else if (c < 0x10000) {
            bytes[0] = u8(0xE0 | (c >> 12));
            bytes[1] = u8(0x80 | ((c >> 6) & 0x3F));
            bytes[2] = u8(0x80 | (c & 0x3F));
            n = 3;
        } else {
            bytes[0] = u8(0xF0 | (c >> 18));
            bytes[1] = u8(0x80 | ((c >> 12) & 0x3F));
            bytes[2] = u8(0x80 | ((c >> 6) & 0x3F));
            bytes[3] = u8(0x80 | (c & 0x3F));
            n = 4;
        }
        if (out + n + 1 > dstBytes)
            return false;
        for (u32 k = 0; k < n; ++k)
            dst[out++] = char(bytes[k]);
    }
    dst[out] = 0;
    return true;
}

bool PosixPathToSystem(const char* path, wchar* dst, u32 dstChars) {
    if (!path || !dstChars)
        return false;
    const u8* s = reinterpret_cast<const u8*>(path);
    u32 out = 0;
    while (*s) {
        u32 c = *s;
        u32 extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        c = extra == 3 ? c & 0x07 : extra == 2 ? c & 0x0F : extra == 1 ? c & 0x1F : c;
        ++s;
        for (u32 k = 0; k < extra && (*s & 0xC0) == 0x80; ++k, ++s)
            c = (c << 6) | (*s & 0x3F);
        if (c == '/')
            c = u'\\';
        if (c >= 0x10000) {
            if (out + 3 > dstChars)
                return false;
            c -= 0x10000;
            dst[out++] = wchar(0xD800 + (c >> 10));
            dst[out++] = wchar(0xDC00 + (c & 0x3FF));
        } else {
            if (out + 2 > dstChars)
                return false;
            dst[out++] = wchar(c);
        }
    }
    dst[out] = 0;
    return true;
}

bool PosixPathInExeDirectory(const wchar* name, char* dst, u32 dstBytes) {
    if (!name)
        return false;
    const bool rooted = name[0] == u'\\' || name[0] == u'/' || (name[0] && name[1] == u':');
    if (rooted)
        return PosixPathFromSystem(name, dst, dstBytes);
    wchar dir[EXE_MAX_PATH];
    ExeGetDirectory(EXE_MAX_PATH, dir);
    wchar full[EXE_MAX_PATH * 2];
    StrPrintf(full, EXE_MAX_PATH * 2, u"%s\\%s", static_cast<const wchar*>(dir), name);
    return PosixPathFromSystem(full, dst, dstBytes);
}

bool PosixUserDataFolder(char* dst, u32 dstBytes) {
    const char* xdg = getenv("XDG_DATA_HOME");
    const char* home = getenv("HOME");
    const char* base = xdg && xdg[0] == '/' ? xdg : home && home[0] == '/' ? home : nullptr;
    if (!base || !dstBytes)
        return false;
    const char* tail = base == xdg ? "/Ov2" : "/.local/share/Ov2";
    const size_t length = strlen(base) + strlen(tail);
    if (length >= dstBytes)
        return false;
    strcpy(dst, base);
    strcat(dst, tail);
    return true;
}
