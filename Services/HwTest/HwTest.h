// Services/HwTest/HwTest.h
// The hardware self-test: a memory and floating-point stress computation spread over frames.
// Each step runs 1,024 iterations over one 512 KiB block of a 4 MiB buffer and compares the
// block's running seed with the value a sound machine gives; a difference is final, and the
// caller ends the process with HwTestReportFailure.
//
// Threads: the state is process-wide and unlocked; one thread (the game view's) runs the test.
// Ownership: the buffer is allocated by the first HwTestRun and freed at process exit.
// Failures: a mismatch makes every later HwTestRun false; nothing here asserts.
#pragma once

#include "Core/Basics/Types.h"

constexpr u32 HWTEST_BLOCKS = 8;
constexpr u32 HWTEST_BLOCK_DOUBLES = 65536;
constexpr u32 HWTEST_PASSES = 1024;
constexpr u32 HWTEST_ITERATIONS = 1024;
constexpr u32 HWTEST_URL_ID = 8;  // the hardware-failure help page

// Copies the product name (255 characters at most) for the failure message; enabled adds the
// hardware-test bit (0x01) to the crash flags.
void HwTestSetApplication(const char* name, u32 enabled);
// Runs about budgetMs of steps; false once a failure has been seen.
bool HwTestRun(u32 budgetMs);
// Opens the help page, shows the message and ends the process with exit code 1.
[[noreturn]] void HwTestReportFailure();

// The failure box: shown by the client's message box, installed at start-up. Without one the
// message goes to the log.
using HwTestBoxProc = void (*)(const char* text, const char* caption, u32 style);
void HwTestSetBoxProc(HwTestBoxProc proc);
constexpr u32 HWTEST_BOX_STYLE = 0x2000;  // task-modal

// One compute pass over a block, as a step runs it: 1,024 iterations from seed; returns the new
// seed. Non-finite results are replaced by 1.0 (see the source). Shared with the seed tool.
u32 HwTestComputeBlock(double* block, u32 seed);
// Fills a block with k + 1.0.
void HwTestFillBlock(double* block);
