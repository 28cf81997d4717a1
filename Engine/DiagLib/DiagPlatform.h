// Engine/DiagLib/DiagPlatform.h
// What the diagnostic run needs of the system: a descriptor that cancel makes readable, and the
// kernel's description for the log's header.
#pragma once

#include <string>

int DiagPlatformCancelFdCreate();
void DiagPlatformCancelFdSignal(int fd);
void DiagPlatformCancelFdClose(int fd);
// "Kernel: <sysname> <release>\n<version>\n<machine>\n\n".
std::string DiagPlatformKernelLines();
