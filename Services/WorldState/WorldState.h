// Services/WorldState/WorldState.h
// The world state: one process-wide record of where the player and camera are and how the
// renderer is doing, turned into a one-line XML text ("<WorldState Fps="60" ... />") for session
// reports and testers, and read back from such a text or from the clipboard.
//
// - Setters store a value and set its bit in validMask; only fields whose bit is set are
//   written. Callers read fields directly from WorldStateGetData().
// - WorldStateFormat returns one static buffer of WORLD_STATE_TEXT_CHARS characters: copy the
//   text before the next call. String values are escaped for XML; an attribute that would not
//   fit whole is left out, so the text is always well-formed.
// - Parsing reads 7-bit text (other characters become "?"); text that is not XML gives a zeroed
//   record.
// The game thread owns the record and the text buffer; nothing is locked.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Core/Common/MathTypes.h"

constexpr u32 WORLD_STATE_TEXT_CHARS = 2048;  // terminator included
constexpr u32 WORLD_STATE_MAP_CHARS = 260;
constexpr u32 WORLD_STATE_NAME_CHARS = 128;

// validMask bits, one per field.
enum : u32 {
    WORLD_STATE_CAMERA_FWD = 0x1,
    WORLD_STATE_CAMERA_POS = 0x2,
    WORLD_STATE_BUFFER_CAPACITY = 0x4,
    WORLD_STATE_BUFFER_USED = 0x8,
    WORLD_STATE_DRAW_CALLS = 0x10,
    WORLD_STATE_FPS = 0x20,
    WORLD_STATE_EFFECT_LIGHTS = 0x40,
    WORLD_STATE_LIGHTS = 0x80,
    WORLD_STATE_MATERIALS = 0x100,
    WORLD_STATE_OCCLUSION_DYNAMIC_OBJECTS = 0x200,
    WORLD_STATE_PARTICLES = 0x400,
    WORLD_STATE_SUBMODELS = 0x800,
    WORLD_STATE_TEXTURE_LOADS_PENDING = 0x1000,
    WORLD_STATE_TEXTURE_MEMORY = 0x2000,
    WORLD_STATE_TRIANGLES = 0x4000,
    WORLD_STATE_VERTICES_SOFTWARE_TRANSFORMED = 0x8000,
    WORLD_STATE_VIDEO_MEMORY_TOTAL = 0x10000,
    WORLD_STATE_MAP = 0x20000,
    WORLD_STATE_MAP_FLOOR = 0x40000,
    WORLD_STATE_MAP_ID = 0x80000,
    WORLD_STATE_MAP_NAME = 0x100000,
    WORLD_STATE_MAP_NAMESPACE = 0x200000,
    WORLD_STATE_MAP_TYPE = 0x400000,
    WORLD_STATE_MAP_SECTOR = 0x800000,
    WORLD_STATE_MAP_TIME_OF_DAY = 0x1000000,
    WORLD_STATE_PLAYER_FACING = 0x2000000,
    WORLD_STATE_PLAYER_POS = 0x4000000,
    WORLD_STATE_PLAYER_VELOCITY = 0x8000000,
    WORLD_STATE_ALL = 0xFFFFFFFF,
};

// Field names are also the text's attribute names.
struct WorldStateData {
    wchar Map[WORLD_STATE_MAP_CHARS];
    i32 MapFloor;
    wchar MapName[WORLD_STATE_NAME_CHARS];
    wchar MapNamespace[WORLD_STATE_NAME_CHARS];
    wchar MapSector[WORLD_STATE_NAME_CHARS];
    wchar MapType[WORLD_STATE_NAME_CHARS];
    i32 MapId;
    f32 MapTimeOfDay;
    Vector3 CameraPos;
    Vector3 CameraFwd;
    Vector3 PlayerFacing;
    Vector3 PlayerPos;
    Vector3 PlayerVelocity;
    i32 BufferCapacity;
    i32 BufferUsed;
    i32 DrawCalls;
    i32 Fps;
    i32 EffectLights;
    i32 Lights;
    i32 Materials;
    i32 OcclusionDynamicObjects;
    i32 Particles;
    i32 Submodels;
    i32 TextureLoadsPending;
    i32 TextureMemory;
    i32 Triangles;
    i32 VerticesSoftwareTransformed;
    i32 VideoMemoryTotal;
    u32 validMask;
};

// The clipboard as the world state uses it: the system clipboard (Services/Clipboard) unless
// another is installed with WorldStateSetClipboard.
class IWorldStateClipboard {
public:
    // False when the clipboard could not take the text.
    virtual bool SetText(const wchar* text) = 0;
    // text is empty on entry; it gets at most maxChars - 1 characters and a terminator (only the
    // terminator when the clipboard holds no text).
    virtual void GetText(u32 maxChars, TArray<wchar>* text) = 0;

protected:
    ~IWorldStateClipboard() = default;
};

// null puts the system clipboard back.
void WorldStateSetClipboard(IWorldStateClipboard* clipboard);
IWorldStateClipboard* WorldStateGetClipboard();

WorldStateData* WorldStateGetData();
// Zeroes the whole record, validMask included.
void WorldStateClear();

void WorldStateSetBufferCapacity(i32 value);
void WorldStateSetBufferUsed(i32 value);
void WorldStateSetDrawCalls(i32 value);
void WorldStateSetFps(i32 value);
void WorldStateSetEffectLights(i32 value);
void WorldStateSetLights(i32 value);
void WorldStateSetMaterials(i32 value);
void WorldStateSetParticles(i32 value);
void WorldStateSetSubmodels(i32 value);
void WorldStateSetTextureLoadsPending(i32 value);
void WorldStateSetTextureMemory(i32 value);
void WorldStateSetTriangles(i32 value);
void WorldStateSetVerticesSoftwareTransformed(i32 value);
void WorldStateSetVideoMemoryTotal(i32 value);
void WorldStateSetCameraPos(const Vector3& value);
void WorldStateSetCameraFwd(const Vector3& value);
void WorldStateSetPlayerFacing(const Vector3& value);
void WorldStateSetPlayerPos(const Vector3& value);
void WorldStateSetPlayerVelocity(const Vector3& value);
void WorldStateSetMapFloor(i32 value);
void WorldStateSetMapId(i32 value);
void WorldStateSetMapTimeOfDay(f32 value);
// At most WORLD_STATE_NAME_CHARS - 1 characters are kept; null or empty text empties the field
// and clears its bit.
void WorldStateSetMapName(const wchar* text);
void WorldStateSetMapNamespace(const wchar* text);
void WorldStateSetMapSector(const wchar* text);
void WorldStateSetMapType(const wchar* text);

// The text of the fields whose bits are in both mask and validMask, in the table's order.
const wchar* WorldStateFormat(u32 mask);
// WorldStateFormat(mask) onto the clipboard; false when the clipboard refused it.
bool WorldStateCopyToClipboard(u32 mask);
// Zeroes data, then fills the fields found in text (null text leaves it zeroed).
void WorldStateParse(WorldStateData* data, const wchar* text);
// Parses at most WORLD_STATE_TEXT_CHARS - 1 characters of the clipboard into data (asserts
// "data != NULL").
void WorldStatePaste(WorldStateData* data);
