// Services/Handle/Testing/HandleTesting.h
// The handle count's reset.
// Test programs only; the definitions live in the module's own sources.
#pragma once

// Forgets the count of live handles.
void HandleResetForTests();
