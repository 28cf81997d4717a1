#include "Core/Basics/Types.h"
#include <cstddef>
extern "C" int LLVMFuzzerTestOneInput(const u8*, size_t) { return 0; }
