// Services/PortalCli/Testing/PortalCliTesting.h
// Test support of the portal client.
#pragma once

namespace Testing {

// Forgets the transports, the observers and the counters (after the STS library was shut down
// or reset), so that PortalCliStart may run again.
void PortalCliReset();

}  // namespace Testing
