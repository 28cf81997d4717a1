// Compiles the shared precompiled header of the test programs once.
#include "Testing/TestPch.h"
