// Services/Msg/Msg.h
// The message layer of the game protocol: schemas, packing and unpacking, protocol channels with
// the tables the game modules register, the per-thread record and the traffic counters.
//
// Index
//   [Schema]    field lists (MsgFieldDef), field types, limits, size computations
//   [Packing]   the wire form, MsgPack, MsgUnpack, the unpack heap, CMsgBuffer
//   [Channels]  registration of send and receive tables, channel lookup
//   [Thread]    the per-thread record (property slot 1) and the traffic counters
//
// Schemas. A message is a static list of MsgFieldDef that starts with MP_MSGID (param: the id)
// and ends at MP_END or MP_SRV_END. Its unpacked form is a byte-packed struct (fields in list
// order, no padding) holding native pointers; modules declare it under #pragma pack(1). The size
// caches in the lists are written once, by registration or by the first CMsgBuffer use, and are
// read and written atomically; the lists are not changed otherwise. A module declares, e.g.:
//
//   #pragma pack(push, 1)
//   struct MsgItemMoved { u16 msgId; u32 itemId; u8 slotCount; const u16* slots; };
//   #pragma pack(pop)
//   const MsgFieldDef s_slot[] = {{MP_WORD, "slot"}, {MP_END}};
//   const MsgFieldDef s_itemMoved[] = {{MP_MSGID, "ItemMoved", 12}, {MP_DWORD, "itemId"},
//                                      {MP_ARRAY_VAR_SMALL, "slots", 8, s_slot}, {MP_END}};
//   const MsgRecvDef s_recv[] = {{s_itemMoved, OnItemMoved}};
//   const bool s_registered = (MsgRegisterRecvProtocol(0, 0, 1, s_recv, 20), true);
//
// Failures. Bytes from the network never assert: MsgUnpack answers complete, incomplete (wait
// for more bytes) or invalid (drop the peer), and packing reports through MsgError. Mistakes in
// a schema or a table, and misuse of the calls, are programming errors and assert.
//
// Threads. Registration may run from any static initialiser in any order (the registry is a
// function-local static under its own lock). Channel acquire, release and unregistration take
// that lock; entry lookups take none, as the tables do not change after start-up. Packing and
// unpacking are reentrant. A MsgProp belongs to its thread; traffic counters take adds from any
// thread.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Core/Collections/List.h"
#include "Services/NetResult/NetResult.h"

struct MsgConn;  // a message connection

// =============================================================================================
// [Schema]
// =============================================================================================
// Field types, with their unpacked form (P: the pointer size) and wire form:
//   MP_MSGID, MP_WORD        u16                        2 bytes
//   MP_BYTE                  u8                         1 byte
//   MP_DWORD                 u32                        variable-length integer, 1-5 bytes
//   MP_QWORD                 u64                        8 bytes
//   MP_FLOAT..MP_FLOAT4      1-4 floats                 4-16 bytes
//   MP_FLOAT3_DWORD          3 floats, u32              12 bytes, then the u32 as a variable-length
//                                                       integer when its bit 30 is set, else 0
//   MP_RAW16, MP_RAW28, MP_RAW4  raw bytes              unchanged
//   MP_STRING                wide text pointer (null: empty); param = most characters including
//                            the terminator             the units and a zero unit
//   MP_CSTRING               narrow text pointer, likewise in bytes
//   MP_OPTIONAL              pointer to one sub-structure (refTypeDef) or null
//                                                       presence byte (non-zero: present), then it
//   MP_ARRAY_FIXED           pointer to param elements  the elements
//   MP_ARRAY_VAR_SMALL       u8 count (<= param), pointer          u8 count, the elements
//   MP_ARRAY_VAR_LARGE       u16 count (<= param), pointer         u16 count, the elements
//   MP_BUFFER_FIXED          pointer to param bytes     the bytes
//   MP_BUFFER_VAR_SMALL      u8 count (<= param & 0xFFFF), pointer u8 count, the bytes
//   MP_BUFFER_VAR_LARGE      u16 count (<= param & 0xFFFF), pointer u16 count, the bytes
//   MP_SRV_ALIGN             server-side marker: refused by the client
//   MP_SRV_END, MP_END       end of the list
// Types above MP_SRV_END are skipped: no unpacked bytes, no wire bytes.
enum EMsgFieldType : u32 {
    MP_END = 0,
    MP_MSGID = 1,
    MP_BYTE = 2,
    MP_WORD = 3,
    MP_DWORD = 4,
    MP_QWORD = 5,
    MP_FLOAT = 6,
    MP_FLOAT2 = 7,
    MP_FLOAT3 = 8,
    MP_FLOAT4 = 9,
    MP_FLOAT3_DWORD = 10,
    MP_RAW16 = 11,
    MP_RAW28 = 12,
    MP_STRING = 13,
    MP_CSTRING = 14,
    MP_OPTIONAL = 15,
    MP_ARRAY_FIXED = 16,
    MP_ARRAY_VAR_SMALL = 17,
    MP_ARRAY_VAR_LARGE = 18,
    MP_BUFFER_FIXED = 19,
    MP_BUFFER_VAR_SMALL = 20,
    MP_BUFFER_VAR_LARGE = 21,
    MP_SRV_ALIGN = 22,
    MP_RAW4 = 23,
    MP_SRV_END = 24,
    MP_FIELD_TYPES = 25,
};

constexpr u32 MSG_MAX_WORD = 65535;  // the "MAX_WORD" of the registration checks
constexpr u32 MSG_MAX_BUFFER_SIZE = 8192;
constexpr u32 MSG_POINTER_BYTES = u32(sizeof(void*));
// The pointer size of the layout in which the protocol's size limits were set: registration
// checks a message's sizes in that layout, so every table the protocol allows registers here.
constexpr u32 MSG_PROTOCOL_POINTER_BYTES = 4;
constexpr u32 MSG_BUFFER_VAR_MASK = 0xFFFF;       // the count limit of the variable buffers
constexpr u32 MSG_FLOAT3_DWORD_SENT_BIT = 0x40000000;
constexpr u32 MSG_VARUINT_MAX_BYTES = 5;

// One field of a message or of a sub-structure. Declarations give the first four members.
struct MsgFieldDef {
    u32 fieldType = MP_END;
    const char* name = nullptr;  // diagnostics only
    u32 param = 0;               // id, character or byte limit, element or byte count (see above)
    const MsgFieldDef* refTypeDef = nullptr;  // the element or sub-structure of optionals, arrays

    // Caches, 0 until filled. In the first field of a message: defSize its unpacked size, maxSize
    // its size bound, wireBound the longest wire form it can have, unpackedBound the most bytes
    // it can take unpacked with everything it points to. In an MP_OPTIONAL or MP_ARRAY_* field,
    // defSize is the unpacked size of one element; in a field of types 13-21 maxSize is the
    // field's own bound.
    mutable u32 defSize = 0;
    mutable u32 maxSize = 0;
    mutable u32 wireBound = 0;
    mutable u32 unpackedBound = 0;
};

// Handler of one received message: true when it accepted the message.
using MsgDispatchProc = bool (*)(void* context, const void* unpackedMessage);

// An entry of a module's receive table. A send table is an array of field lists.
struct MsgRecvDef {
    const MsgFieldDef* defArray;
    MsgDispatchProc dispatch;
};

// Bytes a field takes in the unpacked struct when pointers take pointerBytes (0 for the end
// markers, MP_SRV_ALIGN and unknown types).
u32 MsgFieldUnpackedBytes(u32 fieldType, u32 pointerBytes = MSG_POINTER_BYTES);

// The unpacked size of a list; fills the defSize caches of the optional and array fields it
// meets that are still 0. A list is measured at one pointer size only: the build's (the default)
// or, in tests of the protocol's own layout, MSG_PROTOCOL_POINTER_BYTES.
u32 MsgDefArrayGetDefSize(const MsgFieldDef* list, u32 pointerBytes = MSG_POINTER_BYTES);
// The size bound of a list: fixed-size fields count their bytes, MP_DWORD 5, MP_FLOAT3_DWORD 17,
// other fields their unpacked bytes plus their content (param characters of a string, the
// elements' bounds times the count). Fills the maxSize caches of fields 13-21 that are still 0.
// Asserts "def->fieldType == MP_OPTIONAL || def->param > 0" and "def->refTypeDef". Sums beyond
// 32 bits read 0xFFFFFFFF.
u32 MsgDefArrayGetMaxSize(const MsgFieldDef* list, u32 pointerBytes = MSG_POINTER_BYTES);
// The longest wire form of a list (a wide string counts 2 bytes per character, an MP_SRV_END the
// padding it may add). Fills no cache.
u32 MsgDefArrayGetWireBound(const MsgFieldDef* list);
// The most bytes an unpacked message of this list takes at the build's pointer size, with its
// sub-structures, elements, buffers and realigned strings. Fills no cache.
u32 MsgDefArrayGetUnpackedBound(const MsgFieldDef* list);
// Writes a message's four sizes into its first field (which must be MP_MSGID); registration does
// this, and CMsgBuffer for a list whose first defSize is still 0.
void MsgDefArrayCacheSizes(const MsgFieldDef* list);

// =============================================================================================
// [Packing]
// =============================================================================================
// Variable-length unsigned integer: 7-bit groups, least significant first, bit 7 set on every
// byte but the last. Writes 1-5 bytes into out and returns their count.
u32 MsgPackVarUint(u32 value, u8 out[MSG_VARUINT_MAX_BYTES]);

enum EMsgRead : u32 {
    MSG_READ_INCOMPLETE = 0,  // the source ended first
    MSG_READ_COMPLETE = 1,
    MSG_READ_INVALID = 2,     // five bytes all continued
};
// Reads one integer at *cursor (bits above 31 of a fifth byte are dropped); advances the cursor
// only when complete.
EMsgRead MsgUnpackVarUint(const u8** cursor, const u8* end, u32* value);

// The unpack heap: blocks that unpacked variable data is bump-allocated from, recycled as a
// whole. Over a byte array instead, every allocation appends to the array within the room the
// owner reserved in it; the array never grows, so nothing allocated moves.
struct MsgHeapBlock;
struct MsgHeap {
    u32 minBlock = 0;
    MsgHeapBlock* used = nullptr;  // the head is the current block
    MsgHeapBlock* free = nullptr;
    TArray<u8>* backing = nullptr;
};
void MsgHeapInit(MsgHeap* heap, u32 minBlock);
void MsgHeapInitOverArray(MsgHeap* heap, TArray<u8>* array);
// bytes at an address that is a multiple of align (1, 2, 4, 8 or 16), valid until the heap is
// recycled; never null from blocks (also for 0 bytes), null over an array without the room.
u8* MsgHeapAlloc(MsgHeap* heap, u32 bytes, u32 align = 1);
// Every used block goes to the free list; what was allocated is gone.
void MsgHeapRecycle(MsgHeap* heap);
void MsgHeapDestroy(MsgHeap* heap);

// Where MsgPack writes when it packs into a connection: the connection's send buffer.
class IMsgPackSink {
public:
    virtual void MsgSinkWrite(const u8* bytes, u32 count) = 0;

protected:
    ~IMsgPackSink() = default;
};

namespace Msg {

// Packs the unpacked struct at *cursor by list into conn when it is set (then MP_SRV_END is
// refused), else by appending to out (MP_SRV_END pads out to a multiple of 4). *cursor advances
// past the fields consumed and *packedBytes grows by the bytes written. With end set, each
// top-level field must lie before it ("Bad size"). Failures, function "Msg::MsgPack":
// "MP_STRING too long", "MP_CSTRING too long", a count above its limit or a null pointer where
// elements or bytes are due (the text of the top-level optional, array or buffer field that
// holds it), "MP_SRV_ALIGN", "MP_SRV_END". Bytes written before a failure stay written.
MsgError MsgPack(const MsgFieldDef* list, IMsgPackSink* conn, TArray<u8>* out,
                 const u8** cursor, const u8* end, u32* packedBytes);

}  // namespace Msg

// Unpacks one message from [*cursor, end): the fixed part into [target, targetTerm), variable
// parts into heap. The optional and array fields' defSize caches must be filled (registration or
// MsgDefArrayGetDefSize). True when the whole list was read; *cursor then lies past it. False
// when the source ended first (*invalid untouched: wait for more) or the data was invalid
// (*invalid set: counts above their limits, a string longer than its limit, a varint of five
// continued bytes, a missing targetTerm or a target too small). MP_SRV_ALIGN reads as
// incomplete. Reads nothing at or past end. Strings point into the source, or into the heap when
// a wide string in the source is not 2-byte aligned.
bool MsgUnpack(const MsgFieldDef* list, const u8** cursor, const u8* end, u8* target,
               u8* targetTerm, MsgHeap* heap, bool* invalid);

constexpr u32 MSG_BUFFER_LIMIT = 64 * 1024;

// One packed or unpacked message outside a connection (stored blobs, messages inside messages).
// The result lives until the next call or the buffer's end; an unpacked message's strings may
// point into the source, which the caller keeps alive while it reads them.
class CMsgBuffer {
public:
    CMsgBuffer() = default;
    CMsgBuffer(const CMsgBuffer&) = delete;
    CMsgBuffer& operator=(const CMsgBuffer&) = delete;

    // The wire form of the struct data (bytes long), with its length in *outBytes; null (and
    // *outBytes 0) for a null outBytes, a list not starting with MP_MSGID, a failed pack or a
    // result of MSG_BUFFER_LIMIT bytes or more.
    const u8* Pack(const MsgFieldDef* list, const void* data, u32 bytes, u32* outBytes);
    // The unpacked message, or null when the source is invalid or ends before the message does.
    // Asserts "def[0].fieldType == MP_MSGID". Nothing in the result moves while it is unpacked.
    void* Unpack(const MsgFieldDef* list, const void* src, u32 srcBytes);

private:
    TArray<u8> m_buffer;
};

// =============================================================================================
// [Channels]
// =============================================================================================
// Channel keys: key0 the protocol, key1 the side (the client uses side 0).
enum : u32 {
    MSG_PROTOCOL_GAME = 0,
    MSG_PROTOCOL_AUTH = 3,
};

enum EMsgDispatchType : u32 {
    MSG_DISPATCH_RAW = 0,       // the handler gets the dispatch context itself
    MSG_DISPATCH_STANDARD = 1,  // the handler gets the context's first word
};

struct MsgChannelSendEntry {
    u32 moduleId;
    const MsgFieldDef* defArray;  // null: no message with this id
};

struct MsgChannelRecvEntry {
    u32 moduleId;
    const MsgFieldDef* defArray;  // null: no message with this id
    u32 dispatchType;
    MsgDispatchProc dispatch;
};

// The messages of one protocol and side, indexed by id; counted (the registry holds one
// reference, each connection using it one more).
class CMsgChannel {
public:
    // Null when the id lies beyond the table or its slot is a hole.
    const MsgChannelRecvEntry* FindRecvDef(u32 id) const;
    const MsgChannelSendEntry* FindSendDef(u32 id) const;

    u32 GetRefCount() const { return m_refCount; }
    u32 Key0() const { return m_key0; }
    u32 Key1() const { return m_key1; }
    // The longest wire form among the receive messages: a partial message never needs more.
    u32 GetLargestRecvBound() const { return m_largestRecvBound; }

private:
    friend struct MsgChannelRegistry;
    CMsgChannel(u32 key0, u32 key1);
    ~CMsgChannel();
    CMsgChannel(const CMsgChannel&) = delete;
    CMsgChannel& operator=(const CMsgChannel&) = delete;

    u32 m_refCount = 0;
    TLink<CMsgChannel> m_link;
    u32 m_key0;
    u32 m_key1;
    u32 m_largestRecvBound = 0;
    TArray<MsgChannelSendEntry> m_sendTable;
    TArray<MsgChannelRecvEntry> m_recvTable;
};

// Registration, normally from a module's static initialiser, before any connection acquires the
// channel ("channel->GetRefCount() == 1"). Each message is checked first
// ("curr->defArray[0].fieldType == MP_MSGID", "defSize <= MAX_WORD", "maxSize <= MAX_WORD",
// "maxSize <= MSG_MAX_BUFFER_SIZE", on its sizes in the protocol's own layout); an id may be
// registered once per direction ("!target->defArray"); receive entries need a handler
// ("ptr->dispatch"). The sizes go into each message's first field.
void MsgRegisterProtocol(u32 key0, u32 key1, u32 sendCount, const MsgFieldDef* const* sendTable,
                         u32 recvCount, const MsgRecvDef* recvTable, u32 moduleId);
// As MsgRegisterProtocol with raw receive entries.
void MsgRegisterProtocolRaw(u32 key0, u32 key1, u32 sendCount, const MsgFieldDef* const* sendTable,
                            u32 recvCount, const MsgRecvDef* recvTable, u32 moduleId);
void MsgRegisterRecvProtocol(u32 key0, u32 key1, u32 recvCount, const MsgRecvDef* recvTable,
                             u32 moduleId);
void MsgRegisterRecvProtocolRaw(u32 key0, u32 key1, u32 recvCount, const MsgRecvDef* recvTable,
                                u32 moduleId);
// Takes the channel out of the registry and drops the registry's reference.
void MsgChannelUnregister(u32 key0, u32 key1);

// The channel of the key with one more reference, and its largest receive bound in
// *largestRecvBound (may be null); null and 0 when nobody registered the key.
CMsgChannel* MsgChannelAcquire(u32 key0, u32 key1, u32* largestRecvBound);
// Drops a reference ("m_refCount"); the last one deletes the channel.
void MsgChannelRelease(CMsgChannel* channel);

// =============================================================================================
// [Thread]
// =============================================================================================
// The record of property slot 1, made for every property context: the unpack heap of the
// thread's connections and its connections by player slot (the client uses slot 0).
constexpr u32 MSG_PROP_SLOT = 1;
constexpr u32 MSG_PROP_HEAP_MIN_BLOCK = 4096;

struct MsgProp {
    MsgHeap heap;
    TArray<MsgConn*> msgConns{64};
    void* reserved = nullptr;
};

// The create and destroy functions of slot 1 (registered by this module's static initialiser).
MsgProp* MsgPropCreate();
void MsgPropDestroy(MsgProp* prop);
// The calling thread's unpack heap; null without a current property context. A context without
// the record asserts "prop".
MsgHeap* MsgPropGetHeap();
// Slot 0 of the thread's connections (null clears it).
void MsgPropSetConn(MsgConn* conn);
// Slot 0, which must be set ("prop->msgConns[0]").
MsgConn* MsgPropGetConn();
// Clears slot playerId, which must hold conn ("prop->msgConns[playerId] == msgConn").
void MsgPropUnregisterConn(MsgConn* conn, u32 playerId);

// Traffic counters: grand totals (wrapping) and rates over the last 4096 ms in 512-ms buckets.
// Only threads whose property context is the primary (interactive) one add.
enum EMsgPerfCounter : u32 {
    MSG_PERF_DISPATCHED = 0,  // bytes handed to a connection's dispatch
    MSG_PERF_DECODED = 1,     // handshake packets and decompressed blocks
    MSG_PERF_SENT = 2,        // bytes written to sockets
    MSG_PERF_SENT_COPY = 3,   // the same bytes as MSG_PERF_SENT
    MSG_PERF_COUNTERS = 4,
};
constexpr u32 MSG_PERF_SLOTS = 8;
constexpr u32 MSG_PERF_BUCKET_MS = 512;
constexpr u32 MSG_PERF_WINDOW_MS = 4096;

// Asserts "counter < arrsize(s_tables)" (and "counter < arrsize(s_bytesTotal)" for totals).
void MsgPerfAdd(u32 counter, u32 bytes);
// Bytes per second over the buckets of the last 4096 ms; 0 when there are none.
u32 MsgPerfGetRate(u32 counter);
u32 MsgPerfGetTotal(u32 counter);
