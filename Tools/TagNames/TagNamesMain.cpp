// Tools/TagNames/TagNamesMain.cpp
#include "Tools/TagNames/TagNames.h"

#include <cstdio>

int main(int argc, char** argv) {
    std::string out;
    const int result = TagNamesRun(argc, argv, &out);
    std::fputs(out.c_str(), result == 1 ? stderr : stdout);
    return result;
}
