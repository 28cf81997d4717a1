// Synchronous file operations over POSIX calls: copies, moves, directories, attributes, the file
// search and full paths.
#include "Core/Platform/File.h"

#include "Core/Basics/Assert.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Path.h"
#include "Core/Platform/Posix/FileUtil.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr u32 COPY_CHUNK_BYTES = 64 * 1024;

// Both keep errno, which stays the failure's.
void LogFindFailure(const wchar* fileSpec) {
    int error = errno;
    LogWrite(LOG_ERROR, u"FileFindFiles(%s) failed %#x", fileSpec, u32(error));
    errno = error;
}

void LogCwdFailure() {
    int error = errno;
    LogWrite(LOG_ERROR, u"GetCurrentDirectory() failed %#x", u32(error));
    errno = error;
}

u64 FileTimeFromStat(const struct stat& st) {
    i64 ns = i64(st.st_mtim.tv_sec) * 1000000000ll + st.st_mtim.tv_nsec;
    i64 ticks = ns / 100 + i64(FILE_TIME_UNIX_EPOCH);
    return ticks > 0 ? u64(ticks) : 0;
}

bool StatPath(const wchar* path, struct stat& st) {
    std::string posix;
    return PosixPathFromSystemString(path, posix) && stat(posix.c_str(), &st) == 0;
}

bool IsReadOnlyMode(mode_t mode) {
    return (mode & 0222) == 0;
}

// ---------------------------------------------------------------------------------------------
// Copy
// ---------------------------------------------------------------------------------------------
bool WriteAll(int fd, const char* data, size_t bytes) {
    while (bytes) {
        ssize_t n = write(fd, data, bytes);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        bytes -= size_t(n);
    }
    return true;
}

// Copies into a temporary beside dst and renames it over dst once complete.
bool CopyFilePosix(const std::string& src, const std::string& dst, FileCopyProgressProc callback,
                   void* param) {
    int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat srcStat = {};
    errno = EISDIR;  // what a source that is no regular file reports
    if (fstat(in, &srcStat) != 0 || !S_ISREG(srcStat.st_mode)) {
        int error = errno;
        close(in);
        errno = error;
        return false;
    }
    struct stat dstStat;
    if (stat(dst.c_str(), &dstStat) == 0) {
        bool same = dstStat.st_dev == srcStat.st_dev && dstStat.st_ino == srcStat.st_ino;
        if (same || S_ISDIR(dstStat.st_mode) || IsReadOnlyMode(dstStat.st_mode)) {
            close(in);
            errno = same ? EINVAL : S_ISDIR(dstStat.st_mode) ? EISDIR : EACCES;
            return false;
        }
    }

    // A short hidden name, so that a long dst name cannot make it too long.
    size_t slash = dst.rfind('/');
    std::string temp = (slash == std::string::npos ? std::string() : dst.substr(0, slash + 1)) +
                       ".ovcopy.XXXXXX";
    int out = mkostemp(temp.data(), O_CLOEXEC);
    if (out < 0) {
        close(in);
        return false;
    }
    bool ok = true;
    std::vector<char> buffer(COPY_CHUNK_BYTES);
    for (;;) {
        ssize_t n = read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (!WriteAll(out, buffer.data(), size_t(n))) {
            ok = false;
            break;
        }
        if (callback && !callback(u64(n), param)) {
            errno = ECANCELED;
            ok = false;
            break;
        }
    }
    if (ok) {
        struct timespec times[2] = {srcStat.st_atim, srcStat.st_mtim};
        ok = fchmod(out, srcStat.st_mode & 07777) == 0 && futimens(out, times) == 0;
    }
    int savedErrno = errno;
    if (close(out) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    close(in);
    if (ok && rename(temp.c_str(), dst.c_str()) != 0) {
        ok = false;
        savedErrno = errno;
    }
    if (!ok) {
        unlink(temp.c_str());
        errno = savedErrno;
    }
    return ok;
}

bool FileCopyImpl(const wchar* src, const wchar* dst, FileCopyProgressProc callback, void* param) {
    ASSERT_TEXT(src, "src");
    ASSERT_TEXT(dst, "dst");
    if (!src || !dst)
        return false;
    std::string posixSrc, posixDst;
    if (!PosixPathFromSystemString(src, posixSrc) || !PosixPathFromSystemString(dst, posixDst))
        return false;
    return CopyFilePosix(posixSrc, posixDst, callback, param);
}

// ---------------------------------------------------------------------------------------------
// Directories
// ---------------------------------------------------------------------------------------------
// The result of one creation, from the errno of a failed mkdir.
u32 DirectoryResult(const std::string& posix, int error, bool failIfExists) {
    if (error == EACCES || error == EPERM || error == EROFS)
        return FILE_DIR_ACCESS_DENIED;
    if (error == ENOTDIR)
        return FILE_DIR_FILE_IN_THE_WAY;  // a level above is a file
    if (error != EEXIST)
        return FILE_DIR_FAILED;
    struct stat st;
    if (stat(posix.c_str(), &st) != 0)
        return FILE_DIR_FAILED;
    if (!S_ISDIR(st.st_mode))
        return FILE_DIR_FILE_IN_THE_WAY;
    return failIfExists ? FILE_DIR_ALREADY_EXISTS : FILE_DIR_OK;
}

u32 CreateOneDirectory(const std::string& posix, bool failIfExists) {
    if (mkdir(posix.c_str(), 0777) == 0)
        return FILE_DIR_OK;
    return DirectoryResult(posix, errno, failIfExists);
}

bool IsSymbolicLink(const wchar* path) {
    std::string posix;
    struct stat st;
    return PosixPathFromSystemString(path, posix) && lstat(posix.c_str(), &st) == 0 &&
           S_ISLNK(st.st_mode);
}

class CRemoveTreeNotify final : public IFileFindNotify {
public:
    void OnFileFound(u32 type, u64, u64, const wchar* path) override {
        // A link is removed as itself, whatever it points to.
        if ((type & FILE_TYPE_DIRECTORY) && !IsSymbolicLink(path))
            FileRemoveDirectoryTree(path);
        else
            FileDelete(path);
    }
};

// ---------------------------------------------------------------------------------------------
// File search
// ---------------------------------------------------------------------------------------------
wchar FoldCase(wchar c) {
    return c >= u'A' && c <= u'Z' ? wchar(c + (u'a' - u'A')) : c;
}

// "*" matches any run, "?" any one character; ASCII case is ignored.
bool WildcardMatch(const wchar* pattern, const wchar* name) {
    const wchar* star = nullptr;
    const wchar* resume = nullptr;
    while (*name) {
        if (*pattern == u'*') {
            while (*pattern == u'*')
                ++pattern;
            if (!*pattern)
                return true;
            star = pattern;
            resume = name;
        } else if (*pattern == u'?' || (*pattern && FoldCase(*pattern) == FoldCase(*name))) {
            ++pattern;
            ++name;
        } else if (star) {
            pattern = star;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == u'*')
        ++pattern;
    return !*pattern;
}

struct SFoundEntry {
    std::u16string name;
    u32 type;  // FILE_TYPE_*
    bool link;
    u64 size;
    u64 writeTime;
};

int CompareNames(const std::u16string& a, const std::u16string& b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        wchar ca = FoldCase(a[i]), cb = FoldCase(b[i]);
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a < b ? -1 : a > b ? 1 : 0;
}

// Reads the whole directory first, so the notify may change it.
bool ReadDirectory(const std::u16string& dirPart, std::vector<SFoundEntry>& entries) {
    std::string posixDir(1, '.');
    if (!dirPart.empty() && !PosixPathFromSystemString(dirPart.c_str(), posixDir)) {
        errno = ENOENT;
        return false;
    }
    DIR* dir = opendir(posixDir.c_str());
    if (!dir)
        return false;
    if (posixDir.back() != '/')
        posixDir.push_back('/');
    while (dirent* d = readdir(dir)) {
        const char* name = d->d_name;
        if (name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2])))
            continue;
        SFoundEntry e;
        if (!PosixUtf8ToWide(name, e.name) || e.name.find(u'\\') != std::u16string::npos)
            continue;  // no form in the system's grammar
        std::string full = posixDir + name;
        struct stat st;
        if (lstat(full.c_str(), &st) != 0)
            continue;  // gone meanwhile
        e.link = S_ISLNK(st.st_mode);
        if (e.link) {
            struct stat target;
            if (stat(full.c_str(), &target) == 0)
                st = target;  // a dangling link stays a file of its own
        }
        bool isDir = S_ISDIR(st.st_mode);
        e.type = isDir ? FILE_TYPE_DIRECTORY : FILE_TYPE_FILE;
        if (name[0] == '.')
            e.type |= FILE_TYPE_HIDDEN;
        if (!isDir && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
            e.type |= FILE_TYPE_SYSTEM;
        e.size = isDir ? 0 : u64(st.st_size);
        e.writeTime = FileTimeFromStat(st);
        entries.push_back(std::move(e));
    }
    closedir(dir);
    std::sort(entries.begin(), entries.end(), [](const SFoundEntry& a, const SFoundEntry& b) {
        return CompareNames(a.name, b.name) < 0;
    });
    return true;
}

bool Wanted(u32 type, u32 flags) {
    if ((type & FILE_TYPE_DIRECTORY) ? !(flags & FILE_FIND_DIRECTORIES) : !(flags & FILE_FIND_FILES))
        return false;
    if ((type & FILE_TYPE_HIDDEN) && !(flags & FILE_FIND_HIDDEN))
        return false;
    if ((type & FILE_TYPE_SYSTEM) && !(flags & FILE_FIND_SYSTEM))
        return false;
    return true;
}

void FindInDirectory(const wchar* fileSpec, const std::u16string& dirPart, const wchar* pattern,
                     u32 flags, bool recurse, IFileFindNotify* notify) {
    std::vector<SFoundEntry> entries;
    if (dirPart.size() >= FILE_MAX_PATH) {
        errno = ENAMETOOLONG;
        LogFindFailure(fileSpec);
        return;
    }
    if (!ReadDirectory(dirPart, entries)) {
        if (errno != ENOENT && errno != ENOTDIR)
            LogFindFailure(fileSpec);
        return;
    }
    // "*.*" matches names without a dot as well.
    bool matchAll = pattern[0] == u'*' && pattern[1] == u'.' && pattern[2] == u'*' && !pattern[3];
    for (const SFoundEntry& e : entries) {
        if (!Wanted(e.type, flags) || !(matchAll || WildcardMatch(pattern, e.name.c_str())))
            continue;
        std::u16string full = dirPart + e.name;
        if (full.size() >= FILE_MAX_PATH)
            continue;
        notify->OnFileFound(e.type, e.size, e.writeTime, full.c_str());
    }
    if (!recurse)
        return;
    for (const SFoundEntry& e : entries) {
        if (!(e.type & FILE_TYPE_DIRECTORY) || e.link)
            continue;
        if ((e.type & FILE_TYPE_HIDDEN) && !(flags & FILE_FIND_HIDDEN))
            continue;
        if ((e.type & FILE_TYPE_SYSTEM) && !(flags & FILE_FIND_SYSTEM))
            continue;
        FindInDirectory(fileSpec, dirPart + e.name + u"\\", pattern, flags, recurse, notify);
    }
}

// ---------------------------------------------------------------------------------------------
// Full paths
// ---------------------------------------------------------------------------------------------
bool HasDriveOrUnc(const wchar* path) {
    return (path[0] && path[1] == u':') || (PathIsSlash(path[0]) && PathIsSlash(path[1]));
}

// Lexical resolution of path against base (rooted, drive-less; ignored when path is rooted).
bool ResolveFull(const std::u16string& base, const wchar* path, u32 dstChars, wchar* dst) {
    std::u16string joined = PathIsSlash(path[0]) ? std::u16string(path) : base + u"\\" + path;
    std::vector<std::u16string> components;
    size_t i = 0;
    while (i < joined.size()) {
        while (i < joined.size() && PathIsSlash(joined[i]))
            ++i;
        size_t begin = i;
        while (i < joined.size() && !PathIsSlash(joined[i]))
            ++i;
        std::u16string c = joined.substr(begin, i - begin);
        if (c.empty() || c == u".")
            continue;
        if (c == u"..") {
            if (!components.empty())
                components.pop_back();
            continue;
        }
        components.push_back(std::move(c));
    }
    std::u16string result;
    for (const std::u16string& c : components)
        result += u"\\" + c;
    size_t len = 0;
    while (path[len])
        ++len;
    if (result.empty() || (len && PathIsSlash(path[len - 1])))
        result += u"\\";
    if (result.size() + 1 > dstChars) {
        dst[0] = 0;
        return false;
    }
    std::copy(result.begin(), result.end(), dst);
    dst[result.size()] = 0;
    return true;
}

bool FullPath(const wchar* src, u32 dstChars, wchar* dst, bool logCwdFailure) {
    if (!*src || HasDriveOrUnc(src)) {
        dst[0] = 0;
        return false;
    }
    std::u16string base;
    if (!PathIsSlash(src[0]) && !PosixGetCurrentDirectory(base)) {
        if (logCwdFailure)
            LogCwdFailure();
        dst[0] = 0;
        return false;
    }
    return ResolveFull(base, src, dstChars, dst);
}

}  // namespace

bool FileCopy(const wchar* src, const wchar* dst) {
    return FileCopyImpl(src, dst, nullptr, nullptr);
}

bool FileCopyWithProgress(const wchar* src, const wchar* dst, FileCopyProgressProc callback,
                          void* param) {
    return FileCopyImpl(src, dst, callback, param);
}

bool FileMove(const wchar* src, const wchar* dst) {
    ASSERT_TEXT(src, "src");
    ASSERT_TEXT(dst, "dst");
    if (!src || !dst)
        return false;
    std::string posixSrc, posixDst;
    if (!PosixPathFromSystemString(src, posixSrc) || !PosixPathFromSystemString(dst, posixDst))
        return false;
    if (renameat2(AT_FDCWD, posixSrc.c_str(), AT_FDCWD, posixDst.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EINVAL || errno == ENOSYS) {
        // A file system without the no-replace rename.
        struct stat st;
        if (lstat(posixDst.c_str(), &st) == 0) {
            errno = EEXIST;
            return false;
        }
        return rename(posixSrc.c_str(), posixDst.c_str()) == 0;
    }
    if (errno != EXDEV)
        return false;
    struct stat st;
    if (lstat(posixSrc.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        errno = EXDEV;
        return false;
    }
    if (lstat(posixDst.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return CopyFilePosix(posixSrc, posixDst, nullptr, nullptr) && unlink(posixSrc.c_str()) == 0;
}

bool FileDelete(const wchar* path) {
    ASSERT_TEXT(path, "path");
    wchar full[FILE_MAX_PATH];
    std::string posix;
    if (!path || !PathGetFullPath(path, FILE_MAX_PATH, full) ||
        !PosixPathFromSystemString(full, posix))
        return false;
    return unlink(posix.c_str()) == 0;
}

u32 FileCreateDirectory(const wchar* path, bool failIfExists) {
    ASSERT_TEXT(path, "path");
    std::string posix;
    if (!path || !PosixPathFromSystemString(path, posix))
        return FILE_DIR_FAILED;
    return CreateOneDirectory(posix, failIfExists);
}

u32 FileCreateDirectoryTree(const wchar* path, bool failIfExists) {
    ASSERT_TEXT(path, "path");
    wchar full[FILE_MAX_PATH];
    std::string posix;
    if (!path || !PathGetFullPath(path, FILE_MAX_PATH, full) ||
        !PosixPathFromSystemString(full, posix))
        return FILE_DIR_FAILED;
    // The root is there; a trailing separator makes no level of its own.
    while (posix.size() > 1 && posix.back() == '/')
        posix.pop_back();
    if (posix == "/")
        return DirectoryResult(posix, EEXIST, failIfExists);
    for (size_t i = 1; i < posix.size(); ++i) {
        if (posix[i] == '/')
            mkdir(posix.substr(0, i).c_str(), 0777);  // failures of upper levels show below
    }
    return CreateOneDirectory(posix, failIfExists);
}

bool FileRemoveDirectory(const wchar* path) {
    ASSERT_TEXT(path, "path");
    std::string posix;
    struct stat st;
    if (!path || !PosixPathFromSystemString(path, posix) || lstat(posix.c_str(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return rmdir(posix.c_str()) == 0;
}

bool FileRemoveDirectoryTree(const wchar* path) {
    ASSERT_TEXT(path, "path");
    std::string posix;
    struct stat st;
    if (!path || !PosixPathFromSystemString(path, posix) || lstat(posix.c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode))
        return false;
    std::u16string spec = path;
    if (!spec.empty() && !PathIsSlash(spec.back()))
        spec += u"\\";
    spec += u"*";
    // Hidden and system entries too: a directory is only removed once it is empty.
    CRemoveTreeNotify notify;
    FileFindFiles(spec.c_str(),
                  FILE_FIND_FILES | FILE_FIND_DIRECTORIES | FILE_FIND_HIDDEN | FILE_FIND_SYSTEM,
                  &notify);
    return FileRemoveDirectory(path);
}

bool FileIsDirectory(const wchar* path) {
    ASSERT_TEXT(path, "path");
    struct stat st;
    return path && StatPath(path, st) && S_ISDIR(st.st_mode);
}

bool FileIsFile(const wchar* path) {
    ASSERT_TEXT(path, "path");
    struct stat st;
    return path && StatPath(path, st) && !S_ISDIR(st.st_mode);
}

bool FileIsReadOnly(const wchar* path) {
    ASSERT_TEXT(path, "path");
    struct stat st;
    return path && StatPath(path, st) && IsReadOnlyMode(st.st_mode);
}

u64 FileGetSize(const wchar* path) {
    ASSERT_TEXT(path, "path");
    struct stat st;
    if (!path || !StatPath(path, st) || S_ISDIR(st.st_mode))
        return 0;
    return u64(st.st_size);
}

u64 FileGetWriteTime(const wchar* path) {
    ASSERT_TEXT(path, "path");
    struct stat st;
    if (!path || !StatPath(path, st))
        return 0;
    return FileTimeFromStat(st);
}

bool FileGetFreeSpace(const wchar* path, u64* freeBytes) {
    ASSERT_TEXT(freeBytes, "freeSpace");
    ASSERT_TEXT(path, "path");
    if (!freeBytes)
        return false;
    *freeBytes = 0;
    if (!path)
        return false;
    std::u16string dir = path;
    if (dir.empty() || !PathIsSlash(dir.back()))
        dir += u"\\";
    std::string posix;
    struct statvfs vfs;
    if (!PosixPathFromSystemString(dir.c_str(), posix) || statvfs(posix.c_str(), &vfs) != 0)
        return false;
    u64 available = u64(vfs.f_bavail) * vfs.f_frsize;
    u64 total = u64(vfs.f_bfree) * vfs.f_frsize;
    *freeBytes = std::min(available, total);
    return true;
}

void FileFindFiles(const wchar* fileSpec, u32 flags, IFileFindNotify* notify) {
    ASSERT_TEXT(fileSpec, "fileSpec");
    ASSERT_TEXT(notify, "notify");
    if (!fileSpec || !notify)
        return;
    const wchar* pattern = fileSpec;
    bool recurse = (flags & FILE_FIND_RECURSE) != 0;
    for (const wchar* p = fileSpec; *p; ++p) {
        if (PathIsSlash(*p))
            pattern = p + 1;
        if (p[0] == u'*' && p[1] == u'*')
            recurse = true;
    }
    if (!*pattern)
        return;  // a directory part alone names no entry
    std::u16string dirPart(fileSpec, size_t(pattern - fileSpec));
    FindInDirectory(fileSpec, dirPart, pattern, flags, recurse, notify);
}

bool PathGetFullPath(const wchar* src, u32 dstChars, wchar* dst) {
    ASSERT_TEXT(src, "src");
    ASSERT_TEXT(dst, "dst");
    ASSERT_TEXT(dstChars, "dstChars");
    if (!src || !dst || !dstChars)
        return false;
    return FullPath(src, dstChars, dst, false);
}

bool PathGetFullPathFrom(const wchar* src, u32 dstChars, wchar* dst, const wchar* baseDir) {
    ASSERT_TEXT(src, "src");
    ASSERT_TEXT(dst, "dst");
    ASSERT_TEXT(dstChars, "dstChars");
    ASSERT_TEXT(baseDir, "baseDir");
    if (!src || !dst || !dstChars || !baseDir)
        return false;
    wchar base[FILE_MAX_PATH];
    if (!FullPath(baseDir, FILE_MAX_PATH, base, true) || !FileIsDirectory(base)) {
        dst[0] = 0;
        return false;
    }
    if (!*src || HasDriveOrUnc(src)) {
        dst[0] = 0;
        return false;
    }
    std::u16string baseText = base;
    while (!baseText.empty() && PathIsSlash(baseText.back()))
        baseText.pop_back();
    return ResolveFull(baseText, src, dstChars, dst);
}
