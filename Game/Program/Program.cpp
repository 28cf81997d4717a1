#include "Game/Program/Program.h"

u32 ProgramId() {
    return PROGRAM_ID;
}

u32 ProgramBuildId() {
    return PROGRAM_BUILD_ID;
}
