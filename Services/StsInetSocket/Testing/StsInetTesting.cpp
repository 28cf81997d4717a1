#include "Services/StsInetSocket/Testing/StsInetTesting.h"

#include "Services/StsInetSocket/StsInetPrivate.h"

namespace Testing {

void StsInetDumpReset() {
    StsInetDumpResetState();
}

}  // namespace Testing
