// Services/Msg/MsgPrivate.h
// What the sources of the message layer share beyond its public header: field-type facts, the
// uncached size measures that registration checks against, and the resets behind the module's
// test support.
#pragma once

#include "Services/Msg/Msg.h"

inline bool MsgFieldIsEnd(u32 fieldType) {
    return fieldType == MP_END || fieldType == MP_SRV_END;
}

// MP_OPTIONAL and the MP_ARRAY_* types: fields with a refTypeDef and an element size.
inline bool MsgFieldHasElement(u32 fieldType) {
    return fieldType == MP_OPTIONAL || fieldType == MP_ARRAY_FIXED ||
           fieldType == MP_ARRAY_VAR_SMALL || fieldType == MP_ARRAY_VAR_LARGE;
}

// A field's unpacked bytes are fixed + pointers * P; fixedWire fields have that many wire bytes.
struct MsgFieldShape {
    u8 fixed;
    u8 pointers;
    bool fixedWire;
};

inline constexpr MsgFieldShape s_msgFieldShapes[] = {
    {0, 0, true},    // MP_END
    {2, 0, true},    // MP_MSGID
    {1, 0, true},    // MP_BYTE
    {2, 0, true},    // MP_WORD
    {4, 0, false},   // MP_DWORD
    {8, 0, true},    // MP_QWORD
    {4, 0, true},    // MP_FLOAT
    {8, 0, true},    // MP_FLOAT2
    {12, 0, true},   // MP_FLOAT3
    {16, 0, true},   // MP_FLOAT4
    {16, 0, false},  // MP_FLOAT3_DWORD
    {16, 0, true},   // MP_RAW16
    {28, 0, true},   // MP_RAW28
    {0, 1, false},   // MP_STRING
    {0, 1, false},   // MP_CSTRING
    {0, 1, false},   // MP_OPTIONAL
    {0, 1, false},   // MP_ARRAY_FIXED
    {1, 1, false},   // MP_ARRAY_VAR_SMALL
    {2, 1, false},   // MP_ARRAY_VAR_LARGE
    {0, 1, false},   // MP_BUFFER_FIXED
    {1, 1, false},   // MP_BUFFER_VAR_SMALL
    {2, 1, false},   // MP_BUFFER_VAR_LARGE
    {0, 0, false},   // MP_SRV_ALIGN
    {4, 0, true},    // MP_RAW4
    {0, 0, true},    // MP_SRV_END
};
static_assert(arrsize(s_msgFieldShapes) == MP_FIELD_TYPES);

// Fields whose wire form is their unpacked bytes unchanged.
inline bool MsgFieldIsFixedWire(u32 fieldType) {
    return fieldType < MP_FIELD_TYPES && s_msgFieldShapes[fieldType].fixedWire;
}

// MsgFieldUnpackedBytes, inline for the packing loops.
inline u32 MsgFieldBytes(u32 fieldType, u32 pointerBytes = MSG_POINTER_BYTES) {
    if (fieldType >= MP_FIELD_TYPES)
        return 0;
    return s_msgFieldShapes[fieldType].fixed + s_msgFieldShapes[fieldType].pointers * pointerBytes;
}

enum EMsgBound : u32 {
    MSG_BOUND_PART,      // the size bound of MsgDefArrayGetMaxSize
    MSG_BOUND_WIRE,      // MsgDefArrayGetWireBound
    MSG_BOUND_UNPACKED,  // MsgDefArrayGetUnpackedBound
};

// The sizes of a list at a pointer size, touching no cache (the same assertions as the cached
// forms); saturated far beyond any limit instead of wrapping.
u64 MsgDefMeasure(const MsgFieldDef* list, u32 pointerBytes, EMsgBound kind);
u64 MsgDefMeasureSize(const MsgFieldDef* list, u32 pointerBytes);

inline u32 MsgCacheLoad(const u32* cache) {
    return __atomic_load_n(cache, __ATOMIC_RELAXED);
}

// Whether MsgDefArrayCacheSizes has run for the message (its other caches are then visible).
bool MsgDefArrayHasSizes(const MsgFieldDef* list);

// Test support: every channel out of the registry; counters back to zero.
void MsgChannelResetAll();
void MsgPerfReset();
