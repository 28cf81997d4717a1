// Services/XmlDoc/XmlDocFile.cpp
// Plain synchronous reads and writes on the OS's path. The shared file objects with whole-file
// buffers will take over here.
#include "Services/XmlDoc/XmlDocFile.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Platform/Path.h"
#include "Core/Platform/Platform.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

namespace {

bool WriteAll(int fd, const u8* data, u32 bytes) {
    while (bytes) {
        const ssize_t n = write(fd, data, bytes);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        bytes -= u32(n);
    }
    return true;
}

// A new hidden file in dir ("" or ending with "/"), with the rights a new file gets (0666 less
// the umask); -1 when none can be made.
int CreateBeside(const std::string& dir, std::string* temp) {
    static std::atomic<u32> s_counter{0};
    for (u32 attempt = 0; attempt < 100; ++attempt) {
        *temp = dir + ".ovxml." + std::to_string(getpid()) + "." + std::to_string(s_counter++);
        const int fd = open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

}  // namespace

// Written beside the target and renamed over it once the data is on the disk, as the file layer
// copies files: a write that fails (a full disk) leaves the earlier file whole. A replaced file
// keeps its rights; a read-only one, or a directory, is refused.
bool XmlFileWrite(const wchar* path, const void* data, u32 bytes) {
    ASSERT(path);
    char posixPath[POSIX_PATH_BYTES];
    if (!path || !PosixPathFromSystem(path, posixPath, sizeof(posixPath)))
        return false;
    struct stat target;
    const bool exists = stat(posixPath, &target) == 0;
    if (exists && (!S_ISREG(target.st_mode) || !(target.st_mode & 0222)))
        return false;
    const std::string full = posixPath;
    const size_t slash = full.rfind('/');
    std::string temp;
    const int fd = CreateBeside(slash == std::string::npos ? std::string() : full.substr(0, slash + 1),
                                &temp);
    if (fd < 0)
        return false;
    bool ok = WriteAll(fd, static_cast<const u8*>(data), bytes);
    if (ok && exists)
        ok = fchmod(fd, target.st_mode & 07777) == 0;
    ok = ok && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temp.c_str(), posixPath) == 0;
    if (!ok)
        unlink(temp.c_str());
    return ok;
}
