// Game/Pref/PrContext.cpp
// The preferences context: locations, loading and saving, save scheduling, observers.
//
// Scheduling: one timer per location. ScheduleSave arms it (only ever earlier) and marks the
// location armed; when it fires, the timer thread posts an event to the event context Initialize
// ran in, under m_postLock; that context's handler saves the location if it is still armed.
// Leaving a location (Disconnect, Logout), the end of the event context and Shutdown write armed
// saves at once, so a change made just before is never lost.
#include "Game/Pref/Pref.h"
#include "Game/Pref/PrefRecords.h"

#include "Core/Basics/Assert.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Prop.h"
#include "Core/Platform/Sync.h"
#include "Engine/Event/Event.h"
#include "Game/Program/Program.h"
#include "Services/TempHeap/TempHeap.h"
#include "Services/Timer/Timer.h"

#include <cstring>

namespace {

constexpr u32 SAVE_HEAP_BLOCK = 4096;

const char* LocationName(EPrefLocation location) {
    switch (location) {
    case PREF_LOCATION_ACCOUNT:
        return "account";
    case PREF_LOCATION_CHARACTER:
        return "character";
    default:
        return "local";
    }
}

// The location value of a caller, checked: other values report and become the local location.
bool CheckLocation(EPrefLocation location) {
    switch (location) {
    case PREF_LOCATION_ACCOUNT:
    case PREF_LOCATION_CHARACTER:
    case PREF_LOCATION_LOCAL:
        return true;
    default:
        ASSERT_UNREACHABLE_SWITCH(EPrefLocation);
        return false;
    }
}

struct CRelease {
    CPackFile* file;
    ~CRelease() {
        if (file)
            file->Release();
    }
};

}  // namespace

class PrContext::CSaveTimer final : public ITimerNotify {
public:
    CSaveTimer(PrContext* owner, EPrefLocation location) : m_owner(owner), m_location(location) {}
    i32 OnTimer() override {
        m_owner->PostSave(m_location);
        return TIMER_SLEEP_NEVER;
    }
    void OnTimerDeleted() override {}

private:
    PrContext* m_owner;
    EPrefLocation m_location;
};

PrContext* PrContext::s_active = nullptr;

PrContext::PrContext() = default;

PrContext::~PrContext() {
    if (m_initialized)
        Shutdown();
}

// Never destroyed: the client shuts it down in its shutdown sequence, and nothing of it may run
// after the timer thread has gone at process exit.
PrContext* PrContextGet() {
    static PrContext* s_context = new PrContext;
    return s_context;
}

// ---------------------------------------------------------------------------------------------
// Life cycle
// ---------------------------------------------------------------------------------------------
void PrContext::Initialize(IPrefStorage* storage) {
    ASSERT(storage);
    ASSERT(!m_initialized);
    ASSERT(!s_active);
    if (!storage || m_initialized || s_active)
        return;
    m_storage = storage;
    m_initialized = true;
    s_active = this;
    ++m_generation;
    {
        CLockGuard lock(m_postLock);
        m_eventContext = EvtContextGet();
    }
    EvtHandlerAdd(EVENT_MESSAGE, OnEvent, 0);
    EvtHandlerAdd(EVENT_QUIT, OnQuit, 0);
    for (u32 i = 0; i < PREF_LOCATIONS; ++i) {
        m_armed[i] = false;
        m_timerNotify[i] = new CSaveTimer(this, EPrefLocation(i));
        TimerCreate(m_timerNotify[i], TIMER_SLEEP_NEVER, &m_timers[i]);
    }
    LoadFromStorage(PREF_LOCATION_LOCAL);
}

void PrContext::Shutdown() {
    if (!m_initialized)
        return;
    for (u32 i = 0; i < PREF_LOCATIONS; ++i)
        FlushArmed(EPrefLocation(i));
    for (u32 i = 0; i < PREF_LOCATIONS; ++i) {
        m_timers[i]->TimerDelete();
        m_timers[i]->TimerRelease();
        m_timers[i] = nullptr;
        delete m_timerNotify[i];
        m_timerNotify[i] = nullptr;
    }
    // The handlers go with the event context; take them out when it is still the current one.
    EvtContext* context;
    {
        CLockGuard lock(m_postLock);
        context = m_eventContext;
    }
    if (context && PropContextGet() && EvtContextGet() == context) {
        EvtHandlerRemove(EVENT_MESSAGE, OnEvent);
        EvtHandlerRemove(EVENT_QUIT, OnQuit);
    }
    ForgetEventContext();
    m_accountActive = false;
    m_characterActive = false;
    m_account.Release();
    m_character.Release();
    m_storage = nullptr;
    m_initialized = false;
    if (s_active == this)
        s_active = nullptr;
}

void PrContext::AccountLoggedIn(const wchar* accountName, const void* blob, u32 bytes) {
    ASSERT(accountName);
    if (!m_initialized || !accountName)
        return;
    if (m_accountActive)
        Logout();
    m_account.Assign(accountName);
    m_accountActive = true;
    if (bytes && blob) {
        // The server's copy is the truth; keep it as the local copy too.
        m_storage->Write(PREF_LOCATION_ACCOUNT, Owner(PREF_LOCATION_ACCOUNT), nullptr, blob, bytes);
        Load(PREF_LOCATION_ACCOUNT, blob, bytes);
    } else {
        LoadFromStorage(PREF_LOCATION_ACCOUNT);
    }
}

void PrContext::OnPrefDataReceived(const void* blob, u32 bytes) {
    if (!m_accountActive)
        return;
    if (bytes > PREF_DATA_MAX_BYTES)
        LogWrite(LOG_ERROR, "Preferences: the server sent %u bytes of account data (at most %u)",
                 bytes, PREF_DATA_MAX_BYTES);
    if (bytes && blob)
        m_storage->Write(PREF_LOCATION_ACCOUNT, Owner(PREF_LOCATION_ACCOUNT), nullptr, blob, bytes);
    Load(PREF_LOCATION_ACCOUNT, blob, blob ? bytes : 0);
}

void PrContext::Connect(const wchar* characterName) {
    ASSERT(characterName);
    if (!m_initialized || !characterName)
        return;
    if (m_characterActive)
        Disconnect();
    m_character.Assign(characterName);
    m_characterActive = true;
    LoadFromStorage(PREF_LOCATION_CHARACTER);
}

void PrContext::Disconnect() {
    if (!m_characterActive)
        return;
    FlushArmed(PREF_LOCATION_CHARACTER);
    m_characterActive = false;
    m_character.Release();
}

void PrContext::Logout() {
    Disconnect();
    if (!m_accountActive)
        return;
    FlushArmed(PREF_LOCATION_ACCOUNT);
    m_accountActive = false;
    m_account.Release();
}

// ---------------------------------------------------------------------------------------------
// Observers and scheduling
// ---------------------------------------------------------------------------------------------
void PrContext::AddNotify(IPrefNotify* notify) {
    ASSERT(notify);
    if (notify && !m_notify.Find(notify).IsValid())
        m_notify.InsertAfter(notify);
}

void PrContext::RemoveNotify(IPrefNotify* notify) {
    m_notify.Remove(notify);
}

bool PrContext::IsActive(EPrefLocation location) const {
    switch (location) {
    case PREF_LOCATION_ACCOUNT:
        return m_accountActive;
    case PREF_LOCATION_CHARACTER:
        return m_characterActive;
    default:
        return m_initialized;
    }
}

bool PrContext::CanWrite(EPrefLocation location) const {
    if (!CheckLocation(location) || !m_initialized || !IsActive(location))
        return false;
    if (location != PREF_LOCATION_LOCAL)
        return true;
    CLockGuard lock(m_postLock);
    return m_eventContext &&
           !(EvtContextGetFlags(m_eventContext) & (EVT_CONTEXT_CLOSING | EVT_CONTEXT_ENDED));
}

bool PrContext::IsSaveArmed(EPrefLocation location) const {
    return location < PREF_LOCATIONS && m_armed[location];
}

void PrContext::ScheduleSave(EPrefLocation location, u32 delayClass) {
    ASSERT(delayClass < PREF_DELAY_CLASSES);
    if (delayClass >= PREF_DELAY_CLASSES)
        delayClass = PREF_DELAY_CLASSES - 1;
    if (!CanWrite(location))
        return;
    m_armed[location] = true;
    m_timers[location]->TimerUpdate(i32(PREF_SAVE_DELAY_MS[delayClass]), true);
}

// Timer thread.
void PrContext::PostSave(EPrefLocation location) {
    CLockGuard lock(m_postLock);
    if (!m_eventContext)
        return;
    const u32 generation = m_generation;
    u8 data[4];
    std::memcpy(data, &generation, sizeof(data));
    EvtPostEx(m_eventContext, PREF_EVENT_CHANNEL, location, data, sizeof(data));
}

void PrContext::OnEvent(const EvtHandlerInfo* info, const void* data) {
    if (info->bytes < EVENT_MESSAGE_HEADER_BYTES + 4 ||
        EvtDataU32(data, 0) != PREF_EVENT_CHANNEL)
        return;
    PrContext* self = s_active;
    const u32 location = EvtDataU32(data, 1);
    if (!self || EvtDataU32(data, 3) != self->m_generation || location >= PREF_LOCATIONS)
        return;
    if (self->m_armed[location])
        self->Save(EPrefLocation(location));
}

void PrContext::OnQuit(const EvtHandlerInfo*, const void*) {
    PrContext* self = s_active;
    if (!self)
        return;
    for (u32 i = 0; i < PREF_LOCATIONS; ++i)
        self->FlushArmed(EPrefLocation(i));
    self->ForgetEventContext();
}

void PrContext::FlushArmed(EPrefLocation location) {
    if (m_armed[location])
        Save(location);
}

void PrContext::ForgetEventContext() {
    CLockGuard lock(m_postLock);
    m_eventContext = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Loading and saving
// ---------------------------------------------------------------------------------------------
void PrContext::LoadFromStorage(EPrefLocation location) {
    TArray<u8> bytes;
    if (!m_storage->Read(location, Owner(location), Character(location), &bytes))
        bytes.Clear();
    Load(location, bytes.Ptr(), bytes.Count());
}

void PrContext::Load(EPrefLocation location, const void* bytes, u32 count) {
    CRelease file = {nullptr};
    if (count) {
        const u32 type = PackFileGetType(count, bytes);
        if (type != PrefLocationFileType(location)) {
            LogWrite(LOG_ERROR, "Preferences: the stored %s data (%u bytes) is not a preference file",
                     LocationName(location), count);
        } else {
            file.file = PackFileCreate(0, count, bytes);
        }
    }
    if (file.file) {
        const PackFilter* table = nullptr;
        u32 rows = 0;
        PrefGetFilterTable(location, &table, &rows);
        file.file->FilterChunks(rows, table, this);
    }
    m_notify.Notify(&IPrefNotify::OnPrefLoad, location, file.file);
    u32 build = 0;
    if (file.file) {
        if (const PackPrefCoreV0* core =
                static_cast<const PackPrefCoreV0*>(file.file->ChunkLock(PREF_TAG_CORE, 0))) {
            build = core->buildId;
            file.file->ChunkUnlock(PREF_TAG_CORE);
        }
    }
    m_notify.Notify(&IPrefNotify::OnPrefReadDone, location, build);
}

void PrContext::Save(EPrefLocation location) {
    m_armed[location] = false;
    if (!m_initialized || !IsActive(location))
        return;
    CRelease file = {PackFileCreateEmpty(PrefLocationFileType(location))};
    const PackPrefCoreV0 core = {ProgramBuildId()};
    file.file->ChunkWrite(PREF_TAG_CORE, 0, PackPrefCoreV0Def, &core);
    TArray<u8> bytes;
    {
        CTempHeap heap(SAVE_HEAP_BLOCK);
        m_notify.Notify(&IPrefNotify::OnPrefSave, location, file.file, &heap);
        file.file->Serialize(&bytes);
    }
    if (location == PREF_LOCATION_ACCOUNT && bytes.Count() > PREF_DATA_MAX_BYTES) {
        LogWrite(LOG_ERROR,
                 "Preferences: account data of %u bytes is over the %u the server keeps; not saved",
                 bytes.Count(), PREF_DATA_MAX_BYTES);
        return;
    }
    if (!m_storage->Write(location, Owner(location), Character(location), bytes.Ptr(),
                          bytes.Count()))
        LogWrite(LOG_ERROR, "Preferences: the %s data could not be stored", LocationName(location));
    if (location == PREF_LOCATION_ACCOUNT)
        m_notify.Notify(&IPrefNotify::OnPrefServerSave, static_cast<const u8*>(bytes.Ptr()),
                        bytes.Count());
}
