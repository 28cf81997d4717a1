// Engine/Gr/Dx9/Dx9DevPriv.h
// Shared between the device manager and the device window: the installed seams (never null) and
// the statics both sides read. Main thread only.
#pragma once

#include "Engine/Gr/Dx9/Dx9Device.h"

namespace DxDev {

IDxFrontEnd* FrontEnd();
// Null when no input layer is installed.
IDxInputLayer* Input();
// Offers a message to the client's handler; true when it handled it.
bool SendClient(WndObject* window, u32 message, u64 wParam, i64 lParam);
void RunHooks(EDxDeviceHook hook, DxContext* context);
// Device windows whose mode is not hidden.
u32& WindowCount();
bool Updating();
// The GetVersion word read at window creation.
u32 WindowsVersion();
// A front-end metric of the current mode, or fallback when not set.
u32 Metric(u32 metric, u32 fallback);
// Moves and sizes the window as MoveWindow would (the frame of a framed style around the client).
void MoveWindow(DxContext* context, i32 x, i32 y, i32 width, i32 height);
bool Borderless();

}  // namespace DxDev
