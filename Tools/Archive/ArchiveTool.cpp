// Tools/Archive/ArchiveTool.cpp
#include "Tools/Archive/ArchiveTool.h"

#include "Core/Basics/Str.h"
#include "Core/Platform/File.h"
#include "Core/Platform/Path.h"
#include "Game/Program/Program.h"
#include "Services/Archive3/Archive.h"
#include "Services/Archive3/MultiArchive.h"
#include "Services/Asset/AssetDownload.h"
#include "Services/Compress/Compress.h"
#include "Services/File3/ArchiveName.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

enum : int { RESULT_OK = 0, RESULT_FAILED = 1, RESULT_USAGE = 2 };

void Append(TArray<char>* to, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Append(TArray<char>* to, const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    if (n > 0)
        to->Add(line, u32(std::min<int>(n, sizeof(line) - 1)));
}

std::u16string Wide(const char* utf8) {
    std::u16string out(StrUtf8Chars(utf8) + 1, u'\0');
    StrUtf8ToWide(out.data(), utf8, u32(out.size()));
    out.resize(StrLen(out.c_str()));
    return out;
}

// A decimal or 0x-hexadecimal number that is all of text, or false.
bool ParseNumber(const char* text, u32* value) {
    if (!*text)
        return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 0);
    if (errno || *end || v > 0xFFFFFFFFull || *text == '-' || *text == '+')
        return false;
    *value = u32(v);
    return true;
}

u32 Number(const char* s) {
    return u32(std::strtoul(s, nullptr, 0));
}

bool ReadDiskFile(const std::string& path, std::vector<char>* data) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    data->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

CArchive* OpenArchive(const char* path, bool readOnly, TArray<char>* errors) {
    const std::u16string wide = Wide(path);
    u32 error = 0, flag = 0;
    // Archives are made for this program; looking inside takes any program's.
    CArchive* a = CArchive::Open(wide.c_str(), readOnly ? 0 : ProgramId(),
                                 readOnly ? ARCHIVE_OPEN_SHARED : ARCHIVE_OPEN_EXCLUSIVE, &error,
                                 nullptr, &flag);
    if (!a)
        Append(errors, "cannot open %s (error %u)\n", path, error);
    else if (flag)
        Append(errors, "%s was damaged and has been repaired\n", path);
    return a;
}

// ---- pack ------------------------------------------------------------------------------------
struct PackItem {
    std::string posix;          // the file on disk
    std::u16string name;        // relative path, "\"-separated
    u32 id = 0;
};

// The files of a folder with their ids: named ones first, then the others in path order.
int ListItems(const char* folder, std::vector<PackItem>* outItems, TArray<char>* errors) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        Append(errors, "%s is not a folder\n", folder);
        return RESULT_FAILED;
    }
    std::vector<PackItem>& items = *outItems;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec))
            continue;
        PackItem item;
        item.posix = it->path().string();
        const std::string rel = fs::relative(it->path(), folder, ec).generic_string();
        wchar system[FILE_MAX_PATH];
        if (ec || !PosixPathToSystem(rel.c_str(), system, FILE_MAX_PATH)) {
            Append(errors, "%s: the path is too long\n", item.posix.c_str());
            return RESULT_FAILED;
        }
        item.name = system;
        const std::string stem = it->path().stem().string();
        if (!ParseNumber(stem.c_str(), &item.id))
            item.id = 0;
        items.push_back(std::move(item));
    }
    if (ec) {
        Append(errors, "cannot read the folder %s\n", folder);
        return RESULT_FAILED;
    }
    std::sort(items.begin(), items.end(),
              [](const PackItem& a, const PackItem& b) { return a.name < b.name; });
    // Ids named by files first, then the others in order.
    std::set<u32> taken = {ARCHIVE_TOOL_LAUNCHER_MANIFEST_ID, ARCHIVE_TOOL_CONTENT_MANIFEST_ID};
    for (const PackItem& item : items) {
        if (!item.id)
            continue;
        if (item.id > ARCHIVE_FILE_ID_MAX || !taken.insert(item.id).second) {
            Append(errors, "%s: id 0x%08x is out of range or taken\n", item.posix.c_str(), item.id);
            return RESULT_FAILED;
        }
    }
    u32 next = ARCHIVE_TOOL_FIRST_PACK_ID;
    for (PackItem& item : items) {
        if (item.id)
            continue;
        while (taken.count(next))
            ++next;
        item.id = next;
        taken.insert(next);
    }

    return RESULT_OK;
}

int Pack(const char* folder, const char* contentPath, const char* localPath, u32 build,
         TArray<char>* out, TArray<char>* errors) {
    std::vector<PackItem> items;
    if (ListItems(folder, &items, errors) != RESULT_OK)
        return RESULT_FAILED;
    CArchive* content = OpenArchive(contentPath, false, errors);
    CArchive* local = content ? OpenArchive(localPath, false, errors) : nullptr;
    if (!content || !local) {
        CRefCounted::Release(content);
        return RESULT_FAILED;
    }
    int result = RESULT_OK;
    std::vector<ManifestEntry> entries;
    u32 localFiles = 0;
    for (const PackItem& item : items) {
        std::vector<char> data;
        if (!ReadDiskFile(item.posix, &data)) {
            Append(errors, "cannot read %s\n", item.posix.c_str());
            result = RESULT_FAILED;
            break;
        }
        const bool isLocal = item.id <= MULTI_ARCHIVE_LOCAL_MASK;
        CArchive* to = isLocal ? local : content;
        if (!to->WriteFile(item.id, item.id, 0, data.data(), u32(data.size()))) {
            Append(errors, "cannot store %s\n", item.posix.c_str());
            result = RESULT_FAILED;
            break;
        }
        ArchiveFileInfo info;
        to->GetFileInfo(item.id, 0, &info);
        if (isLocal)
            ++localFiles;
        else
            entries.push_back({item.id, item.id, info.size, info.storedSize, 0, item.name.c_str()});
    }
    if (result == RESULT_OK) {
        TArray<u8> contentManifest, launcherManifest, root;
        ManifestWriteFile(entries.data(), u32(entries.size()), &contentManifest);
        ManifestWriteFile(nullptr, 0, &launcherManifest);
        const ManifestRootEntry roots[] = {
            {ARCHIVE_TOOL_LAUNCHER_MANIFEST_ID, ARCHIVE_TOOL_LAUNCHER_MANIFEST_ID,
             launcherManifest.Count(), MANIFEST_ALL_LANGUAGES, MANIFEST_FLAG_LAUNCHER, u"Launcher"},
            {ARCHIVE_TOOL_CONTENT_MANIFEST_ID, ARCHIVE_TOOL_CONTENT_MANIFEST_ID,
             contentManifest.Count(), MANIFEST_ALL_LANGUAGES, 0, u"Content"},
        };
        ManifestWriteRoot(build, roots, 2, &root);
        const bool ok =
            content->WriteFile(ARCHIVE_TOOL_CONTENT_MANIFEST_ID, ARCHIVE_TOOL_CONTENT_MANIFEST_ID, 0,
                               contentManifest.Ptr(), contentManifest.Count()) &&
            content->WriteFile(ARCHIVE_TOOL_LAUNCHER_MANIFEST_ID, ARCHIVE_TOOL_LAUNCHER_MANIFEST_ID,
                               0, launcherManifest.Ptr(), launcherManifest.Count()) &&
            local->WriteFile(MULTI_ARCHIVE_ROOT_BASE_ID, MULTI_ARCHIVE_ROOT_BASE_ID, 0, root.Ptr(),
                             root.Count()) &&
            content->Commit(ARCHIVE_COMMIT_FLUSH) && local->Commit(ARCHIVE_COMMIT_FLUSH);
        if (ok)
            Append(out, "%u content files, %u local files, build %u\n", u32(entries.size()),
                   localFiles, build);
        else
            Append(errors, "cannot store the manifests\n");
        result = ok ? RESULT_OK : RESULT_FAILED;
    }
    local->DecRef();
    content->DecRef();
    return result;
}

// ---- publish -------------------------------------------------------------------------------------
bool WriteDiskFile(const std::string& path, const void* data, size_t bytes) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(static_cast<const char*>(data), std::streamsize(bytes));
    return bool(f);
}

// The bytes as the content server serves them: compressed, or raw when that does not shrink them.
std::vector<u8> ServedForm(const void* data, u32 bytes) {
    std::vector<u8> out(bytes);
    u32 outBytes = bytes;
    if (bytes)
        CmpCompress(out.data(), &outBytes, data, bytes, nullptr, 0);
    out.resize(outBytes);
    return out;
}

// The ids a publish gave each base id, kept beside the tree ("ids/<program>": one "base file crc"
// line each) so that the next build, published against this one, knows its file ids.
std::map<u32, std::pair<u32, u32>> ReadPublishedIds(const std::string& path) {
    std::map<u32, std::pair<u32, u32>> ids;
    std::ifstream in(path);
    unsigned long base = 0, file = 0, crc = 0;
    while (in >> base >> file >> crc)
        ids[u32(base)] = {u32(file), u32(crc)};
    return ids;
}

// A new version's file id: in a range of its own, named by the base id and the bytes.
u32 VersionedId(u32 baseId, u32 crc) {
    const u32 key[2] = {baseId, crc};
    u8 bytes[8];
    for (u32 i = 0; i < 8; ++i)
        bytes[i] = u8(key[i / 4] >> (8 * (i % 4)));
    return ARCHIVE_TOOL_VERSION_ID_FIRST | (Crc32c(0, bytes, 8) & ARCHIVE_TOOL_VERSION_ID_MASK);
}

int Publish(const char* folder, u32 build, u32 programId, const char* target, const char* previous,
            TArray<char>* out, TArray<char>* errors) {
    std::vector<PackItem> items;
    if (ListItems(folder, &items, errors) != RESULT_OK)
        return RESULT_FAILED;
    // The previous build's files by name, and the ids its publish gave them.
    std::map<std::u16string, PackItem> before;
    std::map<u32, std::pair<u32, u32>> oldIds;
    const std::string base = std::string(target) + "/";
    const std::string idsPath = base + "ids/" + std::to_string(programId);
    if (previous) {
        std::vector<PackItem> old;
        if (ListItems(previous, &old, errors) != RESULT_OK)
            return RESULT_FAILED;
        for (PackItem& item : old)
            before[item.name] = item;
        oldIds = ReadPublishedIds(idsPath);
    }
    const std::string files = base + "program/" + std::to_string(programId) + "/0/0/";
    const std::string deltas = base + "program/" + std::to_string(programId) + "/1/";
    u64 servedBytes = 0;
    u32 count = 0, deltaCount = 0;
    std::map<u32, std::pair<u32, u32>> newIds;
    // The file id of a base id's bytes: without a previous build the base id itself; with one, the
    // previous file id when the bytes are unchanged, else a new version's id.
    auto fileIdOf = [&](u32 baseId, u32 crc) {
        u32 fileId = baseId;
        if (previous) {
            auto old = oldIds.find(baseId);
            const bool same = old != oldIds.end() && old->second.second == crc;
            fileId = same ? old->second.first : VersionedId(baseId, crc);
        }
        newIds[baseId] = {fileId, crc};
        return fileId;
    };
    auto publishFile = [&](u32 fileId, const void* data, u32 bytes) {
        const std::vector<u8> served = ServedForm(data, bytes);
        servedBytes += served.size();
        ++count;
        return WriteDiskFile(files + std::to_string(fileId), served.data(), served.size());
    };
    // The delta body of a changed file against its previous version, when coding shrinks it.
    auto publishDelta = [&](u32 oldId, const std::vector<char>& old, u32 newId,
                            const std::vector<char>& data) {
        std::vector<u8> body(data.size());
        u32 n = u32(data.size());
        if (!n)
            return true;
        CmpCompress(body.data(), &n, data.data(), u32(data.size()), old.data(), u32(old.size()));
        if (n >= data.size())
            return true;
        ++deltaCount;
        return WriteDiskFile(deltas + std::to_string(oldId) + "/" + std::to_string(newId),
                             body.data(), n);
    };
    std::vector<ManifestEntry> content, launcher;
    std::vector<CrcManifestEntry> crcs;
    for (const PackItem& item : items) {
        std::vector<char> data;
        if (!ReadDiskFile(item.posix, &data) || data.size() > ARCHIVE_MAX_FILE_BYTES) {
            Append(errors, "cannot read %s\n", item.posix.c_str());
            return RESULT_FAILED;
        }
        const u32 crc = Crc32c(0, data.data(), u32(data.size()));
        const u32 fileId = item.id <= MULTI_ARCHIVE_LOCAL_MASK ? item.id : fileIdOf(item.id, crc);
        if (!publishFile(fileId, data.data(), u32(data.size()))) {
            Append(errors, "cannot write the file of %s\n", item.posix.c_str());
            return RESULT_FAILED;
        }
        if (item.id <= MULTI_ARCHIVE_LOCAL_MASK) {
            Append(errors, "%s: local id 0x%x is published but listed in no manifest\n",
                   item.posix.c_str(), item.id);
            continue;
        }
        auto old = before.find(item.name);
        auto oldId = oldIds.find(item.id);
        if (old != before.end() && old->second.id == item.id && oldId != oldIds.end() &&
            oldId->second.first != fileId) {
            std::vector<char> oldData;
            if (!ReadDiskFile(old->second.posix, &oldData) || oldData.size() > ARCHIVE_MAX_FILE_BYTES ||
                !publishDelta(oldId->second.first, oldData, fileId, data)) {
                Append(errors, "cannot write the delta of %s\n", item.posix.c_str());
                return RESULT_FAILED;
            }
        }
        const ManifestEntry entry{item.id, fileId, u32(data.size()),
                                  u32(ArchiveStoredSize(ServedForm(data.data(), u32(data.size())).size())),
                                  0, item.name.c_str()};
        // The launcher's own files (the third-party notice) come with its manifest.
        (item.id == ARCHIVE_TOOL_NOTICE_ID ? launcher : content).push_back(entry);
        crcs.push_back({item.id, fileId, u32(data.size()), crc});
    }
    TArray<u8> contentManifest, launcherManifest, root, buildManifest, crcManifest;
    ManifestWriteFile(content.data(), u32(content.size()), &contentManifest);
    ManifestWriteFile(launcher.data(), u32(launcher.size()), &launcherManifest);
    const u32 contentCrc = Crc32c(0, contentManifest.Ptr(), contentManifest.Count());
    const u32 launcherCrc = Crc32c(0, launcherManifest.Ptr(), launcherManifest.Count());
    const u32 contentId = fileIdOf(ARCHIVE_TOOL_CONTENT_MANIFEST_ID, contentCrc);
    const u32 launcherId = fileIdOf(ARCHIVE_TOOL_LAUNCHER_MANIFEST_ID, launcherCrc);
    crcs.push_back({ARCHIVE_TOOL_CONTENT_MANIFEST_ID, contentId, contentManifest.Count(), contentCrc});
    crcs.push_back({ARCHIVE_TOOL_LAUNCHER_MANIFEST_ID, launcherId, launcherManifest.Count(), launcherCrc});
    CrcManifestWrite(crcs.data(), u32(crcs.size()), &crcManifest);
    const u32 crcId = fileIdOf(ARCHIVE_TOOL_CRC_MANIFEST_ID,
                               Crc32c(0, crcManifest.Ptr(), crcManifest.Count()));
    const ManifestRootEntry roots[] = {
        {ARCHIVE_TOOL_LAUNCHER_MANIFEST_ID, launcherId, launcherManifest.Count(),
         MANIFEST_ALL_LANGUAGES, MANIFEST_FLAG_LAUNCHER, u"Launcher"},
        {ARCHIVE_TOOL_CONTENT_MANIFEST_ID, contentId, contentManifest.Count(), MANIFEST_ALL_LANGUAGES,
         0, u"Content"},
        {ARCHIVE_TOOL_CRC_MANIFEST_ID, crcId, crcManifest.Count(), 0, MANIFEST_FLAG_CRC, u"Crc"},
    };
    ManifestWriteRoot(build, roots, 3, &root);
    const u32 rootId = fileIdOf(ARCHIVE_TOOL_ROOT_FILE_ID, Crc32c(0, root.Ptr(), root.Count()));
    const ManifestEntry rootEntry{MULTI_ARCHIVE_ROOT_BASE_ID, rootId, root.Count(), 0, 0, nullptr};
    AssetManifestWrite(build, &rootEntry, 1, &buildManifest);
    char latest[96];
    StrPrintf(latest, sizeof(latest), "%u 0 0 %u %u", build, rootId, root.Count());
    std::string idsText;
    for (const auto& [baseId, id] : newIds)
        idsText += std::to_string(baseId) + " " + std::to_string(id.first) + " " +
                   std::to_string(id.second) + "\n";
    const bool ok =
        publishFile(contentId, contentManifest.Ptr(), contentManifest.Count()) &&
        publishFile(launcherId, launcherManifest.Ptr(), launcherManifest.Count()) &&
        publishFile(rootId, root.Ptr(), root.Count()) &&
        publishFile(crcId, crcManifest.Ptr(), crcManifest.Count()) &&
        WriteDiskFile(base + "manifest/program/" + std::to_string(programId) + "/" + std::to_string(build),
                      buildManifest.Ptr(), buildManifest.Count()) &&
        WriteDiskFile(base + "latest/" + std::to_string(programId), latest, strlen(latest)) &&
        WriteDiskFile(idsPath, idsText.data(), idsText.size());
    if (!ok) {
        Append(errors, "cannot write the publish tree under %s\n", target);
        return RESULT_FAILED;
    }
    Append(out, "published build %u: %u files, %llu bytes, %u content and %u launcher entries\n",
           build, count, static_cast<unsigned long long>(servedBytes), u32(content.size()),
           u32(launcher.size()));
    if (previous)
        Append(out, "%u delta bodies against the previous build\n", deltaCount);
    return RESULT_OK;
}

// ---- the commands on one archive ---------------------------------------------------------------
int OnArchive(const std::string& cmd, int argc, const char* const* argv, TArray<char>* out,
              TArray<char>* errors) {
    const bool readOnly = cmd == "list" || cmd == "extract" || cmd == "verify" || cmd == "dump";
    CArchive* a = OpenArchive(argv[2], readOnly, errors);
    if (!a)
        return RESULT_FAILED;
    int result = RESULT_OK;
    TArray<ArchiveFileInfo> files;
    a->GetFiles(&files);
    std::sort(files.begin(), files.end(), [](const ArchiveFileInfo& x, const ArchiveFileInfo& y) {
        return x.fileId != y.fileId ? x.fileId < y.fileId : x.stream < y.stream;
    });
    if (cmd == "create") {
    } else if (cmd == "add") {
        std::vector<char> data;
        if (!ReadDiskFile(argv[4], &data)) {
            Append(errors, "cannot read %s\n", argv[4]);
            result = RESULT_FAILED;
        } else {
            const u32 id = Number(argv[3]);
            result = a->WriteFile(argc >= 6 ? Number(argv[5]) : id, id, 0, data.data(),
                                  u32(data.size()), ARCHIVE_WRITE_COMMIT)
                         ? RESULT_OK
                         : RESULT_FAILED;
        }
    } else if (cmd == "list" || cmd == "dump") {
        if (cmd == "dump")
            Append(out, "generation %llu, %llu bytes, %u files\n",
                   (unsigned long long)a->GetGeneration(), (unsigned long long)a->GetFileBytes(),
                   files.Count());
        for (const ArchiveFileInfo& e : files) {
            if (cmd == "list")
                Append(out, "0x%08x %10u\n", e.fileId, e.size);
            else
                Append(out,
                       "file 0x%08x base 0x%08x stream %u at %llu stored %u size %u %s crc 0x%08x "
                       "seq %u\n",
                       e.fileId, e.baseId, e.stream, (unsigned long long)e.offset, e.storedSize,
                       e.size, (e.flags & ARCHIVE_ENTRY_COMPRESSED) ? "compressed" : "raw", e.crc,
                       e.sequence);
        }
    } else if (cmd == "extract") {
        TArray<u8> data;
        if (!a->ReadFile(Number(argv[3]), 0, &data)) {
            Append(errors, "file %s is missing or damaged\n", argv[3]);
            result = RESULT_FAILED;
        } else {
            std::ofstream o(argv[4], std::ios::binary);
            o.write(reinterpret_cast<const char*>(data.Ptr()), data.Count());
            result = o.good() ? RESULT_OK : RESULT_FAILED;
        }
    } else if (cmd == "verify") {
        for (const ArchiveFileInfo& e : files) {
            TArray<u8> data;
            if (!a->ReadFile(e.fileId, e.stream, &data)) {
                Append(out, "damaged 0x%08x\n", e.fileId);
                result = RESULT_FAILED;
            }
        }
        Append(out, "%u files checked\n", files.Count());
    } else if (cmd == "manifest") {
        std::vector<ManifestEntry> entries;
        for (int i = 4; i < argc; ++i) {
            char* end = nullptr;
            const u32 base = u32(std::strtoul(argv[i], &end, 0));
            const u32 id = *end == ':' ? u32(std::strtoul(end + 1, nullptr, 0)) : base;
            ArchiveFileInfo info;
            if (!a->GetFileInfo(id, 0, &info)) {
                Append(errors, "file 0x%08x is not stored\n", id);
                result = RESULT_FAILED;
                continue;
            }
            entries.push_back({base, id, info.size, info.storedSize, 0, nullptr});
        }
        TArray<u8> image;
        ManifestWriteFile(entries.data(), u32(entries.size()), &image);
        const u32 id = Number(argv[3]);
        if (!a->WriteFile(id, id, 0, image.Ptr(), image.Count(), ARCHIVE_WRITE_COMMIT))
            result = RESULT_FAILED;
    } else if (cmd == "root") {
        std::vector<ManifestRootEntry> entries;
        std::vector<std::u16string> names;
        names.reserve(argc);
        for (int i = 5; i < argc; ++i) {
            char* p = const_cast<char*>(argv[i]);
            ManifestRootEntry e{};
            e.manifestId = u32(std::strtoul(p, &p, 0));
            e.fileId = *p == ':' ? u32(std::strtoul(p + 1, &p, 0)) : 0;
            e.languageMask = *p == ':' ? u32(std::strtoul(p + 1, &p, 0)) : MANIFEST_ALL_LANGUAGES;
            e.flags = *p == ':' ? u32(std::strtoul(p + 1, &p, 0)) : 0;
            names.push_back(Wide(*p == ':' ? p + 1 : ""));
            e.name = names.back().c_str();
            ArchiveFileInfo info;
            e.size = a->GetFileInfo(e.fileId, 0, &info) ? info.size : 0;
            entries.push_back(e);
        }
        TArray<u8> image;
        ManifestWriteRoot(Number(argv[4]), entries.data(), u32(entries.size()), &image);
        const u32 id = Number(argv[3]);
        if (!a->WriteFile(MULTI_ARCHIVE_ROOT_BASE_ID, id, 0, image.Ptr(), image.Count(),
                          ARCHIVE_WRITE_COMMIT))
            result = RESULT_FAILED;
    }
    a->DecRef();
    return result;
}

}  // namespace

int ArchiveToolRun(int argc, const char* const* argv, TArray<char>* out, TArray<char>* errors) {
    const std::string cmd = argc >= 2 ? argv[1] : "";
    // The fewest arguments of each command, its name included.
    static const std::map<std::string, int> commands = {
        {"create", 3}, {"add", 5},      {"list", 3}, {"extract", 5}, {"verify", 3},
        {"dump", 3},   {"manifest", 4}, {"root", 5}, {"pack", 5},     {"publish", 6},
    };
    auto known = commands.find(cmd);
    int result = RESULT_USAGE;
    if (known == commands.end() || argc < known->second)
        result = RESULT_USAGE;
    else if (cmd == "publish")
        result = Publish(argv[2], Number(argv[3]), Number(argv[4]), argv[5],
                         argc >= 7 ? argv[6] : nullptr, out, errors);
    else if (cmd == "pack")
        result = Pack(argv[2], argv[3], argv[4], argc >= 6 ? Number(argv[5]) : 1, out, errors);
    else
        result = OnArchive(cmd, argc, argv, out, errors);
    if (result == RESULT_USAGE)
        Append(errors, "usage: Archive create|add|list|extract|verify|dump|manifest|root <archive> "
                       "...\n       Archive pack <folder> <content archive> <local archive> "
                       "[build]\n       Archive publish <folder> <build> <program id> <target folder> "
                       "[<previous build's folder>]\n");
    return result;
}
