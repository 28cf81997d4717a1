// Fuzz target: any bytes as a preference pack file. Every chunk is locked at its stored version
// under the registered preference layouts, then the file is filtered with the table of the
// location its type names (or one chosen by the first byte) and every chunk is locked at its
// current version and written as XML. Inputs whose first byte is odd are wrapped first into a
// valid image of one chunk of a preference record (location, tag and version from the next three
// bytes, the rest as its data), so that the upgrades get random records and not only random files.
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
    TArray<u8> wrapped;
    if (size >= 4 && (data[0] & 1)) {
        const EPrefLocation location = EPrefLocation(data[1] % PREF_LOCATIONS);
        const PackFilter* table = nullptr;
        u32 rows = 0;
        PrefGetFilterTable(location, &table, &rows);
        const PackFilter& row = table[data[2] % rows];
        const u32 dataBytes = u32(size - 4);
        auto put = [&wrapped](u32 value, u32 bytes) {
            for (u32 i = 0; i < bytes; ++i)
                wrapped.Add(u8(value >> (8 * i)));
        };
        wrapped.Add(reinterpret_cast<const u8*>("PF"), 2);
        put(1, 2);
        put(0, 2);
        put(PACKFILE_HEADER_BYTES, 2);
        put(PrefLocationFileType(location), 4);
        put(row.fourCC, 4);
        put(PACKFILE_CHUNK_HEADER_BYTES - 8 + dataBytes + 4, 4);
        put(data[3] % row.versionCount, 2);
        put(PACKFILE_CHUNK_HEADER_BYTES, 2);
        put(dataBytes, 4);
        wrapped.Add(data + 4, dataBytes);
        put(0, 4);
        data = wrapped.Ptr();
        size = wrapped.Count();
    }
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
