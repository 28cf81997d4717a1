// Services/FadeSet/FadeSet.h
// CFadeSet keeps, from a changing list of candidates, a bounded number of the most important
// ones and gives each kept item a weight that fades in from 0 to 1 when it joins and back to 0
// when it leaves, so that lights and wind sources blend in and out instead of popping.
//
// Candidates are non-zero 32-bit ids with an importance where smaller is more important (a
// distance-like measure; a NaN counts as least important). The owner calls Update with the
// current candidates, Step with the elapsed time, and walks the kept items with Next. An id that
// was not a candidate in the previous update appears at full weight at once; one that was (or that
// keepFading asks for) fades in. Not locked: one owner at a time.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"

class CFadeSet {
public:
    enum EState : u32 {
        STATE_FADING_IN = 0,
        STATE_FADING_OUT = 1,
        STATE_IN = 2,
    };

    struct Entry {
        u32 id;  // 0: empty slot
        u32 state;
        f32 weight;
    };

    // Whether an id should fade (in when it joins, out when it leaves) rather than switch.
    using FKeepFading = bool (*)(void* context, u32 id);
    // Greater than 0 when the slot of idA goes after the slot of idB.
    using FCompare = int (*)(void* context, u32 idA, u32 idB);

    // capacity: the number of slots; historyBits: the size of the filter that remembers the last
    // update's candidates (kept between 2 and 2047 words of 32 bits); fadeTime: seconds for a full
    // fade (0 or less switches within one second); hysteresis: how much better (as a fraction) a
    // newcomer must be than the worst kept item to push it out of a full set.
    CFadeSet(u32 capacity, u32 historyBits, f32 fadeTime, f32 hysteresis);
    CFadeSet(const CFadeSet&) = delete;
    CFadeSet& operator=(const CFadeSet&) = delete;

    // Every slot empty, the history forgotten.
    void Reset();

    void Update(u32 count, const u32* ids, const f32* importances, FKeepFading keepFading = nullptr,
                void* keepContext = nullptr);
    void Step(f32 seconds);

    // The next used entry after entry (the first when entry is null), or null at the end.
    const Entry* Next(const Entry* entry, u32* id, f32* weight) const;

    // Orders the slots by compare, empty slots last.
    void Sort(FCompare compare, void* context);

    void HistoryAdd(u32 id);
    bool HistoryTest(u32 id) const;

    u32 Capacity() const { return m_slots.Count(); }
    u32 FreeSlotCount() const { return m_freeSlots.Count(); }
    u32 HistoryWordCount() const { return m_history.Count(); }

private:
    struct ById {
        u32 id;
        u32 rank;  // position in m_selected
    };

    f32 ImportanceOf(u32 candidate) const;
    // The run of m_byId entries with this id, [first, end); empty when the id is not a candidate.
    void FindCandidate(u32 id, u32* first, u32* end) const;
    void EmptySlot(u32 slot);

    TArray<u32> m_history;
    TArray<u32> m_freeSlots;
    f32 m_fadeRate;
    f32 m_hysteresisFactor;
    TArray<Entry> m_slots;

    // Scratch of Update, kept to avoid allocating every frame.
    const f32* m_importances = nullptr;
    TArray<u32> m_selected;  // candidate indices, most important first
    TArray<ById> m_byId;
    TArray<u8> m_present;    // by rank: the candidate already has a slot
};
