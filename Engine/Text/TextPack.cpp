// Engine/Text/TextPack.cpp
#include "Engine/Text/TextPack.h"

#include "Services/Crypt/Crypt.h"

namespace {

constexpr u32 MAGIC_INDEX = 0x49545854;  // "TXTI"
constexpr u32 MAGIC_BLOCK = 0x42545854;  // "TXTB"

struct SIn {
    const u8* p;
    const u8* end;
    bool ok = true;

    u32 U32() {
        if (end - p < 4) {
            ok = false;
            return 0;
        }
        u32 v = u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
        p += 4;
        return v;
    }
    u8 U8() {
        if (p >= end) {
            ok = false;
            return 0;
        }
        return *p++;
    }
    u16 U16() {
        if (end - p < 2) {
            ok = false;
            return 0;
        }
        u16 v = u16(p[0] | p[1] << 8);
        p += 2;
        return v;
    }
    size_t Left() const { return size_t(end - p); }
};

void PutU32(std::vector<u8>* out, u32 v) {
    for (int i = 0; i < 4; ++i)
        out->push_back(u8(v >> (8 * i)));
}

}  // namespace

bool TextPackReadIndex(const u8* data, u32 bytes, TextPackIndex* out) {
    SIn in{data, data + bytes};
    if (!data || in.U32() != MAGIC_INDEX || in.U32() != TEXT_PACK_VERSION)
        return false;
    out->language = in.U32();
    u32 blocks = in.U32();
    if (!in.ok || blocks > in.Left() / 8)
        return false;
    out->blocks.clear();
    for (u32 i = 0; i < blocks; ++i) {
        u32 block = in.U32();
        u32 file = in.U32();
        out->blocks.emplace_back(block, file);
    }
    u32 voices = in.U32();
    if (!in.ok || voices > in.Left() / 16)
        return false;
    out->voices.clear();
    for (u32 i = 0; i < voices; ++i) {
        TextPackVoice v;
        v.entryId = in.U32();
        v.race = in.U32();
        v.first = in.U32();
        v.second = in.U32();
        out->voices.push_back(v);
    }
    return in.ok && !in.Left();
}

void TextPackWriteIndex(const TextPackIndex& index, std::vector<u8>* out) {
    out->clear();
    PutU32(out, MAGIC_INDEX);
    PutU32(out, TEXT_PACK_VERSION);
    PutU32(out, index.language);
    PutU32(out, u32(index.blocks.size()));
    for (const auto& b : index.blocks) {
        PutU32(out, b.first);
        PutU32(out, b.second);
    }
    PutU32(out, u32(index.voices.size()));
    for (const TextPackVoice& v : index.voices) {
        PutU32(out, v.entryId);
        PutU32(out, v.race);
        PutU32(out, v.first);
        PutU32(out, v.second);
    }
}

bool TextPackReadBlock(const u8* data, u32 bytes, std::vector<TextPackEntry>* out) {
    SIn in{data, data + bytes};
    if (!data || in.U32() != MAGIC_BLOCK || in.U32() != TEXT_PACK_VERSION)
        return false;
    u32 count = in.U32();
    if (!in.ok || count > in.Left() / 17)
        return false;
    out->clear();
    for (u32 i = 0; i < count; ++i) {
        TextPackEntry e;
        e.textId = in.U32();
        e.voiceId = in.U32();
        e.keyId = in.U32();
        e.flags = in.U8();
        u32 units = in.U32();
        if (!in.ok || units > TEXT_PACK_MAX_UNITS || units > in.Left() / 2)
            return false;
        e.text.resize(units);
        for (u32 u = 0; u < units; ++u)
            e.text[u] = in.U16();
        out->push_back(std::move(e));
    }
    return in.ok && !in.Left();
}

void TextPackWriteBlock(const std::vector<TextPackEntry>& entries, std::vector<u8>* out) {
    out->clear();
    PutU32(out, MAGIC_BLOCK);
    PutU32(out, TEXT_PACK_VERSION);
    PutU32(out, u32(entries.size()));
    for (const TextPackEntry& e : entries) {
        PutU32(out, e.textId);
        PutU32(out, e.voiceId);
        PutU32(out, e.keyId);
        out->push_back(e.flags);
        PutU32(out, u32(e.text.size()));
        for (wchar c : e.text) {
            out->push_back(u8(c));
            out->push_back(u8(c >> 8));
        }
    }
}

void TextPackCipher(std::u16string* text, u64 key) {
    u8 keyBytes[8];
    for (int i = 0; i < 8; ++i)
        keyBytes[i] = u8(key >> (8 * i));
    std::vector<u8> bytes(text->size() * 2);
    for (size_t i = 0; i < text->size(); ++i) {
        bytes[2 * i] = u8((*text)[i]);
        bytes[2 * i + 1] = u8((*text)[i] >> 8);
    }
    CKeyRc4 rc4;
    rc4.SetKey(8, keyBytes);
    if (!bytes.empty())
        rc4.EncryptRaw(bytes.data(), bytes.data(), u32(bytes.size()));
    for (size_t i = 0; i < text->size(); ++i)
        (*text)[i] = wchar(bytes[2 * i] | bytes[2 * i + 1] << 8);
}
