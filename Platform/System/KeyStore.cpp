// The file-backed key store: names to folder and file names, reads bounded by the value size
// limit, writes through a temporary file and a rename.
#include "Platform/System/KeyStore.h"

#include "Core/Platform/Log.h"
#include "Core/Platform/Path.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::mutex s_lock;

struct TypeExt {
    ESysValueType type;
    const char* ext;
};
const TypeExt s_types[] = {
    {SYS_VALUE_SZ, "sz"},
    {SYS_VALUE_BINARY, "bin"},
    {SYS_VALUE_DWORD, "dword"},
};

const char* const s_rootNames[] = {"CurrentUser", "LocalMachine"};
static_assert(sizeof(s_rootNames) / sizeof(s_rootNames[0]) == SYS_KEY_ROOTS);

const char* ExtOf(ESysValueType type) {
    for (const TypeExt& t : s_types) {
        if (t.type == type)
            return t.ext;
    }
    return nullptr;
}

// One name: lower-cased; false for what cannot be a name (a key part must not be empty).
bool NameToFile(const char* name, size_t length, bool allowEmpty, std::string* out) {
    if (!length && !allowEmpty)
        return false;
    if ((length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.'))
        return false;
    out->clear();
    for (size_t i = 0; i < length; ++i) {
        const u8 c = u8(name[i]);
        if (c < 0x20 || c == 0x7F || c == '/')
            return false;
        out->push_back(c >= 'A' && c <= 'Z' ? char(c + 32) : char(c));
    }
    return true;
}

// The data folder's registry root for the root key; false when there is no data folder.
bool RootFolder(ESysKeyRoot root, std::string* out) {
    if (root >= SYS_KEY_ROOTS)
        return false;
    char base[4096];
    if (!PosixUserDataFolder(base, sizeof(base))) {
        LogWrite(LOG_ERROR, "KeyStore: no data folder (HOME is not set)");
        return false;
    }
    *out = std::string(base) + "/Registry/" + s_rootNames[root];
    return true;
}

// The folder of a key.
bool KeyFolder(ESysKeyRoot root, const char* key, std::string* out) {
    if (!key || !RootFolder(root, out))
        return false;
    const size_t length = strlen(key);
    size_t start = 0;
    std::string part;
    while (start < length) {
        size_t end = start;
        while (end < length && key[end] != '\\')
            ++end;
        if (!NameToFile(key + start, end - start, false, &part))
            return false;
        *out += "/k_" + part;
        start = end + 1;
        if (end + 1 == length)
            return false;  // a trailing "\"
    }
    return true;
}

bool ValueFile(const std::string& folder, const char* name, const char* ext, std::string* out) {
    std::string file;
    if (!name || !NameToFile(name, strlen(name), true, &file))
        return false;
    *out = folder + "/v_" + file + "." + ext;
    return true;
}

bool IsFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeFolders(const std::string& path) {
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            const std::string part = path.substr(0, pos);
            if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
                LogWrite(LOG_ERROR, "KeyStore: cannot make folder %s (errno %u)", part.c_str(),
                         u32(errno));
                return false;
            }
        }
    }
    return IsFolder(path);
}

bool RemoveTree(const std::string& path) {
    DIR* dir = opendir(path.c_str());
    if (!dir)
        return false;
    std::vector<std::string> entries;
    while (dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") && strcmp(entry->d_name, ".."))
            entries.push_back(entry->d_name);
    }
    closedir(dir);
    bool ok = true;
    for (const std::string& name : entries) {
        const std::string child = path + "/" + name;
        struct stat st;
        if (lstat(child.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            ok = RemoveTree(child) && ok;
        else
            ok = unlink(child.c_str()) == 0 && ok;
    }
    return rmdir(path.c_str()) == 0 && ok;
}

// Reads a whole regular file of at most SYS_VALUE_MAX_BYTES; 1 read, 0 absent, -1 unreadable.
int ReadValueFile(const std::string& path, std::vector<u8>* out) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno == ENOENT ? 0 : -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > SYS_VALUE_MAX_BYTES) {
        close(fd);
        LogWrite(LOG_ERROR, "KeyStore: value file %s is not one", path.c_str());
        return -1;
    }
    out->resize(size_t(st.st_size));
    size_t got = 0;
    while (got < out->size()) {
        const ssize_t n = read(fd, out->data() + got, out->size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    close(fd);
    if (got != out->size()) {
        LogWrite(LOG_ERROR, "KeyStore: cannot read %s", path.c_str());
        return -1;
    }
    return 1;
}

bool WriteValueFile(const std::string& folder, const std::string& path, const void* data,
                    u32 bytes) {
    const std::string temp = folder + "/t_" + std::to_string(getpid()) + ".tmp";
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        LogWrite(LOG_ERROR, "KeyStore: cannot write %s (errno %u)", temp.c_str(), u32(errno));
        return false;
    }
    const u8* src = static_cast<const u8*>(data);
    u32 put = 0;
    while (put < bytes) {
        const ssize_t n = write(fd, src + put, bytes - put);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        put += u32(n);
    }
    const bool ok = put == bytes && close(fd) == 0;
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        LogWrite(LOG_ERROR, "KeyStore: cannot write %s", path.c_str());
        unlink(temp.c_str());
        return false;
    }
    return true;
}

// The type and file of an existing value; false when there is none.
bool FindValue(const std::string& folder, const char* name, ESysValueType* type,
               std::string* path) {
    for (const TypeExt& t : s_types) {
        std::string candidate;
        if (!ValueFile(folder, name, t.ext, &candidate))
            return false;
        struct stat st;
        if (lstat(candidate.c_str(), &st) == 0) {
            *type = t.type;
            *path = candidate;
            return true;
        }
    }
    return false;
}

}  // namespace

bool SysKeyExists(ESysKeyRoot root, const char* key) {
    std::lock_guard<std::mutex> lock(s_lock);
    std::string folder;
    return KeyFolder(root, key, &folder) && IsFolder(folder);
}

bool SysKeyCreate(ESysKeyRoot root, const char* key) {
    std::lock_guard<std::mutex> lock(s_lock);
    std::string folder;
    return KeyFolder(root, key, &folder) && MakeFolders(folder);
}

bool SysKeyDelete(ESysKeyRoot root, const char* key) {
    std::lock_guard<std::mutex> lock(s_lock);
    std::string folder;
    if (!key || !key[0] || !KeyFolder(root, key, &folder) || !IsFolder(folder))
        return false;
    return RemoveTree(folder);
}

bool SysValueSet(ESysKeyRoot root, const char* key, const char* name, ESysValueType type,
                 const void* data, u32 bytes) {
    const char* ext = ExtOf(type);
    if (!ext || bytes > SYS_VALUE_MAX_BYTES || (bytes && !data))
        return false;
    std::lock_guard<std::mutex> lock(s_lock);
    std::string folder, path;
    if (!KeyFolder(root, key, &folder) || !ValueFile(folder, name, ext, &path) ||
        !MakeFolders(folder))
        return false;
    if (!WriteValueFile(folder, path, data, bytes))
        return false;
    for (const TypeExt& t : s_types) {
        std::string other;
        if (t.type != type && ValueFile(folder, name, t.ext, &other))
            unlink(other.c_str());
    }
    return true;
}

bool SysValueGet(ESysKeyRoot root, const char* key, const char* name, ESysValueType* type,
                 void* data, u32* bytes) {
    std::lock_guard<std::mutex> lock(s_lock);
    std::string folder, path;
    ESysValueType found;
    if (!KeyFolder(root, key, &folder) || !FindValue(folder, name, &found, &path))
        return false;
    std::vector<u8> value;
    if (ReadValueFile(path, &value) != 1)
        return false;
    if (type)
        *type = found;
    const u32 capacity = bytes ? *bytes : 0;
    if (bytes)
        *bytes = u32(value.size());
    if (!data)
        return true;
    if (value.size() > capacity)
        return false;
    if (!value.empty())
        memcpy(data, value.data(), value.size());
    return true;
}

bool SysValueDelete(ESysKeyRoot root, const char* key, const char* name) {
    std::lock_guard<std::mutex> lock(s_lock);
    std::string folder, path;
    ESysValueType found;
    if (!KeyFolder(root, key, &folder) || !FindValue(folder, name, &found, &path))
        return false;
    return unlink(path.c_str()) == 0;
}

bool SysValueGetDword(ESysKeyRoot root, const char* key, const char* name, u32* value) {
    ESysValueType type = SYS_VALUE_NONE;
    u8 bytes[4];
    u32 size = sizeof(bytes);
    if (!SysValueGet(root, key, name, &type, bytes, &size) || type != SYS_VALUE_DWORD ||
        size != 4)
        return false;
    *value = u32(bytes[0]) | u32(bytes[1]) << 8 | u32(bytes[2]) << 16 | u32(bytes[3]) << 24;
    return true;
}

bool SysValueSetDword(ESysKeyRoot root, const char* key, const char* name, u32 value) {
    const u8 bytes[4] = {u8(value), u8(value >> 8), u8(value >> 16), u8(value >> 24)};
    return SysValueSet(root, key, name, SYS_VALUE_DWORD, bytes, sizeof(bytes));
}
