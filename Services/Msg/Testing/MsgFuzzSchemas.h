// Services/Msg/Testing/MsgFuzzSchemas.h
// Synthetic message schemas for the fuzz targets: every field type, optionals and arrays nested
// three deep, the variable buffers' marker bit, MP_SRV_END padding and a skipped unknown type.
// Header only, so that the fuzz programs need no library of their own.
#pragma once

#include "Services/Msg/Msg.h"

namespace MsgFuzz {

inline const MsgFieldDef s_leaf[] = {{MP_FLOAT3_DWORD, "pos"}, {MP_CSTRING, "tag", 3}, {MP_END}};
inline const MsgFieldDef s_inner[] = {{MP_BUFFER_VAR_SMALL, "bytes", 0x10006}, {MP_STRING, "s", 4},
                                      {MP_END}};
inline const MsgFieldDef s_middle[] = {{MP_WORD, "w"}, {MP_OPTIONAL, "inner", 0, s_inner}, {MP_END}};
inline const MsgFieldDef s_element[] = {{MP_BYTE, "b"}, {MP_ARRAY_VAR_LARGE, "leaves", 4, s_leaf},
                                        {MP_END}};
inline const MsgFieldDef s_mixed[] = {{MP_MSGID, "id", 1},
                                      {MP_DWORD, "d"},
                                      {MP_STRING, "name", 12},
                                      {MP_CSTRING, "c", 8},
                                      {MP_OPTIONAL, "middle", 0, s_middle},
                                      {MP_ARRAY_VAR_SMALL, "elements", 5, s_element},
                                      {MP_BUFFER_FIXED, "fixed", 3},
                                      {MP_QWORD, "q"},
                                      {MP_END}};

inline const MsgFieldDef s_pairLeaf[] = {{MP_STRING, "s", 5}, {MP_RAW4, "raw"}, {MP_END}};
inline const MsgFieldDef s_pairList[] = {{MP_ARRAY_VAR_SMALL, "leaves", 3, s_pairLeaf}, {MP_END}};
inline const MsgFieldDef s_pair[] = {{MP_OPTIONAL, "list", 0, s_pairList}, {MP_END}};
inline const MsgFieldDef s_arrays[] = {{MP_MSGID, "id", 2},
                                       {MP_ARRAY_FIXED, "pairs", 2, s_pair},
                                       {MP_BUFFER_VAR_LARGE, "blob", 300},
                                       {MP_BYTE, "b"},
                                       {MP_SRV_END}};

inline const MsgFieldDef s_deep3[] = {{MP_DWORD, "d"}, {MP_END}};
inline const MsgFieldDef s_deep2[] = {{MP_OPTIONAL, "o", 0, s_deep3}, {MP_END}};
inline const MsgFieldDef s_deep1[] = {{MP_OPTIONAL, "o", 0, s_deep2}, {MP_END}};
inline const MsgFieldDef s_byteElement[] = {{MP_BYTE, "b"}, {MP_END}};
inline const MsgFieldDef s_deep[] = {{MP_MSGID, "id", 3},
                                     {MP_OPTIONAL, "o", 0, s_deep1},
                                     {MP_ARRAY_VAR_LARGE, "bytes", 1000, s_byteElement},
                                     {MP_RAW16, "raw16"},
                                     {MP_FLOAT2, "f2"},
                                     {30, "unknown", 7},
                                     {MP_RAW28, "raw28"},
                                     {MP_FLOAT4, "f4"},
                                     {MP_FLOAT, "f"},
                                     {MP_END}};

inline const MsgFieldDef* const s_schemas[] = {s_mixed, s_arrays, s_deep};
constexpr u32 SCHEMAS = 3;

// The sizes every unpack needs, as registration would write them.
inline void PrepareSchemas() {
    for (const MsgFieldDef* list : s_schemas)
        MsgDefArrayCacheSizes(list);
}

}  // namespace MsgFuzz
