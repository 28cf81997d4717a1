// Services/WorldState/WorldState.cpp
#include "Services/WorldState/WorldState.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Basics/Str.h"
#include "Services/Clipboard/Clipboard.h"
#include "Services/XmlDoc/XmlDoc.h"

#include <cstddef>

namespace {

enum EWorldStateType : u32 {
    WORLD_STATE_TYPE_INT = 0,
    WORLD_STATE_TYPE_NUMBER = 1,
    WORLD_STATE_TYPE_STRING = 2,
    WORLD_STATE_TYPE_VECTOR = 3,
};

struct WorldStateEntry {
    const wchar* name;
    u32 type;
    u32 mask;
    u32 offset;
    u32 chars;  // strings: capacity, terminator included
};

#define WS_INT(field, mask) \
    {u## #field, WORLD_STATE_TYPE_INT, mask, u32(offsetof(WorldStateData, field)), 0}
#define WS_NUMBER(field, mask) \
    {u## #field, WORLD_STATE_TYPE_NUMBER, mask, u32(offsetof(WorldStateData, field)), 0}
#define WS_STRING(field, mask)                                                       \
    {u## #field, WORLD_STATE_TYPE_STRING, mask, u32(offsetof(WorldStateData, field)), \
     u32(sizeof(WorldStateData::field) / sizeof(wchar))}
#define WS_VECTOR(field, mask) \
    {u## #field, WORLD_STATE_TYPE_VECTOR, mask, u32(offsetof(WorldStateData, field)), 0}

// The order of the text.
const WorldStateEntry s_entries[] = {
    WS_INT(BufferCapacity, WORLD_STATE_BUFFER_CAPACITY),
    WS_INT(BufferUsed, WORLD_STATE_BUFFER_USED),
    WS_INT(DrawCalls, WORLD_STATE_DRAW_CALLS),
    WS_INT(Fps, WORLD_STATE_FPS),
    WS_INT(EffectLights, WORLD_STATE_EFFECT_LIGHTS),
    WS_INT(Lights, WORLD_STATE_LIGHTS),
    WS_INT(Materials, WORLD_STATE_MATERIALS),
    WS_INT(OcclusionDynamicObjects, WORLD_STATE_OCCLUSION_DYNAMIC_OBJECTS),
    WS_INT(Particles, WORLD_STATE_PARTICLES),
    WS_INT(Submodels, WORLD_STATE_SUBMODELS),
    WS_INT(TextureLoadsPending, WORLD_STATE_TEXTURE_LOADS_PENDING),
    WS_INT(TextureMemory, WORLD_STATE_TEXTURE_MEMORY),
    WS_INT(Triangles, WORLD_STATE_TRIANGLES),
    WS_INT(VerticesSoftwareTransformed, WORLD_STATE_VERTICES_SOFTWARE_TRANSFORMED),
    WS_INT(VideoMemoryTotal, WORLD_STATE_VIDEO_MEMORY_TOTAL),
    WS_VECTOR(CameraPos, WORLD_STATE_CAMERA_POS),
    WS_VECTOR(CameraFwd, WORLD_STATE_CAMERA_FWD),
    WS_STRING(Map, WORLD_STATE_MAP),
    WS_STRING(MapName, WORLD_STATE_MAP_NAME),
    WS_STRING(MapNamespace, WORLD_STATE_MAP_NAMESPACE),
    WS_STRING(MapSector, WORLD_STATE_MAP_SECTOR),
    WS_STRING(MapType, WORLD_STATE_MAP_TYPE),
    WS_INT(MapFloor, WORLD_STATE_MAP_FLOOR),
    WS_INT(MapId, WORLD_STATE_MAP_ID),
    WS_NUMBER(MapTimeOfDay, WORLD_STATE_MAP_TIME_OF_DAY),
    WS_VECTOR(PlayerFacing, WORLD_STATE_PLAYER_FACING),
    WS_VECTOR(PlayerPos, WORLD_STATE_PLAYER_POS),
    WS_VECTOR(PlayerVelocity, WORLD_STATE_PLAYER_VELOCITY),
};

constexpr u32 VECTOR_CHARS = 128;
constexpr u32 VECTOR_PART_CHARS = 64;

WorldStateData s_data;
wchar s_text[WORLD_STATE_TEXT_CHARS];

// The system clipboard (Services/Clipboard), the default until another is installed.
class CSystemClipboard final : public IWorldStateClipboard {
public:
    bool SetText(const wchar* text) override { return ClipboardSetText(text); }
    void GetText(u32 maxChars, TArray<wchar>* text) override { ClipboardGetText(maxChars, text); }
};

CSystemClipboard s_systemClipboard;
IWorldStateClipboard* s_clipboard = &s_systemClipboard;

template <class T>
T* Field(WorldStateData* data, const WorldStateEntry& entry) {
    return reinterpret_cast<T*>(reinterpret_cast<u8*>(data) + entry.offset);
}

template <class T>
const T* Field(const WorldStateData* data, const WorldStateEntry& entry) {
    return reinterpret_cast<const T*>(reinterpret_cast<const u8*>(data) + entry.offset);
}

// Appends c to dst[*length], escaped for an attribute value; false when it does not fit in
// dstChars (terminator included).
bool AppendEscaped(wchar* dst, u32 dstChars, u32* length, wchar c) {
    const wchar* replace = nullptr;
    switch (c) {
    case u'&': replace = u"&amp;"; break;
    case u'<': replace = u"&lt;"; break;
    case u'>': replace = u"&gt;"; break;
    case u'"': replace = u"&quot;"; break;
    case u'\'': replace = u"&apos;"; break;
    case u'\r': replace = u"&#xD;"; break;
    case u'\n': replace = u"&#xA;"; break;
    default: break;
    }
    // Other control characters have no place in XML text.
    if (!replace && c < 0x20 && c != u'\t')
        c = u'?';
    const u32 chars = replace ? StrLen(replace) : 1;
    if (*length + chars >= dstChars)
        return false;
    if (replace) {
        MemCopy(dst + *length, replace, chars * u32(sizeof(wchar)));
    } else {
        dst[*length] = c;
    }
    *length += chars;
    return true;
}

// name="value" followed by a space, into dst; false when it does not fit.
bool FormatAttribute(const WorldStateData* data, const WorldStateEntry& entry, wchar* dst,
                     u32 dstChars) {
    wchar value[VECTOR_CHARS];
    const wchar* text = value;
    switch (entry.type) {
    case WORLD_STATE_TYPE_INT:
        StrPrintf(value, VECTOR_CHARS, u"%d", *Field<i32>(data, entry));
        break;
    case WORLD_STATE_TYPE_NUMBER:
        StrPrintf(value, VECTOR_CHARS, u"%f", *Field<f32>(data, entry));
        break;
    case WORLD_STATE_TYPE_STRING:
        text = Field<wchar>(data, entry);
        break;
    case WORLD_STATE_TYPE_VECTOR: {
        const Vector3* v = Field<Vector3>(data, entry);
        StrPrintf(value, VECTOR_CHARS, u"%g, %g, %g", v->x, v->y, v->z);
        break;
    }
    default:
        ASSERT_UNREACHABLE_SWITCH(entry.type);
        return false;
    }
    u32 length = 0;
    for (const wchar* c = entry.name; *c; ++c) {
        if (length + 1 >= dstChars)
            return false;
        dst[length++] = *c;
    }
    if (length + 2 >= dstChars)
        return false;
    dst[length++] = u'=';
    dst[length++] = u'"';
    // A string field of a record filled by hand may lack its terminator: stop at its capacity.
    const u32 limit = entry.type == WORLD_STATE_TYPE_STRING ? entry.chars - 1 : VECTOR_CHARS;
    for (u32 i = 0; i < limit && text[i]; ++i) {
        if (!AppendEscaped(dst, dstChars, &length, text[i]))
            return false;
    }
    if (length + 2 >= dstChars)
        return false;
    dst[length++] = u'"';
    dst[length++] = u' ';
    dst[length] = 0;
    return true;
}

void SetInt(i32 WorldStateData::*field, u32 mask, i32 value) {
    s_data.*field = value;
    s_data.validMask |= mask;
}

void SetVector(Vector3 WorldStateData::*field, u32 mask, const Vector3& value) {
    s_data.*field = value;
    s_data.validMask |= mask;
}

void SetString(wchar (WorldStateData::*field)[WORLD_STATE_NAME_CHARS], u32 mask,
               const wchar* text) {
    wchar* dst = s_data.*field;
    if (!text || !text[0]) {
        dst[0] = 0;
        s_data.validMask &= ~mask;
        return;
    }
    StrCopy(dst, text, WORLD_STATE_NAME_CHARS);
    s_data.validMask |= mask;
}

}  // namespace

void WorldStateSetClipboard(IWorldStateClipboard* clipboard) {
    s_clipboard = clipboard ? clipboard : &s_systemClipboard;
}

IWorldStateClipboard* WorldStateGetClipboard() {
    return s_clipboard;
}

WorldStateData* WorldStateGetData() {
    return &s_data;
}

void WorldStateClear() {
    MemZero(&s_data, u32(sizeof(s_data)));
}

void WorldStateSetBufferCapacity(i32 value) {
    SetInt(&WorldStateData::BufferCapacity, WORLD_STATE_BUFFER_CAPACITY, value);
}
void WorldStateSetBufferUsed(i32 value) {
    SetInt(&WorldStateData::BufferUsed, WORLD_STATE_BUFFER_USED, value);
}
void WorldStateSetDrawCalls(i32 value) {
    SetInt(&WorldStateData::DrawCalls, WORLD_STATE_DRAW_CALLS, value);
}
void WorldStateSetFps(i32 value) {
    SetInt(&WorldStateData::Fps, WORLD_STATE_FPS, value);
}
void WorldStateSetEffectLights(i32 value) {
    SetInt(&WorldStateData::EffectLights, WORLD_STATE_EFFECT_LIGHTS, value);
}
void WorldStateSetLights(i32 value) {
    SetInt(&WorldStateData::Lights, WORLD_STATE_LIGHTS, value);
}
void WorldStateSetMaterials(i32 value) {
    SetInt(&WorldStateData::Materials, WORLD_STATE_MATERIALS, value);
}
void WorldStateSetParticles(i32 value) {
    SetInt(&WorldStateData::Particles, WORLD_STATE_PARTICLES, value);
}
void WorldStateSetSubmodels(i32 value) {
    SetInt(&WorldStateData::Submodels, WORLD_STATE_SUBMODELS, value);
}
void WorldStateSetTextureLoadsPending(i32 value) {
    SetInt(&WorldStateData::TextureLoadsPending, WORLD_STATE_TEXTURE_LOADS_PENDING, value);
}
void WorldStateSetTextureMemory(i32 value) {
    SetInt(&WorldStateData::TextureMemory, WORLD_STATE_TEXTURE_MEMORY, value);
}
void WorldStateSetTriangles(i32 value) {
    SetInt(&WorldStateData::Triangles, WORLD_STATE_TRIANGLES, value);
}
void WorldStateSetVerticesSoftwareTransformed(i32 value) {
    SetInt(&WorldStateData::VerticesSoftwareTransformed,
           WORLD_STATE_VERTICES_SOFTWARE_TRANSFORMED, value);
}
void WorldStateSetVideoMemoryTotal(i32 value) {
    SetInt(&WorldStateData::VideoMemoryTotal, WORLD_STATE_VIDEO_MEMORY_TOTAL, value);
}
void WorldStateSetMapFloor(i32 value) {
    SetInt(&WorldStateData::MapFloor, WORLD_STATE_MAP_FLOOR, value);
}
void WorldStateSetMapId(i32 value) {
    SetInt(&WorldStateData::MapId, WORLD_STATE_MAP_ID, value);
}
void WorldStateSetMapTimeOfDay(f32 value) {
    s_data.MapTimeOfDay = value;
    s_data.validMask |= WORLD_STATE_MAP_TIME_OF_DAY;
}
void WorldStateSetCameraPos(const Vector3& value) {
    SetVector(&WorldStateData::CameraPos, WORLD_STATE_CAMERA_POS, value);
}
void WorldStateSetCameraFwd(const Vector3& value) {
    SetVector(&WorldStateData::CameraFwd, WORLD_STATE_CAMERA_FWD, value);
}
void WorldStateSetPlayerFacing(const Vector3& value) {
    SetVector(&WorldStateData::PlayerFacing, WORLD_STATE_PLAYER_FACING, value);
}
void WorldStateSetPlayerPos(const Vector3& value) {
    SetVector(&WorldStateData::PlayerPos, WORLD_STATE_PLAYER_POS, value);
}
void WorldStateSetPlayerVelocity(const Vector3& value) {
    SetVector(&WorldStateData::PlayerVelocity, WORLD_STATE_PLAYER_VELOCITY, value);
}
void WorldStateSetMapName(const wchar* text) {
    SetString(&WorldStateData::MapName, WORLD_STATE_MAP_NAME, text);
}
void WorldStateSetMapNamespace(const wchar* text) {
    SetString(&WorldStateData::MapNamespace, WORLD_STATE_MAP_NAMESPACE, text);
}
void WorldStateSetMapSector(const wchar* text) {
    SetString(&WorldStateData::MapSector, WORLD_STATE_MAP_SECTOR, text);
}
void WorldStateSetMapType(const wchar* text) {
    SetString(&WorldStateData::MapType, WORLD_STATE_MAP_TYPE, text);
}

const wchar* WorldStateFormat(u32 mask) {
    static const wchar s_begin[] = u"<WorldState ";
    static const wchar s_end[] = u"/>";
    const u32 endChars = arrsize(s_end) - 1;
    StrCopy(s_text, s_begin, WORLD_STATE_TEXT_CHARS);
    u32 length = arrsize(s_begin) - 1;
    // Each attribute goes in whole or not at all, always leaving room for the end.
    wchar attribute[WORLD_STATE_TEXT_CHARS];
    for (const WorldStateEntry& entry : s_entries) {
        if (!(entry.mask & mask & s_data.validMask))
            continue;
        const u32 room = WORLD_STATE_TEXT_CHARS - length - endChars;
        if (!FormatAttribute(&s_data, entry, attribute, room))
            continue;
        const u32 chars = StrLen(attribute);
        MemCopy(s_text + length, attribute, chars * u32(sizeof(wchar)));
        length += chars;
    }
    MemCopy(s_text + length, s_end, (endChars + 1) * u32(sizeof(wchar)));
    return s_text;
}

bool WorldStateCopyToClipboard(u32 mask) {
    return s_clipboard->SetText(WorldStateFormat(mask));
}

void WorldStateParse(WorldStateData* data, const wchar* text) {
    ASSERT(data);
    if (!data)
        return;
    MemZero(data, u32(sizeof(*data)));
    if (!text)
        return;
    const u32 chars = StrLen(text);
    TArray<char> narrow;
    narrow.SetCount(chars + 1);
    StrWideToAscii(narrow.Ptr(), text, chars + 1);
    CXmlNode* root = XmlDocumentLoad(narrow.Count(), narrow.Ptr());
    if (!root)
        return;
    for (const WorldStateEntry& entry : s_entries) {
        const wchar* value = root->GetAttributeValue(entry.name, nullptr);
        if (!value)
            continue;
        switch (entry.type) {
        case WORLD_STATE_TYPE_INT:
            *Field<i32>(data, entry) = StrToInt(value, nullptr, 0);
            break;
        case WORLD_STATE_TYPE_NUMBER:
            *Field<f32>(data, entry) = StrToFloat(value);
            break;
        case WORLD_STATE_TYPE_STRING:
            StrCopy(Field<wchar>(data, entry), value, entry.chars);
            break;
        case WORLD_STATE_TYPE_VECTOR: {
            Vector3* v = Field<Vector3>(data, entry);
            f32* parts[3] = {&v->x, &v->y, &v->z};
            const wchar* cursor = value;
            wchar part[VECTOR_PART_CHARS];
            for (u32 i = 0; i < 3 && StrTokenize(&cursor, part, VECTOR_PART_CHARS, u", "); ++i)
                *parts[i] = StrToFloat(part);
            break;
        }
        default:
            ASSERT_UNREACHABLE_SWITCH(entry.type);
            continue;
        }
        data->validMask |= entry.mask;
    }
    XmlDocumentFree(root);
}

void WorldStatePaste(WorldStateData* data) {
    ASSERT_TEXT(data, "data != NULL");
    if (!data)
        return;
    TArray<wchar> text;
    s_clipboard->GetText(WORLD_STATE_TEXT_CHARS, &text);
    if (!text.Count() || text.Top())
        text.Add(wchar(0));
    WorldStateParse(data, text.Ptr());
}
