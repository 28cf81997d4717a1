#include "Core/Platform/Clock.h"

#include <atomic>
#include <cerrno>
#include <ctime>

namespace {

class CSystemClock final : public IClock {
public:
    u64 MonotonicNs() override {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return u64(ts.tv_sec) * 1000000000ull + u64(ts.tv_nsec);
    }
    i64 WallNs() override {
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        return i64(ts.tv_sec) * 1000000000ll + i64(ts.tv_nsec);
    }
    void SleepMs(u32 ms) override {
        timespec left{time_t(ms / 1000), long(ms % 1000) * 1000000l};
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }
    void Pause() override { __builtin_ia32_pause(); }
};

CSystemClock s_systemClock;
std::atomic<IClock*> s_clock{&s_systemClock};

}  // namespace

void ClockSetHook(IClock* clock) {
    s_clock.store(clock ? clock : &s_systemClock, std::memory_order_release);
}

IClock* ClockGetHook() {
    IClock* clock = s_clock.load(std::memory_order_acquire);
    return clock == &s_systemClock ? nullptr : clock;
}

u64 ClockMonotonicNs() {
    return s_clock.load(std::memory_order_acquire)->MonotonicNs();
}

i64 ClockWallNs() {
    return s_clock.load(std::memory_order_acquire)->WallNs();
}

void ClockSleepMs(u32 ms) {
    s_clock.load(std::memory_order_acquire)->SleepMs(ms);
}

void ClockPause() {
    s_clock.load(std::memory_order_acquire)->Pause();
}
