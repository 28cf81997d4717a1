#include "Services/Handle/Handle.h"

#include "Core/Basics/Str.h"
#include "Core/Platform/Error.h"

std::atomic<u32> HandleDetail::s_liveHandles{0};

bool HandleCheckLeaks() {
    u32 live = HandleGetLiveCount();
    if (!live)
        return true;
    // The core keeps 31 characters of the message.
    char message[32];
    StrPrintf(message, sizeof(message), "%u handles still held", live);
    ErrorFatal(ERROR_TYPE_HANDLE_LEAK, message, __FILE__, __LINE__, nullptr);
    return false;
}

void HandleResetForTests() {
    HandleDetail::s_liveHandles.store(0);
}
