// Game/Main/Testing/MainTesting.h
// The client module's reset. Test programs only; defined in the module's own sources.
#pragma once

// Deletes a patch state machine left running and forgets the low-disk warning.
void MainResetForTests();
