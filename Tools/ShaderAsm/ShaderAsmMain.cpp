// Tools/ShaderAsm/ShaderAsmMain.cpp
#include "Tools/ShaderAsm/ShaderAsm.h"

#include <cstdio>

int main(int argc, char** argv) {
    std::string out, errors;
    const int result = ShaderAsmRun(argc, argv, &out, &errors);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fwrite(errors.data(), 1, errors.size(), stderr);
    std::fflush(stdout);
    return result;
}
