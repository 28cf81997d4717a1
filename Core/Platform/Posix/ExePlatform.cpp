// Process services: the core's start-up, shutdown callbacks, the executable's and the data
// directory, ErrorFatalF and the conversion of system paths at the OS boundary.
#include "Core/Platform/Platform.h"

#include "Core/Platform/Error.h"
#include "Core/Platform/Mem.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::mutex s_callbackLock;
std::vector<void (*)()>* s_callbacks = nullptr;

std::mutex s_dirLock;
wchar s_exeDirectory[EXE_MAX_PATH];
wchar s_dataDirectory[EXE_MAX_PATH];

void CopyBounded(wchar* dst, const wchar* src, u32 chars) {
    if (!chars)
        return;
    u32 i = 0;
    for (; i + 1 < chars && src[i]; ++i)
        dst[i] = src[i];
    dst[i] = 0;
}

void InitDirectories() {
    char exe[4 * EXE_MAX_PATH];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    exe[n > 0 ? n : 0] = 0;
    if (char* slash = strrchr(exe, '/'))
        *slash = 0;
    if (!PosixPathToSystem(exe, s_exeDirectory, EXE_MAX_PATH))
        s_exeDirectory[0] = 0;
    CopyBounded(s_dataDirectory, s_exeDirectory, EXE_MAX_PATH);
}

void ExitMem() {
    MemShutdown();
}

// The core's start-up runs before every other static constructor of the program, so that a
// failure in any of them is reported, and registers the allocator's exit routine first, so that
// it runs after every exit routine registered later (static destructors included).
__attribute__((constructor(101))) void ExeStartup() {
    ErrorInstall();
    ErrorInstallRuntimeHandlers();
    MemHeapInit();
    InitDirectories();
    atexit(ExitMem);
}

}  // namespace

// The error core refers to this so that every program that can fail links the start-up.
char g_exeStartup = 0;

void PlatformAddShutdownCallback(void (*fn)()) {
    std::lock_guard<std::mutex> lock(s_callbackLock);
    if (!s_callbacks)
        s_callbacks = new std::vector<void (*)()>();
    s_callbacks->push_back(fn);
}

void PlatformRunShutdownCallbacks() {
    std::vector<void (*)()>* list;
    {
        std::lock_guard<std::mutex> lock(s_callbackLock);
        list = s_callbacks;
        s_callbacks = nullptr;
    }
    if (!list)
        return;
    for (void (*fn)() : *list)
        fn();
    delete list;
}

void ExeGetDirectory(u32 chars, wchar* dst) {
    std::lock_guard<std::mutex> lock(s_dirLock);
    CopyBounded(dst, s_dataDirectory, chars);
}

void ExeGetModuleDirectory(u32 chars, wchar* dst) {
    std::lock_guard<std::mutex> lock(s_dirLock);
    CopyBounded(dst, s_exeDirectory, chars);
}

bool ExeSetDirectory(const wchar* path) {
    if (!path || !path[0])
        return false;
    // Drive letters and UNC names have no meaning here.
    if (path[1] == u':' || (path[0] == u'\\' && path[1] == u'\\'))
        return false;
    // The full path: a relative one is taken from the working directory.
    wchar full[EXE_MAX_PATH];
    u32 len = 0;
    if (path[0] != u'\\') {
        char cwd[4 * EXE_MAX_PATH];
        if (!getcwd(cwd, sizeof(cwd)) || !PosixPathToSystem(cwd, full, EXE_MAX_PATH))
            return false;
        while (full[len])
            ++len;
        if (len > 1) {
            if (len + 1 >= EXE_MAX_PATH)
                return false;
            full[len++] = u'\\';
        }
    }
    for (u32 i = 0; path[i]; ++i) {
        if (len + 1 >= EXE_MAX_PATH)
            return false;
        full[len++] = path[i];
    }
    full[len] = 0;
    path = full;
    char posix[4 * EXE_MAX_PATH];
    if (!PosixPathFromSystem(path, posix, sizeof(posix)))
        return false;
    // Create every missing parent, then the folder itself.
    for (char* p = posix + 1;; ++p) {
        if (*p == '/' || *p == 0) {
            char saved = *p;
            *p = 0;
            if (mkdir(posix, 0755) != 0 && errno != EEXIST)
                return false;
            struct stat st;
            if (stat(posix, &st) != 0 || !S_ISDIR(st.st_mode))
                return false;
            *p = saved;
            if (!saved)
                break;
        }
    }
    std::lock_guard<std::mutex> lock(s_dirLock);
    CopyBounded(s_dataDirectory, path, EXE_MAX_PATH);
    while (len > 1 && s_dataDirectory[len - 1] == u'\\')
        s_dataDirectory[--len] = 0;
    return true;
}

bool PlatformIsWow64() {
    // A 64-bit process is never a 32-bit one on a 64-bit system.
    return false;
}

void ErrorFatalF(const char* file, u32 line, const char* format, ...) {
    char message[256];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    ErrorFatal(ERROR_TYPE_FATAL, message, file, line, nullptr);
}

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
