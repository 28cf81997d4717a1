// Per-thread property contexts.
#include "Core/Platform/Prop.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"

namespace {

// Constant-initialised, so registrations from any static initialiser find them ready.
PropContext s_defaultContext;
PropCreateFunc s_create[PROP_SLOTS];
PropDestroyFunc s_destroy[PROP_SLOTS];
thread_local PropContext* t_current = nullptr;

// The module object's destructor tears the default context down at exit. It is built on the first
// registration or store, so it outlives every module that registered with it: their exit routines
// run first.
struct CPropModule {
    ~CPropModule() { PropDefaultContextDestroy(); }
};

void PropModuleStart() {
    static CPropModule s_module;
    (void)s_module;
}

[[maybe_unused]] const bool s_started = (PropModuleStart(), true);

bool SlotValid(u32 slot) {
    ASSERT(slot < PROP_SLOTS);
    return slot < PROP_SLOTS;
}

}  // namespace

PropContext* PropContextGet() {
    return t_current;
}

void PropContextSet(PropContext* context) {
    t_current = context;
}

PropContext* PropContextGetSafe() {
    return t_current ? t_current : &s_defaultContext;
}

PropContext* PropContextCreate(u32 flags) {
    auto* context = static_cast<PropContext*>(MemAlloc(sizeof(PropContext), true));
    context->flag = (flags & PROP_CREATE_INTERACTIVE) ? 0 : 1;

    PropContext* previous = t_current;
    t_current = context;
    if (!(flags & PROP_CREATE_NO_SLOTS)) {
        for (u32 slot = 0; slot < PROP_SLOTS; ++slot) {
            if (s_create[slot])
                context->slots[slot] = s_create[slot]();
        }
    }
    t_current = previous;
    return context;
}

void PropContextDestroy(PropContext* context) {
    ASSERT(context);
    if (!context)
        return;
    // Checked before anything runs: the default context's objects stay intact when it returns.
    ASSERT_TEXT(context != &s_defaultContext, "context != GetContextSafe()");
    if (context == &s_defaultContext)
        return;

    PropContext* previous = t_current;
    t_current = context;
    for (u32 slot = PROP_SLOTS; slot-- > 0;) {
        if (context->slots[slot] && s_destroy[slot])
            s_destroy[slot](context->slots[slot]);
    }
    t_current = (previous == context) ? nullptr : previous;
    MemFree(context);
}

void PropDefaultContextDestroy() {
    ASSERT_TEXT(PropContextGetSafe() == &s_defaultContext, "context == &s_defaultContext");
    if (PropContextGetSafe() != &s_defaultContext)
        return;
    for (u32 slot = PROP_SLOTS; slot-- > 0;) {
        void* object = s_defaultContext.slots[slot];
        if (!object || !s_destroy[slot])
            continue;
        PropDestroyFunc destroy = s_destroy[slot];
        s_destroy[slot] = nullptr;
        destroy(object);
        // The object is gone; a later lookup must not find it.
        s_defaultContext.slots[slot] = nullptr;
    }
}

void PropRegisterCreate(u32 slot, PropCreateFunc create) {
    PropModuleStart();
    if (SlotValid(slot))
        s_create[slot] = create;
}

void PropRegisterDestroy(u32 slot, PropDestroyFunc destroy) {
    PropModuleStart();
    if (SlotValid(slot))
        s_destroy[slot] = destroy;
}

void PropSet(u32 slot, void* value) {
    PropModuleStart();
    if (SlotValid(slot))
        PropContextGetSafe()->slots[slot] = value;
}

void* PropGet(u32 slot) {
    return SlotValid(slot) ? PropContextGetSafe()->slots[slot] : nullptr;
}

u32 PropContextGetFlag() {
    return PropContextGetSafe()->flag ? 0 : 1;
}

void PropResetForTests() {
    for (u32 slot = 0; slot < PROP_SLOTS; ++slot) {
        s_create[slot] = nullptr;
        s_destroy[slot] = nullptr;
    }
    s_defaultContext = PropContext{};
    t_current = nullptr;
}
