// Fuzz target: MsgUnpack of any bytes by synthetic schemas with nested optionals and arrays (the
// first byte picks the schema). The fixed part goes into a block of exactly its size, so writes
// past it are caught. A complete message must pack again, and its packed form must unpack and
// pack to the same bytes; every cut of a short packed form must read as incomplete.
#include "Core/Platform/Error.h"
#include "Services/Msg/Msg.h"
#include "Services/Msg/Testing/MsgFuzzSchemas.h"

#include <csignal>
#include <cstring>
#include <memory>
#include <vector>

namespace {

MsgHeap s_heap;
std::vector<std::unique_ptr<u8[]>> s_targets;  // fixed parts of this input, each its own block

// Unpacks bytes into a fresh fixed part; null unless complete. *invalid tells the other failure.
u8* Unpack(const MsgFieldDef* list, const u8* bytes, size_t size, size_t* consumed, bool* invalid) {
    const u32 defSize = list[0].defSize;
    u8* target = s_targets.emplace_back(new u8[defSize]).get();
    const u8* cursor = bytes;
    *invalid = false;
    if (!MsgUnpack(list, &cursor, bytes + size, target, target + defSize, &s_heap, invalid))
        return nullptr;
    if (cursor < bytes || cursor > bytes + size)
        __builtin_trap();
    *consumed = size_t(cursor - bytes);
    return target;
}

std::vector<u8> Pack(const MsgFieldDef* list, const u8* message) {
    TArray<u8> out;
    const u8* cursor = message;
    u32 packed = 0;
    if (!Msg::MsgPack(list, nullptr, &out, &cursor, message + list[0].defSize, &packed).IsSuccess())
        __builtin_trap();
    if (packed != out.Count() || cursor != message + list[0].defSize ||
        packed > list[0].wireBound)
        __builtin_trap();
    return std::vector<u8>(out.begin(), out.end());
}

}  // namespace

// Crashes go to libFuzzer, which keeps the input: the error core's signal handlers step aside.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ErrorShutdown();
    std::signal(SIGABRT, SIG_DFL);
    MsgFuzz::PrepareSchemas();
    MsgHeapInit(&s_heap, 4096);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (!size || size > (1u << 16))
        return 0;
    const MsgFieldDef* list = MsgFuzz::s_schemas[data[0] % MsgFuzz::SCHEMAS];
    // An exact copy, so a read past the end is caught.
    std::vector<u8> input(data + 1, data + size);
    size_t consumed = 0;
    bool invalid = false;
    const u8* message = Unpack(list, input.data(), input.size(), &consumed, &invalid);
    if (message) {
        const std::vector<u8> packed = Pack(list, message);
        size_t again = 0;
        const u8* second = Unpack(list, packed.data(), packed.size(), &again, &invalid);
        if (!second || Pack(list, second) != packed)
            __builtin_trap();
        if (packed.size() <= 64) {
            for (size_t cut = 0; cut < again; ++cut) {
                std::vector<u8> part(packed.begin(), packed.begin() + cut);
                size_t unused = 0;
                if (Unpack(list, part.data(), part.size(), &unused, &invalid) || invalid)
                    __builtin_trap();
            }
        }
    }
    MsgHeapRecycle(&s_heap);
    s_targets.clear();
    return 0;
}
