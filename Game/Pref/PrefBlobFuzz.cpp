// Fuzz target: the account blob loader. Any bytes arrive as the server's copy of the account
// preferences; an observer reads every account record at its current version. Inputs whose first
// byte is odd are wrapped first into a valid "acct" image of one chunk (tag and version from the
// next two bytes, the rest as its data), so that the upgrade of stored records gets random
// records and not only random files.
#include "Game/Pref/Pref.h"
#include "Game/Pref/PrefRecords.h"

#include "Core/Platform/Prop.h"
#include "Engine/Event/Event.h"

#include <cstddef>
#include <cstdint>

namespace {

// A pack image of the location's type with one chunk: tag and version from bytes 0 and 1, data
// from the rest, no references.
void PrefFuzzWrap(EPrefLocation location, const u8* data, u32 size, TArray<u8>* image) {
    const PackFilter* table = nullptr;
    u32 rows = 0;
    PrefGetFilterTable(location, &table, &rows);
    const PackFilter& row = table[data[0] % rows];
    const u32 version = row.versionCount ? data[1] % row.versionCount : 0;
    const u32 dataBytes = size - 2;
    auto put = [image](u32 value, u32 bytes) {
        for (u32 i = 0; i < bytes; ++i)
            image->Add(u8(value >> (8 * i)));
    };
    image->Add(reinterpret_cast<const u8*>("PF"), 2);
    put(1, 2);
    put(0, 2);
    put(PACKFILE_HEADER_BYTES, 2);
    put(PrefLocationFileType(location), 4);
    put(row.fourCC, 4);
    put(PACKFILE_CHUNK_HEADER_BYTES - 8 + dataBytes + 4, 4);
    put(version, 2);
    put(PACKFILE_CHUNK_HEADER_BYTES, 2);
    put(dataBytes, 4);
    image->Add(data + 2, dataBytes);
    put(0, 4);
}

class CStorage final : public IPrefStorage {
public:
    bool Read(EPrefLocation, const wchar*, const wchar*, TArray<u8>*) override { return false; }
    bool Write(EPrefLocation, const wchar*, const wchar*, const void*, u32) override {
        return true;
    }
};

class CReader final : public IPrefNotify {
public:
    void OnPrefLoad(EPrefLocation location, PrefStore* store) override {
        if (location != PREF_LOCATION_ACCOUNT || !store)
            return;
        const PackFilter* table = nullptr;
        u32 rows = 0;
        PrefGetFilterTable(location, &table, &rows);
        for (u32 i = 0; i < rows; ++i) {
            const u32 current = table[i].versionCount - 1;
            const void* record = PrefReaderGet(store, table[i].fourCC, current);
            if (!record)
                continue;
            TArray<char> xml;
            PackRecordToXml(table[i].versions[current].rootType, record, &xml);
            PrefReaderRelease(store, table[i].fourCC);
        }
    }
};

CStorage s_storage;
CReader s_reader;
PrContext* s_prefs = nullptr;
EvtContext* s_context = nullptr;

void Start() {
    s_context =
        EvtContextCreate(0, nullptr, 0, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr);
    PropContextSet(EvtContextGetProperty(s_context));
    s_prefs = new PrContext;
    s_prefs->AddNotify(&s_reader);
    s_prefs->Initialize(&s_storage);
    s_prefs->AccountLoggedIn(u"account", nullptr, 0);
}

// The event context is current only while an input runs: the process's exit expects the
// default property context back.
struct CCurrent {
    CCurrent() { PropContextSet(EvtContextGetProperty(s_context)); }
    ~CCurrent() { PropContextSet(nullptr); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!s_prefs) {
        Start();
        PropContextSet(nullptr);
    }
    if (size > (1u << 20))
        return 0;
    CCurrent current;
    if (size >= 3 && (data[0] & 1)) {
        TArray<u8> image;
        PrefFuzzWrap(PREF_LOCATION_ACCOUNT, data + 1, u32(size - 1), &image);
        s_prefs->OnPrefDataReceived(image.Ptr(), image.Count());
        return 0;
    }
    s_prefs->OnPrefDataReceived(data, u32(size));
    return 0;
}
