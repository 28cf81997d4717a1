// Services/ArtRoot/Testing/ArtRootTesting.h
// The art roots' reset.
// Test programs only; the definitions live in the module's own sources.
#pragma once

// Forgets the roots read so far; the next use reads the environment again.
void RootFoldersResetForTests();
