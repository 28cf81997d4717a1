// Tools/PackDump/PackDumpMain.cpp
#include "Tools/PackDump/PackDump.h"

#include <cstdio>

int main(int argc, char** argv) {
    TArray<char> out;
    TArray<char> errors;
    const int result = PackDumpRun(argc, argv, &out, &errors);
    // An empty array has no block at all.
    if (out.Count())
        std::fwrite(out.Ptr(), 1, out.Count(), stdout);
    if (errors.Count())
        std::fwrite(errors.Ptr(), 1, errors.Count(), stderr);
    std::fflush(stdout);
    return result;
}
