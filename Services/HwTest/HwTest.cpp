// Services/HwTest/HwTest.cpp
// The self-test's computation and its pacing. Built, like everything here, with
// -ffp-contract=off and no fast-math: the expected seeds are exact IEEE double results, and a
// fused multiply-add would change them.
#include "Services/HwTest/HwTest.h"
#include "Services/HwTest/HwTestPriv.h"

#include "Core/Basics/Mem.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/DebugHelp.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Time.h"
#include "Services/Url/Url.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr u32 RAW_BYTES = 4 * 1024 * 1024 + 4096;
constexpr u32 FILL_PASS = 0xFFFFFFFF;
constexpr double SCALE_LIMIT = 4294967295.0;
constexpr double SCALE_STEP = 1.52587890625e-5;  // 2^-16

// The seed every block holds after each pass on a sound machine (Tools/HwTestSeeds).
const u32 s_expected[HWTEST_PASSES] = {
#include "Services/HwTest/HwTestSeeds.inc"
};

void* s_raw = nullptr;
double* s_blocks = nullptr;
u32 s_seeds[HWTEST_BLOCKS];
u32 s_block = 0;
u32 s_pass = FILL_PASS;
u32 s_failed = 0;
u32 s_steps = 0;
u32 s_ms = 0;
std::atomic<u32> s_firstUse{1};
std::atomic<bool> s_freeRegistered{false};
char s_appName[256] = "The application";
HwTestBoxProc s_boxProc = nullptr;
u32 s_stepsRun = 0;
void (*s_stepHook)(u32) = nullptr;

u32 Hi(double value) {
    u64 bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return static_cast<u32>(bits >> 32);
}

void HwTestFree() {
    MemFree(s_raw);
    s_raw = nullptr;
    s_blocks = nullptr;
}

void HwTestStep() {
    if (s_stepHook)
        s_stepHook(s_stepsRun);
    ++s_stepsRun;
    double* block = s_blocks + static_cast<size_t>(s_block) * HWTEST_BLOCK_DOUBLES;
    if (s_pass >= HWTEST_PASSES) {
        HwTestFillBlock(block);
        if (++s_block == HWTEST_BLOCKS) {
            s_block = 0;
            s_pass = 0;
            std::memset(s_seeds, 0, sizeof(s_seeds));
        }
        return;
    }
    const u32 seed = HwTestComputeBlock(block, s_seeds[s_block]);
    s_seeds[s_block] = seed;
    if (seed != s_expected[s_pass]) {
        s_failed = 1;
        return;
    }
    if (++s_block == HWTEST_BLOCKS) {
        s_block = 0;
        ++s_pass;  // after pass 1,023 the next step fills again
    }
}

void LogBox(const char* text, const char*, u32) {
    LogWrite(LOG_ERROR, "%s", text);
}

}  // namespace

void HwTestFillBlock(double* block) {
    for (u32 k = 0; k < HWTEST_BLOCK_DOUBLES; ++k)
        block[k] = k + 1.0;
}

u32 HwTestComputeBlock(double* A, u32 seed) {
    for (u32 n = 0; n < HWTEST_ITERATIONS; ++n) {
        const u32 x = seed + 0x10293841u;
        const u32 i1 = x & 0xFFFF;
        const u32 y = x * Hi(A[i1]);
        const u32 i2 = y & 0xFFFF;
        const u32 z = y ^ Hi(A[i2]);
        const u32 i3 = z & 0xFFFF;
        seed = z - Hi(A[i3]);
        const u32 i4 = seed & 0xFFFF;
        A[i1] = A[i2] + A[i1];
        A[i2] = A[i3] + A[i2];
        A[i3] = A[i3] * 2.0;
        A[i4] = A[i4] + A[i1];
        const double w = A[i4];
        const double a = A[i1], b = A[i2], c = A[i3];
        A[i4] = a * b / (((a + b) + c) + w);
        // Doubling can reach infinity, which no scaling brings back under the limit (and a NaN
        // carries no reproducible magnitude): a non-finite value restarts at 1.0.
        if (!std::isfinite(A[i4]))
            A[i4] = 1.0;
        while (A[i4] > SCALE_LIMIT)
            A[i4] = A[i4] * SCALE_STEP;
    }
    return seed;
}

void HwTestSetApplication(const char* name, u32 enabled) {
    StrCopy(s_appName, name ? name : "", sizeof(s_appName));
    if (enabled)
        ErrSetFlags(ErrGetFlags() | ERR_FLAG_HARDWARE_TEST);
}

bool HwTestRun(u32 budgetMs) {
    if (s_firstUse.exchange(0)) {
        s_raw = MemAlloc(RAW_BYTES);
        const uintptr_t base = (reinterpret_cast<uintptr_t>(s_raw) & ~uintptr_t(4095)) + 4096;
        s_blocks = reinterpret_cast<double*>(base);
        s_block = 0;
        s_pass = FILL_PASS;
        if (!s_freeRegistered.exchange(true))
            std::atexit(HwTestFree);
    }
    if (s_failed || !s_blocks)
        return false;

    const u32 t0 = TimeGetTime();
    u32 n = 1;
    if (s_ms) {
        const u32 rate = static_cast<u32>(static_cast<u64>(s_steps) * budgetMs / s_ms);
        n = rate > 1 ? rate : 1;
    }
    u32 run = 0;
    do {
        HwTestStep();
        ++run;
    } while (run < n && !s_failed);

    const u32 elapsed = TimeGetTime() - t0;
    if (s_steps + run < s_steps || s_ms + elapsed < s_ms) {
        s_steps = 0;
        s_ms = 0;
    }
    s_steps += run;
    s_ms += elapsed;
    return !s_failed;
}

void HwTestSetBoxProc(HwTestBoxProc proc) {
    s_boxProc = proc;
}

void HwTestReportFailure() {
    if (s_appName[0])
        UrlOpenId(HWTEST_URL_ID);
    char text[512];
    StrPrintf(text, sizeof(text),
              "%s detected a possible hardware malfunction. This may be due to a faulty or "
              "overheating processor or memory chip. The application will now terminate.",
              s_appName);
    (s_boxProc ? s_boxProc : LogBox)(text, s_appName, HWTEST_BOX_STYLE);
    MemSetErrorReported();
    std::_Exit(1);
}

// ---- Test support (declared in Testing/HwTestTesting.h) --------------------------------------
HwTestSnapshot HwTestGetSnapshot() {
    return {s_blocks != nullptr, s_block, s_pass, s_failed, s_steps, s_ms, s_stepsRun};
}

void HwTestSetCounters(u32 steps, u32 ms) {
    s_steps = steps;
    s_ms = ms;
}

double* HwTestBlock(u32 block) {
    return s_blocks && block < HWTEST_BLOCKS ? s_blocks + size_t(block) * HWTEST_BLOCK_DOUBLES
                                             : nullptr;
}

void HwTestReset() {
    HwTestFree();
    std::memset(s_seeds, 0, sizeof(s_seeds));
    s_block = 0;
    s_pass = FILL_PASS;
    s_failed = 0;
    s_steps = 0;
    s_ms = 0;
    s_stepsRun = 0;
    s_firstUse = 1;
    s_stepHook = nullptr;
    s_boxProc = nullptr;
    StrCopy(s_appName, "The application", sizeof(s_appName));
}

void HwTestSetStepHook(void (*hook)(u32)) {
    s_stepHook = hook;
}

const char* HwTestAppName() {
    return s_appName;
}
