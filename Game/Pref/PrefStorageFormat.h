// Game/Pref/PrefStorageFormat.h
// Inside the module: the byte forms the preference stores share.
//
// Owned record: "PRFS", the owner names (account, then character: u16 unit count and the UTF-16
// units each; an absent owner is 0 units) and the u32-counted bytes. A store keeps records of
// one owner in a place another owner may reach (a hash collision on disk, a reused or damaged
// directory slot in the local archive); the names make such a record read as nothing.
//
// Character directory: "PRFD", u32 version 1, u32 count, then per character {u32 local file id,
// u32 save sequence (higher is more recent), account name, character name} with names as above.
// Everything read back is untrusted: a short or malformed directory reads as empty, and rows with
// an id outside the range given, a repeated id or a repeated owner are skipped.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"

#include <string>
#include <vector>

constexpr u32 PREF_OWNER_NAME_MAX_UNITS = 0xFFFF;

// False (nothing written) when a name is longer than PREF_OWNER_NAME_MAX_UNITS.
bool PrefOwnedEncode(const wchar* account, const wchar* character, const void* data, u32 bytes,
                     TArray<u8>* out);
// The bytes of a record of exactly these owners; false for anything else.
bool PrefOwnedDecode(const u8* data, u32 bytes, const wchar* account, const wchar* character,
                     TArray<u8>* out);

struct PrefDirectoryRow {
    u32 fileId;
    u32 sequence;
    std::u16string account;
    std::u16string character;
};
// The rows of a directory image whose ids lie in [firstId, lastId]; false (rows empty) when the
// image is not a directory.
bool PrefDirectoryParse(const u8* data, u32 bytes, u32 firstId, u32 lastId,
                        std::vector<PrefDirectoryRow>* rows);
void PrefDirectoryWrite(const std::vector<PrefDirectoryRow>& rows, TArray<u8>* out);
