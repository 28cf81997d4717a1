// Tools/Archive/ArchiveMain.cpp
// The archive tool: builds archives and manifests for fixtures and for ./run.sh, and looks
// inside them.
//   Archive create  <archive>
//   Archive add     <archive> <fileId> <path> [baseId]
//   Archive list    <archive>
//   Archive extract <archive> <fileId> <out path>
//   Archive verify  <archive>                 reads every file; exit 1 when one is damaged
//   Archive dump    <archive>                 the generation and every table entry
//   Archive manifest <archive> <manifest fileId> <baseId:fileId>...
//                                             writes an "MFST" manifest of stored files
//   Archive root    <archive> <fileId> <build> <id:fileId:languageMask:flags:name>...
//                                             writes the "ARMF" root manifest
// Ids are decimal or 0x-hexadecimal. Paths are POSIX paths.
#include "Core/Basics/Str.h"
#include "Services/Archive3/Archive.h"
#include "Services/Archive3/MultiArchive.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::u16string Wide(const char* s) {
    std::u16string out;
    for (; *s; ++s)
        out.push_back(char16_t(u8(*s)));
    return out;
}

u32 Number(const char* s) {
    return u32(std::strtoul(s, nullptr, 0));
}

int Usage() {
    std::fprintf(stderr,
                 "usage: Archive create|add|list|extract|verify|dump|manifest|root <archive> ...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return Usage();
    const std::string cmd = argv[1];
    const std::u16string path = Wide(argv[2]);
    const bool readOnly = cmd == "list" || cmd == "extract" || cmd == "verify" || cmd == "dump";
    u32 error = 0, flag = 0;
    CArchive* a = CArchive::Open(path.c_str(), 0, readOnly ? ARCHIVE_OPEN_SHARED : ARCHIVE_OPEN_EXCLUSIVE,
                                 &error, nullptr, &flag);
    if (!a) {
        std::fprintf(stderr, "cannot open %s (error %u)\n", argv[2], error);
        return 1;
    }
    if (flag)
        std::fprintf(stderr, "%s was damaged and has been repaired\n", argv[2]);
    int result = 0;
    TArray<ArchiveFileInfo> files;
    a->GetFiles(&files);
    if (cmd == "create") {
    } else if (cmd == "add" && argc >= 5) {
        std::ifstream in(argv[4], std::ios::binary);
        std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof()) {
            std::fprintf(stderr, "cannot read %s\n", argv[4]);
            result = 1;
        } else {
            const u32 id = Number(argv[3]);
            result = a->WriteFile(argc >= 6 ? Number(argv[5]) : id, id, 0, data.data(),
                                  u32(data.size()), ARCHIVE_WRITE_COMMIT) ? 0 : 1;
        }
    } else if (cmd == "list" || cmd == "dump") {
        if (cmd == "dump")
            std::printf("generation %llu, %llu bytes, %u files\n",
                        (unsigned long long)a->GetGeneration(), (unsigned long long)a->GetFileBytes(),
                        files.Count());
        for (const ArchiveFileInfo& e : files) {
            if (cmd == "list")
                std::printf("0x%08x %10u\n", e.fileId, e.size);
            else
                std::printf("file 0x%08x base 0x%08x stream %u at %llu stored %u size %u %s crc "
                            "0x%08x seq %u\n",
                            e.fileId, e.baseId, e.stream, (unsigned long long)e.offset, e.storedSize,
                            e.size, (e.flags & ARCHIVE_ENTRY_COMPRESSED) ? "compressed" : "raw",
                            e.crc, e.sequence);
        }
    } else if (cmd == "extract" && argc >= 5) {
        TArray<u8> out;
        if (!a->ReadFile(Number(argv[3]), 0, &out)) {
            std::fprintf(stderr, "file %s is missing or damaged\n", argv[3]);
            result = 1;
        } else {
            std::ofstream o(argv[4], std::ios::binary);
            o.write(reinterpret_cast<const char*>(out.Ptr()), out.Count());
            result = o.good() ? 0 : 1;
        }
    } else if (cmd == "verify") {
        for (const ArchiveFileInfo& e : files) {
            TArray<u8> out;
            if (!a->ReadFile(e.fileId, e.stream, &out)) {
                std::printf("damaged 0x%08x\n", e.fileId);
                result = 1;
            }
        }
        std::printf("%u files checked\n", files.Count());
    } else if (cmd == "manifest" && argc >= 4) {
        std::vector<ManifestEntry> entries;
        for (int i = 4; i < argc; ++i) {
            char* end = nullptr;
            const u32 base = u32(std::strtoul(argv[i], &end, 0));
            const u32 id = *end == ':' ? u32(std::strtoul(end + 1, nullptr, 0)) : base;
            ArchiveFileInfo info;
            if (!a->GetFileInfo(id, 0, &info)) {
                std::fprintf(stderr, "file 0x%08x is not stored\n", id);
                result = 1;
                continue;
            }
            entries.push_back({base, id, info.size, info.storedSize, 0, nullptr});
        }
        TArray<u8> image;
        ManifestWriteFile(entries.data(), u32(entries.size()), &image);
        const u32 id = Number(argv[3]);
        if (!a->WriteFile(id, id, 0, image.Ptr(), image.Count(), ARCHIVE_WRITE_COMMIT))
            result = 1;
    } else if (cmd == "root" && argc >= 5) {
        std::vector<ManifestRootEntry> entries;
        std::vector<std::u16string> names;
        names.reserve(argc);
        for (int i = 5; i < argc; ++i) {
            char* p = argv[i];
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
            result = 1;
    } else {
        result = Usage();
    }
    a->DecRef();
    return result;
}
