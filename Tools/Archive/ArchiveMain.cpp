// Tools/Archive/ArchiveMain.cpp
#include "Tools/Archive/ArchiveTool.h"

#include <cstdio>

int main(int argc, char** argv) {
    TArray<char> out;
    TArray<char> errors;
    const int result = ArchiveToolRun(argc, argv, &out, &errors);
    if (out.Count())
        std::fwrite(out.Ptr(), 1, out.Count(), stdout);
    if (errors.Count())
        std::fwrite(errors.Ptr(), 1, errors.Count(), stderr);
    std::fflush(stdout);
    return result;
}
