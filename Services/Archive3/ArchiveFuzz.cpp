// Services/Archive3/ArchiveFuzz.cpp
// Damaged archive images opened (and repaired) and every file read; stored images decoded; the
// manifest chunk readers ("ARMF", "MFST", "CRCM") on arbitrary pack files.
#include "Services/Archive3/Archive.h"
#include "Services/Archive3/MultiArchive.h"
#include "Services/Packfile/PackFile.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (size > (1u << 22))
        return 0;
    const u8 mode = size ? data[0] % 3 : 0;
    if (mode == 0) {
        static std::string path = [] {
            const char* tmp = getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : P_tmpdir) + "/ovfuzzXXXXXX";
        std::vector<char> dir(tmpl.begin(), tmpl.end());
        dir.push_back(0);
            return std::string(mkdtemp(dir.data())) + "/Fuzz.dat";
        }();
        std::u16string wide(path.begin(), path.end());
        std::vector<u8> image(data + (size ? 1 : 0), data + size);
        if (size >= 2 && data[0] >= 0x80) {
            // A well-formed archive of the input's files, then damaged where the input says: the
            // repair paths are reached without the fuzzer having to find a whole archive.
            unlink(path.c_str());
            CArchive* made = CArchive::Open(wide.c_str(), 0, ARCHIVE_OPEN_EXCLUSIVE, nullptr,
                                            nullptr, nullptr);
            if (!made)
                return 0;
            size_t at = 1;
            for (u32 id = 1; at + 2 <= size && id <= 6; ++id) {
                const u32 length = (u32(data[at]) << 8 | data[at + 1]) * 3;
                std::vector<u8> file(length);
                for (u32 k = 0; k < length; ++k)
                    file[k] = data[(at + 2 + k % 64) % size] ^ u8(k >> (data[at] & 7));
                made->WriteFile(id > 3 ? id - 3 : id, id, 0, file.data(), length);
                at += 2;
            }
            made->Commit();
            made->DecRef();
            FILE* in = fopen(path.c_str(), "rb");
            if (!in)
                return 0;
            image.clear();
            u8 chunk[65536];
            for (size_t got; (got = fread(chunk, 1, sizeof(chunk), in)) > 0;)
                image.insert(image.end(), chunk, chunk + got);
            fclose(in);
            for (; at + 4 <= size && !image.empty(); at += 4) {
                const u32 offset = u32(data[at]) << 16 | u32(data[at + 1]) << 8 | data[at + 2];
                image[offset % image.size()] ^= data[at + 3];
            }
        }
        FILE* f = fopen(path.c_str(), "wb");
        if (!image.empty())
            fwrite(image.data(), 1, image.size(), f);
        fclose(f);
        u32 flag = 0;
        CArchive* a = CArchive::Open(wide.c_str(), 0, ARCHIVE_OPEN_EXCLUSIVE, nullptr, nullptr, &flag);
        if (a) {
            TArray<ArchiveFileInfo> files;
            a->GetFiles(&files);
            for (const ArchiveFileInfo& e : files) {
                TArray<u8> out;
                a->ReadFile(e.fileId, e.stream, &out);
            }
            a->DecRef();
        }
    } else if (mode == 1 && size >= 5) {
        TArray<u8> out;
        const u32 length = u32(data[1]) | u32(data[2]) << 8 | u32(data[3]) << 16;
        ArchiveDecodeStoredImage(data + 5, u32(size - 5), length, data[4] & 1, &out, nullptr);
    } else if (size > 1) {
        if (CPackFile* pack = PackFileCreate(PACKFILE_FLAG_READ_ONLY, u32(size - 1), data + 1)) {
            if (ManifestRootCheck(pack)) {
                MultiManifestSetRoot(pack);
                TArray<u32> ids;
                MultiManifestGetForLanguage(0, &ids);
                MultiManifestGetId(u"Launcher");
                MultiManifestSetRoot(nullptr);
            }
            ManifestFileCheck(pack);
            CrcManifestCheck(pack);
            pack->Release();
        }
    }
    return 0;
}
