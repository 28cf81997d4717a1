// Services/Msg/MsgPack.cpp
// The wire form: variable-length integers, the unpack heap, MsgPack, MsgUnpack and CMsgBuffer.
//
// The unpacked struct is read and written only through memcpy (its fields are unaligned), and the
// host's byte order is the wire's, so fixed-size fields are copied as they are.
#include "Services/Msg/MsgPrivate.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Platform/Log.h"

#include <bit>
#include <cstring>
#include <limits>

static_assert(std::endian::native == std::endian::little, "the wire is little-endian");
static_assert(std::numeric_limits<f32>::is_iec559, "the wire carries IEEE 754 floats");

namespace {

// Allocations that unpacking asks for stay below this; larger ones can only come from a schema
// with absurd limits and are refused as invalid.
constexpr u64 UNPACK_MAX_ALLOC = u64(1) << 30;

u16 Load16(const u8* p) {
    u16 v;
    std::memcpy(&v, p, 2);
    return v;
}

u32 Load32(const u8* p) {
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
}

const u8* LoadPtr(const u8* p) {
    const u8* v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

void StorePtr(u8* p, const void* v) {
    std::memcpy(p, &v, sizeof(v));
}

}  // namespace

// =============================================================================================
// Variable-length integers
// =============================================================================================
u32 MsgPackVarUint(u32 value, u8 out[MSG_VARUINT_MAX_BYTES]) {
    u32 count = 0;
    while (value >= 0x80) {
        out[count++] = u8(value | 0x80);
        value >>= 7;
    }
    out[count++] = u8(value);
    return count;
}

EMsgRead MsgUnpackVarUint(const u8** cursor, const u8* end, u32* value) {
    const u8* p = *cursor;
    u32 result = 0;
    for (u32 i = 0; i < MSG_VARUINT_MAX_BYTES; ++i) {
        if (p >= end)
            return MSG_READ_INCOMPLETE;
        const u8 byte = *p++;
        // Bits of a fifth byte above bit 31 fall off the shift.
        result |= u32(byte & 0x7F) << (7 * i);
        if (!(byte & 0x80)) {
            *value = result;
            *cursor = p;
            return MSG_READ_COMPLETE;
        }
    }
    return MSG_READ_INVALID;
}

// =============================================================================================
// Unpack heap
// =============================================================================================
struct MsgHeapBlock {
    u32 used;
    u32 size;
    MsgHeapBlock* next;

    u8* Data() { return reinterpret_cast<u8*>(this + 1); }
};
// Block data keeps the 16-byte alignment of MemAlloc.
static_assert(sizeof(MsgHeapBlock) % 16 == 0);

void MsgHeapInit(MsgHeap* heap, u32 minBlock) {
    *heap = MsgHeap{};
    heap->minBlock = minBlock;
}

void MsgHeapInitOverArray(MsgHeap* heap, TArray<u8>* array) {
    *heap = MsgHeap{};
    heap->backing = array;
}

u8* MsgHeapAlloc(MsgHeap* heap, u32 bytes, u32 align) {
    ASSERT_TEXT(align && align <= 16 && !(align & (align - 1)), "align is a power of two <= 16");
    if (!align || align > 16 || (align & (align - 1)))
        align = 16;
    ASSERT_TEXT(bytes < MAX_ALLOC - sizeof(MsgHeapBlock) - 16, "bytes < MAX_ALLOC");
    if (TArray<u8>* array = heap->backing) {
        // The array's block is 16-byte aligned, so aligning the offset aligns the address. The
        // array never grows here: earlier allocations would move with it.
        const u32 pad = (align - (array->Count() & (align - 1))) & (align - 1);
        if (!array->Alloc() || u64(array->Count()) + pad + bytes > array->Alloc())
            return nullptr;
        return array->New(pad + bytes) + pad;
    }
    if (MsgHeapBlock* current = heap->used) {
        const u32 offset = (current->used + align - 1) & ~(align - 1);
        if (offset <= current->size && bytes <= current->size - offset) {
            current->used = offset + bytes;
            return current->Data() + offset;
        }
    }
    // A fresh block starts aligned.
    MsgHeapBlock* block = heap->free;
    if (block && block->size >= bytes) {
        ASSERT_TEXT(!block->used, "!block->used");
        heap->free = block->next;
    } else {
        const u32 size = bytes > heap->minBlock ? bytes : heap->minBlock;
        block = static_cast<MsgHeapBlock*>(MemAlloc(u32(sizeof(MsgHeapBlock)) + size));
        block->size = size;
    }
    block->used = bytes;
    block->next = heap->used;
    heap->used = block;
    return block->Data();
}

void MsgHeapRecycle(MsgHeap* heap) {
    while (MsgHeapBlock* block = heap->used) {
        heap->used = block->next;
        block->used = 0;
        block->next = heap->free;
        heap->free = block;
    }
}

void MsgHeapDestroy(MsgHeap* heap) {
    MsgHeapRecycle(heap);
    while (MsgHeapBlock* block = heap->free) {
        heap->free = block->next;
        MemFree(block);
    }
    heap->backing = nullptr;
}

// =============================================================================================
// Packing
// =============================================================================================
namespace {

struct PackFailure {
    const char* text;
    u32 line;
};

struct PackOut {
    IMsgPackSink* conn;
    TArray<u8>* array;
    u32 written;

    void Write(const void* bytes, u32 count) {
        if (conn)
            conn->MsgSinkWrite(static_cast<const u8*>(bytes), count);
        else
            MemCopy(array->New(count), bytes, count);
        written += count;
    }

    void WriteVarUint(u32 value) {
        u8 bytes[MSG_VARUINT_MAX_BYTES];
        Write(bytes, MsgPackVarUint(value, bytes));
    }
};

#define PACK_FAIL(text) PackFailure{text, __LINE__}

// Characters before the terminator of a text of units, looking at no more than limit of them;
// limit when there is no terminator among them.
template <class C>
u32 BoundedLength(const C* text, u32 limit) {
    u32 n = 0;
    while (n < limit && text[n])
        ++n;
    return n;
}

PackFailure PackList(PackOut& out, const MsgFieldDef* list, const u8*& cursor, const u8* end);

// count elements of def's refTypeDef from elements; a failure in one is the field's own.
PackFailure PackElements(PackOut& out, const MsgFieldDef* def, const u8* elements, u32 count,
                         const char* text) {
    if (count && (!elements || !def->refTypeDef))
        return PackFailure{text, __LINE__};
    for (u32 i = 0; i < count; ++i) {
        if (PackList(out, def->refTypeDef, elements, nullptr).text)
            return PackFailure{text, __LINE__};
    }
    return PackFailure{nullptr, 0};
}

PackFailure PackList(PackOut& out, const MsgFieldDef* list, const u8*& cursor, const u8* end) {
    for (const MsgFieldDef* def = list;; ++def) {
        const u32 type = def->fieldType;
        if (type == MP_END)
            return PACK_FAIL(nullptr);
        if (type == MP_SRV_END) {
            if (out.conn)
                return PACK_FAIL("MP_SRV_END");
            static const u8 zeros[3] = {};
            out.Write(zeros, (4 - (out.array->Count() & 3)) & 3);
            return PACK_FAIL(nullptr);
        }
        if (type >= MP_FIELD_TYPES)
            continue;
        const u32 size = MsgFieldBytes(type);
        if (end && (cursor > end || size > u64(end - cursor)))
            return PACK_FAIL("Bad size");

        switch (type) {
        case MP_DWORD:
            out.WriteVarUint(Load32(cursor));
            break;
        case MP_FLOAT3_DWORD: {
            out.Write(cursor, 12);
            const u32 value = Load32(cursor + 12);
            out.WriteVarUint((value & MSG_FLOAT3_DWORD_SENT_BIT) ? value : 0);
            break;
        }
        case MP_STRING: {
            const wchar* text = reinterpret_cast<const wchar*>(LoadPtr(cursor));
            const u32 length = text ? BoundedLength(text, def->param) + 1 : 1;
            if (length > def->param)
                return PACK_FAIL("MP_STRING too long");
            if (text) {
                out.Write(text, length * 2);
            } else {
                static const u8 zero[2] = {};
                out.Write(zero, 2);
            }
            break;
        }
        case MP_CSTRING: {
            const char* text = reinterpret_cast<const char*>(LoadPtr(cursor));
            const u32 length = text ? BoundedLength(text, def->param) + 1 : 1;
            if (length > def->param)
                return PACK_FAIL("MP_CSTRING too long");
            if (text) {
                out.Write(text, length);
            } else {
                static const u8 zero = 0;
                out.Write(&zero, 1);
            }
            break;
        }
        case MP_OPTIONAL: {
            const u8* sub = LoadPtr(cursor);
            const u8 present = sub ? 1 : 0;
            out.Write(&present, 1);
            if (sub && PackElements(out, def, sub, 1, "MP_OPTIONAL").text)
                return PACK_FAIL("MP_OPTIONAL");
            break;
        }
        case MP_ARRAY_FIXED:
            if (PackElements(out, def, LoadPtr(cursor), def->param, "MP_ARRAY_FIXED").text)
                return PACK_FAIL("MP_ARRAY_FIXED");
            break;
        case MP_ARRAY_VAR_SMALL: {
            const u8 count = cursor[0];
            if (count > def->param)
                return PACK_FAIL("MP_ARRAY_VAR_SMALL");
            out.Write(&count, 1);
            if (PackElements(out, def, LoadPtr(cursor + 1), count, "MP_ARRAY_VAR_SMALL").text)
                return PACK_FAIL("MP_ARRAY_VAR_SMALL");
            break;
        }
        case MP_ARRAY_VAR_LARGE: {
            const u16 count = Load16(cursor);
            if (count > def->param)
                return PACK_FAIL("MP_ARRAY_VAR_LARGE");
            out.Write(cursor, 2);
            if (PackElements(out, def, LoadPtr(cursor + 2), count, "MP_ARRAY_VAR_LARGE").text)
                return PACK_FAIL("MP_ARRAY_VAR_LARGE");
            break;
        }
        case MP_BUFFER_FIXED: {
            const u8* bytes = LoadPtr(cursor);
            if (def->param && !bytes)
                return PACK_FAIL("MP_BUFFER_FIXED");
            out.Write(bytes, def->param);
            break;
        }
        case MP_BUFFER_VAR_SMALL: {
            const u8 count = cursor[0];
            const u8* bytes = LoadPtr(cursor + 1);
            if (count > (def->param & MSG_BUFFER_VAR_MASK) || (count && !bytes))
                return PACK_FAIL("MP_BUFFER_VAR_SMALL");
            out.Write(&count, 1);
            out.Write(bytes, count);
            break;
        }
        case MP_BUFFER_VAR_LARGE: {
            const u16 count = Load16(cursor);
            const u8* bytes = LoadPtr(cursor + 2);
            if (count > (def->param & MSG_BUFFER_VAR_MASK) || (count && !bytes))
                return PACK_FAIL("MP_BUFFER_VAR_LARGE");
            out.Write(cursor, 2);
            out.Write(bytes, count);
            break;
        }
        case MP_SRV_ALIGN:
            return PACK_FAIL("MP_SRV_ALIGN");
        default:  // the fixed-size fields
            out.Write(cursor, size);
            break;
        }
        cursor += size;
    }
}

}  // namespace

MsgError Msg::MsgPack(const MsgFieldDef* list, IMsgPackSink* conn, TArray<u8>* out,
                      const u8** cursor, const u8* end, u32* packedBytes) {
    ASSERT_TEXT(list && cursor && packedBytes && (conn || out), "list && cursor && (conn || out)");
    if (!list || !cursor || !packedBytes || !(conn || out))
        return MsgErrorMake("Bad arguments", "Msg::MsgPack", __FILE__, __LINE__);
    PackOut sink{conn, out, 0};
    const PackFailure failure = PackList(sink, list, *cursor, end);
    *packedBytes += sink.written;
    if (failure.text)
        return MsgErrorMake(failure.text, "Msg::MsgPack", __FILE__, failure.line);
    return MsgError{};
}

// =============================================================================================
// Unpacking
// =============================================================================================
namespace {

struct UnpackContext {
    const u8* end;
    MsgHeap* heap;
    bool* invalid;

    bool Invalid() {
        *invalid = true;
        return false;
    }
    u64 Left(const u8* src) const { return src < end ? u64(end - src) : 0; }
};

bool UnpackList(UnpackContext& ctx, const MsgFieldDef* list, const u8*& src, u8* target,
                u8* targetTerm);

// count elements of def's refTypeDef into one heap block, which target receives.
bool UnpackElements(UnpackContext& ctx, const MsgFieldDef* def, u32 count, const u8*& src,
                    u8* target) {
    const u32 size = __atomic_load_n(&def->defSize, __ATOMIC_RELAXED);
    u32 total = 0;
    if (!size || !def->refTypeDef || !MemArrayBytes(count, size, &total) ||
        total > UNPACK_MAX_ALLOC)
        return ctx.Invalid();
    u8* elements = MsgHeapAlloc(ctx.heap, total);
    if (!elements)
        return ctx.Invalid();
    StorePtr(target, elements);
    for (u32 i = 0; i < count; ++i) {
        u8* element = elements + u64(i) * size;
        if (!UnpackList(ctx, def->refTypeDef, src, element, element + size))
            return false;
    }
    return true;
}

// count bytes copied into the heap, which target receives.
bool UnpackBytes(UnpackContext& ctx, u32 count, const u8*& src, u8* target) {
    if (ctx.Left(src) < count)
        return false;
    u8* bytes = MsgHeapAlloc(ctx.heap, count);
    if (!bytes)
        return ctx.Invalid();
    MemCopy(bytes, src, count);
    StorePtr(target, bytes);
    src += count;
    return true;
}

// A terminated text of at most limit units (terminator included). Incomplete while the source
// ends before a terminator; invalid once limit units have come without one, as no further byte
// can make that a legal text.
template <class C>
bool UnpackText(UnpackContext& ctx, u32 limit, const u8*& src, u8* target) {
    const u64 available = ctx.Left(src) / sizeof(C);
    const u32 scan = available < limit ? u32(available) : limit;
    u32 length = 0;
    while (length < scan) {
        C unit;
        std::memcpy(&unit, src + length * sizeof(C), sizeof(C));
        if (!unit)
            break;
        ++length;
    }
    if (length == scan)
        return scan == limit ? ctx.Invalid() : false;
    const u32 bytes = (length + 1) * u32(sizeof(C));
    const u8* text = src;
    if (reinterpret_cast<unsigned_ptr>(text) % alignof(C)) {
        // Readers take the text as C units: give them an aligned copy.
        u8* copy = MsgHeapAlloc(ctx.heap, bytes, alignof(C));
        if (!copy)
            return ctx.Invalid();
        MemCopy(copy, text, bytes);
        text = copy;
    }
    StorePtr(target, text);
    src += bytes;
    return true;
}

bool UnpackList(UnpackContext& ctx, const MsgFieldDef* list, const u8*& src, u8* target,
                u8* targetTerm) {
    for (const MsgFieldDef* def = list;; ++def) {
        const u32 type = def->fieldType;
        if (MsgFieldIsEnd(type))
            return true;
        if (type >= MP_FIELD_TYPES)
            continue;
        const u32 size = MsgFieldBytes(type);
        if (MsgFieldIsFixedWire(type) && ctx.Left(src) < size)
            return false;
        if (target > targetTerm || size > u64(targetTerm - target)) {
            LogWrite(LOG_ERROR, "MsgUnpack: target buffer overflow");
            return ctx.Invalid();
        }

        switch (type) {
        case MP_DWORD:
        case MP_FLOAT3_DWORD: {
            const u32 floats = type == MP_DWORD ? 0 : 12;
            if (ctx.Left(src) < floats)
                return false;
            const u8* p = src + floats;
            u32 value = 0;
            const EMsgRead read = MsgUnpackVarUint(&p, ctx.end, &value);
            if (read != MSG_READ_COMPLETE)
                return read == MSG_READ_INVALID ? ctx.Invalid() : false;
            MemCopy(target, src, floats);
            std::memcpy(target + floats, &value, 4);
            src = p;
            break;
        }
        case MP_STRING:
            if (!UnpackText<wchar>(ctx, def->param, src, target))
                return false;
            break;
        case MP_CSTRING:
            if (!UnpackText<char>(ctx, def->param, src, target))
                return false;
            break;
        case MP_OPTIONAL: {
            if (!ctx.Left(src))
                return false;
            const u8 present = *src++;
            if (!present) {
                StorePtr(target, nullptr);
                break;
            }
            if (!UnpackElements(ctx, def, 1, src, target))
                return false;
            break;
        }
        case MP_ARRAY_FIXED:
            if (!UnpackElements(ctx, def, def->param, src, target))
                return false;
            break;
        case MP_ARRAY_VAR_SMALL:
        case MP_ARRAY_VAR_LARGE: {
            const u32 countBytes = type == MP_ARRAY_VAR_SMALL ? 1 : 2;
            if (ctx.Left(src) < countBytes)
                return false;
            const u32 count = countBytes == 1 ? src[0] : Load16(src);
            if (!__atomic_load_n(&def->defSize, __ATOMIC_RELAXED) || count > def->param)
                return ctx.Invalid();
            MemCopy(target, src, countBytes);
            src += countBytes;
            if (!UnpackElements(ctx, def, count, src, target + countBytes))
                return false;
            break;
        }
        case MP_BUFFER_FIXED:
            if (!UnpackBytes(ctx, def->param, src, target))
                return false;
            break;
        case MP_BUFFER_VAR_SMALL:
        case MP_BUFFER_VAR_LARGE: {
            const u32 countBytes = type == MP_BUFFER_VAR_SMALL ? 1 : 2;
            if (ctx.Left(src) < countBytes)
                return false;
            const u32 count = countBytes == 1 ? src[0] : Load16(src);
            if (count > (def->param & MSG_BUFFER_VAR_MASK))
                return ctx.Invalid();
            if (ctx.Left(src) < u64(countBytes) + count)
                return false;
            MemCopy(target, src, countBytes);
            src += countBytes;
            if (!UnpackBytes(ctx, count, src, target + countBytes))
                return false;
            break;
        }
        case MP_SRV_ALIGN:
            // Never in a client's receive list: reads as not complete, not as bad data.
            return false;
        default:  // the fixed-size fields
            MemCopy(target, src, size);
            src += size;
            break;
        }
        target += size;
    }
}

}  // namespace

bool MsgUnpack(const MsgFieldDef* list, const u8** cursor, const u8* end, u8* target,
               u8* targetTerm, MsgHeap* heap, bool* invalid) {
    ASSERT_TEXT(list && cursor && heap && invalid, "list && cursor && heap && invalid");
    if (!list || !cursor || !heap || !invalid)
        return false;
    if (!targetTerm) {
        LogWrite(LOG_ERROR, "MsgUnpack: targetTerm cannot be NULL");
        *invalid = true;
        return false;
    }
    UnpackContext ctx{end, heap, invalid};
    const u8* src = *cursor;
    if (!UnpackList(ctx, list, src, target, targetTerm))
        return false;
    *cursor = src;
    return true;
}

// =============================================================================================
// CMsgBuffer
// =============================================================================================
const u8* CMsgBuffer::Pack(const MsgFieldDef* list, const void* data, u32 bytes, u32* outBytes) {
    if (!outBytes)
        return nullptr;
    *outBytes = 0;
    if (!list || list[0].fieldType != MP_MSGID)
        return nullptr;
    if (!MsgDefArrayHasSizes(list))
        MsgDefArrayCacheSizes(list);
    const u32 wireBound = MsgCacheLoad(&list[0].wireBound);
    m_buffer.SetCount(0);
    m_buffer.Reserve(wireBound < MSG_BUFFER_LIMIT ? wireBound : MSG_BUFFER_LIMIT);
    const u8* cursor = static_cast<const u8*>(data);
    u32 packed = 0;
    const MsgError err = Msg::MsgPack(list, nullptr, &m_buffer, &cursor,
                                      static_cast<const u8*>(data) + bytes, &packed);
    if (m_buffer.Count() >= MSG_BUFFER_LIMIT) {
        m_buffer.Clear();
        return nullptr;
    }
    if (!err.IsSuccess())
        return nullptr;
    *outBytes = m_buffer.Count();
    return m_buffer.Ptr();
}

void* CMsgBuffer::Unpack(const MsgFieldDef* list, const void* src, u32 srcBytes) {
    ASSERT_TEXT(list && list[0].fieldType == MP_MSGID, "def[0].fieldType == MP_MSGID");
    if (!list || list[0].fieldType != MP_MSGID)
        return nullptr;
    if (!MsgDefArrayHasSizes(list))
        MsgDefArrayCacheSizes(list);
    const u32 defSize = MsgCacheLoad(&list[0].defSize);
    const u32 bound = MsgCacheLoad(&list[0].unpackedBound);
    // Room for the most this message can take (the heap never grows the buffer, so nothing
    // moves while the message is unpacked); a message that would need more is refused.
    m_buffer.SetCount(0);
    m_buffer.Reserve(bound < MSG_BUFFER_LIMIT ? bound : MSG_BUFFER_LIMIT - 1);
    MsgHeap heap;
    MsgHeapInitOverArray(&heap, &m_buffer);
    u8* message = MsgHeapAlloc(&heap, defSize);
    if (!message)
        return nullptr;
    const u8* cursor = static_cast<const u8*>(src);
    bool invalid = false;
    const bool complete = MsgUnpack(list, &cursor, static_cast<const u8*>(src) + srcBytes, message,
                                    message + defSize, &heap, &invalid);
    ASSERT_TEXT(m_buffer.Count() < MSG_BUFFER_LIMIT, "m_buffer.Count() < 64 * 1024");
    ASSERT_TEXT(m_buffer.Ptr() == message, "m_buffer.Ptr() == message");
    // A message cut short is of no use to the caller either.
    if (!complete || m_buffer.Ptr() != message)
        return nullptr;
    return message;
}
