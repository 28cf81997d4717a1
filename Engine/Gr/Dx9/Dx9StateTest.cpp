// Device state commands, queries and the hardware cursor on the software device.
#include "Engine/Gr/Dx9/Dx9Frame.h"
