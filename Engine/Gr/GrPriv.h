// Engine/Gr/GrPriv.h
// Module-internal state resets for tests (the module's Testing/ header reaches them).
#pragma once

// Frees every id and live set; no object may still be registered.
void IGrIdResetState();
// Counters, frame list, timeline and cycle source back to their start-up state.
void GrPerfResetState();
