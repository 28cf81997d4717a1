// Services/AssetPatcher/ApShared.h
// What the patcher tasks share inside the module: the polled status record, the task thread,
// the request wait and the request error line. Not part of the public interface.
//
// Rules: the status record is written by its task's thread and read by the owner; waits poll
// by the clock hook.
#pragma once

#include "Services/AssetPatcher/AssetPatcher.h"

#include "Core/Platform/Thread.h"
#include "Services/Asset/AssetDownload.h"

#include <atomic>
#include <mutex>

struct ApStatus {
    std::atomic<u32> state{AP_STATE_IDLE};
    std::atomic<u32> exitRequested{0};
    std::atomic<u32> error{AP_ERROR_INITIAL};
    u32 failed = 0;
    ApProgress progress;
    u32 generation = 0;
    std::mutex lock;

    void Finish() {
        state.exchange(exitRequested.load() ? AP_STATE_CANCELED
                                            : failed ? AP_STATE_FAILED : AP_STATE_DONE);
    }
    void ResetProgress() {
        std::lock_guard<std::mutex> guard(lock);
        ++generation;
        progress = ApProgress();
    }
    // Only a changed record takes the lock... after a plain read by the one writer.
    void SetProgress(const ApProgress& p) {
        if (p == progress)
            return;
        std::lock_guard<std::mutex> guard(lock);
        progress = p;
    }
    void GetProgress(ApProgress* p, u32* gen) {
        std::lock_guard<std::mutex> guard(lock);
        *p = progress;
        if (gen)
            *gen = generation;
    }
    void Fail(u32 code) {
        error.exchange(code);
        failed = 1;
    }
    bool Exiting() const { return exitRequested.load() != 0; }
};

// The task's thread: started by the create function, joined by the destructor.
template <class Task>
CThread* ApStartThread(Task* task, const wchar* name) {
    CThread* thread = nullptr;
    ThreadCreate(
        [](IThreadContext*, void* param) -> u32 {
            static_cast<Task*>(param)->Run();
            return 0;
        },
        task, name, &thread);
    return thread;
}
void ApJoinThread(CThread*& thread);

void ApLogRequestError(const char* text, const u32 words[ASSET_ERROR_WORDS]);
// Polls the request every 10 ms until it ends; an exit request cancels it.
void ApWaitRequest(ApStatus* status, AssetHttpRequest* request);
// The manifest size bound (ApSetBounds).
u32 ApManifestBound();
