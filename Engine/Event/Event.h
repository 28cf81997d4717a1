// Engine/Event/Event.h
// The event system: event contexts, their queues, handlers and timers, the client context thread
// with its frame loop, and the recording and playback of what a context dispatches.
//
// Threads: a context's frame, handlers, timers and playback run only on the thread that drives
// the context (the client context thread for the interactive context). Any thread may post
// (EvtPost, EvtQueuePost*) and call EvtQuit. Handlers, timers and the current-context calls work
// on the calling thread's context (its property context, slot 6) and assert "context" without one.
//
// Event data: each id carries the bytes listed with it below; producers pack their data
// little-endian field by field, and EvtData* read it back. The data of EVENT_TIMER is the
// in-process record EvtTimerData; it never enters a queue or a recording.
//
// Sections: event ids and data - handlers and timers - contexts and the client thread - queues -
// playback sources, live sinks and the OS input hook - recording - tests.
#pragma once

#include "Core/Basics/Format.h"
#include "Core/Basics/Types.h"

struct EvtContext;
struct EvtQueue;
struct PropContext;
struct EvtQueueReader;

// ---------------------------------------------------------------------------------------------
// Event ids
// ---------------------------------------------------------------------------------------------
enum EEvent : u32 {
    EVENT_APP_ACTIVATE = 0,            // 4: u32 1 = the application became active
    EVENT_FRAME_BEGIN = 1,             // 8: {elapsed ms, 0}; 8-byte result
    EVENT_FRAME = 2,                   // 8: {elapsed ms, first frame-begin result word}; 12-byte result
    EVENT_CHAR = 3,                    // 16
    EVENT_CREATE = 4,                  // var: EventCreate (20 bytes) and the creator's bytes
    EVENT_MOUSE_CAPTURE = 5,           // 4: u32 0 captured, 1 released
    EVENT_QUIT = 6,                    // 0: the context ends
    EVENT_FRAME_RESULT_CHANGED = 7,    // 16: recorded words 0, 1, current words 0, 1
    EVENT_PRIVATE_0 = 8,               // 0
    EVENT_PRIVATE_1 = 9,               // 0
    EVENT_UNUSED_10 = 10,              // 0, not produced
    EVENT_TRACKPAD_SCROLL = 11,        // 12
    EVENT_TRACKPAD_MAGNIFY = 12,       // 12
    EVENT_IME_CAND_CHANGE = 13,        // var
    EVENT_IME_CAND_CLOSE = 14,         // 0
    EVENT_IME_CAND_OPEN = 15,          // var
    EVENT_IME_CHAR = 16,               // 16
    EVENT_IME_STATE = 17,              // 12
    EVENT_IME_READING = 18,            // var
    EVENT_IME_READING_CLOSE = 19,      // 0
    EVENT_IME_SELECTION = 20,          // 12
    EVENT_IME_COMPOSITION = 21,        // var
    EVENT_START = 22,                  // 4: the start word given to EvtContextCreate
    EVENT_KEY_DOWN = 23,               // 16
    EVENT_KEY_UP = 24,                 // 16
    EVENT_FOCUS_LOST = 25,             // 0
    EVENT_MOUSE_MOVE_RELATIVE = 26,    // 24
    EVENT_MOUSE_DOWN = 27,             // 24
    EVENT_MOUSE_LEAVE = 28,            // 0
    EVENT_MOUSE_MOVE = 29,             // 24
    EVENT_MOUSE_UP = 30,               // 24
    EVENT_MOUSE_WHEEL = 31,            // 24
    EVENT_WINDOW_MOVE = 32,            // 8
    EVENT_MESSAGE = 33,                // var: {channel, type, bytes} and the payload
    EVENT_SESSION_LOCK = 34,           // 0
    EVENT_SESSION_UNLOCK = 35,         // 0
    EVENT_SET_CURSOR = 36,             // 0
    EVENT_FOCUS_GAINED = 37,           // 0
    EVENT_WINDOW_SIZE = 38,            // 12
    EVENT_PLAYBACK_START = 39,         // 0: first frame after a playback
    EVENT_UNUSED_40 = 40,              // 0, not produced
    EVENT_TIMER = 41,                  // EvtTimerData; no handlers can be registered for it
    EVENT_TABLET_PEN = 42,             // 12
    EVENT_GAMEPAD_BUTTON_DOWN = 43,    // 12
    EVENT_GAMEPAD_BUTTON_UP = 44,      // 12
    EVENT_GAMEPAD_AXIS = 45,           // 12
    EVENT_UNUSED_46 = 46,              // 12, not produced
    EVENTS = 47,                       // ids with handler lists
    EVENT_PLAYBACK_MARKER = 47,        // 4: marker number; queues and recordings only
    EVENT_FRAME_RESULT = 48,           // 8: the frame's result, recorded for playback checks
    EVENT_IDS = 49
};

// The fixed data size of an id, or EVT_SIZE_VAR when the size travels with the event.
constexpr u32 EVT_SIZE_VAR = 0xFFFFFFFF;
u32 EvtGetEventSize(u32 id);

constexpr u32 EVT_MAX_EVENT_BYTES = 0xFFFF;  // MAX_WORD: data bytes of one event
constexpr u32 EVT_DECLINE_CHANNELS = 512;     // message channels a handler can decline
constexpr u32 EVT_FRAME_RESULT_NONE = 600000;  // third frame-result word at the start of a frame
constexpr u32 EVT_MAX_ELAPSED_MS = 600000;     // elapsed time handed to one frame at most

// Little-endian reads and writes of event data.
inline u32 EvtDataU32(const void* data, u32 index) {
    const u8* p = static_cast<const u8*>(data) + index * 4;
    return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
}
inline void EvtDataSetU32(void* data, u32 index, u32 value) {
    u8* p = static_cast<u8*>(data) + index * 4;
    p[0] = u8(value);
    p[1] = u8(value >> 8);
    p[2] = u8(value >> 16);
    p[3] = u8(value >> 24);
}

// The data of EVENT_CREATE: u64 system time (FILETIME), u32 realTimeOverride (always 0), u32 time
// in ms (the context's start tick), u32 userBytes, then userBytes of the creator's data.
constexpr u32 EVENT_CREATE_BYTES = 20;
struct EventCreate {
    u64 systemTime;
    u32 realTimeOverride;
    u32 time;
    u32 userBytes;
    const void* userData;  // points into the event's data; not part of the bytes
};
void EventCreatePack(const EventCreate& create, u8 out[EVENT_CREATE_BYTES]);
// False when bytes is too short for the header and the user bytes it announces.
bool EventCreateUnpack(const void* data, u32 bytes, EventCreate* out);

// The data of EVENT_MESSAGE: u32 channel, u32 type, u32 payload bytes, then the payload.
constexpr u32 EVENT_MESSAGE_HEADER_BYTES = 12;

// ---------------------------------------------------------------------------------------------
// Handlers and timers
// ---------------------------------------------------------------------------------------------
// Mode bits of EvtHandlerInfo.
enum : u32 {
    EVT_MODE_FORWARDED = 0x1,  // from a recording or from the parent context
    EVT_MODE_LIVE = 0x2,
    EVT_MODE_LATE = 0x4,       // waited longer than the context's latency threshold
};

struct EvtHandlerInfo {
    u32 mode;
    u32 id;
    u32 bytes;
    u32* stop;     // set non-zero: no later handler sees the event
    u32* decline;  // set non-zero on EVENT_MESSAGE: not called again for this channel (< 512)
    u32* result;   // EVENT_FRAME_BEGIN: 2 words; EVENT_FRAME: 3 words; else null
};
using EvtHandler = void (*)(const EvtHandlerInfo* info, const void* data);

// What a timer's handler gets as data (info: mode 0, id EVENT_TIMER, bytes sizeof).
struct EvtTimerData {
    u64 param;
    f32 seconds;  // since the timer was added, in context time
};

// On the calling thread's context. Higher priorities run first, equal ones in the order added.
// Assert "context", "id < EVENTS", "id != EVENT_TIMER" and "handler", and then do nothing.
void EvtHandlerAdd(u32 id, EvtHandler handler, i32 priority);
// Removes the first registration of handler for id; nothing when there is none. A handler may
// add or remove handlers (itself included) while an event is dispatched.
void EvtHandlerRemove(u32 id, EvtHandler handler);

// A timer that calls handler(param) once, at the first EVENT_FRAME whose context time has reached
// now + seconds. seconds must be 0 or more; delays are held at 2^31 - 1 ms. A timer added by a
// timer callback fires at the next frame at the earliest.
void EvtTimerAdd(EvtHandler handler, u64 param, f32 seconds);
// Removes the first timer with that handler and param; nothing when there is none.
void EvtTimerRemove(EvtHandler handler, u64 param);

// ---------------------------------------------------------------------------------------------
// Contexts
// ---------------------------------------------------------------------------------------------
// Context flags.
enum : u32 {
    EVT_CONTEXT_INTERACTIVE = 0x1,      // pumps the OS input
    EVT_CONTEXT_PLAYBACK = 0x4,         // replays a recording; live input is not posted
    EVT_CONTEXT_SOURCE_ONLY = 0x8,      // playback reads only entries marked as live
    EVT_CONTEXT_QUIT_SEEN = 0x10,       // a quit came during playback
    EVT_CONTEXT_CLOSING = 0x20,         // EvtPost refuses events
    EVT_CONTEXT_CREATED = 0x40,         // EVENT_CREATE has been dispatched
    EVT_CONTEXT_ENDED = 0x80,           // EVENT_QUIT has been dispatched
    EVT_CONTEXT_FROM_QUEUE = 0x100,     // the event being dispatched came out of a queue
    EVT_CONTEXT_DISPATCH_LIVE = 0x200,  // the event being dispatched is live
    EVT_CONTEXT_PLAYBACK_WAIT = 0x400,  // playback waits for real time to catch up
    EVT_CONTEXT_PLAYBACK_STARTED = 0x800,
    EVT_CONTEXT_PLAYBACK_FAST = 0x1000,  // playback does not wait for real time
};

class IEvtRecvStream;
class IEvtSendStream;

// Creates a context with its own property context (made current only while this runs). With
// startHandler, EVENT_START is dispatched at once with startData; createHandler is registered for
// EVENT_CREATE, which is posted (unless in playback) with createBytes of createData. filePath
// (relative to the executable's folder unless rooted) names a rolling recording file, deleted at
// the context's end (which waits for its pending writes at most 10 s by the clock hook, then logs
// and leaves the deletion to a final request that runs after them). The context
// takes ownership of recvStream and sendStream (Delete when done). Asserts "property" and
// "context" when the context cannot be made.
EvtContext* EvtContextCreate(u32 flags, EvtHandler startHandler, u32 startData, u32 mapId,
                             EvtHandler createHandler, u32 createBytes, const void* createData,
                             IEvtRecvStream* recvStream, IEvtSendStream* sendStream,
                             const wchar* filePath);
// Destroys a context that is not being driven (its property context with it).
void EvtContextDestroy(EvtContext* context);
// Makes child a child of parent: it receives every event the parent dispatches, drained after the
// parent's frame, and is destroyed with the parent.
void EvtContextAddChild(EvtContext* parent, EvtContext* child);
// One frame of the context at tick now: 1 while it runs on, 0 once it has ended (the context and
// its children are then destroyed). The thread that drives a context calls this.
u32 EvtContextFrame(EvtContext* context, u32 now);

EvtContext* EvtContextGet();  // the calling thread's context; asserts "PropContextGet()"
u32 EvtContextGetFlags(const EvtContext* context);
PropContext* EvtContextGetProperty(const EvtContext* context);
EvtQueue* EvtContextGetLiveQueue(EvtContext* context);
EvtQueue* EvtContextGetReceiveQueue(EvtContext* context);
u32 EvtContextGetTime(const EvtContext* context);  // context ms
u32 EvtContextGetMapId(const EvtContext* context);
f32 EvtContextGetBusyFraction(const EvtContext* context);
u32 EvtContextGetLatencyAverage(const EvtContext* context);
void EvtContextSetLatencyThreshold(EvtContext* context, u32 ms);  // 0 = off
// The frame-result words of the last frame (3 words).
const u32* EvtContextGetFrameResult(const EvtContext* context);

bool EvtIsPlayback();
void EvtSetMapId(u32 mapId);
// Appends to the text that crash reports show as the events being handled: "~" between entries,
// name "(" text ")" when a name is given; "~" inside the new entry becomes ">".
void EvtSetCurrentEventString(const wchar* name, const wchar* text);
void EvtSetCurrentEventStringV(const wchar* format, const FmtArgs& args);
// Formats at most 512 characters as an entry without a name.
template <typename... Args>
inline void EvtSetCurrentEventStringF(const wchar* format, const Args&... args) {
    EvtSetCurrentEventStringV(format, FmtCaptureAll(args...));
}
const wchar* EvtGetCurrentEventString();
// The crash report's "Game Context" lines of the context (empty for null): map id, flags,
// elapsed time since the map was set and the current events text.
void EvtFormatGameContext(const EvtContext* context, char* dst, u32 dstChars);

// Playback markers: a replay stops at an EVENT_PLAYBACK_MARKER entry until its marker bit is set
// (or EVT_MARKER_WAIT_MAX_MS of real time have passed, which is logged). Any thread.
constexpr u32 EVT_MARKER_WAIT_MAX_MS = 30000;
void EvtPlaybackMarkerSet(EvtContext* context, u32 marker);
u32 EvtPlaybackMarkerIsSet(EvtContext* context);

// Posting an EVENT_MESSAGE into a context's live queue: 0 for a null or closing context (the
// event is lost), 1 without posting for channel 0 in playback, else the queue's result.
u32 EvtPost(EvtContext* context, u32 channel, u32 type, u32 count, const void* const* datas,
            const u32* sizes);
u32 EvtPostEx(EvtContext* context, u32 channel, u32 type, const void* data, u32 bytes);
// EVENT_QUIT into the calling thread's context.
void EvtPostQuitEvent();
// From any thread: asks the interactive context to end and signals the process exit event;
// ignored by a context in playback.
void EvtQuit();
bool EvtIsQuitRequested();

// ---------------------------------------------------------------------------------------------
// The client context thread
// ---------------------------------------------------------------------------------------------
constexpr u32 EVT_CLIENT_THREAD_STACK = 256 * 1024;
using EvtCallback = void (*)();

// Creates the interactive context and starts "ClientContextThreadProc", which calls start, runs
// frames until the context ends (or the thread is asked to stop, which quits the context) and
// calls exit. Asserts "!PropContextGet()" and "createHandler".
void EvtClientContextStart(EvtHandler createHandler, u32 createBytes, const void* createData,
                           EvtCallback start, EvtCallback exit);
// Stops the thread (quitting its context) and waits for its end.
void EvtClientContextStop();
bool EvtClientContextIsRunning();
// One frame of the interactive context; 0 when there is none or it has ended.
u32 EvtPump();
EvtContext* EvtGetInteractiveContext();
// Called once when the interactive context is destroyed.
void EvtSetDestroyHook(EvtCallback hook);

// 0 turns the limiter off; else the frame period is 1000 / fps ms.
void EvtSetFrameRateLimit(u32 fps);
u32 EvtGetFrameRateLimit();
u32 EvtGetFramePeriod();
// Waits out the frame period from tick t0: sleeps 10 ms at a time while more than 10 ms remain,
// then spins. The client thread calls it after each frame.
void EvtFrameLimiterWait(u32 t0);

// ---------------------------------------------------------------------------------------------
// Queues: any thread may post; one thread reads. Entries live in 64 KiB nodes; once read, a few
// emptied nodes stay for reuse and the rest of a burst goes back to the heap. A drain reuses the
// reader the last one gave back.
// ---------------------------------------------------------------------------------------------
constexpr u32 EVT_QUEUE_SOURCE_FLAG = 0x8000;  // the source mark in an entry's id
constexpr u32 EVT_QUEUE_NODE_BYTES = 65536;

EvtQueue* EvtQueueCreate();
void EvtQueueDestroy(EvtQueue* queue);
// 1 when stored, 0 when the queue is closed (after EVENT_QUIT). Assert "!bytes || data",
// "!bytes2 || data2", "bytes + bytes2 <= MAX_WORD" and "hdr.id < SOURCE_FLAG".
u32 EvtQueuePost(EvtQueue* queue, u32 id, u32 bytes, const void* data);
u32 EvtQueuePost2(EvtQueue* queue, u32 id, u32 bytes, const void* data, u32 bytes2,
                  const void* data2);
// With an explicit source mark instead of the queue's.
u32 EvtQueuePostFrom(EvtQueue* queue, u32 id, u32 bytes, const void* data, bool source);
u32 EvtQueuePostMessage(EvtQueue* queue, u32 channel, u32 type, u32 count, const u32* sizes,
                        const void* const* datas);
void EvtQueueSetSource(EvtQueue* queue, bool on);
bool EvtQueueIsEmpty(EvtQueue* queue);
bool EvtQueueIsClosed(EvtQueue* queue);
u32 EvtQueueBytesWaiting(EvtQueue* queue);

// Takes every entry out of the queue at once; posting goes on into the queue meanwhile.
EvtQueueReader* EvtQueueReaderTake(EvtQueue* queue);
// The next entry's data (valid until the next read or the release), or null when none is left.
const void* EvtQueueRead(EvtQueueReader* reader, u32* id, u32* age, u32* bytes, bool* source);
// Steps back over the entry just read, so the next read returns it again.
void EvtQueueUnread(EvtQueueReader* reader, u32 id, u32 bytes, bool source);
// Gives the entries not read back to the front of the queue.
void EvtQueueReaderRelease(EvtQueueReader* reader);

struct EvtQueueStats {
    u64 posted;
    u64 read;
    u64 latencyMs;
};
EvtQueueStats EvtQueueGetStats();

// Dispatch of one event in a context with its bookkeeping, recording and forwarding to children.
void EvtContextDispatch(EvtContext* context, u32 id, u32 bytes, const void* data, u32 age,
                        bool forwarded, bool live);
// Dispatches every entry of the live queue.
void EvtContextDrainQueue(EvtContext* context, bool forwarded);

// ---------------------------------------------------------------------------------------------
// Playback sources, live sinks and the OS input hook
// ---------------------------------------------------------------------------------------------
// A playback source fills the context's receive queue. Update is called once per frame with the
// bytes still waiting; 0 means the source has ended, after which the context deletes it.
class IEvtRecvStream {
public:
    virtual ~IEvtRecvStream() = default;
    virtual void Attach(EvtContext* context) = 0;
    virtual u32 Update(u32 bytesWaiting) = 0;
};

// A live sink receives the recording stream of the context, once per frame.
class IEvtSendStream {
public:
    virtual ~IEvtSendStream() = default;
    virtual void Attach(EvtContext* context) = 0;
    virtual void Write(u32 bytes, const void* data) = 0;
};

// The OS input layer: pumps window input into an interactive context's live queue each frame and
// notes every event the context dispatches (its key and focus state). Installed at start-up.
class IEvtOsInput {
public:
    virtual void Pump(EvtContext* context) = 0;
    virtual void NoteEvent(EvtContext* context, u32 id, u32 bytes, const void* data) = 0;

protected:
    ~IEvtOsInput() = default;
};
void EvtSetOsInput(IEvtOsInput* input);

// ---------------------------------------------------------------------------------------------
// The graphics device the interactive context keeps alive
// ---------------------------------------------------------------------------------------------
// What the event system needs of the graphics device: a counted reference, a flush that waits
// for the device, and leaving full-screen mode (for boxes that open a web page).
class IEvtGrDevice {
public:
    virtual void AddRef() = 0;
    virtual void Release() = 0;  // the last reference deletes the device
    virtual bool FlushAndWait() = 0;
    virtual void LeaveFullscreen() = 0;

protected:
    ~IEvtGrDevice() = default;
};
// Takes a reference (asserts "device" and "!s_grDevice"), makes EvtGrReleaseDevice the interactive
// context's destroy hook and lets the device flush, asserting "Failed to validate Gr device" when
// it cannot.
void EvtGrSetDevice(IEvtGrDevice* device);
// Drops the reference (asserts "s_grDevice").
void EvtGrReleaseDevice();
// The device held, or null.
IEvtGrDevice* EvtGrGetDevice();

// ---------------------------------------------------------------------------------------------
// Recording
// ---------------------------------------------------------------------------------------------
// The build id written into recording headers; the start-up sets the program's own
// (ProgramBuildId, 38569 until then). Recordings of another build still play, with a log line.
void EvtSetRecordingBuildId(u32 buildId);
u32 EvtGetRecordingBuildId();

// Ids whose events are never written into a recording (their data carries credentials or
// tokens). Live dispatch is unchanged.
void EvtSetNeverRecord(u32 id, bool never);
bool EvtIsNeverRecord(u32 id);
// The same for the EVENT_MESSAGE events of one type (below 64): the other types are recorded.
void EvtSetNeverRecordMessage(u32 type, bool never);
bool EvtIsNeverRecordMessage(u32 type);

// A playback source over a copy of a recording stream ("rtve", the build id, then records). Bytes
// that are not a valid recording end the playback at the first bad record, with a log line.
IEvtRecvStream* EvtRecordingSourceCreate(const void* bytes, u32 count);
