// The per-context clock of the event system.
#include "Services/TimeEvent/TimeEvent.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Platform/Prop.h"

namespace {

struct TimeEventContext {
    u64 realTime;  // FILETIME; 0 = not set
    u32 timeMs;
};

void* TimeEventCreate() {
    return MemAlloc(sizeof(TimeEventContext), true);
}

void TimeEventDestroy(void* object) {
    MemFree(object);
}

TimeEventContext* Context() {
    auto* context = static_cast<TimeEventContext*>(PropGet(PROP_SLOT_TIME_EVENT));
    ASSERT(context);
    return context;
}

[[maybe_unused]] const bool s_registered = (TimeEventRegister(), true);

}  // namespace

void TimeEventRegister() {
    PropRegisterCreate(PROP_SLOT_TIME_EVENT, TimeEventCreate);
    PropRegisterDestroy(PROP_SLOT_TIME_EVENT, TimeEventDestroy);
}

void TimeEventSetRealTime(u32 timeMs, u64 realTime) {
    TimeEventContext* context = Context();
    if (!context)
        return;
    ASSERT(realTime);
    ASSERT(!context->realTime);
    if (!realTime || context->realTime)
        return;
    context->realTime = realTime;
    context->timeMs = timeMs;
}

u32 TimeEventAdvance(u32 elapsedMs) {
    TimeEventContext* context = Context();
    if (!context)
        return 0;
    ASSERT(context->realTime);
    if (!context->realTime)
        return context->timeMs;
    context->realTime += u64(elapsedMs) * 10000;
    context->timeMs += elapsedMs;
    return context->timeMs;
}

u64 TimeEventGetRealTime() {
    auto* context = static_cast<TimeEventContext*>(PropGet(PROP_SLOT_TIME_EVENT));
    return context ? context->realTime : 0;
}

u32 TimeEventGetTimeMs() {
    auto* context = static_cast<TimeEventContext*>(PropGet(PROP_SLOT_TIME_EVENT));
    return context ? context->timeMs : 0;
}
