// Services/FileNameTable/FileNameTableFuzz.cpp
// The "FNTC" chunk reader: arbitrary table files loaded, resolved through and shut down.
#include "Services/FileNameTable/FileNameTable.h"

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
    FILE* f = fopen((dir + "/FileDb1_data.dat").c_str(), "wb");
    fwrite(data, 1, size, f);
    fclose(f);
    FileNameTableEnable(1, u"fuzz");
    for (u32 id = 1; id < 400; id += 37)
        FileNameTableLookup(id);
    FileNameTableShutdown();
    return 0;
}
