// Services/Crypt/Posix/CptSys.cpp
// This OS's side of the module: system random bytes from getrandom(2), and the key file of
// stored-secret protection ($XDG_DATA_HOME/Ov2/Protect.key, else ~/.local/share/Ov2), made once
// with mode 0600 and refused when anyone but its owner could read or change it.
#include "Core/Platform/Log.h"
#include "Core/Platform/Path.h"
#include "Services/Crypt/CptInternal.h"
#include "Services/Crypt/Crypt.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<bool> s_randomFails{false};

bool ReadAll(int fd, u8* dst, u32 bytes) {
    u32 got = 0;
    while (got < bytes) {
        ssize_t n = read(fd, dst + got, bytes - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += u32(n);
    }
    return true;
}

bool WriteAll(int fd, const u8* src, u32 bytes) {
    u32 put = 0;
    while (put < bytes) {
        ssize_t n = write(fd, src + put, bytes - put);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        put += u32(n);
    }
    return true;
}

// The folder of the key file, made (0700) where missing.
bool KeyFolder(std::string* folder) {
    char base[4096];
    if (!PosixUserDataFolder(base, sizeof(base))) {
        LogWrite(LOG_ERROR, "CryptProtect: no data folder (HOME is not set)");
        return false;
    }
    *folder = base;
    for (size_t pos = 1; pos <= folder->size(); ++pos) {
        if (pos == folder->size() || (*folder)[pos] == '/') {
            std::string part = folder->substr(0, pos);
            if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
                LogWrite(LOG_ERROR, "CryptProtect: cannot make folder %s (errno %u)", part.c_str(),
                         u32(errno));
                return false;
            }
        }
    }
    return true;
}

// Opens an existing key file: it must be ours, a regular file, private and of the right size.
// 1 read, 0 absent, -1 refused.
int ReadKeyFile(const std::string& path, u8 key[PROTECT_KEY_FILE_BYTES]) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno == ENOENT ? 0 : -1;
    struct stat st;
    int result = -1;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        LogWrite(LOG_ERROR, "CryptProtect: key file %s is not a regular file", path.c_str());
    } else if (st.st_uid != geteuid() || (st.st_mode & 077)) {
        LogWrite(LOG_ERROR, "CryptProtect: key file %s is open to other users", path.c_str());
    } else if (st.st_size != PROTECT_KEY_FILE_BYTES || !ReadAll(fd, key, PROTECT_KEY_FILE_BYTES)) {
        LogWrite(LOG_ERROR, "CryptProtect: key file %s is damaged", path.c_str());
    } else {
        result = 1;
    }
    close(fd);
    return result;
}

}  // namespace

bool CptSystemRandom(u8* buffer, u32 bytes) {
    if (s_randomFails.load(std::memory_order_relaxed))
        return false;
    u32 got = 0;
    while (got < bytes) {
        ssize_t n = getrandom(buffer + got, bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += u32(n);
    }
    return true;
}

void CptSetSystemRandomFails(bool fail) {
    s_randomFails.store(fail, std::memory_order_relaxed);
}

bool CptLoadProtectKey(u8 key[PROTECT_KEY_FILE_BYTES]) {
    std::string folder;
    if (!KeyFolder(&folder))
        return false;
    std::string path = folder + "/Protect.key";
    int got = ReadKeyFile(path, key);
    if (got)
        return got > 0;

    // A new key: written to a private temporary file, then linked into place, so that another
    // process making its key at the same moment either wins or sees ours whole.
    std::string temp = folder + "/Protect.key.XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        LogWrite(LOG_ERROR, "CryptProtect: cannot make key file in %s (errno %u)", folder.c_str(),
                 u32(errno));
        return false;
    }
    fchmod(fd, 0600);
    u8 fresh[PROTECT_KEY_FILE_BYTES] = {};
    CryptRandomBytes(PROTECT_KEY_FILE_BYTES, fresh);
    bool written = WriteAll(fd, fresh, PROTECT_KEY_FILE_BYTES) && fsync(fd) == 0;
    close(fd);
    CptWipe(fresh, sizeof(fresh));
    bool linked = written && link(temp.c_str(), path.c_str()) == 0;
    int linkErrno = errno;
    unlink(temp.c_str());
    if (!written || (!linked && linkErrno != EEXIST)) {
        LogWrite(LOG_ERROR, "CryptProtect: cannot write key file %s", path.c_str());
        return false;
    }
    return ReadKeyFile(path, key) > 0;
}
