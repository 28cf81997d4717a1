// Services/FadeSet/FadeSet.cpp
#include "Services/FadeSet/FadeSet.h"

#include "Core/Basics/Assert.h"
#include "Core/Collections/HashKey.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr u32 HISTORY_MIN_WORDS = 2;
constexpr u32 HISTORY_MAX_WORDS = 2047;

// The three filter bits of an id: bits 0..10, 11..21 and 22..31 of its key hash.
void HistoryBits(u32 id, u32 bits[3]) {
    const u32 hash = HashU32(id);
    bits[0] = hash & 0x7FF;
    bits[1] = (hash >> 11) & 0x7FF;
    bits[2] = hash >> 22;
}

}  // namespace

CFadeSet::CFadeSet(u32 capacity, u32 historyBits, f32 fadeTime, f32 hysteresis)
    : m_history(64),
      m_freeSlots(64),
      m_fadeRate(fadeTime > 0 ? 1.0f / fadeTime : 1.0f),
      m_hysteresisFactor(1.0f + hysteresis),
      m_slots(21),
      m_selected(64),
      m_byId(64),
      m_present(64) {
    m_history.SetCount(std::clamp(historyBits / 32, HISTORY_MIN_WORDS, HISTORY_MAX_WORDS));
    m_slots.SetCount(capacity);
    Reset();
}

void CFadeSet::Reset() {
    for (Entry& slot : m_slots)
        slot = Entry{0, 0, 0.0f};
    m_freeSlots.SetCount(0);
    // Taken from the end: the last slot goes first.
    for (u32 i = 0; i < m_slots.Count(); ++i)
        m_freeSlots.Add(i);
    for (u32& word : m_history)
        word = 0;
}

void CFadeSet::HistoryAdd(u32 id) {
    u32 bits[3];
    HistoryBits(id, bits);
    const u32 words = m_history.Count();
    for (u32 bit : bits)
        m_history[(bit / 32) % words] |= 1u << (bit % 32);
}

bool CFadeSet::HistoryTest(u32 id) const {
    u32 bits[3];
    HistoryBits(id, bits);
    const u32 words = m_history.Count();
    for (u32 bit : bits) {
        if (!(m_history[(bit / 32) % words] & (1u << (bit % 32))))
            return false;
    }
    return true;
}

f32 CFadeSet::ImportanceOf(u32 candidate) const {
    const f32 w = m_importances[candidate];
    return std::isnan(w) ? std::numeric_limits<f32>::infinity() : w;
}

void CFadeSet::FindCandidate(u32 id, u32* first, u32* end) const {
    const ById* begin = m_byId.begin();
    const ById* stop = m_byId.end();
    const ById* lo = std::lower_bound(begin, stop, id, [](const ById& e, u32 v) { return e.id < v; });
    const ById* hi = lo;
    while (hi != stop && hi->id == id)
        ++hi;
    *first = u32(lo - begin);
    *end = u32(hi - begin);
}

void CFadeSet::EmptySlot(u32 slot) {
    m_slots[slot] = Entry{0, 0, 0.0f};
    m_freeSlots.Add(slot);
}

void CFadeSet::Update(u32 count, const u32* ids, const f32* importances, FKeepFading keepFading,
                      void* keepContext) {
    m_importances = importances;

    // 1. Preselect the most important candidates, a quarter more than there are slots, in order
    //    of importance (ties by position, so the result does not depend on the sort).
    m_selected.SetCount(0);
    for (u32 i = 0; i < count; ++i) {
        ASSERT_TEXT(ids[i], "ids[i]");
        if (ids[i])
            m_selected.Add(i);
    }
    const u32 limit = u32(std::min<u64>(m_selected.Count(), u64(m_slots.Count()) * 5 / 4));
    auto moreImportant = [this](u32 a, u32 b) {
        const f32 wa = ImportanceOf(a);
        const f32 wb = ImportanceOf(b);
        return wa < wb || (wa == wb && a < b);
    };
    std::partial_sort(m_selected.begin(), m_selected.begin() + limit, m_selected.end(), moreImportant);
    m_selected.SetCount(limit);

    // 2. The selection by id, for the slot review.
    m_byId.SetCount(limit);
    for (u32 rank = 0; rank < limit; ++rank)
        m_byId[rank] = ById{ids[m_selected[rank]], rank};
    std::sort(m_byId.begin(), m_byId.end(),
              [](const ById& a, const ById& b) { return a.id < b.id || (a.id == b.id && a.rank < b.rank); });
    m_present.SetCount(limit);
    for (u8& present : m_present)
        present = 0;

    // 3. Review the slots: kept candidates are marked present, the rest leave.
    u32 worstSlot = ~0u;
    f32 worstImportance = 0.0f;
    for (u32 slot = 0; slot < m_slots.Count(); ++slot) {
        Entry& entry = m_slots[slot];
        if (!entry.id)
            continue;
        u32 first, end;
        FindCandidate(entry.id, &first, &end);
        if (first != end) {
            // The id's best rank is the first of its run.
            for (u32 k = first; k < end; ++k)
                m_present[m_byId[k].rank] = 1;
            const f32 w = ImportanceOf(m_selected[m_byId[first].rank]);
            if (worstSlot == ~0u || w > worstImportance) {
                worstSlot = slot;
                worstImportance = w;
            }
        } else if (keepFading && entry.weight > 0.0f && keepFading(keepContext, entry.id)) {
            entry.state = STATE_FADING_OUT;
        } else {
            EmptySlot(slot);
        }
    }

    // 4. Fill free slots with the most important candidates that have none.
    u32 rank = 0;
    while (m_freeSlots.Count() && rank < limit) {
        const u32 r = rank++;
        if (m_present[r])
            continue;
        const u32 id = ids[m_selected[r]];
        const u32 slot = m_freeSlots.Top();
        m_freeSlots.SetCount(m_freeSlots.Count() - 1);
        const bool fade = (keepFading && keepFading(keepContext, id)) || HistoryTest(id);
        m_slots[slot] = fade ? Entry{id, STATE_FADING_IN, 0.0f} : Entry{id, STATE_IN, 1.0f};
        u32 first, end;
        FindCandidate(id, &first, &end);
        for (u32 k = first; k < end; ++k)
            m_present[m_byId[k].rank] = 1;
    }

    // 5. A full set lets the worst kept item go for a clearly better newcomer, one per update;
    //    the newcomer takes the slot only once it has faded out.
    if (!m_freeSlots.Count() && worstSlot != ~0u) {
        while (rank < limit) {
            const u32 r = rank;
            if (!(worstImportance > ImportanceOf(m_selected[r]) * m_hysteresisFactor))
                break;
            ++rank;
            if (m_present[r])
                continue;
            m_slots[worstSlot].state = STATE_FADING_OUT;
            break;
        }
    }

    // 6. Remember every candidate, selected or not.
    for (u32& word : m_history)
        word = 0;
    for (u32 i = 0; i < count; ++i) {
        if (ids[i])
            HistoryAdd(ids[i]);
    }
    m_importances = nullptr;
}

void CFadeSet::Step(f32 seconds) {
    const f32 d = m_fadeRate * seconds;
    if (!(d > 0.0f))
        return;
    for (u32 slot = 0; slot < m_slots.Count(); ++slot) {
        Entry& entry = m_slots[slot];
        if (!entry.id)
            continue;
        if (entry.state == STATE_FADING_IN) {
            entry.weight += d;
            if (entry.weight >= 1.0f) {
                entry.state = STATE_IN;
                entry.weight = 1.0f;
            }
        } else if (entry.state == STATE_FADING_OUT) {
            entry.weight -= d;
            if (entry.weight <= 0.0f)
                EmptySlot(slot);
        }
    }
}

const CFadeSet::Entry* CFadeSet::Next(const Entry* entry, u32* id, f32* weight) const {
    const Entry* p = entry ? entry + 1 : m_slots.begin();
    ASSERT(p >= m_slots.begin() && p <= m_slots.end());
    if (p < m_slots.begin() || p > m_slots.end())
        return nullptr;
    for (; p < m_slots.end(); ++p) {
        if (p->id) {
            *id = p->id;
            *weight = p->weight;
            return p;
        }
    }
    return nullptr;
}

void CFadeSet::Sort(FCompare compare, void* context) {
    // Insertion sort: a handful of slots, stable, and safe with any answer from compare.
    Entry* slots = m_slots.Ptr();
    const u32 n = m_slots.Count();
    auto goesAfter = [&](const Entry& a, const Entry& b) {
        if (!a.id || !b.id)
            return !a.id && b.id;
        return compare(context, a.id, b.id) > 0;
    };
    for (u32 i = 1; i < n; ++i) {
        const Entry e = slots[i];
        u32 j = i;
        while (j > 0 && goesAfter(slots[j - 1], e)) {
            slots[j] = slots[j - 1];
            --j;
        }
        slots[j] = e;
    }
    m_freeSlots.SetCount(0);
    for (u32 i = 0; i < n; ++i) {
        if (!slots[i].id)
            m_freeSlots.Add(i);
    }
}
