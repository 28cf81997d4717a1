// Services/Msg/Testing/MsgTesting.h
// Test support of the message layer: the process-wide state back to its start.
#pragma once

namespace Testing {

// Takes every channel out of the registry (dropping the registry's references) and sets the
// traffic counters to zero. No other thread may use the message layer meanwhile.
void MsgReset();

}  // namespace Testing
