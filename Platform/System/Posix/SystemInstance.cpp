// The single-instance lock: flock on a file in a directory every user of the machine shares.
#include "Platform/System/Instance.h"

#include "Core/Basics/Str.h"
#include "Core/Platform/Clock.h"
#include "Core/Platform/Log.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The descriptor of the held lock, kept open for the life of the process.
int s_lockFd = -1;

}  // namespace

bool SystemInstanceLockPath(const char* name, char* out, u32 bytes) {
    if (!name || !out || !bytes)
        return false;
    // The name comes from a window title: anything but a plain character becomes "_", so that it
    // cannot leave the lock directory.
    char safe[256];
    u32 n = 0;
    for (const char* p = name; *p && n + 1 < sizeof(safe); ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == ' ';
        safe[n++] = plain ? char(c) : '_';
    }
    safe[n] = 0;
    int written = StrPrintf(out, bytes, "/tmp/%s.lock", safe);
    return written > 0 && u32(written) + 1 < bytes;
}

ESystemInstance SystemTakeInstanceLock(const char* name, u32 waitMs) {
    char path[320];
    if (!SystemInstanceLockPath(name, path, sizeof(path)))
        return SYSTEM_INSTANCE_FAILED;
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        LogWrite(LOG_ERROR, "Instance lock: open(%s) failed with errno %d", path, errno);
        return SYSTEM_INSTANCE_FAILED;
    }
    // Other users' instances must be able to open the file too.
    fchmod(fd, 0666);
    u64 start = ClockMonotonicNs();
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (s_lockFd >= 0)
                close(s_lockFd);
            s_lockFd = fd;
            return SYSTEM_INSTANCE_ONLY;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            LogWrite(LOG_ERROR, "Instance lock: flock(%s) failed with errno %d", path, errno);
            close(fd);
            return SYSTEM_INSTANCE_FAILED;
        }
        if (ClockMonotonicNs() - start >= u64(waitMs) * 1000000ull) {
            close(fd);
            return SYSTEM_INSTANCE_OTHER;
        }
        ClockSleepMs(250);
    }
}
