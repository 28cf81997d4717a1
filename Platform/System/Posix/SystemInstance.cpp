// The single-instance lock: flock on a file in a directory every user of the machine shares; front
// requests as datagrams to a socket beside it that only the lock's holder binds.
#include "Platform/System/Instance.h"

#include "Core/Basics/Str.h"
#include "Core/Platform/Clock.h"
#include "Core/Platform/Log.h"

#include <cerrno>
#include <fcntl.h>
#include <cstring>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

// The descriptor of the held lock, kept open for the life of the process, and its name's path.
int s_lockFd = -1;
char s_lockPath[320];

constexpr char FRONT_REQUEST[] = "front";

// The front socket beside the lock file of the name.
bool FrontAddress(const char* name, sockaddr_un* out) {
    char path[320];
    if (!SystemInstanceLockPath(name, path, sizeof(path)))
        return false;
    std::string socketPath(path);
    socketPath.replace(socketPath.size() - 5, 5, ".front");
    if (socketPath.size() + 1 > sizeof(out->sun_path))
        return false;
    std::memset(out, 0, sizeof(*out));
    out->sun_family = AF_UNIX;
    std::memcpy(out->sun_path, socketPath.c_str(), socketPath.size() + 1);
    return true;
}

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
            StrCopy(s_lockPath, path, sizeof(s_lockPath));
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

bool SystemInstanceListenFront(const char* name, SystemFrontProc onFront, void* param) {
    char path[320];
    sockaddr_un address;
    if (!onFront || s_lockFd < 0 || !SystemInstanceLockPath(name, path, sizeof(path)) ||
        StrCmp(path, s_lockPath) != 0 || !FrontAddress(name, &address)) {
        LogWrite(LOG_ERROR, "Instance lock: front requests need the held lock of \"%s\"",
                 name ? name : "");
        return false;
    }
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        LogWrite(LOG_ERROR, "Instance lock: socket failed with errno %d", errno);
        return false;
    }
    // Only the holder binds here, so a socket left by an earlier holder that died is stale.
    unlink(address.sun_path);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        LogWrite(LOG_ERROR, "Instance lock: bind(%s) failed with errno %d", address.sun_path, errno);
        close(fd);
        return false;
    }
    // Other users' instances ask too.
    chmod(address.sun_path, 0666);
    std::thread([fd, onFront, param] {
        for (;;) {
            char buffer[16];
            const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
            if (n < 0 && errno != EINTR)
                return;
            if (n == ssize_t(sizeof(FRONT_REQUEST) - 1) &&
                std::memcmp(buffer, FRONT_REQUEST, size_t(n)) == 0)
                onFront(param);
        }
    }).detach();
    return true;
}

bool SystemInstanceRequestFront(const char* name) {
    sockaddr_un address;
    if (!FrontAddress(name, &address))
        return false;
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const ssize_t sent = sendto(fd, FRONT_REQUEST, sizeof(FRONT_REQUEST) - 1, MSG_DONTWAIT,
                                reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    close(fd);
    return sent == ssize_t(sizeof(FRONT_REQUEST) - 1);
}
