// Game/Pref/PrefDiskStorage.cpp
// Preferences in a folder of the disk, one file per location and owner, each an owned record
// (PrefStorageFormat.h). Owner names come from the server and the player, so they never become
// part of a path: the file name carries a hash of them, and a file whose names differ (a hash
// collision) reads as nothing.
#include "Game/Pref/Pref.h"
#include "Game/Pref/PrefStorageFormat.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/AsyncFile.h"
#include "Core/Platform/File.h"
#include "Core/Platform/Log.h"
#include "Services/File3/FileLayer.h"

#include <cstring>

namespace {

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
    const bool ok = PrefOwnedDecode(data, bytes, account, character, out);
    if (data && !ok)
        LogWrite(LOG_ERROR, "Preferences: the stored file %S is not ours; ignored", path.Str());
    File::Unlock(file, data);
    file->DecRef();
    return ok;
}

bool CPrefDiskStorage::Write(EPrefLocation location, const wchar* account, const wchar* character,
                             const void* data, u32 bytes) {
    ASSERT(data || !bytes);
    TArray<u8> image;
    if (!PrefOwnedEncode(account, character, data, bytes, &image))
        return false;
    TString<wchar> path;
    Path(location, account, character, &path);
    File::CFile* file = File::Open(path.Str(), FILE_OPEN_WRITE | FILE_LAYER_TRUNCATE, nullptr);
    if (!file)
        return false;
    const bool ok = File::Write(file, image.Ptr(), image.Count(), 0);
    file->DecRef();
    return ok;
}
