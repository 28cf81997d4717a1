// Game/Pref/Pref.h
// The preferences context: the packed preference records of three locations (the account, the
// character, the local machine), each kept as one pack file of records tagged by four-character
// codes. Observers (IPrefNotify) read their records when a location is loaded and write them when
// it is saved. Loading brings stored records to their current versions through the location's
// filter table (PrefGetFilterTable, steps in PrefRecords.h).
//
// Threads: PrContext lives on the client context thread: its operations, the loads and saves and
// every observer call run there. A save armed by ScheduleSave fires on the timer thread, which only
// posts it to the event context Initialize ran in; the save itself runs when that context
// dispatches it. When that context ends, armed saves are written at once.
//
// Storage goes through IPrefStorage (location -> bytes): the client's is CPrefArchiveStorage, in
// the local archive; CPrefDiskStorage keeps them in a folder instead. Failures: bytes that are not
// a pack file of the location, or records newer than the program, are logged and the observers
// see defaults (no store, or no such record); an account record set larger than
// PREF_DATA_MAX_BYTES is logged and neither stored nor sent. Contract breaches (a location out of
// range, a delay class above 2) assert.
#pragma once

#include "Core/Basics/String.h"
#include "Core/Basics/Types.h"
#include "Core/Platform/Sync.h"
#include "Services/Packfile/PackFile.h"
#include "Services/TagList/TagList.h"

class CArchive;
class CTempHeap;
class CTimer;
struct EvtContext;

enum EPrefLocation : u32 {
    PREF_LOCATION_ACCOUNT = 0,    // pack file type "acct"; kept by the server
    PREF_LOCATION_CHARACTER = 1,  // "char"
    PREF_LOCATION_LOCAL = 2,      // "locl"
    PREF_LOCATIONS = 3,
};

// Largest account record set the server keeps (message 98 carries it).
constexpr u32 PREF_DATA_MAX_BYTES = 8064;
// Delays of ScheduleSave by delay class.
constexpr u32 PREF_DELAY_CLASSES = 3;
constexpr u32 PREF_SAVE_DELAY_MS[PREF_DELAY_CLASSES] = {15000, 45000, 120000};
// The channel of the posted event that carries an armed save to the client context thread (its
// type is the location, its data the context's generation).
constexpr u32 PREF_EVENT_CHANNEL = 0x50524546;

// The pack file type of a location; asserts "No valid case for switch variable 'EPrefLocation'"
// (and gives the local one) for other values.
u32 PrefLocationFileType(EPrefLocation location);

// The filter table of a location: 9 rows for the account, 2 for the character, 5 for the local
// machine. Any other value reports "No valid case for switch variable 'EPrefLocation'" and gives
// the local table; missing out-arguments report "filterTable && filterTableSize".
void PrefGetFilterTable(EPrefLocation location, const PackFilter** filterTable,
                        u32* filterTableSize);
// Registers the three tables for their pack file types (PackDefRegisterTable), so that readers
// and tools find the layouts of stored preference records.
void PrefRegisterDefinitions();

// The record store handed to observers: the location's pack file.
using PrefStore = CPackFile;
// The record of tag in the layout of `version`, or null (flags must be 0); give it back with
// PrefReaderRelease.
inline const void* PrefReaderGet(PrefStore* store, u32 tag, u32 version, u32 flags = 0) {
    (void)flags;
    return store ? store->ChunkLock(tag, version) : nullptr;
}
inline void PrefReaderRelease(PrefStore* store, u32 tag) {
    store->ChunkUnlock(tag);
}
inline bool PrefWriterPut(PrefStore* store, u32 tag, u32 version, const PackFieldDef* def,
                          const void* record) {
    return store->ChunkWrite(tag, version, def, record);
}

// Observers of the preferences; every operation has an empty default.
class IPrefNotify {
public:
    // A location was read: store holds its records (null when nothing usable was stored). Locks
    // taken on the store are given back before returning.
    virtual void OnPrefLoad(EPrefLocation location, PrefStore* store) {
        (void)location;
        (void)store;
    }
    // After every observer has read: the build that wrote the records (0 when unknown).
    virtual void OnPrefReadDone(EPrefLocation location, u32 coreVersion) {
        (void)location;
        (void)coreVersion;
    }
    // A location is written: put the records into store; memory they point to may come from heap.
    virtual void OnPrefSave(EPrefLocation location, PrefStore* store, CTempHeap* heap) {
        (void)location;
        (void)store;
        (void)heap;
    }
    // The account's records, serialised, to be sent to the server.
    virtual void OnPrefServerSave(const u8* data, u32 bytes) {
        (void)data;
        (void)bytes;
    }

protected:
    ~IPrefNotify() = default;
};

// Where the serialised pack file of each location is kept. `account` and `character` name whose
// records they are (null where the location has no owner). Read appends the bytes to out; false
// when nothing is stored.
class IPrefStorage {
public:
    virtual bool Read(EPrefLocation location, const wchar* account, const wchar* character,
                      TArray<u8>* out) = 0;
    virtual bool Write(EPrefLocation location, const wchar* account, const wchar* character,
                       const void* data, u32 bytes) = 0;

protected:
    ~IPrefStorage() = default;
};

// A store in a folder of the disk: "Local.pref", "Account-<key>.pref", "Character-<key>.pref",
// the key a hash of the owner names, which the file also holds and checks on reading. Any thread.
class CPrefDiskStorage final : public IPrefStorage {
public:
    // folder in the system's path grammar; it is created when missing.
    explicit CPrefDiskStorage(const wchar* folder);

    bool Read(EPrefLocation location, const wchar* account, const wchar* character,
              TArray<u8>* out) override;
    bool Write(EPrefLocation location, const wchar* account, const wchar* character,
               const void* data, u32 bytes) override;

private:
    void Path(EPrefLocation location, const wchar* account, const wchar* character,
              TString<wchar>* path) const;

    TString<wchar> m_folder;
};

// The client's store: the local archive ("Local.dat"). The local location is local file 16 (the
// "locl" pack file as it is); the account's records, the server's copy cached, are local file 17;
// each character's records are one local file of [firstCharacterId, lastCharacterId] (0x100 to
// 0xFFF), assigned through the directory in local file 18 by account and character name. Account
// and character files are owned records that name their owners (PrefStorageFormat.h), so a stale
// cache, a damaged directory or a reused slot never hands one owner's records to another. When
// every character id is taken, the least recently saved character gives its id up (logged). A
// write commits the archive; both fail while archive writes are not allowed.
//
// archive: the local archive (a reference is kept), or null for the multi-archive's local
// archive at each call. Any thread: a lock orders directory changes.
constexpr u32 PREF_LOCAL_FILE_ID = 16;
constexpr u32 PREF_ACCOUNT_FILE_ID = 17;
constexpr u32 PREF_DIRECTORY_FILE_ID = 18;
constexpr u32 PREF_CHARACTER_FIRST_ID = 0x100;
constexpr u32 PREF_CHARACTER_LAST_ID = 0xFFF;

class CPrefArchiveStorage final : public IPrefStorage {
public:
    explicit CPrefArchiveStorage(CArchive* archive = nullptr,
                                 u32 firstCharacterId = PREF_CHARACTER_FIRST_ID,
                                 u32 lastCharacterId = PREF_CHARACTER_LAST_ID);
    ~CPrefArchiveStorage();
    CPrefArchiveStorage(const CPrefArchiveStorage&) = delete;
    CPrefArchiveStorage& operator=(const CPrefArchiveStorage&) = delete;

    bool Read(EPrefLocation location, const wchar* account, const wchar* character,
              TArray<u8>* out) override;
    bool Write(EPrefLocation location, const wchar* account, const wchar* character,
               const void* data, u32 bytes) override;

private:
    CArchive* Archive() const;

    CArchive* m_archive;
    u32 m_firstId;
    u32 m_lastId;
    CCritSect m_lock;
};

class PrContext {
public:
    PrContext();
    // Shuts down first when still initialised.
    ~PrContext();
    PrContext(const PrContext&) = delete;
    PrContext& operator=(const PrContext&) = delete;

    // On the client context thread, in its event context: keeps the storage, registers for the
    // posted saves and for the context's end, and loads the local location. Asserts "storage",
    // "!m_initialized" and "!s_active".
    void Initialize(IPrefStorage* storage);
    // Writes every armed save, stops the timers and forgets the event context. Afterwards nothing
    // is scheduled or loaded.
    void Shutdown();
    // The account has logged in: its records come from blob (the server's copy) when bytes is not
    // 0, else from the storage's copy; the account location is loaded and writable until Logout.
    void AccountLoggedIn(const wchar* accountName, const void* blob, u32 bytes);
    // The server sent the account's records again (message 266): they are loaded.
    void OnPrefDataReceived(const void* blob, u32 bytes);
    // Joined a game server with a character: its location is loaded and writable until
    // Disconnect, which writes an armed save first.
    void Connect(const wchar* characterName);
    void Disconnect();
    // Disconnects, writes an armed account save and closes the account location.
    void Logout();

    // Observers are kept once each; removing one that is not there does nothing.
    void AddNotify(IPrefNotify* notify);
    void RemoveNotify(IPrefNotify* notify);

    // Saves the location 15,000, 45,000 or 120,000 ms from now (delay class 0, 1, 2) unless a save
    // of it is already due sooner. Nothing is scheduled while the location cannot be written.
    void ScheduleSave(EPrefLocation location, u32 delayClass);
    void MarkDirty(EPrefLocation location, u32 delayClass) { ScheduleSave(location, delayClass); }
    void RequestSave(EPrefLocation location, u32 delayClass) { ScheduleSave(location, delayClass); }

    // Account and character: while logged in / connected; local: while the event context runs.
    bool CanWrite(EPrefLocation location) const;
    bool IsSaveArmed(EPrefLocation location) const;

private:
    class CSaveTimer;
    friend class CSaveTimer;

    static void OnEvent(const struct EvtHandlerInfo* info, const void* data);
    static void OnQuit(const struct EvtHandlerInfo* info, const void* data);
    void PostSave(EPrefLocation location);
    void Load(EPrefLocation location, const void* bytes, u32 count);
    void LoadFromStorage(EPrefLocation location);
    void Save(EPrefLocation location);
    void FlushArmed(EPrefLocation location);
    void ForgetEventContext();
    bool IsActive(EPrefLocation location) const;
    // The owner names the storage keys a location by: the account for the account and the
    // character location, the character for the character location only.
    const wchar* Owner(EPrefLocation location) const {
        return location != PREF_LOCATION_LOCAL && m_account.Count() ? m_account.Str() : nullptr;
    }
    const wchar* Character(EPrefLocation location) const {
        return location == PREF_LOCATION_CHARACTER && m_character.Count() ? m_character.Str()
                                                                          : nullptr;
    }

    static PrContext* s_active;

    IPrefStorage* m_storage = nullptr;
    TTagList<IPrefNotify> m_notify;
    CSaveTimer* m_timerNotify[PREF_LOCATIONS] = {};
    CTimer* m_timers[PREF_LOCATIONS] = {};
    bool m_armed[PREF_LOCATIONS] = {};
    bool m_initialized = false;
    bool m_accountActive = false;
    bool m_characterActive = false;
    u32 m_generation = 0;
    TString<wchar> m_account;
    TString<wchar> m_character;
    // Read by the timer thread while it posts, under m_postLock.
    EvtContext* m_eventContext = nullptr;
    mutable CCritSect m_postLock;
};

PrContext* PrContextGet();
