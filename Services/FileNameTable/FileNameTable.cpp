// Services/FileNameTable/FileNameTable.cpp
#include "Services/FileNameTable/FileNameTable.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/AsyncFile.h"
#include "Core/Platform/Env.h"
#include "Core/Platform/File.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Path.h"
#include "Services/ArtRoot/ArtRoot.h"
#include "Services/File3/ArchiveName.h"
#include "Services/File3/FileLayer.h"
#include "Services/Packfile/PackFile.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace {

CPackFile* s_pack = nullptr;
const FileNameTable* s_table = nullptr;
// Entries whose names were rewritten, sorted by id; entries too short to hold the reserved
// characters are left out.
std::vector<FileNameTableEntry> s_entries;
bool s_lookupsOn = false;
bool s_loadedForAudio = false;

const PackFilterVersion s_versions[] = {{FileNameTableDef, nullptr, 0}};
const PackFilter s_filters[] = {{PackFourCC("FNTC"), 1, s_versions}};

void RegisterDefinitions() {
    static std::once_flag once;
    std::call_once(once, [] { PackDefRegisterTable(PackFourCC("FNTB"), 1, s_filters); });
}

void Init(u32 number, const wchar* buildHost) {
    (void)buildHost;
    RegisterDefinitions();
    const wchar* root = ArtRootGet();
    const u32 rootLen = StrLen(root);
    if (rootLen > FILE_NAME_TABLE_RESERVED_CHARS) {
        LogWriteThrottled(LOG_ERROR, __FILE__, __LINE__,
                          u"FileNameTable failed to initialize. ArtRoot (%s) length is too long "
                          u"(%d when max is %d).",
                          root, i32(rootLen), i32(FILE_NAME_TABLE_RESERVED_CHARS));
        return;
    }
    wchar fileName[FILE_MAX_PATH];
    StrPrintf(fileName, arrsize(fileName), u"FileDb%u_data.dat", number);
    wchar dir[FILE_MAX_PATH] = {};
    // Only the environment names the folder: there is no build share to fall back on.
    EnvGetVariable(u"FILE_NAME_TABLE_PATH", arrsize(dir), dir);
    wchar path[FILE_MAX_PATH];
    PathCombine(path, dir, fileName, arrsize(path));
    File::CFile* file = dir[0] ? File::Open(path, FILE_OPEN_READ | FILE_OPEN_SHARED_READ, nullptr)
                               : nullptr;
    if (!file) {
        LogWriteThrottled(LOG_ERROR, __FILE__, __LINE__,
                          u"FileNameTable failed to initialize. Failed to open the table file "
                          u"path: %s",
                          path);
        return;
    }
    u32 bytes = 0;
    const void* data = File::Lock(file, &bytes);
    if (!data || PackFileGetType(bytes, data) != PackFourCC("FNTB")) {
        LogWriteThrottled(LOG_ERROR, __FILE__, __LINE__,
                          u"FileNameTable failed to initialize, file (%s) may be corrupt.", path);
        File::Unlock(file, data);
        file->DecRef();
        return;
    }
    CPackFile* pack = PackFileCreate(PACKFILE_FLAG_READ_ONLY, bytes, data);
    File::Unlock(file, data);
    file->DecRef();
    const FileNameTable* table =
        pack ? static_cast<const FileNameTable*>(pack->ChunkLock(PackFourCC("FNTC"), 0)) : nullptr;
    if (!table) {
        LogWriteThrottled(LOG_ERROR, __FILE__, __LINE__,
                          u"FileNameTable failed to initialize, file (%s) may be corrupt.", path);
        if (pack)
            pack->Release();
        return;
    }
    s_pack = pack;
    s_table = table;
    s_entries.clear();
    for (u32 i = 0; i < table->entries.count; ++i) {
        const FileNameTableEntry& e = table->entries.data[i];
        if (!e.name)
            continue;
        const u32 len = StrLen(e.name);
        // A name shorter than its reserved characters has no room for the root: skipped.
        if (len < FILE_NAME_TABLE_RESERVED_CHARS)
            continue;
        wchar full[FILE_MAX_PATH];
        ArtRootPath(e.name + FILE_NAME_TABLE_RESERVED_CHARS, arrsize(full), full);
        // The unpacked names are the pack file's own memory; the rewrite stays within the name.
        StrCopy(const_cast<wchar*>(e.name), full, len + 1);
        s_entries.push_back(e);
    }
    std::stable_sort(s_entries.begin(), s_entries.end(),
                     [](const FileNameTableEntry& a, const FileNameTableEntry& b) {
                         return a.fileId < b.fileId;
                     });
}

}  // namespace

void FileNameTableEnable(u32 number, const wchar* buildHost) {
    if (s_table && s_lookupsOn)
        return;
    if (!s_table && !s_loadedForAudio)
        Init(number, buildHost);
    s_lookupsOn = true;
}

void FileNameTableLoad(u32 number, const wchar* buildHost) {
    if (s_table && s_loadedForAudio)
        return;
    if (!s_table && !s_lookupsOn)
        Init(number, buildHost);
    s_loadedForAudio = true;
}

bool FileNameTableIsActive() {
    return s_table && s_lookupsOn;
}

const wchar* FileNameTableLookup(u32 fileId) {
    if (!FileNameTableIsActive())
        return nullptr;
    auto it = std::lower_bound(s_entries.begin(), s_entries.end(), fileId,
                               [](const FileNameTableEntry& e, u32 id) { return e.fileId < id; });
    return it != s_entries.end() && it->fileId == fileId ? it->name : nullptr;
}

u32 FileNameTableReverse(const wchar* path) {
    if (!FileNameTableIsActive() || !path)
        return 0;
    for (const FileNameTableEntry& e : s_entries)
        if (!StrCmpI(e.name, path))
            return e.fileId;
    return 0;
}

const wchar* FileNameTableResolve(const wchar* name) {
    if (!FileNameTableIsActive() || !name || !name[0])
        return name;
    const u32 fileId = ExtractArchiveFileId(name, nullptr);
    if (!fileId)
        return name;
    const wchar* replacement = FileNameTableLookup(fileId);
    if (replacement && File::Exists(replacement))
        return replacement;
    return name;
}

void FileNameTableShutdown() {
    if (s_pack) {
        s_pack->ChunkUnlock(PackFourCC("FNTC"));
        s_pack->Release();
    }
    s_pack = nullptr;
    s_table = nullptr;
    s_entries.clear();
    s_lookupsOn = false;
    s_loadedForAudio = false;
}

void FileNameTableWrite(const u32* fileIds, const wchar* const* relativePaths, u32 count,
                        TArray<u8>* image) {
    std::vector<std::u16string> names(count);
    std::vector<FileNameTableEntry> entries(count);
    for (u32 i = 0; i < count; ++i) {
        names[i].assign(FILE_NAME_TABLE_RESERVED_CHARS, u' ');
        names[i] += relativePaths[i];
        entries[i] = {fileIds[i], names[i].c_str()};
    }
    std::sort(entries.begin(), entries.end(),
              [](const FileNameTableEntry& a, const FileNameTableEntry& b) {
                  return a.fileId < b.fileId;
              });
    FileNameTable table{{count, entries.data()}};
    CPackFile* pack = PackFileCreateEmpty(PackFourCC("FNTB"));
    pack->ChunkWrite(PackFourCC("FNTC"), 0, FileNameTableDef, &table);
    pack->Serialize(image);
    pack->Release();
}
