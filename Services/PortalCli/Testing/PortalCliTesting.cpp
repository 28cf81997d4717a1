#include "Services/PortalCli/Testing/PortalCliTesting.h"

#include "Services/PortalCli/PortalCliPrivate.h"

namespace Testing {

void PortalCliReset() {
    PortalCliResetState();
}

}  // namespace Testing
