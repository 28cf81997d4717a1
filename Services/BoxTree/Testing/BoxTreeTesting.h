// Services/BoxTree/Testing/BoxTreeTesting.h
// The box trees' process-wide record reset.
// Test programs only; the definitions live in the module's own sources.
#pragma once

// The deepest query stack back to 0.
void BoxTreeResetMaxQueryStack();
