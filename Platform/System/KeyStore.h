// Platform/System/KeyStore.h
// The registry the client was written for, kept in files. Each root is a folder under the user's
// data folder ($XDG_DATA_HOME/Ov2/Registry/<root>, else ~/.local/share/Ov2/Registry/<root>); a key
// is a folder in it ("k_<name>" for each "\"-separated part of its path) and a value a file in its
// key's folder ("v_<name>.<type>", the data bytes as they are, nothing else). Names compare
// without regard to ASCII case: they are kept in lower case.
//
// Threads: any; the calls are serialised by one lock of the module. A value is replaced by
// writing a new file and renaming it over the old one, so a reader never sees half a value.
// Failure: false, and nothing changed, for a key or value that is not there, a value of another
// type or size than asked for, a name that cannot be one (empty key part, ".", "..", '/', control
// characters), or a file that cannot be read or written (logged).
#pragma once

#include "Core/Basics/Types.h"

enum ESysKeyRoot : u32 {
    SYS_KEY_CURRENT_USER,   // HKEY_CURRENT_USER
    SYS_KEY_LOCAL_MACHINE,  // HKEY_LOCAL_MACHINE
    SYS_KEY_ROOTS
};

// Value types, numbered as the registry numbers them.
enum ESysValueType : u32 {
    SYS_VALUE_NONE = 0,
    SYS_VALUE_SZ = 1,      // text as the writer gave it
    SYS_VALUE_BINARY = 3,
    SYS_VALUE_DWORD = 4,   // 4 bytes, little-endian
};

// The largest value the store keeps.
constexpr u32 SYS_VALUE_MAX_BYTES = 1u << 20;

// key: "software\microsoft\..." (no leading or trailing "\"; "" is the root itself).
bool SysKeyExists(ESysKeyRoot root, const char* key);
// Makes the key and every key above it.
bool SysKeyCreate(ESysKeyRoot root, const char* key);
// Removes the key with its sub-keys and values. The root itself cannot be removed.
bool SysKeyDelete(ESysKeyRoot root, const char* key);

// Sets the value (name "" is the key's default value), making the key where it is missing. A value
// of the same name and another type is replaced.
bool SysValueSet(ESysKeyRoot root, const char* key, const char* name, ESysValueType type,
                 const void* data, u32 bytes);
// Reads a value: *type (when asked for) and its size in *bytes. With data, *bytes is the buffer's
// capacity on the way in; a buffer that is too small gives false with the size in *bytes.
bool SysValueGet(ESysKeyRoot root, const char* key, const char* name, ESysValueType* type,
                 void* data, u32* bytes);
bool SysValueDelete(ESysKeyRoot root, const char* key, const char* name);

// A SYS_VALUE_DWORD value.
bool SysValueGetDword(ESysKeyRoot root, const char* key, const char* name, u32* value);
bool SysValueSetDword(ESysKeyRoot root, const char* key, const char* name, u32 value);
