// Platform/Controller/Controller.h
// The pen tablet and controller libraries the input layer loads at run time: a tablet library
// (device queries, contexts, packets), a device library (one five-argument create) and a pad
// library (state, vibration, capabilities, enable). No such library exists on this machine: the
// null back end finds none, so every load answers "not found"; tests install a provider of their
// own (Platform/Controller/Testing).
//
// Threads: loading and freeing happen under the input layer's own guards; a library object is used
// by the thread that loaded it. Failure: a load that finds nothing returns null.
#pragma once

#include "Core/Basics/Types.h"

struct WndObject;

// Tablet queries (category, index) and the records they fill.
constexpr u32 CTL_WTI_DEVICES = 100;
constexpr u32 CTL_WTI_DEFCONTEXT = 3;
constexpr u32 CTL_DVC_NAME = 1;        // wchar[64]
constexpr u32 CTL_DVC_NPRESSURE = 15;  // CtlTabletAxis
constexpr u32 CTL_TABLET_NAME_CHARS = 64;

struct CtlTabletAxis {
    i32 min, max;
    u32 units;
    u32 resolution;
};

constexpr u32 CTL_CONTEXT_NAME_CHARS = 40;
constexpr u32 CTL_CXO_SYSTEM = 0x1;
constexpr u32 CTL_CXO_MESSAGES = 0x4;
struct CtlTabletContext {
    wchar name[CTL_CONTEXT_NAME_CHARS];
    u32 options;
    u32 status;
    u32 packetData;
    u32 packetMode;
    u32 moveMask;
    u32 buttonDownMask;
    u32 buttonUpMask;
};

// The packet of the fields the input layer asks for: 40 bytes in the library's order.
struct CtlTabletPacket {
    u32 status;
    u32 cursor;
    u32 buttons;
    u32 normalPressure;
    i32 orientation[3];
    i32 rotation[3];
};
static_assert(sizeof(CtlTabletPacket) == 40);
constexpr u32 CTL_TABLET_STATUS_INVERTED = 0x10;

class ITabletLibrary {
public:
    // Fills out (when given) and returns the bytes of the answer; 0 when there is none.
    virtual u32 Info(u32 category, u32 index, void* out) = 0;
    virtual u64 Open(WndObject* window, const CtlTabletContext* context, bool enable) = 0;
    virtual bool Close(u64 context) = 0;
    virtual bool Packet(u64 context, u32 serial, CtlTabletPacket* out) = 0;

protected:
    ~ITabletLibrary() = default;
};

// The pad library's state record.
struct CtlPadState {
    u32 packet;
    u16 buttons;
    u8 leftTrigger, rightTrigger;
    i16 thumbLX, thumbLY, thumbRX, thumbRY;
};

class IPadLibrary {
public:
    virtual u32 GetState(u32 user, CtlPadState* state) = 0;
    virtual u32 SetState(u32 user, u16 leftMotor, u16 rightMotor) = 0;
    virtual u32 GetCapabilities(u32 user, u32 flags, void* capabilities) = 0;
    virtual void Enable(bool enable) = 0;

protected:
    ~IPadLibrary() = default;
};

class IDeviceLibrary {
public:
    virtual u32 Create(void* instance, u32 version, const void* interfaceId, void** out,
                       void* outer) = 0;

protected:
    ~IDeviceLibrary() = default;
};

// What finds the libraries.
class ICtlProvider {
public:
    virtual ITabletLibrary* LoadTablet() = 0;
    virtual IDeviceLibrary* LoadDevices() = 0;
    virtual IPadLibrary* LoadPads() = 0;
    // Gives back a library loaded through this provider.
    virtual void Free(const void* library) = 0;

protected:
    ~ICtlProvider() = default;
};

enum ECtlBackEnd : u32 {
    CTL_BACKEND_NULL,
    CTL_BACKENDS
};

// The provider in use: the null back end's unless one is installed (null puts it back).
ICtlProvider* CtlGetProvider();
void CtlSetProvider(ICtlProvider* provider);
const char* CtlBackEndName(ECtlBackEnd backEnd);
