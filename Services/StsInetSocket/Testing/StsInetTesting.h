// Services/StsInetSocket/Testing/StsInetTesting.h
// Test support of the STS transport.
#pragma once

namespace Testing {

// Forgets the fault dumps made so far: the next fault is dumped whatever the clock says.
void StsInetDumpReset();

}  // namespace Testing
