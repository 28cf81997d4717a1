// Tools/ContentPack/ContentPackMain.cpp
#include "Tools/ContentPack/ContentPack.h"

#include <cstdio>

int main(int argc, char** argv) {
    TArray<char> errors;
    const int result = ContentPackRun(argc, argv, &errors);
    if (errors.Count())
        std::fwrite(errors.Ptr(), 1, errors.Count(), stderr);
    return result;
}
