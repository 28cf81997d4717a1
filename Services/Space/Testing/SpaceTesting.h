// Services/Space/Testing/SpaceTesting.h
// The space cache's reset.
// Test programs only; the definitions live in the module's own sources.
#pragma once

// The exit check (asserts "spaceReleased" for each space still held), then every space and block
// is freed and the cache is empty.
void SpaceResetForTests();
