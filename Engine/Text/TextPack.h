// Engine/Text/TextPack.h
// The text database's files, one set per language (little-endian, read and written field by
// field; the writer sits next to the reader):
//   index "TXTI": u32 magic, u32 version 1, u32 language, u32 block count, then per block
//                 {u32 block (text id >> 8), u32 archive file id}; u32 voice rows, then per row
//                 {u32 entry id, u32 race index (TEXT_VOICE_DIRECT: the entry's own), u32 first,
//                 u32 second}.
//   block "TXTB": u32 magic, u32 version 1, u32 entry count, then per entry {u32 text id,
//                 u32 voice id, u32 key id, u8 flags, u32 units, units x u16}. An entry with a key
//                 id holds its UTF-16LE bytes enciphered (RC4 under the key's 8 little-endian bytes).
// Readers take outside bytes: they fail (false) on anything malformed and never assert.
#pragma once

#include "Core/Basics/Types.h"

#include <string>
#include <vector>

constexpr u32 TEXT_PACK_VERSION = 1;
constexpr u32 TEXT_BLOCK_SHIFT = 8;  // 256 text ids per block
constexpr u32 TEXT_VOICE_DIRECT = 0xFFFFFFFF;
constexpr u32 TEXT_PACK_MAX_UNITS = 0x10000;

struct TextPackVoice {
    u32 entryId;
    u32 race;
    u32 first;
    u32 second;
};

struct TextPackIndex {
    u32 language = 0;
    std::vector<std::pair<u32, u32>> blocks;  // (block, file id)
    std::vector<TextPackVoice> voices;
};

struct TextPackEntry {
    u32 textId = 0;
    u32 voiceId = 0;
    u32 keyId = 0;
    u8 flags = 0;
    std::u16string text;  // as stored (enciphered when keyId is not 0)
};

bool TextPackReadIndex(const u8* data, u32 bytes, TextPackIndex* out);
void TextPackWriteIndex(const TextPackIndex& index, std::vector<u8>* out);
bool TextPackReadBlock(const u8* data, u32 bytes, std::vector<TextPackEntry>* out);
void TextPackWriteBlock(const std::vector<TextPackEntry>& entries, std::vector<u8>* out);

// The stream cipher of enciphered entries, in place over the text's UTF-16LE bytes.
void TextPackCipher(std::u16string* text, u64 key);
