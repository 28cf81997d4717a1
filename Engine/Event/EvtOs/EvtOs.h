// Engine/Event/EvtOs/EvtOs.h
// OS input to engine events: once per frame the input records of the input API become events on
// the interactive context's live queue, with positions normalised to the window (x from 0 at the
// left edge, y from 0 at the bottom edge). The module keeps the asynchronous input state (reported
// keys, mouse, buttons, capture, gamepad buttons, window size) and, apart from it, the state as
// the dispatched events describe it, so that a recording played back answers the same.
//
// Threads: everything runs on the interactive context's thread; nothing is locked.
// Install it at start-up with EvtOsInstall (the event system then pumps and notes through it).
#pragma once

#include "Core/Basics/Types.h"

struct EvtQueue;

void EvtOsInstall();

// One frame's input into the queue: controller poll, the window messages, the records, and
// EVENT_QUIT when the quit message was seen.
void EvtOsPump(EvtQueue* queue);
// Notes one dispatched event into the state that the queries below read.
void EvtOsNote(u32 id, const void* data, u32 bytes);

// Captures the mouse for a held button (on the current context; ignored in playback). Asserts
// "s_asyncState.buttonState".
void EvtOsMouseCapture(u32 button);
// Assert "key < KEYS"; false beyond the array.
bool EvtOsKeyIsDown(u32 key);
bool EvtOsKeyIsToggled(u32 key);
// {width, height} from the last EVENT_WINDOW_SIZE dispatched.
void EvtOsGetWindowSize(u32 out[2]);
// The mouse as the dispatched events left it: normalised x, y (+infinity while captured) and the
// held buttons.
void EvtOsGetMouse(f32* x, f32* y, u32* buttons);
// A normalised position in pixels of the noted window size, by checked conversions: an infinite
// position (capture) holds at the integer limits instead of leaving the result to the processor.
void EvtOsMouseToPixels(f32 x, f32 y, i32* px, i32* py);

// The two IME state words (word 0 or 1), and their setter from an EVENT_IME_STATE record.
u32 EvtOsGetImeState(u32 word);
void EvtOsSetImeState(const void* data);
