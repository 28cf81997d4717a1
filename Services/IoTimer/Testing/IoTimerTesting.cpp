#include "Services/IoTimer/Testing/IoTimerTesting.h"

#include "Services/IoTimer/IoTimerPrivate.h"

namespace Testing {

void IoTimerSync() {
    IoTimerSyncPass();
}

void IoTimerReset() {
    IoTimerResetAll();
}

}  // namespace Testing
