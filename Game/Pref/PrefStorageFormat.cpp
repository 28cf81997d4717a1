// Game/Pref/PrefStorageFormat.cpp
#include "Game/Pref/PrefStorageFormat.h"

#include "Core/Basics/Str.h"

#include <cstring>
#include <set>
#include <utility>

namespace {

constexpr u8 OWNED_MAGIC[4] = {'P', 'R', 'F', 'S'};
constexpr u8 DIRECTORY_MAGIC[4] = {'P', 'R', 'F', 'D'};
constexpr u32 DIRECTORY_VERSION = 1;

void Put32(TArray<u8>* out, u32 v) {
    for (u32 i = 0; i < 4; ++i)
        out->Add(u8(v >> (8 * i)));
}

void PutName(TArray<u8>* out, const wchar* name, u32 units) {
    out->Add(u8(units));
    out->Add(u8(units >> 8));
    for (u32 i = 0; i < units; ++i) {
        out->Add(u8(name[i]));
        out->Add(u8(name[i] >> 8));
    }
}

// A cursor over untrusted bytes: every read checks the room first.
struct Reader {
    const u8* data;
    u32 bytes;
    u32 at = 0;

    bool U32(u32* v) {
        if (bytes - at < 4)
            return false;
        *v = u32(data[at]) | u32(data[at + 1]) << 8 | u32(data[at + 2]) << 16 |
             u32(data[at + 3]) << 24;
        at += 4;
        return true;
    }
    bool Name(std::u16string* name) {
        if (bytes - at < 2)
            return false;
        const u32 units = u32(data[at] | data[at + 1] << 8);
        at += 2;
        if ((bytes - at) / 2 < units)
            return false;
        name->resize(units);
        for (u32 i = 0; i < units; ++i)
            (*name)[i] = char16_t(data[at + 2 * i] | data[at + 2 * i + 1] << 8);
        at += units * 2;
        return true;
    }
    bool Magic(const u8 magic[4]) {
        if (bytes - at < 4 || std::memcmp(data + at, magic, 4))
            return false;
        at += 4;
        return true;
    }
};

u32 Units(const wchar* name) {
    return name ? StrLen(name) : 0;
}

bool SameName(const std::u16string& stored, const wchar* name) {
    return stored == std::u16string_view(name ? name : u"");
}

}  // namespace

bool PrefOwnedEncode(const wchar* account, const wchar* character, const void* data, u32 bytes,
                     TArray<u8>* out) {
    const u32 accountUnits = Units(account);
    const u32 characterUnits = Units(character);
    if (accountUnits > PREF_OWNER_NAME_MAX_UNITS || characterUnits > PREF_OWNER_NAME_MAX_UNITS)
        return false;
    out->Add(OWNED_MAGIC, 4);
    PutName(out, account, accountUnits);
    PutName(out, character, characterUnits);
    Put32(out, bytes);
    out->Add(static_cast<const u8*>(data), bytes);
    return true;
}

bool PrefOwnedDecode(const u8* data, u32 bytes, const wchar* account, const wchar* character,
                     TArray<u8>* out) {
    Reader r{data, bytes};
    std::u16string storedAccount, storedCharacter;
    u32 count = 0;
    if (!data || !r.Magic(OWNED_MAGIC) || !r.Name(&storedAccount) || !r.Name(&storedCharacter) ||
        !r.U32(&count) || count != bytes - r.at)
        return false;
    if (!SameName(storedAccount, account) || !SameName(storedCharacter, character))
        return false;
    out->Add(data + r.at, count);
    return true;
}

bool PrefDirectoryParse(const u8* data, u32 bytes, u32 firstId, u32 lastId,
                        std::vector<PrefDirectoryRow>* rows) {
    rows->clear();
    Reader r{data, bytes};
    u32 version = 0, count = 0;
    if (!data || !r.Magic(DIRECTORY_MAGIC) || !r.U32(&version) || version != DIRECTORY_VERSION ||
        !r.U32(&count))
        return false;
    // Each row takes at least 12 bytes: a count beyond that is a lie.
    if (count > (bytes - r.at) / 12)
        return false;
    std::set<u32> ids;
    std::set<std::pair<std::u16string, std::u16string>> owners;
    for (u32 i = 0; i < count; ++i) {
        PrefDirectoryRow row;
        if (!r.U32(&row.fileId) || !r.U32(&row.sequence) || !r.Name(&row.account) ||
            !r.Name(&row.character)) {
            rows->clear();
            return false;
        }
        if (row.fileId < firstId || row.fileId > lastId || !ids.insert(row.fileId).second ||
            !owners.insert({row.account, row.character}).second)
            continue;
        rows->push_back(std::move(row));
    }
    if (r.at != bytes) {
        rows->clear();
        return false;
    }
    return true;
}

void PrefDirectoryWrite(const std::vector<PrefDirectoryRow>& rows, TArray<u8>* out) {
    out->Add(DIRECTORY_MAGIC, 4);
    Put32(out, DIRECTORY_VERSION);
    Put32(out, u32(rows.size()));
    for (const PrefDirectoryRow& row : rows) {
        Put32(out, row.fileId);
        Put32(out, row.sequence);
        PutName(out, row.account.c_str(), u32(row.account.size()));
        PutName(out, row.character.c_str(), u32(row.character.size()));
    }
}
