// Engine/Event/Testing/EvtTesting.h
// The event module's resets.
// Test programs only; the definitions live in the module's own sources.
#pragma once

// Registers the property slot again (after the property contexts' reset) and clears the module
// state: no interactive context, no quit request, no callbacks, no limiter, no OS input,
// counters zero, no recording.
void EvtApiResetForTests();
// The queue statistics zero.
void EvtQueueResetStats();
// Nothing marked never to record, the default build id.
void EvtRecordResetForTests();

inline void EvtResetForTests() {
    EvtApiResetForTests();
    EvtQueueResetStats();
    EvtRecordResetForTests();
}
