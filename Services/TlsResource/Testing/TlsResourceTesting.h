// Services/TlsResource/Testing/TlsResourceTesting.h
// The slots' reset.
// Test programs only; the definitions live in the module's own sources.
#pragma once

// Empties the slots.
void TlsResourceResetForTests();
