// Game/Content/ContentContext.cpp
// Sections: set building (index, records, keys) - reference resolution - the context - loading
// and observers - lookups - the property slot.
#include "Game/Content/Content.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Basics/Str.h"
#include "Core/Collections/Dictionary.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Prop.h"
#include "Core/Platform/Thread.h"
#include "Services/Asset/Asset.h"
#include "Services/Packfile/PackFile.h"

#include <cstring>
#include <mutex>

namespace Content {

PACK_DEF(ContentIndexEntry, 40, PACK_FIELD(PACK_TYPE_BYTE16, guid), PACK_FIELD(PACK_TYPE_DWORD, type),
         PACK_FIELD(PACK_TYPE_DWORD, dataId), PACK_FIELD(PACK_TYPE_DWORD, key),
         PACK_FIELD(PACK_TYPE_DWORD, nameHash), PACK_FIELD(PACK_TYPE_WSTRING, name),
         PACK_FIELD(PACK_TYPE_DWORD, recordIndex));
PACK_DEF(ContentIndex, 8, PACK_FIELD_SUB(PACK_TYPE_ARRAY, entries, ContentIndexEntryDef));
const PackFieldDef* const ContentIndexEntryDefPtr = ContentIndexEntryDef;
const PackFieldDef* const ContentIndexDefPtr = ContentIndexDef;

u32 ContentChunkFourCC(u32 type) {
    ASSERT_TEXT(type < CONTENT_TYPES, "type < CONTENT_TYPES");
    return u32('C') | u32('0' + type / 100 % 10) << 8 | u32('0' + type / 10 % 10) << 16 |
           u32('0' + type % 10) << 24;
}

namespace {

constexpr u32 CIDX = PackFourCC("CIDX");

struct GuidKey {
    u8 b[16];
    u32 GetHash() const { return HashGuid(b); }
    bool operator==(const GuidKey& o) const { return memcmp(b, o.b, 16) == 0; }
};

bool GuidIsNull(const u8* g) {
    for (u32 i = 0; i < 16; ++i)
        if (g[i])
            return false;
    return true;
}

void GuidText(const u8* g, char out[33]) {
    static const char digits[] = "0123456789abcdef";
    for (u32 i = 0; i < 16; ++i) {
        out[2 * i] = digits[g[i] >> 4];
        out[2 * i + 1] = digits[g[i] & 15];
    }
    out[32] = 0;
}

// Calls visit(ContentRef*) for every content reference inside a memory record.
template <class F>
void VisitRefs(const PackFieldDef* def, const u8* mem, u32 depth, F& visit);

template <class F>
void VisitElem(const PackFieldDef* sub, const u8* mem, u32 depth, F& visit) {
    if (sub == ContentRefDef.fields)
        visit(reinterpret_cast<ContentRef*>(const_cast<u8*>(mem)));
    else
        VisitRefs(sub, mem, depth, visit);
}

template <class F>
void VisitRefs(const PackFieldDef* def, const u8* mem, u32 depth, F& visit) {
    if (depth > PACK_MAX_DEPTH)
        return;
    const u32 n = def->fieldCount;
    for (u32 i = 0; i < n; ++i) {
        const PackFieldDef& f = def[i];
        const u8* p = mem + f.memOffset;
        switch (f.type & PACK_TYPE_MASK) {
        case PACK_TYPE_INLINE:
            VisitElem(f.sub, p, depth, visit);
            break;
        case PACK_TYPE_FIXED_ARRAY:
            if (!(PackDefEnd(f.sub)->defFlags & PACK_DEF_SAME_LAYOUT))
                for (u32 k = 0; k < f.param; ++k)
                    VisitElem(f.sub, p + k * PackDefMemSize(f.sub), depth, visit);
            break;
        case PACK_TYPE_ARRAY: {
            const auto* a = reinterpret_cast<const TPackArray<u8>*>(p);
            if (a->data && !(PackDefEnd(f.sub)->defFlags & PACK_DEF_SAME_LAYOUT))
                for (u32 k = 0; k < a->count; ++k)
                    VisitElem(f.sub, a->data + size_t(k) * PackDefMemSize(f.sub), depth, visit);
            break;
        }
        case PACK_TYPE_PTR: {
            const u8* target = *reinterpret_cast<const u8* const*>(p);
            if (target)
                VisitElem(f.sub, target, depth + 1, visit);
            break;
        }
        case PACK_TYPE_PTR_ARRAY: {
            const auto* a = reinterpret_cast<const TPackArray<const u8*>*>(p);
            for (u32 k = 0; a->data && k < a->count; ++k)
                if (a->data[k])
                    VisitElem(f.sub, a->data[k], depth + 1, visit);
            break;
        }
        default:
            break;
        }
    }
}

// Ids of one type are dense: they keep neighbouring slots (few cache lines per run of ids) while
// the type moves each type's run elsewhere in the table.
struct KeyTraits {
    static u32 Hash(u32 k) { return (k & CONTENT_KEY_ID_MASK) + (k >> CONTENT_KEY_ID_BITS) * 0x9E3779B1u; }
    // Name keys: (type, name hash), already well mixed.
    static u32 Hash(u64 k) { return u32(k) ^ u32(k >> 32) * 0x9E3779B1u; }
    static bool Equal(u32 a, u32 b) { return a == b; }
    static bool Equal(u64 a, u64 b) { return a == b; }
};

struct DataSet {
    CPackFile* pack = nullptr;
    TArray<u32> locked;  // chunks holding a read lock
    TArray<const ContentObject*> byType[CONTENT_TYPES];
    TArray<const ContentObject*> all;
    TDictionary<GuidKey, const ContentObject*> byGuid;
    TDictionary<u32, const ContentObject*, KeyTraits> byId;
    TDictionary<u32, const ContentObject*, KeyTraits> byKey;
    TDictionary<u64, const ContentObject*, KeyTraits> byName;
    bool loaded = false;

    ~DataSet() { Clear(); }
    void Clear() {
        if (pack) {
            for (u32 fourCC : locked)
                pack->ChunkUnlock(fourCC);
            pack->Release();
            pack = nullptr;
        }
        locked.Clear();
        for (auto& list : byType)
            list.Clear();
        all.Clear();
        byGuid.Clear();
        byId.Clear();
        byKey.Clear();
        byName.Clear();
        loaded = false;
    }
};

// Names compare as their hash sees them: a-z without case, dots skipped.
bool SameName(const wchar* a, const wchar* b) {
    if (!a || !b)
        return a == b;
    for (;;) {
        while (*a == u'.')
            ++a;
        while (*b == u'.')
            ++b;
        wchar ca = *a >= u'A' && *a <= u'Z' ? wchar(*a + 32) : *a;
        wchar cb = *b >= u'A' && *b <= u'Z' ? wchar(*b + 32) : *b;
        if (ca != cb)
            return false;
        if (!ca)
            return true;
        ++a;
        ++b;
    }
}

u64 NameKey(u32 type, u32 hash) {
    return u64(type) << 32 | hash;
}

// Fills a set from a content pack file; false (logged) when the set is unusable.
bool BuildSet(DataSet* set, CPackFile* pack) {
    // The chunks are unpacked with the registered layouts.
    ContentRegisterDefinitions();
    if (pack->GetType() != CONTENT_FILE_TYPE) {
        LogWrite(LOG_ERROR, "Content: the file is not a content set");
        return false;
    }
    set->pack = pack;
    pack->AddRef();
    const auto* index = static_cast<const ContentIndex*>(pack->ChunkLock(CIDX, 0));
    if (!index) {
        LogWrite(LOG_ERROR, "Content: the content set has no usable index");
        return false;
    }
    set->locked.Add(CIDX);
    struct Chunk {
        bool tried = false;
        const TPackArray<u8>* root = nullptr;
    };
    TArray<Chunk> chunks;
    chunks.SetCountZeroed(CONTENT_TYPES);
    // Arrays grow by a fixed step: reserve what the index announces.
    TArray<u32> perType;
    perType.SetCountZeroed(CONTENT_TYPES);
    for (u32 i = 0; i < index->entries.count; ++i)
        if (index->entries.data[i].type < CONTENT_TYPES)
            ++perType[index->entries.data[i].type];
    for (u32 t = 0; t < CONTENT_TYPES; ++t)
        if (perType[t])
            set->byType[t].Reserve(perType[t]);
    set->all.Reserve(index->entries.count);
    u32 dropped = 0;
    for (u32 i = 0; i < index->entries.count; ++i) {
        const ContentIndexEntry& e = index->entries.data[i];
        const PackFieldDef* def = e.type < CONTENT_TYPES ? ContentTypeGetDef(e.type) : nullptr;
        if (!def) {
            LogWrite(LOG_ERROR, "Content: object %u has the unknown type %u", i, e.type);
            ++dropped;
            continue;
        }
        Chunk& chunk = chunks[e.type];
        if (!chunk.tried) {
            chunk.tried = true;
            const u32 fourCC = ContentChunkFourCC(e.type);
            chunk.root = static_cast<const TPackArray<u8>*>(pack->ChunkLock(fourCC, 0));
            if (chunk.root)
                set->locked.Add(fourCC);
        }
        if (!chunk.root || e.recordIndex >= chunk.root->count) {
            LogWrite(LOG_ERROR, "Content: object %u (type %u) has no record %u", i, e.type,
                     e.recordIndex);
            ++dropped;
            continue;
        }
        const auto* obj = reinterpret_cast<const ContentObject*>(
            chunk.root->data + size_t(e.recordIndex) * PackDefMemSize(def));
        const u32 hash = e.name ? StrHashIgnoreDots(e.name, 1) : 0;
        const bool sameName = (!e.name && !obj->name) ||
                              (e.name && obj->name && StrCmp(e.name, obj->name) == 0);
        if (memcmp(obj->guid, e.guid, 16) || obj->type != e.type || obj->dataId != e.dataId ||
            obj->key != e.key || !sameName || hash != e.nameHash) {
            LogWrite(LOG_ERROR, "Content: object %u (type %u, id %u) disagrees with its record", i,
                     e.type, e.dataId);
            ++dropped;
            continue;
        }
        GuidKey guid;
        memcpy(guid.b, e.guid, 16);
        const u32 idKey = ContentMakeKey(e.type, e.dataId);
        const u32 keyKey = ContentMakeKey(e.type, e.key);
        if (set->byGuid.Find(guid) || set->byId.Find(idKey) || (e.key && set->byKey.Find(keyKey))) {
            LogWrite(LOG_ERROR,
                     "Content: object %u (type %u, id %u, key %u) repeats the id or key of an "
                     "earlier one; refused",
                     i, e.type, e.dataId, e.key);
            ++dropped;
            continue;
        }
        set->byGuid.Add(guid, obj);
        set->byId.Add(idKey, obj);
        if (e.key)
            set->byKey.Add(keyKey, obj);
        if (e.name) {
            bool added = false;
            const ContentObject*& slot = set->byName.AddOrGet(NameKey(e.type, hash), &added);
            if (added)
                slot = obj;
        }
        set->byType[e.type].Add(obj);
        set->all.Add(obj);
    }
    if (dropped)
        LogWrite(LOG_ERROR, "Content: %u of %u objects dropped", dropped, index->entries.count);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
struct CContext::Impl {
    DataSet sets[CONTENT_SETS];
    CAssetHandle* pending[CONTENT_SETS] = {};
    TArray<IContentObserver*> observers;

    const ContentObject* FindGuid(const u8* g, u32 lastSet) const {
        GuidKey key;
        memcpy(key.b, g, 16);
        for (u32 s = 0; s <= lastSet; ++s)
            if (const ContentObject* const* o = sets[s].byGuid.Find(key))
                return *o;
        return nullptr;
    }

    // References of a set's records name objects of that set or of earlier ones, so unloading a
    // later set never leaves an earlier one pointing into freed memory.
    void Resolve(u32 s) {
        u32 missing = 0;
        auto visit = [&](ContentRef* ref) {
            if (GuidIsNull(ref->guid)) {
                ref->object = nullptr;
                return;
            }
            ref->object = FindGuid(ref->guid, s);
            if (!ref->object) {
                char text[33];
                GuidText(ref->guid, text);
                LogWrite(LOG_ERROR, "Content: reference to %s not found", text);
                ++missing;
            }
        };
        for (const ContentObject* obj : sets[s].all)
            VisitRefs(ContentTypeGetDef(obj->type), reinterpret_cast<const u8*>(obj), 0, visit);
    }

    void Notify(u32 s, bool reloaded) {
        TArray<IContentObserver*> list(observers);
        for (IContentObserver* o : list) {
            if (s == CONTENT_SET_COMMON)
                o->OnCommonContentLoaded();
            else if (reloaded)
                o->OnContentReloaded();
            else
                o->OnContentLoaded();
        }
    }
};

CContext::CContext() : m_impl(new Impl) {}

CContext::~CContext() {
    for (CAssetHandle*& h : m_impl->pending)
        if (h) {
            h->CancelOrWait();
            h->Release();
        }
    delete m_impl;
}

void CContext::LoadSet(u32 set, u32 fileId) {
    ASSERT_THREAD_ROLE(THREAD_ROLE_CLIENT_CONTEXT);
    ASSERT(set < CONTENT_SETS);
    if (set >= CONTENT_SETS)
        return;
    if (CAssetHandle* old = m_impl->pending[set]) {
        old->CancelOrWait();
        old->Release();
        m_impl->pending[set] = nullptr;
    }
    m_impl->pending[set] = AssetLoadPackFile(fileId, PACKFILE_FLAG_READ_ONLY);
    if (!m_impl->pending[set]) {
        LogWrite(LOG_ERROR, "Content: content set 0x%x of data set %u cannot be read", fileId, set);
        UnloadSet(set);
    }
}

bool CContext::Poll() {
    ASSERT_THREAD_ROLE(THREAD_ROLE_CLIENT_CONTEXT);
    bool busy = false;
    for (u32 s = 0; s < CONTENT_SETS; ++s) {
        CAssetHandle* h = m_impl->pending[s];
        if (!h)
            continue;
        if (!h->IsReady()) {
            busy = true;
            continue;
        }
        m_impl->pending[s] = nullptr;
        CPackFile* pack = h->HasFailed() ? nullptr : h->GetPackFile();
        if (pack) {
            LoadSetFromPack(s, pack);
        } else {
            LogWrite(LOG_ERROR, "Content: reading the content set of data set %u failed", s);
            UnloadSet(s);
        }
        h->Release();
    }
    return busy;
}

bool CContext::LoadSetFromPack(u32 set, CPackFile* pack) {
    ASSERT_THREAD_ROLE(THREAD_ROLE_CLIENT_CONTEXT);
    ASSERT(set < CONTENT_SETS);
    ASSERT(pack);
    if (set >= CONTENT_SETS || !pack)
        return false;
    const bool wasLoaded = m_impl->sets[set].loaded;
    m_impl->sets[set].Clear();
    if (!BuildSet(&m_impl->sets[set], pack)) {
        m_impl->sets[set].Clear();
        // Later sets may have pointed into this one.
        for (u32 s = set + 1; s < CONTENT_SETS; ++s)
            if (m_impl->sets[s].pack)
                m_impl->Resolve(s);
        return false;
    }
    for (u32 s = set; s < CONTENT_SETS; ++s)
        if (m_impl->sets[s].pack)
            m_impl->Resolve(s);
    m_impl->sets[set].loaded = true;
    m_impl->Notify(set, wasLoaded);
    return true;
}

void CContext::UnloadSet(u32 set) {
    ASSERT_THREAD_ROLE(THREAD_ROLE_CLIENT_CONTEXT);
    ASSERT(set < CONTENT_SETS);
    if (set >= CONTENT_SETS)
        return;
    m_impl->sets[set].Clear();
    for (u32 s = set + 1; s < CONTENT_SETS; ++s)
        if (m_impl->sets[s].pack)
            m_impl->Resolve(s);
}

bool CContext::IsSetLoaded(u32 set) const {
    return set < CONTENT_SETS && m_impl->sets[set].loaded;
}

void CContext::AddObserver(IContentObserver* observer) {
    ASSERT(observer);
    if (observer && !m_impl->observers.Contains(observer))
        m_impl->observers.Add(observer);
}

void CContext::RemoveObserver(IContentObserver* observer) {
    for (u32 i = 0; i < m_impl->observers.Count(); ++i)
        if (m_impl->observers[i] == observer) {
            m_impl->observers.DeleteOrdered(i);
            return;
        }
}

// ---------------------------------------------------------------------------------------------
#define CONTENT_CHECK_TYPE(type, result)                        \
    do {                                                        \
        ASSERT_TEXT(type < CONTENT_TYPES, "type < CONTENT_TYPES"); \
        if (type >= CONTENT_TYPES)                              \
            return result;                                      \
    } while (0)

u32 CContext::Count(u32 type) const {
    CONTENT_CHECK_TYPE(type, 0);
    u32 n = 0;
    for (const DataSet& s : m_impl->sets)
        n += s.byType[type].Count();
    return n;
}

const void* CContext::GetNextObject(u32 type, u32* cursor) const {
    ASSERT(cursor);
    CONTENT_CHECK_TYPE(type, nullptr);
    if (!cursor)
        return nullptr;
    u32 set = *cursor >> 31;
    u32 index = *cursor & ~CONTENT_CURSOR_SET;
    for (; set < CONTENT_SETS; ++set, index = 0) {
        const auto& list = m_impl->sets[set].byType[type];
        if (index < list.Count()) {
            *cursor = (set ? CONTENT_CURSOR_SET : 0) | (index + 1);
            return list[index];
        }
    }
    *cursor = CONTENT_CURSOR_SET | m_impl->sets[CONTENT_SETS - 1].byType[type].Count();
    return nullptr;
}

const void* CContext::GetNextObjectReferring(u32 type, const void* target, u32* cursor) const {
    CONTENT_CHECK_TYPE(type, nullptr);
    const PackFieldDef* def = ContentTypeGetDef(type);
    while (const void* obj = GetNextObject(type, cursor)) {
        bool found = false;
        auto visit = [&](ContentRef* ref) { found = found || (target && ref->object == target); };
        if (def)
            VisitRefs(def, static_cast<const u8*>(obj), 0, visit);
        if (found)
            return obj;
    }
    return nullptr;
}

const void* CContext::GetObjectByName(u32 type, const wchar* name, u32 hash) const {
    CONTENT_CHECK_TYPE(type, nullptr);
    for (const DataSet& s : m_impl->sets) {
        const ContentObject* const* o = s.byName.Find(NameKey(type, hash));
        if (o && (!name || SameName((*o)->name, name)))
            return *o;
    }
    return nullptr;
}

const void* CContext::GetObjectByName(u32 type, const wchar* name) const {
    return name ? GetObjectByName(type, name, StrHashIgnoreDots(name, 1)) : nullptr;
}

const void* CContext::GetObjectById(const u8* guid) const {
    if (!guid)
        return nullptr;
    return m_impl->FindGuid(guid, CONTENT_SETS - 1);
}

const void* CContext::GetObjectByTypeAndIndex(u32 type, u32 id) const {
    CONTENT_CHECK_TYPE(type, nullptr);
    for (const DataSet& s : m_impl->sets)
        if (const ContentObject* const* o = s.byId.Find(ContentMakeKey(type, id)))
            return *o;
    return nullptr;
}

const void* CContext::GetObjectByKey(u32 type, u32 key) const {
    CONTENT_CHECK_TYPE(type, nullptr);
    for (const DataSet& s : m_impl->sets)
        if (const ContentObject* const* o = s.byKey.Find(ContentMakeKey(type, key)))
            return *o;
    return nullptr;
}

#define CONTENT_GETTER(Ret, Name, type)                                    \
    const Ret* CContext::Name(u32 id) const {                              \
        return static_cast<const Ret*>(GetObjectByTypeAndIndex(type, id)); \
    }
#define CONTENT_KEY_GETTER(Ret, Name, type)                        \
    const Ret* CContext::Name(u32 key) const {                     \
        return static_cast<const Ret*>(GetObjectByKey(type, key)); \
    }
#define CONTENT_SINGLE(Ret, Name, type)                        \
    const Ret* CContext::Name() const {                        \
        u32 cursor = 0;                                        \
        return static_cast<const Ret*>(GetNextObject(type, &cursor)); \
    }

CONTENT_GETTER(AchievementDef, GetAchievementDef, CONTENT_TYPE_ACHIEVEMENT)
CONTENT_GETTER(AchievementCategoryDef, GetAchievementCategoryDef, CONTENT_TYPE_ACHIEVEMENT_CATEGORY)
CONTENT_GETTER(DyeDef, GetDyeDef, CONTENT_TYPE_DYE)
CONTENT_GETTER(HintDef, GetHintDef, CONTENT_TYPE_HINT)
CONTENT_GETTER(ContentItemDef, GetItemDef, CONTENT_TYPE_ITEM_DEF)
CONTENT_GETTER(MapDef, GetMapDef, CONTENT_TYPE_MAP)
CONTENT_GETTER(ContentSkillDef, GetSkillDef, CONTENT_TYPE_SKILL)
CONTENT_GETTER(ContentSkinDef, GetSkinDef, CONTENT_TYPE_SKIN)
CONTENT_GETTER(ContentSpeciesDef, GetSpeciesDef, CONTENT_TYPE_SPECIES)
CONTENT_GETTER(ContentTraitDef, GetTraitDef, CONTENT_TYPE_TRAIT)
CONTENT_GETTER(CurrencyDef, GetCurrencyDef, CONTENT_TYPE_CURRENCY)
CONTENT_GETTER(StorylineDef, GetStorylineDef, CONTENT_TYPE_STORYLINE)
CONTENT_GETTER(QuestDef, GetQuestDef, CONTENT_TYPE_QUEST)
CONTENT_GETTER(ProfessionDef, GetProfessionDef, CONTENT_TYPE_PROFESSION)
CONTENT_GETTER(NamedDef, GetTitleDef, CONTENT_TYPE_TITLE)
CONTENT_GETTER(NamedDef, GetInstanceEntryDef, CONTENT_TYPE_INSTANCE_ENTRY)
CONTENT_GETTER(NamedDef, GetMailDef, CONTENT_TYPE_MAIL)
CONTENT_GETTER(CollectionDef, GetCollectionDef, CONTENT_TYPE_COLLECTION)
CONTENT_GETTER(NamedDef, GetCinematicDef, CONTENT_TYPE_CINEMATIC)
CONTENT_GETTER(NamedDef, GetLimitedCinematicDef, CONTENT_TYPE_LIMITED_CINEMATIC)
CONTENT_GETTER(NamedDef, GetMarkerDef, CONTENT_TYPE_MARKER)
CONTENT_GETTER(NamedDef, GetPointOfInterestDef, CONTENT_TYPE_POINT_OF_INTEREST)
CONTENT_GETTER(NamedDef, GetDirectiveListDef, CONTENT_TYPE_DIRECTIVE_LIST)
CONTENT_GETTER(NamedDef, GetTaskSubRegionDef, CONTENT_TYPE_TASK_SUB_REGION)
CONTENT_GETTER(WvwObjectiveDef, GetObjectiveDef, CONTENT_TYPE_WVW_OBJECTIVE)
CONTENT_KEY_GETTER(EffectDef, GetEffectDef, CONTENT_TYPE_EFFECT)
CONTENT_KEY_GETTER(TeamDef, GetTeamDef, CONTENT_TYPE_TEAM)
CONTENT_KEY_GETTER(ScoreDef, GetScoreDef, CONTENT_TYPE_SCORE)
CONTENT_SINGLE(PvpDef, GetPvpDef, CONTENT_TYPE_PVP)
CONTENT_SINGLE(WvwDef, GetWvwDef, CONTENT_TYPE_WVW)
CONTENT_SINGLE(NamedDef, GetContentDirectionDef, CONTENT_TYPE_CONTENT_DIRECTION)
CONTENT_SINGLE(NamedDef, GetMadLibDef, CONTENT_TYPE_MAD_LIB)

u32 CContext::GetMapType(u32 mapId) const {
    const MapDef* map = GetMapDef(mapId);
    return map ? map->mapType : MAP_TYPES;
}

u32 CnDataGetType(const void* dataItem) {
    return dataItem ? static_cast<const ContentObject*>(dataItem)->type : MAP_TYPES;
}

// ---------------------------------------------------------------------------------------------
namespace {

void* ContentContextCreate() {
    return new CContext;
}
void ContentContextDestroy(void* context) {
    delete static_cast<CContext*>(context);
}

}  // namespace

CContext* CnContextGet() {
    static std::once_flag once;
    std::call_once(once, [] {
        PropRegisterCreate(PROP_SLOT_CONTENT_DB, ContentContextCreate);
        PropRegisterDestroy(PROP_SLOT_CONTENT_DB, ContentContextDestroy);
    });
    auto* context = static_cast<CContext*>(PropGet(PROP_SLOT_CONTENT_DB));
    if (!context) {
        context = new CContext;
        PropSet(PROP_SLOT_CONTENT_DB, context);
    }
    return context;
}

}  // namespace Content
