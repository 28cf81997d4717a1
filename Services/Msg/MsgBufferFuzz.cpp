// Fuzz target: CMsgBuffer::Unpack of any bytes by synthetic schemas (the first byte picks the
// schema). A result must pack with CMsgBuffer::Pack, and that form must unpack and pack to the
// same bytes.
#include "Core/Platform/Error.h"
#include "Services/Msg/Msg.h"
#include "Services/Msg/Testing/MsgFuzzSchemas.h"

#include <csignal>
#include <vector>

// Crashes go to libFuzzer, which keeps the input: the error core's signal handlers step aside.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ErrorShutdown();
    std::signal(SIGABRT, SIG_DFL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (!size || size > (1u << 16))
        return 0;
    // Sizes are computed on first use, as for a list nobody registered.
    const MsgFieldDef* list = MsgFuzz::s_schemas[data[0] % MsgFuzz::SCHEMAS];
    std::vector<u8> input(data + 1, data + size);
    CMsgBuffer unpacker, packer, second;
    const void* message = unpacker.Unpack(list, input.data(), u32(input.size()));
    if (!message)
        return 0;
    u32 bytes = 0;
    const u8* packed = packer.Pack(list, message, list[0].defSize, &bytes);
    if (!packed)
        __builtin_trap();
    const std::vector<u8> first(packed, packed + bytes);
    const void* again = second.Unpack(list, first.data(), bytes);
    if (!again)
        __builtin_trap();
    u32 bytes2 = 0;
    const u8* packed2 = packer.Pack(list, again, list[0].defSize, &bytes2);
    if (!packed2 || std::vector<u8>(packed2, packed2 + bytes2) != first)
        __builtin_trap();
    return 0;
}
