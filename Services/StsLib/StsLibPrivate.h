// Services/StsLib/StsLibPrivate.h
// What the library's modules and its test support reach of one another; not for callers.
#pragma once

#include "Core/Basics/Types.h"

// One dispatch pass on the calling thread; false when another pass was in progress.
bool StsTimerRunPass();
u32 StsTimerQueuedCount();
