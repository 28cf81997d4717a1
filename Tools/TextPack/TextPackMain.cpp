// Tools/TextPack/TextPackMain.cpp
#include "Tools/TextPack/TextPackTool.h"

#include <cstdio>

int main(int argc, char** argv) {
    std::string errors;
    const int result = TextPackRun(argc, argv, &errors);
    if (!errors.empty())
        std::fputs(errors.c_str(), stderr);
    return result;
}
