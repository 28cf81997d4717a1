// Engine/Event/EvtOs/Testing/EvtOsTesting.h
// Test support of the OS input translation.
#pragma once

// Clears the translation state and the state noted from dispatched events.
void EvtOsResetForTests();
