// Services/Msg/Msg.h
// The message layer of the game protocol: schemas, packing and unpacking, protocol channels with
// the tables the game modules register, the per-thread record and the traffic counters.
//
// Index
//   [Schema]    field lists (MsgFieldDef), field types, limits, size computations
//   [Packing]   the wire form, MsgPack, MsgUnpack, the unpack heap, CMsgBuffer
//   [Channels]  registration of send and receive tables, channel lookup
//   [Thread]    the per-thread record (property slot 1) and the traffic counters
//   [Connection] the message connection: handshake and session keys, the received stream and its
//               dispatch, sending, send queues and the flush-rate window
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
#include "Core/Collections/RingArray.h"
#include "Services/NetResult/NetResult.h"

struct MsgConn;  // a message connection
class CBigNum;
class CIoSocket;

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

// =============================================================================================
// [Connection]
// =============================================================================================
// A message connection turns a connected socket into typed messages. The client sends its
// key-exchange public value in a raw packet; the server's raw reply either carries a 20-byte seed
// (then both directions are enciphered with RC4) or an error status. Afterwards every block the
// server sends is {u16 compressed size, u16 raw size, LZ4 block}; the decoded blocks form one
// stream of messages, each its u16 id and its fields (no length prefix). The client sends
// messages packed into a 1,460-byte buffer, enciphered and uncompressed.
//
// What the servers speak, and so kept: one RC4 state set up once and copied to both directions
// (the two keystreams are identical), no integrity check on either direction, and a 512-bit
// key-exchange group. The connection protects against a passive listener only.
//
// Threads: a connection is not locked; every call for one connection, receiving and sending,
// comes from one thread (the client context thread), and handlers run inside MsgConnDispatch.
//
// Failures: bytes from the server never assert. Any failure of MsgConnDispatch closes the
// connection for receiving and returns its record: {"msgConn already closed"} for bytes after
// that, {"Raw dispatch failed"} for a handshake packet that is malformed or refused,
// {"ERR_NO_HANDLER"} (close reason 3) for an id nobody registered, {"ERR_DISPATCH_FAILED"} (close
// reason 1) for invalid data, a block that does not decode to its raw size, a message longer than
// the connection can hold, or a handler that refuses its message. The owner reads the reason and
// the message id with MsgConnGetCloseReason and drops the connection. Sending misuse (unknown
// ids, wrong sizes, failed packing) is a programming error and asserts.

enum EMsgConnMode : u32 {
    MSGCONN_MODE_CLIENT_START = 1,  // the handshake runs
    MSGCONN_MODE_ENCRYPTED = 2,
};

enum EMsgConnClose : u32 {
    MSGCONN_CLOSE_NONE = 0,
    MSGCONN_CLOSE_DISPATCH_FAILED = 1,
    MSGCONN_CLOSE_NO_HANDLER = 3,
};

// Raw handshake packets: {u8 type, u8 length (the whole packet), payload}.
enum EMsgRawType : u32 {
    MSG_RAW_CONNECT = 0,  // client to server: the public value B, little-endian
    MSG_RAW_INVALID = 0,  // server to client: never accepted
    MSG_RAW_ENCRYPT = 1,  // server to client: the 20-byte server seed
    MSG_RAW_ERROR = 2,    // server to client: two u32 status words
    MSG_RAW_TYPES = 3,
};

constexpr u32 MSG_SEED_BYTES = 20;
constexpr u32 MSG_RAW_ENCRYPT_BYTES = 22;
constexpr u32 MSG_RAW_ERROR_MIN_BYTES = 10;
constexpr u32 MSG_KEY_NUMBER_BYTES = 64;
constexpr u32 MSG_KEY_PARAMS_BYTES = 136;
constexpr u32 MSG_KEY_KIND = 1;
constexpr u32 MSGCONN_SEND_BUFFER_BYTES = 1460;
constexpr u32 MSGCONN_BLOCK_HEADER_BYTES = 4;
// Received bytes are deciphered into the connection's own stream this many at a time.
constexpr u32 MSGCONN_DECIPHER_STEP = 4096;
// The status the connect procedure gets when the server accepted the key exchange.
constexpr u32 MSGCONN_STATUS_OK0 = 0x00300000;
constexpr u32 MSGCONN_STATUS_OK1 = 0x0B7C1B58;

// The key-exchange parameters: a 136-byte little-endian block {u32 kind (1), u32 generator g,
// 64-byte modulus N, 64-byte server public value S}.
struct MsgKeyParams {
    u32 kind = 0;
    u32 generator = 0;
    u8 modulus[MSG_KEY_NUMBER_BYTES] = {};
    u8 serverPublic[MSG_KEY_NUMBER_BYTES] = {};
};
// False for a block of another size.
bool MsgKeyParamsRead(const u8* bytes, u32 count, MsgKeyParams* out);
void MsgKeyParamsWrite(const MsgKeyParams& params, u8 out[MSG_KEY_PARAMS_BYTES]);
// The block the connections use: the built-in one unless configuration replaced it.
const u8* MsgKeyParamsGet(u32* bytes);
// Replaces the block (start-up, before connections are made); false, and nothing changes, for a
// block that cannot serve a key exchange.
bool MsgKeyParamsSet(u32 bytes, const u8* params);

// x = 512 bits drawn from the seed, shared = S^x mod N, publicValue = g^x mod N. False (both
// zero) for parameters of another size or kind, a modulus below 2, a zero generator, server
// value or seed.
bool MsgKeyExchange(u32 paramsBytes, const u8* params, u32 seedBytes, const u8* seed,
                    CBigNum* shared, CBigNum* publicValue);

// The connection's RC4: the key (at most 20 bytes; longer asserts "init") is XORed into 20 zero
// bytes, mixed (CryptMixKey20) and scheduled; the keystream is XORed on in place, nothing dropped.
struct MsgRc4State {
    u32 i = 0;
    u32 j = 0;
    u8 s[256] = {};
};
void MsgRc4Init(MsgRc4State* state, const u8* key, u32 keyBytes);
void MsgRc4Process(MsgRc4State* state, u8* data, u32 bytes);

// Called when the server answers the key exchange: status[0]'s low 16 bits are the result (0
// success). context is the one given to MsgConnDispatch. A failure record fails the dispatch.
using MsgConnConnectProc = MsgError (*)(void* context, const u32 status[2]);

// A connection on channel (protocolKey, mode ? 0 : 1) in the given mode; null when nobody
// registered the channel. socket may be null (nothing is sent then). The unpack heap is the
// calling thread's, or the connection's own when the thread has none.
MsgConn* MsgConnCreate(CIoSocket* socket, u32 protocolKey, u32 mode);
// A client connection: stores the seed (MsgConnSetSeed), runs the key exchange and sends the
// connect packet {0, length, B}. Null (logged) when the channel is missing or the parameters
// cannot serve a key exchange.
MsgConn* MsgConnCreateClient(CIoSocket* socket, u32 protocolKey, MsgConnConnectProc proc,
                             u32 keyParamsBytes, const u8* keyParams, u32 seedBytes,
                             const u8* seed);
// seedBytes 0: 20 bytes from the entropy pool. Otherwise up to 20 bytes of the seed (a length of
// 20 or less must be a multiple of 4, asserting "(seedBytes % sizeof(dword)) == 0"); the rest of
// the 20 bytes stays zero.
void MsgConnSetSeed(MsgConn* conn, u32 seedBytes, const u8* seed);
// Drops the channel; destroys the socket when closeSocket is set; clears the thread's connection
// slot playerId when it is not 0; frees the connection.
void MsgConnDestroy(MsgConn* conn, bool closeSocket, u32 playerId);
// Empties every stream, forgets the message ids and the close reason, opens the connection.
void MsgConnReset(MsgConn* conn);
u32 MsgConnGetMode(const MsgConn* conn);
CIoSocket* MsgConnGetSocket(const MsgConn* conn);

// Feeds received bytes; handlers run inside. Success, or the failure record (see above).
MsgError MsgConnDispatch(MsgConn* conn, const u8* data, u32 bytes, void* context);
// The close reason and the id of the message being dispatched when it closed.
void MsgConnGetCloseReason(const MsgConn* conn, u32* reason, u32* lastMsgId);

// Packs one message (its unpacked struct starts with its u16 id; rawDataBytes is the struct's
// size) into the send buffer. Nothing happens before the encrypt reply. Asserts "mc", "rawData",
// "rawDataBytes >= sizeof(word)", "sendMsg", "sendMsg->defArray[0].defSize",
// "rawDataBytes == sendMsg->defArray[0].defSize", "err.IsSuccess()".
void MsgConnSend(MsgConn* conn, u32 rawDataBytes, const void* rawData);
// Enciphers the buffered bytes and sends them; records the flush in the rate window. Asserts
// "mc->mode == MSGCONN_MODE_ENCRYPTED".
void MsgConnFlush(MsgConn* conn);
void MsgConnFlushIfPending(MsgConn* conn);
// Appends elements of 1, 2, 4 or 8 bytes, flushing whenever the buffer fills.
void MsgConnWrite(MsgConn* conn, u32 count, const void* elements, u32 elementBytes);
// Bytes in the send buffer.
u32 MsgConnGetPendingSendBytes(const MsgConn* conn);
void MsgConnSetNagling(MsgConn* conn, bool enable);

// The flush-rate window: at most maxCount flushes in any periodMs (0: no limit).
struct MsgRateWindow {
    u32 periodMs = 0;
    u32 maxCount = 0;
    TRingArray<u32> times;  // flush ticks, oldest first
};
void MsgRateSetup(MsgRateWindow* window, u32 periodMs, u32 maxCount);
// With a period: drops expired times, then appends now.
void MsgRateRecord(MsgRateWindow* window, u32 now);
// False without a period; else drops expired times and answers whether maxCount are left.
bool MsgRateIsFull(MsgRateWindow* window, u32 now);
// Drops the oldest times while now - oldest >= periodMs.
void MsgRateExpire(MsgRateWindow* window, u32 now);

// A send queue: connections with buffered bytes, flushed together by their owner under each
// connection's rate window. Its first flush is due at once.
struct MsgSendQueue;
MsgSendQueue* MsgSendQueueCreate(u32 intervalMs);
// Unlinks every queued connection (they keep no queue) and frees the queue. Connections attached
// to it and not queued must be destroyed or detached (MsgConnSetSendQueue null) first.
void MsgSendQueueDestroy(MsgSendQueue* queue);
// Flushes every queued connection whose window allows it, in queue order, and recycles its
// unpack heap (ending the life of every unpacked message it received); the others stay queued.
// Asserts "msgQ".
void MsgSendQueueFlush(MsgSendQueue* queue);
u32 MsgSendQueueGetInterval(const MsgSendQueue* queue);
u32 MsgSendQueueGetLastFlush(const MsgSendQueue* queue);
// The connection joins the queue (leaving any other) with its next send; null leaves it.
void MsgConnSetSendQueue(MsgConn* conn, MsgSendQueue* queue);
// Asserts "periodMs".
void MsgConnSetPeriod(MsgConn* conn, u32 periodMs, u32 maxCount);
