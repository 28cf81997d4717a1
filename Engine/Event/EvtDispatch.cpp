// Handler lists with priorities and their dispatch, and the event timers.
#include "Core/Basics/Assert.h"
#include "Core/Basics/Math.h"
#include "Core/Platform/Prop.h"
#include "Engine/Event/EvtPriv.h"

namespace {

EvtContext* CurrentContext() {
    PropContext* property = PropContextGet();
    EvtContext* context = property ? static_cast<EvtContext*>(property->slots[PROP_SLOT_EVENT]) : nullptr;
    ASSERT(context);
    return context;
}

void FreeRemovedHandlers(EvtContext* context) {
    while (EvtHandlerRecord* record = context->removedHandlers.Head())
        context->handlerSpare.Delete(record);
}

// Keeps the dispatch depth right when a handler's failed assertion unwinds through a dispatch.
struct CDispatchScope {
    explicit CDispatchScope(EvtContext* context) : m_context(context) { ++context->dispatchDepth; }
    ~CDispatchScope() {
        if (--m_context->dispatchDepth == 0)
            FreeRemovedHandlers(m_context);
    }
    EvtContext* m_context;
};

struct CFiringScope {
    explicit CFiringScope(EvtContext* context) : m_context(context) { context->firingTimers = true; }
    ~CFiringScope() {
        m_context->firingTimers = false;
        // Timers added by the callbacks wait for the next frame, so one that re-adds itself with
        // no delay cannot hold the frame forever.
        for (EvtTimerRecord* record : m_context->timersAddedWhileFiring)
            m_context->timers.Enqueue(record);
        m_context->timersAddedWhileFiring.Clear();
    }
    EvtContext* m_context;
};

}  // namespace

void EvtHandlerAdd(u32 id, EvtHandler handler, i32 priority) {
    EvtContext* context = CurrentContext();
    ASSERT(id < EVENTS);
    ASSERT(id != EVENT_TIMER);
    ASSERT(handler);
    if (!context || id >= EVENTS || id == EVENT_TIMER || !handler)
        return;
    EvtHandlerRecord* record = context->handlerSpare.New();
    if (!record)
        return;
    record->mark = 0;
    record->handler = handler;
    record->priority = priority;
    MemZero(record->declineBits, sizeof(record->declineBits));
    TList<EvtHandlerRecord>& list = context->handlers[id];
    EvtHandlerRecord* before = nullptr;
    for (EvtHandlerRecord* r : list) {
        if (r->mark == 0 && r->priority < priority) {
            before = r;
            break;
        }
    }
    list.Link(record, LIST_LINK_BEFORE, before);
}

void EvtHandlerRemove(u32 id, EvtHandler handler) {
    EvtContext* context = CurrentContext();
    ASSERT(id < EVENTS);
    ASSERT(id != EVENT_TIMER);
    ASSERT(handler);
    if (!context || id >= EVENTS || id == EVENT_TIMER || !handler)
        return;
    for (EvtHandlerRecord* r : context->handlers[id]) {
        if (r->mark == 0 && r->handler == handler) {
            if (context->dispatchDepth) {
                // A dispatch may still touch the record after its handler returns (the decline
                // bit), so it is freed only once every dispatch has ended.
                r->handler = nullptr;
                context->removedHandlers.LinkTail(r);
            } else {
                context->handlerSpare.Delete(r);
            }
            return;
        }
    }
}

void EvtDispatchToHandlers(EvtContext* context, u32 id, u32 mode, u32 bytes, const void* data,
                           u32* result) {
    ASSERT_TEXT(id < EVENTS, "id < arrsize(m_handler)");
    if (id >= EVENTS)
        return;
    TList<EvtHandlerRecord>& list = context->handlers[id];
    EvtHandlerRecord cursor;
    cursor.mark = 1;
    cursor.handler = nullptr;
    cursor.priority = 0;
    list.LinkHead(&cursor);  // the cursor unlinks itself if a handler unwinds
    CDispatchScope scope(context);

    u32 channel = 0xFFFFFFFF;
    if (id == EVENT_MESSAGE && bytes >= 4)
        channel = EvtDataU32(data, 0);
    u32 stop = 0;
    u32 decline = 0;
    EvtHandlerInfo info = {mode, id, bytes, &stop, &decline, result};
    for (;;) {
        EvtHandlerRecord* record = list.Next(&cursor);
        if (!record)
            break;
        list.Link(&cursor, LIST_LINK_AFTER, record);
        // Another dispatch's cursor (a nested dispatch of the same id) is stepped over.
        if (record->mark != 0)
            continue;
        if (channel < EVT_DECLINE_CHANNELS) {
            u32 word = channel / 32, bit = 1u << (channel % 32);
            if (record->declineBits[word] & bit)
                continue;
            decline = 0;
            record->handler(&info, data);
            if (decline)
                record->declineBits[word] |= bit;
        } else {
            record->handler(&info, data);
        }
        if (stop)
            break;
    }
    list.Unlink(&cursor);
}

void EvtHandlersRelease(EvtContext* context) {
    for (TList<EvtHandlerRecord>& list : context->handlers) {
        while (EvtHandlerRecord* record = list.Head())
            context->handlerSpare.Delete(record);
    }
    FreeRemovedHandlers(context);
    context->handlerSpare.Destroy();
}

// ---------------------------------------------------------------------------------------------
// Timers
// ---------------------------------------------------------------------------------------------
void EvtTimerAdd(EvtHandler handler, u64 param, f32 seconds) {
    EvtContext* context = CurrentContext();
    ASSERT(handler);
    if (!context || !handler)
        return;
    // Checked: a negative, NaN or huge delay must not wrap into one that is already due.
    u32 ms = MathRoundToUnsignedFull(seconds * 1000.0f);
    if (ms > 0x7FFFFFFFu)
        ms = 0x7FFFFFFFu;
    auto* record = new EvtTimerRecord;
    record->handler = handler;
    record->param = param;
    record->addedAt = context->contextTime;
    record->fireAt.SetKey(context->contextTime + ms);
    if (context->firingTimers)
        context->timersAddedWhileFiring.Add(record);
    else
        context->timers.Enqueue(record);
}

void EvtTimerRemove(EvtHandler handler, u64 param) {
    EvtContext* context = CurrentContext();
    ASSERT(handler);
    if (!context || !handler)
        return;
    for (u32 i = 0; i < context->timers.Count(); ++i) {
        EvtTimerRecord* record = context->timers.At(i);
        if (record->handler == handler && record->param == param) {
            delete record;  // leaves the queue
            return;
        }
    }
    TArray<EvtTimerRecord*>& added = context->timersAddedWhileFiring;
    for (u32 i = 0; i < added.Count(); ++i) {
        if (added[i]->handler == handler && added[i]->param == param) {
            delete added[i];
            added.DeleteOrdered(i);
            return;
        }
    }
}

void EvtTimersFire(EvtContext* context, u32 now) {
    if (context->firingTimers)
        return;  // a timer callback that dispatches a frame does not fire timers again
    CFiringScope scope(context);
    while (EvtTimerRecord* record = context->timers.Front()) {
        if (i32(record->fireAt.GetKey() - now) > 0)
            break;
        EvtTimerData data = {record->param, f32(now - record->addedAt) / 1000.0f};
        EvtHandler handler = record->handler;
        delete record;
        EvtHandlerInfo info = {0, EVENT_TIMER, u32(sizeof(data)), nullptr, nullptr, nullptr};
        u32 stop = 0, decline = 0;
        info.stop = &stop;
        info.decline = &decline;
        handler(&info, &data);
    }
}

void EvtTimersRelease(EvtContext* context) {
    while (EvtTimerRecord* record = context->timers.Front())
        delete record;
    for (EvtTimerRecord* record : context->timersAddedWhileFiring)
        delete record;
    context->timersAddedWhileFiring.Clear();
}
