// Services/Msg/MsgBench.cpp
// MsgPack and MsgUnpack against an encoder and a decoder written by hand for the same three
// messages (a chat line with two strings, an inventory list of elements with optional parts, a
// state update with a buffer, a narrow tag and a conditional integer): messages per second
// (items) and wire bytes per second. The hand-written pair allocates from the same unpack heap
// and appends to the same kind of array, so the difference is the cost of walking the schema.
#include "Services/Msg/Msg.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

#pragma pack(push, 1)
struct BnChat {
    u16 id;
    u32 channel;
    const wchar* sender;
    const wchar* text;
    u64 time;
};
struct BnExtra {
    u32 dye;
    u8 pos[12];
};
struct BnItem {
    u32 itemId;
    u16 count;
    u8 slot;
    const BnExtra* extra;
};
struct BnInventory {
    u16 id;
    u32 bag;
    u8 itemCount;
    const BnItem* items;
};
struct BnState {
    u16 id;
    u8 pos[12];
    u32 flags;
    u16 blobCount;
    const u8* blob;
    const char* tag;
    u8 raw[16];
};
#pragma pack(pop)

const MsgFieldDef s_chat[] = {{MP_MSGID, "id", 10}, {MP_DWORD, "channel"}, {MP_STRING, "sender", 64},
                              {MP_STRING, "text", 256}, {MP_QWORD, "time"}, {MP_END}};
const MsgFieldDef s_extra[] = {{MP_DWORD, "dye"}, {MP_FLOAT3, "pos"}, {MP_END}};
const MsgFieldDef s_item[] = {{MP_DWORD, "itemId"}, {MP_WORD, "count"}, {MP_BYTE, "slot"},
                              {MP_OPTIONAL, "extra", 0, s_extra}, {MP_END}};
const MsgFieldDef s_inventory[] = {{MP_MSGID, "id", 11}, {MP_DWORD, "bag"},
                                   {MP_ARRAY_VAR_SMALL, "items", 20, s_item}, {MP_END}};
const MsgFieldDef s_state[] = {{MP_MSGID, "id", 12}, {MP_FLOAT3_DWORD, "pos"},
                               {MP_BUFFER_VAR_LARGE, "blob", 128}, {MP_CSTRING, "tag", 32},
                               {MP_RAW16, "raw"}, {MP_END}};
const MsgFieldDef* const s_lists[] = {s_chat, s_inventory, s_state};

// ---- The hand-written pair -------------------------------------------------------------------
struct CHandWriter {
    TArray<u8>* out;
    void Bytes(const void* p, u32 n) { std::memcpy(out->New(n), p, n); }
    void U8(u8 v) { *out->New(1) = v; }
    void U16(u16 v) { Bytes(&v, 2); }
    void Var(u32 v) {
        u8 b[5];
        u32 n = 0;
        while (v >= 0x80) {
            b[n++] = u8(v | 0x80);
            v >>= 7;
        }
        b[n++] = u8(v);
        Bytes(b, n);
    }
    void Wide(const wchar* s) {
        u32 n = 0;
        while (s[n])
            ++n;
        Bytes(s, (n + 1) * 2);
    }
    void Narrow(const char* s) { Bytes(s, u32(std::strlen(s)) + 1); }
};

void HandEncode(const BnChat& m, CHandWriter& w) {
    w.U16(m.id);
    w.Var(m.channel);
    w.Wide(m.sender);
    w.Wide(m.text);
    const u64 time = m.time;
    w.Bytes(&time, 8);
}

void HandEncode(const BnInventory& m, CHandWriter& w) {
    w.U16(m.id);
    w.Var(m.bag);
    w.U8(m.itemCount);
    for (u32 i = 0; i < m.itemCount; ++i) {
        const BnItem& item = m.items[i];
        w.Var(item.itemId);
        w.U16(item.count);
        w.U8(item.slot);
        const BnExtra* extra = item.extra;
        w.U8(extra ? 1 : 0);
        if (extra) {
            w.Var(extra->dye);
            w.Bytes(extra->pos, 12);
        }
    }
}

void HandEncode(const BnState& m, CHandWriter& w) {
    w.U16(m.id);
    w.Bytes(m.pos, 12);
    w.Var((m.flags & 0x40000000) ? u32(m.flags) : 0);
    w.U16(m.blobCount);
    w.Bytes(m.blob, m.blobCount);
    w.Narrow(m.tag);
    w.Bytes(m.raw, 16);
}

u16 Load16(const u8* p) {
    u16 v;
    std::memcpy(&v, p, 2);
    return v;
}

struct CHandReader {
    const u8* p;
    const u8* end;
    MsgHeap* heap;
    bool Has(u32 n) const { return u32(end - p) >= n; }
    bool Var(u32* v) {
        u32 value = 0;
        for (u32 i = 0; i < 5; ++i) {
            if (p >= end)
                return false;
            const u8 b = *p++;
            value |= u32(b & 0x7F) << (7 * i);
            if (!(b & 0x80)) {
                *v = value;
                return true;
            }
        }
        return false;
    }
    template <class C>
    bool Text(const C** out, u32 limit) {
        const u8* start = p;
        for (u32 n = 0; n < limit; ++n) {
            if (!Has(sizeof(C)))
                return false;
            C c;
            std::memcpy(&c, p, sizeof(C));
            p += sizeof(C);
            if (!c) {
                *out = reinterpret_cast<const C*>(start);
                return true;
            }
        }
        return false;
    }
};

bool HandDecode(CHandReader& r, BnChat* m) {
    if (!r.Has(2))
        return false;
    m->id = Load16(r.p);
    r.p += 2;
    u32 channel;
    const wchar *sender, *text;
    if (!r.Var(&channel) || !r.Text(&sender, 64) || !r.Text(&text, 256) || !r.Has(8))
        return false;
    m->channel = channel;
    m->sender = sender;
    m->text = text;
    u64 time;
    std::memcpy(&time, r.p, 8);
    m->time = time;
    r.p += 8;
    return true;
}

bool HandDecode(CHandReader& r, BnInventory* m) {
    if (!r.Has(2))
        return false;
    m->id = Load16(r.p);
    r.p += 2;
    u32 bag;
    if (!r.Var(&bag) || !r.Has(1))
        return false;
    m->bag = bag;
    const u8 count = *r.p++;
    if (count > 20)
        return false;
    m->itemCount = count;
    BnItem* items = reinterpret_cast<BnItem*>(MsgHeapAlloc(r.heap, count * u32(sizeof(BnItem))));
    m->items = items;
    for (u32 i = 0; i < count; ++i) {
        u32 itemId;
        if (!r.Var(&itemId) || !r.Has(4))
            return false;
        BnItem& item = items[i];
        item.itemId = itemId;
        item.count = Load16(r.p);
        item.slot = r.p[2];
        const u8 present = r.p[3];
        r.p += 4;
        item.extra = nullptr;
        if (present) {
            BnExtra* extra = reinterpret_cast<BnExtra*>(MsgHeapAlloc(r.heap, sizeof(BnExtra)));
            u32 dye;
            if (!r.Var(&dye) || !r.Has(12))
                return false;
            extra->dye = dye;
            std::memcpy(extra->pos, r.p, 12);
            r.p += 12;
            item.extra = extra;
        }
    }
    return true;
}

bool HandDecode(CHandReader& r, BnState* m) {
    if (!r.Has(14))
        return false;
    m->id = Load16(r.p);
    std::memcpy(m->pos, r.p + 2, 12);
    r.p += 14;
    u32 flags, count = 0;
    if (!r.Var(&flags) || !r.Has(2))
        return false;
    m->flags = flags;
    std::memcpy(&count, r.p, 2);
    r.p += 2;
    if (count > 128 || !r.Has(count))
        return false;
    u8* blob = MsgHeapAlloc(r.heap, count);
    std::memcpy(blob, r.p, count);
    r.p += count;
    m->blobCount = u16(count);
    m->blob = blob;
    const char* tag;
    if (!r.Text(&tag, 32) || !r.Has(16))
        return false;
    m->tag = tag;
    std::memcpy(m->raw, r.p, 16);
    r.p += 16;
    return true;
}

// ---- The message set ---------------------------------------------------------------------------
struct CMessageSet {
    std::vector<std::u16string> texts;
    std::vector<std::string> tags;
    std::vector<std::vector<BnItem>> itemLists;
    std::vector<BnExtra> extras;
    std::vector<u8> blob;
    std::vector<BnChat> chats;
    std::vector<BnInventory> inventories;
    std::vector<BnState> states;
    std::vector<u8> wire;  // every message packed, in order chat, inventory, state, chat, ...
    u32 count = 0;

    CMessageSet() {
        std::mt19937 rng(1);
        constexpr u32 EACH = 64;
        texts.reserve(2 * EACH);
        tags.reserve(EACH);
        itemLists.reserve(EACH);
        extras.reserve(EACH * 20);
        blob.resize(128);
        for (u8& b : blob)
            b = u8(rng());
        for (u32 i = 0; i < EACH; ++i) {
            std::u16string& sender = texts.emplace_back();
            for (u32 n = 4 + rng() % 12; n; --n)
                sender.push_back(char16_t(u'a' + rng() % 26));
            std::u16string& text = texts.emplace_back();
            for (u32 n = 20 + rng() % 100; n; --n)
                text.push_back(char16_t(u' ' + rng() % 90));
            chats.push_back(BnChat{10, u32(rng() % 40), sender.c_str(), text.c_str(), (u64(rng()) << 32) | rng()});

            std::vector<BnItem>& items = itemLists.emplace_back(1 + rng() % 20);
            for (BnItem& item : items) {
                item.itemId = rng() % 100000;
                item.count = u16(1 + rng() % 250);
                item.slot = u8(rng() % 40);
                item.extra = nullptr;
                if (rng() % 3 == 0) {
                    BnExtra& extra = extras.emplace_back();
                    extra.dye = rng() % 2000;
                    const f32 pos[3] = {f32(rng() % 1000), f32(rng() % 1000), f32(rng() % 100)};
                    std::memcpy(extra.pos, pos, 12);
                    item.extra = &extra;
                }
            }
            inventories.push_back(BnInventory{11, u32(rng() % 8), u8(items.size()), items.data()});

            std::string& tag = tags.emplace_back(4 + rng() % 20, 't');
            BnState state{};
            state.id = 12;
            const f32 pos[3] = {f32(rng() % 1000), f32(rng() % 1000), f32(rng() % 100)};
            std::memcpy(state.pos, pos, 12);
            state.flags = rng() % 2 ? (rng() | 0x40000000) : 0;
            state.blobCount = u16(rng() % 129);
            state.blob = blob.data();
            state.tag = tag.c_str();
            states.push_back(state);
        }
        for (const MsgFieldDef* list : s_lists)
            MsgDefArrayCacheSizes(list);
        TArray<u8> out;
        for (u32 i = 0; i < EACH; ++i) {
            PackOne(s_chat, &chats[i], &out);
            PackOne(s_inventory, &inventories[i], &out);
            PackOne(s_state, &states[i], &out);
        }
        wire.assign(out.begin(), out.end());
        count = 3 * EACH;
    }

    static void PackOne(const MsgFieldDef* list, const void* msg, TArray<u8>* out) {
        const u8* cursor = static_cast<const u8*>(msg);
        u32 packed = 0;
        Msg::MsgPack(list, nullptr, out, &cursor, nullptr, &packed);
    }
};

const CMessageSet& Set() {
    static const CMessageSet s_set;
    return s_set;
}

void Report(benchmark::State& state, u64 messages) {
    state.SetItemsProcessed(i64(state.iterations() * messages));
    state.SetBytesProcessed(i64(state.iterations() * Set().wire.size()));
}

void BM_MsgPack(benchmark::State& state) {
    const CMessageSet& set = Set();
    TArray<u8> out;
    out.Reserve(u32(set.wire.size()));
    for (auto _ : state) {
        out.SetCount(0);
        for (size_t i = 0; i < set.chats.size(); ++i) {
            CMessageSet::PackOne(s_chat, &set.chats[i], &out);
            CMessageSet::PackOne(s_inventory, &set.inventories[i], &out);
            CMessageSet::PackOne(s_state, &set.states[i], &out);
        }
        benchmark::DoNotOptimize(out.Ptr());
    }
    if (out.Count() != set.wire.size() || std::memcmp(out.Ptr(), set.wire.data(), out.Count()))
        state.SkipWithError("MsgPack and the recorded bytes differ");
    Report(state, set.count);
}

void BM_HandEncode(benchmark::State& state) {
    const CMessageSet& set = Set();
    TArray<u8> out;
    out.Reserve(u32(set.wire.size()));
    CHandWriter w{&out};
    for (auto _ : state) {
        out.SetCount(0);
        for (size_t i = 0; i < set.chats.size(); ++i) {
            HandEncode(set.chats[i], w);
            HandEncode(set.inventories[i], w);
            HandEncode(set.states[i], w);
        }
        benchmark::DoNotOptimize(out.Ptr());
    }
    if (out.Count() != set.wire.size() || std::memcmp(out.Ptr(), set.wire.data(), out.Count()))
        state.SkipWithError("the hand-written encoder and MsgPack differ");
    Report(state, set.count);
}

void BM_MsgUnpack(benchmark::State& state) {
    const CMessageSet& set = Set();
    MsgHeap heap;
    MsgHeapInit(&heap, 4096);
    alignas(8) u8 target[64];
    for (auto _ : state) {
        const u8* cursor = set.wire.data();
        const u8* end = cursor + set.wire.size();
        bool invalid = false;
        while (cursor < end) {
            const MsgFieldDef* list = s_lists[cursor[0] - 10];
            if (!MsgUnpack(list, &cursor, end, target, target + sizeof(target), &heap, &invalid)) {
                state.SkipWithError("MsgUnpack failed");
                break;
            }
            benchmark::DoNotOptimize(target);
        }
        MsgHeapRecycle(&heap);
    }
    MsgHeapDestroy(&heap);
    Report(state, set.count);
}

void BM_HandDecode(benchmark::State& state) {
    const CMessageSet& set = Set();
    MsgHeap heap;
    MsgHeapInit(&heap, 4096);
    BnChat chat;
    BnInventory inventory;
    BnState st;
    for (auto _ : state) {
        CHandReader r{set.wire.data(), set.wire.data() + set.wire.size(), &heap};
        while (r.p < r.end) {
            const u8 id = r.p[0];
            const bool ok = id == 10   ? HandDecode(r, &chat)
                            : id == 11 ? HandDecode(r, &inventory)
                                       : HandDecode(r, &st);
            if (!ok) {
                state.SkipWithError("hand decoding failed");
                break;
            }
            benchmark::DoNotOptimize(&chat);
            benchmark::DoNotOptimize(&inventory);
            benchmark::DoNotOptimize(&st);
        }
        MsgHeapRecycle(&heap);
    }
    MsgHeapDestroy(&heap);
    Report(state, set.count);
}

BENCHMARK(BM_MsgPack);
BENCHMARK(BM_HandEncode);
BENCHMARK(BM_MsgUnpack);
BENCHMARK(BM_HandDecode);

}  // namespace

BENCHMARK_MAIN();
