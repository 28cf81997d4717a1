// Game/Param/Posix/ParamMemory.cpp
#include "Game/Param/ParamMemory.h"

#include "Core/Platform/Error.h"

#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <sys/random.h>

void ParamSecureRandom(void* dst, u32 bytes) {
    u8* out = static_cast<u8*>(dst);
    u32 got = 0;
    while (got < bytes) {
        const ssize_t n = getrandom(out + got, bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ErrorFatal(ERROR_TYPE_FATAL, "The secure random source failed.", __FILE__, __LINE__,
                       strerror(errno));
            return;
        }
        got += u32(n);
    }
}

void ParamLockMemory(void* block, u32 bytes) {
    // Without the right to lock pages the block stays swappable; the cipher still holds.
    (void)mlock(block, bytes);
}

void ParamWipe(void* block, u32 bytes) {
    explicit_bzero(block, bytes);
}
