// Services/JobManager/JobManager.h
// The job manager: short pieces of CPU work ("jobs") run on a fixed set of worker threads.
//
// One manager per process. JmStartup starts the workers, JmShutdown stops them; jobs still queued
// then are dropped without running. Between the two, an owner takes a group (JmGroupCreate), adds
// jobs to it (each one runs as soon as its group has started), may insert barriers
// (JmGroupChain: later jobs start only after every earlier job of the group has finished) and
// waits for the whole group (JmGroupWait, JmGroupWaitAndDestroy). Adds, chains and waits on one
// group come from one thread at a time, the group's owner; job procedures run on the workers.
//
// The manager never resets a job record: before each add the owner sets the procedure and clears
// group, next and state (JmJobReset does both), and sets or clears flags. It never frees one
// either: the owner returns its records with JmJobFree after the wait.
//
// Misuse asserts: a null setup or group, a wrong setup size, a second start-up, a group created
// before start-up, a priority of JOB_PRIORITY_COUNT or more, a job added without a procedure or
// while it is still queued, a group freed with jobs outstanding.
//
// Queues and free lists are short mutex-guarded sections with no cap on their depth; job and
// group counters are atomic. Idle workers look for work briefly before they sleep.
#pragma once

#include "Core/Basics/Types.h"

struct JmJob;
struct JmGroup;

// Called on a worker with the job record itself; the result is ignored.
using JmJobProc = u32 (*)(JmJob* job);

enum : u32 {
    JOB_PRIORITY_NORMAL = 0,
    JOB_PRIORITY_HIGH = 1,
    JOB_PRIORITY_COUNT = 2,
};

constexpr u32 JM_JOB_FLAG_HIGH_PRIORITY = 1;  // JmJob::flags bit 0
constexpr u32 JM_JOB_DATA_BYTES = 236;

// A job record. data holds the owner's parameters, read by the procedure.
struct JmJob {
    JmJobProc proc;
    JmGroup* group;  // the group the job was added to (set by JmGroupAddJob)
    JmJob* next;     // the next job of the same group (a group's jobs form a stack)
    u32 state;       // 0 not queued, 1 queued; changed by compare-and-swap only while added
    u32 flags;       // JM_JOB_FLAG_HIGH_PRIORITY
    alignas(16) u8 data[JM_JOB_DATA_BYTES];
};

struct JmSetupData {
    u32 size;            // sizeof(JmSetupData)
    u32 jobRecords;      // job records on the free list at start-up
    u32 groupRecords;    // group records on the free list at start-up
    u32 jobThreads;      // worker threads
    u32 reserved;        // not read
    u32 threadPriority;  // accepted and not applied: the workers run at the process's priority
    u32 useLock;         // non-zero: queue and free-list operations also hold one process-wide lock
};
static_assert(sizeof(JmSetupData) == 28);

// Defaults: 2048 job records, 1024 group records, JmDefaultThreadCount workers, priority 0, no
// lock. Asserts "setup".
void JmSetupDataInitDefault(JmSetupData* setup);
// The default worker count for `logical` logical processors on `cores` physical cores: L - 2 when
// L > C and L > 2, else C - 1 but at least 1. Asserts
// "jobThreads && (jobThreads <= hardwareThreads)".
u32 JmDefaultThreadCount(u32 logical, u32 cores);

// Starts the workers (null: the defaults). Asserts "setup->size == sizeof(JmSetupData)", and
// "s_threadsCount == 0" when the manager is already running. A worker that cannot be started is
// logged ("Failed to create thread %s: (%d)") and asserted ("JmStartup").
void JmStartup(const JmSetupData* setup);
// Stops the workers (each finishes the job it is running), drops the jobs still queued and frees
// the spare records. Must not be called from a job.
void JmShutdown();
u32 JmGetThreadCount();

// A started group with no jobs. Asserts "s_threadsCount != 0".
JmGroup* JmGroupCreate();
// Adds the job to the last group of the group's chain; it is queued at once when that group has
// started, else when it starts.
void JmGroupAddJob(JmGroup* group, JmJob* job);
// Inserts a barrier after the jobs added so far; nothing happens when the last group of the chain
// has no jobs.
void JmGroupChain(JmGroup* group);
// Returns when every job of the group and its chain has finished. The group is then empty (its
// chained groups are freed) and may be used again. May block: asserts "AssertCanWait" on a thread
// that must not.
void JmGroupWait(JmGroup* group);
// Waits, then frees the group.
void JmGroupWaitAndDestroy(JmGroup* group);

// Records from the job free list. The list grows in batches when empty, so this never fails.
JmJob* JmJobAlloc();
void JmJobFree(JmJob* job);
void JmJobSetProc(JmJob* job, JmJobProc proc);
// Sets the procedure and clears group, next, state and flags: what an owner does before each add.
void JmJobReset(JmJob* job, JmJobProc proc, u32 flags = 0);

// Returns a group record to the free list; owners use JmGroupWaitAndDestroy. Asserts
// "group->jobCount == 0" (the record then stays out of circulation).
void JmGroupFree(JmGroup* group);

// Internals, for tests: spare records on the free lists, and jobs waiting in the queues.
u32 JmGetFreeJobCount();
u32 JmGetFreeGroupCount();
u32 JmGetQueuedJobCount();
// True on the manager's worker threads: work that would wait on its own job runs inline there.
bool JmIsWorkerThread();
// True from the start of JmShutdown until the next JmStartup.
bool JmIsShutdownRequested();
