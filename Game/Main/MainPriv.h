// Game/Main/MainPriv.h
// State of the module shared between its sources.
#pragma once

#include "Core/Basics/Types.h"

struct LogQueue;

LogQueue* MainLogQueue();
bool MainLowDiskWarned();
void MainSetLowDiskWarned();
