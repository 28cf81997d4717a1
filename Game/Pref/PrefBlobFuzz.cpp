// Fuzz target: the account blob loader. Any bytes arrive as the server's copy of the account
// preferences; an observer reads every account record at its current version.
#include "Game/Pref/Pref.h"
#include "Game/Pref/PrefRecords.h"

#include "Core/Platform/Prop.h"
#include "Engine/Event/Event.h"

#include <cstddef>
#include <cstdint>

namespace {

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

void Start() {
    EvtContext* context =
        EvtContextCreate(0, nullptr, 0, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr);
    PropContextSet(EvtContextGetProperty(context));
    s_prefs = new PrContext;
    s_prefs->AddNotify(&s_reader);
    s_prefs->Initialize(&s_storage);
    s_prefs->AccountLoggedIn(u"account", nullptr, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!s_prefs)
        Start();
    if (size > (1u << 20))
        return 0;
    s_prefs->OnPrefDataReceived(data, u32(size));
    return 0;
}
