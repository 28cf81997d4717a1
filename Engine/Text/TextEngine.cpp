// Engine/Text/TextEngine.cpp
// [State] requests, caches and settings under one lock; [Loading] index and block loads through
// the asset service; [Decoding] segments, placeholders and fixups; [Delivery]; [Voices].
//
// Lock order: s_lock only; result functions and the asset service are called without it, except
// AssetLoad, which never calls back synchronously into this module.
#include "Engine/Text/TextEngine.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Language.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Thread.h"
#include "Engine/Text/TextCoded.h"
#include "Engine/Text/TextCodedParse.h"
#include "Engine/Text/TextFixup.h"
#include "Engine/Text/TextLang.h"
#include "Engine/Text/TextPack.h"
#include "Services/Archive3/MultiArchive.h"
#include "Services/Asset/Asset.h"
#include "Services/File3/ArchiveName.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// ---------------------------------------------------------------------------------------------
// [State]

namespace {

enum ELoadState { LOAD_NONE, LOAD_PENDING, LOAD_READY, LOAD_MISSING };

// One asset load; the decode function fills it on an asset worker.
struct SLoad {
    CAssetHandle* handle = nullptr;
    bool isIndex = false;
    u32 language = 0;
    u32 block = 0;
    bool parsed = false;
    TextPackIndex index;
    std::vector<TextPackEntry> entries;
};

struct SIndex {
    ELoadState state = LOAD_NONE;
    std::map<u32, u32> blockFiles;
    std::vector<TextPackVoice> voices;
};

struct SBlock {
    ELoadState state = LOAD_NONE;
    std::unordered_map<u32, TextPackEntry> entries;
};

struct SRequest {
    std::u16string coded;
    TextResultFunc func;
    u32 param;
    u32 language;
    bool female;
};

std::mutex s_lock;
SIndex s_index[LANGUAGES];
std::map<std::pair<u32, u32>, SBlock> s_blocks;  // (language, block)
std::vector<std::unique_ptr<SLoad>> s_loads;
std::vector<SRequest> s_requests;
std::unordered_map<u32, u64> s_keys;
std::set<u32> s_missingLogged;
bool s_female = false;
u32 s_debugMode = 1;
bool s_idDisplay = false;

const char16_t* const LANGUAGE_CODES[LANGUAGES] = {u"en", u"ko", u"fr", u"de", u"es", u"zh"};

// ---------------------------------------------------------------------------------------------
// [Loading]

bool DecodeLoaded(void* param, void* data, u32 bytes) {
    SLoad* load = static_cast<SLoad*>(param);
    const u8* p = static_cast<const u8*>(data);
    load->parsed = load->isIndex ? TextPackReadIndex(p, bytes, &load->index)
                                 : TextPackReadBlock(p, bytes, &load->entries);
    return true;
}

// Called with s_lock held.
void StartLoad(u32 fileId, bool isIndex, u32 language, u32 block) {
    auto load = std::make_unique<SLoad>();
    load->isIndex = isIndex;
    load->language = language;
    load->block = block;
    wchar name[ARCHIVE_NAME_CHARS];
    MakeArchiveFileName(fileId, 0, name);
    AssetLoadParams params;
    params.name = name;
    params.decode = DecodeLoaded;
    params.decodeParam = load.get();
    params.priority = 1;
    load->handle = AssetLoad(params);
    if (!load->handle) {
        LogWrite(LOG_ERROR, "Text: could not load text file 0x%08x", fileId);
        if (isIndex)
            s_index[language].state = LOAD_MISSING;
        else
            s_blocks[{language, block}].state = LOAD_MISSING;
        return;
    }
    s_loads.push_back(std::move(load));
}

// Takes finished loads into the caches (s_lock held).
void CollectLoads() {
    for (size_t i = 0; i < s_loads.size();) {
        SLoad& load = *s_loads[i];
        if (!load.handle->IsReady()) {
            ++i;
            continue;
        }
        bool ok = !load.handle->HasFailed() && load.parsed;
        if (!ok)
            LogWrite(LOG_ERROR, "Text: text file of language %u block %u is missing or damaged",
                     load.language, load.isIndex ? 0xFFFFFFFFu : load.block);
        if (load.isIndex) {
            SIndex& index = s_index[load.language];
            index.state = ok ? LOAD_READY : LOAD_MISSING;
            if (ok) {
                for (const auto& b : load.index.blocks)
                    index.blockFiles[b.first] = b.second;
                index.voices = std::move(load.index.voices);
            }
        } else {
            SBlock& block = s_blocks[{load.language, load.block}];
            block.state = ok ? LOAD_READY : LOAD_MISSING;
            if (ok) {
                for (TextPackEntry& e : load.entries) {
                    if ((e.textId >> TEXT_BLOCK_SHIFT) == load.block)
                        block.entries[e.textId] = std::move(e);
                }
            }
        }
        load.handle->Release();
        s_loads.erase(s_loads.begin() + ptrdiff_t(i));
    }
}

// The entry of a text id: LOAD_READY with *entry (null when the database has none), or
// LOAD_PENDING after starting what it needs (s_lock held).
ELoadState FindEntry(u32 language, u32 textId, const TextPackEntry** entry) {
    *entry = nullptr;
    SIndex& index = s_index[language];
    if (index.state == LOAD_NONE) {
        wchar name[16];
        StrPrintf(name, 16, u"Text-%s", LANGUAGE_CODES[language]);
        u32 fileId = ManifestFindFileIdByName(name);
        if (!fileId) {
            LogWrite(LOG_ERROR, "Text: no text index \"%S\"", name);
            index.state = LOAD_MISSING;
        } else {
            index.state = LOAD_PENDING;
            StartLoad(fileId, true, language, 0);
        }
    }
    if (index.state == LOAD_PENDING)
        return LOAD_PENDING;
    if (index.state == LOAD_MISSING)
        return LOAD_READY;
    u32 blockNo = textId >> TEXT_BLOCK_SHIFT;
    auto file = index.blockFiles.find(blockNo);
    if (file == index.blockFiles.end())
        return LOAD_READY;
    SBlock& block = s_blocks[{language, blockNo}];
    if (block.state == LOAD_NONE) {
        block.state = LOAD_PENDING;
        StartLoad(file->second, false, language, blockNo);
    }
    if (block.state == LOAD_PENDING)
        return LOAD_PENDING;
    auto it = block.entries.find(textId);
    if (it != block.entries.end())
        *entry = &it->second;
    return LOAD_READY;
}

// ---------------------------------------------------------------------------------------------
// [Decoding]

// Whether every text id of the tree is loaded and every key known (s_lock held).
bool Ready(u32 language, const std::vector<STextSegment>& segments, u32 depth = 0) {
    bool ready = true;
    for (const STextSegment& seg : segments) {
        const TextPackEntry* entry;
        if (FindEntry(language, seg.textId, &entry) == LOAD_PENDING)
            ready = false;
        else if (entry && entry->keyId && !s_keys.count(entry->keyId))
            ready = false;
        for (const STextParam& p : seg.params) {
            if (p.kind == TEXT_KIND_CODED && depth < TEXT_MAX_NESTING && !Ready(language, p.coded, depth + 1))
                ready = false;
        }
    }
    return ready;
}

// A literal put into a stored text: its brackets become escapes, so player text adds no fixups.
std::u16string EscapeLiteral(const std::u16string& text) {
    std::u16string out;
    for (wchar c : text) {
        if (c == u'[')
            out += u"[ETXGGWL]";
        else if (c == u']')
            out += u"[FYBTYYC]";
        else
            out += c;
    }
    return out;
}

std::u16string Expand(u32 language, const std::vector<STextSegment>& segments, u32 depth);

// The stored text of a segment with its placeholders filled, fixups not yet applied.
std::u16string ExpandSegment(u32 language, const STextSegment& seg, u32 depth) {
    if (s_idDisplay) {
        wchar id[16];
        StrPrintf(id, 16, u"%u", seg.textId);
        return id;
    }
    const TextPackEntry* entry = nullptr;
    FindEntry(language, seg.textId, &entry);
    std::u16string stored;
    if (!entry) {
        if (s_missingLogged.insert(seg.textId).second)
            LogWrite(LOG_ERROR, "Text: no text for id %u in language %u", seg.textId, language);
        wchar missing[16];
        StrPrintf(missing, 16, u"[%u]", seg.textId);
        return EscapeLiteral(missing);
    }
    const std::u16string* source = &entry->text;
    if (entry->keyId) {
        auto key = s_keys.find(entry->keyId);
        if (key == s_keys.end())
            return std::u16string();
        stored = entry->text;
        TextPackCipher(&stored, key->second);
        source = &stored;
    }
    const std::u16string& text = *source;
    std::u16string out;
    out.reserve(text.size() + 32);
    if (s_debugMode == 0) {
        wchar id[16];
        StrPrintf(id, 16, u"[%u]", seg.textId);
        out = EscapeLiteral(id);
    }
    for (size_t i = 0; i < text.size(); ++i) {
        // "%num1%".."%num6%", "%str1%".."%str6%"
        if (text[i] == u'%' && i + 5 < text.size() && text[i + 5] == u'%' &&
            text[i + 4] >= u'1' && text[i + 4] <= u'6') {
            std::u16string_view word = std::u16string_view(text).substr(i + 1, 3);
            u32 slot = u32(text[i + 4] - u'1');
            if (word == u"num") {
                const STextParam& p = seg.params[slot];
                wchar num[16];
                StrPrintf(num, 16, u"%d", p.kind == TEXT_KIND_NUMBER ? p.number : 0);
                out += num;
                i += 5;
                continue;
            }
            if (word == u"str") {
                const STextParam& p = seg.params[TEXT_PARAM_SLOTS + slot];
                if (p.kind == TEXT_KIND_LITERAL)
                    out += EscapeLiteral(p.literal);
                else if (p.kind == TEXT_KIND_CODED && depth + 1 < TEXT_MAX_NESTING)
                    out += Expand(language, p.coded, depth + 1);
                i += 5;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::u16string Expand(u32 language, const std::vector<STextSegment>& segments, u32 depth) {
    std::u16string out;
    for (const STextSegment& seg : segments)
        out += ExpandSegment(language, seg, depth);
    return out;
}

std::u16string Decode(const SRequest& request, const std::vector<STextSegment>& segments) {
    TextFixupContext ctx;
    ctx.language = request.language;
    ctx.female = request.female;
    std::u16string out;
    for (const STextSegment& seg : segments)
        out += TextFixupApply(ExpandSegment(request.language, seg, 0), ctx);
    return out;
}

// ---------------------------------------------------------------------------------------------
// [Delivery]

// Decoded results waiting for their call; a cancel during the calls marks them.
struct SReady {
    TextResultFunc func;
    u32 param;
    std::u16string text;
    bool cancelled;
};
std::vector<SReady> s_delivering;

void Deliver() {
    ASSERT_THREAD_ROLE(THREAD_ROLE_CLIENT_CONTEXT);
    {
        std::lock_guard<std::mutex> guard(s_lock);
        if (!s_delivering.empty())
            return;  // a result function advanced again: the outer call delivers
        CollectLoads();
        std::vector<STextSegment> segments;
        size_t kept = 0;
        for (size_t i = 0; i < s_requests.size(); ++i) {
            SRequest& request = s_requests[i];
            bool complete = TextParseCoded(request.coded.c_str(), STR_ALL, &segments);
            if (!Ready(request.language, segments)) {
                if (kept != i)
                    s_requests[kept] = std::move(request);
                ++kept;
                continue;
            }
            if (!complete)
                LogWrite(LOG_ERROR, "Text: a damaged coded string was decoded as far as it goes");
            s_delivering.push_back(
                SReady{request.func, request.param, Decode(request, segments), false});
        }
        s_requests.resize(kept, SRequest{});
    }
    // Called in request order without the lock; each result stays valid during its call.
    for (size_t i = 0;; ++i) {
        SReady ready;
        {
            std::lock_guard<std::mutex> guard(s_lock);
            if (i >= s_delivering.size()) {
                s_delivering.clear();
                return;
            }
            if (s_delivering[i].cancelled)
                continue;
            ready = std::move(s_delivering[i]);
        }
        ready.func(ready.param, ready.text.c_str());
    }
}

}  // namespace

void TextDecodeCoded(const wchar* codedString, TextResultFunc resultFunc, u32 param) {
    ASSERT(codedString);
    if (!codedString)
        return;
    ASSERT(codedString[0]);
    ASSERT(resultFunc);
    if (!codedString[0] || !resultFunc)
        return;
    ASSERT_TEXT((codedString[0] & 0x7FFF) >= TEXT_DIGIT_OFFSET, "(codedString[0] & 0x7FFF) >= 256");
    if ((codedString[0] & 0x7FFF) < TEXT_DIGIT_OFFSET)
        return;
    // Outside strings are copied only up to a bounded length.
    std::u16string coded(codedString, StrLen(codedString));
    std::lock_guard<std::mutex> guard(s_lock);
    s_requests.push_back(
        SRequest{std::move(coded), resultFunc, param, LanguageGet(LANGUAGE_USE_TEXT), s_female});
}

void TextDecodeCancel(TextResultFunc resultFunc, u32 param) {
    std::lock_guard<std::mutex> guard(s_lock);
    for (SReady& ready : s_delivering) {
        if (ready.func == resultFunc && ready.param == param)
            ready.cancelled = true;
    }
    for (size_t i = 0; i < s_requests.size();) {
        if (s_requests[i].func == resultFunc && s_requests[i].param == param)
            s_requests.erase(s_requests.begin() + ptrdiff_t(i));
        else
            ++i;
    }
}

void TextAdvance(u32 elapsedMs) {
    (void)elapsedMs;
    Deliver();
}

void TextEndFrame() {
    Deliver();
}

void TextSetPlayerFemale(bool female) {
    std::lock_guard<std::mutex> guard(s_lock);
    s_female = female;
}

void TextSetKey(u32 keyId, u64 key) {
    std::lock_guard<std::mutex> guard(s_lock);
    s_keys[keyId] = key;
}

void TextSetDebugMode(u32 mode) {
    std::lock_guard<std::mutex> guard(s_lock);
    s_debugMode = mode;
}

u32 TextGetDebugMode() {
    std::lock_guard<std::mutex> guard(s_lock);
    return s_debugMode;
}

void TextToggleIdDisplay() {
    std::lock_guard<std::mutex> guard(s_lock);
    s_idDisplay = !s_idDisplay;
}

// ---------------------------------------------------------------------------------------------
// [Voices]

u32 TextGetVoiceId(u32 textId) {
    std::lock_guard<std::mutex> guard(s_lock);
    CollectLoads();
    const TextPackEntry* entry;
    if (FindEntry(LanguageGet(LANGUAGE_USE_TEXT), textId, &entry) != LOAD_READY || !entry)
        return 0;
    return entry->voiceId;
}

void TextGetSpeechAssets(u32 entryId, u32 raceIndex, u32 gender, u32* first, u32* second) {
    *first = 0;
    *second = 0;
    std::lock_guard<std::mutex> guard(s_lock);
    CollectLoads();
    const TextPackEntry* entry;
    u32 language = LanguageGet(LANGUAGE_USE_TEXT);
    FindEntry(language, entryId, &entry);
    const SIndex& index = s_index[language];
    const TextPackVoice* race = nullptr;
    for (const TextPackVoice& v : index.voices) {
        if (v.entryId != entryId)
            continue;
        if (v.race == TEXT_VOICE_DIRECT) {
            *first = v.first;
            *second = v.second;
            return;
        }
        if (v.race == raceIndex && !race)
            race = &v;
    }
    if (race) {
        *first = race->first;
        *second = gender == 1 ? race->second : 0;
    }
}

void TextGetVoiceIds(u32 textId, u32 race, u32 sex, u32* primary, u32* secondary) {
    u32 fixed = TextGetVoiceId(textId);
    if (fixed) {
        *primary = fixed;
        *secondary = 0;
        return;
    }
    TextGetSpeechAssets(textId, race, sex, primary, secondary);
}

void TextEngineShutdown() {
    std::vector<std::unique_ptr<SLoad>> loads;
    {
        std::lock_guard<std::mutex> guard(s_lock);
        loads.swap(s_loads);
        s_requests.clear();
    }
    for (auto& load : loads) {
        load->handle->CancelOrWait();
        load->handle->Release();
    }
    std::lock_guard<std::mutex> guard(s_lock);
    for (SIndex& index : s_index)
        index = SIndex{};
    s_blocks.clear();
    s_keys.clear();
    s_missingLogged.clear();
    s_female = false;
    s_debugMode = 1;
    s_idDisplay = false;
}
