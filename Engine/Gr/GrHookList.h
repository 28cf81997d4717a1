// Engine/Gr/GrHookList.h
// A fixed list of steps that later modules hang on the device's start, reset and frame points:
// run in the order added, a step listed once however often it is added. Main thread.
#pragma once

#include "Core/Basics/Types.h"

template <class Step, u32 N>
struct TGrHookList {
    Step steps[N] = {};

    // False when the list is full.
    bool Add(Step step) {
        for (Step& slot : steps) {
            if (slot == step)
                return true;
            if (!slot) {
                slot = step;
                return true;
            }
        }
        return false;
    }
    // Later steps move up, keeping their order.
    void Remove(Step step) {
        for (u32 i = 0; i < N; ++i) {
            if (steps[i] != step)
                continue;
            for (u32 j = i; j + 1 < N; ++j)
                steps[j] = steps[j + 1];
            steps[N - 1] = nullptr;
            return;
        }
    }
};
