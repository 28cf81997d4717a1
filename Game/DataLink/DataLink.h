// Game/DataLink/DataLink.h
// Chat links: "[&" base-64 "]" runs in chat and mail texts that stand for an item, a map point,
// a skill, a trait, a recipe, a skin, an outfit, a PvP game or shoutcast, a player account, an
// amount of coins or a coded name.
//
// Payload (little-endian, then standard base-64 with "=" padding): a type byte, then
//   2 item        u8 count, u32 item id, u8 flags (1 skin, 2 upgrade 1, 4 upgrade 2), then the
//                 u32 of each flagged field in that order
//   4 map point, 5 PvP game, 6 shoutcast, 7 skill, 8 trait, 10 recipe, 11 skin, 12 outfit: u32 id
//   9 account     16-byte portal id, then the display name (UTF-16LE, closed by 0)
//   1 coins       u32 amount
//   13 coded name the coded name's units, closed by 0
// Names must end exactly at the payload's end. A link text never exceeds DL_LINK_MAX_CHARS
// characters: a link that does not fit is refused, never cut.
//
// Parsing takes outside text: it fails with null, never asserts. Display texts read the content
// database (client context thread). The scratch links are per thread.
#pragma once

#include "Core/Basics/Types.h"

#include <string>

constexpr u32 DL_LINK_MAX_CHARS = 199;  // "[&" + base-64 + "]", in 200 characters with the terminator

enum : u32 {
    DL_LINK_COINS = 1,
    DL_LINK_ITEM = 2,
    DL_LINK_INACTIVE = 3,
    DL_LINK_MAP_POINT = 4,
    DL_LINK_PVP_GAME = 5,
    DL_LINK_SHOUTCAST = 6,
    DL_LINK_SKILL = 7,
    DL_LINK_TRAIT = 8,
    DL_LINK_ACCOUNT = 9,
    DL_LINK_RECIPE = 10,
    DL_LINK_SKIN = 11,
    DL_LINK_OUTFIT = 12,
    DL_LINK_CODED_NAME = 13,
    DL_LINK_TYPES = 14,
};

namespace DataLink {

// The data of a link that names one thing by id.
struct CIdData {
    u32 id = 0;
    u32 GetId() const { return id; }
};
struct CItemData {
    u32 itemId = 0;
    u8 count = 1;
    u32 skinId = 0;
    u32 upgrade1 = 0;
    u32 upgrade2 = 0;
    u32 GetId() const { return itemId; }
};
struct CAccountData {
    u8 portalId[16] = {};
    std::u16string name;
    const u8* GetId() const { return portalId; }
};

class CLink {
public:
    CLink() = default;
    virtual ~CLink() = default;

    u32 GetType() const { return m_type; }
    // The link's colour by type (0xAARRGGBB).
    u32 GetColor() const;
    // The coded display text (the builders' per-thread buffers).
    const wchar* GetText() const;

    const CIdData* GetRecipe() const { return Id(DL_LINK_RECIPE); }
    const CItemData* GetItem() const { return m_type == DL_LINK_ITEM ? &m_item : nullptr; }
    const CIdData* GetOutfit() const { return Id(DL_LINK_OUTFIT); }
    const CIdData* GetMapPoint() const { return Id(DL_LINK_MAP_POINT); }
    const CIdData* GetPvpGame() const { return Id(DL_LINK_PVP_GAME); }
    const CIdData* GetShoutcast() const { return Id(DL_LINK_SHOUTCAST); }
    const CIdData* GetSkill() const { return Id(DL_LINK_SKILL); }
    const CIdData* GetSkin() const { return Id(DL_LINK_SKIN); }
    const CIdData* GetTrait() const { return Id(DL_LINK_TRAIT); }
    const CAccountData* GetAccount() const {
        return m_type == DL_LINK_ACCOUNT ? &m_account : nullptr;
    }
    const CIdData* GetCoins() const { return Id(DL_LINK_COINS); }
    // The coded name of a name link, else null.
    const wchar* GetCodedName() const {
        return m_type == DL_LINK_CODED_NAME ? reinterpret_cast<const wchar*>(m_name.c_str()) : nullptr;
    }

    // Setters used by the builders and the parser.
    void SetId(u32 type, u32 id);
    void SetItem(const CItemData& item);
    void SetAccount(const u8 portalId[16], const wchar* name);
    void SetCodedName(const wchar* coded);
    void Clear();

    // The link text "[&...]" into out (outChars with the terminator); false when it does not fit
    // in DL_LINK_MAX_CHARS or out, or the link is empty.
    bool Format(wchar* out, u32 outChars) const;

private:
    const CIdData* Id(u32 type) const { return m_type == type ? &m_id : nullptr; }

    u32 m_type = 0;
    CIdData m_id;
    CItemData m_item;
    CAccountData m_account;
    std::u16string m_name;
};

}  // namespace DataLink

// A link from the text between "[&" and "]"; the caller deletes it. Null when the token is not
// a valid link (bad base-64, wrong length, a name not ending at the payload's end, type 3).
DataLink::CLink* DlParseLink(const wchar* token);
inline DataLink::CLink* TextParseDataLink(const wchar* token) {
    return DlParseLink(token);
}

// The link text of one object kind by its 32-bit id: DL_LINK_RECIPE (content object by id),
// DL_LINK_ITEM (count 1, the item's default skin), DL_LINK_MAP_POINT, DL_LINK_SKILL,
// DL_LINK_SKIN, DL_LINK_OUTFIT. False when the object does not exist or the text does not fit.
bool DataLinkBuild(u32 type, u32 id, wchar* out, u32 outChars);
// The item chat link: kind 1 (an item) with its data id, upgrade, skin (or 0) and second
// upgrade; false for another kind or an unknown item.
bool DlLinkBuildItem(DataLink::CLink* link, u32 kind, u32 itemId, u32 upgrade1, u32 skinId,
                     u32 upgrade2);
void DlLinkSetCodedName(DataLink::CLink* link, const wchar* codedName);
void DlLinkSetUser(DataLink::CLink* link, const wchar* displayName, const u8 userId[16]);
void DlLinkSetCoins(DataLink::CLink* link, u32 amount);
// A scratch link of this thread, cleared; valid for DL_SCRATCH_LINKS - 1 further calls.
constexpr u32 DL_SCRATCH_LINKS = 8;
DataLink::CLink* DlLinkScratch();

// The coded text that shows a link (its link text as a literal); null when it does not fit.
const wchar* DlMakeLinkText(const DataLink::CLink* link);
// The same for a literal link string.
const wchar* DlMakeLinkText(const wchar* linkString);
