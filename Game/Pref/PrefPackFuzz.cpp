// Fuzz target: any bytes as a preference pack file. Every chunk is locked at its stored version
// under the registered preference layouts, then the file is filtered with the table of the
// location its type names (or one chosen by the first byte) and every chunk is locked at its
// current version and written as XML.
#include "Game/Pref/Pref.h"
#include "Game/Pref/PrefRecords.h"

#include <cstddef>
#include <cstdint>

namespace {

void LockEvery(CPackFile* file) {
    for (u32 i = 0; i < file->GetChunkCount(); ++i) {
        PackChunkInfo info;
        file->GetChunkInfo(i, &info);
        const void* root = file->ChunkLock(info.fourCC, info.version);
        if (!root)
            continue;
        TArray<char> xml;
        PackRecordToXml(info.def, root, &xml);
        file->ChunkUnlock(info.fourCC);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool s_registered = [] {
        PrefRegisterDefinitions();
        return true;
    }();
    (void)s_registered;
    if (!size || size > (1u << 20))
        return 0;
    CPackFile* file = PackFileCreate(0, u32(size), data);
    if (!file)
        return 0;
    LockEvery(file);
    EPrefLocation location = EPrefLocation(data[0] % PREF_LOCATIONS);
    for (u32 l = 0; l < PREF_LOCATIONS; ++l)
        if (file->GetType() == PrefLocationFileType(EPrefLocation(l)))
            location = EPrefLocation(l);
    // The cached records of the first pass are locked no more; the filter may replace them.
    const PackFilter* table = nullptr;
    u32 rows = 0;
    PrefGetFilterTable(location, &table, &rows);
    file->FilterChunks(rows, table, nullptr);
    LockEvery(file);
    file->Release();
    return 0;
}
