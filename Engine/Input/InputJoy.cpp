// The controller front (two back-end slots under one critical section, the libraries' entry points
// with their stubs) and the pen tablet.
#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Sync.h"
#include "Engine/Input/InputPriv.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// ---- Back ends ------------------------------------------------------------------------------------
class CNullJoy final : public IJoyBackEnd {
public:
    void Attach(WndHandle) override {}
    void Poll() override {}
    void Update() override {}
    bool GetRecord(InputRecord*) override { return false; }
    void Feedback(u32, f32, f32) override {}
};

// The shared null back end is never deleted.
CNullJoy s_nullJoy;
CCritSect s_joyLock;
IJoyBackEnd* s_slots[JOY_SLOTS] = {&s_nullJoy, &s_nullJoy};

// ---- Entry points -----------------------------------------------------------------------------------
u32 StubDeviceCreate(void*, u32, const void*, void**, void*) {
    return JOY_ERROR_DLL_NOT_FOUND;
}
u32 StubPadGetState(u32, CtlPadState*) {
    return JOY_ERROR_DEVICE_NOT_CONNECTED;
}
u32 StubPadSetState(u32, u16, u16) {
    return JOY_ERROR_DEVICE_NOT_CONNECTED;
}
u32 StubPadGetCapabilities(u32, u32, void*) {
    return JOY_ERROR_DEVICE_NOT_CONNECTED;
}
void StubPadEnable(bool) {}

IDeviceLibrary* s_deviceLibrary = nullptr;
IPadLibrary* s_padLibrary = nullptr;

u32 LoadedDeviceCreate(void* instance, u32 version, const void* iid, void** out, void* outer) {
    return s_deviceLibrary->Create(instance, version, iid, out, outer);
}
u32 LoadedPadGetState(u32 user, CtlPadState* state) {
    return s_padLibrary->GetState(user, state);
}
u32 LoadedPadSetState(u32 user, u16 left, u16 right) {
    return s_padLibrary->SetState(user, left, right);
}
u32 LoadedPadGetCapabilities(u32 user, u32 flags, void* caps) {
    return s_padLibrary->GetCapabilities(user, flags, caps);
}
void LoadedPadEnable(bool enable) {
    s_padLibrary->Enable(enable);
}

struct Entries {
    u32 (*deviceCreate)(void*, u32, const void*, void**, void*) = StubDeviceCreate;
    u32 (*padGetState)(u32, CtlPadState*) = StubPadGetState;
    u32 (*padSetState)(u32, u16, u16) = StubPadSetState;
    u32 (*padGetCapabilities)(u32, u32, void*) = StubPadGetCapabilities;
    void (*padEnable)(bool) = StubPadEnable;
};
Entries s_entries;

void ResetLibrariesLocked() {
    if (s_deviceLibrary) {
        s_entries.deviceCreate = StubDeviceCreate;
        CtlGetProvider()->Free(s_deviceLibrary);
        s_deviceLibrary = nullptr;
    }
    if (s_padLibrary) {
        s_entries.padGetState = StubPadGetState;
        s_entries.padSetState = StubPadSetState;
        s_entries.padGetCapabilities = StubPadGetCapabilities;
        s_entries.padEnable = StubPadEnable;
        CtlGetProvider()->Free(s_padLibrary);
        s_padLibrary = nullptr;
    }
}

// ---- Tablet -----------------------------------------------------------------------------------------
ITabletLibrary* s_tablet = nullptr;
u64 s_tabletContext = 0;
i32 s_pressureMin = 0, s_pressureMax = 0;
bool s_cleanupRegistered = false;

void TabletCleanup() {
    TabletClose();
}

}  // namespace

// ---- Controllers ------------------------------------------------------------------------------------
void JoySetBackEnd(u32 slot, IJoyBackEnd* backEnd) {
    ASSERT(slot < JOY_SLOTS);
    if (slot >= JOY_SLOTS)
        return;
    s_joyLock.Enter();
    IJoyBackEnd* old = s_slots[slot];
    s_slots[slot] = backEnd ? backEnd : &s_nullJoy;
    s_joyLock.Leave();
    if (old != &s_nullJoy && old != backEnd)
        delete old;
}

void JoyAttach(WndHandle window) {
    s_joyLock.Enter();
    for (IJoyBackEnd* backEnd : s_slots)
        backEnd->Attach(window);
    s_joyLock.Leave();
}

bool JoyGetRecord(InputRecord* out) {
    s_joyLock.Enter();
    const bool got = s_slots[0]->GetRecord(out) || s_slots[1]->GetRecord(out);
    s_joyLock.Leave();
    return got;
}

void JoyPoll() {
    if (!s_joyLock.TryEnter())
        return;
    for (IJoyBackEnd* backEnd : s_slots)
        backEnd->Poll();
    s_joyLock.Leave();
}

void JoyUpdate() {
    s_joyLock.Enter();
    for (IJoyBackEnd* backEnd : s_slots)
        backEnd->Update();
    s_joyLock.Leave();
}

void JoyFeedback(u32 deviceId, f32 first, f32 second) {
    if (deviceId == JOY_DEVICE_NONE || deviceId < JOY_FIRST_SECOND_KIND_DEVICE)
        return;
    s_slots[1]->Feedback(deviceId, first, second);
}

void JoyShutdown() {
    s_joyLock.Enter();
    for (IJoyBackEnd*& slot : s_slots) {
        if (slot != &s_nullJoy) {
            IJoyBackEnd* old = slot;
            slot = &s_nullJoy;
            delete old;
        }
    }
    ResetLibrariesLocked();
    s_joyLock.Leave();
}

u32 JoyLoadLibraries() {
    s_joyLock.Enter();
    if (!s_deviceLibrary && (s_deviceLibrary = CtlGetProvider()->LoadDevices()) != nullptr)
        s_entries.deviceCreate = LoadedDeviceCreate;
    if (!s_padLibrary && (s_padLibrary = CtlGetProvider()->LoadPads()) != nullptr) {
        s_entries.padGetState = LoadedPadGetState;
        s_entries.padSetState = LoadedPadSetState;
        s_entries.padGetCapabilities = LoadedPadGetCapabilities;
        s_entries.padEnable = LoadedPadEnable;
    }
    s_joyLock.Leave();
    return InputJoyLibraryLoaded();
}

u32 InputJoyLibraryLoaded() {
    return (s_deviceLibrary ? 0x1u : 0u) | (s_padLibrary ? 0x2u : 0u);
}

u32 JoyDeviceCreate(void* instance, u32 version, const void* interfaceId, void** out, void* outer) {
    return s_entries.deviceCreate(instance, version, interfaceId, out, outer);
}
u32 JoyPadGetState(u32 user, CtlPadState* state) {
    return s_entries.padGetState(user, state);
}
u32 JoyPadSetState(u32 user, u16 leftMotor, u16 rightMotor) {
    return s_entries.padSetState(user, leftMotor, rightMotor);
}
u32 JoyPadGetCapabilities(u32 user, u32 flags, void* capabilities) {
    return s_entries.padGetCapabilities(user, flags, capabilities);
}
void JoyPadEnable(bool enable) {
    s_entries.padEnable(enable);
}

void JoyReset() {
    JoyShutdown();
    TabletClose();
}

// ---- Tablet -----------------------------------------------------------------------------------------
void TabletOpen(WndHandle window) {
    if (!s_cleanupRegistered) {
        s_cleanupRegistered = true;
        std::atexit(TabletCleanup);
    }
    TabletClose();
    s_tablet = CtlGetProvider()->LoadTablet();
    if (!s_tablet)
        return;
    bool ok = s_tablet->Info(0, 0, nullptr) != 0;
    if (ok) {
        wchar name[CTL_TABLET_NAME_CHARS] = {};
        s_tablet->Info(CTL_WTI_DEVICES, CTL_DVC_NAME, name);
        name[CTL_TABLET_NAME_CHARS - 1] = 0;
        static const wchar WACOM[] = u"WACOM";
        ok = std::memcmp(name, WACOM, 5 * sizeof(wchar)) == 0;
    }
    if (ok) {
        CtlTabletAxis axis{};
        s_tablet->Info(CTL_WTI_DEVICES, CTL_DVC_NPRESSURE, &axis);
        s_pressureMin = axis.min;
        s_pressureMax = axis.max;
        ok = axis.max != 0;
    }
    if (ok) {
        CtlTabletContext context{};
        s_tablet->Info(CTL_WTI_DEFCONTEXT, 0, &context);
        // The process stands for the executable's module handle of the original naming.
        StrPrintf(context.name, CTL_CONTEXT_NAME_CHARS, u"WacomTablet %x", u32(getpid()));
        context.options |= CTL_CXO_SYSTEM | CTL_CXO_MESSAGES;
        context.packetData = context.moveMask = context.buttonDownMask = context.buttonUpMask =
            0x3462;
        context.packetMode = 0;
        s_tabletContext = s_tablet->Open(window, &context, true);
        ok = s_tabletContext != 0;
    }
    if (!ok)
        TabletClose();
}

void TabletClose() {
    if (s_tablet) {
        if (s_tabletContext)
            s_tablet->Close(s_tabletContext);
        CtlGetProvider()->Free(s_tablet);
    }
    s_tablet = nullptr;
    s_tabletContext = 0;
    s_pressureMin = s_pressureMax = 0;
}

bool TabletIsOpen() {
    return s_tabletContext != 0;
}

bool TabletGetPacket(u32 serial, CtlTabletPacket* out) {
    if (s_tabletContext && s_tablet->Packet(s_tabletContext, serial, out))
        return true;
    std::memset(out, 0, sizeof(*out));
    return false;
}

bool TabletGetPressureRange(i32* min, i32* max) {
    if (!s_tabletContext) {
        *min = *max = 0;
        return false;
    }
    *min = s_pressureMin;
    *max = s_pressureMax;
    return true;
}
