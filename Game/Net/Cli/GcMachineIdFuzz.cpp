// Fuzz target: the machine-id record as the local archive holds it. Any bytes decide without
// failing; a record of 24 bytes keeps its id when its hash matches or its generation is 3 or more,
// and every new id goes with the next generation.
#include "Game/Net/Cli/GcPrivate.h"

#include <cstring>

namespace {

bool FixedId(u8 out[16]) {
    std::memset(out, 0x5A, 16);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (size < 4)
        return 0;
    const u32 hash = Gc::Get32(data);
    data += 4;
    size -= 4;
    Gc::MachineIdDecision decision{};
    if (!Gc::MachineIdDecide(data, u32(size), hash, FixedId, &decision))
        __builtin_trap();
    const bool record = size == Gc::MACHINE_ID_RECORD_BYTES;
    const u32 generation = record ? Gc::Get32(data + 16) : 0;
    const bool keep = record && (Gc::Get32(data + 20) == hash || generation >= 3);
    if (keep != !decision.write)
        __builtin_trap();
    if (keep && (std::memcmp(decision.id, data, 16) || decision.generation != generation))
        __builtin_trap();
    if (!keep && decision.generation != generation + 1)
        __builtin_trap();
    return 0;
}
