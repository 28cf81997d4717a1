// Services/Space/Space.h
// Memory spaces: a process-wide cache of blocks for short-lived buffers. A released block of up
// to SPACE_CACHE_MAX_BYTES stays in the cache and is handed out again, the largest free one
// first (so one block serves many request sizes); a larger block is allocated and freed directly.
// The two tag words are the caller's accounting categories; the cache only stores them.
//
// Any thread; one lock serialises the cache. Every space must be released before the process
// exits: the exit check asserts "spaceReleased" for each one still held.
#pragma once

#include "Core/Basics/Types.h"

constexpr u32 SPACE_CACHE_MAX_BYTES = 0x10000;

// A block of at least bytes (asserts "bytes > 0"), zero-filled over bytes when asked. Never null.
void* SpaceAlloc(u32 bytes, bool zero, u32 tag1, u32 tag2);
// Gives back a block of SpaceAlloc; asserts "space" when the cache does not hold it.
void SpaceFree(void* block);

// The cache's counts are the perf counters PERF_SPACES (blocks held, in use or free) and
// PERF_SPACES_FREE.
