// Services/Log/Testing/LogQueueTesting.h
// The log queue's and log files' reset.
// Test programs only; the definitions live in the module's own sources.
#pragma once

// Every reader and file gone (files closed), callbacks removed, minimum severity 0, no filter,
// and the file time starting now.
void LogQueueResetForTests();
