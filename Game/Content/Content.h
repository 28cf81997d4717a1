// Game/Content/Content.h
// The content database: records of the game's content looked up by 128-bit id, by (type, data
// id), by (type, key), by (type, name) and enumerated by type; the configuration values built on
// it; the content collections (count tables per collection and item).
//
// Two data sets: 0 the common content, 1 the current map's content item. Lookups try set 0, then
// set 1; the first hit wins. A set is a "CNTS" pack file: chunk "CIDX" v0 lists every object
// (ContentIndexEntry), chunk "C%03u" v0 holds the records of one type (ContentRecords.h). Content
// references are resolved once the whole set is in; a missing target leaves null and a log line.
//
// Threads: the context is a client-context-thread object (property slot 24). Loading reads the
// archive file on the asset workers; the set is built and swapped in by Poll, which the owner calls
// once a frame on the client context thread; the observers run there, in the order they were
// added.
//
// Failures: a set's bytes never assert. A bad set leaves its loaded test false and says why in the
// log; a record that disagrees with its index entry, or whose key aliases an earlier one, is
// dropped with a log line. Asking for a type at or above CONTENT_TYPES asserts
// "type < CONTENT_TYPES".
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Game/Content/ContentRecords.h"

class CPackFile;

namespace Content {

constexpr u32 CONTENT_FILE_TYPE = 0x53544E43;  // "CNTS"
constexpr u32 CONTENT_SETS = 2;
constexpr u32 CONTENT_SET_COMMON = 0;
constexpr u32 CONTENT_SET_MAP = 1;
constexpr u32 CONTENT_KEY_ID_BITS = 22;
constexpr u32 CONTENT_KEY_ID_MASK = 0x3FFFFF;
constexpr u32 CONTENT_CURSOR_SET = 0x80000000u;

// The key of both key maps.
constexpr u32 ContentMakeKey(u32 type, u32 id) {
    return (id & CONTENT_KEY_ID_MASK) | (type << CONTENT_KEY_ID_BITS);
}
// The chunk of a type's records: "C" and three decimal digits.
u32 ContentChunkFourCC(u32 type);

// One entry of the "CIDX" chunk.
struct ContentIndexEntry {
    u8 guid[16];
    u32 type;
    u32 dataId;
    u32 key;
    u32 nameHash;  // StrHashIgnoreDots(name, 1), 0 without a name
    const wchar* name;
    u32 recordIndex;  // in the type's chunk
};
struct ContentIndex {
    TPackArray<ContentIndexEntry> entries;
};
extern const PackFieldDef* const ContentIndexEntryDefPtr;
extern const PackFieldDef* const ContentIndexDefPtr;

// The game view's content hooks.
class IContentObserver {
public:
    virtual void OnCommonContentLoaded() {}
    virtual void OnContentLoaded() {}    // the map's content set is in
    virtual void OnContentReloaded() {}  // it replaced one that was in
protected:
    ~IContentObserver() = default;
};

class CContext {
public:
    CContext();
    ~CContext();
    CContext(const CContext&) = delete;
    CContext& operator=(const CContext&) = delete;

    // ---- Sets ----
    // Reads the archive file asynchronously; Poll swaps it in. A load already under way for the
    // set is cancelled. Asserts "set < CONTENT_SETS".
    void LoadSet(u32 set, u32 fileId);
    // Builds the set from a pack file at once (the pack file gains a reference). False (logged)
    // when it is not a usable content set; the set is then empty and its loaded test false.
    bool LoadSetFromPack(u32 set, CPackFile* pack);
    void UnloadSet(u32 set);
    // Swaps in sets whose reads have ended; true while a read is still under way.
    bool Poll();
    bool IsSetLoaded(u32 set) const;
    bool IsCommonContentLoaded() const { return IsSetLoaded(CONTENT_SET_COMMON); }
    bool IsMapContentLoaded() const { return IsSetLoaded(CONTENT_SET_MAP); }
    bool commonContentLoaded() const { return IsCommonContentLoaded(); }
    bool mapContentLoaded() const { return IsMapContentLoaded(); }

    // No duplicates; observers are told in the order they were added.
    void AddObserver(IContentObserver* observer);
    void RemoveObserver(IContentObserver* observer);

    // ---- Lookups (null when unknown) ----
    u32 Count(u32 type) const;
    u32 GetObjectCount(u32 type) const { return Count(type); }
    // Cursor: bit 31 the set, the low 31 bits the next index; start at 0.
    const void* GetNextObject(u32 type, u32* cursor) const;
    const void* GetNextObjectOfType(u32 type, u32* cursor) const { return GetNextObject(type, cursor); }
    const void* EnumObjects(u32 type, u32* cursor) const { return GetNextObject(type, cursor); }
    // The next object of a type one of whose content references names target.
    const void* GetNextObjectReferring(u32 type, const void* target, u32* cursor) const;
    // By name: the hash is StrHashIgnoreDots(name, 1); the name, when given, is compared too.
    const void* GetObjectByName(u32 type, const wchar* name, u32 hash) const;
    const void* GetObjectByName(u32 type, const wchar* name) const;
    const void* GetObjectById(const u8* guid) const;
    const void* FindObjectByGuid(const u8* guid) const { return GetObjectById(guid); }
    const void* GetContent(const u8* guid) const { return GetObjectById(guid); }
    const void* GetObjectByRef(const ContentRef& ref) const { return GetObjectById(ref.guid); }
    // The first key map (data ids).
    const void* GetObjectByTypeAndIndex(u32 type, u32 id) const;
    const void* GetObjectById(u32 type, u32 id) const { return GetObjectByTypeAndIndex(type, id); }
    // The second key map (keys: teams, effects, scores).
    const void* GetObjectByKey(u32 type, u32 key) const;
    const void* GetObjectByTypeAndKey(u32 type, u32 key) const { return GetObjectByKey(type, key); }

    // ---- Typed getters ----
    const AchievementDef* GetAchievementDef(u32 id) const;
    const AchievementCategoryDef* GetAchievementCategoryDef(u32 id) const;
    const DyeDef* GetDyeDef(u32 dyeId) const;
    const HintDef* GetHintDef(u32 index) const;
    const ContentItemDef* GetItemDef(u32 id) const;
    const ContentItemDef* GetItemDefinition(u32 id) const { return GetItemDef(id); }
    const MapDef* GetMapDef(u32 mapId) const;
    const MapDef* GetMapDefinition(u32 mapId) const { return GetMapDef(mapId); }
    const MapDef* ContentMapDefById(u32 mapId) const { return GetMapDef(mapId); }
    u32 GetMapType(u32 mapId) const;  // MAP_TYPES when unknown
    const ContentSkillDef* GetSkillDef(u32 id) const;
    const ContentSkinDef* GetSkinDef(u32 id) const;
    const ContentSpeciesDef* GetSpeciesDef(u32 index) const;
    const ContentTraitDef* GetTraitDef(u32 id) const;
    const CurrencyDef* GetCurrencyDef(u32 id) const;
    const StorylineDef* GetStorylineDef(u32 id) const;
    const QuestDef* GetQuestDef(u32 id) const;
    const ProfessionDef* GetProfessionDef(u32 profession) const;
    const NamedDef* GetTitleDef(u32 id) const;
    const NamedDef* GetInstanceEntryDef(u32 id) const;
    const NamedDef* GetMailDef(u32 id) const;
    const CollectionDef* GetCollectionDef(u32 id) const;
    const NamedDef* GetCinematicDef(u32 id) const;
    const NamedDef* GetLimitedCinematicDef(u32 id) const;
    const NamedDef* GetMarkerDef(u32 id) const;
    const NamedDef* GetPointOfInterestDef(u32 id) const;
    const NamedDef* GetDirectiveListDef(u32 id) const;
    const NamedDef* GetTaskSubRegionDef(u32 id) const;
    const EffectDef* GetEffectDef(u32 key) const;
    const TeamDef* GetTeamDef(u32 key) const;
    const ScoreDef* GetScoreDef(u32 key) const;
    const WvwObjectiveDef* GetObjectiveDef(u32 index) const;
    // The single records: the first object of the type, or null.
    const PvpDef* GetPvpDef() const;
    const PvpDef* GetType169Def() const { return GetPvpDef(); }
    const WvwDef* GetWvwDef() const;
    const NamedDef* GetContentDirectionDef() const;
    const NamedDef* GetMadLibDef() const;

private:
    struct Impl;
    Impl* m_impl;
};

// The calling thread's context (property slot 24), made on first use.
CContext* CnContextGet();
inline CContext* ContentContext() {
    return CnContextGet();
}

// The content type of a data item (an object of the database); MAP_TYPES for none.
u32 CnDataGetType(const void* dataItem);

// The byte hash of the 16 bytes from the seed 0x325D1EAE.
u32 HashGuid(const u8* guid);
// The case-blind name hash of content lookups; '.' is skipped when skipDots is 1.
u32 StrHashIgnoreDots(const wchar* name, u32 skipDots);
// A packed date (i16 year, u8 month, day, hour, minute, second, one unused byte) as seconds since
// 2001-01-01 00:00:00 UTC. A field out of range, or a date before 2001, gives 0 and a log line.
u32 ContentDateToSeconds(const u8 date[8]);

// Registers the "CNTS" chunk layouts with the pack-file registry (once per process; loading and
// writing do it themselves, readers such as PackDump call it first).
void ContentRegisterDefinitions();

// ---- Writing content sets (tools and fixtures) ----------------------------------------------------
// Collects records (memory form, each starting with its ContentObject) and writes a "CNTS" image.
// The records and what they point to must stay alive until Write.
class CContentSetWriter {
public:
    // Asserts "type < CONTENT_TYPES", "ContentTypeGetDef(type)" and that the record's type word
    // is the type.
    void Add(u32 type, const void* record);
    // False (logged) when a record cannot be packed.
    bool Write(TArray<u8>* image) const;

private:
    struct Entry {
        u32 type;
        const void* record;
    };
    TArray<Entry> m_entries;
};

}  // namespace Content

// ---- Configuration tables ------------------------------------------------------------------------
// One entry of the configuration mapping.
struct CfgMapping {
    u32 config;
    const char* name;
    u32 contentType;  // a value type, or the content type of an object entry
    f64 defaultNumber;
};
const CfgMapping* CfgMappingFind(u32 configId);
u32 CfgMappingCount();
const CfgMapping* CfgMappingAt(u32 index);

// The entry's value from the common content, or its default (logged) when the content lacks it
// or holds another type. Asserts "configMapping.config == config" and
// "configMapping.contentType == contentType".
const CfgValue* CfgTableGetValue(u32 configId, u32 contentType);
bool CfgTableValueExists(u32 configId);
// The content object an entry names, or null with found 0 and an error line when the content
// lacks it. An entry that is a configuration object (type 88) gives the object it refers to.
const void* CfgTableGetContent(u32 configId, u32 contentType, u32* found = nullptr);

// ---- Content collections -------------------------------------------------------------------------
// A per-owner table of counts per (collection record, item). Counts lie within the bounds set by
// Init (at most 1..65535); an item belongs to a collection when the collection record lists its
// key. A failed change changes nothing. Client context thread.
class CsCollection {
public:
    CsCollection();
    ~CsCollection();
    CsCollection(const CsCollection&) = delete;
    CsCollection& operator=(const CsCollection&) = delete;

    // Clears the table; asserts "minCount >= 1 && minCount <= maxCount && maxCount <= 65535".
    void Init(u32 minCount = 1, u32 maxCount = 65535);
    void Clear();
    bool HasCollection(const Content::CollectionDef* collection) const;
    bool AddCollection(const Content::CollectionDef* collection);
    u32 GetCount(const Content::CollectionDef* collection, u32 itemKey) const;
    // False when the collection is not held, the item does not belong to it, count is 0 or the new
    // count would leave the bounds.
    bool AddItems(const Content::CollectionDef* collection, u32 itemKey, u32 count);
    // False when fewer are held; the slot stays (empty) at 0.
    bool RemoveItems(const Content::CollectionDef* collection, u32 itemKey, u32 count);
    // Lines "collectionId itemKey count" in decimal (collections by data id in the content); each
    // refused line (unknown collection or item, count outside the bounds, bad syntax) is logged
    // and skipped. The number of lines taken.
    u32 ReadText(const char* text, u32 bytes);

    u32 GetTableCount() const;
    const Content::CollectionDef* GetTable(u32 index) const;
    u32 FindTable(const Content::CollectionDef* collection) const;  // index + 1, 0 for none
    u32 GetSlotCount(u32 table) const;
    // The item key and count of a slot of a table (by index).
    bool GetSlot(u32 table, u32 slot, u32* itemKey, u16* count) const;

private:
    struct Impl;
    Impl* m_impl;
};

// The next collection table (content object) of a set, or null; the iterator starts at 0.
const Content::CollectionDef* CollectionNextTable(const CsCollection* set, u32* iterator);
// The set's entry for that table (index + 1), 0 when none.
u32 CollectionFindTable(const CsCollection* set, const Content::CollectionDef* table);
// Iterates the (collectible id, count) pairs of a table, skipping empty slots; the cursor starts
// at 0. False at the end.
bool CollectionGetRange(const CsCollection* set, const Content::CollectionDef* table, u32* cursor,
                        u32* collectibleId, u16* count);
bool CollectionHas(const CsCollection* set, const Content::CollectionDef* table);

// The content services' collection context: the account's collections.
class CsContext {
public:
    CsCollection* GetAccountCollections() { return &m_account; }
    // The disconnect step: what the server sent is forgotten.
    void Disconnect() { m_account.Clear(); }

private:
    CsCollection m_account;
};
CsContext* CsContextGet();

// ---- Item names (coded text, in the builders' per-thread buffers) ------------------------------
enum : u32 {
    TEXT_ID_ITEM_NAME_AFFIX = 122300,  // coded 1 and 2: the two parts of an affixed name
    TEXT_ID_TRAIT_GUIDE_NAME = 296170, // coded 1: the trait's name
};
// The item's display name: the skin's name (else the definition's) with the upgrade's suffix
// (its name text; 122300 with coded 1 = name, coded 2 = suffix) or, without one, the attribute
// set's prefix (its name text; 122300 with coded 1 = prefix, coded 2 = name). Null when neither
// the skin nor the definition has a name; asserts "itemDef".
const wchar* ContentComposeItemName(const Content::ContentItemDef* itemDef,
                                    const Content::ContentSkinDef* skin,
                                    const Content::NamedDef* attributeSet,
                                    const Content::NamedDef* upgrade);
// The skin's name, else the definition's, else a trait guide's 296170 with its trait's name,
// else the default skin's name; null when there is none.
const wchar* ContentItemBaseName(const Content::ContentItemDef* itemDef,
                                 const Content::ContentSkinDef* skin);

// ---- Slash commands ------------------------------------------------------------------------------
// Flags words by access level: 0x1 everybody, 0x100 game masters, 0x200 developers.
enum : u32 {
    SLASH_ACCESS_EVERYBODY = 0x1,
    SLASH_ACCESS_GAME_MASTER = 0x100,
    SLASH_ACCESS_DEVELOPER = 0x200,
};
struct SlashCommandDef {
    u32 id;  // 1..150
    const wchar* name;
    u32 flags;
    u32 flags2;
};
// Builds the case-insensitive lookup (start-up; SlashCommandFind builds it when needed).
void SlashCommandBuildHash();
// The command whose name matches the word ignoring ASCII case, or null. Any thread.
const SlashCommandDef* SlashCommandFind(const wchar* word);
// The whole table (for tests and help lists).
const SlashCommandDef* SlashCommandTable(u32* count);
