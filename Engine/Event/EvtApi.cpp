// Event contexts: creation and destruction through property slot 6, one frame of a context with
// its playback step, the dispatch of one event, posting, quitting, and the client context thread
// with its frame limiter.
#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Clock.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Platform.h"
#include "Core/Platform/Prop.h"
#include "Core/Platform/Thread.h"
#include "Core/Platform/Time.h"
#include "Engine/Event/EvtPriv.h"
#include "Services/TimeEvent/TimeEvent.h"

#include <atomic>

namespace {

std::atomic<EvtContext*> s_interactiveContext{nullptr};
CThread* s_clientThread = nullptr;
EvtCallback s_start = nullptr;
EvtCallback s_exit = nullptr;
EvtCallback s_destroyHook = nullptr;
std::atomic<u32> s_framePeriod{0};
std::atomic<u32> s_frameRateLimit{0};
std::atomic<bool> s_quitRequest{false};
IEvtOsInput* s_osInput = nullptr;

void* ContextSlotCreate() {
    return new EvtContext;
}

// Every property context has an event context; the interactive one also ends the process's wait.
void ContextSlotDestroy(void* object) {
    auto* context = static_cast<EvtContext*>(object);
    bool interactive = (context->Flags() & EVT_CONTEXT_INTERACTIVE) != 0;
    if (interactive && s_destroyHook) {
        EvtCallback hook = s_destroyHook;
        s_destroyHook = nullptr;
        hook();
    }
    context->SetFlags(EVT_CONTEXT_CLOSING);
    delete context;
    if (interactive)
        PlatformSignalExit();
}

void RegisterSlot() {
    PropRegisterCreate(PROP_SLOT_EVENT, ContextSlotCreate);
    PropRegisterDestroy(PROP_SLOT_EVENT, ContextSlotDestroy);
}

[[maybe_unused]] const bool s_registered = (RegisterSlot(), true);

EvtContext* ContextOf(PropContext* property) {
    return property ? static_cast<EvtContext*>(property->slots[PROP_SLOT_EVENT]) : nullptr;
}

void Note(EvtContext* context, u32 id, u32 bytes, const void* data) {
    if (s_osInput)
        s_osInput->NoteEvent(context, id, bytes, data);
}

void Record(EvtContext* context, u32 id, u32 bytes, const void* data, bool live) {
    if (context->fileRecorder)
        context->fileRecorder->Record(id, bytes, data, live);
    if (context->streamRecorder)
        context->streamRecorder->Record(id, bytes, data, live);
}

void PostToChildren(EvtContext* context, u32 id, u32 bytes, const void* data, bool live) {
    for (EvtContext* child : context->children)
        EvtQueuePostFrom(&child->liveQueue, id, bytes, data, live);
}

// Noted, recorded, forwarded and dispatched without the bookkeeping of EvtContextDispatch.
void SendDirect(EvtContext* context, u32 id, u32 bytes, const void* data, bool live) {
    Note(context, id, bytes, data);
    Record(context, id, bytes, data, live);
    PostToChildren(context, id, bytes, data, live);
    EvtDispatchToHandlers(context, id, live ? u32(EVT_MODE_LIVE) : 0u, bytes, data, nullptr);
}

void QuitNow(EvtContext* context, bool live) {
    Note(context, EVENT_QUIT, 0, nullptr);
    context->SetFlags(EVT_CONTEXT_ENDED);
    Record(context, EVENT_QUIT, 0, nullptr, live);
    PostToChildren(context, EVENT_QUIT, 0, nullptr, live);
    EvtDispatchToHandlers(context, EVENT_QUIT, live ? u32(EVT_MODE_LIVE) : 0u, 0, nullptr, nullptr);
}

// Gives the reader back when a handler's failed assertion unwinds through a drain.
struct CReaderScope {
    explicit CReaderScope(EvtQueueReader* reader) : m_reader(reader) {}
    ~CReaderScope() { EvtQueueReaderRelease(m_reader); }
    EvtQueueReader* m_reader;
};

// What a recording may not do to a context: entries that would break its contracts are dropped.
bool PlaybackEntryValid(EvtContext* context, u32 id, u32 bytes, const void* data) {
    if (id >= EVENT_IDS)
        return false;
    u32 size = EvtGetEventSize(id);
    if (size != EVT_SIZE_VAR && size != bytes)
        return false;
    bool created = (context->Flags() & EVT_CONTEXT_CREATED) != 0;
    switch (id) {
        case EVENT_CREATE: {
            EventCreate create;
            return !created && EventCreateUnpack(data, bytes, &create) &&
                   !create.realTimeOverride && create.systemTime;
        }
        case EVENT_FRAME_BEGIN:
        case EVENT_FRAME:
        case EVENT_FRAME_RESULT:
            return created;
        case EVENT_MESSAGE:
            return bytes >= EVENT_MESSAGE_HEADER_BYTES &&
                   EvtDataU32(data, 2) == bytes - EVENT_MESSAGE_HEADER_BYTES;
        default:
            return true;
    }
}

bool MarkerIsSetLocked(EvtContext* context) {
    if (!context->waitMarker)
        return true;
    u32 word = context->waitMarker / 32;
    if (word >= context->markerBits.Count())
        return false;
    return (context->markerBits[word] >> (context->waitMarker % 32)) & 1;
}

void PlaybackStep(EvtContext* context) {
    EvtQueueReader* reader = EvtQueueReaderTake(&context->receiveQueue);
    CReaderScope scope(reader);
    for (;;) {
        u32 id = 0, age = 0, bytes = 0;
        bool source = false;
        const void* data = EvtQueueRead(reader, &id, &age, &bytes, &source);
        if (!data)
            return;
        if ((context->Flags() & EVT_CONTEXT_SOURCE_ONLY) && !source)
            continue;
        switch (id) {
            case EVENT_FRAME_BEGIN:
                context->ClearFlags(EVT_CONTEXT_PLAYBACK_WAIT);
                if (!(context->Flags() & EVT_CONTEXT_PLAYBACK_FAST) && bytes == 8 &&
                    (context->Flags() & EVT_CONTEXT_CREATED)) {
                    u32 recorded = (context->contextTime - context->contextTimeBase) + EvtDataU32(data, 0);
                    u32 real = context->lastTick - context->tickBase;
                    if (i32(recorded - real) > 0) {
                        context->frameResult[2] = recorded - real;
                        context->SetFlags(EVT_CONTEXT_PLAYBACK_WAIT);
                        EvtQueueUnread(reader, id, bytes, source);
                        return;
                    }
                }
                break;
            case EVENT_FRAME:
                EvtContextDrainQueue(context, false);
                if (context->Flags() & EVT_CONTEXT_ENDED) {
                    EvtQueueUnread(reader, id, bytes, source);
                    return;
                }
                break;
            case EVENT_QUIT:
                // Replayed once the recording has run out.
                context->SetFlags(EVT_CONTEXT_QUIT_SEEN);
                continue;
            case EVENT_START:
            case EVENT_PLAYBACK_START:
                continue;
            case EVENT_PLAYBACK_MARKER: {
                if (bytes != 4)
                    break;  // dropped below
                context->markerLock.Enter();
                context->waitMarker = EvtDataU32(data, 0);
                bool set = MarkerIsSetLocked(context);
                context->markerLock.Leave();
                if (!set) {
                    // Nothing may ever set the marker: the wait is bounded.
                    if (!context->markerWaiting) {
                        context->markerWaiting = true;
                        context->markerWaitStart = context->lastTick;
                    }
                    u32 waited = context->lastTick - context->markerWaitStart;
                    if (waited < EVT_MARKER_WAIT_MAX_MS) {
                        EvtQueueUnread(reader, id, bytes, source);
                        return;
                    }
                    LogWrite(LOG_ERROR, "EvtPlayback: marker %u not set after %u ms; going on",
                             EvtDataU32(data, 0), waited);
                }
                context->markerWaiting = false;
                context->markerLock.Enter();
                context->waitMarker = 0;
                context->markerLock.Leave();
                break;
            }
            default:
                break;
        }
        if (!PlaybackEntryValid(context, id, bytes, data)) {
            LogWrite(LOG_ERROR, "EvtPlayback: dropped event %u of %u bytes", id, bytes);
            continue;
        }
        EvtContextDispatch(context, id, bytes, data, 0, true, source);
        if (id == EVENT_FRAME)
            return;
    }
}

void CreateFromPlayback(EvtContext* context) {
    EventCreate create = {TimeGetSystemFileTime(), 0, context->lastTick, 0, nullptr};
    u8 data[EVENT_CREATE_BYTES + 4] = {};
    EventCreatePack(create, data);
    Note(context, EVENT_CREATE, sizeof(data), data);
    TimeEventSetRealTime(create.time, create.systemTime);
    context->SetFlags(EVT_CONTEXT_CREATED);
    context->contextTime = context->contextTimeBase = create.time;
    Record(context, EVENT_CREATE, sizeof(data), data, false);
    PostToChildren(context, EVENT_CREATE, sizeof(data), data, false);
    EvtDispatchToHandlers(context, EVENT_CREATE, 0, sizeof(data), data, nullptr);
}

void FrameProper(EvtContext* context, u32 elapsed, bool live) {
    if (!(context->Flags() & EVT_CONTEXT_CREATED)) {
        // The queued EVENT_CREATE creates the context.
        EvtContextDrainQueue(context, false);
        return;
    }
    u8 begin[8];
    EvtDataSetU32(begin, 0, elapsed);
    EvtDataSetU32(begin, 1, 0);
    EvtContextDispatch(context, EVENT_FRAME_BEGIN, 8, begin, 0, false, live);
    u8 frame[8];
    EvtDataSetU32(frame, 0, elapsed);
    EvtDataSetU32(frame, 1, context->frameBeginResult[0]);
    EvtContextDrainQueue(context, false);
    if (context->Flags() & EVT_CONTEXT_ENDED)
        return;
    EvtContextDispatch(context, EVENT_FRAME, 8, frame, 0, false, live);
    u8 result[8];
    EvtDataSetU32(result, 0, context->frameResult[0]);
    EvtDataSetU32(result, 1, context->frameResult[1]);
    Note(context, EVENT_FRAME_RESULT, 8, result);
    Record(context, EVENT_FRAME_RESULT, 8, result, live);
    PostToChildren(context, EVENT_FRAME_RESULT, 8, result, live);
}

void DestroyChildren(EvtContext* context) {
    while (EvtContext* child = context->children.Head()) {
        context->children.Unlink(child);
        child->parent = nullptr;
        EvtContextDestroy(child);
    }
}

u32 ClientContextThreadProc(IThreadContext* thread, void* param) {
    ThreadRoleSetCurrent(THREAD_ROLE_CLIENT_CONTEXT);
    s_interactiveContext.store(static_cast<EvtContext*>(param));
    if (s_start)
        s_start();
    for (;;) {
        // A stop request ends the context through its quit, so its handlers see the end.
        if (thread->IsStopRequested())
            s_quitRequest.store(true);
        u32 t0 = TimeGetTime();
        if (!EvtPump())
            break;
        EvtFrameLimiterWait(t0);
    }
    ASSERT(!s_interactiveContext.load());
    if (s_exit)
        s_exit();
    ThreadRoleSet(THREAD_ROLE_CLIENT_CONTEXT, 0);
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Event data
// ---------------------------------------------------------------------------------------------
void EventCreatePack(const EventCreate& create, u8 out[EVENT_CREATE_BYTES]) {
    EvtDataSetU32(out, 0, u32(create.systemTime));
    EvtDataSetU32(out, 1, u32(create.systemTime >> 32));
    EvtDataSetU32(out, 2, create.realTimeOverride);
    EvtDataSetU32(out, 3, create.time);
    EvtDataSetU32(out, 4, create.userBytes);
}

bool EventCreateUnpack(const void* data, u32 bytes, EventCreate* out) {
    if (!data || bytes < EVENT_CREATE_BYTES)
        return false;
    out->systemTime = u64(EvtDataU32(data, 0)) | u64(EvtDataU32(data, 1)) << 32;
    out->realTimeOverride = EvtDataU32(data, 2);
    out->time = EvtDataU32(data, 3);
    out->userBytes = EvtDataU32(data, 4);
    if (out->userBytes > bytes - EVENT_CREATE_BYTES)
        return false;
    out->userData = static_cast<const u8*>(data) + EVENT_CREATE_BYTES;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Context record
// ---------------------------------------------------------------------------------------------
EvtContext::EvtContext()
    : children(LIST_LINK_OFFSET(EvtContext, link)),
      handlerSpare(0x45565448, 0),
      removedHandlers(LIST_LINK_OFFSET(EvtHandlerRecord, link)),
      timers(LIST_LINK_OFFSET(EvtTimerRecord, fireAt)) {
    for (TList<EvtHandlerRecord>& list : handlers)
        list.SetLinkOffset(LIST_LINK_OFFSET(EvtHandlerRecord, link));
    markerBits.SetGrowStep(64);
}

EvtContext::~EvtContext() {
    // Children still attached only lose their parent; whoever made them destroys them.
    while (EvtContext* child = children.Head()) {
        children.Unlink(child);
        child->parent = nullptr;
    }
    EvtHandlersRelease(this);
    EvtTimersRelease(this);
    delete fileRecorder;
    delete streamRecorder;
    delete recvStream;
    delete sendStream;
}

EvtContext* EvtContextCreate(u32 flags, EvtHandler startHandler, u32 startData, u32 mapId,
                             EvtHandler createHandler, u32 createBytes, const void* createData,
                             IEvtRecvStream* recvStream, IEvtSendStream* sendStream,
                             const wchar* filePath) {
    PropContext* previous = PropContextGet();
    PropContext* property =
        PropContextCreate((flags & EVT_CONTEXT_INTERACTIVE) ? u32(PROP_CREATE_INTERACTIVE) : 0u);
    ASSERT(property);
    if (!property)
        return nullptr;
    PropContextSet(property);
    EvtContext* context = ContextOf(property);
    ASSERT(context);
    if (!context) {
        PropContextSet(previous);
        PropContextDestroy(property);
        return nullptr;
    }
    context->mapId = mapId;
    context->flags.store(flags);
    context->property = property;
    context->lastTick = context->tickBase = TimeGetTime();
    context->startSystemTime = TimeGetSystemFileTime();
    context->rateTick = context->lastTick;
    bool playback = (flags & EVT_CONTEXT_PLAYBACK) != 0;
    EvtQueueSetSource(&context->liveQueue, !playback);

    if (filePath && filePath[0]) {
        StrCopy(context->filePath, filePath, arrsize(context->filePath));
        context->fileRecorder = new Event::CIRecord;
        context->fileRecorder->Open(context->filePath);
        context->fileRecorder->SetMaxBuffered(0x500000);
    }
    if (recvStream) {
        context->recvStream = recvStream;
        recvStream->Attach(context);
    }
    if (sendStream) {
        context->sendStream = sendStream;
        context->streamRecorder = new Event::CIRecord;
        sendStream->Attach(context);
    }
    if (startHandler) {
        EvtHandlerAdd(EVENT_START, startHandler, 0);
        u8 start[4];
        EvtDataSetU32(start, 0, startData);
        EvtContextDispatch(context, EVENT_START, 4, start, 0, false, !playback);
    }
    if (createHandler)
        EvtHandlerAdd(EVENT_CREATE, createHandler, 0);
    if (!playback) {
        EventCreate create = {TimeGetSystemFileTime(), 0, context->lastTick, createBytes, nullptr};
        u8 header[EVENT_CREATE_BYTES];
        EventCreatePack(create, header);
        EvtQueuePost2(&context->liveQueue, EVENT_CREATE, EVENT_CREATE_BYTES, header, createBytes,
                      createData);
    }
    PropContextSet(previous);
    return context;
}

void EvtContextDestroy(EvtContext* context) {
    ASSERT(context);
    if (!context)
        return;
    DestroyChildren(context);
    if (context->parent) {
        context->parent->children.Unlink(context);
        context->parent = nullptr;
    }
    PropContextDestroy(context->property);
}

void EvtContextAddChild(EvtContext* parent, EvtContext* child) {
    ASSERT(parent);
    ASSERT(child);
    ASSERT(parent != child);
    if (!parent || !child || parent == child)
        return;
    if (child->parent)
        child->parent->children.Unlink(child);
    parent->children.LinkTail(child);
    child->parent = parent;
}

u32 EvtContextFrame(EvtContext* context, u32 now) {
    ASSERT(context);
    if (!context)
        return 0;
    if (i32(now - context->rateTick) >= 2000) {
        u64 busyMs = TimePerfCounterToMs(context->busyAccumulator);
        context->busyFraction = f32(f64(busyMs) / f64(now - context->rateTick));
        context->busyAccumulator = 0;
        context->rateTick = now;
    }
    u64 frameStart = TimeGetPerfCounter();
    i32 diff = i32(now - context->lastTick);
    u32 elapsed = diff > 0 ? u32(diff) : 0;
    if (elapsed > EVT_MAX_ELAPSED_MS)
        elapsed = EVT_MAX_ELAPSED_MS;
    context->lastTick = now;
    PropContext* previous = PropContextGet();
    PropContextSet(context->property);

    if ((context->Flags() & EVT_CONTEXT_INTERACTIVE) && s_osInput)
        s_osInput->Pump(context);
    bool live = !(context->Flags() & EVT_CONTEXT_PLAYBACK);

    if (s_quitRequest.load()) {
        QuitNow(context, live);
    } else if (context->recvStream || !EvtQueueIsEmpty(&context->receiveQueue)) {
        PlaybackStep(context);
        if (context->recvStream &&
            !context->recvStream->Update(EvtQueueBytesWaiting(&context->receiveQueue))) {
            delete context->recvStream;
            context->recvStream = nullptr;
        }
    } else {
        bool proper = true;
        if (!live) {
            if (context->Flags() & EVT_CONTEXT_QUIT_SEEN) {
                QuitNow(context, false);
                proper = false;
            } else {
                if (!(context->Flags() & EVT_CONTEXT_CREATED))
                    CreateFromPlayback(context);
                if (!(context->Flags() & EVT_CONTEXT_PLAYBACK_STARTED)) {
                    context->SetFlags(EVT_CONTEXT_PLAYBACK_STARTED);
                    SendDirect(context, EVENT_PLAYBACK_START, 0, nullptr, false);
                }
            }
        }
        if (proper)
            FrameProper(context, elapsed, live);
    }

    if (context->streamRecorder && context->sendStream)
        context->streamRecorder->FlushTo(context->sendStream);
    for (EvtContext* child : context->children) {
        PropContextSet(child->property);
        EvtContextDrainQueue(child, true);
    }
    PropContextSet(context->property);

    if (!(context->Flags() & EVT_CONTEXT_ENDED)) {
        context->busyAccumulator += TimeGetPerfCounter() - frameStart;
        context->frameBeginResult2 = context->frameBeginResult[1];
        PropContextSet(previous);
        return 1;
    }
    DestroyChildren(context);
    PropContextSet(previous == context->property ? nullptr : previous);
    EvtContextDestroy(context);
    return 0;
}

void EvtContextDispatch(EvtContext* context, u32 id, u32 bytes, const void* data, u32 age,
                        bool forwarded, bool live) {
    ASSERT(context);
    if (!context)
        return;
    Note(context, id, bytes, data);
    u32* result = nullptr;
    switch (id) {
        case EVENT_FRAME_BEGIN:
            context->contextTime = TimeEventAdvance(bytes >= 4 ? EvtDataU32(data, 0) : 0);
            context->frameBeginResult[0] = context->frameBeginResult[1] = 0;
            result = context->frameBeginResult;
            break;
        case EVENT_FRAME:
            EvtTimersFire(context, context->contextTime);
            context->frameResult[0] = context->frameResult[1] = 0;
            context->frameResult[2] = EVT_FRAME_RESULT_NONE;
            result = context->frameResult;
            break;
        case EVENT_CREATE: {
            EventCreate create = {};
            bool ok = EventCreateUnpack(data, bytes, &create);
            ASSERT_TEXT(ok, "bytes >= sizeof(EventCreate)");
            ASSERT_TEXT(!create.realTimeOverride, "((EventCreate *)data)->realTimeOverride == false");
            if (!ok || create.realTimeOverride)
                return;
            TimeEventSetRealTime(create.time, create.systemTime);
            context->SetFlags(EVT_CONTEXT_CREATED);
            context->contextTime = context->contextTimeBase = create.time;
            break;
        }
        case EVENT_QUIT:
            context->SetFlags(EVT_CONTEXT_ENDED);
            break;
        case EVENT_PLAYBACK_START:
            context->SetFlags(EVT_CONTEXT_PLAYBACK_STARTED);
            break;
        case EVENT_FRAME_RESULT:
            if (bytes >= 8 && (EvtDataU32(data, 0) != context->frameResult[0] ||
                               EvtDataU32(data, 1) != context->frameResult[1])) {
                u8 changed[16];
                EvtDataSetU32(changed, 0, EvtDataU32(data, 0));
                EvtDataSetU32(changed, 1, EvtDataU32(data, 1));
                EvtDataSetU32(changed, 2, context->frameResult[0]);
                EvtDataSetU32(changed, 3, context->frameResult[1]);
                EvtDispatchToHandlers(context, EVENT_FRAME_RESULT_CHANGED, 0, 16, changed, nullptr);
            }
            break;
        default:
            break;
    }
    Record(context, id, bytes, data, live);
    PostToChildren(context, id, bytes, data, live);
    if (id < EVENTS) {
        context->ClearFlags(EVT_CONTEXT_FROM_QUEUE | EVT_CONTEXT_DISPATCH_LIVE);
        u32 mode = 0;
        if (forwarded) {
            context->SetFlags(EVT_CONTEXT_FROM_QUEUE);
            mode |= EVT_MODE_FORWARDED;
        }
        if (live) {
            context->SetFlags(EVT_CONTEXT_DISPATCH_LIVE);
            mode |= EVT_MODE_LIVE;
        }
        if (context->latencyThreshold && context->latencyThreshold < age)
            mode |= EVT_MODE_LATE;
        EvtDispatchToHandlers(context, id, mode, bytes, data, result);
    }
}

void EvtContextDrainQueue(EvtContext* context, bool forwarded) {
    EvtQueueReader* reader = EvtQueueReaderTake(&context->liveQueue);
    CReaderScope scope(reader);
    u32 largest = 0;
    u32 id = 0, age = 0, bytes = 0;
    bool source = false;
    while (const void* data = EvtQueueRead(reader, &id, &age, &bytes, &source)) {
        if (age > largest)
            largest = age;
        EvtContextDispatch(context, id, bytes, data, age, forwarded, source);
    }
    context->latencyAverage =
        u32(0.1818 * f64(largest) + 0.8182 * f64(context->latencyAverage) + 0.5);
}

// ---------------------------------------------------------------------------------------------
// The current context
// ---------------------------------------------------------------------------------------------
EvtContext* EvtContextGet() {
    PropContext* property = PropContextGet();
    ASSERT(PropContextGet());
    return ContextOf(property);
}

u32 EvtContextGetFlags(const EvtContext* context) {
    return context->Flags();
}

PropContext* EvtContextGetProperty(const EvtContext* context) {
    return context->property;
}

EvtQueue* EvtContextGetLiveQueue(EvtContext* context) {
    return &context->liveQueue;
}

EvtQueue* EvtContextGetReceiveQueue(EvtContext* context) {
    return &context->receiveQueue;
}

u32 EvtContextGetTime(const EvtContext* context) {
    return context->contextTime;
}

u32 EvtContextGetMapId(const EvtContext* context) {
    return context->mapId;
}

f32 EvtContextGetBusyFraction(const EvtContext* context) {
    return context->busyFraction;
}

u32 EvtContextGetLatencyAverage(const EvtContext* context) {
    return context->latencyAverage;
}

void EvtContextSetLatencyThreshold(EvtContext* context, u32 ms) {
    context->latencyThreshold = ms;
}

const u32* EvtContextGetFrameResult(const EvtContext* context) {
    return context->frameResult;
}

bool EvtIsPlayback() {
    EvtContext* context = ContextOf(PropContextGet());
    return context && (context->Flags() & EVT_CONTEXT_PLAYBACK);
}

void EvtSetMapId(u32 mapId) {
    EvtContext* context = EvtContextGet();
    if (!context)
        return;
    context->mapId = mapId;
    context->tickBase = TimeGetTime();
}

void EvtSetCurrentEventString(const wchar* name, const wchar* text) {
    EvtContext* context = EvtContextGet();
    if (!context)
        return;
    TString<wchar>& events = context->currentEvents;
    if (!events.Empty())
        events.Append(u"~");
    u32 start = events.Length();
    bool named = name && name[0];
    if (named) {
        events.Append(name);
        events.Append(u"(");
    }
    events.Append(text ? text : u"");
    if (named)
        events.Append(u")");
    wchar* chars = events.Ptr();
    for (u32 i = start; chars && i < events.Length(); ++i) {
        if (chars[i] == u'~')
            chars[i] = u'>';
    }
}

void EvtSetCurrentEventStringV(const wchar* format, const FmtArgs& args) {
    wchar text[513];
    StrPrintfV(text, arrsize(text), format, args);
    EvtSetCurrentEventString(nullptr, text);
}

const wchar* EvtGetCurrentEventString() {
    EvtContext* context = ContextOf(PropContextGet());
    return context ? context->currentEvents.Str() : u"";
}

void EvtFormatGameContext(const EvtContext* context, char* dst, u32 dstChars) {
    ASSERT(dst && dstChars);
    if (!dst || !dstChars)
        return;
    dst[0] = 0;
    if (!context)
        return;
    u32 seconds = (context->lastTick - context->tickBase) / 1000;
    int n = StrPrintf(dst, dstChars, "MapId: %u\r\nFlags: 0x%x\r\nElapsedTime: %02u:%02u:%02u\r\n",
                      context->mapId, context->Flags(), seconds / 3600, seconds / 60 % 60,
                      seconds % 60);
    u32 used = n > 0 ? u32(n) : 0;
    if (!context->currentEvents.Empty() && used < dstChars) {
        n = StrPrintf(dst + used, dstChars - used, "CurrentEventsString: %S\r\n",
                      context->currentEvents.Str());
        used += n > 0 ? u32(n) : 0;
    }
    if (used < dstChars)
        StrCat(dst, "\r\n", dstChars);
}

// ---------------------------------------------------------------------------------------------
// Markers
// ---------------------------------------------------------------------------------------------
void EvtPlaybackMarkerSet(EvtContext* context, u32 marker) {
    ASSERT(context);
    if (!context)
        return;
    context->markerLock.Enter();
    u32 word = marker / 32;
    if (word >= context->markerBits.Count())
        context->markerBits.SetCountZeroed(word + 1);
    context->markerBits[word] |= 1u << (marker % 32);
    context->markerLock.Leave();
}

u32 EvtPlaybackMarkerIsSet(EvtContext* context) {
    context->markerLock.Enter();
    bool set = MarkerIsSetLocked(context);
    context->markerLock.Leave();
    return set ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Posting and quitting
// ---------------------------------------------------------------------------------------------
u32 EvtPost(EvtContext* context, u32 channel, u32 type, u32 count, const void* const* datas,
            const u32* sizes) {
    if (!context || (context->Flags() & EVT_CONTEXT_CLOSING))
        return 0;
    // A replay brings the messages of channel 0 from the recording.
    if ((context->Flags() & EVT_CONTEXT_PLAYBACK) && channel == 0)
        return 1;
    return EvtQueuePostMessage(&context->liveQueue, channel, type, count, sizes, datas);
}

u32 EvtPostEx(EvtContext* context, u32 channel, u32 type, const void* data, u32 bytes) {
    const void* datas[1] = {data};
    const u32 sizes[1] = {bytes};
    return EvtPost(context, channel, type, 1, datas, sizes);
}

void EvtPostQuitEvent() {
    EvtContext* context = EvtContextGet();
    if (context)
        EvtQueuePost(&context->liveQueue, EVENT_QUIT, 0, nullptr);
}

void EvtQuit() {
    EvtContext* context = ContextOf(PropContextGet());
    if (context && (context->Flags() & EVT_CONTEXT_PLAYBACK))
        return;
    s_quitRequest.store(true);
    PlatformSignalExit();
}

bool EvtIsQuitRequested() {
    return s_quitRequest.load();
}

// ---------------------------------------------------------------------------------------------
// The client context thread
// ---------------------------------------------------------------------------------------------
void EvtClientContextStart(EvtHandler createHandler, u32 createBytes, const void* createData,
                           EvtCallback start, EvtCallback exit) {
    ASSERT(!PropContextGet());
    ASSERT(createHandler);
    if (PropContextGet() || !createHandler)
        return;
    EvtContext* context = EvtContextCreate(EVT_CONTEXT_INTERACTIVE, nullptr, 0, 0, createHandler,
                                           createBytes, createData, nullptr, nullptr, nullptr);
    if (!context)
        return;
    s_start = start;
    s_exit = exit;
    if (!ThreadCreate(ClientContextThreadProc, context, u"ClientContextThreadProc",
                      EVT_CLIENT_THREAD_STACK, &s_clientThread)) {
        s_clientThread = nullptr;
        EvtContextDestroy(context);
    }
}

void EvtClientContextStop() {
    if (!s_clientThread)
        return;
    s_clientThread->StopAndJoin();
    s_clientThread->Release();
    s_clientThread = nullptr;
}

bool EvtClientContextIsRunning() {
    return s_clientThread != nullptr;
}

u32 EvtPump() {
    EvtContext* context = s_interactiveContext.load();
    if (!context)
        return 0;
    u32 more = EvtContextFrame(context, TimeGetTime());
    if (!more)
        s_interactiveContext.store(nullptr);
    return more;
}

EvtContext* EvtGetInteractiveContext() {
    return s_interactiveContext.load();
}

void EvtSetDestroyHook(EvtCallback hook) {
    s_destroyHook = hook;
}

void EvtSetFrameRateLimit(u32 fps) {
    s_frameRateLimit.store(fps);
    s_framePeriod.store(fps ? 1000 / fps : 0);
}

u32 EvtGetFrameRateLimit() {
    return s_frameRateLimit.load();
}

u32 EvtGetFramePeriod() {
    return s_framePeriod.load();
}

void EvtFrameLimiterWait(u32 t0) {
    u32 period = s_framePeriod.load();
    if (!period)
        return;
    // A clock that goes back makes the unsigned elapsed time large, which ends the wait.
    for (u32 elapsed = TimeGetTime() - t0; elapsed < period; elapsed = TimeGetTime() - t0) {
        if (period - elapsed > 10)
            ClockSleepMs(10);
        else
            ClockPause();
    }
}

void EvtSetOsInput(IEvtOsInput* input) {
    s_osInput = input;
}

void EvtApiResetForTests() {
    RegisterSlot();
    TimeEventRegister();
    s_interactiveContext.store(nullptr);
    s_clientThread = nullptr;
    s_start = s_exit = s_destroyHook = nullptr;
    s_framePeriod.store(0);
    s_frameRateLimit.store(0);
    s_quitRequest.store(false);
    s_osInput = nullptr;
}
