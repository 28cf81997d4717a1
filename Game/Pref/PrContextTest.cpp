#include "Core/Platform/Testing/PlatformTesting.h"
#include "Game/Pref/Pref.h"
#include "Game/Pref/PrefRecords.h"

#include "Core/Platform/AsyncFile.h"
#include "Core/Platform/Prop.h"
#include "Core/Platform/Thread.h"
#include "Core/Platform/Time.h"
#include "Engine/Event/Event.h"
#include "Engine/Event/Testing/EvtTestUtil.h"
#include "Game/Program/Program.h"
#include "Services/Archive3/Archive.h"
#include "Services/Archive3/MultiArchive.h"
#include "Services/Packfile/Testing/PackFileTesting.h"
#include "Services/TempHeap/TempHeap.h"
#include "Services/Timer/Testing/TimerTesting.h"
#include "Services/Timer/Timer.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace PackTest;

// Storage in memory, keyed by location and owners.
class CMemoryStorage final : public IPrefStorage {
public:
    bool Read(EPrefLocation location, const wchar* account, const wchar* character,
              TArray<u8>* out) override {
        auto it = m_files.find(Key(location, account, character));
        if (it == m_files.end())
            return false;
        out->Add(it->second.data(), u32(it->second.size()));
        return true;
    }
    bool Write(EPrefLocation location, const wchar* account, const wchar* character,
               const void* data, u32 bytes) override {
        const u8* p = static_cast<const u8*>(data);
        m_files[Key(location, account, character)] = std::vector<u8>(p, p + bytes);
        m_writes.push_back(Key(location, account, character));
        return true;
    }
    static std::string Key(EPrefLocation location, const wchar* account, const wchar* character) {
        return std::to_string(location) + "|" + Testing::Utf8(account) + "|" +
               Testing::Utf8(character);
    }

    std::map<std::string, std::vector<u8>> m_files;
    std::vector<std::string> m_writes;
};

// Records every call; what it writes and reads is up to the test.
class CObserver final : public IPrefNotify {
public:
    void OnPrefLoad(EPrefLocation location, PrefStore* store) override {
        m_calls.push_back("load " + std::to_string(location) + (store ? " store" : " none"));
        if (m_onLoad)
            m_onLoad(location, store);
    }
    void OnPrefReadDone(EPrefLocation location, u32 coreVersion) override {
        m_calls.push_back("loaded " + std::to_string(location) + " " + std::to_string(coreVersion));
    }
    void OnPrefSave(EPrefLocation location, PrefStore* store, CTempHeap* heap) override {
        m_calls.push_back("save " + std::to_string(location));
        m_saveThread = ThreadGetCurrentId();
        m_saveHeap = heap;
        m_saveChunks = store->GetChunkCount();
        if (m_onSave)
            m_onSave(location, store, heap);
    }
    void OnPrefServerSave(const u8* data, u32 bytes) override {
        m_calls.push_back("server save");
        m_serverBytes.assign(data, data + bytes);
    }

    std::vector<std::string> Take() {
        std::vector<std::string> calls;
        calls.swap(m_calls);
        return calls;
    }

    std::vector<std::string> m_calls;
    std::function<void(EPrefLocation, PrefStore*)> m_onLoad;
    std::function<void(EPrefLocation, PrefStore*, CTempHeap*)> m_onSave;
    u32 m_saveThread = 0;
    CTempHeap* m_saveHeap = nullptr;
    u32 m_saveChunks = 0;
    std::vector<u8> m_serverBytes;
};

class PrContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        PropResetForTests();
        EvtResetForTests();
        TimerResetForTests();
        m_context = EvtContextCreate(0, nullptr, 0, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(m_context);
    }
    void TearDown() override {
        if (m_context) {
            EvtTest::CInContext in(m_context);
            m_prefs.RemoveNotify(&m_observer);
            m_prefs.Shutdown();
        }
        m_prefs.RemoveNotify(&m_observer);
        m_prefs.Shutdown();
        if (m_context)
            EvtContextDestroy(m_context);
        TimerResetForTests();
        EvtResetForTests();
        PropResetForTests();
    }

    void Initialize(bool observe = true) {
        if (observe)
            m_prefs.AddNotify(&m_observer);
        EvtTest::CInContext in(m_context);
        m_prefs.Initialize(&m_storage);
    }
    // One frame of the event context: posted saves run here, on this thread.
    void Frame() {
        if (m_context && !EvtContextFrame(m_context, TimeGetTime()))
            m_context = nullptr;
    }
    // The clock moves; the timer thread fires what came due and the context runs a frame.
    void Advance(u64 ms) {
        m_clock.AdvanceMs(ms);
        TimerSyncForTests();
        Frame();
    }
    u32 Writes() const { return u32(m_storage.m_writes.size()); }
    std::vector<u8> Stored(EPrefLocation location, const char16_t* account = nullptr,
                           const char16_t* character = nullptr) {
        return m_storage.m_files[CMemoryStorage::Key(location, account, character)];
    }

    Testing::CFakeClock& m_clock = EvtTest::SharedClock();
    EvtContext* m_context = nullptr;
    CMemoryStorage m_storage;
    CObserver m_observer;
    PrContext m_prefs;
};

// ---------------------------------------------------------------------------------------------
// Scheduling
// ---------------------------------------------------------------------------------------------
TEST_F(PrContextTest, SavesComeTheirDelayAfterSchedulingAndRunOnTheContextThread) {
    Initialize();
    m_observer.Take();
    const u32 delays[] = {15000, 45000, 120000};
    for (u32 delayClass = 0; delayClass < 3; ++delayClass) {
        SCOPED_TRACE(delayClass);
        const u32 before = Writes();
        m_prefs.ScheduleSave(PREF_LOCATION_LOCAL, delayClass);
        EXPECT_TRUE(m_prefs.IsSaveArmed(PREF_LOCATION_LOCAL));
        Advance(delays[delayClass] - 1);
        EXPECT_EQ(Writes(), before);
        // Due: the timer thread posts it; it runs only when the context dispatches it.
        m_clock.AdvanceMs(1);
        TimerSyncForTests();
        EXPECT_EQ(Writes(), before);
        Frame();
        EXPECT_EQ(Writes(), before + 1);
        EXPECT_FALSE(m_prefs.IsSaveArmed(PREF_LOCATION_LOCAL));
        EXPECT_EQ(m_observer.m_saveThread, ThreadGetCurrentId());
        EXPECT_EQ(m_observer.Take(), std::vector<std::string>{"save 2"});
    }
    // Nothing more comes.
    Advance(200000);
    EXPECT_EQ(Writes(), 3u);
}

TEST_F(PrContextTest, AnEarlierArmedSaveIsKept) {
    Initialize();
    // A later request does not push an armed save back...
    m_prefs.ScheduleSave(PREF_LOCATION_LOCAL, 0);
    m_prefs.ScheduleSave(PREF_LOCATION_LOCAL, 2);
    Advance(15000);
    EXPECT_EQ(Writes(), 1u);
    Advance(120000);
    EXPECT_EQ(Writes(), 1u);
    // ...and a sooner one brings it forward.
    m_prefs.ScheduleSave(PREF_LOCATION_LOCAL, 2);
    Advance(10000);
    m_prefs.ScheduleSave(PREF_LOCATION_LOCAL, 0);
    Advance(14999);
    EXPECT_EQ(Writes(), 1u);
    Advance(1);
    EXPECT_EQ(Writes(), 2u);
    Advance(120000);
    EXPECT_EQ(Writes(), 2u);
}

TEST_F(PrContextTest, NothingIsScheduledWhileALocationCannotBeWritten) {
    PrContext idle;
    EXPECT_FALSE(idle.CanWrite(PREF_LOCATION_LOCAL));
    idle.ScheduleSave(PREF_LOCATION_LOCAL, 0);
    EXPECT_FALSE(idle.IsSaveArmed(PREF_LOCATION_LOCAL));

    Initialize();
    for (EPrefLocation location : {PREF_LOCATION_ACCOUNT, PREF_LOCATION_CHARACTER}) {
        EXPECT_FALSE(m_prefs.CanWrite(location));
        m_prefs.ScheduleSave(location, 0);
        EXPECT_FALSE(m_prefs.IsSaveArmed(location));
    }
    Advance(120000);
    EXPECT_EQ(Writes(), 0u);

    m_prefs.AccountLoggedIn(u"account", nullptr, 0);
    m_prefs.Connect(u"character");
    for (EPrefLocation location : {PREF_LOCATION_ACCOUNT, PREF_LOCATION_CHARACTER}) {
        EXPECT_TRUE(m_prefs.CanWrite(location));
        m_prefs.ScheduleSave(location, 1);
        EXPECT_TRUE(m_prefs.IsSaveArmed(location));
    }
    Advance(45000);
    EXPECT_EQ(Writes(), 2u);
    m_prefs.Logout();
    for (EPrefLocation location : {PREF_LOCATION_ACCOUNT, PREF_LOCATION_CHARACTER})
        EXPECT_FALSE(m_prefs.CanWrite(location));

    EXPECT_ASSERT(m_prefs.ScheduleSave(EPrefLocation(3), 0),
                  "No valid case for switch variable 'EPrefLocation'");
    EXPECT_ASSERT(m_prefs.ScheduleSave(PREF_LOCATION_LOCAL, 3), "delayClass < PREF_DELAY_CLASSES");
}

TEST_F(PrContextTest, LeavingALocationOrEndingTheContextWritesItsArmedSave) {
    Initialize();
    m_prefs.AccountLoggedIn(u"account", nullptr, 0);
    m_prefs.Connect(u"hero");
    m_prefs.ScheduleSave(PREF_LOCATION_CHARACTER, 2);
    m_prefs.ScheduleSave(PREF_LOCATION_ACCOUNT, 2);
    m_prefs.ScheduleSave(PREF_LOCATION_LOCAL, 2);
    m_observer.Take();
    m_prefs.Disconnect();
    EXPECT_EQ(m_storage.m_writes, std::vector<std::string>{"1|account|hero"});
    m_prefs.Logout();
    EXPECT_EQ(m_storage.m_writes.back(), "0|account|");
    EXPECT_EQ(m_observer.Take(), (std::vector<std::string>{"save 1", "save 0", "server save"}));

    // The context ends: the local save is written in its last frame, and local is closed.
    {
        EvtTest::CInContext in(m_context);
        EvtPostQuitEvent();
    }
    Frame();
    EXPECT_EQ(m_context, nullptr);
    EXPECT_EQ(m_storage.m_writes.back(), "2||");
    EXPECT_EQ(Writes(), 3u);
    EXPECT_FALSE(m_prefs.CanWrite(PREF_LOCATION_LOCAL));
    Advance(120000);
    EXPECT_EQ(Writes(), 3u);
}

TEST_F(PrContextTest, ObserversAddedTwiceCountOnce) {
    m_prefs.AddNotify(&m_observer);
    m_prefs.AddNotify(&m_observer);
    Initialize(false);
    EXPECT_EQ(m_observer.Take(), (std::vector<std::string>{"load 2 none", "loaded 2 0"}));
    m_prefs.RemoveNotify(&m_observer);
    m_prefs.RemoveNotify(&m_observer);
    m_prefs.AccountLoggedIn(u"account", nullptr, 0);
    EXPECT_TRUE(m_observer.Take().empty());
}

// ---------------------------------------------------------------------------------------------
// Loading and saving
// ---------------------------------------------------------------------------------------------
TEST_F(PrContextTest, ALoadCallsLoadThenLoadedWithTheStoredCoreBuild) {
    const PackPrefCoreV0 core = {1234};
    PrefPackGraphicsV0 graphics = {};
    graphics.flags = 0x08;
    const std::vector<u8> image = CImageWriter(PackFourCC("locl"))
                                      .Add(PREF_TAG_CORE, 0, PackPrefCoreV0Def, &core)
                                      .Add(PREF_TAG_GRAPHICS, 0, PrefPackGraphicsV0Def, &graphics)
                                      .Bytes();
    m_storage.m_files["2||"] = image;
    u32 flags = 0;
    m_observer.m_onLoad = [&](EPrefLocation, PrefStore* store) {
        // The record comes upgraded to the version the program reads.
        const auto* g = static_cast<const PrefPackGraphicsV4*>(
            PrefReaderGet(store, PREF_TAG_GRAPHICS, 4, 0));
        ASSERT_TRUE(g);
        flags = g->flags;
        PrefReaderRelease(store, PREF_TAG_GRAPHICS);
    };
    Initialize();
    EXPECT_EQ(m_observer.Take(), (std::vector<std::string>{"load 2 store", "loaded 2 1234"}));
    EXPECT_EQ(flags, 0x10Fu);
}

TEST_F(PrContextTest, StoredBytesThatAreNoPreferenceFileLoadAsNone) {
    const std::vector<std::vector<u8>> bad = {
        {1, 2, 3},
        CImageWriter(PackFourCC("acct")).Bytes(),  // another location's file
        [] {
            Chunk broken;
            broken.fourCC = PREF_TAG_CORE;
            broken.sizeDelta = 100;
            return CImageWriter(PackFourCC("locl")).Add(broken).Bytes();
        }(),
    };
    for (const std::vector<u8>& bytes : bad) {
        m_storage.m_files["2||"] = bytes;
        Testing::CLogCapture log;
        PrContext prefs;
        prefs.AddNotify(&m_observer);
        {
            EvtTest::CInContext in(m_context);
            prefs.Initialize(&m_storage);
            prefs.Shutdown();
        }
        prefs.RemoveNotify(&m_observer);
        EXPECT_EQ(m_observer.Take(), (std::vector<std::string>{"load 2 none", "loaded 2 0"}));
        EXPECT_EQ(log.Lines(LOG_ERROR).size(), 1u) << log.Joined();
    }
}

TEST_F(PrContextTest, ASaveWritesCoreAndCallsSaveThenServerSaveForTheAccount) {
    Initialize();
    m_prefs.AccountLoggedIn(u"account", nullptr, 0);
    m_observer.Take();
    PackElemDword achievements[2] = {{5}, {6}};
    const PrefPackUxAccountV6 ux = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, {2, achievements}, 11, 12};
    m_observer.m_onSave = [&](EPrefLocation location, PrefStore* store, CTempHeap* heap) {
        EXPECT_TRUE(heap);
        if (location == PREF_LOCATION_ACCOUNT) {
            EXPECT_TRUE(PrefWriterPut(store, PREF_TAG_UX_ACCOUNT, 6, PrefPackUxAccountV6Def, &ux));
        }
    };
    m_prefs.ScheduleSave(PREF_LOCATION_ACCOUNT, 0);
    Advance(15000);
    EXPECT_EQ(m_observer.Take(), (std::vector<std::string>{"save 0", "server save"}));
    // A fresh pack file holding only "core" was handed out.
    EXPECT_EQ(m_observer.m_saveChunks, 1u);

    const std::vector<u8> stored = Stored(PREF_LOCATION_ACCOUNT, u"account");
    EXPECT_EQ(m_observer.m_serverBytes, stored);
    PackFilePtr file(PackFileCreate(0, u32(stored.size()), stored.data()));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->GetType(), PackFourCC("acct"));
    const PackFilter* table = nullptr;
    u32 rows = 0;
    PrefGetFilterTable(PREF_LOCATION_ACCOUNT, &table, &rows);
    file->FilterChunks(rows, table, nullptr);
    const auto* core = static_cast<const PackPrefCoreV0*>(file->ChunkLock(PREF_TAG_CORE, 0));
    ASSERT_TRUE(core);
    EXPECT_EQ(core->buildId, ProgramBuildId());
    EXPECT_EQ(core->buildId, 38569u);
    file->ChunkUnlock(PREF_TAG_CORE);
    EXPECT_TRUE(PackRecordCompare(PrefPackUxAccountV6Def, &ux, file->ChunkLock(PREF_TAG_UX_ACCOUNT, 6)));
    file->ChunkUnlock(PREF_TAG_UX_ACCOUNT);

    // The local location has no server copy.
    m_prefs.ScheduleSave(PREF_LOCATION_LOCAL, 0);
    Advance(15000);
    EXPECT_EQ(m_observer.Take(), std::vector<std::string>{"save 2"});
}

TEST_F(PrContextTest, AnAccountRecordSetOverTheServerLimitIsNeitherStoredNorSent) {
    Initialize();
    m_prefs.AccountLoggedIn(u"account", nullptr, 0);
    m_observer.Take();
    std::vector<PackElemDword> many(2100);
    PrefPackUxAccountV6 ux = {};
    ux.achievements = {u32(many.size()), many.data()};
    m_observer.m_onSave = [&](EPrefLocation, PrefStore* store, CTempHeap*) {
        PrefWriterPut(store, PREF_TAG_UX_ACCOUNT, 6, PrefPackUxAccountV6Def, &ux);
    };
    Testing::CLogCapture log;
    m_prefs.ScheduleSave(PREF_LOCATION_ACCOUNT, 0);
    Advance(15000);
    EXPECT_EQ(m_observer.Take(), std::vector<std::string>{"save 0"});
    EXPECT_EQ(Writes(), 0u);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "is over the 8064 the server keeps; not saved"))
        << log.Joined();

    // One element fewer than the limit allows is sent.
    many.resize((PREF_DATA_MAX_BYTES - 12 - 16 - 4 - 4 - 16 - 29 - 4 - 4) / 4);
    ux.achievements = {u32(many.size()), many.data()};
    m_prefs.ScheduleSave(PREF_LOCATION_ACCOUNT, 0);
    Advance(15000);
    EXPECT_EQ(m_observer.Take(), (std::vector<std::string>{"save 0", "server save"}));
    EXPECT_LE(m_observer.m_serverBytes.size(), PREF_DATA_MAX_BYTES);
    EXPECT_GE(m_observer.m_serverBytes.size(), PREF_DATA_MAX_BYTES - 8);
}

TEST_F(PrContextTest, TheServerCopyOfTheAccountIsLoadedAndKept) {
    Initialize();
    PrefPackChatTabV0 tabs[1] = {{1, 0x1, u"General"}};
    PrefPackChatV0 chat = {};
    chat.tabs = {1, tabs};
    const std::vector<u8> blob =
        CImageWriter(PackFourCC("acct")).Add(PREF_TAG_CHAT, 0, PrefPackChatV0Def, &chat).Bytes();
    u32 mask = 0;
    m_observer.m_onLoad = [&](EPrefLocation location, PrefStore* store) {
        if (location != PREF_LOCATION_ACCOUNT || !store)
            return;
        const auto* c = static_cast<const PrefPackChatV2*>(PrefReaderGet(store, PREF_TAG_CHAT, 2));
        ASSERT_TRUE(c);
        mask = c->tabs.data[0].channelMask;
        PrefReaderRelease(store, PREF_TAG_CHAT);
    };
    m_observer.Take();
    m_prefs.AccountLoggedIn(u"account", blob.data(), u32(blob.size()));
    EXPECT_EQ(mask, 0x1001u);
    EXPECT_EQ(Stored(PREF_LOCATION_ACCOUNT, u"account"), blob);
    EXPECT_EQ(m_observer.Take(), (std::vector<std::string>{"load 0 store", "loaded 0 0"}));

    // Logged in again without a server copy: the kept one is read.
    m_prefs.Logout();
    mask = 0;
    m_prefs.AccountLoggedIn(u"account", nullptr, 0);
    EXPECT_EQ(mask, 0x1001u);

    // Message 266 with bytes that are no pack file: defaults.
    m_observer.Take();
    const u8 junk[] = {'P', 'F', 1, 0};
    m_prefs.OnPrefDataReceived(junk, sizeof(junk));
    EXPECT_EQ(m_observer.Take(), (std::vector<std::string>{"load 0 none", "loaded 0 0"}));
}

TEST_F(PrContextTest, ASaveAndALoadRoundTripEveryLocation) {
    PackElemByte hash[2] = {{1}, {2}};
    const PrefPackUxLocalV4 local = {1, "gate", 2, 3, {2, hash}, u"mail", u"", 4, 5, 6, 7, 8, 9};
    const PrefPackUxCharV1 character = {1, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    PrefPackDialogEntryV0 entries[2] = {{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}};
    const PrefPackDialogV0 dialog = {{2, entries}};
    m_observer.m_onSave = [&](EPrefLocation location, PrefStore* store, CTempHeap*) {
        switch (location) {
        case PREF_LOCATION_LOCAL:
            PrefWriterPut(store, PREF_TAG_UX_LOCAL, 4, PrefPackUxLocalV4Def, &local);
            break;
        case PREF_LOCATION_CHARACTER:
            PrefWriterPut(store, PREF_TAG_UX_CHAR, 1, PrefPackUxCharV1Def, &character);
            break;
        default:
            PrefWriterPut(store, PREF_TAG_DIALOG, 0, PrefPackDialogV0Def, &dialog);
            break;
        }
    };
    Initialize();
    m_prefs.AccountLoggedIn(u"account", nullptr, 0);
    m_prefs.Connect(u"hero");
    for (u32 location = 0; location < PREF_LOCATIONS; ++location)
        m_prefs.ScheduleSave(EPrefLocation(location), location);
    Advance(120000);
    EXPECT_EQ(Writes(), 3u);
    {
        EvtTest::CInContext in(m_context);
        m_prefs.RemoveNotify(&m_observer);
        m_prefs.Shutdown();
    }

    // A new context reads what the first wrote.
    std::map<u32, std::string> read;
    CObserver reader;
    reader.m_onLoad = [&](EPrefLocation location, PrefStore* store) {
        if (!store)
            return;
        const PackFieldDef* def = location == PREF_LOCATION_LOCAL       ? PrefPackUxLocalV4Def
                                  : location == PREF_LOCATION_CHARACTER ? PrefPackUxCharV1Def
                                                                        : PrefPackDialogV0Def;
        const void* expected = location == PREF_LOCATION_LOCAL ? static_cast<const void*>(&local)
                               : location == PREF_LOCATION_CHARACTER
                                   ? static_cast<const void*>(&character)
                                   : static_cast<const void*>(&dialog);
        const u32 tag = location == PREF_LOCATION_LOCAL       ? PREF_TAG_UX_LOCAL
                        : location == PREF_LOCATION_CHARACTER ? PREF_TAG_UX_CHAR
                                                              : PREF_TAG_DIALOG;
        const u32 version = location == PREF_LOCATION_LOCAL ? 4 : location == PREF_LOCATION_CHARACTER;
        char where[64] = "";
        const void* record = PrefReaderGet(store, tag, version);
        read[location] = !record ? "none" : PackRecordCompare(def, expected, record, where, 64) ? "same" : where;
        if (record)
            PrefReaderRelease(store, tag);
    };
    PrContext second;
    second.AddNotify(&reader);
    {
        EvtTest::CInContext in(m_context);
        second.Initialize(&m_storage);
    }
    second.AccountLoggedIn(u"account", nullptr, 0);
    second.Connect(u"hero");
    EXPECT_EQ(read, (std::map<u32, std::string>{{0, "same"}, {1, "same"}, {2, "same"}}));
    // Another character has records of its own.
    read.clear();
    second.Connect(u"other");
    EXPECT_TRUE(read.empty());
    EXPECT_EQ(reader.Take().back(), "loaded 1 0");
    {
        EvtTest::CInContext in(m_context);
        second.RemoveNotify(&reader);
        second.Shutdown();
    }
}

TEST_F(PrContextTest, TheClientStoreKeepsEveryLocationInTheMountedLocalArchive) {
    Testing::CTempDir dir;
    auto mount = [&] {
        CArchive* local = CArchive::Open(Testing::Wide(dir.File("Local.dat")).c_str(), 101,
                                         ARCHIVE_OPEN_EXCLUSIVE, nullptr, nullptr, nullptr);
        ASSERT_TRUE(local);
        ASSERT_TRUE(MultiArchiveMount(u".", 101, MULTI_ARCHIVE_MODE_EXCLUSIVE, 1, local,
                                      MULTI_ARCHIVE_LOCAL_MASK));
        local->DecRef();
    };
    mount();
    CPrefArchiveStorage storage;  // whatever local archive is mounted
    const PrefPackUxCharV1 character = {1, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    m_observer.m_onSave = [&](EPrefLocation location, PrefStore* store, CTempHeap*) {
        if (location == PREF_LOCATION_CHARACTER)
            PrefWriterPut(store, PREF_TAG_UX_CHAR, 1, PrefPackUxCharV1Def, &character);
    };
    m_prefs.AddNotify(&m_observer);
    {
        EvtTest::CInContext in(m_context);
        m_prefs.Initialize(&storage);
    }
    m_prefs.AccountLoggedIn(u"account", nullptr, 0);
    m_prefs.Connect(u"hero");
    for (u32 location = 0; location < PREF_LOCATIONS; ++location)
        m_prefs.ScheduleSave(EPrefLocation(location), 0);
    Advance(15000);
    {
        EvtTest::CInContext in(m_context);
        m_prefs.RemoveNotify(&m_observer);
        m_prefs.Shutdown();
    }
    MultiArchiveShutdown();

    // The next start opens the archive afresh and finds them all.
    mount();
    CObserver reader;
    bool same = false;
    reader.m_onLoad = [&](EPrefLocation location, PrefStore* store) {
        if (location != PREF_LOCATION_CHARACTER || !store)
            return;
        if (const void* record = PrefReaderGet(store, PREF_TAG_UX_CHAR, 1)) {
            char where[64] = "";
            same = PackRecordCompare(PrefPackUxCharV1Def, &character, record, where, 64);
            PrefReaderRelease(store, PREF_TAG_UX_CHAR);
        }
    };
    PrContext second;
    second.AddNotify(&reader);
    {
        EvtTest::CInContext in(m_context);
        second.Initialize(&storage);
    }
    second.AccountLoggedIn(u"account", nullptr, 0);
    second.Connect(u"hero");
    const std::string build = std::to_string(ProgramBuildId());
    EXPECT_EQ(reader.Take(),
              (std::vector<std::string>{"load 2 store", "loaded 2 " + build, "load 0 store",
                                        "loaded 0 " + build, "load 1 store", "loaded 1 " + build}));
    EXPECT_TRUE(same);
    {
        EvtTest::CInContext in(m_context);
        second.RemoveNotify(&reader);
        second.Shutdown();
    }
    MultiManifestShutdown();
    MultiArchiveShutdown();
}

// ---------------------------------------------------------------------------------------------
// The disk store
// ---------------------------------------------------------------------------------------------
class PrefDiskStorageTest : public ::testing::Test {
protected:
    void SetUp() override { FileAsyncResetForTests(); }
    void TearDown() override { FileAsyncResetForTests(); }
    Testing::CTempDir m_dir;
};

TEST_F(PrefDiskStorageTest, KeepsEachLocationAndOwnerApart) {
    const std::u16string folder = m_dir.SystemPath() + u"\\prefs";
    CPrefDiskStorage storage(folder.c_str());
    const struct {
        EPrefLocation location;
        const char16_t* account;
        const char16_t* character;
        std::string bytes;
    } cases[] = {
        {PREF_LOCATION_LOCAL, nullptr, nullptr, "local"},
        {PREF_LOCATION_ACCOUNT, u"a@example.org", nullptr, "account a"},
        {PREF_LOCATION_ACCOUNT, u"b@example.org", nullptr, "account b"},
        {PREF_LOCATION_CHARACTER, u"a@example.org", u"Hero", "a's hero"},
        {PREF_LOCATION_CHARACTER, u"b@example.org", u"Hero", "b's hero"},
        {PREF_LOCATION_CHARACTER, u"a@example.org", u"..\\..\\evil", ""},
    };
    for (const auto& c : cases)
        ASSERT_TRUE(storage.Write(c.location, c.account, c.character, c.bytes.data(),
                                  u32(c.bytes.size())));
    for (const auto& c : cases) {
        TArray<u8> out;
        ASSERT_TRUE(storage.Read(c.location, c.account, c.character, &out)) << c.bytes;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.Ptr()), out.Count()), c.bytes);
    }
    TArray<u8> out;
    EXPECT_FALSE(storage.Read(PREF_LOCATION_CHARACTER, u"a@example.org", u"Other", &out));
    EXPECT_EQ(out.Count(), 0u);

    // A file with another owner's names in it, or cut short, reads as nothing.
    const std::string local = m_dir.ReadFile("prefs/Local.pref");
    ASSERT_FALSE(local.empty());
    m_dir.WriteFile("prefs/Local.pref", local.substr(0, local.size() - 1));
    Testing::CLogCapture log;
    EXPECT_FALSE(storage.Read(PREF_LOCATION_LOCAL, nullptr, nullptr, &out));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "is not ours; ignored"));
    EXPECT_EQ(out.Count(), 0u);
}

}  // namespace
