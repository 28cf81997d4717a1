// Services/StsInetError/Testing/StsInetErrorTesting.h
// Test support for the error records. Test programs only.
#pragma once

// Empties the logger's ring (and its time stamp) and frees every thread's last error, as at
// process start. No other thread may use the module meanwhile.
void StsErrorResetForTests();
