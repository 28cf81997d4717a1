// The random context of each property context (slot 0), and the draws on it.
#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Platform/Prop.h"
#include "Services/Random/Random.h"

#include <new>

namespace {

// The minimal-standard generator is only seeded here; every draw takes the multiply-with-carry one.
struct CRandomContext {
    CRandom minStd;
    CRandomMwc mwc;
};

CRandomContext* s_globalContext = nullptr;

void* RandomContextCreate() {
    return new (MemAlloc(sizeof(CRandomContext), true)) CRandomContext();
}

void RandomContextDestroy(void* object) {
    if (object != s_globalContext)
        MemFree(object);
}

// Registers slot 0 and gives the default context the global random context; at exit frees it and
// clears the slot, before the property module tears the default context down.
struct CRandomModule {
    CRandomModule() {
        PropRegisterCreate(PROP_SLOT_RANDOM, RandomContextCreate);
        PropRegisterDestroy(PROP_SLOT_RANDOM, RandomContextDestroy);
        s_globalContext = static_cast<CRandomContext*>(RandomContextCreate());
        PropSet(PROP_SLOT_RANDOM, s_globalContext);
    }
    ~CRandomModule() {
        if (PropGet(PROP_SLOT_RANDOM) == s_globalContext)
            PropSet(PROP_SLOT_RANDOM, nullptr);
        MemFree(s_globalContext);
        s_globalContext = nullptr;
    }
};

CRandomModule s_randomModule;

CRandomContext* Context() {
    auto* context = static_cast<CRandomContext*>(PropGet(PROP_SLOT_RANDOM));
    ASSERT(context);
    return context;
}

}  // namespace

i32 RandomInt(i32 min, i32 max) {
    CRandomContext* context = Context();
    if (!context)
        return min;
    return i32(context->mwc.Range(u32(min), u32(max)));
}

u32 RandomU32() {
    CRandomContext* context = Context();
    return context ? context->mwc.Next() : 0;
}

f32 RandomFloatRange(f32 min, f32 max) {
    CRandomContext* context = Context();
    return context ? context->mwc.FloatRange(min, max) : min;
}

f32 RandomFloat() {
    CRandomContext* context = Context();
    return context ? context->mwc.UnitBelowOne() : 0.0f;
}

f32 RandomFloatInclusive() {
    CRandomContext* context = Context();
    return context ? context->mwc.Unit() : 0.0f;
}

f32* RandomUnitDisk(f32 out[2]) {
    CRandomContext* context = Context();
    if (context) {
        context->mwc.InDisc(out);
    } else {
        out[0] = 0.0f;
        out[1] = 0.0f;
    }
    return out;
}

void RandomSeed(u32 seedA, u32 seedB) {
    CRandomContext* context = Context();
    if (!context)
        return;
    context->minStd.Seed(seedA);
    context->mwc.Seed(seedA, seedB);
}
