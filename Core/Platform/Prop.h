// Core/Platform/Prop.h
// Per-thread property contexts: a record of PROP_SLOTS pointer slots in which modules keep their
// per-context objects. A module owns one slot; it registers a create and a destroy function for
// it from a static initialiser, and reaches its object through its slot of the current context.
//
// Each thread has at most one current context (a thread-local pointer, null on a new thread).
// Contexts are not locked: a context is used by the thread on which it is current, and may be made
// current on another thread only while its owner leaves it alone. Nothing happens to the current
// context when a thread ends; its creator destroys it. A thread module that runs several jobs on
// one thread clears it with PropContextSet(nullptr).
//
// Objects made before any context exists go into the static default context; "current or
// default" below is the current context, or the default one on a thread that has none. At process
// exit the default context is torn down (PropDefaultContextDestroy) after the modules that
// registered slots have run their own exit routines.
#pragma once

#include "Core/Basics/Types.h"

constexpr u32 PROP_SLOTS = 76;

// Creation flags of PropContextCreate.
enum : u32 {
    PROP_CREATE_INTERACTIVE = 0x1,  // PropContextGetFlag answers 1 while the context is current
    PROP_CREATE_NO_SLOTS = 0x2,     // the create functions are not called
};

// Slot numbers with known owners. Slots 1, 10, 22 and 23 belong to further start-up modules.
enum EPropSlot : u32 {
    PROP_SLOT_RANDOM = 0,
    PROP_SLOT_SCRATCH = 2,
    PROP_SLOT_TIME_EVENT = 4,
    PROP_SLOT_AGENT = 5,
    PROP_SLOT_EVENT = 6,
    PROP_SLOT_MAP_TABLE = 7,
    PROP_SLOT_ACCOUNT = 11,
    PROP_SLOT_ASSET_ENCRYPTION = 14,  // the alert context is a process-wide object, not a slot
    PROP_SLOT_CHARACTER = 16,
    PROP_SLOT_CHAT = 17,
    PROP_SLOT_CINEMATIC = 18,
    PROP_SLOT_COMBAT = 19,
    PROP_SLOT_COMMERCE = 21,
    PROP_SLOT_CONTENT_DB = 24,
    PROP_SLOT_CONVERSATION = 25,
    PROP_SLOT_DEBUG_INFO = 26,
    PROP_SLOT_EFFECT = 27,
    PROP_SLOT_EMOTES = 28,
    PROP_SLOT_EFFECT_MANAGER = 29,
    PROP_SLOT_EVENT_CLIENT = 30,
    PROP_SLOT_GADGET = 31,
    PROP_SLOT_GUILD = 33,
    PROP_SLOT_HINTS = 34,
    PROP_SLOT_INSTANCE = 35,
    PROP_SLOT_ITEM = 36,
    PROP_SLOT_LFG = 37,
    PROP_SLOT_LOOT = 38,
    PROP_SLOT_MAIL = 39,
    PROP_SLOT_MAP_LAYOUT = 40,
    PROP_SLOT_MARKER = 41,
    PROP_SLOT_MINIPET_BATTLE = 42,
    PROP_SLOT_MISSILE = 43,
    PROP_SLOT_MISSION = 44,
    PROP_SLOT_OBJECTIVE = 45,
    PROP_SLOT_SPECIAL_EVENTS_OR_MISSILE_MOTION = 46,
    PROP_SLOT_POINT_OF_INTEREST = 47,
    PROP_SLOT_PORTAL = 48,
    PROP_SLOT_PVP = 50,
    PROP_SLOT_QA = 53,
    PROP_SLOT_QUEST = 54,
    PROP_SLOT_SCENE = 57,
    PROP_SLOT_SCENE_OR_SECTOR = 58,
    PROP_SLOT_SECTOR = 59,
    PROP_SLOT_SPECIAL_EVENT = 62,
    PROP_SLOT_TIME_OF_DAY = 66,
    PROP_SLOT_TOURNAMENT = 68,
    PROP_SLOT_VENDOR = 71,
    PROP_SLOT_VOTE = 72,
    PROP_SLOT_WVW = 74,
};

struct PropContext {
    void* slots[PROP_SLOTS];  // slot n: the object of the module that owns slot n, or null
    u32 flag;                 // 1 when created without PROP_CREATE_INTERACTIVE, else 0
};

using PropCreateFunc = void* (*)();
using PropDestroyFunc = void (*)(void* object);

// The calling thread's current context, or null.
PropContext* PropContextGet();
// Makes context (or none) current on the calling thread.
void PropContextSet(PropContext* context);
// The current or default context; never null.
PropContext* PropContextGetSafe();

// Allocates a zero-filled context and, unless PROP_CREATE_NO_SLOTS is given, fills slots 0 to 75
// from the registered create functions while the new context is current (a create function sees
// the lower slots already filled). The previous context is current again on return.
PropContext* PropContextCreate(u32 flags);
// Runs the registered destroy functions on the context's non-null objects from slot 75 down to 0
// while it is current, makes the previous context current again (none when that was this one) and
// frees the record. The default context may not be destroyed this way.
void PropContextDestroy(PropContext* context);
// Process exit: from slot 75 down to 0, destroys each non-null object of the default context with
// its destroy function and unregisters that function. No other context may be current.
void PropDefaultContextDestroy();

// Fill the registration tables; called from static initialisers. A null function unregisters.
void PropRegisterCreate(u32 slot, PropCreateFunc create);
void PropRegisterDestroy(u32 slot, PropDestroyFunc destroy);

// The slot of the current or default context.
void PropSet(u32 slot, void* value);
void* PropGet(u32 slot);
// 1 when the current or default context was created interactive (the default context counts as
// such), else 0.
u32 PropContextGetFlag();

