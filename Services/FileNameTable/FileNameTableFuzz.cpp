// Services/FileNameTable/FileNameTableFuzz.cpp
// The "FNTC" chunk reader: arbitrary table files loaded, resolved through and shut down.
#include "Services/FileNameTable/FileNameTable.h"

#include "Core/Collections/Array.h"
#include "Core/Platform/Env.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    static std::string dir = [] {
        const char* tmp = getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : P_tmpdir) + "/ovfntXXXXXX";
        std::vector<char> d(tmpl.begin(), tmpl.end());
        d.push_back(0);
        std::string made = mkdtemp(d.data());
        setenv("FILE_NAME_TABLE_PATH", made.c_str(), 1);
        return made;
    }();
    // A first byte of 1 makes a well-formed table from the input's names and damages it where the
    // input says, so the reader's deeper paths are reached; anything else is the file as it is.
    TArray<u8> made;
    if (size >= 2 && data[0] == 1) {
        std::vector<u32> ids;
        std::vector<std::u16string> names;
        size_t at = 1;
        while (at + 2 <= size && ids.size() < 8) {
            const u32 length = data[at] % 80;
            ids.push_back(u32(data[at + 1]) * 37);
            std::u16string name;
            for (at += 2; at < size && name.size() < length; ++at)
                name.push_back(data[at] == '\\' ? u'\\' : char16_t(u'a' + data[at] % 26));
            names.push_back(name);
        }
        std::vector<const wchar*> paths;
        for (const std::u16string& n : names)
            paths.push_back(n.c_str());
        FileNameTableWrite(ids.data(), paths.data(), u32(ids.size()), &made);
        for (size_t k = 1; k + 3 <= size && made.Count(); k += 3) {
            if ((data[k] & 0xF0) == 0xF0)
                made.Ptr()[(u32(data[k]) << 8 | data[k + 1]) % made.Count()] ^= data[k + 2];
        }
        data = made.Ptr();
        size = made.Count();
    }
    FILE* f = fopen((dir + "/FileDb1_data.dat").c_str(), "wb");
    if (size)
        fwrite(data, 1, size, f);
    fclose(f);
    FileNameTableEnable(1, u"fuzz");
    for (u32 id = 1; id < 400; id += 37)
        FileNameTableLookup(id);
    FileNameTableShutdown();
    return 0;
}
