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
        FILE* f = fopen(path.c_str(), "wb");
        fwrite(data + 1, 1, size - 1, f);
        fclose(f);
        std::u16string wide(path.begin(), path.end());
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
