// Services/IoTimer/IoTimer.h
// Timers of the message service: procedures called on the one thread "IoTimer" in the order of
// their due times. A procedure returns the delay until its next call, so one timer serves
// one-shot, periodic and self-adjusting schedules.
//
// Rules
// - Procedures run on the "IoTimer" thread outside the service's lock: they may create, arm and
//   delete timers, their own included (but not delete their own with IO_TIMER_DELETE_WAIT).
// - Ticks are TimeGetTime's (through the clock hook), compared by wrapping 32-bit difference, so
//   due times keep their order across the tick's wrap.
// - A timer lives from IoTimerCreate until the thread frees it after IoTimerDelete or
//   IoTimerDestroyAsync; once on its way out its procedure is not started again.
// - A delay with bit 31 set (other than IO_TIMER_STOP) is a caller's error: it is logged once
//   per timer ("ExeTimer: negative sleep from %s(%p)") and becomes IO_TIMER_NEGATIVE_SLEEP_MS.
#pragma once

#include "Core/Basics/Types.h"

struct IoTimer;

// The next delay in milliseconds; IO_TIMER_STOP leaves the timer unqueued.
using IoTimerProc = u32 (*)(void* param);
// Called with the timer's parameter when the timer is freed.
using IoTimerDestroyProc = void (*)(void* param);

constexpr u32 IO_TIMER_STOP = 0xFFFFFFFF;
constexpr u32 IO_TIMER_NEGATIVE_SLEEP_MS = 120000;

// IoTimerDelete flag: wait until the timer's procedure is not running.
constexpr u32 IO_TIMER_DELETE_WAIT = 1;

// A timer name for diagnostics: the creator's source position.
#define IO_TIMER_STRINGIFY2(x) #x
#define IO_TIMER_STRINGIFY(x) IO_TIMER_STRINGIFY2(x)
#define IO_TIMER_NAME __FILE__ ":" IO_TIMER_STRINGIFY(__LINE__)

// A timer due at now + delayMs (IO_TIMER_STOP: not queued until armed), stored in *out before it
// can run. The first call starts the thread and registers IoTimerShutdown with the platform.
// name must live as long as the timer.
void IoTimerCreate(IoTimer** out, IoTimerProc proc, u32 delayMs, const char* name, void* param);
// Due at now + delayMs (IO_TIMER_STOP: unqueued). From inside the timer's own procedure the
// earlier of this and the procedure's answer wins. Nothing for a timer on its way out.
void IoTimerSet(IoTimer* timer, u32 delayMs);
// IoTimerDestroyAsync without a destroy procedure; with IO_TIMER_DELETE_WAIT then waits until
// the thread is not running the timer's procedure. Waiting from that procedure itself asserts
// ("!IoTimerIsThread()") and does not wait.
void IoTimerDelete(IoTimer* timer, u32 flags);
// Hands the timer to the thread, which calls destroyProc (may be null) and frees it. Asserts
// "!timer->deleteLink.IsLinked()" for a timer already on its way out.
void IoTimerDestroyAsync(IoTimer* timer, IoTimerDestroyProc destroyProc);
// True on the "IoTimer" thread.
bool IoTimerIsThread();
// The platform shutdown callback: stops the thread, frees the timers on their way out (calling
// their destroy procedures) and asserts "!s_timerProcs.Root()" when a timer is still queued. A
// later IoTimerCreate starts the thread again.
void IoTimerShutdown();
