// Game/Main/Ov2Main.cpp
// The client executable's entry.
#include "Core/Platform/DebugHelp.h"
#include "Game/Main/Main.h"
#include "Game/Program/Program.h"
#include "Platform/System/System.h"
#include "Platform/Window/Window.h"
#include "Services/ClientErrorCli/ClientErrorCli.h"

namespace {

// Before the entry point: data-execution prevention and the crash report's program facts.
struct CStartupProtection {
    CStartupProtection() {
        (void)ProcessSetDep(true);
        ErrSetProgramInfo(ProgramBuildId(), ProgramId(), 0);
    }
} s_startupProtection;

}  // namespace

int main(int argc, char** argv) {
    // The thread CPU clock for the task timeline, and the program the error reports name.
    SysKernelRegister();
    ClientErrorSetProgramId(ProgramId());
    // The splash and the launcher page show in an X window when DISPLAY is set.
    WndPresenterStart(WND_PRESENTERS);
    const int code = WinMain(argc, argv);
    WndPresenterStop();
    return code;
}
