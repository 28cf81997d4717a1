// Fuzz target: a recording stream from any bytes, played into a context. Nothing in it may fail
// an assertion or read outside an event's data.
#include "Core/Platform/Error.h"
#include "Core/Platform/Prop.h"
#include "Engine/Event/Event.h"

#include <csignal>
#include <vector>

namespace {

u32 s_sum = 0;

// Touches every byte a handler is given.
void OnAny(const EvtHandlerInfo* info, const void* data) {
    const u8* p = static_cast<const u8*>(data);
    for (u32 i = 0; p && i < info->bytes; ++i)
        s_sum += p[i];
    if (info->result)
        info->result[0] = s_sum;
}

void OnCreate(const EvtHandlerInfo* info, const void* data) {
    OnAny(info, data);
    for (u32 id = 0; id < EVENTS; ++id) {
        if (id != EVENT_TIMER && id != EVENT_CREATE)
            EvtHandlerAdd(id, OnAny, 0);
    }
    EvtTimerAdd(OnAny, 1, 0.0f);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ErrorShutdown();
    std::signal(SIGABRT, SIG_DFL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    // An odd first byte puts a valid header in front, so that most inputs reach the records.
    std::vector<u8> stream;
    if (size && (data[0] & 1)) {
        const u8 header[8] = {'r', 't', 'v', 'e', 0xA9, 0x96, 0, 0};
        stream.assign(header, header + 8);
        stream.insert(stream.end(), data + 1, data + size);
    } else {
        stream.assign(data, data + size);
    }
    EvtContext* context = EvtContextCreate(
        EVT_CONTEXT_PLAYBACK | EVT_CONTEXT_PLAYBACK_FAST, nullptr, 0, 0, OnCreate, 0, nullptr,
        EvtRecordingSourceCreate(stream.data(), u32(stream.size())), nullptr, nullptr);
    u32 now = 1000;
    for (u32 frame = 0; frame < 64; ++frame) {
        if (frame == 48) {
            PropContextSet(EvtContextGetProperty(context));
            EvtPostQuitEvent();
            PropContextSet(nullptr);
        }
        now += 1000;  // marker waits run out within the loop
        if (!EvtContextFrame(context, now))
            return 0;
    }
    // Still replaying (a long run of markers): it may be destroyed between frames.
    EvtContextDestroy(context);
    return 0;
}
