// Environment, names, current and temporary directories, and the executable's path.
#include "Core/Platform/Env.h"

#include "Core/Basics/Assert.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Path.h"
#include "Core/Platform/Posix/FileUtil.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// getenv and setenv are not safe against each other.
std::mutex s_envLock;

bool CopyOut(const std::u16string& value, u32 dstChars, wchar* dst) {
    if (value.size() + 1 > dstChars) {
        if (dstChars)
            dst[0] = 0;
        return false;
    }
    value.copy(dst, value.size());
    dst[value.size()] = 0;
    return true;
}

bool FoldEqual(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        char ca = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] + 32) : a[i];
        char cb = b[i] >= 'A' && b[i] <= 'Z' ? char(b[i] + 32) : b[i];
        if (ca != cb)
            return false;
    }
    return true;
}

std::optional<std::u16string> LookUp(const wchar* name, size_t nameChars) {
    std::u16string wideName(name, nameChars);
    std::string narrow;
    if (wideName.empty() || !PosixWideToUtf8(wideName.c_str(), narrow) ||
        narrow.find('=') != std::string::npos)
        return std::nullopt;
    std::string value;
    {
        std::lock_guard<std::mutex> lock(s_envLock);
        const char* found = getenv(narrow.c_str());
        if (!found) {
            for (char** e = environ; e && *e; ++e) {
                if (FoldEqual(*e, narrow.c_str(), narrow.size()) && (*e)[narrow.size()] == '=') {
                    found = *e + narrow.size() + 1;
                    break;
                }
            }
        }
        if (!found)
            return std::nullopt;
        value = found;
    }
    std::u16string wide;
    if (!PosixUtf8ToWide(value.c_str(), wide))
        return std::nullopt;
    return wide;
}

size_t Length(const wchar* s) {
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

}  // namespace

u32 EnvExpandStrings(u32 dstChars, wchar* dst, const wchar* src) {
    ASSERT_TEXT(src, "src");
    ASSERT_TEXT(dst || !dstChars, "dst");
    if (!src || (!dst && dstChars))
        return 0;
    std::u16string out;
    const wchar* p = src;
    while (*p) {
        if (*p != u'%') {
            out.push_back(*p++);
            continue;
        }
        const wchar* close = p + 1;
        while (*close && *close != u'%')
            ++close;
        if (!*close) {
            out.append(p);
            break;
        }
        if (close > p + 1) {
            if (std::optional<std::u16string> value = LookUp(p + 1, size_t(close - p - 1))) {
                out += *value;
                p = close + 1;
                continue;
            }
        }
        // Not a set variable: the text stays, and the closing '%' may open the next reference.
        out.append(p, size_t(close - p));
        p = close;
    }
    u32 count = u32(out.size() + 1);
    if (dstChars)
        CopyOut(out, dstChars, dst);
    return count;
}

bool EnvGetVariable(const wchar* name, u32 dstChars, wchar* dst) {
    ASSERT_TEXT(name, "name");
    ASSERT_TEXT(dst, "dst");
    if (!name || !dst)
        return false;
    std::optional<std::u16string> value = LookUp(name, Length(name));
    if (!value) {
        if (dstChars)
            dst[0] = 0;
        return false;
    }
    return CopyOut(*value, dstChars, dst);
}

bool EnvSetVariable(const wchar* name, const wchar* value) {
    ASSERT_TEXT(name, "name");
    std::string narrowName, narrowValue;
    if (!name || !*name || !PosixWideToUtf8(name, narrowName) ||
        narrowName.find('=') != std::string::npos)
        return false;
    if (value && !PosixWideToUtf8(value, narrowValue))
        return false;
    std::lock_guard<std::mutex> lock(s_envLock);
    if (!value)
        return unsetenv(narrowName.c_str()) == 0;
    return setenv(narrowName.c_str(), narrowValue.c_str(), 1) == 0;
}

bool EnvGetComputerName(u32 dstChars, wchar* dst) {
    ASSERT_TEXT(dst, "dst");
    if (!dst)
        return false;
    char name[HOST_NAME_MAX + 1];
    std::u16string wide;
    if (gethostname(name, sizeof(name)) != 0 || (name[HOST_NAME_MAX] = 0, !name[0]) ||
        !PosixUtf8ToWide(name, wide)) {
        if (dstChars)
            dst[0] = 0;
        return false;
    }
    return CopyOut(wide, dstChars, dst);
}

bool EnvGetUserName(u32 dstChars, wchar* dst) {
    ASSERT_TEXT(dst, "dst");
    if (!dst)
        return false;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry;
    passwd* found = nullptr;
    std::u16string wide;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_name || !found->pw_name[0] || !PosixUtf8ToWide(found->pw_name, wide)) {
        if (dstChars)
            dst[0] = 0;
        return false;
    }
    return CopyOut(wide, dstChars, dst);
}

bool EnvGetCurrentDirectory(u32 dstChars, wchar* dst) {
    ASSERT_TEXT(dst, "dst");
    if (!dst)
        return false;
    std::u16string cwd;
    if (!PosixGetCurrentDirectory(cwd) || (cwd.size() + 1 > dstChars && (errno = ERANGE))) {
        LogWrite(LOG_ERROR, u"GetCurrentDirectory() failed %#x", u32(errno));
        if (dstChars)
            dst[0] = 0;
        return false;
    }
    return CopyOut(cwd, dstChars, dst);
}

bool EnvSetCurrentDirectory(const wchar* path) {
    ASSERT_TEXT(path, "path");
    std::string posix;
    return path && PosixPathFromSystemString(path, posix) && chdir(posix.c_str()) == 0;
}

bool ExeGetModuleFileName(u32 dstChars, wchar* dst) {
    ASSERT_TEXT(dst, "dst");
    if (!dst)
        return false;
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    std::u16string wide;
    if (n <= 0 || (path[n] = 0, !PosixUtf8ToWide(path, wide))) {
        if (dstChars)
            dst[0] = 0;
        return false;
    }
    for (char16_t& c : wide) {
        if (c == u'/')
            c = u'\\';
    }
    return CopyOut(wide, dstChars, dst);
}

void EnvGetTempPath(u32 dstChars, wchar* dst) {
    ASSERT_TEXT(dst, "dest");
    ASSERT_TEXT(dstChars, "chars");
    if (!dst || !dstChars)
        return;
    std::u16string path;
    std::optional<std::u16string> tmpdir = LookUp(u"TMPDIR", 6);
    if (tmpdir && !tmpdir->empty() && (*tmpdir)[0] == u'/')
        path = *tmpdir;
    else
        path = u"/tmp";
    for (char16_t& c : path) {
        if (c == u'/')
            c = u'\\';
    }
    if (path.back() != u'\\')
        path.push_back(u'\\');
    if (path.size() + 1 > dstChars) {
        const wchar fallback[] = u"C:\\temp\\";
        u32 i = 0;
        for (; i + 1 < dstChars && fallback[i]; ++i)
            dst[i] = fallback[i];
        dst[i] = 0;
        return;
    }
    CopyOut(path, dstChars, dst);
}
