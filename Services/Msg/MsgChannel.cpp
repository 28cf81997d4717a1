// Services/Msg/MsgChannel.cpp
// Protocol channels and the registry of channels by key.
//
// The registry is a function-local static, built by whichever module registers first, so the
// modules' static initialisers may run in any order. Its lock guards the channel list and every
// reference count; the tables of a channel are filled under it during start-up and read without
// it afterwards. At exit the registry drops its reference on every channel.
#include "Services/Msg/MsgPrivate.h"

#include "Core/Basics/Assert.h"
#include "Core/Platform/Sync.h"

namespace {

constexpr u32 SEND_TABLE_GROWTH = 32;
constexpr u32 RECV_TABLE_GROWTH = 16;

class CLockScope {
public:
    explicit CLockScope(CCritSect& lock) : m_lock(lock) { m_lock.Enter(); }
    ~CLockScope() { m_lock.Leave(); }
    CLockScope(const CLockScope&) = delete;
    CLockScope& operator=(const CLockScope&) = delete;

private:
    CCritSect& m_lock;
};

// The message list of entry i of a table: the send table's pointers or the receive table's defs.
const MsgFieldDef* DefOf(const MsgFieldDef* const* sendTable, u32 i) {
    return sendTable[i];
}
const MsgFieldDef* DefOf(const MsgRecvDef* recvTable, u32 i) {
    return recvTable[i].defArray;
}

// The checks every message of a table passes before anything is registered, on the sizes the
// message has in the protocol's own layout.
template <class Table>
void ValidateTable(u32 count, const Table* table) {
    for (u32 i = 0; i < count; ++i) {
        const MsgFieldDef* def = DefOf(table, i);
        ASSERT_TEXT(def, "curr->defArray");
        if (!def)
            continue;
        ASSERT_TEXT(def[0].fieldType == MP_MSGID, "curr->defArray[0].fieldType == MP_MSGID");
        const u64 defSize = MsgDefMeasureSize(def, MSG_PROTOCOL_POINTER_BYTES);
        ASSERT_TEXT(defSize <= MSG_MAX_WORD, "defSize <= MAX_WORD");
        const u64 maxSize = MsgDefMeasure(def, MSG_PROTOCOL_POINTER_BYTES, MSG_BOUND_PART);
        ASSERT_TEXT(maxSize <= MSG_MAX_WORD, "maxSize <= MAX_WORD");
        ASSERT_TEXT(maxSize <= MSG_MAX_BUFFER_SIZE, "maxSize <= MSG_MAX_BUFFER_SIZE");
    }
}

// Entries for ids up to the highest id of the table, new ones zero.
template <class Entry, class Table>
void GrowTable(TArray<Entry>* entries, u32 count, const Table* table) {
    u32 highest = 0;
    for (u32 i = 0; i < count; ++i) {
        const MsgFieldDef* def = DefOf(table, i);
        ASSERT_TEXT(def && def[0].fieldType == MP_MSGID, "src[i].defArray[0].fieldType == MP_MSGID");
        if (!def || def[0].fieldType != MP_MSGID)
            continue;
        ASSERT_TEXT(def[0].param <= MSG_MAX_WORD, "src[i].defArray[0].param <= MAX_WORD");
        if (def[0].param <= MSG_MAX_WORD && def[0].param > highest)
            highest = def[0].param;
    }
    if (highest + 1 > entries->Count())
        entries->SetCountZeroed(highest + 1);
}

}  // namespace

// =============================================================================================
// Registry
// =============================================================================================
struct MsgChannelRegistry {
    CCritSect lock;
    TList<CMsgChannel> channels{LIST_LINK_OFFSET(CMsgChannel, m_link)};

    ~MsgChannelRegistry() { RemoveAll(); }

    static MsgChannelRegistry& Get() {
        static MsgChannelRegistry s_registry;
        return s_registry;
    }

    void RemoveAll() {
        CLockScope scope(lock);
        while (CMsgChannel* channel = channels.Head()) {
            channels.Unlink(channel);
            ReleaseLocked(channel);
        }
    }

    CMsgChannel* FindLocked(u32 key0, u32 key1) const {
        for (CMsgChannel* channel : channels) {
            if (channel->m_key0 == key0 && channel->m_key1 == key1)
                return channel;
        }
        return nullptr;
    }

    CMsgChannel* Acquire(u32 key0, u32 key1, u32* largestRecvBound) {
        CLockScope scope(lock);
        CMsgChannel* channel = FindLocked(key0, key1);
        if (channel)
            ++channel->m_refCount;
        if (largestRecvBound)
            *largestRecvBound = channel ? channel->m_largestRecvBound : 0;
        return channel;
    }

    static void ReleaseLocked(CMsgChannel* channel) {
        ASSERT(channel->m_refCount);
        if (channel->m_refCount && !--channel->m_refCount)
            delete channel;
    }

    void Register(u32 key0, u32 key1, u32 sendCount, const MsgFieldDef* const* sendTable,
                  u32 recvCount, const MsgRecvDef* recvTable, u32 moduleId, u32 dispatchType) {
        ValidateTable(sendCount, sendTable);
        ValidateTable(recvCount, recvTable);

        CLockScope scope(lock);
        CMsgChannel* channel = FindLocked(key0, key1);
        if (!channel) {
            channel = new CMsgChannel(key0, key1);
            channels.LinkTail(channel);
            channel->m_refCount = 1;  // the registry's
        }
        // Modules register before any connection uses the channel.
        ASSERT_TEXT(channel->GetRefCount() == 1, "channel->GetRefCount() == 1");

        if (sendCount) {
            GrowTable(&channel->m_sendTable, sendCount, sendTable);
            for (u32 i = 0; i < sendCount; ++i) {
                const MsgFieldDef* def = sendTable[i];
                ASSERT_TEXT(def && def[0].fieldType == MP_MSGID,
                            "ptr->defArray[0].fieldType == MP_MSGID");
                if (!def || def[0].fieldType != MP_MSGID || def[0].param > MSG_MAX_WORD)
                    continue;
                MsgChannelSendEntry* target = &channel->m_sendTable[def[0].param];
                ASSERT_TEXT(!target->defArray, "!target->defArray");
                if (target->defArray)
                    continue;
                *target = MsgChannelSendEntry{moduleId, def};
                MsgDefArrayCacheSizes(def);
            }
        }

        if (recvCount) {
            GrowTable(&channel->m_recvTable, recvCount, recvTable);
            for (u32 i = 0; i < recvCount; ++i) {
                const MsgRecvDef* ptr = &recvTable[i];
                const MsgFieldDef* def = ptr->defArray;
                ASSERT_TEXT(ptr->dispatch, "ptr->dispatch");
                ASSERT_TEXT(def && def[0].fieldType == MP_MSGID,
                            "ptr->defArray[0].fieldType == MP_MSGID");
                if (!ptr->dispatch || !def || def[0].fieldType != MP_MSGID ||
                    def[0].param > MSG_MAX_WORD)
                    continue;
                MsgChannelRecvEntry* target = &channel->m_recvTable[def[0].param];
                ASSERT_TEXT(!target->defArray, "!target->defArray");
                if (target->defArray)
                    continue;
                *target = MsgChannelRecvEntry{moduleId, def, dispatchType, ptr->dispatch};
                MsgDefArrayCacheSizes(def);
                // The partial-message ring of a connection holds the longest wire form.
                const u32 wireBound = MsgCacheLoad(&def[0].wireBound);
                if (wireBound > channel->m_largestRecvBound)
                    channel->m_largestRecvBound = wireBound;
                ASSERT_TEXT(MsgDefMeasure(def, MSG_PROTOCOL_POINTER_BYTES, MSG_BOUND_PART) <=
                                MSG_MAX_BUFFER_SIZE,
                            "target->defArray[0].maxSize <= MSG_MAX_BUFFER_SIZE");
            }
        }
    }
};

// =============================================================================================
// CMsgChannel
// =============================================================================================
CMsgChannel::CMsgChannel(u32 key0, u32 key1)
    : m_key0(key0), m_key1(key1), m_sendTable(SEND_TABLE_GROWTH), m_recvTable(RECV_TABLE_GROWTH) {}

CMsgChannel::~CMsgChannel() {
    ASSERT(!m_refCount);
}

const MsgChannelRecvEntry* CMsgChannel::FindRecvDef(u32 id) const {
    if (id >= m_recvTable.Count() || !m_recvTable[id].defArray)
        return nullptr;
    return &m_recvTable[id];
}

const MsgChannelSendEntry* CMsgChannel::FindSendDef(u32 id) const {
    if (id >= m_sendTable.Count() || !m_sendTable[id].defArray)
        return nullptr;
    return &m_sendTable[id];
}

// =============================================================================================
// Registration and lookup
// =============================================================================================
void MsgRegisterProtocol(u32 key0, u32 key1, u32 sendCount, const MsgFieldDef* const* sendTable,
                         u32 recvCount, const MsgRecvDef* recvTable, u32 moduleId) {
    MsgChannelRegistry::Get().Register(key0, key1, sendCount, sendTable, recvCount, recvTable,
                                       moduleId, MSG_DISPATCH_STANDARD);
}

void MsgRegisterProtocolRaw(u32 key0, u32 key1, u32 sendCount, const MsgFieldDef* const* sendTable,
                            u32 recvCount, const MsgRecvDef* recvTable, u32 moduleId) {
    MsgChannelRegistry::Get().Register(key0, key1, sendCount, sendTable, recvCount, recvTable,
                                       moduleId, MSG_DISPATCH_RAW);
}

void MsgRegisterRecvProtocol(u32 key0, u32 key1, u32 recvCount, const MsgRecvDef* recvTable,
                             u32 moduleId) {
    MsgChannelRegistry::Get().Register(key0, key1, 0, nullptr, recvCount, recvTable, moduleId,
                                       MSG_DISPATCH_STANDARD);
}

void MsgRegisterRecvProtocolRaw(u32 key0, u32 key1, u32 recvCount, const MsgRecvDef* recvTable,
                                u32 moduleId) {
    MsgChannelRegistry::Get().Register(key0, key1, 0, nullptr, recvCount, recvTable, moduleId,
                                       MSG_DISPATCH_RAW);
}

void MsgChannelUnregister(u32 key0, u32 key1) {
    MsgChannelRegistry& registry = MsgChannelRegistry::Get();
    CLockScope scope(registry.lock);
    if (CMsgChannel* channel = registry.FindLocked(key0, key1)) {
        registry.channels.Unlink(channel);
        MsgChannelRegistry::ReleaseLocked(channel);
    }
}

CMsgChannel* MsgChannelAcquire(u32 key0, u32 key1, u32* largestRecvBound) {
    return MsgChannelRegistry::Get().Acquire(key0, key1, largestRecvBound);
}

void MsgChannelRelease(CMsgChannel* channel) {
    ASSERT(channel);
    if (!channel)
        return;
    MsgChannelRegistry& registry = MsgChannelRegistry::Get();
    CLockScope scope(registry.lock);
    ASSERT_TEXT(channel->GetRefCount(), "m_refCount");
    if (channel->GetRefCount())
        MsgChannelRegistry::ReleaseLocked(channel);
}

void MsgChannelResetAll() {
    MsgChannelRegistry::Get().RemoveAll();
}
