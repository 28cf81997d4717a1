// Services/Msg/MsgDef.cpp
// Field sizes and the size computations over field lists.
#include "Services/Msg/MsgPrivate.h"

#include "Core/Basics/Assert.h"

namespace {


// Sums saturate here, far below u64 overflow and far above any real message.
constexpr u64 BOUND_CAP = u64(1) << 40;

u64 SatAdd(u64 a, u64 b) {
    const u64 sum = a + b;
    return sum > BOUND_CAP ? BOUND_CAP : sum;
}

u64 SatMul(u64 a, u64 b) {
    if (a && b > BOUND_CAP / a)
        return BOUND_CAP;
    return a * b;
}

u32 Clamp32(u64 value) {
    return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : u32(value);
}

u32 LoadCache(const u32* cache) {
    return __atomic_load_n(cache, __ATOMIC_RELAXED);
}

void StoreCache(u32* cache, u32 value) {
    __atomic_store_n(cache, value, __ATOMIC_RELAXED);
}

// The wire bytes of a field's own head (presence byte, count) for the variable types.
u32 WireHead(u32 fieldType) {
    switch (fieldType) {
    case MP_OPTIONAL:
    case MP_ARRAY_VAR_SMALL:
    case MP_BUFFER_VAR_SMALL:
        return 1;
    case MP_ARRAY_VAR_LARGE:
    case MP_BUFFER_VAR_LARGE:
        return 2;
    default:
        return 0;
    }
}

u64 DefSize(const MsgFieldDef* list, u32 pointerBytes, bool cache) {
    u64 total = 0;
    for (const MsgFieldDef* def = list; !MsgFieldIsEnd(def->fieldType); ++def) {
        total += MsgFieldUnpackedBytes(def->fieldType, pointerBytes);
        if (!cache || !MsgFieldHasElement(def->fieldType) || LoadCache(&def->defSize))
            continue;
        ASSERT_TEXT(def->refTypeDef, "def->refTypeDef");
        if (def->refTypeDef)
            StoreCache(&def->defSize, Clamp32(DefSize(def->refTypeDef, pointerBytes, cache)));
    }
    return total;
}

u64 Bound(const MsgFieldDef* list, u32 pointerBytes, EMsgBound kind, bool cache);

// A field of types 13-22: its own head plus what it holds.
u64 FieldBound(const MsgFieldDef* def, u32 pointerBytes, EMsgBound kind, bool cache) {
    const u32 type = def->fieldType;
    const u64 head =
        kind == MSG_BOUND_WIRE ? WireHead(type) : MsgFieldUnpackedBytes(type, pointerBytes);
    const u64 param = def->param;
    switch (type) {
    case MP_STRING:
        // Realigning a string in the unpack heap may cost a byte of padding.
        return head + (kind == MSG_BOUND_PART ? param
                       : kind == MSG_BOUND_WIRE ? 2 * param
                                                : 2 * param + 1);
    case MP_CSTRING:
    case MP_BUFFER_FIXED:
        return head + param;
    case MP_OPTIONAL:
        return SatAdd(head, Bound(def->refTypeDef, pointerBytes, kind, cache));
    case MP_ARRAY_FIXED:
    case MP_ARRAY_VAR_SMALL:
    case MP_ARRAY_VAR_LARGE:
        return SatAdd(head, SatMul(Bound(def->refTypeDef, pointerBytes, kind, cache), param));
    case MP_BUFFER_VAR_SMALL:
    case MP_BUFFER_VAR_LARGE:
        return head + (param & MSG_BUFFER_VAR_MASK);
    default:  // MP_SRV_ALIGN
        return 0;
    }
}

u64 Bound(const MsgFieldDef* list, u32 pointerBytes, EMsgBound kind, bool cache) {
    u64 total = 0;
    const MsgFieldDef* def = list;
    for (; !MsgFieldIsEnd(def->fieldType); ++def) {
        const u32 type = def->fieldType;
        if (type >= MP_FIELD_TYPES)
            continue;
        if (MsgFieldIsFixedWire(type)) {
            total = SatAdd(total, MsgFieldBytes(type, pointerBytes));
            continue;
        }
        if (type == MP_DWORD || type == MP_FLOAT3_DWORD) {
            total = SatAdd(total, type == MP_DWORD ? MSG_VARUINT_MAX_BYTES
                                                   : 12 + MSG_VARUINT_MAX_BYTES);
            continue;
        }
        ASSERT_TEXT(type == MP_OPTIONAL || def->param > 0,
                    "def->fieldType == MP_OPTIONAL || def->param > 0");
        if (MsgFieldHasElement(type)) {
            ASSERT_TEXT(def->refTypeDef, "def->refTypeDef");
            if (!def->refTypeDef)
                continue;
        }
        const bool useCache = cache && kind == MSG_BOUND_PART;
        u64 field = useCache ? LoadCache(&def->maxSize) : 0;
        if (!field) {
            field = FieldBound(def, pointerBytes, kind, cache);
            if (useCache)
                StoreCache(&def->maxSize, Clamp32(field));
        }
        total = SatAdd(total, field);
    }
    // A byte-array pack pads at MP_SRV_END.
    if (kind == MSG_BOUND_WIRE && def->fieldType == MP_SRV_END)
        total = SatAdd(total, 3);
    return total;
}

}  // namespace

u32 MsgFieldUnpackedBytes(u32 fieldType, u32 pointerBytes) {
    return MsgFieldBytes(fieldType, pointerBytes);
}

u64 MsgDefMeasure(const MsgFieldDef* list, u32 pointerBytes, EMsgBound kind) {
    return Bound(list, pointerBytes, kind, false);
}

u64 MsgDefMeasureSize(const MsgFieldDef* list, u32 pointerBytes) {
    return DefSize(list, pointerBytes, false);
}

u32 MsgDefArrayGetDefSize(const MsgFieldDef* list, u32 pointerBytes) {
    return Clamp32(DefSize(list, pointerBytes, true));
}

u32 MsgDefArrayGetMaxSize(const MsgFieldDef* list, u32 pointerBytes) {
    return Clamp32(Bound(list, pointerBytes, MSG_BOUND_PART, true));
}

u32 MsgDefArrayGetWireBound(const MsgFieldDef* list) {
    return Clamp32(Bound(list, MSG_POINTER_BYTES, MSG_BOUND_WIRE, false));
}

u32 MsgDefArrayGetUnpackedBound(const MsgFieldDef* list) {
    return Clamp32(Bound(list, MSG_POINTER_BYTES, MSG_BOUND_UNPACKED, false));
}

void MsgDefArrayCacheSizes(const MsgFieldDef* list) {
    ASSERT_TEXT(list && list[0].fieldType == MP_MSGID, "def[0].fieldType == MP_MSGID");
    if (!list || list[0].fieldType != MP_MSGID)
        return;
    const u32 defSize = MsgDefArrayGetDefSize(list);
    StoreCache(&list[0].maxSize, MsgDefArrayGetMaxSize(list));
    StoreCache(&list[0].wireBound, MsgDefArrayGetWireBound(list));
    StoreCache(&list[0].unpackedBound, MsgDefArrayGetUnpackedBound(list));
    // Last, and released: a reader that sees defSize sees the others.
    __atomic_store_n(&list[0].defSize, defSize, __ATOMIC_RELEASE);
}

bool MsgDefArrayHasSizes(const MsgFieldDef* list) {
    return __atomic_load_n(&list[0].defSize, __ATOMIC_ACQUIRE) != 0;
}
