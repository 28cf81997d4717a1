// Engine/Gr/GrPriv.h
// Module-internal state resets for tests (the module's Testing/ header reaches them).
#pragma once

// Frees every id and live set; no object may still be registered.
void IGrIdResetState();
// Counters, frame list, timeline and cycle source back to their start-up state.
void GrPerfResetState();

#include "Core/Basics/Types.h"

// The timeline's task records.
struct GrPerfTaskRecord {
    u32 level;
    const char* name;
    u64 start;
    u64 end;
};
// The records of the buffer being filled (current) or of the previous frame; the count.
u32 GrPerfGetTasks(bool current, const GrPerfTaskRecord** out);
// Whether task timing found its cycle source.
bool GrPerfHasCycleTime();
