#include "Services/FloodTimer/FloodTimer.h"

#include "Core/Basics/Assert.h"
#include "Core/Platform/Time.h"

void FloodTimer::Init() {
    m_time = TimeGetTime();
}

bool FloodTimer::Charge(u32 chargeMs, u32 maxChargeMs) {
    return ChargeAt(chargeMs, maxChargeMs, TimeGetTime());
}

bool FloodTimer::ChargeAt(u32 chargeMs, u32 maxChargeMs, u32 now) {
    ASSERT(chargeMs < maxChargeMs);
    ASSERT_TEXT(maxChargeMs <= FLOOD_TIMER_MAX_CHARGE_MS, "maxChargeMs <= MAX_INT / 3");
    if (maxChargeMs > FLOOD_TIMER_MAX_CHARGE_MS)
        maxChargeMs = FLOOD_TIMER_MAX_CHARGE_MS;
    u32 limit = now + 3 * maxChargeMs;
    if (TimeTickDiff(m_time, now) < 0 || TimeTickDiff(m_time, limit) > 0)
        m_time = now;
    if ((m_time + chargeMs) - now < maxChargeMs) {
        m_time += chargeMs;
        return true;
    }
    m_time += chargeMs / 4;
    if (TimeTickDiff(m_time, limit) > 0)
        m_time = limit;
    return false;
}

u32 FloodTimer::DebtMs(u32 maxChargeMs, u32 now) const {
    i32 debt = TimeTickDiff(m_time, now);
    if (debt < 0 || i64(debt) > 3 * i64(maxChargeMs))
        return 0;
    return u32(debt);
}
