// Game/Main/MainPriv.h
// State of the module shared between its sources.
#pragma once

#include "Core/Basics/Types.h"

struct LogQueue;

LogQueue* MainLogQueue();
bool MainLowDiskWarned();
void MainSetLowDiskWarned();

struct WndObject;
// The crash reporter's mail address from "OV_REPORT_ADDRESS" when set.
void MainSetReportAddress();
// The crash dialog's twelve texts from the embedded launcher texts.
void MainSetErrorDialogTexts();
// Lets a second client bring this window to the front; false without a window or the lock.
bool MainAnnounceWindow(WndObject* window);
