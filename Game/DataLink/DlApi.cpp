// Game/DataLink/DlApi.cpp
// [Payload] writing and reading; [Link] display text and colour; [Builders].
#include "Game/DataLink/DataLink.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Engine/Text/TextCoded.h"
#include "Engine/Text/TextEmb.h"
#include "Game/Content/Content.h"
#include "Services/Base64/Base64.h"
#include "Services/StrList/StrList.h"

#include <cstring>
#include <memory>
#include <vector>

using namespace Content;
using namespace DataLink;

namespace {

constexpr u32 ITEM_HAS_SKIN = 1, ITEM_HAS_UPGRADE1 = 2, ITEM_HAS_UPGRADE2 = 4;
constexpr u32 TEXT_ID_NAME_UNKNOWN = 49800;
constexpr u32 TEXT_ID_INTEGER = 49780;

// Colours by link type (ours).
constexpr u32 LINK_COLORS[DL_LINK_TYPES] = {
    0xFFFFFFFF,  // 0 unused
    0xFFFFD700,  // coins
    0xFF4FC3F7,  // item
    0xFF808080,  // inactive
    0xFF81C784,  // map point
    0xFFE57373,  // PvP game
    0xFFE57373,  // shoutcast
    0xFFFFB74D,  // skill
    0xFFBA68C8,  // trait
    0xFF90CAF9,  // account
    0xFFA1887F,  // recipe
    0xFF4DB6AC,  // skin
    0xFFF06292,  // outfit
    0xFFFFFFFF,  // coded name
};
static_assert(sizeof(LINK_COLORS) / sizeof(LINK_COLORS[0]) == DL_LINK_TYPES);

bool IsIdType(u32 type) {
    switch (type) {
    case DL_LINK_COINS:
    case DL_LINK_MAP_POINT:
    case DL_LINK_PVP_GAME:
    case DL_LINK_SHOUTCAST:
    case DL_LINK_SKILL:
    case DL_LINK_TRAIT:
    case DL_LINK_RECIPE:
    case DL_LINK_SKIN:
    case DL_LINK_OUTFIT:
        return true;
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// [Payload]

void PutU32(std::vector<u8>* out, u32 v) {
    for (int i = 0; i < 4; ++i)
        out->push_back(u8(v >> (8 * i)));
}
void PutString(std::vector<u8>* out, const std::u16string& s) {
    for (wchar c : s) {
        out->push_back(u8(c));
        out->push_back(u8(c >> 8));
    }
    out->push_back(0);
    out->push_back(0);
}
u32 GetU32(const u8* p) {
    return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
}

// A name at p that must end exactly at end; its units into *out.
bool ReadName(const u8* p, const u8* end, std::u16string* out) {
    // StrListNext reads units in place: copy to aligned storage first.
    size_t bytes = size_t(end - p);
    std::vector<wchar> units(bytes / 2 + 1, 0);
    std::memcpy(units.data(), p, bytes);
    const wchar* cursor = units.data();
    const void* stop = reinterpret_cast<const u8*>(units.data()) + bytes;
    const wchar* name = StrListNext(&cursor, stop);
    if (!name || static_cast<const void*>(cursor) != stop)
        return false;
    *out = name;
    return true;
}

}  // namespace

namespace DataLink {

void CLink::Clear() {
    m_type = 0;
    m_id = CIdData{};
    m_item = CItemData{};
    m_account = CAccountData{};
    m_name.clear();
}

void CLink::SetId(u32 type, u32 id) {
    ASSERT(IsIdType(type));
    Clear();
    m_type = type;
    m_id.id = id;
}

void CLink::SetItem(const CItemData& item) {
    Clear();
    m_type = DL_LINK_ITEM;
    m_item = item;
}

void CLink::SetAccount(const u8 portalId[16], const wchar* name) {
    Clear();
    m_type = DL_LINK_ACCOUNT;
    std::memcpy(m_account.portalId, portalId, 16);
    m_account.name = name ? name : u"";
}

void CLink::SetCodedName(const wchar* coded) {
    Clear();
    m_type = DL_LINK_CODED_NAME;
    m_name = coded ? coded : u"";
}

bool CLink::Format(wchar* out, u32 outChars) const {
    std::vector<u8> payload;
    payload.push_back(u8(m_type));
    switch (m_type) {
    case DL_LINK_ITEM: {
        payload.push_back(m_item.count);
        PutU32(&payload, m_item.itemId);
        u8 flags = u8((m_item.skinId ? ITEM_HAS_SKIN : 0) | (m_item.upgrade1 ? ITEM_HAS_UPGRADE1 : 0) |
                      (m_item.upgrade2 ? ITEM_HAS_UPGRADE2 : 0));
        payload.push_back(flags);
        if (m_item.skinId)
            PutU32(&payload, m_item.skinId);
        if (m_item.upgrade1)
            PutU32(&payload, m_item.upgrade1);
        if (m_item.upgrade2)
            PutU32(&payload, m_item.upgrade2);
        break;
    }
    case DL_LINK_ACCOUNT:
        payload.insert(payload.end(), m_account.portalId, m_account.portalId + 16);
        PutString(&payload, m_account.name);
        break;
    case DL_LINK_CODED_NAME:
        PutString(&payload, m_name);
        break;
    default:
        if (!IsIdType(m_type))
            return false;
        PutU32(&payload, m_id.id);
        break;
    }
    u32 chars = Base64EncodeSize(u32(payload.size())) - 1;
    u32 total = chars + 3;
    if (total > DL_LINK_MAX_CHARS || total + 1 > outChars)
        return false;
    out[0] = u'[';
    out[1] = u'&';
    Base64Encode(u32(payload.size()), payload.data(), chars + 1, out + 2);
    out[2 + chars] = u']';
    out[3 + chars] = 0;
    return true;
}

u32 CLink::GetColor() const {
    return m_type < DL_LINK_TYPES ? LINK_COLORS[m_type] : LINK_COLORS[0];
}

const wchar* CLink::GetText() const {
    const CContext* content = CnContextGet();
    auto named = [&](u32 type, u32 id) -> const wchar* {
        const NamedDef* def =
            content ? static_cast<const NamedDef*>(content->GetObjectById(type, id)) : nullptr;
        return def && def->nameText ? TextMakeStr(def->nameText) : nullptr;
    };
    const wchar* text = nullptr;
    switch (m_type) {
    case DL_LINK_ITEM: {
        const ContentItemDef* item = content ? content->GetItemDef(m_item.itemId) : nullptr;
        const ContentSkinDef* skin =
            content && m_item.skinId ? content->GetSkinDef(m_item.skinId) : nullptr;
        if (item)
            text = ContentComposeItemName(item, skin, nullptr, nullptr);
        break;
    }
    case DL_LINK_SKILL: {
        const ContentSkillDef* def = content ? content->GetSkillDef(m_id.id) : nullptr;
        text = def && def->nameText ? TextMakeStr(def->nameText) : nullptr;
        break;
    }
    case DL_LINK_TRAIT: {
        const ContentTraitDef* def = content ? content->GetTraitDef(m_id.id) : nullptr;
        text = def && def->nameText ? TextMakeStr(def->nameText) : nullptr;
        break;
    }
    case DL_LINK_SKIN: {
        const ContentSkinDef* def = content ? content->GetSkinDef(m_id.id) : nullptr;
        text = def && def->nameText ? TextMakeStr(def->nameText) : nullptr;
        break;
    }
    case DL_LINK_OUTFIT:
        text = named(CONTENT_TYPE_OUTFIT, m_id.id);
        break;
    case DL_LINK_RECIPE:
        text = named(CONTENT_TYPE_CRAFTING_RECIPE, m_id.id);
        break;
    case DL_LINK_MAP_POINT:
        text = named(CONTENT_TYPE_POINT_OF_INTEREST, m_id.id);
        break;
    case DL_LINK_ACCOUNT:
        text = TextLiteralToCoded(m_account.name.c_str());
        break;
    case DL_LINK_CODED_NAME:
        text = TextValidateCoded(m_name.c_str()) ? TextMakeCodedParams(m_name.c_str(), 0) : nullptr;
        break;
    case DL_LINK_COINS:
    case DL_LINK_PVP_GAME:
    case DL_LINK_SHOUTCAST:
        text = TextMakeStrParams(TEXT_ID_INTEGER, TEXT_PARAM_NUM1, i32(m_id.id), 0);
        break;
    default:
        break;
    }
    return text ? text : TextMakeStr(TEXT_ID_NAME_UNKNOWN);
}

}  // namespace DataLink

// ---------------------------------------------------------------------------------------------
// Parsing

DataLink::CLink* DlParseLink(const wchar* token) {
    if (!token)
        return nullptr;
    u32 chars = StrLen(token);
    if (!chars || chars % 4 || chars > DL_LINK_MAX_CHARS)
        return nullptr;
    for (u32 i = 0; i < chars; ++i) {
        if (!Base64IsChar(token[i]) || token[i] == u'-')
            return nullptr;
    }
    std::vector<u8> payload(Base64DecodeSize(chars));
    u32 bytes = Base64Decode(chars, token, u32(payload.size()), payload.data());
    if (!bytes)
        return nullptr;
    // The padding must agree with the length decoded.
    u32 pad = token[chars - 1] == u'=' ? (token[chars - 2] == u'=' ? 2 : 1) : 0;
    if (bytes != chars / 4 * 3 - pad)
        return nullptr;
    const u8* p = payload.data();
    const u8* end = p + bytes;
    u32 type = p[0];
    ++p;
    auto link = std::make_unique<CLink>();
    switch (type) {
    case DL_LINK_ITEM: {
        if (end - p < 6)
            return nullptr;
        CItemData item;
        item.count = p[0];
        item.itemId = GetU32(p + 1);
        u8 flags = p[5];
        p += 6;
        if (flags & ~7u)
            return nullptr;
        u32 fields = (flags & 1) + ((flags >> 1) & 1) + ((flags >> 2) & 1);
        if (end - p != ptrdiff_t(fields * 4))
            return nullptr;
        if (flags & ITEM_HAS_SKIN) {
            item.skinId = GetU32(p);
            p += 4;
        }
        if (flags & ITEM_HAS_UPGRADE1) {
            item.upgrade1 = GetU32(p);
            p += 4;
        }
        if (flags & ITEM_HAS_UPGRADE2)
            item.upgrade2 = GetU32(p);
        link->SetItem(item);
        break;
    }
    case DL_LINK_ACCOUNT: {
        if (end - p < 16 + 2)
            return nullptr;
        std::u16string name;
        if (!ReadName(p + 16, end, &name) || !TextValidateLiteral(name.c_str()))
            return nullptr;
        link->SetAccount(p, name.c_str());
        break;
    }
    case DL_LINK_CODED_NAME: {
        std::u16string name;
        if (!ReadName(p, end, &name) || !TextValidateCoded(name.c_str()))
            return nullptr;
        link->SetCodedName(name.c_str());
        break;
    }
    default:
        if (!IsIdType(type) || end - p != 4)
            return nullptr;
        link->SetId(type, GetU32(p));
        break;
    }
    return link.release();
}

// ---------------------------------------------------------------------------------------------
// [Builders]

bool DataLinkBuild(u32 type, u32 id, wchar* out, u32 outChars) {
    const CContext* content = CnContextGet();
    if (!content)
        return false;
    CLink link;
    switch (type) {
    case DL_LINK_ITEM: {
        const ContentItemDef* item = content->GetItemDef(id);
        if (!item)
            return false;
        CItemData data;
        data.itemId = id;
        const ContentSkinDef* skin = item->defaultSkin.Get<ContentSkinDef>();
        data.skinId = skin ? skin->obj.dataId : 0;
        link.SetItem(data);
        break;
    }
    case DL_LINK_SKILL:
        if (!content->GetSkillDef(id))
            return false;
        link.SetId(type, id);
        break;
    case DL_LINK_SKIN:
        if (!content->GetSkinDef(id))
            return false;
        link.SetId(type, id);
        break;
    case DL_LINK_MAP_POINT:
    case DL_LINK_OUTFIT:
    case DL_LINK_RECIPE: {
        u32 contentType = type == DL_LINK_MAP_POINT ? CONTENT_TYPE_POINT_OF_INTEREST
                          : type == DL_LINK_OUTFIT  ? CONTENT_TYPE_OUTFIT
                                                    : CONTENT_TYPE_CRAFTING_RECIPE;
        if (!content->GetObjectById(contentType, id))
            return false;
        link.SetId(type, id);
        break;
    }
    default:
        return false;
    }
    return link.Format(out, outChars);
}

bool DlLinkBuildItem(CLink* link, u32 kind, u32 itemId, u32 upgrade1, u32 skinId, u32 upgrade2) {
    ASSERT(link);
    const CContext* content = CnContextGet();
    if (!link || kind != 1 || !content || !content->GetItemDef(itemId))
        return false;
    CItemData data;
    data.itemId = itemId;
    data.skinId = skinId;
    data.upgrade1 = upgrade1;
    data.upgrade2 = upgrade2;
    link->SetItem(data);
    return true;
}

void DlLinkSetCodedName(CLink* link, const wchar* codedName) {
    ASSERT(link);
    if (link)
        link->SetCodedName(codedName);
}

void DlLinkSetUser(CLink* link, const wchar* displayName, const u8 userId[16]) {
    ASSERT(link && userId);
    if (link && userId)
        link->SetAccount(userId, displayName);
}

void DlLinkSetCoins(CLink* link, u32 amount) {
    ASSERT(link);
    if (link)
        link->SetId(DL_LINK_COINS, amount);
}

CLink* DlLinkScratch() {
    thread_local CLink s_links[DL_SCRATCH_LINKS];
    thread_local u32 s_next = 0;
    CLink* link = &s_links[s_next];
    s_next = (s_next + 1) % DL_SCRATCH_LINKS;
    link->Clear();
    return link;
}

const wchar* DlMakeLinkText(const CLink* link) {
    ASSERT(link);
    wchar text[DL_LINK_MAX_CHARS + 1];
    if (!link || !link->Format(text, DL_LINK_MAX_CHARS + 1))
        return nullptr;
    return TextLiteralToCoded(text);
}

const wchar* DlMakeLinkText(const wchar* linkString) {
    ASSERT(linkString);
    if (!linkString || StrLen(linkString) > DL_LINK_MAX_CHARS)
        return nullptr;
    return TextLiteralToCoded(linkString);
}
