// Game/Pref/PrefDiskStorage.cpp
// Preferences in a folder of the disk, one file per location and owner. A file holds "PRFS", the
// owner names it belongs to (u16 count and UTF-16 units each) and the u32-counted bytes. Owner
// names come from the server and the player, so they never become part of a path: the file name
// carries a hash of them, and a file whose names differ (a hash collision) reads as nothing.
#include "Game/Pref/Pref.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/AsyncFile.h"
#include "Core/Platform/File.h"
#include "Core/Platform/Log.h"
#include "Services/File3/FileLayer.h"

#include <cstring>

namespace {

constexpr u8 MAGIC[4] = {'P', 'R', 'F', 'S'};
constexpr u32 NAME_MAX_UNITS = 0xFFFF;

u64 OwnerHash(const wchar* account, const wchar* character) {
    u64 hash = 14695981039346656037ull;
    auto mix = [&hash](u32 unit) {
        hash ^= unit & 0xFF;
        hash *= 1099511628211ull;
        hash ^= unit >> 8;
        hash *= 1099511628211ull;
    };
    for (const wchar* p = account; p && *p; ++p)
        mix(*p);
    mix(0xFFFF);
    for (const wchar* p = character; p && *p; ++p)
        mix(*p);
    return hash;
}

void PutName(TArray<u8>* out, const wchar* name) {
    const u32 units = name ? StrLen(name) : 0;
    out->Add(u8(units));
    out->Add(u8(units >> 8));
    for (u32 i = 0; i < units; ++i) {
        out->Add(u8(name[i]));
        out->Add(u8(name[i] >> 8));
    }
}

// Checks the name at *at against `name`; moves past it.
bool SameName(const u8* data, u32 bytes, u32* at, const wchar* name) {
    if (*at + 2 > bytes)
        return false;
    const u32 units = u32(data[*at] | data[*at + 1] << 8);
    *at += 2;
    if (u64(*at) + u64(units) * 2 > bytes)
        return false;
    const u32 expected = name ? StrLen(name) : 0;
    bool same = units == expected;
    for (u32 i = 0; same && i < units; ++i)
        same = u32(data[*at + 2 * i] | data[*at + 2 * i + 1] << 8) == name[i];
    *at += units * 2;
    return same;
}

}  // namespace

CPrefDiskStorage::CPrefDiskStorage(const wchar* folder) {
    ASSERT(folder);
    m_folder.Assign(folder ? folder : u".");
    FileCreateDirectoryTree(m_folder.Str(), false);
}

void CPrefDiskStorage::Path(EPrefLocation location, const wchar* account, const wchar* character,
                            TString<wchar>* path) const {
    path->Assign(m_folder.Str());
    path->Append(u"\\");
    const u64 key = OwnerHash(account, character);
    switch (location) {
    case PREF_LOCATION_ACCOUNT:
        path->AppendF(u"Account-%016llX.pref", key);
        return;
    case PREF_LOCATION_CHARACTER:
        path->AppendF(u"Character-%016llX.pref", key);
        return;
    default:
        path->Append(u"Local.pref");
        return;
    }
}

bool CPrefDiskStorage::Read(EPrefLocation location, const wchar* account, const wchar* character,
                            TArray<u8>* out) {
    ASSERT(out);
    if (!out)
        return false;
    TString<wchar> path;
    Path(location, account, character, &path);
    File::CFile* file = File::Open(path.Str(), FILE_OPEN_READ, nullptr);
    if (!file)
        return false;
    u32 bytes = 0;
    const u8* data = static_cast<const u8*>(File::Lock(file, &bytes));
    bool ok = data && bytes >= 4 && !std::memcmp(data, MAGIC, 4);
    u32 at = 4;
    ok = ok && SameName(data, bytes, &at, account) && SameName(data, bytes, &at, character);
    if (ok && at + 4 <= bytes) {
        const u32 count = u32(data[at]) | u32(data[at + 1]) << 8 | u32(data[at + 2]) << 16 |
                          u32(data[at + 3]) << 24;
        at += 4;
        ok = u64(at) + count == bytes;
        if (ok)
            out->Add(data + at, count);
    } else if (ok) {
        ok = false;
    }
    if (data && !ok)
        LogWrite(LOG_ERROR, "Preferences: the stored file %S is not ours; ignored", path.Str());
    File::Unlock(file, data);
    file->DecRef();
    return ok;
}

bool CPrefDiskStorage::Write(EPrefLocation location, const wchar* account, const wchar* character,
                             const void* data, u32 bytes) {
    ASSERT(data || !bytes);
    if ((account && StrLen(account) > NAME_MAX_UNITS) ||
        (character && StrLen(character) > NAME_MAX_UNITS))
        return false;
    TArray<u8> image;
    image.Add(MAGIC, 4);
    PutName(&image, account);
    PutName(&image, character);
    for (u32 i = 0; i < 4; ++i)
        image.Add(u8(bytes >> (8 * i)));
    image.Add(static_cast<const u8*>(data), bytes);
    TString<wchar> path;
    Path(location, account, character, &path);
    File::CFile* file = File::Open(path.Str(), FILE_OPEN_WRITE | FILE_LAYER_TRUNCATE, nullptr);
    if (!file)
        return false;
    const bool ok = File::Write(file, image.Ptr(), image.Count(), 0);
    file->DecRef();
    return ok;
}
